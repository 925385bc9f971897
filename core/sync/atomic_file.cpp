#include "core/sync/atomic_file.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string_view>
#include <system_error>

#include "platform/sys/replace_file.h"
#include "core/sync/crypto_backend.h"
#include "core/sync/sync_log.h"

namespace zavo::input::sync {

bool clear_for_file(const std::string& path) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) return errno == ENOENT;
    if (S_ISREG(st.st_mode)) return true;
    if (!S_ISDIR(st.st_mode)) return ::unlink(path.c_str()) == 0 || errno == ENOENT;
    // A folder may hold what someone keeps: moved, never removed.
    const std::string name = std::filesystem::path(path).filename().string();
    for (unsigned n = 0; n < 100; ++n) {
        const std::string aside = path + ".set-aside-" + std::to_string(::getpid()) + "-" + std::to_string(n);
        if (::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE) == 0) {
            sync_log("a folder stood where sync keeps the file %s; set aside as %s", name.c_str(),
                     std::filesystem::path(aside).filename().string().c_str());
            return true;
        }
        if (errno == ENOENT) return true;
        if (errno != EEXIST) break;
    }
    sync_log("a folder stands where sync keeps the file %s and could not be set aside (%s)", name.c_str(),
             std::strerror(errno));
    return false;
}

ReadResult read_whole_file(const std::string& path, std::string* out, std::int64_t limit) {
    int fd = open_regular(path, O_RDONLY, 0, true);
    if (fd < 0) return errno == ENOENT ? ReadResult::missing : ReadResult::error;
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        ::close(fd);
        return ReadResult::error;
    }
    if (st.st_size > limit) {
        ::close(fd);
        return ReadResult::too_large;
    }
    // Read straight into the result: the files include the identity key, and a bounce buffer
    // or a reallocation would leave copies of it behind.
    std::string data(static_cast<std::size_t>(st.st_size) + 1, '\0');
    std::size_t got = 0;
    bool ok = true;
    for (;;) {
        if (got == data.size()) {
            // The file grew while we read it; the limit still holds.
            if (static_cast<std::int64_t>(got) > limit) {
                ok = false;
                break;
            }
            std::string bigger(std::min<std::size_t>(2 * got, std::size_t(limit) + 1), '\0');
            std::memcpy(bigger.data(), data.data(), got);
            crypto_wipe(data.data(), data.size());
            data.swap(bigger);
        }
        ssize_t n = ::read(fd, data.data() + got, data.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            ::close(fd);
            crypto_wipe(data.data(), data.size());
            return ReadResult::error;
        }
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    ::close(fd);
    if (!ok) {
        crypto_wipe(data.data(), data.size());
        return ReadResult::too_large;
    }
    data.resize(got);
    *out = std::move(data);
    return ReadResult::ok;
}

bool write_file_atomic(const std::string& path, const std::string& content, bool owner_only,
                       const char* suffix) {
    // Each write has a new temporary file, locked until renamed: a start sweeping what a killed
    // writer left passes a live one by. A secret gets its rights before its first byte, so it is
    // never readable by others; the folder is flushed after the rename, or a power cut
    // could take a first identity key away and a new identity would be made silently.
    clear_for_file(path);
    return zavo::sys::replace_file(path, content,
                                   {.mode = owner_only ? 0600u : 0666u,
                                    .exact_mode = owner_only,
                                    .make_folders = true,
                                    .tag = suffix});
}

int remove_dead_temps(const std::string& dir) {
    int removed = 0;
    std::error_code ec;
    for (std::filesystem::recursive_directory_iterator it(dir, ec), end; !ec && it != end;
         it.increment(ec)) {
        const std::string name = it->path().filename().string();
        // Also an older version's fixed "<name><suffix>": a stale identity.key.tmp holds a secret.
        const auto temp = [&](std::string_view tag) {
            return zavo::sys::is_replace_temp(name, tag) ||
                   (name.size() > tag.size() && name.compare(name.size() - tag.size(), tag.size(), tag) == 0);
        };
        if (!temp(".tmp") && !temp(".sync-new")) continue;
        // A writer holds its file locked from creating it to renaming it.
        if (zavo::sys::remove_unheld_temp(it->path().string())) ++removed;
    }
    return removed;
}

}  // namespace zavo::input::sync

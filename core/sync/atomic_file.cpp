#include "core/sync/atomic_file.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/sys/replace_file.h"
#include "core/sync/crypto_backend.h"
#include "core/sync/sync_log.h"

namespace zavo::input::sync {

namespace {
constexpr std::string_view kAsideTag = ".set-aside-";
}  // namespace

bool read_at(int fd, char* out, std::size_t n, std::uint64_t at) {
    while (n > 0) {
        const ssize_t r = ::pread(fd, out, n, off_t(at));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        out += r;
        at += std::uint64_t(r);
        n -= std::size_t(r);
    }
    return true;
}

int open_spool(const std::string& dir) {
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    int fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0) return fd;
    std::string tmpl = dir + "/spool-XXXXXX";
    fd = ::mkostemp(tmpl.data(), O_CLOEXEC);
    if (fd >= 0) ::unlink(tmpl.c_str());
    return fd;
}

bool is_set_aside_of(const std::string& name, const std::string& original) {
    return name.size() > original.size() + kAsideTag.size() && name.compare(0, original.size(), original) == 0 &&
           name.compare(original.size(), kAsideTag.size(), kAsideTag) == 0 &&
           name.find_first_not_of("0123456789-", original.size() + kAsideTag.size()) == std::string::npos;
}

bool set_aside(const std::string& path) {
    namespace fs = std::filesystem;
    const fs::path target(path);
    const std::string name = target.filename().string();
    const std::string prefix = name + std::string(kAsideTag);
    // The oldest copies go first (a rename stamps the change time of what it moves).
    std::vector<std::pair<std::int64_t, fs::path>> kept;
    std::error_code ec;
    for (fs::directory_iterator it(target.parent_path(), ec), end; !ec && it != end; it.increment(ec)) {
        const std::string other = it->path().filename().string();
        struct stat st;
        if (other.compare(0, prefix.size(), prefix) != 0 || ::lstat(it->path().c_str(), &st) != 0) continue;
        kept.emplace_back(std::int64_t(st.st_ctim.tv_sec) * 1'000'000'000 + st.st_ctim.tv_nsec, it->path());
    }
    std::sort(kept.begin(), kept.end());
    for (std::size_t i = 0; i + kKeptAside <= kept.size(); ++i) fs::remove_all(kept[i].second, ec);
    static std::atomic<unsigned> seq{0};
    for (int tries = 0; tries < 100; ++tries) {
        const std::string aside = path + std::string(kAsideTag) + std::to_string(::getpid()) + "-" + std::to_string(seq++);
        if (::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE) == 0) {
            sync_log("something else stood where sync keeps %s; set aside as %s", name.c_str(),
                     fs::path(aside).filename().string().c_str());
            return true;
        }
        if (errno == ENOENT) return true;
        if (errno != EEXIST) break;
    }
    sync_log("something else stands where sync keeps %s and could not be set aside (%s)", name.c_str(),
             std::strerror(errno));
    return false;
}

bool clear_for_file(const std::string& path) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) return errno == ENOENT;
    if (S_ISREG(st.st_mode)) return true;
    if (!S_ISDIR(st.st_mode)) return ::unlink(path.c_str()) == 0 || errno == ENOENT;
    // A folder may hold what someone keeps: moved, never removed.
    return set_aside(path);
}

bool make_real_folder(const std::string& dir) {
    struct stat st;
    if (::lstat(dir.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return true;
        // A file may hold what someone keeps; a link is followed nowhere, only removed.
        const bool cleared = S_ISREG(st.st_mode) ? set_aside(dir) : ::unlink(dir.c_str()) == 0 || errno == ENOENT;
        if (!cleared) return false;
        if (!S_ISREG(st.st_mode)) {
            sync_log("no folder stood where sync keeps the folder %s; removed",
                     std::filesystem::path(dir).filename().string().c_str());
        }
    } else if (errno != ENOENT) {
        return false;
    }
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    return ::lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

ReadResult read_own_file(const std::string& path, std::string* out, std::int64_t limit, bool* cleared,
                         bool user_links) {
    if (cleared) *cleared = false;
    if (user_links && zavo::sys::links_to_regular_file(path)) return read_whole_file(path, out, limit, true);
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) return errno == ENOENT ? ReadResult::missing : ReadResult::error;
    if (!S_ISREG(st.st_mode)) {
        if (!clear_for_file(path)) return ReadResult::error;
        if (!S_ISDIR(st.st_mode)) {
            sync_log("no regular file stood where sync keeps %s; removed",
                     std::filesystem::path(path).filename().string().c_str());
        }
        if (cleared) *cleared = true;
        return ReadResult::missing;
    }
    // Replaced by something else since: refused, not followed.
    return read_whole_file(path, out, limit, false);
}

ReadResult read_whole_file(const std::string& path, std::string* out, std::int64_t limit, bool follow) {
    int fd = open_regular(path, O_RDONLY, 0, follow);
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
                       const char* suffix, bool user_links) {
    if (user_links && zavo::sys::links_to_regular_file(path))
        return zavo::sys::replace_file(path, content,
                                       {.keep_mode = true, .tag = suffix, .through_links = true});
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

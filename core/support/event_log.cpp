#include "core/support/event_log.h"
#include "platform/sys/replace_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>

namespace zavo {
namespace {

constexpr long kRotateBytes = 1048576;
constexpr const char* kLogName = "/rime_llm_log.txt";

struct LogState {
    std::mutex mutex;  // guards dir and every write to the file
    std::string dir;
};

LogState& state() {
    static LogState* s = new LogState;  // lives until exit: other statics may log while dying
    return *s;
}

const char* env(const char* name) {
    const char* v = std::getenv(name);
    return v != nullptr && v[0] != '\0' ? v : nullptr;
}

// A folder we may write into without another user being able to plant or read the file.
bool private_dir(const std::string& path) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) return false;
    return S_ISDIR(st.st_mode) && st.st_uid == geteuid() && (st.st_mode & 077) == 0;
}

// Caller holds the log mutex. TMPDIR or /tmp may be shared by every user of the machine, so the
// log goes into a folder of our own below it.
std::string default_dir() {
    std::string base = env("TMPDIR") ? env("TMPDIR") : "/tmp";
    while (base.size() > 1 && base.back() == '/') base.pop_back();
    std::string dir = base + "/zavo-" + std::to_string(geteuid());
    if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return {};
    // An existing folder that is a link, foreign, or open to others is not used.
    return private_dir(dir) ? dir : std::string();
}

std::string path_locked() {
    const std::string& dir = state().dir;
    if (!dir.empty()) return dir + kLogName;
    std::string d = default_dir();
    return d.empty() ? std::string() : d + kLogName;
}

}  // namespace

void log_set_dir(const std::string& dir) {
    std::lock_guard<std::mutex> lock(state().mutex);
    state().dir = dir;
}

std::string log_dir() {
    std::lock_guard<std::mutex> lock(state().mutex);
    return state().dir;
}

std::string log_file_path() {
    std::lock_guard<std::mutex> lock(state().mutex);
    return path_locked();
}

void log_event(const char* format, ...) {
    char msg[512];
    va_list ap;
    va_start(ap, format);
    int n = std::vsnprintf(msg, sizeof msg, format, ap);
    va_end(ap);
    if (n < 0) msg[0] = '\0';

    char stamp[32];
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    if (std::strftime(stamp, sizeof stamp, "%m-%d %H:%M:%S", &tm) == 0) stamp[0] = '\0';

    std::lock_guard<std::mutex> lock(state().mutex);
    std::string path = path_locked();
    if (path.empty()) return;
    // Not following: a link planted under the log's name must not redirect our writes.
    int fd = zavo::sys::open_user_file(path, O_WRONLY | O_APPEND | O_CREAT, 0600, /*follow=*/false);
    if (fd < 0) return;
    FILE* f = fdopen(fd, "a");
    if (f == nullptr) {
        close(fd);
        return;
    }
    std::fprintf(f, "%s %s\n", stamp, msg);
    long pos = std::ftell(f);
    std::fclose(f);
    if (pos > kRotateBytes) {
        // rename replaces an older ".old" in one step; the next line starts a new file.
        std::string old = path + ".old";
        std::rename(path.c_str(), old.c_str());
    }
}

}  // namespace zavo

/*
 * Lists thread ids from the entry names under /proc/self/task and answers the quality-of-service
 * calls with fixed results.
 */
#include "platform/sys/threads.h"

#include <dirent.h>

#include <charconv>
#include <cstring>

namespace zavo::sys {

std::vector<pid_t> task_thread_ids() {
    std::vector<pid_t> ids;
    DIR* dir = opendir("/proc/self/task");
    if (dir == nullptr) return ids;
    while (dirent* e = readdir(dir)) {
        pid_t tid = 0;
        const char* end = e->d_name + std::strlen(e->d_name);
        auto [ptr, ec] = std::from_chars(e->d_name, end, tid);
        // The whole name must parse as a positive number, which skips the "." and ".." entries.
        if (ec == std::errc() && ptr == end && tid > 0) ids.push_back(tid);
    }
    closedir(dir);
    return ids;
}

QosClass qos_class_self() { return QosClass::unspecified; }

std::optional<QosOverride> qos_override_start(pid_t, QosClass) { return std::nullopt; }

void qos_override_end(const QosOverride&) {}

}  // namespace zavo::sys

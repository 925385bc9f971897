#pragma once

#include <sys/types.h>

#include <optional>
#include <vector>

namespace zavo::sys {

// Kernel thread ids of this process, in the kernel's order (the order of /proc/self/task, which is
// not sorted once ids wrap). Linux cannot map a thread id back to a pthread handle, so callers
// work with ids.
std::vector<pid_t> task_thread_ids();

// Thread quality-of-service classes. Linux schedules without them: the calling thread always
// reports `unspecified`, and no override can be started.
enum class QosClass { unspecified, default_class, background, utility, user_initiated, user_interactive };

struct QosOverride {
    pid_t thread = 0;
};

QosClass qos_class_self();
std::optional<QosOverride> qos_override_start(pid_t thread, QosClass cls);
void qos_override_end(const QosOverride& handle);

}  // namespace zavo::sys

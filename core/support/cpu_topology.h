#pragma once

#include <sys/types.h>

#include <cstdint>
#include <vector>

#include "platform/sys/threads.h"

namespace zavo {
namespace sys {
class SysInfo;
}

struct CpuTopology {
    uint32_t logical = 0;
    uint32_t performance = 0;  // never above logical
};

// Inference threads and the threads used for small batches.
struct ThreadPlan {
    int32_t threads = 1;
    int32_t small_threads = 1;
};

CpuTopology detect_cpu_topology(const sys::SysInfo& info);
CpuTopology detect_cpu_topology();

// At most 6 threads and 4 small-batch threads, and one logical CPU always left free; reserve
// keeps one more performance core for the rest of the process.
ThreadPlan default_thread_plan(const CpuTopology& topology, bool reserve);
// This machine's plan, computed once per process.
ThreadPlan default_thread_plan();
int32_t default_inference_threads();

// Cores whose metric is positive and at least ratio times the best positive metric.
int32_t count_perf_cores_from_metrics(const std::vector<int32_t>& metrics, double ratio);

// The process's threads in the kernel's order, as kernel thread ids (Linux has no way back from
// a thread to its pthread handle).
std::vector<pid_t> current_threads();

// Raises the pool threads to the caller's scheduling class for the duration of a decode; ends
// every override it started when destroyed. Threads whose override fails are skipped.
class PoolQosBoost {
public:
    explicit PoolQosBoost(const std::vector<pid_t>& pool);
    ~PoolQosBoost();
    PoolQosBoost(const PoolQosBoost&) = delete;
    PoolQosBoost& operator=(const PoolQosBoost&) = delete;

    size_t size() const { return overrides_.size(); }

private:
    std::vector<sys::QosOverride> overrides_;
};

}  // namespace zavo

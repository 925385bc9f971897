/*
 * Turns what the system reports about its CPUs into thread counts for inference, and lifts pool
 * threads to the caller's scheduling class. Detection fills a CpuTopology, default_thread_plan
 * derives a ThreadPlan from it, and the overload without arguments keeps the first result for
 * later callers. PoolQosBoost is independent of that path and works on thread ids such as those
 * from current_threads.
 */
#include "core/support/cpu_topology.h"

#include <algorithm>
#include <mutex>

#include "platform/sys/sys_info.h"

namespace zavo {

CpuTopology detect_cpu_topology(const sys::SysInfo& info) {
    CpuTopology t;
    t.logical = info.hardware_threads();
    if (t.logical == 0) t.logical = 4;
    auto perf = info.read_int("hw.perflevel0.logicalcpu");
    if (!perf || *perf <= 0) perf = info.read_int("hw.physicalcpu");
    if (!perf || *perf <= 0) {
        t.performance = t.logical;
    } else {
        // The minimum is taken in 64 bits before narrowing, so an oversized reading becomes
        // logical instead of wrapping.
        t.performance = static_cast<uint32_t>(std::min<int64_t>(*perf, t.logical));
    }
    return t;
}

CpuTopology detect_cpu_topology() { return detect_cpu_topology(sys::SysInfo()); }

ThreadPlan default_thread_plan(const CpuTopology& topology, bool reserve) {
    if (topology.logical < 2) return {1, 1};
    const int32_t logical = static_cast<int32_t>(std::min<uint32_t>(topology.logical, 1u << 20));
    int32_t base = topology.performance > 0 && topology.performance <= topology.logical
                       ? static_cast<int32_t>(topology.performance)
                       : logical;
    if (reserve) base -= 1;
    base = std::clamp(base, 2, 6);
    ThreadPlan plan;
    // With 8 performance cores of 10 logical and no reserve, base is clamped to 6, giving 6
    // threads and 4 small ones. With 2 logical CPUs base equals logical, so one thread remains.
    plan.threads = base < logical ? base : logical - 1;
    plan.small_threads = std::min(plan.threads, reserve ? 3 : 4);
    return plan;
}

ThreadPlan default_thread_plan() {
    static std::once_flag once;
    static ThreadPlan plan;
    std::call_once(once, [] { plan = default_thread_plan(detect_cpu_topology(), false); });
    return plan;
}

int32_t default_inference_threads() { return default_thread_plan().threads; }

int32_t count_perf_cores_from_metrics(const std::vector<int32_t>& metrics, double ratio) {
    int32_t best = 0;
    for (int32_t m : metrics) best = std::max(best, m);
    if (best <= 0) return 0;
    const double floor = ratio * best;
    int32_t count = 0;
    for (int32_t m : metrics) {
        // The m > 0 test matters when ratio is 0 or negative. For {1024, 1024, 512} and 0.8 the
        // floor is 819.2 and the count is 2.
        if (m > 0 && m >= floor) ++count;
    }
    return count;
}

std::vector<pid_t> current_threads() { return sys::task_thread_ids(); }

PoolQosBoost::PoolQosBoost(const std::vector<pid_t>& pool) {
    const sys::QosClass cls = sys::qos_class_self();
    if (cls == sys::QosClass::unspecified || cls == sys::QosClass::default_class) return;
    for (pid_t tid : pool) {
        if (auto o = sys::qos_override_start(tid, cls)) overrides_.push_back(*o);
    }
}

PoolQosBoost::~PoolQosBoost() {
    for (const auto& o : overrides_) sys::qos_override_end(o);
}

}  // namespace zavo

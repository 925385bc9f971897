/*
 * These tests check how CPU counts become thread counts, first with fixed numbers and then on the
 * machine running them. Detection is tested against a made-up system tree in the temporary folder,
 * with the allowed CPUs passed in, so those results don't depend on the hardware. The rest covers
 * counting fast cores from metrics and the boost object for pool threads.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "core/support/cpu_topology.h"
#include "core/support/tests/temp_dir.h"
#include "platform/sys/sys_info.h"

using zavo::CpuTopology;
using zavo::ThreadPlan;

TEST(ThreadPlan, DocumentedMachines) {
    struct Row { uint32_t logical, performance; bool reserve; int32_t threads, small; };
    // For example, 10/8 is capped at 6 threads and 4 small ones, 8/4 keeps its 4, and reserving
    // takes one off to give 3. With 2/2 one CPU stays free, which leaves a single thread.
    const Row rows[] = {
        {8, 4, false, 4, 4},
        {10, 8, false, 6, 4},
        {12, 8, false, 6, 4},
        {2, 2, false, 1, 1},
        {1, 1, false, 1, 1},
        {0, 0, false, 1, 1},
        {8, 4, true, 3, 3},
        {4, 1, false, 2, 2},   // too few performance cores still gives two threads
        {3, 3, false, 2, 2},   // one CPU stays free
        {64, 64, false, 6, 4},
        {8, 0, false, 6, 4},   // unknown performance count falls back to logical
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(::testing::Message() << r.logical << "/" << r.performance << " reserve "
                                          << r.reserve);
        ThreadPlan p = zavo::default_thread_plan(CpuTopology{r.logical, r.performance}, r.reserve);
        EXPECT_EQ(p.threads, r.threads);
        EXPECT_EQ(p.small_threads, r.small);
    }
}

TEST(ThreadPlan, MachinePlanIsStableAndLeavesACpuFree) {
    ThreadPlan a = zavo::default_thread_plan();
    ThreadPlan b = zavo::default_thread_plan();
    EXPECT_EQ(a.threads, b.threads);
    EXPECT_EQ(a.small_threads, b.small_threads);
    EXPECT_EQ(zavo::default_inference_threads(), a.threads);
    CpuTopology t = zavo::detect_cpu_topology();
    EXPECT_GE(t.logical, 1u);
    EXPECT_LE(t.performance, t.logical);
    EXPECT_GE(a.threads, 1);
    EXPECT_LE(a.threads, 6);
    EXPECT_LE(a.small_threads, 4);
    // A machine with one CPU has none to spare and still needs its one thread.
    if (t.logical >= 2) {
        EXPECT_LT(static_cast<uint32_t>(a.threads), t.logical);
    }
}

class Topology : public zavo::testing::TempDirTest {};

TEST_F(Topology, ZeroThreadsCountAsFourAndMissingValuesMeanAllPerformance) {
    // dir_ is empty, so no file describes the CPUs, and the empty CPU list gives the default of 4.
    CpuTopology t = zavo::detect_cpu_topology(zavo::sys::SysInfo(dir_.string(), {}));
    EXPECT_EQ(t.logical, 4u);
    EXPECT_EQ(t.performance, 4u);
    CpuTopology six = zavo::detect_cpu_topology(zavo::sys::SysInfo(dir_.string(), {0, 1, 2, 3, 4, 5}));
    EXPECT_EQ(six.logical, 6u);
    EXPECT_EQ(six.performance, 6u);
}

// The performance-level count first, the physical cores when there is none, never above logical.
TEST_F(Topology, PerformanceLevelThenPhysicalCores) {
    auto write = [&](const std::string& rel, const std::string& text) {
        auto p = dir_ / rel;
        std::filesystem::create_directories(p.parent_path());
        std::ofstream(p) << text;
    };
    for (int cpu = 0; cpu < 8; ++cpu) {  // two SMT siblings per core
        // The path has no leading slash: joined to dir_, an absolute path would replace it and
        // point at the real system files.
        std::string d = "sys/devices/system/cpu/cpu" + std::to_string(cpu) + "/topology/";
        write(d + "physical_package_id", "0\n");
        // Halving the number pairs the CPUs: 0 and 1 on core 0, up to 6 and 7 on core 3.
        write(d + "core_id", std::to_string(cpu / 2) + "\n");
    }
    const std::vector<int> all = {0, 1, 2, 3, 4, 5, 6, 7};
    CpuTopology physical = zavo::detect_cpu_topology(zavo::sys::SysInfo(dir_.string(), all));
    EXPECT_EQ(physical.logical, 8u);
    EXPECT_EQ(physical.performance, 4u);

    // From here on this list wins over the four physical cores; it counts CPUs, siblings included,
    // hence 6.
    write("sys/devices/cpu_core/cpus", "0-5\n");
    CpuTopology hybrid = zavo::detect_cpu_topology(zavo::sys::SysInfo(dir_.string(), all));
    EXPECT_EQ(hybrid.performance, 6u);
    // Only efficiency CPUs allowed: no performance level among them, so the physical count.
    CpuTopology efficient = zavo::detect_cpu_topology(zavo::sys::SysInfo(dir_.string(), {6, 7}));
    EXPECT_EQ(efficient.logical, 2u);
    // CPUs 6 and 7 are siblings on core 3, so they count as one.
    EXPECT_EQ(efficient.performance, 1u);
}

TEST(PerfCores, FromMetrics) {
    // The bar is 0.8 of the largest metric, here 80, so 100 and 90 pass.
    EXPECT_EQ(zavo::count_perf_cores_from_metrics({100, 90, 40, 0}, 0.8), 2);
    EXPECT_EQ(zavo::count_perf_cores_from_metrics({0, -3, 0}, 0.8), 0);
    EXPECT_EQ(zavo::count_perf_cores_from_metrics({}, 0.8), 0);
    // A metric equal to the bar counts.
    EXPECT_EQ(zavo::count_perf_cores_from_metrics({5, 5, 5}, 1.0), 3);
}

TEST(PoolQosBoost, NoOverridesWithoutAClass) {
    auto threads = zavo::current_threads();
    // Without this check, a size of 0 below could simply come from an empty thread list.
    ASSERT_FALSE(threads.empty());
    zavo::PoolQosBoost boost(threads);
    EXPECT_EQ(boost.size(), 0u);
}

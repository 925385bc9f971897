/*
 * Checks CPU counts against a throwaway directory tree standing in for the filesystem root, then
 * the CPU list parser and the thread listing. The fixture lays out sysfs files under root_, and
 * SysInfo gets that root plus an explicit list of allowed CPUs, so those results don't depend on
 * the host. The thread test inspects the live process instead.
 */
#include "platform/sys/sys_info.h"
#include "platform/sys/threads.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <thread>

namespace fs = std::filesystem;
using zavo::sys::SysInfo;

namespace {

class FakeSysfs : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id and test name keep test runs going on at the same time out of each
        // other's trees.
        root_ = fs::temp_directory_path() /
                ("zavo_sysfs_" + std::to_string(::getpid()) + "_" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root_);
        fs::create_directories(root_);
    }
    void TearDown() override { fs::remove_all(root_); }

    void write(const std::string& rel, const std::string& text) {
        fs::path p = root_ / rel;
        fs::create_directories(p.parent_path());
        // The temporary stream closes at the end of this statement, so the text is on file before
        // a SysInfo reads it.
        std::ofstream(p) << text;
    }
    // cpu n sits on core n / 2: two SMT siblings per core.
    void add_smt_cpus(int count) {
        for (int cpu = 0; cpu < count; ++cpu) {
            std::string dir = "sys/devices/system/cpu/cpu" + std::to_string(cpu) + "/topology/";
            write(dir + "physical_package_id", "0\n");
            write(dir + "core_id", std::to_string(cpu / 2) + "\n");
        }
    }
    fs::path root_;
};

TEST_F(FakeSysfs, CountsCoresAndPerformanceCpusAmongAllowed) {
    add_smt_cpus(8);
    write("sys/devices/cpu_core/cpus", "0-3\n");
    SysInfo all(root_.string(), {0, 1, 2, 3, 4, 5, 6, 7});
    EXPECT_EQ(all.hardware_threads(), 8u);
    EXPECT_EQ(all.read_int("hw.logicalcpu"), 8);
    EXPECT_EQ(all.read_int("hw.physicalcpu"), 4);
    EXPECT_EQ(all.read_int("hw.perflevel0.logicalcpu"), 4);

    // An affinity limit shrinks every answer.
    SysInfo limited(root_.string(), {2, 3, 6});
    // CPUs 2 and 3 share core 1 and CPU 6 sits on core 3, giving two cores; of the listed 0-3,
    // only 2 and 3 are allowed.
    EXPECT_EQ(limited.read_int("hw.physicalcpu"), 2);
    EXPECT_EQ(limited.read_int("hw.perflevel0.logicalcpu"), 2);
}

TEST_F(FakeSysfs, MissingValuesAreNotGuessed) {
    add_smt_cpus(2);
    SysInfo info(root_.string(), {0, 1, 5});  // cpu5 has no topology files
    EXPECT_EQ(info.read_int("hw.perflevel0.logicalcpu"), std::nullopt);
    // One allowed CPU without topology voids the whole count; the core shared by CPUs 0 and 1 is
    // not reported alone.
    EXPECT_EQ(info.read_int("hw.physicalcpu"), std::nullopt);
    EXPECT_EQ(info.read_int("hw.memsize"), std::nullopt);
    SysInfo none(root_.string(), {});
    EXPECT_EQ(none.hardware_threads(), 0u);
    EXPECT_EQ(none.read_int("hw.logicalcpu"), std::nullopt);
}

TEST(CpuList, ParsesKernelLists) {
    EXPECT_EQ(zavo::sys::parse_cpu_list("0-3,8,10-11\n"),
              (std::vector<int>{0, 1, 2, 3, 8, 10, 11}));
    EXPECT_EQ(zavo::sys::parse_cpu_list(""), std::vector<int>{});
    // A malformed item or a reversed range is dropped without losing the valid items after it.
    EXPECT_EQ(zavo::sys::parse_cpu_list("x,3-1,2"), std::vector<int>{2});
}

TEST(Threads, ListsThisProcessAndNewThreads) {
    auto before = zavo::sys::task_thread_ids();
    ASSERT_FALSE(before.empty());
    EXPECT_NE(std::find(before.begin(), before.end(), ::gettid()), before.end());
    pid_t child = 0;
    bool seen = false;
    std::thread t([&] {
        child = ::gettid();
        // List from inside the thread, while it is certain to be alive.
        auto now = zavo::sys::task_thread_ids();
        seen = std::find(now.begin(), now.end(), child) != now.end();
    });
    t.join();
    EXPECT_TRUE(seen);
    EXPECT_EQ(zavo::sys::qos_class_self(), zavo::sys::QosClass::unspecified);
    EXPECT_FALSE(zavo::sys::qos_override_start(child, zavo::sys::QosClass::user_interactive));
}

}  // namespace

#include "core/api/upkeep.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/api/tests/harness.h"

namespace zavo::input {
namespace {

namespace fs = std::filesystem;

void write_log(const fs::path& dir, const std::string& name, size_t bytes, int age_s) {
  std::ofstream(dir / name, std::ios::binary) << std::string(bytes, 'x');
  fs::last_write_time(dir / name, fs::file_time_type::clock::now() - std::chrono::seconds(age_s));
}

// A process id that certainly ran and is gone.
std::string dead_pid() {
  static const std::string pid = [] {
    const pid_t child = ::fork();
    if (child == 0) ::_exit(0);
    int status = 0;
    ::waitpid(child, &status, 0);
    return std::to_string(child);
  }();
  return pid;
}

std::string log_name(int n, const std::string& pid = dead_pid()) {
  return "rime.zavo.host.user.log.INFO.20261231-0900" + std::to_string(10 + n) + "." + pid + ".log";
}

TEST(UpkeepTest, PruneKeepsTheNewestLogsWithinCountAndSize) {
  test::TempDir dir;
  for (int i = 0; i < 30; ++i) write_log(dir.path(), log_name(i), 100, 1000 - i);  // newest last
  write_log(dir.path(), log_name(99, std::to_string(::getpid())), 100, 5000);    // ours: stays
  write_log(dir.path(), log_name(98, "1"), 100, 5000);                           // running: stays
  write_log(dir.path(), "rime_llm_log.txt", 100, 5000);                          // not librime's
  write_log(dir.path(), "other.host.user.log.INFO.1.1.log", 100, 5000);          // another app
  fs::create_symlink(log_name(0), dir.path() / "rime.zavo.INFO");

  EXPECT_EQ(prune_rime_logs(dir.str(), "rime.zavo", {5, 1 << 20}), 25);
  for (int i = 0; i < 30; ++i) EXPECT_EQ(fs::exists(dir.path() / log_name(i)), i >= 25) << i;
  EXPECT_TRUE(fs::exists(dir.path() / log_name(99, std::to_string(::getpid()))));
  EXPECT_TRUE(fs::exists(dir.path() / log_name(98, "1")));
  EXPECT_TRUE(fs::exists(dir.path() / "rime_llm_log.txt"));
  EXPECT_TRUE(fs::exists(dir.path() / "other.host.user.log.INFO.1.1.log"));
  EXPECT_TRUE(fs::is_symlink(dir.path() / "rime.zavo.INFO"));

  // The size bound: three of 400 bytes fit in 1000, however many the count allows.
  for (int i = 0; i < 6; ++i) write_log(dir.path(), log_name(40 + i), 400, 100 - i);
  prune_rime_logs(dir.str(), "rime.zavo", {50, 1000});
  int left = 0;
  for (int i = 0; i < 6; ++i) left += fs::exists(dir.path() / log_name(40 + i)) ? 1 : 0;
  EXPECT_EQ(left, 2);
  EXPECT_TRUE(fs::exists(dir.path() / log_name(45)));
}

TEST(UpkeepTest, MarkerComesAndGoesInsideItsOwnFolder) {
  test::TempDir dir;
  EXPECT_FALSE(maintenance_unfinished(dir.str()));
  mark_maintenance_started(dir.str());
  EXPECT_TRUE(maintenance_unfinished(dir.str()));
  clear_maintenance_marker(dir.str());
  EXPECT_FALSE(maintenance_unfinished(dir.str()));
  // Once its folder exists, the user folder itself is left unchanged: librime would take that
  // for a changed source.
  const auto settled = fs::last_write_time(dir.path());
  mark_maintenance_started(dir.str());
  clear_maintenance_marker(dir.str());
  EXPECT_EQ(fs::last_write_time(dir.path()), settled);
}

// A build file another builder puts in place between the sweep's listing and its look at it is
// gone by then, and no fault: the sweep goes on to the files after it and counts only those it
// set aside, so that the start does not take the build for torn.
TEST(UpkeepTest, ABuildFileGoneBetweenTheListingAndTheLookIsSkipped) {
  test::TempDir dir;
  const fs::path build = dir.path() / "build";
  fs::create_directories(build);
  std::ofstream(build / "rime_ice.table.bin.4242.building") << std::string(1000, 'x');
  std::ofstream(build / "torn.table.bin");  // empty: unusable
  std::ofstream(build / "whole.table.bin") << "Rime::Table/4.0" << std::string(100, '\0');
  static int gone;
  gone = 0;
  build_file_listed_hook_for_test([](const std::string& path) { gone += fs::remove(path) ? 1 : 0; });
  const int moved = set_aside_unusable_build(dir.str(), BuildRoom{});
  build_file_listed_hook_for_test(nullptr);
  EXPECT_EQ(gone, 1);
  EXPECT_EQ(moved, 1);
  std::vector<std::string> aside;
  for (const auto& e : fs::directory_iterator(dir.path() / kBuildAside)) aside.push_back(e.path().filename());
  EXPECT_EQ(aside, std::vector<std::string>{"torn.table.bin"});
  EXPECT_TRUE(fs::exists(build / "whole.table.bin"));
}

}  // namespace
}  // namespace zavo::input

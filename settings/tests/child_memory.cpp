/*
 * Measures what a test body costs in memory by running it in a second process. The parent starts
 * this same program, filtered to the current test, with a row number and a result path in the
 * environment. The child comes back to the same call, caps its address space, runs the body,
 * writes the growth and exits before the rest of the test. Rows of one test need distinct numbers.
 */
#include "settings/tests/child_memory.h"

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "settings/tests/support.h"

extern char** environ;

namespace zavo::settings::test {

namespace {

// A figure of /proc/self/status in bytes ("VmRSS", "VmSize"); 0 when missing.
uint64_t statusBytes(const std::string& key) {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);) {
    // The colon keeps a key from matching a longer name. The kernel gives the figure in kB, hence
    // the 1024.
    if (line.rfind(key + ":", 0) == 0) return std::stoull(line.substr(key.size() + 1)) * 1024;
  }
  return 0;
}

}  // namespace

std::optional<uint64_t> childPeakGrowth(int row, const std::function<bool()>& body, uint64_t guard) {
  if (const char* mine = getenv("ZAVO_TEST_CHILD_ROW")) {
    if (std::to_string(row) != mine) return 0;
    const uint64_t space = statusBytes("VmSize");
    rlimit limit{space + guard, space + guard};
    ::setrlimit(RLIMIT_AS, &limit);
    const uint64_t start = statusBytes("VmRSS");
    bool ok = false;
    try {
      ok = body();
    } catch (...) {
    }
    // The high-water mark covers the process's whole life, so a peak reached before the body
    // counts as well.
    const uint64_t peak = statusBytes("VmHWM");
    std::ofstream(getenv("ZAVO_TEST_CHILD_OUT")) << (ok ? peak - std::min(peak, start) : UINT64_MAX);
    ::_exit(ok ? 0 : 1);
  }
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  TempDir dir;
  const std::string out = (dir.path / "growth").string();
  const std::string filter = std::string("--gtest_filter=") + info->test_suite_name() + "." + info->name();
  const std::string rowVar = "ZAVO_TEST_CHILD_ROW=" + std::to_string(row), outVar = "ZAVO_TEST_CHILD_OUT=" + out;
  std::vector<char*> env;
  for (char** e = environ; *e; ++e) env.push_back(*e);
  env.push_back(const_cast<char*>(rowVar.c_str()));
  env.push_back(const_cast<char*>(outVar.c_str()));
  env.push_back(nullptr);
  char self[] = "/proc/self/exe";
  char* argv[] = {self, const_cast<char*>(filter.c_str()), nullptr};
  pid_t pid = 0;
  if (posix_spawn(&pid, self, nullptr, nullptr, argv, env.data()) != 0) return std::nullopt;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  uint64_t growth = UINT64_MAX;
  // If the file is missing, growth keeps its starting value and the result is nullopt.
  std::ifstream(out) >> growth;
  if (growth == UINT64_MAX) return std::nullopt;
  return growth;
}

}  // namespace zavo::settings::test

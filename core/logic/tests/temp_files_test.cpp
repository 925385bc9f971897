#include "core/logic/temp_files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "core/logic/files.h"
#include "core/logic/tests/fakes.h"

namespace zavo::logic {
namespace {

namespace fs = std::filesystem;

// A process id that certainly ran and is gone.
long dead_pid() {
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(0);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return pid;
}

TEST(TempFilesTest, SweepRemovesOnlyWhatDeadWritersLeft) {
  fakes::TempDir dir;
  const std::string self = std::to_string(::getpid());
  const std::string dead = std::to_string(dead_pid());
  struct Case {
    std::string name;
    int age_s;
    bool removed;
  };
  const Case cases[] = {
      {"zavo_settings.yaml.tmp." + dead + ".3", 0, true},     // its writer is gone
      {"zavo_settings.yaml.tmp." + self + ".1", 0, false},    // ours, being written
      {"zavo_settings.yaml.tmp." + self + ".2", 120, true},   // ours, but long forgotten
      {"zavo_settings.yaml.tmp.1.0", 0, false},               // a running process
      {"zavo_settings.yaml.tmp.1.1", 120, true},              // a reused id at most
      {"recent_words.tsv.tmp", 10, true},                     // nobody holds it
      {"recent_pairs.tsv.tmp", 0, false},                     // may be a writer without the lock
      {"notes.tmp.txt", 120, false},
      {"a.tmp." + dead, 120, false},
      {"a.tmp." + dead + ".x", 120, false},
      {"recent_words.tsv", 120, false},
  };
  const auto now = fs::file_time_type::clock::now();
  for (const auto& c : cases) {
    const fs::path p = fs::path(dir.path()) / c.name;
    std::ofstream(p) << "x";
    fs::last_write_time(p, now - std::chrono::seconds(c.age_s));
  }
  fs::create_directories(fs::path(dir.path()) / "sub");
  std::ofstream(fs::path(dir.path()) / "sub" / ("x.tmp." + dead + ".0")) << "x";

  int expected = 0;
  for (const auto& c : cases) expected += c.removed ? 1 : 0;
  EXPECT_EQ(remove_stale_temp_files(dir.path()), expected);
  for (const auto& c : cases)
    EXPECT_EQ(fs::exists(fs::path(dir.path()) / c.name), !c.removed) << c.name;
  EXPECT_TRUE(fs::exists(fs::path(dir.path()) / "sub" / ("x.tmp." + dead + ".0")));
}

TEST(TempFilesTest, AFixedNameBeingWrittenStays) {
  fakes::TempDir dir;
  const std::string tmp = dir.path() + "/zavo_ai_breaker.txt.tmp";
  std::ofstream(tmp) << "x";
  const int fd = ::open(tmp.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_EQ(::flock(fd, LOCK_EX), 0);  // as a writer holds it
  fs::last_write_time(tmp, fs::file_time_type::clock::now() - std::chrono::seconds(30));
  EXPECT_EQ(remove_stale_temp_files(dir.path()), 0);
  EXPECT_TRUE(fs::exists(tmp));
  ::close(fd);
  EXPECT_EQ(remove_stale_temp_files(dir.path()), 1);
  EXPECT_FALSE(fs::exists(tmp));
}

TEST(TempFilesTest, LockedWriteReplacesTheTargetPastAStaleCopy) {
  fakes::TempDir dir;
  const std::string path = dir.path() + "/recent_words.tsv";
  std::ofstream(path + ".tmp") << "a long stale copy that must not show through\n";
  ASSERT_TRUE(write_file_atomic(path, "new\n"));
  std::string text;
  ASSERT_TRUE(read_file_text(path, text));
  EXPECT_EQ(text, "new\n");
  // The write had a temporary file of its own: the stale one is the sweep's, nothing else is left.
  int files = 0;
  for (const auto& e : fs::directory_iterator(dir.path())) files += e.is_regular_file() ? 1 : 0;
  EXPECT_EQ(files, 2);
}

}  // namespace
}  // namespace zavo::logic

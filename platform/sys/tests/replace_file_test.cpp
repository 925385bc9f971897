#include "platform/sys/replace_file.h"
#include "platform/sys/testing/two_writers.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

// While set, every flock of this program answers ENOLCK, as on a file system without locks.
std::atomic<bool> g_no_locks{false};

extern "C" int flock(int fd, int op) {
  if (g_no_locks && !(op & LOCK_UN)) {
    errno = ENOLCK;
    return -1;
  }
  return static_cast<int>(::syscall(SYS_flock, fd, op));
}

namespace fs = std::filesystem;
using zavo::sys::ReplaceOptions;
using zavo::sys::replace_file;

namespace {

struct Dir {
  Dir() {
    std::random_device rd;
    path = (fs::temp_directory_path() / ("zavo-replace-" + std::to_string(rd()) + std::to_string(rd()))).string();
    fs::create_directories(path);
  }
  ~Dir() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
  std::string file(const std::string& name) const { return path + "/" + name; }
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(path)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }
  std::string path;
};

std::string read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

unsigned mode_of(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

struct Umask {
  explicit Umask(mode_t m) : old(::umask(m)) {}
  ~Umask() { ::umask(old); }
  mode_t old;
};

TEST(ReplaceFile, ReplacesWholeAndLeavesOnlyTheTarget) {
  Dir d;
  const std::string target = d.file("a.txt");
  ASSERT_TRUE(replace_file(target, "first"));
  ASSERT_TRUE(replace_file(target, "second, longer"));
  EXPECT_EQ(read(target), "second, longer");
  EXPECT_EQ(d.names(), std::vector<std::string>{"a.txt"});
  // Missing folders: made only when asked.
  EXPECT_FALSE(replace_file(d.file("x/y/b.txt"), "b"));
  EXPECT_TRUE(replace_file(d.file("x/y/b.txt"), "b", {.make_folders = true}));
  EXPECT_EQ(read(d.file("x/y/b.txt")), "b");
}

// The rights are the new file's from its first byte on, whatever stood there before.
TEST(ReplaceFile, RightsAreSetBeforeAnyByte) {
  Dir d;
  const std::string target = d.file("identity.key");
  {
    Umask open_to_all(0);
    std::ofstream(target) << "old";
    ::chmod(target.c_str(), 0644);
    std::vector<unsigned> seen;
    ASSERT_TRUE(zavo::sys::replace_file_with(target, [&](int fd) {
      struct stat st {};
      ::fstat(fd, &st);
      seen.push_back(st.st_mode & 0777);
      return zavo::sys::write_all(fd, "secret");
    }, {.mode = 0600, .exact_mode = true}));
    EXPECT_EQ(seen, std::vector<unsigned>{0600});
    EXPECT_EQ(mode_of(target), 0600u);
    // The umask applies unless the rights are exact.
    ASSERT_TRUE(replace_file(target, "plain"));
    EXPECT_EQ(mode_of(target), 0666u);
  }
  Umask private_only(077);
  ASSERT_TRUE(replace_file(target, "plain"));
  EXPECT_EQ(mode_of(target), 0600u);
  // A copy keeps another file's rights, wider than the umask would give.
  ASSERT_TRUE(replace_file(target, "copy", {.mode = 0644, .exact_mode = true}));
  EXPECT_EQ(mode_of(target), 0644u);
  // A secret gets exactly its rights, whatever the umask allows.
  {
    Umask open_to_all(0);
    ASSERT_TRUE(replace_file(target, "key", {.mode = 0600, .exact_mode = true}));
  }
  EXPECT_EQ(mode_of(target), 0600u);
  EXPECT_EQ(read(target), "key");
  // An existing file keeps its own rights when asked.
  ::chmod(target.c_str(), 0640);
  ASSERT_TRUE(replace_file(target, "kept", {.keep_mode = true}));
  EXPECT_EQ(mode_of(target), 0640u);
}

TEST(ReplaceFile, AFailedWriteKeepsTheOldFile) {
  Dir d;
  const std::string target = d.file("a.txt");
  ASSERT_TRUE(replace_file(target, "old"));
  int error = 0;
  EXPECT_FALSE(zavo::sys::replace_file_with(target, [](int) { return false; }, {}, &error));
  EXPECT_NE(error, 0);
  EXPECT_EQ(read(target), "old");
  // A rename that cannot land (a folder in the way) reports its reason.
  fs::create_directories(d.file("b.txt/in"));
  error = 0;
  EXPECT_FALSE(replace_file(d.file("b.txt"), "b", {}, &error));
  EXPECT_TRUE(error == EISDIR || error == ENOTEMPTY || error == EEXIST) << error;
  EXPECT_EQ(d.names(), (std::vector<std::string>{"a.txt", "b.txt"}));
}

// Two processes writing one file leave one whole version at every moment.
TEST(ReplaceFile, TwoWritersLeaveWholeVersions) {
  Dir d;
  const std::string target = d.file("state.json");
  const std::string texts[2] = {std::string(1024, 'a'), std::string(900, 'b')};
  ASSERT_TRUE(replace_file(target, texts[0]));
  const auto race = zavo::sys::testing::race_two_writers(
      400, [&](int w) { return replace_file(target, texts[w]); },
      [&] {
        const std::string now = read(target);
        return now == texts[0] || now == texts[1];
      });
  EXPECT_TRUE(race.writes_ok);
  EXPECT_EQ(race.torn, 0) << "of " << race.reads;
  EXPECT_EQ(d.names(), std::vector<std::string>{"state.json"});
}

TEST(ReplaceFile, TheSweepTakesOnlyWhatNoWriterHolds) {
  Dir d;
  const std::string target = d.file("a.txt");
  const std::string dead = target + ".tmp.99999999.3", live = target + ".tmp.99999999.4";
  std::ofstream(dead) << "x";
  std::ofstream(live) << "y";
  std::ofstream(d.file("a.txt.tmp")) << "not ours";
  std::ofstream(d.file("b.txt.tmp.1.1")) << "another target's";
  const int held = ::open(live.c_str(), O_RDONLY);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  EXPECT_EQ(zavo::sys::remove_dead_temps_of(target), 1);
  ::close(held);
  EXPECT_EQ(d.names(), (std::vector<std::string>{"a.txt.tmp", "a.txt.tmp.99999999.4", "b.txt.tmp.1.1"}));
  EXPECT_TRUE(zavo::sys::is_replace_temp("a.tmp.1.2"));
  EXPECT_TRUE(zavo::sys::is_replace_temp("a.sync-new.12.0", ".sync-new"));
  for (const char* name : {"a.tmp", "a.tmp.1", "a.tmp.x.2", ".tmp.1.2", "a.tmp.1.2x", "a.sync-new.1.2"})
    EXPECT_FALSE(zavo::sys::is_replace_temp(name)) << name;
}

// Where nothing can be locked the writer is the only one: it wrote nothing and left its
// temporary file when the lock failed. It writes whole and leaves nothing, and the sweep tells
// a dead writer's file by the pid in its name.
TEST(ReplaceFile, AFolderWithoutLocksIsWrittenAsByTheOnlyWriter) {
  Dir d;
  const std::string target = d.file("a.txt");
  const std::string dead = target + ".tmp.99999999.3";
  const std::string live = target + ".tmp." + std::to_string(::getppid()) + ".4";
  // A dead-looking writer's fresh file may be a writer's in another pid namespace: kept.
  const std::string fresh = target + ".tmp.99999999.5";
  std::ofstream(dead) << "x";
  std::ofstream(live) << "y";
  std::ofstream(fresh) << "z";
  std::filesystem::last_write_time(dead, std::filesystem::file_time_type::clock::now() - std::chrono::hours(1));
  g_no_locks = true;
  const bool written = replace_file(target, "whole");
  const int removed = zavo::sys::remove_dead_temps_of(target);
  g_no_locks = false;
  EXPECT_TRUE(written);
  EXPECT_EQ(read(target), "whole");
  EXPECT_EQ(removed, 1);
  EXPECT_EQ(d.names(), (std::vector<std::string>{"a.txt", "a.txt.tmp." + std::to_string(::getppid()) + ".4",
                                                 "a.txt.tmp.99999999.5"}));
}

// Older versions' saves held no lock: their temporaries go by age, ours by the lock alone.
TEST(ReplaceFile, LeftoversOfOlderWritersGoByAge) {
  for (const bool any_age : {false, true}) {
    SCOPED_TRACE(any_age ? "any age" : "a minute old");
    Dir d;
    const std::string target = d.file("appearance.json");
    const auto now = fs::file_time_type::clock::now();
    const struct {
      std::string name;
      int age_s;
      bool removed;
    } cases[] = {
        {".appearance.json.Ab12Cd", 120, true},
        {".appearance.json.Ef34Gh", 0, any_age},  // may be an older version saving right now
        {"appearance.json.tmp.99999999.0", 0, true},
        {"appearance.json.tmp.99999999.1", 0, false},  // held
        {".appearance.json.toolong", 120, false},
        {".other.json.Ab12Cd", 120, false},
        {"appearance.json", 120, false},
    };
    for (const auto& c : cases) {
      std::ofstream(d.file(c.name)) << "x";
      fs::last_write_time(d.file(c.name), now - std::chrono::seconds(c.age_s));
    }
    const int held = ::open(d.file("appearance.json.tmp.99999999.1").c_str(), O_RDONLY);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    int expected = 0;
    for (const auto& c : cases) expected += c.removed;
    EXPECT_EQ(zavo::sys::remove_leftover_temps_of(target, any_age ? std::chrono::seconds(0)
                                                                  : std::chrono::minutes(1)),
              expected);
    ::close(held);
    for (const auto& c : cases) EXPECT_EQ(fs::exists(d.file(c.name)), !c.removed) << c.name;
  }
}

}  // namespace

// Installing a composed candidate as a new generation, committing, rolling back, recovering.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include <sys/time.h>

#include "core/services/dicts/pipeline.h"
#include "core/services/dicts/text.h"
#include "core/services/tests/temp_dir.h"

namespace d = zavo::input::dicts;
namespace fs = std::filesystem;
using zavo::input::testing::TempDir;

namespace {

// Scratch user directory shared by these tests. State files sit under zavo_dicts/, installed
// dictionaries at the root and compiled tables under build/, so one object covers each place that
// install, commit and rollback touch.
struct Dir : TempDir {
  // Writes both halves of a candidate with the same signature; a non-empty yaml_sig makes them
  // disagree. The middle sample has no tab, so an install is expected to report two samples, not
  // three.
  void candidate(const std::string& sig, int entries, const std::string& yaml_sig = "") {
    write("zavo_dicts/next.txt", "signature=" + sig + "\nentries=" + std::to_string(entries) +
                                     "\nuser_entries=3\nsample=中国\tzhongguo\nsample=bad\n"
                                     "sample=你好\tnihao\n");
    write("zavo_dicts/next.dict.yaml",
          "# 由 Zavo 合并生成，请勿手改\n# signature: " + (yaml_sig.empty() ? sig : yaml_sig) +
              "\n---\nname: zavo_ud\nversion: \"1\"\nsort: by_weight\n...\n中国\tzhong guo\t10\n");
  }
  // Creates a compiled table of exactly `size` bytes. The header text is 15 characters long, so
  // any smaller size cuts it short. With a negative mtime_ms the file keeps the time at which it
  // was written.
  void table(const std::string& pack, size_t size, int64_t mtime_ms = -1) {
    std::string body = "Rime::Table/4.0";
    body.resize(size, 'x');
    write("build/" + pack + ".table.bin", body.substr(0, size));
    if (mtime_ms >= 0) {
      struct timeval tv[2];
      // Access and modification time get the same value. 1699999997500 ms becomes 1699999997 s
      // plus 500000 us.
      for (auto& t : tv) {
        t.tv_sec = mtime_ms / 1000;
        t.tv_usec = (mtime_ms % 1000) * 1000;
      }
      utimes(file("build/" + pack + ".table.bin").c_str(), tv);
    }
  }
  std::string kv(const std::string& name, const char* key) {
    auto m = d::read_kv(file("zavo_dicts/" + name));
    // The marker keeps an absent key apart from a key whose value is empty.
    return m.count(key) ? m[key] : "<none>";
  }
  std::string patch() { return read("zavo_dicts.yaml"); }
};

// Spells out the whole patch file, since the tests compare it byte for byte. An empty pack gives
// an empty list, `[]`.
std::string patch_for(const std::string& pack) {
  return "# 由 Zavo 生成：用户导入词库的合并词库，请勿手改\npatch:\n  \"translator/packs\": [" + pack +
         "]\n";
}

}  // namespace

TEST(Install, NewGenerationThenCommit) {
  Dir u;
  u.candidate("aaaa", 1);
  // The counter is ahead of the active generation, 7 against 5, so the install must take 8.
  // Counting from active.txt would give 6.
  u.write("zavo_dicts/gen.txt", "gen=7\n");
  u.write("zavo_dicts/active.txt", "gen=5\npack=zavo_ud_5\nsignature=old\nentries=2\n");
  u.write("zavo_ud_5.dict.yaml", "old");
  u.table("zavo_ud_5", 100);
  d::Pending p;
  ASSERT_TRUE(d::install_next(u.path(), &p));
  EXPECT_EQ(p.gen, 8);
  EXPECT_EQ(p.pack, "zavo_ud_8");
  EXPECT_EQ(p.prev_pack, "zavo_ud_5");
  EXPECT_EQ(p.user_entries, 3);
  ASSERT_EQ(p.samples.size(), 2u);
  EXPECT_EQ(p.samples[1], (std::pair<std::string, std::string>{"你好", "nihao"}));
  // The newlines on both sides pin the whole line: the candidate's `name: zavo_ud` has to become
  // the numbered pack name, with version still following it.
  EXPECT_NE(u.read("zavo_ud_8.dict.yaml").find("\nname: zavo_ud_8\nversion"), std::string::npos);
  EXPECT_EQ(u.patch(), patch_for("zavo_ud_8"));
  EXPECT_EQ(u.kv("gen.txt", "gen"), "8");
  EXPECT_EQ(u.kv("status.txt", "state"), "building");
  // The candidate outlives its installation, so the later refusals come from the pending and
  // active state and not from a missing next.txt.
  EXPECT_TRUE(u.exists("zavo_dicts/next.txt"));

  d::Pending again;
  // The pending state must survive on disk unchanged, start time included, because a later process
  // has nothing else to commit or roll back from.
  ASSERT_TRUE(d::read_pending(u.path(), &again));
  EXPECT_EQ(again.gen, 8);
  EXPECT_EQ(again.samples, p.samples);
  EXPECT_EQ(again.started_ms, p.started_ms);
  EXPECT_FALSE(d::install_next(u.path(), nullptr));  // already pending

  // The previous pack's dictionary and table go away at commit. Until then they have to stay, as a
  // rollback points the patch back to them.
  d::commit_pending(u.path());
  EXPECT_FALSE(u.exists("zavo_dicts/pending.txt"));
  EXPECT_EQ(u.read("zavo_dicts/active.txt"),
            "gen=8\npack=zavo_ud_8\nsignature=aaaa\nentries=1\nuser_entries=3\n");
  EXPECT_FALSE(u.exists("zavo_ud_5.dict.yaml"));
  EXPECT_FALSE(u.exists("build/zavo_ud_5.table.bin"));
  EXPECT_TRUE(u.exists("zavo_ud_8.dict.yaml"));
  EXPECT_EQ(u.kv("status.txt", "state"), "ok");
  EXPECT_FALSE(d::install_next(u.path(), nullptr));  // candidate is active
}

// Each case gets its own directory and breaks one thing. A refusal at this stage must not even use
// up a generation number, hence the check on gen.txt.
TEST(Install, RefusesWithoutWritingAnything) {
  struct Case {
    const char* name;
    void (*setup)(Dir&);
  } cases[] = {
      {"no candidate", [](Dir&) {}},
      {"composer error",
       [](Dir& u) {
         u.candidate("s", 1);
         // Appends to valid state, so signature and entries still agree and the error line alone
         // has to cause the refusal.
         u.write("zavo_dicts/next.txt", u.read("zavo_dicts/next.txt") + "error=read_failed:x\n");
       }},
      {"signature mismatch", [](Dir& u) { u.candidate("s", 1, "other"); }},
      {"no name line",
       [](Dir& u) {
         u.candidate("s", 1);
         // The signature agrees with next.txt, but the name only starts with zavo_ud. Matching by
         // prefix would wrongly accept it.
         u.write("zavo_dicts/next.dict.yaml", "# signature: s\n---\nname: zavo_udx\n...\n");
       }},
      {"no text", [](Dir& u) {
         u.candidate("s", 1);
         fs::remove(u.file("zavo_dicts/next.dict.yaml"));
       }},
  };
  for (const auto& c : cases) {
    Dir u;
    c.setup(u);
    EXPECT_FALSE(d::install_next(u.path(), nullptr)) << c.name;
    EXPECT_FALSE(u.exists("zavo_dicts/pending.txt")) << c.name;
    EXPECT_FALSE(u.exists("zavo_dicts/gen.txt")) << c.name;
    EXPECT_FALSE(u.exists("zavo_dicts.yaml")) << c.name;
    EXPECT_FALSE(u.exists("zavo_ud_1.dict.yaml")) << c.name;
  }
}

// Zero entries is a valid candidate: it installs with an empty pack name, an empty pack list and
// no dictionary file. Unreadable numbers (-4, 1a) count as absent, so numbering starts at 1, and
// the malformed pack name is dropped.
TEST(Install, EmptyCandidateAndBadNumbers) {
  Dir u;
  u.candidate("e", 0);
  u.write("zavo_dicts/gen.txt", "gen=-4\n");
  u.write("zavo_dicts/active.txt", "gen=1a\npack=Bad.Pack\n");
  d::Pending p;
  ASSERT_TRUE(d::install_next(u.path(), &p));
  EXPECT_EQ(p.gen, 1);
  EXPECT_EQ(p.pack, "");
  EXPECT_EQ(p.prev_pack, "");
  EXPECT_EQ(u.patch(), patch_for(""));
  EXPECT_FALSE(u.exists("zavo_ud_1.dict.yaml"));
  std::string reason;
  // With no pack there is no table to wait for, so the check passes although build/ holds nothing.
  EXPECT_TRUE(d::check_artifact(u.path(), p, &reason));
  // Both packs empty: nothing removed.
  EXPECT_FALSE(d::rollback_pending(u.path(), "x"));
}

TEST(Install, WriteFailureUndoes) {
  Dir u;
  u.candidate("s", 1);
  // A directory occupies the patch path, so renaming a file onto it fails after earlier steps have
  // already written their files.
  fs::create_directories(u.file("zavo_dicts.yaml"));  // the patch cannot be renamed into place
  EXPECT_FALSE(d::install_next(u.path(), nullptr));
  EXPECT_FALSE(u.exists("zavo_dicts/pending.txt"));
  EXPECT_FALSE(u.exists("zavo_ud_1.dict.yaml"));
  // Looks at the top level only, where the dictionary and the patch are written.
  for (const auto& e : fs::directory_iterator(u.path()))
    EXPECT_EQ(e.path().filename().string().find(".tmp"), std::string::npos) << e.path();
  fs::remove(u.file("zavo_dicts.yaml"));
  d::Pending p;
  // The same candidate installs once the obstacle is gone, so a failed write does not mark its
  // signature as failed.
  ASSERT_TRUE(d::install_next(u.path(), &p));
  EXPECT_EQ(p.gen, 2);  // the spent number is not reused
}

TEST(Rollback, RefusedUntilComposedAgainOrForgotten) {
  Dir u;
  u.write("zavo_dicts/active.txt", "gen=2\npack=zavo_ud_2\nsignature=old\nentries=1\n");
  u.candidate("new", 1);
  d::Pending p;
  // There is no gen.txt here, so the number follows the active generation: 2 gives 3.
  ASSERT_TRUE(d::install_next(u.path(), &p));
  u.table(p.pack, 100);
  // CR and LF each turn into a space, which explains the two spaces expected below. A raw line
  // break would split the message across lines of the key=value file.
  EXPECT_TRUE(d::rollback_pending(u.path(), "bad\r\nthing"));
  EXPECT_EQ(u.patch(), patch_for("zavo_ud_2"));
  EXPECT_FALSE(u.exists("zavo_ud_3.dict.yaml"));
  EXPECT_FALSE(u.exists("build/zavo_ud_3.table.bin"));
  EXPECT_EQ(u.kv("failed.txt", "signature"), "new");
  EXPECT_EQ(u.kv("status.txt", "state"), "failed");
  EXPECT_EQ(u.kv("status.txt", "message"), "bad  thing");
  EXPECT_FALSE(d::install_next(u.path(), nullptr));
  // Asked twice, because a refusal must not clear the failure mark as a side effect.
  EXPECT_FALSE(d::install_next(u.path(), nullptr));
  d::forget_failure(u.path());
  ASSERT_TRUE(d::install_next(u.path(), &p));
  // Generation 3 was spent by the rolled back attempt.
  EXPECT_EQ(p.gen, 4);
  EXPECT_FALSE(d::rollback_pending(TempDir().path(), "x"));
}

TEST(Recover, InterruptedInstallationRollsBack) {
  Dir u;
  u.candidate("s", 1);
  d::Pending p;
  ASSERT_TRUE(d::install_next(u.path(), &p));
  u.table(p.pack, 80);
  // A pending state left behind counts as interrupted, even with a table present. No pack was
  // active before, so the patch falls back to the empty list. The second call finds nothing
  // pending and returns false.
  EXPECT_TRUE(d::recover(u.path()));
  EXPECT_EQ(u.kv("status.txt", "message"), "interrupted");
  EXPECT_EQ(u.patch(), patch_for(""));
  EXPECT_FALSE(u.exists("zavo_ud_1.dict.yaml"));
  EXPECT_FALSE(u.exists("build/zavo_ud_1.table.bin"));
  EXPECT_FALSE(d::recover(u.path()));
}

// Pins both limits from each side: 64 bytes pass and 63 do not; a table 1.5 s older than the start
// passes and one 2.5 s older is stale.
TEST(Artifact, SizeAgeAndHeader) {
  const int64_t started = 1700000000000;
  struct Case {
    size_t size;
    int64_t mtime;  // relative to started; large means "now"
    bool bad_header;
    const char* reason;
  } cases[] = {
      {64, 0, false, ""},           {63, 0, false, "table_empty"},
      {64, -2500, false, "table_stale"}, {64, -1500, false, ""},
      {64, 0, true, "table_bad_header"},
  };
  for (const auto& c : cases) {
    Dir u;
    d::Pending p;
    p.pack = "zavo_ud_1";
    p.started_ms = started;
    u.table(p.pack, c.size, started + c.mtime);
    if (c.bad_header) {
      // Full size and a current modification time, so only the header can fail.
      u.write("build/zavo_ud_1.table.bin", std::string(64, 'R'));
      u.table("unused", 1);
    }
    std::string reason;
    bool ok = d::check_artifact(u.path(), p, &reason);
    EXPECT_EQ(ok, std::string(c.reason).empty()) << c.size << " " << c.mtime;
    EXPECT_EQ(reason, c.reason);
  }
  Dir u;
  d::Pending p;
  p.pack = "zavo_ud_1";
  std::string reason;
  EXPECT_FALSE(d::check_artifact(u.path(), p, &reason));
  EXPECT_EQ(reason, "table_missing");
}

// gtest first: librime's C header defines Bool as a macro.
#include <gtest/gtest.h>

#include "core/api/diag.h"

#include <fstream>
#include <sstream>

#include "core/api/core.h"
#include "core/api/session.h"
#include "core/api/tests/harness.h"

namespace zavo::input {
namespace {

using test::CoreHarness;

TEST(Diag, KeyClasses) {
  struct Case {
    int code, mask;
    char cls;
  };
  // The mask outranks the letter: the same 'a' gives r with 1 << 30, C with 4, U with 1 and L with
  // 2, and 'A' without a mask falls in U as well.
  for (const Case& c : {Case{'a', 1 << 30, 'r'}, Case{65505, 0, 'M'}, Case{'a', 4, 'C'},
                        Case{' ', 0, 'S'}, Case{'7', 0, 'D'}, Case{'A', 0, 'U'}, Case{'a', 1, 'U'},
                        Case{'a', 2, 'L'}, Case{65288, 0, 'B'}, Case{65289, 0, 'T'},
                        Case{65293, 0, 'R'}, Case{65307, 0, 'E'}, Case{65362, 0, 'A'},
                        Case{65366, 0, 'G'}, Case{',', 0, 'P'}, Case{0x4e00, 0, 'O'}})
    EXPECT_EQ(diag_key_class(c.code, c.mask), c.cls) << c.code << "/" << c.mask;
}

// Hands made-up snapshots straight to diag_after_key_locked on a clock the test moves, so neither
// librime's answers nor real time decide whether a dump is due.
class DiagDump : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(zavo_session_create(h.core(), &session), ZAVO_STATUS_OK);
    state = h.core()->rime.get();
    // Captures this, so each call sees the current value of now and a test lets time pass by
    // adding to it.
    state->diag_now_ms = [this] { return now; };
    file = h.user().path() / "zavo_diag.txt";
  }
  void TearDown() override { zavo_session_destroy(session); }

  // A full page of five candidates; after a plain letter, highlighted 0 is a normal menu and
  // another index is the anomaly.
  SnapshotData snap(const std::string& input, int highlighted) {
    SnapshotData d;
    d.raw_input = input;
    for (int i = 0; i < 5; ++i) d.candidates.push_back({"候选", std::nullopt, std::nullopt, 0});
    d.highlighted = highlighted;
    d.page_size = 5;
    d.schema_id = "zavo_test";
    return d;
  }
  void feed(int key, int mask, const SnapshotData& d) {
    std::lock_guard lock(state->api_mutex);
    diag_after_key_locked(state, session->rime.get(), rime_api(), session->rime->session_id, key,
                          mask, true, d);
  }
  // A missing file reads as an empty string, so dumps() gives 0 for it.
  std::string dump() {
    std::ifstream in(file);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  int dumps() {
    const std::string text = dump();
    int n = 0;
    for (size_t at = text.find("=== "); at != std::string::npos; at = text.find("=== ", at + 1))
      ++n;
    return n;
  }

  CoreHarness h;
  ZavoSession* session = nullptr;
  RimeCoreState* state = nullptr;
  int64_t now = 1'700'000'000'000;
  std::filesystem::path file;
};

TEST_F(DiagDump, AnomalyAfterALetterIsDumpedAndRateLimited) {
  feed('n', 1 << 30, snap("n", 0));  // a release first: it does not count as a key
  feed('i', 0, snap("nihao", 0));    // normal menu: nothing written
  EXPECT_EQ(state->recent_keys.back().gap_ms, -1);
  EXPECT_FALSE(std::filesystem::exists(file));

  now += 1000;
  feed('i', 0, snap("nihao", 1));
  const std::string first = dump();
  EXPECT_NE(first.find("core anomaly=highlight  sid=1"), std::string::npos) << first;
  EXPECT_NE(first.find("input_len=5"), std::string::npos);
  EXPECT_NE(first.find("dump=1\n"), std::string::npos);
  EXPECT_NE(first.find("opts: ascii_mode=0 ascii_punct="), std::string::npos);
  EXPECT_NE(first.find(" 1000 s1 L 1 5 0 5/5 1 "), std::string::npos) << first;
  EXPECT_EQ(first.find("nihao"), std::string::npos);  // never the typed text

  // 10 s after the first dump an anomaly is held back; after 20 s more, 30 s from that dump, one
  // is written again.
  now += 10000;
  feed('i', 0, snap("nihao", 2));
  EXPECT_EQ(dumps(), 1);
  now += 20000;
  feed('i', 0, snap("nihao", 2));
  EXPECT_EQ(dumps(), 2);
  EXPECT_NE(dump().find("dump=2\n"), std::string::npos);

  // Inputs that are not plain pinyin letters never dump.
  for (const char* input : {"ixx", "uaa", "vbb", "ni3", "n"}) {
    // The long step rules out the rate limit, which 30 s already satisfied above, so the input
    // alone keeps these highlights of 3 from a dump.
    now += 60000;
    feed('i', 0, snap(input, 3));
  }
  EXPECT_EQ(dumps(), 2);

  SnapshotData empty;
  empty.raw_input = "zzz";
  now += 60000;
  feed('z', 0, empty);
  EXPECT_NE(dump().find("anomaly=empty "), std::string::npos);

  // At a count of 200 no more dumps are written, even 60 s later: the total stays at the two
  // highlight dumps and the empty one.
  state->dumps = 200;
  now += 60000;
  feed('i', 0, snap("nihao", 1));
  EXPECT_EQ(dumps(), 3);
}

TEST_F(DiagDump, SecureInputLeavesNoTrace) {
  session->rime->secure_input = true;
  feed('i', 0, snap("nihao", 1));
  EXPECT_TRUE(state->recent_keys.empty());
  EXPECT_FALSE(std::filesystem::exists(file));
  session->rime->secure_input = false;
  // The clock has not moved since the secure key, yet this dump is written: the ignored anomaly
  // did not start the rate limit.
  feed('i', 0, snap("nihao", 1));
  EXPECT_EQ(state->recent_keys.size(), 1u);
  EXPECT_EQ(dumps(), 1);
}

TEST_F(DiagDump, RingKeepsTheLast24Keys) {
  for (int i = 0; i < 30; ++i) {
    now += 10;
    feed('a' + (i % 26), 0, snap("a", 0));
  }
  EXPECT_EQ(state->recent_keys.size(), 24u);
  // 30 keys wrap once: 24 fill the ring and six more take slots 0 to 5, which leaves position 6,
  // the oldest entry, for the next.
  EXPECT_EQ(state->recent_pos, 30u % 24u);
  now += 1000;
  feed('i', 0, snap("nihao", 1));
  const std::string text = dump();
  const size_t header = text.find("recent keys (oldest first)");
  ASSERT_NE(header, std::string::npos);
  int lines = 0;
  for (size_t at = text.find("\n  ", header); at != std::string::npos; at = text.find("\n  ", at + 1))
    ++lines;
  EXPECT_EQ(lines, 24);
}

TEST_F(DiagDump, RotationKeepsTheOtherWritersLines) {
  {
    // The inner block closes the stream, so all 262145 bytes (256 KiB and one) are in the file
    // before diag_append is called.
    std::ofstream big(file);
    big << std::string(262145, 'x');
  }
  EXPECT_TRUE(diag_append(h.user().str(), "reranker line\n"));
  EXPECT_EQ(std::filesystem::file_size(h.user().path() / "zavo_diag.txt.old"), 262145u);
  EXPECT_EQ(dump(), "reranker line\n");
  feed('i', 0, snap("nihao", 1));
  const std::string text = dump();
  // rfind from 0 tests the prefix: the dump is added after the other writer's line and does not
  // replace it.
  EXPECT_EQ(text.rfind("reranker line\n", 0), 0u);
  EXPECT_NE(text.find("=== "), std::string::npos);
}

}  // namespace
}  // namespace zavo::input

/*
 * Follows a core snapshot on its way to the text a client shows: offsets are clamped, a shown
 * caret is mapped back to the raw input, and the presenter turns snapshots into marked text or
 * inserts. One presenter serves a whole test and remembers what it last sent, so the order of the
 * present calls matters. The simulated client records the calls for checking. Diagnostics share
 * process-wide state with the app and reach their main file through the main loop.
 */
#include <gtest/gtest.h>

#include "frontend/app/zavo_app.h"
#include "frontend/controller/inline_composition.h"
#include "frontend/controller/inline_diag.h"
#include "frontend/tests/support.h"
#include "platform/imk/host_simulator.h"
#include "platform/runtime/test_loop.h"

namespace zavo::frontend {
namespace {

namespace fs = std::filesystem;

using platform::HostSimulator;
using platform::kNotFound;
using platform::MarkRun;
using platform::MarkStyle;

// The snapshot borrows the pointers it is given, so the strings must outlive it; literals do.
// Fields not set here stay zero, which leaves commit_preview null until a test fills it.
ZavoSnapshot snap(const char* preedit, int caret, int s, int e, const char* commit = nullptr,
                  const char* raw = nullptr) {
  ZavoSnapshot z{};
  z.struct_size = sizeof(ZavoSnapshot);
  z.preedit = preedit;
  z.preedit_caret = caret;
  z.preedit_sel_start = s;
  z.preedit_sel_end = e;
  z.commit_text = commit;
  z.raw_input = raw;
  return z;
}

TEST(Inline, CompositionClampsTheCoresOffsets) {
  // "ni hao" has six units, so offsets are forced into 0 to 6. In the second case caret -5 becomes
  // 0 and the selection -1 to 99 becomes 0 to 6; in the third the end 2 lies before the start 4,
  // which gives length 0 at 4.
  struct Case {
    int caret, s, e;
    int64_t want_caret, want_loc, want_len;
  } cases[] = {
      {2, 1, 3, 2, 1, 2}, {-5, -1, 99, 0, 0, 6}, {99, 4, 2, 6, 4, 0}, {INT32_MAX, INT32_MIN, INT32_MIN, 6, 0, 0},
  };
  for (const auto& c : cases) {
    auto comp = InlineComposition::fromSnapshot(snap("ni hao", c.caret, c.s, c.e));
    EXPECT_EQ(comp.caret, c.want_caret);
    EXPECT_EQ(comp.selected, (platform::TextRange{c.want_loc, c.want_len}));
  }
  // UTF-16 units: a character outside the basic plane counts two.
  auto wide = InlineComposition::fromSnapshot(snap("\xF0\xA0\x80\x80" "a", 9, 0, 9));
  // Caret 9 is clamped to 2 + 1 = 3 units, not to the five UTF-8 bytes.
  EXPECT_EQ(wide.caret, 3);
}

TEST(Inline, RawCaretMapsShownPositionsToRawBytes) {
  InlineComposition spaced{"ni hao", 0, {0, 0}};
  // The space is shown but is not in the raw input, so positions 2 and 3, on either side of it,
  // both map to raw byte 2, and the end 6 maps to 5.
  const int want[] = {0, 1, 2, 2, 3, 4, 5};
  for (int at = 0; at <= 6; ++at) EXPECT_EQ(spaced.rawCaret(at, "nihao"), want[at]) << at;
  EXPECT_EQ(spaced.rawCaret(7, "nihao"), std::nullopt);
  EXPECT_EQ(spaced.rawCaret(-1, "nihao"), std::nullopt);
  InlineComposition same{"abc", 0, {0, 0}};
  for (int at = 0; at <= 3; ++at) EXPECT_EQ(same.rawCaret(at, "abc"), at);
  // The shown character does not match the raw letters, so there is no position to give.
  EXPECT_EQ((InlineComposition{"你hao", 0, {0, 0}}.rawCaret(1, "nihao")), std::nullopt);
  EXPECT_EQ(same.rawCaret(1, "abcd"), std::nullopt);  // raw longer than shown
  EXPECT_EQ((InlineComposition{"", 0, {0, 0}}.rawCaret(0, "")), 0);
  EXPECT_EQ((InlineComposition{"", 0, {0, 0}}.rawCaret(0, "a")), std::nullopt);
  // inside a surrogate pair
  InlineComposition wide{"\xF0\xA0\x80\x80" "a", 0, {0, 0}};
  EXPECT_EQ(wide.rawCaret(1, "\xF0\xA0\x80\x80" "a"), std::nullopt);
  EXPECT_EQ(wide.rawCaret(2, "\xF0\xA0\x80\x80" "a"), 4);
  EXPECT_EQ(wide.rawCaret(3, "\xF0\xA0\x80\x80" "a"), 5);
}

class Presenter : public ::testing::Test {
 protected:
  // App and diagnostics state belong to the process, so both are reset here; the user data folder
  // is set after the reset, which could otherwise undo it.
  void SetUp() override {
    platform::set_main_loop(&loop);
    ZavoApp::resetForTesting();
    ZavoApp::state().userDataURL = dir.path;
    InlineDiag::state() = InlineDiag::State();
    client = std::make_shared<HostSimulator>();
  }
  // The loop is a member of the fixture, so the global pointer to it must be cleared before it is
  // destroyed.
  void TearDown() override {
    ZavoApp::resetForTesting();
    platform::set_main_loop(nullptr);
  }
  test::TempDir dir;
  platform::TestLoop loop;
  std::shared_ptr<HostSimulator> client;
  InlinePresenter presenter;
};

TEST_F(Presenter, SnapshotsBecomeTheFewestClientCalls) {
  presenter.present(snap("ni hao", 6, 3, 6), client, std::nullopt, nullptr);
  ASSERT_EQ(client->calls.size(), 1u);
  EXPECT_EQ(client->calls[0].kind, HostSimulator::Call::kSetMarked);
  // A run is start, length and style: the base underline covers the whole text, and the selected
  // part from 3 to 6 gets a second run of length 3 over it.
  EXPECT_EQ(client->calls[0].runs,
            (std::vector<MarkRun>{{0, 6, MarkStyle::kUnderline}, {3, 3, MarkStyle::kThickUnderline}}));
  EXPECT_EQ(client->calls[0].selection, (platform::TextRange{6, 0}));
  EXPECT_EQ(client->calls[0].replacement, InlinePresenter::insertionRange);

  presenter.present(snap("ni hao", 6, 3, 6), client, std::nullopt, nullptr);
  EXPECT_EQ(client->calls.size(), 1u);  // identical: nothing sent

  // a selection of the whole text or of nothing gets one run; styles come from the controller
  for (auto [s, e] : {std::pair{0, 6}, std::pair{2, 2}}) {
    client->calls.clear();
    // Both rounds give the same single run, so the caret moves from 5 to 4; without that change
    // the second snapshot could count as identical and nothing would be sent.
    presenter.present(snap("ni hao", s == 0 ? 5 : 4, s, e), client, std::nullopt,
                      [](int style) { return style == 3 ? std::optional(MarkStyle::kThickUnderline)
                                                        : std::nullopt; });
    ASSERT_EQ(client->calls.size(), 1u);
    EXPECT_EQ(client->calls[0].runs, (std::vector<MarkRun>{{0, 6, MarkStyle::kThickUnderline}}));
  }

  client->calls.clear();
  presenter.present(snap("", 0, 0, 0, "你好"), client, std::nullopt, nullptr);
  ASSERT_EQ(client->calls.size(), 1u);  // one insert replaces the marked text
  EXPECT_EQ(client->calls[0].kind, HostSimulator::Call::kInsert);
  EXPECT_EQ(client->text(), "你好");
  EXPECT_FALSE(presenter.marked());

  presenter.present(snap("", 0, 0, 0), client, std::nullopt, nullptr);
  EXPECT_EQ(client->calls.size(), 1u);  // nothing marked, nothing to clear

  // a commit with a new preedit sends both; clearing empties the marked text
  presenter.present(snap("ni", 2, 0, 2), client, std::nullopt, nullptr);
  // The commit replaces the marked "ni" before the new preedit is marked, so the new text stands
  // after the committed character.
  presenter.present(snap("hao", 3, 0, 3, "你"), client, std::nullopt, nullptr);
  EXPECT_EQ(client->text(), "你好你hao");
  presenter.clear(client);
  EXPECT_EQ(client->text(), "你好你");
  EXPECT_EQ(client->calls.back().kind, HostSimulator::Call::kSetMarked);
  EXPECT_EQ(client->calls.back().text, "");
}

// The marked text carries what a commit of the composition would give (a client that commits
// its preedit itself shows that): a change of it alone is sent too.
TEST_F(Presenter, MarkedTextCarriesWhatACommitGives) {
  ZavoSnapshot first = snap("ni hao", 6, 0, 6);
  first.commit_preview = "你好";
  presenter.present(first, client, std::nullopt, nullptr);
  ASSERT_EQ(client->calls.size(), 1u);
  EXPECT_EQ(client->calls[0].text, "ni hao");
  EXPECT_EQ(client->calls[0].committed, std::optional<std::string>("你好"));
  presenter.present(first, client, std::nullopt, nullptr);
  EXPECT_EQ(client->calls.size(), 1u);
  ZavoSnapshot next = first;
  next.commit_preview = "拟好";  // another candidate highlighted
  presenter.present(next, client, std::nullopt, nullptr);
  ASSERT_EQ(client->calls.size(), 2u);
  EXPECT_EQ(client->calls[1].committed, std::optional<std::string>("拟好"));
  ZavoSnapshot none = snap("ni hao", 6, 0, 6);
  // Losing the preview is a change as well, though the shown text stays the same.
  presenter.present(none, client, std::nullopt, nullptr);
  ASSERT_EQ(client->calls.size(), 3u);
  EXPECT_FALSE(client->calls[2].committed);
}

TEST_F(Presenter, DiagnosticsRecordLengthsOnlyWhileSwitchedOn) {
  presenter.present(snap("ni", 2, 0, 2), client, "org.example.editor", nullptr);
  presenter.present(snap("", 0, 0, 0, "你"), client, "org.example.editor", nullptr);
  loop.run_until_idle();
  EXPECT_FALSE(fs::exists(dir.path / "inline_diag.tsv"));  // switched off

  test::write_text(dir.path / "input_log.enabled", "");
  EXPECT_FALSE(InlineDiag::isEnabled());  // looked at once a minute
  loop.advance(platform::Millis(61'000));
  EXPECT_TRUE(InlineDiag::isEnabled());

  platform::InputEvent letter;
  letter.type = platform::InputEvent::kKeyDown;
  letter.keyCode = 4;
  letter.charactersIgnoringModifiers = "h";
  InlineDiag::setCurrentEvent(&letter);
  presenter.present(snap("ni hao", 6, 0, 6, nullptr, "nihao"), client, "org.example.editor", nullptr);
  platform::InputEvent space = letter;
  space.keyCode = 49;
  space.charactersIgnoringModifiers = " ";
  InlineDiag::setCurrentEvent(&space);
  presenter.present(snap("", 0, 0, 0, "你好吗"), client, "org.example.editor", nullptr);
  InlineDiag::setCurrentEvent(nullptr);
  loop.run_until_idle();

  std::string line = test::read_text(dir.path / "inline_diag.tsv");
  // time, app, inserted 3, marked before 6, marked range 1+6, selection 7+0, after 4, shift 0
  auto tab = line.find('\t');
  // The time varies, so the comparison starts at the first tab. One character was already
  // committed, hence the marked range starts at 1, the caret is at 1 + 6 = 7, and after the insert
  // it is at 1 + 3 = 4.
  EXPECT_EQ(line.substr(tab), "\torg.example.editor\t3\t6\t1\t6\t7\t0\t4\t0\t4\t0\n");
  std::string ring = test::read_text(dir.path / "inline_diag_ring.tsv");  // 3 > ... no: 3 < 6
  EXPECT_EQ(ring, "");
  EXPECT_EQ(InlineDiag::state().ring.size(), 2u);
  // The letter's key code 4 is recorded as -2, while the space below keeps its 49. Then come the
  // lengths of raw input, preedit and commit: 5 and 6 here, with -1 for a null commit, against -1,
  // 0 and 3 below.
  EXPECT_NE(InlineDiag::state().ring[0].find("\t10\t-2\t5\t6\t-1\t0\t0"), std::string::npos);
  EXPECT_NE(InlineDiag::state().ring[1].find("\t10\t49\t-1\t0\t3\t0\t0"), std::string::npos);
  EXPECT_EQ(line.find("你"), std::string::npos);

  // a commit longer than the marked text it replaced writes the ring and empties it
  presenter.present(snap("n", 1, 0, 1), client, std::nullopt, nullptr);
  // Two characters replace one marked character, which triggers the dump. The ring file is read
  // without running the loop, so it must be written at once.
  presenter.present(snap("", 0, 0, 0, "你们"), client, std::nullopt, nullptr);
  ring = test::read_text(dir.path / "inline_diag_ring.tsv");
  EXPECT_EQ(ring.rfind("# ", 0), 0u);
  EXPECT_NE(ring.find(" - commit=2 marked=1\n"), std::string::npos);
  EXPECT_TRUE(InlineDiag::state().ring.empty());

  for (int i = 0; i < 61; ++i) InlineDiag::note(snap("x", 1, 0, 1));
  EXPECT_EQ(InlineDiag::state().ring.size(), 60u);
}

TEST_F(Presenter, DiagnosticsFilesRotateAboveOneMebibyte) {
  for (uintmax_t size : {uintmax_t{1'048'576}, uintmax_t{1'048'577}}) {
    // Removing the old file first makes its existence speak for this round alone. Exactly
    // 1,048,576 bytes still get the line appended; one byte more moves the file away, and the new
    // one holds just the five bytes of "line\n".
    fs::remove(dir.path / "inline_diag.tsv.old");
    {
      std::ofstream out(dir.path / "inline_diag.tsv", std::ios::binary | std::ios::trunc);
      out << std::string(size, 'x');
    }
    InlineDiag::write("line\n", "inline_diag.tsv");
    bool rotated = fs::exists(dir.path / "inline_diag.tsv.old");
    EXPECT_EQ(rotated, size > 1'048'576) << size;
    EXPECT_EQ(fs::file_size(dir.path / "inline_diag.tsv"), rotated ? 5u : size + 5);
  }
}

TEST_F(Presenter, NoMarkedRangeIsWrittenAsMinusOne) {
  struct Blind : HostSimulator {
    platform::TextRange markedRange() const override { return {kNotFound, kNotFound}; }
  };
  auto blind = std::make_shared<Blind>();
  test::write_text(dir.path / "input_log.enabled", "");
  // The state is fresh from SetUp, so this first look finds the switch file at once, without
  // waiting out the minute.
  ASSERT_TRUE(InlineDiag::isEnabled());
  InlineDiag::insert(blind, std::nullopt, 0)("ab", InlinePresenter::insertionRange);
  loop.run_until_idle();
  std::string line = test::read_text(dir.path / "inline_diag.tsv");
  EXPECT_EQ(line.substr(line.find('\t')), "\t-\t2\t0\t-1\t-1\t0\t0\t2\t0\t2\t0\n");
}

}  // namespace
}  // namespace zavo::frontend

// The dictionary store over a scripted core: list order and failures, changes and their
// bookkeeping, the build watch on the test clock, import and reading review.
#include <gtest/gtest.h>
#include <unicode/locid.h>

#include <condition_variable>
#include <future>

#include "settings/dicts/dict_store.h"
#include "settings/dicts/tests/dicts_support.h"
#include "settings/store/services.h"
#include "settings/store/settings_bridge.h"
#include "settings/tests/support.h"

namespace zavo::settings::dicts {
namespace {

using test::FakeCore;
using test::loop;
using test::pump;
using Millis = std::chrono::milliseconds;

// Each test runs a real store against a scripted core: answer() and on() fix the core's replies,
// calls() tells what the store sent, and `posted` holds the names of the notifications. Time moves
// only when a test advances the loop's clock, so the one-second build watch can be checked without
// waiting.
class DictStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    UErrorCode status = U_ZERO_ERROR;
    // Summaries group digits by the default locale. With en_US fixed, 12345 reads "12,345"
    // whatever the machine is set to.
    icu::Locale::setDefault(icu::Locale("en_US"), status);
    loop();
    // The poster is set process-wide and captures this fixture, so TearDown has to take it away
    // before the fixture is gone.
    Notifications::setPoster([this](const std::string& name, const std::string&) {
      posted.push_back(name);
      return true;
    });
    // The numbers are the import times that the order rests on: 300 is the newest, so this list
    // shows as c, b, a.
    core.answer("list", 0, test::listJSON({{"a", 100}, {"b", 200}, {"c", 300}}).c_str());
    core.answer("update", 0, R"({"compose":"ok"})");
  }
  void TearDown() override {
    store.reset();
    // The condition is never true, so this pumps for its whole limit. Replies still under way when
    // the store went are handed over and freed here; comparing the counters sooner could miss
    // them.
    pump([] { return false; }, 20);
    EXPECT_EQ(core.handedOut.load(), core.freed.load()) << "every reply is freed exactly once";
    Notifications::setPoster(nullptr);
  }
  // The constructor already loads the list, so a test that needs another "list" reply must script
  // it before calling make(). Without `shared` the store gets no shared folder and may read but
  // not change anything.
  DictStore& make(bool shared = true) {
    DictStoreServices services;
    services.core = core.table();
    // The store reads the same clock that loop().advance() moves, so its deadlines and the test's
    // steps agree.
    services.clock = [] { return loop().now(); };
    services.addonCatalog = dir / "none.json";
    store = std::make_unique<DictStore>(dir.path / "user",
                                        shared ? std::optional(dir.path / "shared") : std::nullopt,
                                        services);
    return *store;
  }
  // A change finishes on the loop, not inside the call that starts it. Tests settle after each one
  // before they look at calls, errors or the watch; false means the change was still running when
  // pump gave up.
  bool settle() {
    return pump([&] { return !store->changing(); });
  }
  std::vector<std::string> ids() const {
    std::vector<std::string> out;
    for (const auto& d : store->dicts()) out.push_back(d.id);
    return out;
  }

  settings::test::TempDir dir;
  FakeCore core;
  std::vector<std::string> posted;
  // Declared last, so it is destroyed first, while the core and the folder it was given still
  // exist.
  std::unique_ptr<DictStore> store;
};

TEST_F(DictStoreTest, ListsNewestFirstAndKeepsListsOnBadReplies) {
  DictStore& s = make();
  EXPECT_EQ(ids(), (std::vector<std::string>{"c", "b", "a"}));
  ASSERT_TRUE(s.build());
  EXPECT_FALSE(s.build()->active_user_entries);
  EXPECT_FALSE(s.error());

  const std::string noCounts = R"({"dicts":[{"id":"x","name":"x","format":"txt","source":"","mode":"","pending":"","enabled":true,"imported_at":1}],"build":)" + test::buildJSON("ok") + "}";
  // All three come with status 0, so only their content can give them away: no "build" part, a
  // dictionary without counts, and no JSON at all. Had one been taken, the list would now be empty
  // or hold "x" instead of c, b, a.
  for (const std::string& bad : {std::string(R"({"dicts":[]})"), noCounts, std::string("not json")}) {
    core.answer("list", 0, bad.c_str());
    s.refresh();
    EXPECT_EQ(s.error(), "读取词库状态失败（错误码 0）") << bad;
    EXPECT_EQ(ids(), (std::vector<std::string>{"c", "b", "a"}));
  }
  core.answer("list", 8, nullptr);
  s.refresh();
  EXPECT_EQ(s.error(), "读取词库状态失败（错误码 8）");
}

TEST_F(DictStoreTest, ChangesSendOneFieldAndReportFailures) {
  DictStore& s = make();
  // A copy, not a reference: each change reloads the list, and the entry it came from may be
  // replaced while the test still uses it.
  Dict c = s.dicts().front();
  s.rename(c, "新名字");
  ASSERT_TRUE(settle());
  s.setEnabled(c, false);
  ASSERT_TRUE(settle());
  s.setMode(c, "common");
  ASSERT_TRUE(settle());
  s.remove(c);
  ASSERT_TRUE(settle());
  // In an update call args[2] is the dictionary's id and args[3] the change as JSON. The text is
  // compared whole, so a second field slipping in beside the changed one would fail here.
  auto calls = core.calls("update");
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_EQ(calls[0].args[2], "c");
  EXPECT_EQ(calls[0].args[3], R"({"name":"新名字"})");
  EXPECT_EQ(calls[1].args[3], R"({"enabled":false})");
  EXPECT_EQ(calls[2].args[3], R"({"mode":"common"})");
  EXPECT_EQ(calls[3].args[3], R"({"delete":true})");
  EXPECT_EQ(posted.size(), 4u);
  EXPECT_EQ(posted[0], SettingsBridge::deployNotification);

  // The reply's error code comes before the status. A known code gives its own sentence and an
  // unknown one is shown as it is; with an empty code or no reply the status decides: 4 means a
  // missing file, others give their number, as 8 or 6 here.
  struct Case {
    ZavoStatus status;
    const char* reply;
    const char* shown;
  } cases[] = {
      {4, nullptr, "操作失败：文件不存在"},
      {1, R"({"error":"too_many_entries"})", "词条太多"},
      {5, R"({"error":"write_failed"})", "写入用户目录失败"},
      {8, nullptr, "操作失败（错误码 8）"},
      {6, R"({"error":"some_new_code"})", "some_new_code"},
      {6, R"({"error":""})", "操作失败（错误码 6）"},
  };
  loop().advance(Millis(1000));  // the watch of the last success sees "ok" and ends
  // The rows below expect no watch after a failure. One left over from the four successes would
  // make that check fail for the wrong reason.
  ASSERT_FALSE(s.watching());
  for (const auto& c2 : cases) {
    posted.clear();
    core.clearCalls();
    core.answer("update", c2.status, c2.reply);
    s.setEnabled(c, true);
    // Read before anything is pumped: the flag is up as soon as the call returns.
    EXPECT_TRUE(s.changing());
    ASSERT_TRUE(settle());
    EXPECT_EQ(s.error(), c2.shown);
    EXPECT_EQ(core.calls("list").size(), 1u) << "the list is reloaded after a failure";
    EXPECT_TRUE(posted.empty());
    EXPECT_FALSE(s.watching());
  }
  // A success clears the message.
  core.answer("update", 0, "{}");
  s.setEnabled(c, true);
  ASSERT_TRUE(settle());
  EXPECT_FALSE(s.error());
}

TEST_F(DictStoreTest, WithoutSharedDataChangesAreDropped) {
  DictStore& s = make(false);
  core.clearCalls();
  // Both calls are turned down on the spot, which is why the checks follow without settling. The
  // list itself needs no shared folder and keeps its three entries.
  s.remove(s.dicts().front());
  s.previewFile(dir / "a.txt");
  EXPECT_FALSE(s.changing());
  EXPECT_TRUE(core.calls("update").empty());
  EXPECT_TRUE(core.calls("preview").empty());
  EXPECT_EQ(s.error(), "找不到 Zavo 内置词库，请先安装 Zavo 输入法。");
  EXPECT_FALSE(s.busy());
  EXPECT_EQ(ids().size(), 3u);
}

TEST_F(DictStoreTest, QuietStoreNeitherNotifiesNorWatches) {
  DictStore& s = make();
  s.setNotifiesInputMethod(false);
  // Forgets the constructor's own "list" call, so the one counted below is the reload after the
  // change.
  core.clearCalls();
  s.setEnabled(s.dicts().front(), false);
  ASSERT_TRUE(settle());
  EXPECT_EQ(core.calls("list").size(), 1u);
  EXPECT_TRUE(posted.empty());
  EXPECT_FALSE(s.watching());
}

TEST_F(DictStoreTest, BuildWatchPollsOnceASecondUntilAnOutcome) {
  core.answer("list", 0, test::listJSON({{"a", 1}}, test::buildJSON("waiting")).c_str());
  DictStore& s = make();
  s.setEnabled(s.dicts().front(), false);
  ASSERT_TRUE(settle());
  ASSERT_TRUE(s.watching());
  EXPECT_EQ(s.buildSummary(), "已保存，切换到 Zavo 输入时生效。");
  core.clearCalls();
  // 999 ms and then 1 ms more pin the deadline to exactly 1000 ms: a watch that polled at once or
  // early would show in the first count.
  loop().advance(Millis(999));
  EXPECT_EQ(core.calls("list").size(), 0u);
  loop().advance(Millis(1));
  EXPECT_EQ(core.calls("list").size(), 1u) << "first reload one second after the start";

  core.answer("list", 0, test::listJSON({{"a", 1}}, test::buildJSON("building")).c_str());
  loop().advance(Millis(1000));
  EXPECT_TRUE(s.isBuilding());
  EXPECT_TRUE(s.buildNeedsAttention());
  EXPECT_EQ(s.buildSummary(), "输入法正在编译词库…");
  // A failing list call does not stop the watch.
  core.answer("list", 8, nullptr);
  loop().advance(Millis(1000));
  EXPECT_TRUE(s.watching());
  // "ok" is an outcome, unlike "waiting" and "building", so this reload is the last one. The 5000
  // ms advanced afterwards would otherwise bring five more.
  core.answer("list", 0, test::listJSON({{"a", 1}}, test::buildJSON("ok", "ok", "", 12345)).c_str());
  loop().advance(Millis(1000));
  EXPECT_FALSE(s.watching());
  EXPECT_EQ(s.buildSummary(), "词库已生效 · 有效附加词条 12,345 条");
  core.clearCalls();
  loop().advance(Millis(5000));
  EXPECT_EQ(core.calls("list").size(), 0u);
}

TEST_F(DictStoreTest, BuildWatchEndsAfter180ReloadsAndOnFailure) {
  core.answer("list", 0, test::listJSON({{"a", 1}}, test::buildJSON("waiting")).c_str());
  DictStore& s = make();
  s.setEnabled(s.dicts().front(), true);
  ASSERT_TRUE(settle());
  core.clearCalls();
  // "waiting" never becomes an outcome, so only the limit can end this watch: 200 seconds leave
  // room for 200 reloads, and it stops after 180.
  loop().advance(Millis(200'000));
  EXPECT_EQ(core.calls("list").size(), 180u);
  EXPECT_FALSE(s.watching());

  // A compile failure recorded earlier ends the next watch at its first reload.
  core.answer("list", 0,
              test::listJSON({{"a", 1}}, test::buildJSON("waiting", "failed", "maintenance_timeout")).c_str());
  s.setEnabled(s.dicts().front(), true);
  ASSERT_TRUE(settle());
  core.clearCalls();
  // Ten seconds would allow ten reloads. The failure counts as an outcome even though the first
  // state still says "waiting".
  loop().advance(Millis(10'000));
  EXPECT_EQ(core.calls("list").size(), 1u);
  EXPECT_EQ(s.buildSummary(), "编译失败（编译超时），仍在使用原有词库。");
}

TEST_F(DictStoreTest, ThreeChangesLeaveOneWatch) {
  core.answer("list", 0, test::listJSON({{"a", 1}}, test::buildJSON("waiting")).c_str());
  DictStore& s = make();
  Dict a = s.dicts().front();
  // The changes come 300 ms apart, well inside a watch's first second, so each finds the one
  // before still running. Three watches side by side would give 30 reloads in the ten seconds
  // below.
  for (int i = 0; i < 3; ++i) {
    s.setEnabled(a, i % 2 == 0);
    loop().advance(Millis(300));
    ASSERT_TRUE(settle());
  }
  core.clearCalls();
  loop().advance(Millis(10'000));
  EXPECT_EQ(core.calls("list").size(), 10u) << "one reload a second, not three";
}

TEST_F(DictStoreTest, ReleasedStoreEndsItsWatch) {
  core.answer("list", 0, test::listJSON({{"a", 1}}, test::buildJSON("waiting")).c_str());
  DictStore& s = make();
  s.setEnabled(s.dicts().front(), true);
  ASSERT_TRUE(settle());
  // `s` dangles from here on, so only the core is asked. A timer that outlived the store would
  // show up as a "list" call, or run on freed memory.
  store.reset();
  core.clearCalls();
  loop().advance(Millis(5000));
  EXPECT_TRUE(core.calls("list").empty());
}

TEST(BuildSummary, Lines) {
  // The fifth argument of buildJSON, when given, takes the place of the fourth as the number
  // shown: 5000 with "3" reads 3 entries, and 5000 with "0" gives no line. A failure outranks the
  // state beside it, so "building" with a merge error and "waiting" with a failed compile both
  // show the failure and ask for attention. A reason without a known sentence is put in as it
  // stands, even when empty.
  struct Case {
    std::string build;
    std::optional<std::string> line;
    bool attention;
  } cases[] = {
      {test::buildJSON("ok", "ok", "", 5000, "0"), std::nullopt, false},
      {test::buildJSON("ok", "ok", "", 5000, "3"), "词库已生效 · 有效附加词条 3 条", false},
      {test::buildJSON("ok", "ok", "", 0), std::nullopt, false},
      {test::buildJSON("building", "ok", "", 0, "", "write_failed"), "合并词库失败：写入用户目录失败", true},
      {test::buildJSON("waiting", "failed", ""), "编译失败（），仍在使用原有词库。", true},
      {test::buildJSON("waiting", "failed", "odd text"), "编译失败（odd text），仍在使用原有词库。", true},
      {test::buildJSON("waiting", "ok"), "已保存，切换到 Zavo 输入时生效。", false},
  };
  UErrorCode status = U_ZERO_ERROR;
  icu::Locale::setDefault(icu::Locale("en_US"), status);
  loop();
  for (const auto& c : cases) {
    // A new core and store for every row, so no build state carries over. The store is declared
    // after both the core and the folder and goes before them.
    FakeCore core;
    core.answer("list", 0, test::listJSON({}, c.build).c_str());
    DictStoreServices services;
    services.core = core.table();
    settings::test::TempDir dir;
    services.addonCatalog = dir / "none.json";
    DictStore s(dir.path, dir.path, services);
    EXPECT_EQ(s.buildSummary(), c.line) << c.build;
    EXPECT_EQ(s.buildNeedsAttention(), c.attention) << c.build;
  }
}

const char* kPreview =
    R"({"token":"tok1","name":"词表","format":"txt","bad_lines":0,"dup_in_file":0,"counts":{"total":13,"with_reading":13,"from_file":3,"inferred":10,"low_confidence":3,"no_reading":0,"bad_file_reading":0,"ai_limited":0,"dup_main":0,"certain":10},"weights":{"supplement":1,"common":2},"samples":[{"word":"佐沃","reading":"zuo wo","source":"file","low":false,"flags":""}]})";

TEST_F(DictStoreTest, NewestPreviewWins) {
  DictStore& s = make();
  std::promise<void> release;
  // Shared, so that the handler holding it can be copied and can wait on it in any call. Should
  // the test stop early, destroying the promise also ends the wait.
  std::shared_future<void> gate = release.get_future().share();
  core.on("preview", [gate](const FakeCore::Call& call) {
    if (call.args[2].find("slow") != std::string::npos) gate.wait();
    std::string text = kPreview;
    auto at = text.find("tok1");
    text.replace(at, 4, call.args[2].find("slow") != std::string::npos ? "slow" : "fast");
    return std::make_pair(ZavoStatus(0), strdup(text.c_str()));
  });
  // This preview blocks on the gate, which opens only further down, so the call must not run on
  // the test's own thread. The second preview then overtakes it.
  s.previewFile(dir / "slow.txt");
  s.previewFile(dir / "fast.txt");
  ASSERT_TRUE(pump([&] { return s.preview().has_value(); }));
  EXPECT_EQ(s.preview()->token, "fast");
  // The slow preview is still waiting at this point; busy() follows the newest request alone.
  EXPECT_FALSE(s.busy());
  release.set_value();
  pump([] { return false; }, 100);
  EXPECT_EQ(s.preview()->token, "fast") << "the older preview came last and is dropped";
  EXPECT_EQ(s.previewFileName(), "fast.txt");

  // A failed preview keeps the earlier one.
  core.answer("preview", 6, R"({"error":"unsupported_encoding"})");
  s.previewFile(dir / "bad.txt");
  EXPECT_TRUE(s.busy());
  ASSERT_TRUE(pump([&] { return !s.busy(); }));
  EXPECT_EQ(s.error(), "文件编码无法识别，请存成 UTF-8");
  EXPECT_EQ(s.preview()->token, "fast");
  // Status 0 with a reply that holds no preview is a failure too, hence the message with code 0.
  core.answer("preview", 0, "{}");
  s.previewFile(dir / "odd.txt");
  ASSERT_TRUE(pump([&] { return !s.busy(); }));
  EXPECT_EQ(s.error(), "无法读取这个文件（错误码 0）");
}

TEST_F(DictStoreTest, CommitSendsChoicesAndOpensTheReview) {
  DictStore& s = make();
  core.answer("preview", 0, kPreview);
  // Without a preview nothing is sent.
  s.commitPreview("x", "supplement", "skip");
  EXPECT_FALSE(s.changing());
  EXPECT_TRUE(core.calls("commit").empty());

  // Only "include" and "skip" are known to the core; any other choice goes out as "skip", so
  // nothing is included by mistake.
  struct Case {
    const char* pending;
    const char* sent;
  } cases[] = {{"include", "include"}, {"skip", "skip"}, {"other", "skip"}};
  for (const auto& c : cases) {
    // Needed in every round, because a commit that succeeds clears the preview and the next would
    // send nothing.
    s.previewFile(dir / "a.txt");
    ASSERT_TRUE(pump([&] { return s.preview().has_value(); }));
    core.answer("commit", 0, (R"({"compose":"ok","dict":)" + test::dictJSON("a", 100) + "}").c_str());
    s.commitPreview("  名字 ", "common", c.pending);
    ASSERT_TRUE(settle());
    auto commit = core.calls("commit").back();
    EXPECT_EQ(commit.args[2], "tok1");
    // Compared as text, so the order of the fields matters, and the name has to go out with its
    // spaces untouched.
    EXPECT_EQ(commit.args[3], std::string(R"({"enabled":true,"mode":"common","name":"  名字 ","pending":")") +
                                  c.sent + "\"}");
    EXPECT_FALSE(s.preview());
    EXPECT_FALSE(s.reviewing());
  }

  // A failed commit keeps the preview for another try.
  s.previewFile(dir / "a.txt");
  ASSERT_TRUE(pump([&] { return s.preview().has_value(); }));
  core.answer("commit", 4, nullptr);
  s.commitPreview("n", "supplement", "skip");
  ASSERT_TRUE(settle());
  EXPECT_TRUE(s.preview());
  EXPECT_EQ(s.error(), "操作失败：文件不存在");

  // "review" goes as "skip", then the review opens on the new dictionary.
  core.answer("commit", 0, (R"({"compose":"ok","dict":)" + test::dictJSON("b", 200) + "}").c_str());
  core.answer("entries", 0, R"({"entries":[{"word":"佐沃","reading":"zuo wo","source":"char","low":true,"flags":""}],"matched":1})");
  s.commitPreview("n", "supplement", "review");
  ASSERT_TRUE(settle());
  EXPECT_NE(core.calls("commit").back().args[3].find(R"("pending":"skip")"), std::string::npos);
  ASSERT_TRUE(s.reviewing());
  EXPECT_EQ(s.reviewing()->id, "b");
  EXPECT_EQ(s.reviewEntries().size(), 1u);
  // The review opens on the low-confidence entries: args[1] is the dictionary, args[2] the filter.
  auto entries = core.calls("entries").back();
  EXPECT_EQ(entries.args[1], "b");
  EXPECT_EQ(entries.args[2], "low");
  EXPECT_EQ(entries.args[5], "100");

  // "review" whose dictionary is not listed: the preview is cleared, no review opens.
  s.finishReview();
  s.previewFile(dir / "a.txt");
  ASSERT_TRUE(pump([&] { return s.preview().has_value(); }));
  // The reloaded list holds a, b and c but no "zz", so there is nothing to open the review on.
  core.answer("commit", 0, (R"({"compose":"ok","dict":)" + test::dictJSON("zz", 200) + "}").c_str());
  s.commitPreview("n", "supplement", "review");
  ASSERT_TRUE(settle());
  EXPECT_FALSE(s.preview());
  EXPECT_FALSE(s.reviewing());
}

TEST_F(DictStoreTest, ReviewPagesCorrectionsAndEnding) {
  DictStore& s = make();
  s.loadReview("", false);  // no review open
  EXPECT_TRUE(core.calls("entries").empty());
  // Builds a reply with `count` entries named w<from> onwards; `matched` is the total the core
  // claims, which may exceed the page. page(100, 1, 101) is the single entry w100 out of 101.
  auto page = [](int from, int count, int matched) {
    std::string out = "{\"entries\":[";
    for (int i = 0; i < count; ++i) {
      if (i) out += ",";
      out += R"({"word":"w)" + std::to_string(from + i) +
             R"(","reading":"a","source":"char","low":true,"flags":""})";
    }
    return out + "],\"matched\":" + std::to_string(matched) + "}";
  };
  core.answer("entries", 0, page(0, 100, 101).c_str());
  s.startReview(s.dicts().front());
  EXPECT_EQ(s.reviewEntries().size(), 100u);
  EXPECT_EQ(s.reviewMatched(), 101);
  core.answer("entries", 0, page(100, 1, 101).c_str());
  // U+3000 is the full-width space a Chinese input method types, so trimming ASCII spaces alone
  // would leave it in the query. With true the page is appended: the offset sent is the 100
  // entries already there, and 100 + 1 makes 101.
  s.loadReview(" \t\u3000", true);
  EXPECT_EQ(core.calls("entries").back().args[3], "") << "a query of spaces is sent empty";
  EXPECT_EQ(core.calls("entries").back().args[4], "100");
  EXPECT_EQ(s.reviewEntries().size(), 101u);

  // A failed page keeps what was there.
  core.answer("entries", 4, nullptr);
  s.loadReview("x", false);
  EXPECT_EQ(s.reviewEntries().size(), 101u);
  EXPECT_EQ(s.error(), "读取词库状态失败：文件不存在");

  core.answer("setReading", 6, R"({"error":"invalid_reading"})");
  // Copied, since a correction that succeeds removes the entry from the list, and the test uses it
  // again afterwards.
  Entry first = s.reviewEntries().front();
  EXPECT_FALSE(s.setReading(first, "zuo3"));
  EXPECT_EQ(s.error(), "读音里有不认识的音节");
  EXPECT_EQ(s.reviewEntries().size(), 101u);

  core.answer("setReading", 0, R"({"reading":"b"})");
  EXPECT_TRUE(s.setReading(first, "b"));
  EXPECT_FALSE(s.error());
  // The corrected entry leaves the list and the total without another "entries" call: both go from
  // 101 to 100.
  EXPECT_EQ(s.reviewEntries().size(), 100u);
  EXPECT_EQ(s.reviewMatched(), 100);
  auto set = core.calls("setReading").back();
  EXPECT_EQ(set.args[3], "w0");
  EXPECT_EQ(set.args[4], "a");
  EXPECT_EQ(set.args[5], "b");

  // Never below 0.
  core.answer("entries", 0, R"({"entries":[],"matched":0})");
  s.loadReview("", false);
  // The entry is no longer listed and the total is already 0, yet the core accepts the correction,
  // so it succeeds and still counts as an edit for the finish below.
  EXPECT_TRUE(s.setReading(first, "b"));
  EXPECT_EQ(s.reviewMatched(), 0);

  // Finishing after an edit recomposes with an empty change set.
  core.clearCalls();
  s.finishReview();
  EXPECT_FALSE(s.reviewing());
  ASSERT_TRUE(settle());
  ASSERT_EQ(core.calls("update").size(), 1u);
  EXPECT_EQ(core.calls("update")[0].args[3], "{}");

  // Without an edit it only lists again.
  s.startReview(s.dicts().front());
  // Cleared after the review has opened, so only what finishing sends is counted. The edit made in
  // the earlier review must not carry over to this one.
  core.clearCalls();
  s.finishReview();
  ASSERT_TRUE(settle());
  EXPECT_TRUE(core.calls("update").empty());
  EXPECT_EQ(core.calls("list").size(), 1u);

  // Accepting everything closes first, then sends "include".
  s.startReview(s.dicts().front());
  core.answer("update", 1, R"({"error":"write_failed"})");
  s.acceptAllPending(*s.reviewing());
  // Checked before settling: the review is closed while the update is still on its way, so its
  // failure can only be told through error().
  EXPECT_FALSE(s.reviewing());
  ASSERT_TRUE(settle());
  EXPECT_EQ(core.calls("update").back().args[3], R"({"pending":"include"})");
  EXPECT_EQ(s.error(), "写入用户目录失败");
}

}  // namespace
}  // namespace zavo::settings::dicts

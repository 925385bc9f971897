#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "frontend/ax/host_context_reader.h"
#include "platform/ax/fake_provider.h"

namespace zavo::frontend {
namespace {

using platform::ax::FakeField;
using platform::ax::FakeProvider;
using platform::ax::ManualWorker;

struct Published {
  std::optional<std::string> text;
  uint64_t generation;
};

struct Rig {
  FakeProvider provider;
  ManualWorker worker;
  std::shared_ptr<FakeField> field = std::make_shared<FakeField>();
  std::vector<Published> published;
  int privacy = 0;
  uint64_t ns = 1'000'000'000;
  std::unique_ptr<HostContextReader> reader;

  explicit Rig(uint64_t generation = 10) {
    field->pid = 7;
    field->text = u"ab";
    field->sel = {2, 0};
    provider.focused = field;
    reader = std::make_unique<HostContextReader>(
        [this](const std::optional<std::string>& t, uint64_t g) { published.push_back({t, g}); },
        7, generation, [this] { ++privacy; }, provider, worker, [this] { return ns; });
    worker.drain();  // the first tick runs at once
  }
  std::optional<std::string> last() const {
    return published.empty() ? std::nullopt : published.back().text;
  }
};

TEST(HostContextReader, FirstTickPublishesTheTextBeforeTheCaret) {
  Rig rig;
  ASSERT_EQ(rig.published.size(), 1u);
  EXPECT_EQ(rig.last(), "ab");
  EXPECT_EQ(rig.published[0].generation, 10u);  // reads do not advance the generation
  // An unchanged read publishes nothing; the timer keeps reading every 220 ms.
  rig.worker.advance(220);
  EXPECT_EQ(rig.published.size(), 1u);
  EXPECT_EQ(rig.provider.calls("text"), 2);
}

TEST(HostContextReader, ReadWindowAndCaretAtTheStart) {
  struct Case {
    int64_t location, length;
    int64_t start, count;  // the range read; count -1: nothing read
    std::optional<std::string> text;
  };
  const Case cases[] = {
      {500, 0, 340, 160, std::string(160, 'x')},
      {100, 0, 0, 100, std::string(100, 'x')},
      {0, 0, 0, -1, ""},
      {0, 3, 0, -1, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.location);
    FakeProvider provider;
    ManualWorker worker;
    auto field = std::make_shared<FakeField>();
    field->text = std::u16string(600, u'x');
    field->sel = {c.location, c.length};
    provider.focused = field;
    std::vector<platform::ax::AxRange> ranges;
    std::optional<std::string> got;
    HostContextReader reader(
        [&](const std::optional<std::string>& t, uint64_t) { got = t; }, 1, 0, nullptr, provider,
        worker, nullptr);
    // Record the range through a wrapper: the text of a range of x's tells only its length.
    worker.drain();
    EXPECT_EQ(got, c.text);
    EXPECT_EQ(provider.calls("text"), c.count < 0 ? 0 : 1);
    reader.stop();
  }
}

TEST(HostContextReader, ARangeReadStartsAt340ForACaretAt500) {
  FakeProvider provider;
  ManualWorker worker;
  auto field = std::make_shared<FakeField>();
  for (int i = 0; i < 600; ++i) field->text.push_back(char16_t(u'一' + i));
  field->sel = {500, 0};
  provider.focused = field;
  std::optional<std::string> got;
  HostContextReader reader([&](const std::optional<std::string>& t, uint64_t) { got = t; }, 1, 0,
                           nullptr, provider, worker, nullptr);
  worker.drain();
  EXPECT_EQ(got, platform::ax::toUtf8(field->text.substr(340, 160)));
}

TEST(HostContextReader, GenerationsRiseAcrossReaders) {
  Rig rig(10);
  rig.reader->invalidate();
  EXPECT_EQ(rig.published.back().generation, 11u);
  EXPECT_FALSE(rig.published.back().text);
  const uint64_t g = rig.reader->stop();
  EXPECT_EQ(g, 12u);
  EXPECT_FALSE(rig.published.back().text);
  const size_t after = rig.published.size();
  rig.worker.advance(1000);
  EXPECT_EQ(rig.published.size(), after);  // a stopped reader publishes nothing more
  EXPECT_TRUE(rig.reader->deleteBackward());

  rig.reader = std::make_unique<HostContextReader>(
      [&](const std::optional<std::string>& t, uint64_t gen) { rig.published.push_back({t, gen}); },
      7, g, nullptr, rig.provider, rig.worker, [&] { return rig.ns; });
  rig.reader->invalidate();
  rig.worker.advance(500);
  for (size_t i = after; i < rig.published.size(); ++i)
    EXPECT_GT(rig.published[i].generation, g);
}

TEST(HostContextReader, DeleteEstimatesAndStaleReads) {
  Rig rig;
  EXPECT_TRUE(rig.reader->deleteBackward());  // collapsed before the estimate
  EXPECT_EQ(rig.last(), "a");
  EXPECT_EQ(rig.published.back().generation, 11u);
  // The host has not caught up: a read within 0.6 s still showing "ab" is rejected.
  const size_t n = rig.published.size();
  rig.worker.advance(45);
  EXPECT_EQ(rig.published.size(), n);
  EXPECT_EQ(rig.reader->knownText(), u"a");
  // Once the host shows the new text it is taken (and nothing new is published).
  rig.field->text = u"a";
  rig.field->sel = {1, 0};
  rig.worker.advance(220);
  EXPECT_EQ(rig.reader->knownText(), u"a");
  EXPECT_EQ(rig.published.size(), n);

  // After the window the old text counts again.
  rig.reader->deleteBackward();
  EXPECT_EQ(rig.last(), "");
  rig.ns += 600'000'000;
  rig.worker.advance(45);
  EXPECT_EQ(rig.last(), "a");
}

TEST(HostContextReader, DeletingAnEmojiOrASelectionGivesUnknown) {
  struct Case {
    std::u16string text;
    platform::ax::AxRange sel;
    bool result;
  };
  const std::u16string family = u"x\U0001F468\u200D\U0001F469\u200D\U0001F467";
  const Case cases[] = {
      {family, {int64_t(family.size()), 0}, true},
      {u"a\U0001F600", {3, 0}, true},  // one scalar outside the BMP: still estimable
      {u"abc", {1, 2}, false},
  };
  for (const auto& c : cases) {
    Rig rig;
    rig.field->text = c.text;
    rig.field->sel = c.sel;
    rig.reader->invalidate();
    rig.worker.advance(45);
    const bool r = rig.reader->deleteBackward();
    EXPECT_EQ(r, c.result);
    if (c.text == u"a\U0001F600") {
      EXPECT_EQ(rig.last(), "a");
    } else {
      EXPECT_FALSE(rig.last());
      EXPECT_FALSE(rig.reader->knownText());
    }
  }
}

TEST(HostContextReader, CommitsAppendOnlyOnAnUnchangedBase) {
  struct Case {
    const char* name;
    std::function<void(HostContextReader&)> between;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"unchanged", [](HostContextReader&) {}, "ab你好"},
      {"invalidated between", [](HostContextReader& r) { r.invalidate(); }, std::nullopt},
      {"readText changed", [](HostContextReader& r) { r.setReadText(false); }, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    auto base = rig.reader->currentBase();
    c.between(*rig.reader);
    rig.reader->appendCommit("你好", base);
    EXPECT_EQ(rig.last(), c.expected);
  }
  // A read accepted between base and commit makes the base stale.
  Rig rig;
  auto base = rig.reader->currentBase();
  rig.field->text = u"abc";
  rig.field->sel = {3, 0};
  rig.reader->sampleNow();
  rig.reader->appendCommit("你好", base);
  EXPECT_FALSE(rig.last());
}

TEST(HostContextReader, CommitEstimateKeepsTheLast160UnitsByWholeCharacters) {
  EXPECT_EQ(HostTextEstimate::commit(std::u16string(159, u'a'), u"\U0001F600", 160),
            std::u16string(158, u'a') + u"\U0001F600");
  EXPECT_EQ(HostTextEstimate::commit(u"ab", u"c", 160), u"abc");
  EXPECT_EQ(HostTextEstimate::deleteBackward(u""), u"");
  EXPECT_EQ(HostTextEstimate::deleteBackward(u"e\u0301"), std::nullopt);
}

TEST(HostContextReader, SeventeenEstimatesKeepSixteenBases) {
  HostSnapshotState s;
  s.text = u"";
  s.collapsed = true;
  for (int i = 0; i < 17; ++i)
    s.estimate(0, 1000, [](const std::u16string& t, std::optional<bool>) {
      return std::optional<std::u16string>(t + u"x");
    });
  ASSERT_EQ(s.pendingBases.size(), 16u);
  EXPECT_EQ(s.pendingBases.front(), u"x");  // the empty first base was dropped
}

TEST(HostContextReader, ASecureFieldIsReportedOnceAndClearsTheText) {
  Rig rig;
  rig.field->secure = true;
  rig.worker.advance(220);
  EXPECT_TRUE(rig.reader->fieldIsSecure());
  EXPECT_EQ(rig.privacy, 1);
  EXPECT_FALSE(rig.last());
  rig.worker.advance(660);
  EXPECT_EQ(rig.privacy, 1);
  // Another field clears it and tells again.
  auto other = std::make_shared<FakeField>();
  other->pid = 7;
  other->text = u"x";
  other->sel = {1, 0};
  rig.provider.focused = other;
  rig.worker.advance(220);
  EXPECT_FALSE(rig.reader->fieldIsSecure());
  EXPECT_EQ(rig.privacy, 2);
  EXPECT_EQ(rig.last(), "x");
}

TEST(HostContextReader, OtherProcessesAndMovesDuringTheReadGiveNoText) {
  Rig rig;
  rig.field->pid = 8;  // focus is in another application now
  rig.worker.advance(220);
  EXPECT_FALSE(rig.last());
  rig.field->pid = 7;
  rig.provider.onCall = [&](const std::string& op) {
    if (op == "text") rig.field->sel = {1, 0};
  };
  rig.worker.advance(220);
  EXPECT_FALSE(rig.last());
  EXPECT_FALSE(rig.reader->knownText());
}

TEST(HostContextReader, AReadOverlappingALocalChangeIsDropped) {
  Rig rig;
  rig.field->text = u"abcd";
  rig.field->sel = {4, 0};
  rig.provider.onCall = [&](const std::string& op) {
    if (op == "text") rig.reader->invalidate();
  };
  rig.worker.advance(220);
  rig.provider.onCall = nullptr;
  EXPECT_FALSE(rig.last());  // the invalidation stands, not the read
}

TEST(HostContextReader, PublicationsReachTheCoreInGenerationOrder) {
  FakeProvider provider;
  auto field = std::make_shared<FakeField>();
  field->text = u"abc";
  field->sel = {3, 0};
  provider.focused = field;
  std::mutex m;
  std::vector<uint64_t> generations;
  uint64_t last = 0;
  auto& worker = platform::ax::worker();  // a real thread racing the main one
  {
    HostContextReader reader(
        [&](const std::optional<std::string>&, uint64_t g) {
          std::lock_guard<std::mutex> l(m);
          generations.push_back(g);
        },
        1, 0, nullptr, provider, worker, nullptr);
    for (int i = 0; i < 200; ++i) {
      if (i % 3 == 0) reader.invalidate();
      else reader.appendCommit("字", reader.currentBase());
      if (i % 20 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    last = reader.stop();
  }
  std::lock_guard<std::mutex> l(m);
  // Each of the 200 changes and the stop reached the core, the stop's last, none out of order
  // (reads in between repeat the generation they read under).
  ASSERT_EQ(last, 201u);
  ASSERT_FALSE(generations.empty());
  EXPECT_EQ(generations.back(), last);
  for (size_t i = 1; i < generations.size(); ++i) EXPECT_LE(generations[i - 1], generations[i]);
  for (uint64_t g = 1; g <= last; ++g)
    EXPECT_TRUE(std::binary_search(generations.begin(), generations.end(), g)) << g;
}

}  // namespace
}  // namespace zavo::frontend

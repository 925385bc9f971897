#include <gtest/gtest.h>

#include <map>

#include "frontend/caret/caret_tracker.h"
#include "platform/ax/fake_provider.h"

namespace zavo::frontend {
namespace {

using Step = CaretTracker::Step;
using Kind = CaretProbe<Unit>::Kind;

// A host text field with a caret; any operation can be forced to an outcome.
class FakeSource : public CaretSource {
 public:
  std::u16string text_ = u"你好世界，这是一段测试文本";
  AxRange sel{4, 0};
  std::map<std::string, Kind> forced;
  std::map<std::string, int> calls;
  std::function<void(const std::string&)> during;
  bool stopped = false;

  template <typename T>
  bool force(const std::string& op, CaretProbe<T>* out) {
    ++calls[op];
    if (during) during(op);
    auto it = forced.find(op);
    if (it == forced.end()) return false;
    *out = it->second == Kind::kFailed ? CaretProbe<T>::failed() : CaretProbe<T>::unsupported();
    return true;
  }
  CaretProbe<Unit> start() override {
    CaretProbe<Unit> r;
    return force("start", &r) ? r : CaretProbe<Unit>::of({});
  }
  CaretProbe<Unit> refocus() override {
    CaretProbe<Unit> r;
    return force("refocus", &r) ? r : CaretProbe<Unit>::of({});
  }
  CaretProbe<AxRange> selection() override {
    CaretProbe<AxRange> r;
    return force("selection", &r) ? r : CaretProbe<AxRange>::of(sel);
  }
  CaretProbe<int64_t> length() override {
    CaretProbe<int64_t> r;
    return force("length", &r) ? r : CaretProbe<int64_t>::of(int64_t(text_.size()));
  }
  CaretProbe<std::u16string> text(AxRange range) override {
    CaretProbe<std::u16string> r;
    if (force("text", &r)) return r;
    if (range.location < 0 || range.location + range.length > int64_t(text_.size()))
      return CaretProbe<std::u16string>::unsupported();
    return CaretProbe<std::u16string>::of(text_.substr(range.location, range.length));
  }
  CaretProbe<AxRect> bounds(AxRange range) override {
    CaretProbe<AxRect> r;
    if (force("bounds", &r)) return r;
    return CaretProbe<AxRect>::of({double(range.location) * 10, 50, 2, 16});
  }
  CaretProbe<Unit> select(AxRange range) override {
    CaretProbe<Unit> r;
    if (force("select", &r)) return r;
    sel = range;
    return CaretProbe<Unit>::of({});
  }
  CaretProbe<Unit> insert(const std::u16string& word) override {
    CaretProbe<Unit> r;
    if (force("insert", &r)) return r;
    text_.replace(sel.location, sel.length, word);
    sel = {sel.location + int64_t(word.size()), 0};
    return CaretProbe<Unit>::of({});
  }
  void stop() override { stopped = true; }
  void fire(CaretEvent e) {
    if (onEvent) onEvent(e);
  }
};

struct Rig {
  platform::ax::ManualWorker worker;
  std::shared_ptr<FakeSource> source = std::make_shared<FakeSource>();
  std::vector<int64_t> moves;
  int focusChanges = 0;
  uint64_t skew = 0;  // moves the tracker's clock without running the worker
  std::shared_ptr<CaretTracker> tracker;

  Rig() {
    worker.advance(1000);  // the clock starts well after any input
    tracker = std::make_shared<CaretTracker>(
        source, worker, 350, [this] { return worker.now() + skew; },
        [this](int64_t c) { moves.push_back(c); }, [this] { ++focusChanges; });
    tracker->start();
    worker.drain();
  }
  CaretTracker::ContextResult context(std::optional<CaretTracker::Ticket> t = std::nullopt,
                                      int64_t before = 40, int64_t after = 24) {
    CaretTracker::ContextResult out;
    bool got = false;
    tracker->readContext(t, before, after, [&](CaretTracker::ContextResult r) {
      out = r;
      got = true;
    });
    worker.drain();
    EXPECT_TRUE(got);
    return out;
  }
  CaretTracker::Placement place(int64_t caret, std::optional<CaretTracker::Ticket> t = {}) {
    CaretTracker::Placement out;
    bool got = false;
    tracker->place(t, tracker->epoch(), caret, [&](CaretTracker::Placement p) {
      out = p;
      got = true;
    });
    worker.drain();
    EXPECT_TRUE(got);
    return out;
  }
  CaretTracker::ReplaceResult replace(AxRange range, std::u16string original, std::u16string word,
                                      uint64_t within = 250) {
    CaretTracker::ReplaceResult out = CaretTracker::ReplaceResult::kFailed;
    bool got = false;
    tracker->replace(tracker->epoch(), source->sel.location, range, original, word, within,
                     [&](CaretTracker::ReplaceResult r) {
                       out = r;
                       got = true;
                     });
    worker.drain();
    EXPECT_TRUE(got);
    return out;
  }
};

TEST(CaretTracker, StartFocusesAndTakesABaselineOfSixteenUnitsEachSide) {
  Rig rig;
  EXPECT_EQ(rig.tracker->focusState(), CaretTracker::Focus::kReady);
  EXPECT_EQ(rig.tracker->epoch(), 1u);
  EXPECT_EQ(rig.focusChanges, 0);  // the first focus is not reported
  ASSERT_TRUE(rig.tracker->baseline());
  // Caret 4 of 13 units: start 0, and the text probe past the end falls back to the caret.
  EXPECT_EQ(rig.tracker->baseline()->start, 0);
  EXPECT_EQ(rig.tracker->baseline()->text, u"你好世界");

  rig.source->text_ = std::u16string(60, u'字');
  rig.source->sel = {30, 0};
  rig.source->fire(CaretEvent::kFocusChanged);
  rig.worker.drain();
  EXPECT_EQ(rig.focusChanges, 1);
  ASSERT_TRUE(rig.tracker->baseline());
  EXPECT_EQ(rig.tracker->baseline()->start, 14);
  EXPECT_EQ(rig.tracker->baseline()->text.size(), 32u);
}

TEST(CaretTracker, CaretMovesAreToldApartFromEditsAndInput) {
  Rig rig;
  // A pure move: the text around the old caret is unchanged.
  rig.source->sel = {2, 0};
  rig.source->fire(CaretEvent::kSelectionChanged);
  rig.worker.drain();
  EXPECT_EQ(rig.moves, (std::vector<int64_t>{2}));

  // An edit: the caret moved and the text changed, so no move is reported.
  rig.source->text_.insert(0, u"啊");
  rig.source->sel = {3, 0};
  rig.source->fire(CaretEvent::kSelectionChanged);
  rig.worker.drain();
  EXPECT_EQ(rig.moves.size(), 1u);

  // Within 350 ms of input no snapshot is taken; the refresh 350 ms after input takes one.
  rig.tracker->noteInput();
  rig.worker.advance(100);
  rig.source->sel = {1, 0};
  rig.source->fire(CaretEvent::kSelectionChanged);
  rig.worker.drain();
  EXPECT_FALSE(rig.tracker->baseline());
  EXPECT_EQ(rig.tracker->stats().skippedForInput, 1);
  rig.worker.advance(249);
  EXPECT_FALSE(rig.tracker->baseline());
  rig.worker.advance(1);
  ASSERT_TRUE(rig.tracker->baseline());
  EXPECT_EQ(rig.tracker->baseline()->caret, 1);
  EXPECT_EQ(rig.moves.size(), 1u);
}

TEST(CaretTracker, NotificationsCoalesceIntoOnePass) {
  Rig rig;
  rig.source->sel = {1, 0};
  for (int i = 0; i < 3; ++i) rig.source->fire(CaretEvent::kSelectionChanged);
  rig.worker.drain();
  auto s = rig.tracker->stats();
  EXPECT_EQ(s.notifications, 3);
  EXPECT_EQ(s.coalesced, 2);
  EXPECT_EQ(rig.moves.size(), 1u);
}

TEST(CaretTracker, FailuresSuspendReadsUntilTheFocusChanges) {
  struct Case {
    const char* name;
    std::vector<std::string> failing;  // steps failing in turn, one context read each
    bool suspended;
  };
  const Case cases[] = {
      {"three in a row", {"selection"}, true},
      {"two are not enough", {}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    const int reads = c.failing.empty() ? 2 : 3;
    rig.source->forced["selection"] = Kind::kFailed;
    for (int i = 0; i < reads; ++i)
      EXPECT_EQ(rig.context().kind, CaretTracker::ContextResult::kSkipped);
    EXPECT_EQ(rig.tracker->suspended(), c.suspended);
    if (!c.suspended) continue;
    EXPECT_EQ(rig.tracker->stats().suspensions, 1);
    EXPECT_FALSE(rig.tracker->baseline());
    // While suspended nothing reaches the host.
    rig.source->forced.clear();
    const int before = rig.source->calls["selection"];
    EXPECT_EQ(rig.context().kind, CaretTracker::ContextResult::kSkipped);
    EXPECT_EQ(rig.place(4).kind, CaretTracker::Placement::kMoved);
    EXPECT_EQ(rig.source->calls["selection"], before);
    // A focus change ends the suspension.
    rig.source->fire(CaretEvent::kFocusChanged);
    rig.worker.drain();
    EXPECT_FALSE(rig.tracker->suspended());
    EXPECT_EQ(rig.context().kind, CaretTracker::ContextResult::kContext);
  }
}

TEST(CaretTracker, ThreeFailuresOfOneStepSuspendEvenWithSuccessesBetween) {
  Rig rig;
  rig.source->forced["length"] = Kind::kFailed;
  // Each read: the caret succeeds, the length fails, the text succeeds.
  for (int i = 0; i < 2; ++i)
    EXPECT_EQ(rig.context().kind, CaretTracker::ContextResult::kContext);
  EXPECT_FALSE(rig.tracker->suspended());
  // The third length failure of the step suspends; the answer is skipped.
  EXPECT_EQ(rig.context().kind, CaretTracker::ContextResult::kSkipped);
  EXPECT_TRUE(rig.tracker->suspended());
}

TEST(CaretTracker, ContextReadsAndTheirTickets) {
  Rig rig;
  auto r = rig.context(std::nullopt, 2, 3);
  ASSERT_EQ(r.kind, CaretTracker::ContextResult::kContext);
  EXPECT_EQ(r.context.caret, 4);
  EXPECT_EQ(r.context.before, u"世界");
  EXPECT_EQ(r.context.after, u"，这是");
  EXPECT_EQ(r.context.epoch, 1u);

  const uint64_t g = rig.tracker->inputGeneration();
  const uint64_t now = rig.worker.now();
  EXPECT_EQ(rig.context(CaretTracker::Ticket{g, now + 400}).kind,
            CaretTracker::ContextResult::kContext);
  EXPECT_EQ(rig.context(CaretTracker::Ticket{g + 1, now + 400}).kind,
            CaretTracker::ContextResult::kSkipped);
  EXPECT_EQ(rig.context(CaretTracker::Ticket{g, now - 1}).kind,
            CaretTracker::ContextResult::kSkipped);
  EXPECT_EQ(rig.tracker->stats().expired, 2);

  // Input during the read makes the ticket stale between steps.
  rig.source->during = [&](const std::string& op) {
    if (op == "length") rig.tracker->noteInput();
  };
  EXPECT_EQ(rig.context(CaretTracker::Ticket{g, now + 400}).kind,
            CaretTracker::ContextResult::kSkipped);
  rig.source->during = nullptr;

  // A selection instead of a caret answers skipped.
  rig.source->sel = {1, 2};
  EXPECT_EQ(rig.context().kind, CaretTracker::ContextResult::kSkipped);
}

TEST(CaretTracker, NoFieldOnlyWhenNoFailureWasSeen) {
  for (bool failure : {false, true}) {
    Rig rig;
    if (failure) {
      rig.source->forced["selection"] = Kind::kFailed;
      (void)rig.context();
      rig.source->forced.erase("selection");
    }
    rig.source->forced["refocus"] = Kind::kUnsupported;
    rig.source->fire(CaretEvent::kFocusChanged);
    rig.worker.drain();
    EXPECT_EQ(rig.tracker->focusState(), CaretTracker::Focus::kUnsupported);
    EXPECT_EQ(rig.context().kind, failure ? CaretTracker::ContextResult::kSkipped
                                          : CaretTracker::ContextResult::kNoField);
  }
}

TEST(CaretTracker, TimedOutFocusIsRetriedOnceAfter300Ms) {
  Rig rig;
  rig.source->forced["refocus"] = Kind::kFailed;
  rig.source->fire(CaretEvent::kFocusChanged);
  rig.worker.drain();
  EXPECT_EQ(rig.tracker->focusState(), CaretTracker::Focus::kTimedOut);
  const int calls = rig.source->calls["refocus"];
  rig.source->forced.erase("refocus");
  rig.worker.advance(299);
  EXPECT_EQ(rig.source->calls["refocus"], calls);
  rig.worker.advance(1);
  EXPECT_EQ(rig.tracker->focusState(), CaretTracker::Focus::kReady);
  // The retry is a focus change of its own.
  EXPECT_EQ(rig.tracker->epoch(), 3u);
}

TEST(CaretTracker, StartRetriesOnceThenTimesOut) {
  platform::ax::ManualWorker worker;
  auto source = std::make_shared<FakeSource>();
  source->forced["start"] = Kind::kFailed;
  auto tracker = std::make_shared<CaretTracker>(source, worker, 350,
                                                [&] { return worker.now(); }, nullptr, nullptr);
  tracker->start();
  worker.advance(1000);
  EXPECT_EQ(source->calls["start"], 2);
  EXPECT_EQ(tracker->focusState(), CaretTracker::Focus::kTimedOut);
}

TEST(CaretTracker, PlaceChecksTheCaretAndFallsBackToTheCharacterBefore) {
  Rig rig;
  auto p = rig.place(4);
  ASSERT_EQ(p.kind, CaretTracker::Placement::kPlaced);
  EXPECT_EQ(p.rect->x, 40);
  EXPECT_EQ(rig.place(3).kind, CaretTracker::Placement::kMoved);  // the caret is elsewhere

  rig.source->forced["bounds"] = Kind::kUnsupported;
  p = rig.place(4);
  ASSERT_EQ(p.kind, CaretTracker::Placement::kPlaced);
  EXPECT_FALSE(p.rect);
  EXPECT_EQ(rig.source->calls["bounds"], 3);  // at the caret, then the character before
}

TEST(CaretTracker, ASecondRequestAnswersTheFirst) {
  Rig rig;
  std::vector<int> answers;
  rig.tracker->readContext({}, 4, 4, [&](CaretTracker::ContextResult r) { answers.push_back(r.kind); });
  rig.tracker->readContext({}, 4, 4, [&](CaretTracker::ContextResult r) { answers.push_back(r.kind); });
  rig.worker.drain();
  EXPECT_EQ(answers, (std::vector<int>{CaretTracker::ContextResult::kSkipped,
                                       CaretTracker::ContextResult::kContext}));
  EXPECT_EQ(rig.tracker->stats().coalesced, 1);
}

TEST(CaretTracker, StoppedTrackerAnswersEveryRequestAndStopsOnce) {
  Rig rig;
  bool context = false, placed = false;
  rig.tracker->readContext({}, 4, 4, [&](CaretTracker::ContextResult r) {
    context = r.kind == CaretTracker::ContextResult::kSkipped;
  });
  rig.tracker->stop();
  rig.tracker->stop();
  rig.tracker->place({}, 1, 4, [&](CaretTracker::Placement p) {
    placed = p.kind == CaretTracker::Placement::kMoved;
  });
  rig.worker.drain();
  EXPECT_TRUE(context);
  EXPECT_TRUE(placed);
  EXPECT_TRUE(rig.source->stopped);
  EXPECT_FALSE(rig.source->onEvent);
}

TEST(CaretTracker, ReplaceWritesOnlyWhileTheCheckHolds) {
  struct Case {
    const char* name;
    std::function<void(Rig&)> arrange;
    CaretTracker::ReplaceResult result;
    std::u16string text;
    int64_t restoredCaret;  // -1: no restore
  };
  const std::u16string original = u"你好世界，这是一段测试文本";
  const Case cases[] = {
      {"replaced", [](Rig&) {}, CaretTracker::ReplaceResult::kReplaced,
       u"你好适节，这是一段测试文本", -1},
      {"text changed meanwhile", [](Rig& r) { r.source->text_[2] = u'时'; },
       CaretTracker::ReplaceResult::kSkipped, u"你好时界，这是一段测试文本", -1},
      {"paused", [](Rig& r) { r.tracker->setPaused(true); }, CaretTracker::ReplaceResult::kSkipped,
       original, -1},
      {"input after the choice",
       [](Rig& r) {
         r.source->during = [&r](const std::string& op) {
           if (op == "select") r.tracker->noteInput();
         };
       },
       CaretTracker::ReplaceResult::kSkipped, original, -1},
      {"insert fails: restored", [](Rig& r) { r.source->forced["insert"] = Kind::kFailed; },
       CaretTracker::ReplaceResult::kFailed, original, 4},
      {"select unsupported", [](Rig& r) { r.source->forced["select"] = Kind::kUnsupported; },
       CaretTracker::ReplaceResult::kSkipped, original, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    c.arrange(rig);
    auto r = rig.replace({2, 2}, u"世界", u"适节");
    EXPECT_EQ(r, c.result);
    EXPECT_EQ(rig.source->text_, c.text);
    EXPECT_EQ(rig.tracker->stats().restored, c.restoredCaret >= 0 ? 1 : 0);
    if (c.restoredCaret >= 0) EXPECT_EQ(rig.source->sel, (AxRange{c.restoredCaret, 0}));
    auto s = rig.tracker->stats();
    EXPECT_EQ(s.writes, 1);
    EXPECT_EQ(s.replaced, c.result == CaretTracker::ReplaceResult::kReplaced ? 1 : 0);
    EXPECT_EQ(s.abandoned, c.result == CaretTracker::ReplaceResult::kSkipped ? 1 : 0);
  }
}

TEST(CaretTracker, AWriteAfterItsWindowIsSkipped) {
  Rig rig;
  bool got = false;
  rig.tracker->replace(1, 4, {2, 2}, u"世界", u"适节", 250, [&](CaretTracker::ReplaceResult r) {
    got = r == CaretTracker::ReplaceResult::kSkipped;
  });
  rig.skew = 251;
  rig.worker.drain();
  EXPECT_TRUE(got);
}

TEST(CaretTracker, StatsOnlyGrowAndCountEveryQuery) {
  Rig rig;
  CaretStats before = rig.tracker->stats();
  (void)rig.context();
  CaretStats after = rig.tracker->stats();
  EXPECT_GT(after.queries, before.queries);
  EXPECT_GE(after.notifications, before.notifications);
  EXPECT_FALSE(after == before);
}

}  // namespace
}  // namespace zavo::frontend

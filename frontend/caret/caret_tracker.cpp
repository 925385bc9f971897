#include "frontend/caret/caret_tracker.h"

#include <algorithm>
#include <chrono>

#include "frontend/app/zavo_app.h"
#include "platform/log/log.h"

namespace zavo::frontend {

namespace {
const platform::Logger& log() {
  static const platform::Logger l(kBundleIdentifier, "caret");
  return l;
}
constexpr int kSuspendAfter = 3;
}  // namespace

uint64_t CaretTracker::uptimeMs() {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count());
}

CaretTracker::CaretTracker(std::shared_ptr<CaretSource> source, CaretExecutor& executor,
                           uint64_t inputWindowMs, Clock now, std::function<void(int64_t)> moved,
                           std::function<void()> focusChanged)
    : source_(std::move(source)),
      executor_(executor),
      inputWindow_(inputWindowMs),
      now_(now ? std::move(now) : Clock(&CaretTracker::uptimeMs)),
      moved_(std::move(moved)),
      focusChanged_(std::move(focusChanged)) {}

bool CaretTracker::isStopped() const {
  std::lock_guard<std::mutex> l(lock_);
  return shared_.stopped;
}
bool CaretTracker::stopped() const { return isStopped(); }

CaretStats CaretTracker::stats() const {
  std::lock_guard<std::mutex> l(lock_);
  return shared_.stats;
}

uint64_t CaretTracker::inputGeneration() const {
  std::lock_guard<std::mutex> l(lock_);
  return shared_.inputGeneration;
}

void CaretTracker::countContextRead() {
  std::lock_guard<std::mutex> l(lock_);
  ++shared_.stats.contextReads;
}

// ---- public entry points --------------------------------------------------------------------

void CaretTracker::start() {
  auto self = shared_from_this();
  executor_.run([self] {
    std::weak_ptr<CaretTracker> weak = self;
    self->source_->onEvent = [weak](CaretEvent e) {
      if (auto t = weak.lock()) t->receive(e);
    };
    self->registerSource(true);
  });
}

void CaretTracker::stop() {
  {
    std::lock_guard<std::mutex> l(lock_);
    if (shared_.stopped) return;
    shared_.stopped = true;
  }
  auto self = shared_from_this();
  executor_.run([self] {
    self->finishContextRequest();
    self->source_->onEvent = nullptr;
    self->source_->stop();
    CaretStats s = self->stats();
    log().debug(
        "caret stop notifications=%ld coalesced=%ld skipped=%ld queries=%ld failures=%ld "
        "suspensions=%ld reads=%ld moves=%ld discarded=%ld writes=%ld replaced=%ld abandoned=%ld "
        "restored=%ld expired=%ld slowestMs=%llu",
        long(s.notifications), long(s.coalesced), long(s.skippedForInput), long(s.queries),
        long(s.failures), long(s.suspensions), long(s.contextReads), long(s.moves),
        long(s.discarded), long(s.writes), long(s.replaced), long(s.abandoned), long(s.restored),
        long(s.expired), static_cast<unsigned long long>(s.slowestMs));
  });
}

void CaretTracker::setPaused(bool paused) {
  bool was;
  {
    std::lock_guard<std::mutex> l(lock_);
    was = shared_.paused;
    shared_.paused = paused;
  }
  if (!(was && !paused)) return;
  auto self = shared_from_this();
  executor_.run([self] {
    if (self->isStopped() || self->focus_ != Focus::kReady || self->baseline_ ||
        self->refreshScheduled_)
      return;
    self->scheduleRefresh(0);
  });
}

void CaretTracker::noteInput() {
  const uint64_t t = now_();
  std::lock_guard<std::mutex> l(lock_);
  shared_.lastInput = t;
  ++shared_.inputGeneration;
}

// On the executor, a newer request of one kind takes the place of a waiting one, which
// finishes empty.
template <typename Request>
void CaretTracker::submit(std::optional<Request> CaretTracker::*slot, Request request) {
  auto self = shared_from_this();
  executor_.run([self, slot, r = std::move(request)]() mutable {
    if (self->isStopped()) {
      r.done({});
      return;
    }
    std::optional<Request>& pending = (*self).*slot;
    if (pending) {
      auto old = std::move(*pending);
      pending.reset();
      {
        std::lock_guard<std::mutex> l(self->lock_);
        ++self->shared_.stats.coalesced;
      }
      old.done({});
    }
    pending = std::move(r);
    self->schedulePass();
  });
}

void CaretTracker::readContext(std::optional<Ticket> ticket, int64_t before, int64_t after,
                               std::function<void(ContextResult)> done) {
  submit(&CaretTracker::contextRequest_, ContextRequest{ticket, before, after, std::move(done)});
}

void CaretTracker::place(std::optional<Ticket> ticket, uint64_t epoch, int64_t caret,
                         std::function<void(Placement)> done) {
  submit(&CaretTracker::placeRequest_, PlaceRequest{ticket, epoch, caret, std::move(done)});
}

void CaretTracker::replace(uint64_t epoch, int64_t caret, AxRange range, std::u16string original,
                           std::u16string word, uint64_t withinMs,
                           std::function<void(ReplaceResult)> done) {
  const uint64_t t = now_();
  WriteCheck check;
  {
    std::lock_guard<std::mutex> l(lock_);
    ++shared_.stats.writes;
    check = {epoch, shared_.inputGeneration, t + withinMs};
  }
  auto self = shared_from_this();
  executor_.run([self, range, caret, original = std::move(original), word = std::move(word),
                 check, done = std::move(done)] {
    ReplaceResult r = self->write(range, caret, original, word, check);
    {
      std::lock_guard<std::mutex> l(self->lock_);
      if (r == ReplaceResult::kReplaced) ++self->shared_.stats.replaced;
      if (r == ReplaceResult::kSkipped) ++self->shared_.stats.abandoned;
    }
    if (done) done(r);
  });
}

// ---- the guarded call -----------------------------------------------------------------------

template <typename T>
CaretProbe<T> CaretTracker::probe(Step step, bool force,
                                  const std::function<CaretProbe<T>()>& body) {
  if (!force && suspended_) return CaretProbe<T>::failed();
  const uint64_t t0 = now_();
  CaretProbe<T> r = body();
  const uint64_t t1 = now_();
  const bool failed = r.kind == CaretProbe<T>::kFailed;
  bool suspendedNow = false;
  if (failed) {
    ++failureRun_;
    ++stepFailures_[step];
    sawFailure_ = true;
    if (failureRun_ >= kSuspendAfter || stepFailures_[step] >= kSuspendAfter) {
      suspended_ = true;
      suspendedNow = true;
      baseline_.reset();
      log().info("caret reads suspended until focus changes after %ld failures in a row",
                 long(kSuspendAfter));
    }
  } else {
    failureRun_ = 0;
    stepFailures_[step] = 0;
  }
  std::lock_guard<std::mutex> l(lock_);
  ++shared_.stats.queries;
  if (failed) ++shared_.stats.failures;
  if (suspendedNow) ++shared_.stats.suspensions;
  shared_.stats.slowestMs = std::max(shared_.stats.slowestMs, t1 >= t0 ? t1 - t0 : 0);
  return r;
}

CaretProbe<int64_t> CaretTracker::caretProbe(bool force) {
  auto s = probe<AxRange>(Step::kCaret, force, [this] { return source_->selection(); });
  if (!s.isValue())
    return s.kind == CaretProbe<AxRange>::kFailed ? CaretProbe<int64_t>::failed()
                                                  : CaretProbe<int64_t>::unsupported();
  if (s.value->length != 0) return CaretProbe<int64_t>::unsupported();
  return CaretProbe<int64_t>::of(s.value->location);
}

// ---- focus, passes and refreshes ----------------------------------------------------------

void CaretTracker::registerSource(bool retry) {
  if (isStopped()) return;
  auto r = probe<Unit>(Step::kStart, false, [this] { return source_->start(); });
  if (r.isValue()) {
    focusPending_ = true;
    schedulePass();
  } else if (r.kind == CaretProbe<Unit>::kUnsupported) {
    focus_ = Focus::kUnsupported;
  } else if (retry) {
    auto self = shared_from_this();
    executor_.runAfter(300, [self] { self->registerSource(false); });
  } else {
    focus_ = Focus::kTimedOut;
  }
}

void CaretTracker::schedulePass() {
  if (passScheduled_) return;
  passScheduled_ = true;
  auto self = shared_from_this();
  executor_.run([self] { self->pass(); });
}

void CaretTracker::scheduleRefresh(uint64_t ms) {
  if (refreshScheduled_) return;
  refreshScheduled_ = true;
  auto self = shared_from_this();
  executor_.runAfter(ms, [self] {
    self->refreshScheduled_ = false;
    self->refresh();
  });
}

void CaretTracker::receive(CaretEvent event) {
  if (isStopped()) return;
  if (event == CaretEvent::kSelectionChanged) {
    {
      std::lock_guard<std::mutex> l(lock_);
      ++shared_.stats.notifications;
      if (selectionPending_) ++shared_.stats.coalesced;
    }
    if (focus_ != Focus::kReady) return;
    selectionPending_ = true;
  } else {
    focusPending_ = true;
    focusRetried_ = false;
  }
  schedulePass();
}

void CaretTracker::pass() {
  passScheduled_ = false;
  if (isStopped()) {
    finishContextRequest();
    return;
  }
  if (focusPending_) {
    focusPending_ = false;
    follow();
  }
  if (selectionPending_) {
    selectionPending_ = false;
    selectionChanged();
  }
  if (contextRequest_) {
    auto r = std::move(*contextRequest_);
    contextRequest_.reset();
    serveContext(std::move(r));
  }
  if (placeRequest_) {
    auto r = std::move(*placeRequest_);
    placeRequest_.reset();
    servePlace(std::move(r));
  }
}

void CaretTracker::follow() {
  ++epoch_;
  {
    std::lock_guard<std::mutex> l(lock_);
    shared_.epoch = epoch_;
  }
  if (epoch_ > 1 && focusChanged_) focusChanged_();
  baseline_.reset();
  focus_ = Focus::kPending;
  failureRun_ = 0;
  stepFailures_.clear();
  suspended_ = false;
  auto r = probe<Unit>(Step::kRefocus, false, [this] { return source_->refocus(); });
  if (isStopped()) {
    std::lock_guard<std::mutex> l(lock_);
    ++shared_.stats.discarded;
    return;
  }
  if (r.isValue()) {
    focus_ = Focus::kReady;
    scheduleRefresh(0);
  } else if (r.kind == CaretProbe<Unit>::kUnsupported) {
    focus_ = Focus::kUnsupported;
  } else {
    focus_ = Focus::kTimedOut;
    if (!focusRetried_) {
      focusRetried_ = true;
      const uint64_t e = epoch_;
      auto self = shared_from_this();
      executor_.runAfter(300, [self, e] {
        if (self->isStopped() || self->epoch_ != e || self->focus_ != Focus::kTimedOut) return;
        self->focusPending_ = true;
        self->schedulePass();
      });
    }
  }
}

std::optional<CaretTracker::Baseline> CaretTracker::snapshot() {
  auto c = caretProbe();
  if (!c.isValue()) return std::nullopt;
  const int64_t caret = *c.value;
  const int64_t start = std::max<int64_t>(0, caret - 16);
  auto t = probe<std::u16string>(Step::kText, false, [&] {
    return source_->text({start, (caret - start) + 16});
  });
  if (t.isValue()) return Baseline{caret, start, *t.value};
  if (t.kind == CaretProbe<std::u16string>::kUnsupported) {
    auto t2 = probe<std::u16string>(Step::kText, false,
                                    [&] { return source_->text({start, caret - start}); });
    if (t2.isValue()) return Baseline{caret, start, *t2.value};
  }
  return std::nullopt;
}

void CaretTracker::refresh() {
  if (isStopped() || focus_ != Focus::kReady || baseline_ || suspended_) return;
  const uint64_t n = now_();
  bool paused;
  uint64_t last;
  {
    std::lock_guard<std::mutex> l(lock_);
    paused = shared_.paused;
    last = shared_.lastInput;
  }
  if (paused) return;
  const uint64_t elapsed = n >= last ? n - last : 0;
  if (elapsed >= inputWindow_) {
    auto b = snapshot();
    if (isStopped()) {
      std::lock_guard<std::mutex> l(lock_);
      ++shared_.stats.discarded;
    } else {
      baseline_ = std::move(b);
    }
  } else {
    scheduleRefresh(inputWindow_ - elapsed);
  }
}

void CaretTracker::selectionChanged() {
  const uint64_t n = now_();
  bool paused;
  uint64_t last;
  {
    std::lock_guard<std::mutex> l(lock_);
    paused = shared_.paused;
    last = shared_.lastInput;
  }
  if (paused || suspended_) {
    baseline_.reset();
    return;
  }
  const uint64_t elapsed = n >= last ? n - last : 0;
  if (elapsed < inputWindow_) {
    baseline_.reset();
    {
      std::lock_guard<std::mutex> l(lock_);
      ++shared_.stats.skippedForInput;
    }
    scheduleRefresh(inputWindow_ - elapsed);
    return;
  }
  auto old = std::move(baseline_);
  baseline_.reset();
  auto fresh = snapshot();
  if (!fresh) return;
  if (isStopped()) {
    std::lock_guard<std::mutex> l(lock_);
    ++shared_.stats.discarded;
    return;
  }
  baseline_ = fresh;
  if (old && old->caret != fresh->caret) {
    auto t = probe<std::u16string>(Step::kText, false, [&] {
      return source_->text({old->start, static_cast<int64_t>(old->text.size())});
    });
    if (t.isValue() && *t.value == old->text) {
      if (isStopped()) {
        std::lock_guard<std::mutex> l(lock_);
        ++shared_.stats.discarded;
      } else {
        {
          std::lock_guard<std::mutex> l(lock_);
          ++shared_.stats.moves;
        }
        if (moved_) moved_(fresh->caret);
      }
    }
  }
}

// ---- serving requests -----------------------------------------------------------------------

bool CaretTracker::ticketGood(const std::optional<Ticket>& t) {
  if (!t) return true;
  const uint64_t n = now_();
  std::lock_guard<std::mutex> l(lock_);
  if (t->generation == shared_.inputGeneration && t->deadline >= n) return true;
  ++shared_.stats.expired;
  return false;
}

void CaretTracker::serveContext(ContextRequest r) {
  auto skipped = [&] { r.done({}); };
  auto discarded = [&] {
    {
      std::lock_guard<std::mutex> l(lock_);
      ++shared_.stats.discarded;
    }
    skipped();
  };
  if (!ticketGood(r.ticket)) return skipped();
  switch (focus_) {
    case Focus::kPending:
    case Focus::kTimedOut:
      return skipped();
    case Focus::kUnsupported:
      if (sawFailure_) return skipped();
      r.done({ContextResult::kNoField, {}});
      return;
    case Focus::kReady:
      if (suspended_) return skipped();
      break;
  }
  auto c = caretProbe();
  if (!c.isValue()) return skipped();
  if (isStopped()) return discarded();
  if (!ticketGood(r.ticket)) return skipped();
  const int64_t caret = *c.value;
  const int64_t after = std::max<int64_t>(0, r.after);
  const int64_t before = std::max<int64_t>(0, r.before);
  auto lp = probe<int64_t>(Step::kLength, false, [this] { return source_->length(); });
  const int64_t len = lp.isValue() ? *lp.value : caret + after;
  if (!ticketGood(r.ticket)) return skipped();
  const int64_t from = std::max<int64_t>(0, caret - before);
  auto b = probe<std::u16string>(Step::kText, false,
                                 [&] { return source_->text({from, caret - from}); });
  if (!b.isValue()) return skipped();
  if (!ticketGood(r.ticket)) return skipped();
  const int64_t end = std::min(caret + after, std::max(len, caret));
  std::u16string a;
  if (caret < end) {
    auto ap = probe<std::u16string>(Step::kText, false,
                                    [&] { return source_->text({caret, end - caret}); });
    if (ap.isValue()) a = *ap.value;
  }
  if (suspended_) return skipped();
  if (isStopped()) return discarded();
  if (!ticketGood(r.ticket)) return skipped();
  r.done({ContextResult::kContext, Context{epoch_, caret, *b.value, a}});
}

void CaretTracker::servePlace(PlaceRequest r) {
  auto moved = [&] { r.done({}); };
  auto discarded = [&] {
    {
      std::lock_guard<std::mutex> l(lock_);
      ++shared_.stats.discarded;
    }
    moved();
  };
  if (!ticketGood(r.ticket)) return moved();
  if (focus_ != Focus::kReady || suspended_ || r.epoch != epoch_) return moved();
  auto c = caretProbe();
  if (!c.isValue() || *c.value != r.caret) return moved();
  if (isStopped()) return discarded();
  if (!ticketGood(r.ticket)) return moved();
  auto b = probe<AxRect>(Step::kBounds, false, [&] { return source_->bounds({r.caret, 1}); });
  if (!b.isValue() && r.caret > 0 && ticketGood(r.ticket))
    b = probe<AxRect>(Step::kBounds, false, [&] { return source_->bounds({r.caret - 1, 1}); });
  if (isStopped()) return discarded();
  if (!ticketGood(r.ticket)) return moved();
  r.done({Placement::kPlaced, b.value});
}

void CaretTracker::finishContextRequest() {
  auto c = std::move(contextRequest_);
  auto p = std::move(placeRequest_);
  contextRequest_.reset();
  placeRequest_.reset();
  if (c) c->done({});
  if (p) p->done({});
}

// ---- writing --------------------------------------------------------------------------------

bool CaretTracker::valid(const WriteCheck& check) {
  const uint64_t n = now_();
  std::lock_guard<std::mutex> l(lock_);
  if (shared_.stopped) {
    ++shared_.stats.discarded;
    return false;
  }
  return !focusPending_ && focus_ == Focus::kReady && !suspended_ && check.epoch == epoch_ &&
         !shared_.paused && check.generation == shared_.inputGeneration && check.deadline >= n;
}

bool CaretTracker::owns(const WriteCheck& check) {
  std::lock_guard<std::mutex> l(lock_);
  if (shared_.stopped) {
    ++shared_.stats.discarded;
    return false;
  }
  return !focusPending_ && focus_ == Focus::kReady && check.epoch == epoch_ &&
         check.generation == shared_.inputGeneration;
}

void CaretTracker::restore(int64_t caret) {
  {
    std::lock_guard<std::mutex> l(lock_);
    ++shared_.stats.restored;
  }
  (void)probe<Unit>(Step::kSelect, true, [&] { return source_->select({caret, 0}); });
}

void CaretTracker::restoreIfOwned(const WriteCheck& check, AxRange range,
                                  const std::u16string& original, int64_t caret) {
  if (!owns(check)) return;
  auto s = probe<AxRange>(Step::kSelection, true, [this] { return source_->selection(); });
  if (!s.isValue() || !(*s.value == range) || !owns(check)) return;
  auto t = probe<std::u16string>(Step::kText, true, [&] { return source_->text(range); });
  if (t.isValue() && *t.value == original && owns(check)) restore(caret);
}

CaretTracker::ReplaceResult CaretTracker::write(AxRange range, int64_t caret,
                                                const std::u16string& original,
                                                const std::u16string& word,
                                                const WriteCheck& check) {
  if (!valid(check)) return ReplaceResult::kSkipped;
  auto c = caretProbe();
  if (!c.isValue() || *c.value != caret || !valid(check)) return ReplaceResult::kSkipped;
  auto t = probe<std::u16string>(Step::kText, false, [&] { return source_->text(range); });
  if (!t.isValue() || *t.value != original || !valid(check)) return ReplaceResult::kSkipped;
  auto sel = probe<Unit>(Step::kSelect, false, [&] { return source_->select(range); });
  if (sel.kind == CaretProbe<Unit>::kUnsupported) return ReplaceResult::kSkipped;
  // After a failed write only a selection we can prove is still ours is put back.
  auto afterFailure = [&] {
    if (!owns(check)) return;
    auto s = probe<AxRange>(Step::kSelection, true, [this] { return source_->selection(); });
    if (!s.isValue() || !(*s.value == range)) return;
    if (!owns(check)) return;
    auto tt = probe<std::u16string>(Step::kText, true, [&] { return source_->text(range); });
    if (tt.isValue() && *tt.value == original && owns(check)) restore(caret);
  };
  if (sel.kind == CaretProbe<Unit>::kFailed) {
    afterFailure();
    return ReplaceResult::kFailed;
  }
  auto s = probe<AxRange>(Step::kSelection, false, [this] { return source_->selection(); });
  if (!s.isValue() || !(*s.value == range) || !valid(check)) {
    restoreIfOwned(check, range, original, caret);
    return ReplaceResult::kSkipped;
  }
  auto ins = probe<Unit>(Step::kInsert, false, [&] { return source_->insert(word); });
  if (ins.isValue()) return ReplaceResult::kReplaced;
  afterFailure();
  return ReplaceResult::kFailed;
}

}  // namespace zavo::frontend

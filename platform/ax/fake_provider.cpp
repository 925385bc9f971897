/*
 * Stands in for a host and for the worker thread in tests. Calls that read or change a field go
 * through enter(), which can fail them before the field is touched. focus() and fire() send events
 * to the listeners that watch() registered, on the calling thread. ManualWorker keeps tasks and
 * timers until drain() or advance() runs them, also on the caller's thread.
 */
#include "platform/ax/fake_provider.h"

namespace zavo::platform::ax {

AxError FakeProvider::enter(const std::string& op) {
  // Runs before the lock and the lookup, so the hook can call failing() or focus() and still
  // affect this very call. Calls made to fail are counted too.
  if (onCall) onCall(op);
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  ++calls_[op];
  auto it = failing_.find(op);
  return it == failing_.end() ? AxError::kOk : it->second;
}

// Null for an empty element or one of another type; callers report that as kGone.
FakeField* FakeProvider::field(const Element& e) { return dynamic_cast<FakeField*>(e.get()); }

bool FakeProvider::trusted() { return trustedValue; }
bool FakeProvider::secureInput() { return secureValue; }

AxResult<Element> FakeProvider::focusedElement(int64_t pid) {
  if (auto e = enter("focused"); e != AxError::kOk) return AxResult<Element>::fail(e);
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (!focused || focused->pid != pid) return AxResult<Element>::fail(AxError::kUnsupported);
  return AxResult<Element>::of(focused);
}

AxResult<bool> FakeProvider::isSecure(const Element& e) {
  if (auto err = enter("secure"); err != AxError::kOk) return AxResult<bool>::fail(err);
  auto* f = field(e);
  if (!f) return AxResult<bool>::fail(AxError::kGone);
  return AxResult<bool>::of(f->secure);
}

AxResult<AxRange> FakeProvider::selection(const Element& e) {
  if (auto err = enter("selection"); err != AxError::kOk) return AxResult<AxRange>::fail(err);
  auto* f = field(e);
  if (!f) return AxResult<AxRange>::fail(AxError::kGone);
  return AxResult<AxRange>::of(f->sel);
}

AxResult<int64_t> FakeProvider::length(const Element& e) {
  if (auto err = enter("length"); err != AxError::kOk) return AxResult<int64_t>::fail(err);
  auto* f = field(e);
  if (!f) return AxResult<int64_t>::fail(AxError::kGone);
  return AxResult<int64_t>::of(static_cast<int64_t>(f->text.size()));
}

AxResult<std::u16string> FakeProvider::text(const Element& e, AxRange r) {
  if (auto err = enter("text"); err != AxError::kOk) return AxResult<std::u16string>::fail(err);
  auto* f = field(e);
  if (!f) return AxResult<std::u16string>::fail(AxError::kGone);
  const int64_t n = static_cast<int64_t>(f->text.size());
  // A range may end exactly at the end of the text: with 5 units, {5, 0} gives an empty string and
  // {4, 2} is refused.
  if (r.location < 0 || r.length < 0 || r.location + r.length > n)
    return AxResult<std::u16string>::fail(AxError::kUnsupported);
  return AxResult<std::u16string>::of(
      f->text.substr(static_cast<size_t>(r.location), static_cast<size_t>(r.length)));
}

AxResult<AxRect> FakeProvider::bounds(const Element& e, AxRange r) {
  if (auto err = enter("bounds"); err != AxError::kOk) return AxResult<AxRect>::fail(err);
  auto* f = field(e);
  if (!f) return AxResult<AxRect>::fail(AxError::kGone);
  if (r.location < 0 || r.location + r.length > static_cast<int64_t>(f->text.size()))
    return AxResult<AxRect>::fail(AxError::kUnsupported);
  AxRect rect = f->caretRect;
  // Characters are 10 wide: with the default caretRect, location 3 gives x = 130. The length does
  // not change the rectangle.
  rect.x += 10.0 * static_cast<double>(r.location);
  return AxResult<AxRect>::of(rect);
}

AxError FakeProvider::setSelection(const Element& e, AxRange r) {
  if (auto err = enter("select"); err != AxError::kOk) return err;
  auto* f = field(e);
  if (!f) return AxError::kGone;
  if (r.location < 0 || r.length < 0 || r.location + r.length > static_cast<int64_t>(f->text.size()))
    return AxError::kUnsupported;
  // insert() relies on this range lying within the text. No event is sent; a test calls fire() for
  // that.
  f->sel = r;
  return AxError::kOk;
}

AxError FakeProvider::insert(const Element& e, const std::u16string& text) {
  if (auto err = enter("insert"); err != AxError::kOk) return err;
  auto* f = field(e);
  if (!f) return AxError::kGone;
  if (!f->editable) return AxError::kUnsupported;
  f->text.replace(static_cast<size_t>(f->sel.location), static_cast<size_t>(f->sel.length), text);
  // The caret ends up behind the new text: "hello" with {1, 3} selected and "XY" inserted becomes
  // "hXYo" with {3, 0}.
  f->sel = {f->sel.location + static_cast<int64_t>(text.size()), 0};
  return AxError::kOk;
}

uint64_t FakeProvider::watch(int64_t pid, Listener listener) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  // Incremented first, so tokens start at 1 and 0 keeps its meaning of no events.
  listeners_[++next_] = {pid, std::move(listener)};
  return next_;
}

void FakeProvider::unwatch(uint64_t token) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  listeners_.erase(token);
}

void FakeProvider::focus(std::shared_ptr<FakeField> f) {
  {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    focused = std::move(f);
  }
  fire(AxEvent::kFocusChanged);
}

void FakeProvider::fire(AxEvent event) {
  std::vector<Listener> targets;
  Element source;
  {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    source = focused;
    // Copied so that listeners run without the lock and may call watch() or unwatch(). One removed
    // during this round is still called. Without a focused field, all listeners get a null source.
    for (auto& [t, l] : listeners_)
      if (!focused || l.first == focused->pid) targets.push_back(l.second);
  }
  for (auto& l : targets) l(event, source);
}

void FakeProvider::failing(const std::string& op, AxError error) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (error == AxError::kOk) failing_.erase(op);
  else failing_[op] = error;
}

// Takes the names given to enter(), such as "focused" or "select", not the method names. An
// operation not called yet gives 0.
int FakeProvider::calls(const std::string& op) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return calls_[op];
}

void ManualWorker::run(std::function<void()> task) { queue_.push_back(std::move(task)); }

void ManualWorker::runAfter(uint64_t ms, std::function<void()> task) {
  // The sequence number keeps timers due at the same time in posting order: two set for 50 at time
  // 0 get the keys (50, 1) and (50, 2).
  timers_.emplace(std::make_pair(now_ + ms, ++seq_), std::move(task));
}

size_t ManualWorker::drain() {
  size_t ran = 0;
  for (;;) {
    if (!queue_.empty()) {
      auto task = std::move(queue_.front());
      queue_.erase(queue_.begin());
      task();
      ++ran;
      continue;
    }
    // Reached only with an empty queue, so tasks posted by one timer run before the next timer.
    // Each entry is removed before it runs, since the task may add others.
    auto it = timers_.begin();
    if (it == timers_.end() || it->first.first > now_) break;
    auto task = std::move(it->second);
    timers_.erase(it);
    task();
    ++ran;
  }
  return ran;
}

void ManualWorker::advance(uint64_t ms) {
  const uint64_t end = now_ + ms;
  drain();
  for (;;) {
    auto it = timers_.begin();
    if (it == timers_.end() || it->first.first > end) break;
    // The clock stops at each due time, so delays set by a timer count from there. From 0,
    // advance(100) runs a timer at 50, then the one it sets with runAfter(30) at 80, and ends at
    // 100.
    now_ = std::max(now_, it->first.first);
    drain();
  }
  now_ = end;
  drain();
}

}  // namespace zavo::platform::ax

#include "settings/store/clock.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <algorithm>
#include <cmath>

namespace zavo::settings {

namespace {

class RealClock final : public Clock {
 public:
  RealClock() { timer_.start(); }
  double now() const override { return timer_.nsecsElapsed() / 1e9; }
  std::shared_ptr<Pending> after(double seconds, std::function<void()> fn) override {
    auto pending = std::make_shared<Pending>();
    if (!QCoreApplication::instance()) return pending;  // no event loop to run it
    int ms = static_cast<int>(std::ceil(std::max(0.0, seconds) * 1000));
    QTimer::singleShot(ms, QCoreApplication::instance(), [pending, fn = std::move(fn)] {
      if (!pending->cancelled()) fn();
    });
    return pending;
  }

 private:
  QElapsedTimer timer_;
};

Clock*& installed() {
  static Clock* clock = nullptr;
  return clock;
}

}  // namespace

Clock& Clock::shared() {
  static RealClock real;
  return installed() ? *installed() : real;
}

void Clock::setShared(Clock* clock) { installed() = clock; }

struct ManualClock::Entry {
  double due;
  long long order;
  std::shared_ptr<Pending> pending;
  std::function<void()> fn;
};

ManualClock::ManualClock() : entries_(std::make_unique<std::vector<Entry>>()) {}
ManualClock::~ManualClock() {
  if (installed() == this) installed() = nullptr;
}

std::shared_ptr<Pending> ManualClock::after(double seconds, std::function<void()> fn) {
  auto pending = std::make_shared<Pending>();
  entries_->push_back({now_ + std::max(0.0, seconds), order_++, pending, std::move(fn)});
  return pending;
}

void ManualClock::advance(double seconds) {
  const double end = now_ + seconds;
  for (;;) {
    auto& e = *entries_;
    auto next = std::min_element(e.begin(), e.end(), [](const Entry& a, const Entry& b) {
      return a.due != b.due ? a.due < b.due : a.order < b.order;
    });
    // A small tolerance so 0.43 + 0.18 lands where a person adding them expects.
    if (next == e.end() || next->due > end + 1e-9) break;
    Entry entry = std::move(*next);
    e.erase(next);
    now_ = std::max(now_, entry.due);
    if (!entry.pending->cancelled()) entry.fn();
  }
  now_ = end;
}

size_t ManualClock::pendingCount() const {
  return std::count_if(entries_->begin(), entries_->end(),
                       [](const Entry& e) { return !e.pending->cancelled(); });
}

}  // namespace zavo::settings

/*
 * Provides the shared clock, real or hand-moved, and one-shot timers on a platform loop. Both
 * kinds of clock hand out a Pending that the queued callback checks when it falls due, so
 * cancelling leaves the loop's entry in place and merely skips the call. Clock::shared() returns
 * the installed clock, else the real one.
 */
#include "settings/store/clock.h"

#include <QCoreApplication>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <optional>

#include "platform/runtime/qt_loop.h"
#include "platform/runtime/test_loop.h"

namespace zavo::settings {

namespace {

double secondsOf(const platform::Loop& loop) { return loop.now().count() / 1000.0; }

platform::Millis millisOf(double seconds) {
  // Negative delays become 0 and the rest is rounded to whole milliseconds: 2.5 s gives 2500,
  // 0.0004 s gives 0.
  return platform::Millis(std::llround(std::max(0.0, seconds) * 1000));
}

class RealClock final : public Clock {
 public:
  double now() const override {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
  }
  std::shared_ptr<Pending> after(double seconds, std::function<void()> fn) override {
    auto pending = std::make_shared<Pending>();
    if (auto* loop = qt())
      loop->post_after(millisOf(seconds), [pending, fn = std::move(fn)] {
        if (!pending->cancelled()) fn();
      });
    return pending;  // without an event loop nothing runs it
  }

 private:
  platform::QtMainLoop* qt() const {
    // The loop is made at first use after the application object exists; until then each call
    // tries again.
    if (!loop_ && QCoreApplication::instance()) loop_.emplace();
    return loop_ ? &*loop_ : nullptr;
  }
  mutable std::optional<platform::QtMainLoop> loop_;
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

ManualClock::ManualClock() : loop_(std::make_unique<platform::TestLoop>()) {}
ManualClock::~ManualClock() {
  // A destroyed clock must not stay installed, or shared() would return a dangling reference.
  if (installed() == this) installed() = nullptr;
}

double ManualClock::now() const { return secondsOf(*loop_); }

std::shared_ptr<Pending> ManualClock::after(double seconds, std::function<void()> fn) {
  auto pending = std::make_shared<Pending>();
  waiting_.push_back(pending);
  loop_->post_after(millisOf(seconds), [this, pending, fn = std::move(fn)] {
    // Leaves the list before fn runs, so fn sees a count without itself and may schedule further
    // calls.
    waiting_.erase(std::find(waiting_.begin(), waiting_.end(), pending));
    if (!pending->cancelled()) fn();
  });
  return pending;
}

void ManualClock::advance(double seconds) { loop_->advance(millisOf(seconds)); }

size_t ManualClock::pendingCount() const {
  // Cancelled entries stay in the list until their time comes, so they are left out here.
  return std::count_if(waiting_.begin(), waiting_.end(),
                       [](const auto& p) { return !p->cancelled(); });
}

}  // namespace zavo::settings

/*
 * Supplies the system clocks, a sleep that cancelling can end early, and child tokens; the sleep
 * and the child each register a wake on a token and remove it by its id when done.
 */
#include "update/update_clock.h"

#include <condition_variable>
#include <mutex>
#include <thread>

namespace zavo::update {
namespace {

class SystemUpdateClock final : public UpdateClock {
 public:
  double now() const override {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
  }
  WallTime wall() const override { return std::chrono::system_clock::now(); }
  bool sleep(double seconds, const CancelPtr& cancel) override {
    if (!cancel) {
      std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
      return true;
    }
    // The wake shares ownership, so the mutex and condition variable last as long as any copy of
    // the lambda, even past this return.
    auto state = std::make_shared<std::pair<std::mutex, std::condition_variable>>();
    const uint64_t id = cancel->add_wake([state] {
      std::lock_guard<std::mutex> lock(state->first);
      state->second.notify_all();
    });
    {
      std::unique_lock<std::mutex> lock(state->first);
      // The predicate is tested before the first wait, so an already cancelled token returns at
      // once, and a spurious wakeup does not shorten the sleep.
      state->second.wait_for(lock, std::chrono::duration<double>(seconds),
                             [&] { return cancel->cancelled(); });
    }
    cancel->remove_wake(id);
    return !cancel->cancelled();
  }
};

// Keeps the child alive-agnostic: the parent's wake holds only a weak reference.
struct LinkedToken : platform::http::CancelToken {
  CancelPtr parent;
  uint64_t wake_id = 0;
  ~LinkedToken() {
    if (parent) parent->remove_wake(wake_id);
  }
};

}  // namespace

UpdateClock& system_update_clock() {
  static SystemUpdateClock clock;
  return clock;
}

CancelPtr child_token(const CancelPtr& parent) {
  auto child = std::make_shared<LinkedToken>();
  if (!parent) return child;
  child->parent = parent;
  // A strong pointer here would close a cycle: parent, wake, child, parent.
  std::weak_ptr<LinkedToken> weak = child;
  child->wake_id = parent->add_wake([weak] {
    if (auto c = weak.lock()) c->cancel();
  });
  // Tested after add_wake, so a cancel that lands before the registration still reaches the child.
  if (parent->cancelled()) child->cancel();
  return child;
}

}  // namespace zavo::update

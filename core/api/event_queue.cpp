/*
 * Producers append under mutex_ and one worker takes events from the front and calls the callback.
 * The first accepted post starts that worker, so a queue that is never used has no thread; stop
 * closes the queue and lets the worker drain it.
 */
#include "core/api/event_queue.h"

#include <cstdio>
#include <exception>

namespace zavo::input {

EventQueue::EventQueue(ZavoEventCallback callback, void* user_data)
    : callback_(callback), user_data_(user_data) {}

EventQueue::~EventQueue() { stop(); }

bool EventQueue::post(ZavoEventType type, const ZavoSession* session, std::string text) noexcept {
  if (!callback_) return false;
  try {
    std::unique_lock lock(mutex_);
    if (stopped_) return false;
    events_.push_back(Event{type, session, std::move(text)});
    if (!worker_.joinable()) {
      // The event stays queued when the thread cannot start; the next post tries again.
      worker_ = std::thread([this] { run(); });
    }
    wake_.notify_one();
    return true;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "zavo: event %u not delivered: %s\n", static_cast<unsigned>(type),
                 e.what());
  } catch (...) {
    std::fprintf(stderr, "zavo: event %u not delivered\n", static_cast<unsigned>(type));
  }
  return false;
}

void EventQueue::stop() {
  std::thread worker;
  {
    std::lock_guard lock(mutex_);
    stopped_ = true;
    // Taken out under the lock, so a second stop, such as the destructor's, finds nothing to join.
    // The join happens after unlocking because the worker needs mutex_ to finish.
    worker = std::move(worker_);
    wake_.notify_one();
  }
  if (worker.joinable()) {
    if (worker.get_id() == std::this_thread::get_id()) {
      worker.detach();  // stopped from inside the callback: the worker ends on its own
    } else {
      worker.join();
    }
  }
}

void EventQueue::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return !events_.empty() || stopped_; });
    // Stopping alone does not end the loop; it ends once the queue is empty too.
    if (events_.empty()) return;
    Event event = std::move(events_.front());
    events_.pop_front();
    // Unlocked so that the callback can post without deadlocking. The text pointer it gets is
    // valid only during the call.
    lock.unlock();
    callback_(user_data_, event.type, event.session,
              event.text.empty() ? nullptr : event.text.c_str());
    lock.lock();
  }
}

}  // namespace zavo::input

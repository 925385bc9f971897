#pragma once

#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/http/http.h"
#include "update/network_routes.h"
#include "update/update_clock.h"

namespace zavo::update {

// One way to get a value; it must end promptly once its token fires.
template <class T>
using Operation = std::function<T(const CancelPtr&)>;

namespace ReleaseMirror {

// True for the cancellation error (a transport error with the code `cancelled`).
bool isCancellation(const std::exception_ptr& error);
[[noreturn]] void throwCancellation();

// Races equivalent operations with a staggered start: operation 0 at once, each next one when
// `delay` seconds pass without an answer or at once when a started one fails. The first value
// wins and the others are cancelled. When all fail, operation 0's error is raised. When the
// caller's token fires, every operation is cancelled and the call raises the cancellation error
// as soon as they have ended; nothing further is started.
template <class T>
T hedged(const std::vector<Operation<T>>& ops, double delay, const CancelPtr& caller,
         UpdateClock& clock = system_update_clock()) {
  struct Event {
    bool timer = false;
    size_t index = 0;
    std::optional<T> value;
    std::exception_ptr error;
  };
  struct State {
    std::mutex mutex;  // guards events
    std::condition_variable cv;
    std::deque<Event> events;
  };
  const size_t n = ops.size();
  auto state = std::make_shared<State>();
  auto group = child_token(caller);
  std::vector<std::thread> threads;
  auto push = [state](Event e) {
    std::lock_guard<std::mutex> lock(state->mutex);
    state->events.push_back(std::move(e));
    state->cv.notify_all();
  };
  auto start = [&](size_t i) {
    threads.emplace_back([&ops, i, group, push] {
      Event e;
      e.index = i;
      try {
        e.value.emplace(ops[i](group));
      } catch (...) {
        e.error = std::current_exception();
      }
      push(std::move(e));
    });
    if (i + 1 < n) {
      threads.emplace_back([&clock, delay, group, push, i] {
        clock.sleep(delay, group);
        Event e;
        e.timer = true;
        e.index = i + 1;
        push(std::move(e));
      });
    }
  };
  uint64_t wake = 0;
  if (caller) {
    wake = caller->add_wake([state] {
      std::lock_guard<std::mutex> lock(state->mutex);
      state->cv.notify_all();
    });
  }
  auto finish = [&] {
    group->cancel();
    for (auto& t : threads) t.join();
    if (caller) caller->remove_wake(wake);
  };

  std::map<size_t, std::exception_ptr> errors;
  size_t next = 1, pending = 1;
  if (n == 0 || (caller && caller->cancelled())) {
    finish();
    throwCancellation();
  }
  start(0);
  while (pending > 0) {
    Event e;
    {
      std::unique_lock<std::mutex> lock(state->mutex);
      state->cv.wait(lock, [&] { return !state->events.empty() || (caller && caller->cancelled()); });
      if (caller && caller->cancelled()) {
        lock.unlock();
        finish();
        throwCancellation();
      }
      e = std::move(state->events.front());
      state->events.pop_front();
    }
    if (!e.timer) {
      if (!e.error) {
        finish();
        return std::move(*e.value);
      }
      errors[e.index] = e.error;
      if (next < n) start(next++);
      else --pending;
    } else if (e.index == next && next < n) {
      start(next++);
      ++pending;
    }
  }
  finish();
  if (errors.count(0)) std::rethrow_exception(errors[0]);
  if (!errors.empty()) std::rethrow_exception(errors.begin()->second);
  throwCancellation();
}

// The code-host operation and the mirror operation, the one the routes prefer first.
template <class T>
T hedgedResource(Operation<T> github, Operation<T> mirror, double delay, const CancelPtr& caller,
                 UpdateClock& clock = system_update_clock(),
                 const NetworkRoutes& routes = NetworkRoutes::shared()) {
  std::vector<Operation<T>> ops;
  if (routes.snapshot().prefersMirrorForResources()) ops = {mirror, github};
  else ops = {github, mirror};
  return hedged(ops, delay, caller, clock);
}

// Tries the URLs one after the other and gives the first value. A cancellation, or a cancelled
// caller, stops the walk with the error at hand; otherwise the last URL's error is raised.
template <class T>
T firstSuccess(const std::vector<std::string>& urls,
               const std::function<T(const std::string&, const CancelPtr&)>& op,
               const CancelPtr& caller) {
  if (urls.empty()) throw platform::http::Error(platform::http::ErrorCode::bad_url, "no URL to try");
  for (size_t i = 0;; ++i) {
    try {
      return op(urls[i], caller);
    } catch (...) {
      auto error = std::current_exception();
      if (isCancellation(error) || (caller && caller->cancelled()) || i + 1 == urls.size()) throw;
    }
  }
}

}  // namespace ReleaseMirror
}  // namespace zavo::update

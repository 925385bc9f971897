// Delivers the core's events to the front end on one thread of its own, in posting order.
#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

#include "core/include/zavo_core.h"

namespace zavo::input {

class EventQueue {
 public:
  EventQueue(ZavoEventCallback callback, void* user_data);
  ~EventQueue();
  EventQueue(const EventQueue&) = delete;
  EventQueue& operator=(const EventQueue&) = delete;

  // Never throws: it is called from librime's C notification handler and engine threads.
  // Returns false when the event was not queued.
  bool post(ZavoEventType type, const ZavoSession* session, std::string text) noexcept;
  // Stops accepting events, delivers what is queued and joins the worker.
  void stop();

 private:
  struct Event {
    ZavoEventType type;
    const ZavoSession* session;
    std::string text;
  };
  void run();

  ZavoEventCallback callback_;
  void* user_data_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Event> events_;
  std::thread worker_;
  bool stopped_ = false;
};

}  // namespace zavo::input

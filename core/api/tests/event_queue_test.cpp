/*
 * Runs EventQueue with a Recorder behind its callback and checks order, thread, shutdown and
 * posting from inside a callback. Events arrive on the queue's own thread, so a test calls stop()
 * or waits on the recorder before it reads what was delivered.
 */
#include "core/api/event_queue.h"

#include <gtest/gtest.h>

#include "core/api/tests/harness.h"

namespace zavo::input {
namespace {

using test::Recorder;

TEST(EventQueue, DeliversInOrderOnItsOwnThread) {
  Recorder recorder;
  EventQueue queue(&Recorder::callback, &recorder);
  // The test and the recorder only store and compare this pointer, so a made-up address will do.
  const auto* fake = reinterpret_cast<const ZavoSession*>(0x10);
  EXPECT_TRUE(queue.post(ZAVO_EVENT_SCHEMA, fake, "zavo_test"));
  EXPECT_TRUE(queue.post(ZAVO_EVENT_OPTION, nullptr, ""));
  EXPECT_TRUE(queue.post(ZAVO_EVENT_LATE_RESULT, nullptr, "12"));
  queue.stop();  // delivers everything queued first
  EXPECT_FALSE(queue.post(ZAVO_EVENT_AI_STATE, nullptr, ""));
  EventQueue silent(nullptr, nullptr);
  EXPECT_FALSE(silent.post(ZAVO_EVENT_AI_STATE, nullptr, "x"));  // no callback: nothing queued

  const auto events = recorder.events();
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0].type, ZAVO_EVENT_SCHEMA);
  EXPECT_EQ(events[0].session, fake);
  EXPECT_EQ(events[0].text, "zavo_test");
  EXPECT_EQ(events[1].type, ZAVO_EVENT_OPTION);
  EXPECT_FALSE(events[1].has_text);  // empty text arrives as null
  EXPECT_EQ(events[2].text, "12");
  EXPECT_NE(events[0].thread, std::this_thread::get_id());
  EXPECT_EQ(events[0].thread, events[2].thread);
}

// Its callback posts on the thread that delivers, which would deadlock if the queue held a
// non-recursive lock while calling back.
struct Reposter {
  EventQueue* queue = nullptr;
  Recorder recorder;
  static void callback(void* user, ZavoEventType type, const ZavoSession* s, const char* text) {
    auto* self = static_cast<Reposter*>(user);
    Recorder::callback(&self->recorder, type, s, text);
    if (type == ZAVO_EVENT_SCHEMA) self->queue->post(ZAVO_EVENT_OPTION, nullptr, "from callback");
  }
};

TEST(EventQueue, CallbackMayPostAgain) {
  Reposter reposter;
  EventQueue queue(&Reposter::callback, &reposter);
  reposter.queue = &queue;
  queue.post(ZAVO_EVENT_SCHEMA, nullptr, "a");
  // Waiting first matters: a post that comes after stop() returns false, so the second event could
  // be lost.
  ASSERT_TRUE(reposter.recorder.wait_for(ZAVO_EVENT_OPTION));
  queue.stop();
  EXPECT_EQ(reposter.recorder.events().back().text, "from callback");
}

}  // namespace
}  // namespace zavo::input

/*
 * Puts a real core over a user folder for a test and records the events it sends. CoreHarness
 * creates the core with its Recorder as callback, then waits in two stages: for the deploy state
 * to settle, and for the events to reach the recorder. The recorder's mutex guards the list that
 * the core's event thread fills and the test reads.
 */
#include "core/api/tests/harness.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>

namespace zavo::test {

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "zavo-test-XXXXXX").string();
  // mkdtemp writes the chosen name over the X's in place, so pattern then holds the real path.
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  // The error_code form keeps remove_all from throwing on a filesystem error, which would end the
  // program in a destructor.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

void Recorder::callback(void* user, ZavoEventType type, const ZavoSession* session,
                        const char* text) {
  auto* self = static_cast<Recorder*>(user);
  std::lock_guard lock(self->mutex_);
  self->events_.push_back(
      Event{type, session, text != nullptr, text ? text : "", std::this_thread::get_id()});
  self->cv_.notify_all();
}

// Counts what was recorded since the last clear(), so an event that came before the call satisfies
// it at once; false after 60 s.
bool Recorder::wait_for(ZavoEventType type, int count) {
  std::unique_lock lock(mutex_);
  return cv_.wait_for(lock, std::chrono::seconds(60), [&] {
    int n = 0;
    for (const auto& e : events_) n += e.type == type;
    return n >= count;
  });
}

std::vector<Event> Recorder::events() {
  std::lock_guard lock(mutex_);
  return events_;
}

int Recorder::count(ZavoEventType type) {
  std::lock_guard lock(mutex_);
  int n = 0;
  for (const auto& e : events_) n += e.type == type;
  return n;
}

void Recorder::clear() {
  std::lock_guard lock(mutex_);
  events_.clear();
}

std::string fixture_shared() { return std::string(ZAVO_SOURCE_DIR) + "/tests/fixtures/shared"; }

CoreHarness::CoreHarness(std::string shared) { start(shared, user_.str()); }

// user_ is created here too, but the core does not use it: user() names that other folder, not
// user_dir.
CoreHarness::CoreHarness(std::string shared, const std::string& user_dir) { start(shared, user_dir); }

void CoreHarness::start(const std::string& shared, const std::string& user_dir) {
  ZavoCoreConfig config{};
  config.struct_size = sizeof config;
  config.shared_data_dir = shared.c_str();
  config.user_data_dir = user_dir.c_str();
  config.event_callback = &Recorder::callback;
  config.event_user_data = &recorder_;
  EXPECT_EQ(zavo_core_create(&config, &core_), ZAVO_STATUS_OK);
  wait_idle();
}

// Destroys the core before the members go, so events sent up to then still find recorder_ alive.
CoreHarness::~CoreHarness() { zavo_core_destroy(core_); }

void CoreHarness::wait_idle() {
  // Deployment ends with a notification from librime's maintenance thread; the state flips
  // before is_maintaining does, so wait on both.
  for (int i = 0; i < 6000; ++i) {
    if (zavo_core_deploy_state(core_) != ZAVO_DEPLOY_RUNNING && !zavo_core_is_maintaining(core_))
      break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (i == 5999) ADD_FAILURE() << "deployment did not end";
  }
  // Events reach the callback from the core's event thread, after the state flipped: wait
  // until every deploy that started has its end delivered, so a test's clear() is final.
  // The queue is quiet for a few rounds too, for an end posted but not yet picked up.
  size_t seen = recorder_.events().size();
  int quiet = 0;
  for (int i = 0; i < 500; ++i) {
    const int started = recorder_.count(ZAVO_EVENT_DEPLOY_START);
    const int ended = recorder_.count(ZAVO_EVENT_DEPLOY_SUCCESS) +
                      recorder_.count(ZAVO_EVENT_DEPLOY_FAILURE);
    const size_t now = recorder_.events().size();
    // An arrival restarts the run: with 4 seen, rounds that read 5, 5, 5, 5 give 0, 1, 2, 3, and
    // only the fourth may return.
    quiet = now == seen ? quiet + 1 : 0;
    seen = now;
    if (ended >= started && quiet >= 3) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ADD_FAILURE() << "deployment end was not delivered";
}

ZavoSession* activated_session(ZavoCore* core) {
  ZavoSession* session = nullptr;
  EXPECT_EQ(zavo_session_create(core, &session), ZAVO_STATUS_OK);
  if (!session) return nullptr;
  ZavoHostInfo host{sizeof(ZavoHostInfo), "org.example.editor", false};
  Snap s;
  EXPECT_EQ(zavo_session_activate(session, &host, s.out()), ZAVO_STATUS_OK);
  return session;
}

// out() releases the snapshot before it, so last holds only the final key's; with no letters it is
// left as it was.
void type(ZavoSession* session, const std::string& letters, Snap& last) {
  for (char c : letters) {
    ASSERT_EQ(zavo_session_process_key(session, c, 0, last.out()), ZAVO_STATUS_OK);
  }
}

}  // namespace zavo::test

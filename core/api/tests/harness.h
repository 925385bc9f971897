// Shared helpers for the core's tests: temporary folders, an event recorder and a core on the
// fixture schemas.
#pragma once

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/include/zavo_core.h"

namespace zavo::test {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::filesystem::path& path() const { return path_; }
  std::string str() const { return path_.string(); }

 private:
  std::filesystem::path path_;
};

struct Event {
  ZavoEventType type;
  const ZavoSession* session;
  bool has_text;
  std::string text;
  std::thread::id thread;
};

class Recorder {
 public:
  static void callback(void* user, ZavoEventType type, const ZavoSession* session,
                       const char* text);
  // Waits until an event of `type` arrived (bounded; returns false on give-up).
  bool wait_for(ZavoEventType type, int count = 1);
  std::vector<Event> events();
  int count(ZavoEventType type);
  void clear();

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<Event> events_;
};

std::string fixture_shared();

// A core over the fixture schemas with a fresh user folder, deployed.
class CoreHarness {
 public:
  explicit CoreHarness(std::string shared = fixture_shared());
  // The same over a user folder the test keeps, which outlives the core.
  CoreHarness(std::string shared, const std::string& user_dir);
  ~CoreHarness();
  ZavoCore* core() const { return core_; }
  Recorder& recorder() { return recorder_; }
  const TempDir& user() const { return user_; }
  // Waits until librime's maintenance is over.
  void wait_idle();

 private:
  void start(const std::string& shared, const std::string& user_dir);
  TempDir user_;
  Recorder recorder_;
  ZavoCore* core_ = nullptr;
};

// Releases a snapshot at scope end.
struct Snap {
  const ZavoSnapshot* s = nullptr;
  ~Snap() { zavo_snapshot_release(s); }
  const ZavoSnapshot* operator->() const { return s; }
  const ZavoSnapshot** out() {
    zavo_snapshot_release(s);
    s = nullptr;
    return &s;
  }
};

// A session of `core` activated for an ordinary editor; null (with a test failure) if none.
ZavoSession* activated_session(ZavoCore* core);

// Types ASCII letters one by one; returns the last snapshot.
void type(ZavoSession* session, const std::string& letters, Snap& last);

}  // namespace zavo::test

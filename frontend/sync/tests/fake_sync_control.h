// What a test sees and sets of the stand-in core's device sync (fake_sync_core.cpp).
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "frontend/core/core_api.h"

struct FakeSyncControl {
  std::mutex mutex;
  std::condition_variable wake;
  std::vector<std::string> calls;
  ZavoSyncEventCallback callback = nullptr;
  void* user = nullptr;
  ZavoStatus create_status = 0;
  ZavoStatus start_status = 0;
  int32_t start_port = 47321;
  ZavoStatus status = 0;  // of pair, confirm, now, set_peer, forget
  std::string identity = R"({"id":"zv00000000000000aa","name":"desk"})";
  std::string peers = "[]";
  int destroy_delay_ms = 0;
  bool hold_calls = false;  // sync_now waits while true (under mutex)
  std::atomic<int> in_call{0};
  std::atomic<int> live{0};
  std::atomic<bool> destroyed_during_call{false};

  void reset() {
    std::lock_guard lock(mutex);
    calls.clear();
    create_status = start_status = status = 0;
    start_port = 47321;
    identity = R"({"id":"zv00000000000000aa","name":"desk"})";
    peers = "[]";
    destroy_delay_ms = 0;
    hold_calls = false;
    destroyed_during_call = false;
  }
};

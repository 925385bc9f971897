// The object behind a ZavoCore handle.
#pragma once

#include <atomic>
#include <cstdio>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <string>

#include "core/api/ai_breaker.h"
#include "core/api/event_queue.h"
#include "core/api/rime_core.h"
#include "core/include/zavo_core.h"

#define ZAVO_CORE_VERSION "0.1.0"

namespace zavo::input {

// Turns whatever escapes an entry point into status 8: no exception crosses the C interface.
template <typename F>
ZavoStatus guarded(F&& f) noexcept {
  try {
    return f();
  } catch (const std::bad_alloc&) {
    return ZAVO_STATUS_INTERNAL;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "zavo: internal error: %s\n", e.what());
    return ZAVO_STATUS_INTERNAL;
  } catch (...) {
    return ZAVO_STATUS_INTERNAL;
  }
}

}  // namespace zavo::input

struct ZavoCore {
  std::string shared_data_dir;
  std::string user_data_dir;
  std::string log_dir;
  std::string state_dir;
  std::string app_name;
  std::string distribution_name;
  std::string distribution_code_name;
  std::string distribution_version;
  ZavoEventCallback event_callback = nullptr;
  void* event_user_data = nullptr;
  std::unique_ptr<zavo::input::EventQueue> events;
  std::unique_ptr<zavo::input::AiBreaker> breaker;
  std::unique_ptr<zavo::input::RimeCoreState, zavo::input::RimeCoreStateDeleter> rime;
  std::atomic<int64_t> swap_generation{0};
  std::mutex swap_mutex;
};

namespace zavo::input {

// The AI state value of a core, including the breaker's trip and pause.
int32_t current_ai_state(const ZavoCore* core);
// "0.1.0-<git commit>"
std::string build_identifier();

}  // namespace zavo::input

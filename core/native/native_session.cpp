#include "core/native/native_session.h"

#include <atomic>

namespace zavo::input::native {

namespace {
std::atomic<uint64_t> create_calls{0};
}

std::unique_ptr<NativeSession> NativeSession::create(uint64_t rime_id) {
  create_calls.fetch_add(1, std::memory_order_relaxed);
  return nullptr;
}

uint64_t native_create_count() { return create_calls.load(std::memory_order_relaxed); }

// No direct user-dictionary handles are held yet.
void release_idle_user_dict_handles(bool force) {}

}  // namespace zavo::input::native

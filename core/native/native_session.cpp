#include "core/native/native_session.h"

namespace zavo::input::native {

std::unique_ptr<NativeSession> NativeSession::create(uint64_t rime_id) { return nullptr; }

// No direct user-dictionary handles are held yet.
void release_idle_user_dict_handles(bool force) {}

}  // namespace zavo::input::native

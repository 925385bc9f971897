// The companion of one librime session that runs the core's own candidate logic.
// Until that logic is built, no schema gets one and sessions run on plain librime.
#pragma once

#include <cstdint>
#include <memory>

namespace zavo::input {
struct SnapshotData;
}

namespace zavo::input::native {

class NativeSession {
 public:
  // Null when the schema of the librime session does not use the core's components.
  static std::unique_ptr<NativeSession> create(uint64_t rime_id);
  virtual ~NativeSession() = default;

  virtual uint64_t rime_id() const = 0;
  virtual void after_rime() = 0;
  // Bit 0x100 set: the core decided the key (low byte: consumed); clear: send to librime.
  virtual uint16_t before_key(int32_t keycode, int32_t modifiers) = 0;
  virtual void fill_snapshot(SnapshotData& data) = 0;
  virtual bool select_on_page(int index) = 0;
  virtual bool highlight_on_page(int index) = 0;
  virtual bool forget_on_page(int index) = 0;
  virtual bool change_page(bool backward) = 0;
  virtual bool untouched() const = 0;
  virtual void host_edit(int kind, int amount) = 0;
};

// How often a native session was asked for (once per schema or librime session change).
uint64_t native_create_count();

// Releases user-dictionary handles no session used for a while (all of them with force).
void release_idle_user_dict_handles(bool force);

}  // namespace zavo::input::native

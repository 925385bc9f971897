#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "frontend/core/core_library.h"

namespace zavo::platform {
class SignalThread;
}

namespace zavo::frontend {

class Snapshot;

// Owns one created core; every call goes through the table of the library that created it.
// Destroying the last reference destroys the core (clearing the SIGTERM target first).
class CoreHandle : public std::enable_shared_from_this<CoreHandle> {
 public:
  struct SwapOption {
    std::string text;
    int64_t start = 0;
    int64_t end = 0;
    std::optional<double> margin;
  };

  // Null when the core refuses to start.
  static std::shared_ptr<CoreHandle> create(std::shared_ptr<CoreLibrary> library,
                                            const std::string& shared_data_dir,
                                            const std::string& user_data_dir,
                                            ZavoEventCallback event_callback);
  ~CoreHandle();
  CoreHandle(const CoreHandle&) = delete;
  CoreHandle& operator=(const CoreHandle&) = delete;

  ZavoCore* raw() const { return raw_; }
  const std::shared_ptr<CoreLibrary>& library() const { return library_; }
  const ZavoCoreApi& api() const { return *library_->api(); }

  std::optional<ZavoAiStatus> ai_status() const;
  std::optional<std::vector<SwapOption>> cursor_swap(const std::string& text, int32_t cursor) const;
  std::optional<std::string> schema_string(const std::string& key) const;
  std::optional<bool> schema_bool(const std::string& key) const;
  std::pair<ZavoStatus, std::string> deleted_words_list_json(const char* query, int32_t offset,
                                                             int32_t limit) const;
  std::pair<ZavoStatus, std::string> restore_deleted_word_json(const char* dict,
                                                               const char* raw_code,
                                                               const char* text) const;
  ZavoDeployState deploy_state() const { return api().zavo_core_deploy_state(raw_); }

  // Copies a core-owned string and gives it back to the same library.
  std::optional<std::string> take_string(char* s) const;

  // The core that SIGTERM marks as a planned exit, guarded by signal_lock().
  static std::mutex& signal_lock();
  static void set_signal_target_locked(ZavoCore* core, const ZavoCoreApi* api);
  static std::pair<ZavoCore*, const ZavoCoreApi*> signal_target_locked();
  // Creates (once) the SIGTERM handling: mark the target core's exit as planned, then end the
  // process at once with status 0. SIGTERM must be blocked (see block_signals). Caller holds
  // signal_lock().
  static platform::SignalThread* sigterm_source_locked();
  // What the SIGTERM handler does, without ending the process (tests).
  static void mark_planned_exit_of_target();

 private:
  CoreHandle(std::shared_ptr<CoreLibrary> library, ZavoCore* raw)
      : raw_(raw), library_(std::move(library)) {}

  ZavoCore* raw_;
  std::shared_ptr<CoreLibrary> library_;
};

// One input session of a core; keeps its core alive.
class SessionHandle {
 public:
  static std::shared_ptr<SessionHandle> create(std::shared_ptr<CoreHandle> core);
  ~SessionHandle();
  SessionHandle(const SessionHandle&) = delete;
  SessionHandle& operator=(const SessionHandle&) = delete;

  ZavoSession* raw() const { return raw_; }
  const std::shared_ptr<CoreHandle>& core() const { return core_; }

  std::shared_ptr<Snapshot> activate(const char* app_id, bool secure_input) const;
  std::shared_ptr<Snapshot> deactivate() const;
  std::shared_ptr<Snapshot> process_key(int32_t keycode, int32_t modifiers) const;
  std::shared_ptr<Snapshot> command(int32_t command, int32_t argument) const;
  std::shared_ptr<Snapshot> snapshot() const;
  std::shared_ptr<Snapshot> set_option(const char* name, bool value) const;
  std::optional<bool> get_option(const char* name) const;
  std::shared_ptr<Snapshot> select_schema(const char* schema_id) const;
  void set_host_context(const char* text_before_cursor, uint64_t generation) const;

 private:
  SessionHandle(std::shared_ptr<CoreHandle> core, ZavoSession* raw)
      : raw_(raw), core_(std::move(core)) {}
  std::shared_ptr<Snapshot> wrap(ZavoStatus status, const ZavoSnapshot* snapshot) const;

  ZavoSession* raw_;
  std::shared_ptr<CoreHandle> core_;
};

// A snapshot released through the library of its own core, whenever it goes.
class Snapshot {
 public:
  Snapshot(const ZavoSnapshot* ptr, std::shared_ptr<CoreHandle> core)
      : ptr_(ptr), core_(std::move(core)) {}
  ~Snapshot();
  Snapshot(const Snapshot&) = delete;
  Snapshot& operator=(const Snapshot&) = delete;

  const ZavoSnapshot& operator*() const { return *ptr_; }
  const ZavoSnapshot* operator->() const { return ptr_; }
  const ZavoSnapshot* get() const { return ptr_; }

 private:
  const ZavoSnapshot* ptr_;
  std::shared_ptr<CoreHandle> core_;
};

// Parses the cursor-swap text: "start\tend\tmargin\ttext" lines.
std::vector<CoreHandle::SwapOption> parse_swap_options(const std::string& text);

}  // namespace zavo::frontend

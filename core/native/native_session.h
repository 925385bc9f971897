// The companion of one librime session: it judges keys before librime, builds the merged
// candidate list from librime's menu through the session's pipeline, handles selection and
// paging itself, fills the snapshot and feeds commits to the reranking logic.
//
// Every operation takes the reranking logic's shared recursive mutex for its whole duration;
// librime signals fired inside an operation re-enter it on the same thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <string>
#include <utility>
#include <vector>

#include "core/logic/config_reader.h"
#include "core/logic/memory/recent_words.h"

namespace zavo::input {
struct SnapshotData;
}
namespace zavo::pipeline {
class Filter;
class Processor;
class Translator;
}  // namespace zavo::pipeline

namespace zavo::input::native {

class NativeSession {
 public:
  struct Impl;

  // Null for session id 0.
  static std::unique_ptr<NativeSession> create(uint64_t rime_id);
  explicit NativeSession(std::unique_ptr<Impl> impl);
  NativeSession(NativeSession&&) noexcept;
  NativeSession& operator=(NativeSession&&) noexcept;
  ~NativeSession();

  uint64_t rime_id() const;
  bool active() const;
  size_t highlighted() const;
  // The caller holds the shared lock.
  bool untouched() const;
  uint64_t compose_generation() const;

  // Bit 0x100 set: the core decided the key (low byte: consumed); clear: send to librime.
  uint16_t before_key(int32_t keycode, int32_t modifiers);
  void after_rime();
  void host_edit(int kind, int amount);

  bool select_on_page(int index);
  bool select_at(size_t index);
  bool highlight_on_page(int index);
  bool change_page(bool backward);
  bool forget_on_page(int index);
  bool forget_at(size_t index);
  bool act_at(size_t index, const std::string& action);
  // Text and comment of up to count entries from first.
  std::vector<std::pair<std::string, std::string>> candidates(size_t first, size_t count);

  void fill_snapshot(SnapshotData& data);

  Impl& impl() { return *impl_; }

 private:
  std::unique_ptr<Impl> impl_;
};

// One-time set-up of the process-wide native state; later calls do nothing.
void native_global_init(const std::string& log_dir);
// False while another thread runs a native session, or while a formula commit awaits the host.
bool can_prepare_raw_context();

// The recent-words configuration under `prefix` ("recent_boost_filter").
logic::RecentConfig read_recent_config(const logic::ConfigReader& reader,
                                       const std::string& prefix);

// Makers asked for tool names the add-on factories do not know (tests bring their own tools).
struct ExtraToolMakers {
  std::function<std::unique_ptr<pipeline::Translator>(std::string_view)> translator;
  std::function<std::unique_ptr<pipeline::Processor>(std::string_view)> processor;
  std::function<std::unique_ptr<pipeline::Filter>(std::string_view)> filter;
};
void set_extra_tool_makers(ExtraToolMakers makers);

// Whether the recent-words filter reorders for this raw input: lowercase letters, spaces and
// apostrophes only.
bool recent_filter_applies(std::string_view input);

// Which buffered items the recent-words filter hands on, in order: all of them without an
// order, else the named ones (each once; unknown indices skipped, unnamed items dropped).
std::vector<size_t> recent_emit_order(const std::optional<std::vector<int>>& order, size_t count);

// How often a native session was asked for (once per schema or librime session change).
uint64_t native_create_count();

// Releases user-dictionary handles no session used for a while (all of them with force).
void release_idle_user_dict_handles(bool force);

}  // namespace zavo::input::native

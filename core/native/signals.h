// The native session's hooks on a librime context, the key ledger that turns an abandoned
// composition into a commit notification, and raw commits the core makes itself.
#pragma once

#include <optional>

#include <boost/signals2/connection.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace rime {
class Context;
}

namespace zavo::input::native {

struct Notifiers {
  std::function<void(const std::string& option)> on_option;
  std::function<void()> on_select;
  std::function<void()> on_commit;
};

// Disconnects everything it holds when destroyed.
class Connections {
 public:
  Connections() = default;
  ~Connections();
  Connections(const Connections&) = delete;
  Connections& operator=(const Connections&) = delete;
  void add(boost::signals2::connection c) { list_.push_back(std::move(c)); }
  size_t size() const { return list_.size(); }

 private:
  std::vector<boost::signals2::connection> list_;
};

// Null when librime has no such session or no context.
std::shared_ptr<Connections> connect(uint64_t session_id, Notifiers notifiers);

// Direct user-dictionary access needs the librime layout it was written for.
bool userdict_layout_supported();
// Whether a running librime version is the one the core was built against.
bool rime_versions_match(const char* built, const char* running);
// For tests: the running version the gate sees (empty optional: the loaded library's).
void set_running_rime_version_for_test(std::optional<std::string> version);

std::vector<boost::signals2::connection> watch_key_ledger(rime::Context* ctx);
// True only while the ledger emits its synthetic commit notification on this thread.
bool key_ledger_resetting();
void record_raw_commit(uint64_t session_id, const std::string& text);

}  // namespace zavo::input::native

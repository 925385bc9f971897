#include "core/services/dicts/verify.h"

#include <rime/config.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "core/logic/temp_files.h"
#include "core/services/dicts/pipeline.h"
#include "core/services/dicts/text.h"

namespace zavo::input::dicts {

namespace {

constexpr int kMaintenancePolls = 1200;
constexpr int kCandidatesLooked = 100;
// A build of a list makes its table, its build file and librime's lock beside them.
constexpr uint64_t kInodesForPack = 16;

std::atomic<uint64_t> g_probe_session{0};

std::string full_check_marker(const std::string& user_dir) {
  return (P(root(user_dir)) / "full_check.txt").string();
}

// librime takes a session's selection for the user's: it writes the schema and its time of use
// to user.yaml, which the next session and the next start follow and the schema menu is sorted
// by. The probe's own selection is taken back, as the user's values were found.
class SelectionKept {
 public:
  SelectionKept(RimeApi* api, const std::string& schema_id)
      : api_(api), keys_{"var/previously_selected_schema", "var/schema_access_time/" + schema_id} {
    if (!api->user_config_open || !api->config_get_string || !api->config_set_string ||
        !api->config_clear || !api->config_close || !api->user_config_open("user", &config_))
      return;
    open_ = true;
    for (const std::string& key : keys_) found_.push_back(read(key));
  }
  ~SelectionKept() {
    if (!open_) return;
    bool changed = false;
    for (size_t i = 0; i < keys_.size(); ++i) {
      if (read(keys_[i]) == found_[i]) continue;
      changed = true;
      if (found_[i].first)
        api_->config_set_string(&config_, keys_[i].c_str(), found_[i].second.c_str());
      else
        api_->config_clear(&config_, keys_[i].c_str());
    }
    // The sessions still open share these values; the file is written now, not when they end.
    if (changed && config_.ptr) static_cast<rime::Config*>(config_.ptr)->Save();
    api_->config_close(&config_);
  }
  SelectionKept(const SelectionKept&) = delete;
  SelectionKept& operator=(const SelectionKept&) = delete;

 private:
  std::pair<bool, std::string> read(const std::string& key) {
    char value[256] = {0};
    if (!api_->config_get_string(&config_, key.c_str(), value, sizeof value)) return {false, ""};
    return {true, value};
  }
  RimeApi* api_;
  RimeConfig config_ = {};
  bool open_ = false;
  std::vector<std::string> keys_;
  std::vector<std::pair<bool, std::string>> found_;
};

bool probe(RimeApi* api, const Pending& p, const std::string& schema_id, std::string* reason) {
  if (p.pack.empty() || p.samples.empty()) return true;
  const SelectionKept kept(api, schema_id);  // outlives the session
  RimeSessionId session = api->create_session();
  if (session == 0) {
    *reason = "session_failed";
    return false;
  }
  g_probe_session.store(static_cast<uint64_t>(session));
  auto close = [&] {
    api->destroy_session(session);
    g_probe_session.store(0);
  };
  if (!api->select_schema(session, schema_id.c_str())) {
    *reason = "schema_failed";
    close();
    return false;
  }
  for (const auto& [word, reading] : p.samples) {
    api->clear_composition(session);
    api->simulate_key_sequence(session, reading.c_str());
    RimeCandidateListIterator it = {};
    if (!api->candidate_list_begin(session, &it)) continue;
    bool hit = false;
    for (int n = 0; n < kCandidatesLooked && api->candidate_list_next(&it); ++n) {
      if (it.candidate.text && word == it.candidate.text) {
        hit = true;
        break;
      }
    }
    api->candidate_list_end(&it);
    if (hit) {
      api->clear_composition(session);
      close();
      return true;
    }
  }
  api->clear_composition(session);
  *reason = "lookup_failed";
  close();
  return false;
}

}  // namespace

bool prepare(const std::string& user_dir) {
  bool started = false;
  // A pending installation another process holds is under way, not interrupted: that process
  // builds, checks and keeps it, and this one builds what it finds.
  if (claim_install(user_dir)) {
    recover(user_dir);
    started = install_next(user_dir, nullptr);
    if (!started) release_install(user_dir);
  }
  bool marker = remove_file(full_check_marker(user_dir));
  return started || marker;
}

bool consume_full_check(const std::string& user_dir) {
  return remove_file(full_check_marker(user_dir));
}

namespace detail {

VerifyResult verify_after_deploy(RimeApi* api, const std::string& user_dir,
                                 const std::string& schema_id, std::mutex* mu, int poll_ms,
                                 const std::atomic<bool>* stop) {
  Pending p;
  // Only the process that installed it checks it: another's is not this one's to keep or drop.
  if (!api || !holds_install(user_dir) || !read_pending(user_dir, &p)) return VerifyResult::none;
  bool busy = true;
  for (int i = 0; i < kMaintenancePolls; ++i) {
    if (stop && stop->load()) return VerifyResult::none;  // recovered at the next start
    if (!api->is_maintenance_mode()) {
      busy = false;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(poll_ms));
  }
  std::string reason;
  if (busy && api->is_maintenance_mode()) {
    reason = "maintenance_timeout";
  } else if (check_artifact(user_dir, p, &reason)) {
    bool ok;
    if (mu) {
      std::lock_guard<std::mutex> lock(*mu);
      ok = probe(api, p, schema_id, &reason);
    } else {
      ok = probe(api, p, schema_id, &reason);
    }
    if (ok) {
      // Without a written "active.txt" the previous pack is still the one in use: keep it.
      const bool committed = commit_pending(user_dir);
      release_install(user_dir);
      return committed ? VerifyResult::committed : VerifyResult::failed;
    }
  }
  // A build short of room is no broken list: it is tried again once the room is there.
  // Nor is one whose build waited on librime past the bound, nor a probe that got no session:
  // both go by themselves, and the list is tried again at the next start.
  const uint64_t room = room_for_pack(user_dir, p);
  uint64_t free = 0, inodes = 0;
  const bool short_of_room =
      !busy && reason.rfind("table_", 0) == 0 &&
      ((zavo::logic::free_bytes(user_dir, &free) && free < room) ||
       (zavo::logic::free_inodes(user_dir, &inodes) && inodes < kInodesForPack));
  const bool passing = busy || reason == "session_failed";
  const bool removed = rollback_pending(user_dir, reason, short_of_room ? room : 0, passing);
  release_install(user_dir);
  if (removed) {
    write_atomic(full_check_marker(user_dir), reason + "\n");
    return VerifyResult::rolled_back;
  }
  return VerifyResult::failed;
}

}  // namespace detail

VerifyResult verify_after_deploy(RimeApi* api, const std::string& user_dir,
                                 const std::string& schema_id, std::mutex* mu,
                                 const std::atomic<bool>* stop) {
  return detail::verify_after_deploy(api, user_dir, schema_id, mu, 100, stop);
}

bool is_probe_session(uint64_t session_id) {
  return session_id != 0 && session_id == g_probe_session.load(std::memory_order_acquire);
}

const char* verify_result_name(VerifyResult r) {
  switch (r) {
    case VerifyResult::committed: return "committed";
    case VerifyResult::rolled_back: return "rolled_back";
    case VerifyResult::failed: return "failed";
    default: return "none";
  }
}

}  // namespace zavo::input::dicts

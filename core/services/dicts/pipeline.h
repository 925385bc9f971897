// Carries a composed candidate dictionary into use as a new generation, and keeps the last
// working one when the candidate turns out broken. All state lives in small key=value files in
// the dictionaries directory, so an installation cut short is rolled back on the next start.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace zavo::input::dicts {

inline constexpr const char kPatchFile[] = "zavo_dicts.yaml";

struct Pending {
  int64_t gen = 0;
  std::string pack;       // "zavo_ud_<gen>"; empty when the candidate has no entries
  std::string prev_pack;  // active when the installation began
  std::string signature;
  int64_t entries = 0;
  int64_t user_entries = -1;  // -1: not counted
  int64_t started_ms = 0;
  std::vector<std::pair<std::string, std::string>> samples;  // word, key sequence
};

// One process at a time installs a list and sees it through to its commit or roll-back: it
// holds the install lock ("install.lock" in the dictionaries directory) from before it looks
// for a pending installation until then. What stands at its name as no regular file is set
// aside; where the folder cannot be locked, a claim file made new ("install.claim", naming the
// process) stands for the lock. claim_install is false while another process holds either
// (that one's list is under way); true at once when this one does, or where the folder takes no
// file at all.
bool claim_install(const std::string& user_dir);
void release_install(const std::string& user_dir);
bool holds_install(const std::string& user_dir);
// Whether another process holds the install lock or a live claim now.
// A process that found it held offers what that one installs only after a deploy once it is
// over.
bool install_held_elsewhere(const std::string& user_dir);

bool read_pending(const std::string& user_dir, Pending* out);
bool install_next(const std::string& user_dir, Pending* out);
// False when "active.txt" could not be written; the pending build and the previous pack stay.
bool commit_pending(const std::string& user_dir);
// True when the pending pack differed from the active one (its files were removed).
// With room_needed, the build failed for want of room: the list is tried again once the user
// folder's disk has that many bytes free, not refused as a broken one.
// With `passing`, the build failed for a reason that goes by itself (librime busy past the
// wait): nothing is recorded, and the next start tries the list again.
bool rollback_pending(const std::string& user_dir, const std::string& message,
                      uint64_t room_needed = 0, bool passing = false);
// The room an installation's build may take: four times its source, and a MiB.
uint64_t room_for_pack(const std::string& user_dir, const Pending& pending);
bool recover(const std::string& user_dir);
bool check_artifact(const std::string& user_dir, const Pending& pending, std::string* reason);
void forget_failure(const std::string& user_dir);

namespace detail {
std::string pending_text(const Pending& p);
std::string patch_text(const std::string& pack);
void remove_pack(const std::string& user_dir, const std::string& pack);
void write_status(const std::string& user_dir, const std::string& state,
                  const std::string& message);
}  // namespace detail

}  // namespace zavo::input::dicts

// What keeps a killed process from costing the user anything: the learning of a commit reaches
// the disk shortly after it, an unfinished rebuild is redone at the next start, a dictionary that
// does not load gets one full rebuild, and librime's log files stay few.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

namespace zavo::input {

struct RimeCoreState;

// ---- the marker of unfinished maintenance ----
// In a folder of its own: librime takes any change to the user folder itself for a changed
// source, so a file coming and going there would make every start rebuild.
inline constexpr const char kMaintenanceMarker[] = "zavo/maintenance_unfinished";
// Written (and on the disk) before librime starts rewriting its compiled files.
void mark_maintenance_started(const std::string& user_dir);
void clear_maintenance_marker(const std::string& user_dir);
bool maintenance_unfinished(const std::string& user_dir);
// The deploy under way waits for room: the marker says so, for the next start to tell.
void mark_maintenance_waiting_for_room(const std::string& user_dir);
bool maintenance_waited_for_room(const std::string& user_dir);

// ---- a build under way ----
// Every process holds this lock shared from the start of its build to the record of it; a
// start that finds it held knows that compiled files other than the record says are another
// process's build under way, which it must not set aside.
inline constexpr const char kBuildingLock[] = "zavo/building.lock";
class BuildingLock {
 public:
  explicit BuildingLock(const std::string& user_dir);
  ~BuildingLock();
  BuildingLock(const BuildingLock&) = delete;
  BuildingLock& operator=(const BuildingLock&) = delete;

 private:
  int fd_ = -1;
};
// Another process holds kBuildingLock (a folder that cannot be locked has none).
bool another_process_builds(const std::string& user_dir);

// ---- librime's compiled files ----
// The room a rebuild of build/ has, worked out once per start or deploy. librime (as we build
// it) writes each compiled file beside the one in place, reserving the disk as it writes, and
// puts it in place only once whole, so a build short of room fails and the build in place
// stays; a deploy is tried whenever the margin for librime's log, user.yaml and the record is
// there. A failure is taken for broken files (and repaired) only
// when the disk held all a rebuild could take: every compiled file again, or for a first
// build a few times the sources in both folders.
// Inodes count as room too: a disk with bytes free but no inode left takes no build file.
struct BuildRoom {
  bool known = false;  // false: nothing is known, librime decides
  uint64_t free = 0;
  uint64_t margin = 1u << 20;
  uint64_t whole = 0;
  bool inodes_known = false;  // false: the file system counts none
  uint64_t inodes = 0;
  uint64_t inode_margin = 8;
  uint64_t inodes_whole = 0;
  bool to_try() const {
    return !known || (free >= margin && (!inodes_known || inodes >= inode_margin));
  }
  bool to_repair() const {
    return !known || (free >= whole && (!inodes_known || inodes >= inodes_whole));
  }
  // What is short for a try (or, with `whole`, for a rebuild of everything): "N KiB free where
  // a rebuild needs about M KiB", or the same of inodes.
  std::string shortfall(bool whole) const;
};
BuildRoom room_for_rebuild(const std::string& user_dir, const std::string& shared_dir);

// librime throws on some torn compiled files (an empty one it cannot map, one without its format
// mark) before it gets to rebuild them, so these are found and moved out of its way first.
inline constexpr const char kBuildAside[] = "zavo/build_aside";
// Moves the compiled files in build/ that cannot be used (unreadable, empty, zero-filled, without
// librime's format mark, a prism cut short, other than the record of the last finished build
// says; a compiled configuration without a record, when a rebuild has room) into kBuildAside,
// replacing what an earlier call set aside there; librime then rebuilds them from the sources.
// Returns how many were moved.
int set_aside_unusable_build(const std::string& user_dir, const BuildRoom& room);
// Tests: called with each build file's path between that listing and the look at the file, as
// when another builder puts it in place in that moment; null for none.
void build_file_listed_hook_for_test(void (*hook)(const std::string& path));
// What serves while a deploy waits: " and the build in place stays", or, for a user folder
// without a compiled table and prism yet, that nothing is offered until the deploy is done.
const char* while_waiting(const std::string& user_dir);
// Moves the whole of build/ to kBuildAside, so that librime rebuilds everything from the sources.
bool set_aside_whole_build(const std::string& user_dir);
// Sets aside every entry librime or the core may open that is no regular file after its links
// (a FIFO, a device, a socket, a folder): each YAML and text file at the user folder's top and
// each file of a "*.userdb" folder. A FIFO there would hang the deploy or the session, a folder
// fail the deploy. A link whose target cannot be reached now stays: the file is missing for now.
// Returns how many were set aside.
int set_aside_odd_sources(const std::string& user_dir);
// The leftovers of a killed start: the record's and the user.yaml copy's temporary files, and
// what a repair set aside (back in place when build/ itself went with it). True when a set-aside
// of compiled files was dropped, so that the start must rebuild in full.
bool sweep_build_leftovers(const std::string& user_dir);
// Puts back a build/ that set_aside_whole_build moved, when the rebuild made nothing better.
bool restore_whole_build(const std::string& user_dir);
// Removes what was set aside (once the build in use works).
void drop_build_aside(const std::string& user_dir);

// ---- the record of a finished build ----
// librime rewrites its compiled files in place: a kill part way (or a copy cut short) can leave
// a prefix that still parses, or a prism whose mapping crashes. After a deploy librime reports
// finished, each compiled file's size, time and digest are kept here, written last, after the
// files were flushed; set_aside_unusable_build also sets aside what differs from it.
inline constexpr const char kBuildRecord[] = "zavo/build_record.tsv";
bool record_build(const std::string& user_dir);
// After this process itself finished rewriting build/<name> outside a deploy: its entry follows.
void record_build_file(const std::string& user_dir, const std::string& name);

// ---- librime's record of the user folder ----
// user.yaml (the last build's time, saved options) left empty or zero-filled by a kill comes back
// from the copy kept at the last start that worked. True when it was restored.
bool restore_user_record(const std::string& user_dir);
// Keeps that copy, in the folder of the maintenance marker.
void keep_user_record(const std::string& user_dir);

// ---- librime's log files ----
struct LogLimits {
  size_t files = 12;
  uint64_t bytes = 8ull << 20;
};
// Removes librime's older log files ("<app_name>.<host>.<user>.log.<level>.<time>.<pid>.log") in
// log_dir beyond the newest that fit the limits; those of running processes stay. Returns how
// many went.
int prune_rime_logs(const std::string& log_dir, const std::string& app_name,
                    LogLimits limits = {});

// The background worker of one core state.
class Upkeep {
 public:
  // How long after a commit its learning is written: long enough to batch a burst of commits,
  // well within a second.
  static constexpr std::chrono::milliseconds kFlushDelay{400};
  // How often a deploy that waits for room looks at the disk again.
  static constexpr std::chrono::seconds kRoomPoll{5};
  // How often a core that found another process installing a word list looks whether it is done.
  static constexpr std::chrono::milliseconds kInstallPoll{250};

  explicit Upkeep(RimeCoreState* state);
  ~Upkeep();
  Upkeep(const Upkeep&) = delete;
  Upkeep& operator=(const Upkeep&) = delete;

  // Called on the key path after a commit: one atomic exchange; the worker is woken only when
  // no write is already due.
  void note_commit() {
    if (!flush_due_.exchange(true, std::memory_order_acq_rel)) wake();
  }
  // After librime's maintenance (or a start without one): look at whether every schema's
  // dictionary loads and the deploy succeeded; when not, rebuild in full, then from the sources
  // alone.
  void request_dictionary_check();
  // The room worked out by the start or deploy under way, and whether it asked for a full
  // check (what a deploy that waits for room asks for again).
  void note_build_room(const BuildRoom& room, bool full_check);
  // A deploy found another process installing a word list: once that install is over (committed
  // or rolled back), this core deploys again, so that it offers what was installed.
  void follow_install();
  // Ends the worker; learning still due is written first.
  void stop();

  // Tests: how many learning writes and dictionary checks ran.
  uint64_t flushes() const { return flushes_.load(); }
  uint64_t checks() const { return checks_.load(); }

 private:
  void wake();
  void run();
  void flush_learning();
  void check_dictionaries();
  void resume_waiting_deploy();
  // False while the install followed is still under way (or this core's deploy still runs).
  bool deploy_after_install();
  // Sleeps up to d; false when stopping.
  bool pause(std::chrono::milliseconds d);

  RimeCoreState* state_;
  std::atomic<bool> flush_due_{false};
  std::mutex mutex_;
  std::condition_variable cv_;
  bool stopping_ = false;
  bool check_due_ = false;
  BuildRoom room_;
  bool full_check_ = false;
  bool following_install_ = false;
  // 0: nothing tried; 1: the unusable files set aside and a full rebuild asked for; 2: the whole
  // build/ set aside and rebuilt from the sources; 3: that did not help either.
  int repair_stage_ = 0;
  std::atomic<uint64_t> flushes_{0};
  std::atomic<uint64_t> checks_{0};
  std::thread thread_;
};

}  // namespace zavo::input

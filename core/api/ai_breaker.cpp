/*
 * Decides whether the AI may run, from crashes of earlier runs and from timeouts and hangs in this
 * one. start() reads the saved state and a one-letter marker: an 'A' still there means the last
 * run ended while the AI was allowed, which counts as a crash, and enough of them set trip 1 and
 * withdraw permission. on_outcome() answers timeouts with pauses that grow and a hang with trip 2,
 * which leaves permission in place. State is guarded by mutex_, which methods ending in _locked
 * expect to be held; marker_mutex_ guards just the marker's descriptor and is taken after mutex_.
 * Hooks are called with mutex_ held.
 */
#include "core/api/ai_breaker.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <sstream>

#include "core/logic/files.h"
#include "core/logic/temp_files.h"
#include "platform/sys/replace_file.h"

namespace zavo::input {
namespace {

constexpr char kStateFile[] = "zavo_ai_breaker.txt";
constexpr char kMarkerFile[] = "zavo_ai_run";
// The text holds no '=', so load_locked() skips the line.
constexpr char kHeader[] = "# Zavo AI 熔断状态，由输入法维护。删除本文件等于手动恢复\n";

// The whole text has to be a number in range: "12x", "+5", " 5" and an empty string are refused.
// `out` may be changed even then ("12x" leaves 12), so use it only after true.
bool parse_i64(const std::string& text, int64_t* out) {
  if (text.empty()) return false;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, *out);
  return ec == std::errc() && ptr == end;
}

const char* trip_name(int32_t trip) {
  return trip == 1 ? "crashes" : trip == 2 ? "stalled" : "none";
}

}  // namespace

std::string utf8_join_path(const std::string& dir, const std::string& name) {
  if (dir.empty()) return name;
  return (std::filesystem::path(dir) / name).string();
}

// Touches no file; reading the state and opening the marker wait for start().
AiBreaker::AiBreaker(std::string state_dir, std::string build_id, bool available,
                     BreakerPolicy policy, Hooks hooks)
    : state_dir_(std::move(state_dir)),
      build_id_(std::move(build_id)),
      available_(available),
      policy_(policy),
      hooks_(std::move(hooks)) {}

// Closing writes no letter, so an 'A' stays for the next start to count unless an exit was marked
// before.
AiBreaker::~AiBreaker() {
  std::lock_guard lock(marker_mutex_);
  if (marker_fd_ >= 0) ::close(marker_fd_);
  marker_fd_ = -1;
}

// Milliseconds of wall-clock time since the Unix epoch, since tripped_at_ is saved and has to mean
// the same in a later process.
int64_t AiBreaker::now() const {
  if (hooks_.clock) return hooks_.clock();
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

void AiBreaker::changed() const {
  if (hooks_.on_change) hooks_.on_change();
}

bool AiBreaker::allowed_locked() const {
  // Trip 2 is not a bar here: on_activate() tries to recover from a stall only while this holds.
  return available_ && user_enabled_ && trip_ != 1 && !exiting_;
}

// Lines without '=', unknown keys and values that are not numbers are skipped, leaving the member
// as it was, so a damaged line costs only its own value.
void AiBreaker::load_locked() {
  // A regular file only: a FIFO in its place must not hang the start.
  std::string text;
  if (zavo::logic::read_file_text(utf8_join_path(state_dir_, kStateFile), text, 1 << 16)) {
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
      const size_t eq = line.find('=');
      if (eq == std::string::npos) continue;
      const std::string key = line.substr(0, eq), value = line.substr(eq + 1);
      if (key == "build") {
        stored_build_ = value;
        continue;
      }
      int64_t n;
      if (!parse_i64(value, &n)) continue;
      // Counters cannot be negative: "-3" is read as 0. A crash count too large for 32 bits, such
      // as 5000000000, becomes 4294967295.
      const uint64_t clamped = n < 0 ? 0 : static_cast<uint64_t>(n);
      if (key == "enabled") user_enabled_ = n != 0;
      else if (key == "crashes") consecutive_crashes_ = static_cast<uint32_t>(std::min<uint64_t>(clamped, UINT32_MAX));
      else if (key == "trip") { if (n == 1) trip_ = 1; }
      else if (key == "tripped_at") tripped_at_ = n;
      else if (key == "total_crashes") total_crashes_ = clamped;
      else if (key == "total_trips") total_trips_ = clamped;
      else if (key == "total_stalls") total_stalls_ = clamped;
    }
  }
  // A time without a trip means nothing, whatever the file says.
  if (trip_ == 0) tripped_at_ = 0;
}

// Writes the whole state each time. persisted_ tells whether the latest save worked, not whether
// an earlier one did.
bool AiBreaker::save_locked() {
  if (state_dir_.empty()) {
    persisted_ = false;
    return false;
  }
  std::string text = kHeader;
  text += "version=2\n";
  text += "build=" + build_id_ + "\n";
  text += std::string("enabled=") + (user_enabled_ ? "1" : "0") + "\n";
  text += "crashes=" + std::to_string(consecutive_crashes_) + "\n";
  // A stall belongs to the running process, so trip 2 is saved as 0, and its time likewise; only
  // its totals outlive the run.
  text += std::string("trip=") + (trip_ == 1 ? "1" : "0") + "\n";
  text += "tripped_at=" + std::to_string(trip_ == 1 ? tripped_at_ : 0) + "\n";
  text += "total_crashes=" + std::to_string(total_crashes_) + "\n";
  text += "total_trips=" + std::to_string(total_trips_) + "\n";
  text += "total_stalls=" + std::to_string(total_stalls_) + "\n";

  const std::string path = utf8_join_path(state_dir_, kStateFile);
  // A temporary file of this writer's own: the start-up sweep takes only those of writers gone.
  const bool ok = zavo::sys::replace_file(path, text);
  persisted_ = ok;
  return ok;
}

// Returns the bytes written, or a negative number when the marker is not open or the write fails.
int AiBreaker::write_marker(char letter) {
  // Its own lock: a planned exit may write from any thread while the destructor closes it.
  std::lock_guard lock(marker_mutex_);
  if (marker_fd_ < 0) return marker_fd_;
  const char bytes[2] = {letter, '\n'};
  // Always at offset 0, so the newest letter replaces the last one. The bytes go to the kernel
  // without a buffer in the process, so they outlive its crash.
  return static_cast<int>(::pwrite(marker_fd_, bytes, 2, 0));
}

// Takes marker_mutex_ alone, so it need not wait for a hook running under mutex_. Like every
// letter but 'A', 'P' is not counted as a crash.
int AiBreaker::mark_planned_exit() { return write_marker('P'); }

// Publishes the permission when it differs from the last published value; the first call publishes
// even a false. The marker is written before the hook runs, so a crash while the AI is being
// started counts and one while it is being stopped does not.
void AiBreaker::sync_allowed_locked(bool notify) {
  allowed_ = allowed_locked();
  // After clean_exit() no letter may replace its 'C'.
  if (exiting_) return;
  if (published_ && published_allowed_ == allowed_) return;
  const bool had = published_;
  published_ = true;
  published_allowed_ = allowed_;
  if (allowed_) {
    allowed_since_ = now();
    write_marker('A');
  } else {
    write_marker('R');
  }
  if (hooks_.on_allowed) hooks_.on_allowed(allowed_);
  if (notify && had) changed();
}

// The order matters: the old marker is read before sync_allowed_locked() overwrites it, and the
// new crash count is saved before the AI is allowed to run again.
bool AiBreaker::start() {
  std::lock_guard lock(mutex_);
  // A second call must not count the same marker again; it reports only how the latest save went.
  if (started_) return persisted_;
  started_ = true;
  // A killed process may have left its state file's temporary copy behind.
  if (!state_dir_.empty()) zavo::logic::remove_stale_temp_files(state_dir_);
  load_locked();
  bool crashed = false;
  if (!state_dir_.empty()) {
    const std::string marker = utf8_join_path(state_dir_, kMarkerFile);
    const int fd = zavo::sys::open_user_file(marker, O_RDWR | O_CREAT, 0644);
    if (fd >= 0) {
      char first = 0;
      // A marker just created is empty, so the read returns 0 bytes and a first run counts no
      // crash.
      crashed = ::pread(fd, &first, 1, 0) == 1 && first == 'A';
      std::lock_guard marker_lock(marker_mutex_);
      marker_fd_ = fd;
    }
  }
  // Another build gets a fresh try after a crash trip. A count that had not yet tripped is carried
  // over, and with no saved build nothing is lifted.
  if (!stored_build_.empty() && stored_build_ != build_id_ && trip_ == 1) {
    trip_ = 0;
    consecutive_crashes_ = 0;
    tripped_at_ = 0;
  }
  if (crashed) {
    ++total_crashes_;
    if (policy_.crash_trip) ++consecutive_crashes_;
  }
  if (policy_.crash_trip) {
    // With a threshold of 3, a saved count of 2 and a marker of 'A' make 3, and the trip is set
    // now.
    if (trip_ == 0 && consecutive_crashes_ >= policy_.crash_threshold) {
      trip_ = 1;
      tripped_at_ = now();
      ++total_trips_;
    }
  } else {
    // With crash trips switched off, a trip saved earlier is lifted as well.
    if (trip_ == 1) {
      trip_ = 0;
      tripped_at_ = 0;
    }
    consecutive_crashes_ = 0;
  }
  const bool saved = save_locked();
  sync_allowed_locked(false);
  // Taken only now because sync_allowed_locked() locks marker_mutex_ itself to write the letter.
  std::lock_guard marker_lock(marker_mutex_);
  return saved && marker_fd_ >= 0;
}

// The length doubles with each level up to the maximum: a base of 1000 and a maximum of 5000 give
// 1000, 2000, 4000, then 5000. The loop stops once the maximum is reached, so a high level does
// not keep doubling.
void AiBreaker::start_pause_locked() {
  int64_t d = policy_.pause_base_ms;
  for (int32_t i = 0; i < pause_level_ && d < policy_.pause_max_ms; ++i) d *= 2;
  const int64_t length = std::min(d, policy_.pause_max_ms);
  ++pause_level_;
  busy_until_ = now() + length;
  consecutive_timeouts_ = 0;
  ++total_pauses_;
  in_backoff_ = true;
  if (hooks_.on_pause) hooks_.on_pause(length);
  changed();
}

// Ends a pause and forgets its level. The hook hears 0 only if there was something to end; calling
// changed() is left to the caller.
void AiBreaker::clear_pause_locked() {
  const bool active = in_backoff_ || pause_level_ != 0;
  pause_level_ = 0;
  busy_until_ = 0;
  in_backoff_ = false;
  if (active && hooks_.on_pause) hooks_.on_pause(0);
}

// Callers clear any pause first, so a stall and a pause are not in force together. It counts as a
// stall and as a trip.
void AiBreaker::enter_stall_locked() {
  trip_ = 2;
  tripped_at_ = now();
  consecutive_timeouts_ = 0;
  ++total_stalls_;
  ++total_trips_;
  if (hooks_.on_stall) hooks_.on_stall(true);
  save_locked();
  changed();
}

void AiBreaker::try_recover_stall_locked() {
  if (trip_ != 2) return;
  // Still busy means still stalled. Without a probe, the first attempt recovers.
  if (hooks_.busy_probe && hooks_.busy_probe()) return;
  trip_ = 0;
  tripped_at_ = 0;
  if (hooks_.on_stall) hooks_.on_stall(false);
  // Recovery resumes with the longest pause: the level whose length reaches the maximum.
  int32_t k = 0;
  // With a base of 1000 and a maximum of 5000, k is 3, which start_pause_locked() turns into 8000
  // cut to 5000. The base has to be above 0, or the doubling never gets there.
  for (int64_t d = policy_.pause_base_ms; d < policy_.pause_max_ms; d *= 2) ++k;
  pause_level_ = k;
  start_pause_locked();
}

// Forgets the crash count once the AI has been allowed for stable_ms without a break. No timer
// does this; it is checked on a good outcome and on activation.
void AiBreaker::maybe_mark_stable_locked() {
  if (consecutive_crashes_ != 0 && published_ && published_allowed_ &&
      now() - allowed_since_ >= policy_.stable_ms) {
    consecutive_crashes_ = 0;
    save_locked();
  }
}

void AiBreaker::on_outcome(int outcome) {
  std::lock_guard lock(mutex_);
  if (!available_ || !user_enabled_ || trip_ == 1 || exiting_) return;
  // During a stall an outcome of any kind only prompts a recovery attempt and is not counted.
  if (trip_ == 2) {
    try_recover_stall_locked();
    return;
  }
  auto stalled = [this] {
    return hooks_.stall_probe && hooks_.stall_probe() >= static_cast<double>(policy_.hang_ms);
  };
  switch (outcome) {
    case kOutcomeExcused:
      // An excused outcome is no timeout, but it can still reveal a hang.
      if (stalled()) {
        clear_pause_locked();
        enter_stall_locked();
      }
      break;
    case kOutcomeTimeout:
      ++total_timeouts_;
      if (stalled()) {
        clear_pause_locked();
        enter_stall_locked();
        break;
      }
      ++consecutive_timeouts_;
      // With a threshold of 3, the third timeout in a row starts a pause. After that in_backoff_
      // stays set until a good outcome, so a single timeout starts the next, longer one.
      if (in_backoff_ || consecutive_timeouts_ >= policy_.soft_threshold) start_pause_locked();
      break;
    case kOutcomeOk: {
      consecutive_timeouts_ = 0;
      // Read before clear_pause_locked() resets both members.
      const bool active = in_backoff_ || pause_level_ != 0;
      clear_pause_locked();
      if (active) changed();
      maybe_mark_stable_locked();
      break;
    }
    default:
      break;
  }
}

void AiBreaker::on_activate() {
  std::lock_guard lock(mutex_);
  maybe_mark_stable_locked();
  if (allowed_locked()) try_recover_stall_locked();
}

void AiBreaker::set_user_enabled(bool enabled) {
  std::lock_guard lock(mutex_);
  if (user_enabled_ == enabled) return;
  user_enabled_ = enabled;
  save_locked();
  const bool before = published_allowed_;
  const bool had = published_;
  sync_allowed_locked(true);
  // sync_allowed_locked() reports the change itself when the permission flips. When it does not,
  // as during a crash trip, the setting has still changed and is reported here.
  if (had && published_allowed_ == before) changed();
  if (!had) changed();
}

void AiBreaker::set_crash_trip(bool on) {
  std::lock_guard lock(mutex_);
  if (policy_.crash_trip == on) return;
  policy_.crash_trip = on;
  // Turning it on only changes the policy, since crashes are counted in start(). Turning it off
  // also lifts a trip and the count behind it.
  if (on) return;
  const bool cleared = trip_ == 1;
  if (cleared) {
    trip_ = 0;
    tripped_at_ = 0;
  }
  consecutive_crashes_ = 0;
  save_locked();
  const bool before = published_allowed_;
  sync_allowed_locked(true);
  if (cleared && published_allowed_ == before) changed();
}

// Clears the crash trip, both running counts and the pause, but keeps the totals. A stall ends
// only if the probe no longer reports busy.
void AiBreaker::reset() {
  std::lock_guard lock(mutex_);
  const int32_t old_trip = trip_;
  const bool pause_active = in_backoff_ || pause_level_ != 0;
  if (trip_ == 1) {
    trip_ = 0;
    tripped_at_ = 0;
  }
  consecutive_crashes_ = 0;
  consecutive_timeouts_ = 0;
  clear_pause_locked();
  save_locked();
  const bool before = published_allowed_;
  sync_allowed_locked(true);
  if (trip_ == 2) {
    try_recover_stall_locked();
    if (trip_ == 2) return;
    // Recovery has just begun its longest pause; a reset drops it so that work resumes at once.
    clear_pause_locked();
    changed();
    return;
  }
  if ((old_trip != 0 || pause_active) && published_allowed_ == before) changed();
}

void AiBreaker::clean_exit() {
  std::lock_guard lock(mutex_);
  if (exiting_) return;
  // Set before the letter is written, and later outcomes and permission changes then leave the
  // marker alone.
  exiting_ = true;
  write_marker('C');
}

BreakerStatus AiBreaker::status_locked() const {
  BreakerStatus s;
  s.available = available_;
  s.user_enabled = user_enabled_;
  s.allowed = allowed_;
  s.trip = trip_;
  s.consecutive_crashes = consecutive_crashes_;
  s.consecutive_timeouts = consecutive_timeouts_;
  s.tripped_at = tripped_at_;
  if (busy_until_ <= 0) {
    s.busy = false;
    s.busy_until = 0;
  } else {
    // Worked out from the clock at each call: a pause that has run out shows as not busy with a
    // time of 0, while pause_level keeps its value until a good outcome or a reset.
    s.busy = now() < busy_until_;
    s.busy_until = s.busy ? busy_until_ : 0;
  }
  s.pause_level = pause_level_;
  s.total_crashes = total_crashes_;
  s.total_trips = total_trips_;
  s.total_timeouts = total_timeouts_;
  s.total_pauses = total_pauses_;
  s.total_stalls = total_stalls_;
  s.persisted = persisted_;
  return s;
}

BreakerStatus AiBreaker::status() const {
  std::lock_guard lock(mutex_);
  return status_locked();
}

BreakerPolicy AiBreaker::policy() const {
  std::lock_guard lock(mutex_);
  return policy_;
}

std::string AiBreaker::diagnostics_json() const {
  BreakerStatus s;
  BreakerPolicy p;
  {
    // Both copies are taken under one lock so that they agree; the text is built after it is
    // released.
    std::lock_guard lock(mutex_);
    s = status_locked();
    p = policy_;
  }
  auto b = [](bool v) { return v ? "true" : "false"; };
  std::string out = "{";
  out += std::string("\"available\":") + b(s.available);
  out += std::string(",\"user_enabled\":") + b(s.user_enabled);
  out += std::string(",\"allowed\":") + b(s.allowed);
  // The values are numbers, booleans and fixed words, so nothing needs escaping.
  out += std::string(",\"trip\":\"") + trip_name(s.trip) + "\"";
  out += std::string(",\"busy\":") + b(s.busy);
  out += ",\"busy_until_unix_ms\":" + std::to_string(s.busy ? s.busy_until : 0);
  out += ",\"pause_level\":" + std::to_string(s.pause_level);
  out += ",\"consecutive_crashes\":" + std::to_string(s.consecutive_crashes);
  out += ",\"consecutive_timeouts\":" + std::to_string(s.consecutive_timeouts);
  out += ",\"tripped_at_unix_ms\":" + std::to_string(s.tripped_at);
  out += ",\"total_crashes\":" + std::to_string(s.total_crashes);
  out += ",\"total_trips\":" + std::to_string(s.total_trips);
  out += ",\"total_timeouts\":" + std::to_string(s.total_timeouts);
  out += ",\"total_pauses\":" + std::to_string(s.total_pauses);
  out += ",\"total_stalls\":" + std::to_string(s.total_stalls);
  out += ",\"crash_threshold\":" + std::to_string(p.crash_threshold);
  out += ",\"soft_threshold\":" + std::to_string(p.soft_threshold);
  out += ",\"hang_ms\":" + std::to_string(p.hang_ms);
  out += std::string(",\"persisted\":") + b(s.persisted) + "}";
  return out;
}

}  // namespace zavo::input

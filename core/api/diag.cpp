/*
 * Turns each key event into a fixed-size record and, when the menu after a letter looks wrong,
 * writes the recent records out as text. diag_after_key_locked drives it: it classifies the key,
 * stores the record in the ring kept in the core state, tests the snapshot for anomalies, then
 * builds the report and hands it to diag_append. The ring, dump count and last dump time belong to
 * the state and span sessions, while the id and key times belong to the session.
 */
#include "core/api/diag.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <mutex>

#include "core/api/core.h"
#include "platform/sys/replace_file.h"

namespace zavo::input {
namespace {

constexpr size_t kRing = 24;
constexpr int64_t kDumpGapMs = 30000;
constexpr uint32_t kMaxDumps = 200;
constexpr uintmax_t kRotateBytes = 262144;
constexpr int kMaxTotal = 300;

// Caps only the upper end, so a small negative value such as -1 passes through a signed T
// unchanged.
template <typename T>
T clamp_to(long long v, long long hi) {
  return static_cast<T>(v > hi ? hi : v);
}

std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char* fmt, ...) {
  char buf[1024];
  va_list args;
  va_start(args, fmt);
  const int n = std::vsnprintf(buf, sizeof buf, fmt, args);
  va_end(args);
  if (n < 0) return {};
  if (static_cast<size_t>(n) < sizeof buf) return std::string(buf, n);
  std::string out(n + 1, '\0');
  // The first pass consumed the argument list, so it is restarted. vsnprintf returned the full
  // length: a 1500-byte result misses the 1024-byte buffer and is printed again into 1501 bytes,
  // the last for the terminator that resize drops.
  va_start(args, fmt);
  std::vsnprintf(out.data(), out.size(), fmt, args);
  va_end(args);
  out.resize(n);
  return out;
}

}  // namespace

char diag_key_class(int32_t keycode, int32_t modifiers) {
  // The order of the tests matters. Releases go first because bit 30 would also pass the `~0x3`
  // test below and be classed 'C'.
  if (modifiers & (1 << 30)) return 'r';
  if (keycode >= 65505 && keycode <= 65518) return 'M';
  // Shift and Caps Lock (bits 0 and 1) are left out, so Shift+a reaches the letter tests and gives
  // 'U', while Control+a gives 'C'.
  if (modifiers & ~0x3) return 'C';
  if (keycode == 32) return 'S';
  if (keycode >= '0' && keycode <= '9') return 'D';
  const bool shift = modifiers & 1;
  if ((keycode >= 'A' && keycode <= 'Z') || (keycode >= 'a' && keycode <= 'z' && shift)) return 'U';
  if (keycode >= 'a' && keycode <= 'z') return 'L';
  switch (keycode) {
    case 65288: return 'B';
    case 65289: return 'T';
    case 65293: return 'R';
    case 65307: return 'E';
    default: break;
  }
  if (keycode >= 65361 && keycode <= 65364) return 'A';
  if (keycode == 65360 || (keycode >= 65365 && keycode <= 65367)) return 'G';
  return keycode < 127 ? 'P' : 'O';
}

std::string diag_time_text(int64_t unix_ms) {
  const time_t secs = static_cast<time_t>(unix_ms / 1000);
  struct tm local {};
  localtime_r(&secs, &local);
  char buf[32];
  std::strftime(buf, sizeof buf, "%m-%d %H:%M:%S", &local);
  return format("%s.%03d", buf, static_cast<int>(unix_ms % 1000));
}

bool diag_append(const std::string& user_dir, const std::string& text) {
  // Allocated once and never destroyed, so a thread still writing while the process exits finds a
  // valid mutex.
  static std::mutex* file_mutex = new std::mutex;
  std::lock_guard lock(*file_mutex);
  namespace fs = std::filesystem;
  const fs::path file = fs::path(user_dir) / "zavo_diag.txt";
  std::error_code ec;
  const uintmax_t size = fs::file_size(file, ec);
  // A missing file sets `ec` and skips the rotation. The size is tested before the append, so the
  // file may pass the limit by the length of one text.
  if (!ec && size > kRotateBytes) {
    fs::path old = file;
    old += ".old";
    fs::rename(file, old, ec);  // replaces an older one
  }
  const int fd = zavo::sys::open_user_file(file.string(), O_WRONLY | O_APPEND | O_CREAT, 0644);
  if (fd < 0) return false;
  const bool ok = zavo::sys::write_all(fd, text);
  // close comes first in the expression so that the descriptor is released even when the write
  // failed.
  return ::close(fd) == 0 && ok;
}

void diag_after_key_locked(RimeCoreState* state, RimeSessionState* session, RimeApi* api,
                           uint64_t session_id, int32_t keycode, int32_t modifiers, bool handled,
                           const SnapshotData& snapshot) {
  if (!state || !session || !api || !session_id) return;
  // Keys typed in secure input (password fields) leave no trace: their classes and timing
  // would tell a password's shape.
  if (session->secure_input) return;
  const int64_t now = state->diag_now_ms();
  const std::string input = snapshot.raw_input.value_or("");
  if (session->diag_id == 0) {
    // Ids start at 1, since 0 marks a session that has none yet.
    session->diag_id = ++state->diag_sessions;
    if (session->first_key_ms == 0) session->first_key_ms = now;
  }
  const char cls = diag_key_class(keycode, modifiers);
  KeyRecord rec;
  rec.time_ms = now;
  rec.gap_ms = session->last_key_ms == 0 ? -1 : now - session->last_key_ms;
  rec.sid = session->diag_id;
  rec.key = cls;
  rec.handled = handled;
  rec.last_page = snapshot.is_last_page;
  rec.input_len = clamp_to<uint16_t>(static_cast<long long>(input.size()), 65535);
  rec.page = clamp_to<int16_t>(snapshot.page_no, 32767);
  rec.count = clamp_to<int16_t>(static_cast<long long>(snapshot.candidates.size()), 32767);
  rec.page_size = clamp_to<int16_t>(snapshot.page_size, 32767);
  rec.highlight = clamp_to<int16_t>(snapshot.highlighted, 32767);
  rec.ai = snapshot.ai_state;
  // Modifiers and releases leave the time alone, so a gap runs from the last real key: 'a' at
  // 1000, Shift at 1200 and 'b' at 1300 give 'b' a gap of 300.
  if (cls != 'M' && cls != 'r') session->last_key_ms = now;
  if (state->recent_keys.size() < kRing) {
    state->recent_keys.push_back(rec);
  } else {
    state->recent_keys[state->recent_pos] = rec;
  }
  // Once the ring is full this is the index of the oldest record: the 25th key overwrites slot 0
  // and leaves 1 here.
  state->recent_pos = (state->recent_pos + 1) % kRing;

  // The record is already stored; from here on only a handled lowercase letter with 2 to 12 bytes
  // of pure letter or apostrophe input can lead to a dump.
  if (!handled || cls != 'L' || input.size() < 2 || input.size() > 12) return;
  if (input[0] == 'i' || input[0] == 'u' || input[0] == 'v') return;
  for (char c : input)
    if (!((c >= 'a' && c <= 'z') || c == '\'')) return;
  std::string anomaly;
  if (snapshot.page_no != 0) anomaly += "page ";
  if (snapshot.highlighted > 0) anomaly += "highlight ";
  const size_t count = snapshot.candidates.size();
  if (count == 0) {
    anomaly += "empty ";
  } else {
    // A page size of 2 expects 2 candidates, a size of 5 expects 3, and an unknown size (0) also
    // 3. Longer inputs may rightly have few matches, so only those up to 6 bytes are tested.
    const uint32_t expected = snapshot.page_size == 0 ? 3 : std::min<uint32_t>(snapshot.page_size, 3);
    if (input.size() <= 6 && count < expected) anomaly += "few ";
  }
  if (anomaly.empty()) return;
  if (state->dumps > kMaxDumps - 1) return;
  if (state->last_dump_ms != 0 && now - state->last_dump_ms < kDumpGapMs) return;
  // Counted before the menu is walked and the file written, so a failed write also uses up a dump
  // and starts the 30-second wait.
  state->last_dump_ms = now;
  ++state->dumps;

  int total = 0;
  // Counts candidates beyond the current page, stopping at 300, which the report shows as "300+".
  // The iterator is ended only if it was begun.
  RimeCandidateListIterator it = {nullptr, 0, {nullptr, nullptr, nullptr}};
  if (api->candidate_list_begin(session_id, &it)) {
    while (total < kMaxTotal && api->candidate_list_next(&it)) ++total;
    api->candidate_list_end(&it);
  }
  std::string opts;
  for (const char* name : {"ascii_mode", "ascii_punct", "ai_rerank", "ai_stage2",
                           "search_single_char", "traditionalization", "emoji", "full_shape",
                           "ai_no_log"})
    opts += format(" %s=%d", name, api->get_option(session_id, name) ? 1 : 0);
  size_t open_sessions;
  {
    // Held just for the count, not while the report is formatted and written.
    std::lock_guard lock(state->sessions_mutex);
    open_sessions = state->sessions.size();
  }

  std::string text = format(
      "=== %s core anomaly=%s sid=%u age_s=%lld input_len=%zu page=%u count=%zu page_size=%u "
      "highlight=%d last_page=%d total=%d%s ai=%d schema=%s sessions=%zu dump=%u\n",
      diag_time_text(now).c_str(), anomaly.c_str(), session->diag_id,
      static_cast<long long>((now - session->first_key_ms) / 1000), input.size(),
      snapshot.page_no, count, snapshot.page_size, snapshot.highlighted,
      snapshot.is_last_page ? 1 : 0, total, total >= kMaxTotal ? "+" : "", snapshot.ai_state,
      snapshot.schema_id.c_str(), open_sessions, state->dumps);
  text += "opts:" + opts + "\n";
  text += "recent keys (oldest first): time gap_ms sid key handled input_len page "
          "count/page_size highlight last_page ai\n";
  const size_t n = state->recent_keys.size();
  // A partly filled ring starts at slot 0; a full one starts at its oldest record and wraps, so
  // with recent_pos 5 the order is 5 to 23, then 0 to 4.
  const size_t start = n < kRing ? 0 : state->recent_pos;
  for (size_t k = 0; k < n; ++k) {
    const KeyRecord& r = state->recent_keys[(start + k) % n];
    text += format("  %s %lld s%u %c %d %u %d %d/%d %d %d %d\n", diag_time_text(r.time_ms).c_str(),
                   static_cast<long long>(r.gap_ms), r.sid, r.key, r.handled ? 1 : 0,
                   static_cast<unsigned>(r.input_len), r.page, r.count, r.page_size, r.highlight,
                   r.last_page ? 1 : 0, r.ai);
  }
  diag_append(state->core->user_data_dir, text);
}

}  // namespace zavo::input

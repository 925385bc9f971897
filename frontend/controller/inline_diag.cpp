/*
 * Keeps a short history of core snapshots and logs where insertions leave the host's caret, as
 * tab-separated lines in the user data directory. note() turns a snapshot into a ring line, tagged
 * with the event given to setCurrentEvent(). The function returned by insert() performs the
 * insertion and, when logging is on, measures the client's ranges around it. When a commit is
 * longer than frontMarked, the ring is written out and emptied.
 */
#include "frontend/controller/inline_diag.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>

#include "frontend/app/zavo_app.h"
#include "frontend/controller/inline_composition.h"
#include "platform/runtime/loop.h"
#include "platform/sys/replace_file.h"

namespace zavo::frontend::InlineDiag {
namespace {

namespace fs = std::filesystem;
using platform::kNotFound;

// Borrowed, not owned: it has to be set back to null before the event dies, since note() reads
// through it.
const platform::InputEvent* g_current = nullptr;

int64_t wallMillis() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

double uptime() {
  return std::chrono::duration<double>(platform::main_loop().now()).count();
}

std::string num(int64_t v) { return v == kNotFound ? "-1" : std::to_string(v); }

// A coarse test by code range: × (0xD7) and ÷ (0xF7) are cut out, and scalars outside the ranges,
// such as Hangul at 0xAC00, count as not alphanumeric.
bool isAlnumScalar(uint32_t c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
         (c >= 0xC0 && c != 0xD7 && c != 0xF7 && c < 0x2000) || (c >= 0x3400 && c <= 0x9FFF);
}

// Key field of a note line: -2 for one letter or digit, else the key code.
int64_t keyField(const platform::InputEvent* e) {
  if (!e) return -1;
  if (e->type == platform::InputEvent::kKeyDown || e->type == platform::InputEvent::kKeyUp) {
    const auto& s = e->charactersIgnoringModifiers;
    // Two UTF-16 units are let through because one scalar above 0xFFFF takes two; the byte length
    // check below then rejects two separate characters.
    if (s && !s->empty() && utf16Length(*s) <= 2) {
      // one character: every scalar alphanumeric
      const unsigned char c0 = static_cast<unsigned char>((*s)[0]);
      uint32_t cp = c0;
      size_t len = c0 < 0x80 ? 1 : (c0 >> 5) == 6 ? 2 : (c0 >> 4) == 14 ? 3 : 4;
      if (len == s->size()) {
        // For é, bytes C3 A9, len is 2: C3 & 1F gives 3, then (3 << 6) | 29 gives E9 (all hex), so
        // the key is recorded as -2.
        cp = len == 1 ? c0 : (c0 & (0x7F >> len));
        for (size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>((*s)[k]) & 0x3F);
        if (isAlnumScalar(cp)) return -2;
      }
    }
    return e->keyCode;
  }
  if (e->type == platform::InputEvent::kFlagsChanged) return e->keyCode;
  return -3;
}

}  // namespace

State& state() {
  static State s;
  return s;
}

void setCurrentEvent(const platform::InputEvent* event) { g_current = event; }

bool isEnabled() {
  State& s = state();
  const double now = uptime();
  // The file test is cached for 60 seconds, so creating or removing the switch file can take that
  // long to be noticed. checkedAt starts at -1000 to make the first call look.
  if (now - s.checkedAt <= 60) return s.enabled;
  s.checkedAt = now;
  const auto& dir = ZavoApp::state().userDataURL;
  std::error_code ec;
  s.enabled = dir && fs::exists(*dir / "input_log.enabled", ec);
  return s.enabled;
}

void note(const ZavoSnapshot& snapshot) {
  State& s = state();
  const char* raw = rawInputOf(snapshot);
  std::string line = std::to_string(wallMillis()) + "\t" +
                     std::to_string(g_current ? g_current->type : -1) + "\t" +
                     std::to_string(keyField(g_current)) + "\t" +
                     std::to_string(raw ? utf16Length(raw) : -1) + "\t" +
                     std::to_string(utf16Length(snapshot.preedit ? snapshot.preedit : "")) + "\t" +
                     std::to_string(snapshot.commit_text ? utf16Length(snapshot.commit_text) : -1) +
                     "\t" + std::to_string(snapshot.candidate_count) + "\t" +
                     (snapshot.handled ? "1" : "0");
  while (s.ring.size() >= kRingLimit) s.ring.pop_front();
  s.ring.push_back(std::move(line));
}

Inserter insert(const std::shared_ptr<platform::TextClient>& client,
                const std::optional<std::string>& appID, int64_t frontMarked) {
  std::weak_ptr<platform::TextClient> weak = client;
  return [weak, appID, frontMarked](const std::string& text, platform::TextRange replacement) {
    auto client = weak.lock();
    if (!client) return;
    if (!isEnabled()) {
      client->insertText(text, replacement);
      return;
    }
    // Both ranges must be read before insertText, which can replace the marked text and move the
    // caret they describe.
    const platform::TextRange marked = client->markedRange();
    const platform::TextRange selected = client->selectedRange();
    client->insertText(text, replacement);
    const platform::TextRange after = client->selectedRange();
    const int64_t length = utf16Length(text);
    // A caret that ends right after the text has shift 0: with marked text at 10 and 2 units
    // inserted, a caret at 12 gives 12 - 10 - 2 = 0, and one still at 10 gives -2.
    const int64_t base = (marked.length >= 1 && marked.location != kNotFound) ? marked.location
                                                                               : selected.location;
    // Hosts may report anything: values no text can reach count as unknown.
    auto shift = [base, length](int64_t location) -> int64_t {
      constexpr int64_t kLimit = int64_t{1} << 53;
      if (location == kNotFound || base == kNotFound) return -9999;
      if (location < -kLimit || location > kLimit || base < -kLimit || base > kLimit) return -9999;
      return location - base - length;
    };
    const std::string app = appID.value_or("-");
    const int64_t now = wallMillis();
    std::string head = std::to_string(now) + "\t" + app + "\t" + std::to_string(length) + "\t" +
                       std::to_string(frontMarked) + "\t" + num(marked.location) + "\t" +
                       num(marked.length) + "\t" + num(selected.location) + "\t" +
                       num(selected.length) + "\t" + num(after.location) + "\t" +
                       std::to_string(shift(after.location));
    if (frontMarked < length) {
      State& s = state();
      std::string block = "# " + std::to_string(now) + " " + app + " commit=" +
                          std::to_string(length) + " marked=" + std::to_string(frontMarked) + "\n";
      for (const auto& l : s.ring) block += l + "\n";
      write(block, "inline_diag_ring.tsv");
      s.ring.clear();
    }
    // A second reading, since a host may settle its caret only after insertText returns. If the
    // client is gone by then, the line ends in -1 and -9999.
    platform::main_loop().post_after(platform::Millis(100), [weak, head, shift] {
      int64_t later = kNotFound;
      if (auto c = weak.lock()) later = c->selectedRange().location;
      write(head + "\t" + num(later) + "\t" + std::to_string(shift(later)) + "\n",
            "inline_diag.tsv");
    });
  };
}

void write(const std::string& text, const std::string& name) {
  const auto& dir = ZavoApp::state().userDataURL;
  if (!dir) return;
  const fs::path target = *dir / name;
  std::error_code ec;
  auto size = fs::file_size(target, ec);
  // ec is set when the file does not exist yet, which skips rotation. The size is tested before
  // appending, so a file can pass the limit by one write; a single .old file is kept.
  if (!ec && size > kRotateBytes) {
    fs::path old = target;
    old += ".old";
    fs::remove(old, ec);
    fs::rename(target, old, ec);
  }
  const int fd = zavo::sys::open_user_file(target.string(), O_WRONLY | O_CREAT | O_APPEND);
  if (fd < 0) return;
  zavo::sys::write_all(fd, text);
  ::close(fd);
}

}  // namespace zavo::frontend::InlineDiag

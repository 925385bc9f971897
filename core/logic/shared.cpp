/*
 * Holds the logic state that the whole process shares and reaches through shared(): word counts
 * that fade with use, a word list and a list of missing code points. Both lists come from files in
 * a given folder and are read again on demand, at most every few seconds unless forced. For the
 * code points, set_user_dir() names the folder, refresh() loads the ranges, and bad() and
 * missing() answer from the last load. GlyphGuard guards its data with a mutex; the counts and the
 * word list take no lock here.
 */
#include "core/logic/shared.h"

#include <algorithm>
#include <cmath>
#include <numeric>

#include "core/logic/files.h"
#include "core/logic/text.h"

namespace zavo::logic {
namespace {

// Digits beyond this bound are consumed but not added. The value stays below 2^44 and cannot wrap,
// yet is still too large for parse_range, which rejects the line.
constexpr uint64_t kHexCap = uint64_t{1} << 40;

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

uint64_t read_hex(const std::string& s, size_t& pos) {
  uint64_t v = 0;
  int d;
  while (pos < s.size() && (d = hex_value(s[pos])) >= 0) {
    if (v < kHexCap) v = v * 16 + static_cast<uint64_t>(d);
    ++pos;
  }
  return v;
}

// "4e00-9fff", "20000" or "20000-": a range of code points, both ends included.
bool parse_range(const std::string& line, uint32_t& start, uint32_t& end) {
  if (line.empty() || hex_value(line[0]) < 0) return false;
  size_t pos = 0;
  uint64_t a = read_hex(line, pos), b = a;
  if (pos < line.size() && line[pos] == '-') {
    ++pos;
    if (pos < line.size() && hex_value(line[pos]) >= 0) b = read_hex(line, pos);
  }
  if (b < a || b > 0xFFFFFFFFull) return false;
  start = static_cast<uint32_t>(a);
  end = static_cast<uint32_t>(b);
  return true;
}

}  // namespace

// The count fades with the number of bumps to any word, not with time. A word with value 1 at
// stamp 1, bumped again as the counter reaches 201, gets 1 * e^-1 + 1, about 1.37.
double SessionFreq::bump(const std::string& word) {
  ++counter;
  Entry& e = table[word];
  e.value = e.value * std::exp(static_cast<double>(e.stamp - counter) / 200.0) + 1;
  e.stamp = counter;
  return e.value;
}

// Fades the stored value up to the present counter without writing it back, so reading does not
// change later results.
double SessionFreq::eff(const std::string& word) const {
  auto it = table.find(word);
  if (it == table.end() || it->second.value <= 0) return 0;
  return it->second.value * std::exp(static_cast<double>(it->second.stamp - counter) / 200.0);
}

void SessionFreq::clear() {
  table.clear();
  counter = 0;
}

void WeirdWords::load(const std::string& dir, bool force) {
  int64_t now = now_sec();
  // A wall clock set back must not hold the old list until it catches up again.
  if (!force && loaded && now >= loaded_at && now - loaded_at <= 2) return;
  loaded = true;
  loaded_at = now;
  if (dir.empty()) return;
  std::vector<std::string> lines;
  std::set<std::string> fresh;
  if (read_lines(dir + "/weird_words.tsv", lines)) {
    for (const auto& l : lines) {
      std::string word = l.substr(0, l.find_first_of("\t\r\n"));
      if (!word.empty()) fresh.insert(std::move(word));
    }
  }
  // A file that cannot be read empties the list, while an empty dir returns earlier and keeps it.
  words = std::move(fresh);
}

void GlyphGuard::set_user_dir(const std::string& dir) {
  std::lock_guard<std::mutex> lock(mu_);
  std::string path = dir.empty() ? std::string() : dir + "/glyph_missing.txt";
  if (path == path_) return;
  path_ = std::move(path);
  seen_ = false;
  // No real file has size -1, so the next refresh() reads the new file even if it is as large as
  // the old one.
  size_ = -1;
  starts_.clear();
  ends_.clear();
}

void GlyphGuard::refresh(bool force) {
  std::lock_guard<std::mutex> lock(mu_);
  int64_t now = now_sec();
  if (!force && seen_ && now >= seen_at_ && now - seen_at_ <= 9) return;
  seen_ = true;
  seen_at_ = now;
  int64_t size = path_.empty() ? -1 : file_size(path_);
  if (size < 0) {
    starts_.clear();
    ends_.clear();
    size_ = -1;
    return;
  }
  // The size stands for the file's state: while it is the same, the parsed ranges stay.
  if (size == size_) return;
  std::vector<std::string> lines;
  read_lines(path_, lines);
  std::vector<std::pair<uint32_t, uint32_t>> ranges;
  for (const auto& l : lines) {
    uint32_t a, b;
    if (parse_range(l, a, b)) ranges.emplace_back(a, b);
  }
  // Ordered by start, a range can overlap only the last one kept, so a single pass joins them all.
  std::stable_sort(ranges.begin(), ranges.end(),
                   [](const auto& x, const auto& y) { return x.first < y.first; });
  starts_.clear();
  ends_.clear();
  // The halving search needs disjoint ranges: one that overlaps the previous one joins it, or a
  // code point inside the wider range could be reported as present.
  for (const auto& [a, b] : ranges) {
    if (!starts_.empty() && a <= ends_.back()) {
      ends_.back() = std::max(ends_.back(), b);
      continue;
    }
    starts_.push_back(a);
    ends_.push_back(b);
  }
  size_ = size;
}

size_t GlyphGuard::count() const {
  std::lock_guard<std::mutex> lock(mu_);
  return starts_.size();
}

// The caller holds mu_. Both ends of a range belong to it.
bool GlyphGuard::missing_locked(uint32_t cp) const {
  size_t lo = 0, hi = starts_.size();
  while (lo < hi) {
    size_t mid = (lo + hi) / 2;
    if (cp < starts_[mid]) {
      hi = mid;
    } else if (cp > ends_[mid]) {
      lo = mid + 1;
    } else {
      return true;
    }
  }
  return false;
}

bool GlyphGuard::bad(const std::string& text) const {
  std::lock_guard<std::mutex> lock(mu_);
  if (starts_.empty()) return false;
  // In UTF-8 the code points from U+2000 on begin with a byte from E2 to F4, so other text is
  // passed without decoding. Text that has such a byte but does not decode counts as bad.
  bool wide = std::any_of(text.begin(), text.end(), [](char c) {
    auto b = static_cast<unsigned char>(c);
    return b >= 0xE2 && b <= 0xF4;
  });
  if (!wide) return false;
  std::vector<uint32_t> cps;
  if (!utf8_decode(text, cps)) return true;
  for (uint32_t cp : cps)
    if (cp >= 0x2000 && missing_locked(cp)) return true;
  return false;
}

bool GlyphGuard::missing(uint32_t cp) const {
  std::lock_guard<std::mutex> lock(mu_);
  return missing_locked(cp);
}

Shared& shared() {
  static Shared instance;
  return instance;
}

}  // namespace zavo::logic

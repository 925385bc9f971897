#include "core/logic/overrides.h"

#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <locale.h>

#include "core/logic/files.h"
#include "core/logic/json.h"
#include "core/logic/text.h"

namespace zavo::logic {
namespace {

std::atomic<int64_t> g_change_seq{0};

constexpr int64_t kRecheckMs = 500;

int64_t steady_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

RuntimeOverrides::FileStamp stamp_of(const std::string& path) {
  namespace fs = std::filesystem;
  RuntimeOverrides::FileStamp s;
  std::error_code ec;
  if (!fs::is_regular_file(fs::status(path, ec)) || ec) return s;
  s.exists = true;
  auto size = fs::file_size(path, ec);
  s.size = ec ? 0 : static_cast<int64_t>(size);
  auto t = fs::last_write_time(path, ec);
  s.mtime = ec ? 0 : static_cast<int64_t>(t.time_since_epoch().count());
  return s;
}

std::string lower_ascii(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

bool split_kv(const std::string& line, std::string& key, std::string& value) {
  if (line.empty()) return false;
  char q = line[0];
  if (q == '\'' || q == '"') {
    size_t close = line.find(q, 1);
    if (close == std::string::npos || close + 1 >= line.size()) return false;
    size_t i = close + 1;
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    if (i >= line.size() || line[i] != ':') return false;
    key = line.substr(1, close - 1);
    value = strip(std::string_view(line).substr(i + 1));
    return !key.empty();
  }
  size_t colon = line.find(':');
  if (colon == std::string::npos || colon == 0) return false;
  key = strip(std::string_view(line).substr(0, colon));
  value = strip(std::string_view(line).substr(colon + 1));
  return !key.empty();
}

std::string unquote(const std::string& text) {
  std::string s = strip(text);
  if (s.size() >= 2 && (s[0] == '\'' || s[0] == '"') && s.back() == s[0])
    return s.substr(1, s.size() - 2);
  return s;
}

// Cuts a comment: a '#' opening the line, or one after a space or tab outside quotes.
std::string cut_comment(const std::string& line) {
  if (!line.empty() && line[0] == '#') return {};
  char quote = 0;
  for (size_t i = 0; i < line.size(); ++i) {
    char c = line[i];
    if (quote) {
      if (c == quote) quote = 0;
    } else if (c == '\'' || c == '"') {
      quote = c;
    } else if (c == '#' && i > 0 && (line[i - 1] == ' ' || line[i - 1] == '\t')) {
      return line.substr(0, i);
    }
  }
  return line;
}

bool is_space_byte(char c) {
  auto b = static_cast<unsigned char>(c);
  return b == 0x20 || (b >= 0x09 && b <= 0x0D);
}

// JSON's own number grammar; anything else the C library reads ("0x10", "+5", ".5") is not one.
bool is_json_number(const std::string& s) {
  size_t i = 0, n = s.size();
  auto digits = [&] {
    size_t from = i;
    while (i < n && s[i] >= '0' && s[i] <= '9') ++i;
    return i > from;
  };
  if (i < n && s[i] == '-') ++i;
  if (i < n && s[i] == '0') {
    ++i;
  } else if (!(i < n && s[i] >= '1' && s[i] <= '9') || !digits()) {
    return false;
  }
  if (i < n && s[i] == '.') {
    ++i;
    if (!digits()) return false;
  }
  if (i < n && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < n && (s[i] == '+' || s[i] == '-')) ++i;
    if (!digits()) return false;
  }
  return i == n;
}

// Malformed UTF-8 would make the JSON text invalid; such bytes become U+FFFD.
std::string valid_utf8(const std::string& s) {
  if (utf8_len(s) >= 0) return s;
  std::string out;
  size_t pos = 0;
  while (pos < s.size()) {
    auto b = static_cast<unsigned char>(s[pos]);
    size_t len = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    if (pos + len <= s.size() && utf8_len(std::string_view(s).substr(pos, len)) == 1) {
      out.append(s, pos, len);
      pos += len;
    } else {
      out += "\xEF\xBF\xBD";
      ++pos;
    }
  }
  return out;
}

}  // namespace

std::optional<double> parse_double_val(const std::string& text) {
  std::string s = strip(text);
  if (s.empty()) return std::nullopt;
  // The user's locale must not change what a number is.
  static locale_t c_locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  if (!c_locale) return std::nullopt;
  char* end = nullptr;
  double d = strtod_l(s.c_str(), &end, c_locale);
  if (end != s.c_str() + s.size() || !std::isfinite(d)) return std::nullopt;
  return d;
}

RuntimeOverrides::RuntimeOverrides() : seen_seq_(g_change_seq.load(std::memory_order_acquire)) {}

void RuntimeOverrides::notify_changed() { g_change_seq.fetch_add(1, std::memory_order_release); }

int64_t RuntimeOverrides::change_seq() { return g_change_seq.load(std::memory_order_acquire); }

void RuntimeOverrides::set_clock_ms(std::function<int64_t()> fn) {
  std::lock_guard<std::mutex> lock(mutex_);
  clock_ms_ = std::move(fn);
}

uint64_t RuntimeOverrides::refresh(const std::string& dir, bool force) {
  int64_t seq = g_change_seq.load(std::memory_order_acquire);
  std::lock_guard<std::mutex> lock(mutex_);
  int64_t now = clock_ms_ ? clock_ms_() : steady_ms();
  bool forced = dir != dir_ || force || seq != seen_seq_;
  if (!forced && examined_ && now - last_check_ms_ < kRecheckMs) return version_;
  examined_ = true;
  seen_seq_ = seq;
  last_check_ms_ = now;
  if (dir.empty()) {
    if (dir_.empty() && values_.empty()) return version_;
    dir_.clear();
    settings_stamp_ = rank_stamp_ = lumeric_stamp_ = FileStamp{};
    values_.clear();
    return ++version_;
  }
  std::string settings = dir + "/zavo_settings.yaml";
  std::string rank = dir + "/zavo_rank.yaml";
  std::string lumeric = dir + "/zavo_lumeric.yaml";
  FileStamp s = stamp_of(settings), r = stamp_of(rank), l = stamp_of(lumeric);
  bool changed = forced || !(s == settings_stamp_) || !(r == rank_stamp_) || !(l == lumeric_stamp_);
  dir_ = dir;
  settings_stamp_ = s;
  rank_stamp_ = r;
  lumeric_stamp_ = l;
  if (!changed) return version_;
  OverrideMap merged;
  std::string text;
  auto take = [&](const std::string& path, const FileStamp& st, bool lumeric_only) {
    if (!st.exists || !read_file_text(path, text)) return;
    for (auto& [k, v] : parse_patch_yaml(text)) {
      if (lumeric_only && k.rfind("lumeric/", 0) != 0) continue;
      merged[k] = v;
    }
  };
  take(rank, r, false);
  take(settings, s, false);
  take(lumeric, l, true);
  if (merged == values_) return version_;
  values_ = std::move(merged);
  return ++version_;
}

RuntimeOverrides::Snapshot RuntimeOverrides::snapshot() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return Snapshot{version_, values_};
}

std::optional<std::string> RuntimeOverrides::get_json(const std::string& dir,
                                                      const std::string& key, bool force) {
  refresh(dir, force);
  std::string value;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = values_.find(key);
    if (it == values_.end()) return std::nullopt;
    value = it->second;
  }
  std::string stripped = strip(value);
  std::string lowered = lower_ascii(stripped);
  if (lowered == "true" || lowered == "false") return lowered;
  if (auto d = parse_double_val(stripped)) {
    if (is_json_number(stripped)) return stripped;
    // "0x10", "+5", ".5" are numbers to the reader but not JSON: write them the JSON way.
    char buf[32];
    auto r = std::to_chars(buf, buf + sizeof buf, *d);
    return std::string(buf, r.ptr);
  }
  std::string out;
  json_escape_to(valid_utf8(value), out);
  return out;
}

void RuntimeOverrides::reset() {
  std::lock_guard<std::mutex> lock(mutex_);
  dir_.clear();
  version_ = 0;
  seen_seq_ = g_change_seq.load(std::memory_order_acquire);
  last_check_ms_ = 0;
  examined_ = false;
  settings_stamp_ = rank_stamp_ = lumeric_stamp_ = FileStamp{};
  values_.clear();
}

OverrideMap RuntimeOverrides::parse_patch_yaml(const std::string& text) {
  OverrideMap out;
  bool in_patch = false, skipping = false;
  size_t skip_indent = 0;
  size_t pos = 0;
  while (pos <= text.size()) {
    size_t nl = text.find('\n', pos);
    if (nl == std::string::npos && pos == text.size()) break;
    size_t end = nl == std::string::npos ? text.size() : nl;
    std::string line = text.substr(pos, end - pos);
    pos = nl == std::string::npos ? text.size() + 1 : nl + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    line = cut_comment(line);
    while (!line.empty() && is_space_byte(line.back())) line.pop_back();
    std::string content = strip(line);
    if (content.empty()) continue;
    size_t indent = 0;
    while (indent < line.size() && line[indent] == ' ') ++indent;
    std::string key, value;
    if (!in_patch) {
      if (indent == 0 && split_kv(content, key, value) && key == "patch" && value.empty()) {
        in_patch = true;
        skipping = false;
      }
      continue;
    }
    if (indent == 0) {
      if (!(split_kv(content, key, value) && key == "patch" && value.empty())) in_patch = false;
      skipping = false;
      continue;
    }
    if (skipping && indent > skip_indent) continue;
    skipping = false;
    if (content == "-" || content.rfind("- ", 0) == 0) continue;
    if (!split_kv(content, key, value)) continue;
    if (value.empty() || value == "|" || value == ">") {
      skipping = true;
      skip_indent = indent;
      continue;
    }
    if (value[0] == '{' || value[0] == '[') continue;
    out[key] = unquote(value);
  }
  return out;
}

const std::string* OverlayConfigReader::find(const std::string& path) const {
  auto it = snap_.values.find(path);
  return it == snap_.values.end() ? nullptr : &it->second;
}

std::optional<bool> OverlayConfigReader::get_bool(const std::string& path) const {
  if (const std::string* v = find(path)) {
    std::string s = lower_ascii(strip(*v));
    if (s == "1" || s == "on" || s == "yes" || s == "true") return true;
    if (s == "0" || s == "no" || s == "off" || s == "false") return false;
  }
  return base_.get_bool(path);
}

std::optional<int32_t> OverlayConfigReader::get_int(const std::string& path) const {
  if (const std::string* v = find(path)) {
    if (auto d = parse_double_val(*v)) {
      if (std::floor(*d) == *d && *d >= -2147483648.0 && *d <= 2147483647.0)
        return static_cast<int32_t>(*d);
    }
  }
  return base_.get_int(path);
}

std::optional<double> OverlayConfigReader::get_double(const std::string& path) const {
  if (const std::string* v = find(path))
    if (auto d = parse_double_val(*v)) return d;
  return base_.get_double(path);
}

std::optional<std::string> OverlayConfigReader::get_string(const std::string& path) const {
  if (const std::string* v = find(path)) return *v;
  return base_.get_string(path);
}

std::vector<std::string> OverlayConfigReader::get_list(const std::string& path) const {
  return base_.get_list(path);
}

std::vector<std::string> OverlayConfigReader::get_keys(const std::string& path) const {
  return base_.get_keys(path);
}

}  // namespace zavo::logic

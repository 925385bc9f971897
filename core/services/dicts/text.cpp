/*
 * Checks and converts the text that dictionary code handles, and reads, replaces and cleans up its
 * small state files. One strict UTF-8 decoder sits under the reading, code point and
 * well-formedness checks, so they agree on which bytes are malformed. State records are replaced
 * whole through temporary files, parsed back line by line, and leftovers of interrupted writes are
 * swept by recognising the target inside the temporary name. Failures come back as an empty or
 * false result, and the functions keep no state between calls.
 */
#include "core/services/dicts/text.h"

#include <sstream>
#include <system_error>

#include "core/logic/files.h"
#include "core/logic/text.h"
#include "platform/sys/replace_file.h"

namespace zavo::input::dicts {

namespace fs = std::filesystem;

namespace {

// One UTF-8 unit at `i`; false when malformed or cut off.
bool decode_one(std::string_view s, size_t& i, uint32_t& cp) {
  unsigned char b = static_cast<unsigned char>(s[i]);
  size_t len;
  // The lead byte gives the length and the top bits, and each following byte adds six more. For E4
  // B8 AD: 0x4, then 0x138, then 0x4E2D. A continuation byte in lead position is refused.
  if (b < 0x80) { cp = b; len = 1; }
  else if (b >= 0xC0 && b <= 0xDF) { cp = b & 0x1F; len = 2; }
  else if (b >= 0xE0 && b <= 0xEF) { cp = b & 0x0F; len = 3; }
  else if (b >= 0xF0 && b <= 0xF7) { cp = b & 0x07; len = 4; }
  else return false;
  // Callers keep `i` below the size, so the subtraction cannot wrap. `i` moves only once the whole
  // unit has been accepted.
  if (s.size() - i < len) return false;
  for (size_t k = 1; k < len; ++k) {
    unsigned char c = static_cast<unsigned char>(s[i + k]);
    if ((c & 0xC0) != 0x80) return false;
    cp = (cp << 6) | (c & 0x3F);
  }
  i += len;
  return true;
}

}  // namespace

// Works in two passes: the first maps each code point to a letter or a space and gives up on
// anything else, such as a tone digit; the second tidies the spaces. "Lü-Xing" becomes "lv xing".
std::string normalize_reading(std::string_view text) {
  std::string mapped;
  mapped.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    uint32_t cp;
    if (!decode_one(text, i, cp)) return {};
    if (cp == 0xDC || cp == 0xFC) mapped += 'v';
    else if (cp >= 'A' && cp <= 'Z') mapped += static_cast<char>(cp - 'A' + 'a');
    else if (cp >= 'a' && cp <= 'z') mapped += static_cast<char>(cp);
    else if (cp == '\t' || cp == ' ' || cp == '\'' || cp == '-') mapped += ' ';
    else if (cp == ':') {
      // The "u:" spelling also stands for ü: the colon turns the u just mapped into v, so "nu:e"
      // gives "nve". A colon after anything else makes the whole reading invalid.
      if (mapped.empty() || mapped.back() != 'u') return {};
      mapped.back() = 'v';
    } else {
      return {};
    }
  }
  std::string out;
  for (const auto& piece : split(mapped, ' ')) {
    // Leading, trailing and repeated separators leave empty pieces here; skipping them keeps
    // single spaces. Text made of separators alone ends up empty, like an invalid reading.
    if (piece.empty()) continue;
    if (!out.empty()) out += ' ';
    out += piece;
  }
  return out;
}

// Empty pieces are kept, so n separators give n + 1 pieces: "a,,b" yields "a", "" and "b", and
// empty text yields one empty piece.
std::vector<std::string> split(std::string_view text, char sep) {
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    size_t at = text.find(sep, start);
    if (at == std::string_view::npos) {
      out.emplace_back(text.substr(start));
      return out;
    }
    out.emplace_back(text.substr(start, at - start));
    start = at + 1;
  }
}

std::string trim(std::string_view text) {
  auto ws = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  size_t b = 0, e = text.size();
  while (b < e && ws(text[b])) ++b;
  while (e > b && ws(text[e - 1])) --e;
  return std::string(text.substr(b, e - b));
}

std::vector<uint32_t> codepoints(std::string_view text) {
  std::vector<uint32_t> out;
  out.reserve(text.size() < 64 ? text.size() : 64);
  size_t i = 0;
  while (i < text.size()) {
    uint32_t cp;
    if (!decode_one(text, i, cp)) return {};
    out.push_back(cp);
  }
  return out;
}

bool well_formed_utf8(std::string_view text) {
  size_t i = 0;
  uint32_t cp;
  while (i < text.size()) {
    // ASCII bytes are complete units, so they skip the decoder without changing the answer.
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      ++i;
      continue;
    }
    if (!decode_one(text, i, cp)) return false;
  }
  return true;
}

std::string clean_value(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c == '\r' || c == '\n') c = ' ';
  return out;
}

// U+3007, the ideographic zero, lies outside the ideograph ranges and is therefore tested by
// itself.
bool is_han(uint32_t cp) {
  return cp == 0x3007 || (cp >= 0x3400 && cp <= 0x4DBF) || (cp >= 0x4E00 && cp <= 0x9FFF) ||
         (cp >= 0xF900 && cp <= 0xFAFF) || (cp >= 0x20000 && cp <= 0x323AF);
}

void append_utf8(std::string& out, uint32_t cp) { out += zavo::logic::utf8_char(cp); }

std::string utf16_to_utf8(const unsigned char* b, size_t n, bool big_endian) {
  std::string out;
  if (n < 2) return out;
  auto unit = [&](size_t i) -> uint32_t {
    return big_endian ? (uint32_t(b[i]) << 8 | b[i + 1]) : (uint32_t(b[i + 1]) << 8 | b[i]);
  };
  out.reserve(n);
  // Steps over whole units only; an odd last byte is ignored.
  for (size_t i = 0; i + 1 < n; i += 2) {
    uint32_t u = unit(i);
    if (u == 0) break;
    // A high surrogate needs a complete second unit behind it. D840 DC00 gives 0x40 * 0x400 + 0 +
    // 0x10000 = 0x20000, and the extra step of 2 passes over the low half.
    if (u >= 0xD800 && u <= 0xDBFF && i + 3 < n) {
      uint32_t lo = unit(i + 2);
      if (lo >= 0xDC00 && lo <= 0xDFFF) {
        append_utf8(out, (u - 0xD800) * 0x400 + (lo - 0xDC00) + 0x10000);
        i += 2;
        continue;
      }
    }
    append_utf8(out, u);
  }
  return out;
}

std::string file_stem_name(const std::string& path) {
  size_t slash = path.rfind('/');
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  auto ends = [&](std::string_view suf) {
    return name.size() >= suf.size() && name.compare(name.size() - suf.size(), suf.size(), suf) == 0;
  };
  // The longer suffix must be tried before ".yaml", or "a.dict.yaml" would become "a.dict". The
  // size checks keep the result from being empty when a name is nothing but a suffix: ".txt" stays
  // ".txt".
  if (ends(".dict.yaml") && name.size() > 10) return name.substr(0, name.size() - 10);
  if (ends(".yaml") && name.size() >= 6) return name.substr(0, name.size() - 5);
  if (ends(".txt") && name.size() >= 5) return name.substr(0, name.size() - 4);
  if (ends(".scel") && name.size() >= 6) return name.substr(0, name.size() - 5);
  return name;
}

fs::path P(const std::string& s) { return fs::path(s); }

std::string root(const std::string& user_dir) { return (P(user_dir) / "zavo_dicts").string(); }

bool valid_name(std::string_view s) {
  if (s.empty() || s.size() > 40 || s[0] < 'a' || s[0] > 'z') return false;
  for (char c : s)
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-')) return false;
  return true;
}

bool valid_scope(std::string_view id) {
  constexpr std::string_view kStaging = "staging/";
  // Only one level is allowed below the prefix, since a name cannot contain a slash: "staging/a/b"
  // is refused.
  if (id.substr(0, kStaging.size()) == kStaging) return valid_name(id.substr(kStaging.size()));
  return valid_name(id);
}

bool parse_count(std::string_view s, int64_t* out) {
  // Eighteen nines still fit in an int64_t, so the loop cannot overflow. `*out` is left untouched
  // on failure.
  if (s.empty() || s.size() > 18) return false;
  int64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  *out = v;
  return true;
}

bool read_file(const std::string& path, std::string* out, uint64_t max_bytes) {
  return zavo::logic::read_file_text(path, *out, static_cast<size_t>(max_bytes));
}

bool write_atomic(const std::string& path, std::string_view text, bool make_parents) {
  // A temporary file of its own: two writers of one state file never truncate each other's.
  return zavo::sys::replace_file(path, text, {.mode = 0644, .make_folders = make_parents});
}

namespace {

// The file a temporary one was written for: a replacing write's own "<target>.tmp.<pid>.<n>"
// or an older version's fixed "<target>.tmp"; empty for any other name.
std::string target_of_temp(const std::string& name) {
  if (zavo::sys::is_replace_temp(name)) {
    // The second dot from the end precedes the pid, and the four characters before it are ".tmp".
    // In "next.txt.tmp.123.4" it is at index 12, which leaves the first 8 characters, "next.txt".
    const size_t pid_dot = name.find_last_of('.', name.find_last_of('.') - 1);
    return name.substr(0, pid_dot - 4);
  }
  return name.size() > 4 && name.ends_with(".tmp") ? name.substr(0, name.size() - 4) : std::string();
}

}  // namespace

void sweep_temps(const std::string& user_dir) {
  std::error_code ec;
  for (fs::recursive_directory_iterator it(P(root(user_dir)), ec), end; !ec && it != end;
       it.increment(ec)) {
    // Entries directly in the dictionaries directory have depth 0, so the walk sees files down to
    // depth 3 and goes no deeper.
    if (it.depth() > 2) it.disable_recursion_pending();
    if (!target_of_temp(it->path().filename().string()).empty() && it->is_regular_file(ec))
      zavo::sys::remove_unheld_temp(it->path().string());
  }
  ec.clear();
  // This folder also holds files that are not the dictionaries' own, so it is listed without
  // descending and the target must match: "zavo_ud_1.dict.yaml.tmp" qualifies, "other.yaml.tmp"
  // does not.
  for (fs::directory_iterator it(P(user_dir), ec), end; !ec && it != end; it.increment(ec)) {
    const std::string target = target_of_temp(it->path().filename().string());
    if (target == "zavo_dicts.yaml" || (target.rfind("zavo_ud_", 0) == 0 && target.ends_with(".dict.yaml")))
      zavo::sys::remove_unheld_temp(it->path().string());
  }
}

// The key=value records are a few lines; anything larger is not one of ours.
constexpr uint64_t kKvFileMax = 1 << 20;

std::map<std::string, std::string> read_kv(const std::string& path,
                                           std::vector<std::string>* list,
                                           const char* list_key) {
  std::map<std::string, std::string> kv;
  std::string text;
  // A failed read gives an empty map, so callers see the same as for a record without keys.
  if (!read_file(path, &text, kKvFileMax)) return kv;
  std::istringstream in(text);
  std::string line;
  while (in && std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // The first "=" divides the line, so a value may contain more of them. Lines without one are
    // skipped.
    size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string key = line.substr(0, eq);
    if (list && list_key && key == list_key) {
      list->push_back(line.substr(eq + 1));
      continue;
    }
    // When a key repeats, the last line wins; lines collected into `list` never reach the map.
    kv[key] = line.substr(eq + 1);
  }
  return kv;
}

bool is_regular(const std::string& path) {
  std::error_code ec;
  return fs::is_regular_file(P(path), ec);
}

// False covers both a path that was not there and a deletion that failed. Callers use this to
// consume a marker once: the second call finds nothing.
bool remove_file(const std::string& path) {
  std::error_code ec;
  return fs::remove(P(path), ec);
}

}  // namespace zavo::input::dicts

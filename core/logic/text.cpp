/*
 * Implements the strict UTF-8 helpers, the clock and random sources and the byte-wise text
 * functions. Most strict helpers walk the text through each_cp, which decodes one sequence at a
 * time and stops at the first malformed one; they differ in what they do with the partial result,
 * as utf8_len returns -1, utf8_chars clears its list and han_count keeps its count. The
 * rerank_text functions mostly split by a looser lead-byte rule instead. Installed sources sit in
 * function-local statics without a lock, so install them before other threads read them; only the
 * random engine has a mutex.
 */
#include "core/logic/text.h"

#include <chrono>
#include <ctime>
#include <mutex>
#include <random>

namespace zavo::logic {
namespace {

// Decodes one sequence at pos; rejects overlong forms, surrogates and values above U+10FFFF.
bool decode_one(std::string_view s, size_t pos, uint32_t& cp, size_t& len) {
  auto b = static_cast<unsigned char>(s[pos]);
  if (b < 0x80) {
    cp = b;
    len = 1;
    return true;
  }
  size_t extra;
  // The least value that needs this many bytes. A smaller result is an overlong form: C0 80
  // decodes to 0, below 0x80.
  uint32_t min;
  // C0, C1 and F5..F7 pass this choice of length and are refused by the value check at the end: C1
  // reaches at most 0x7F, and F5 starts at 0x140000.
  if (b >= 0xC0 && b <= 0xDF) {
    extra = 1, cp = b & 0x1F, min = 0x80;
  } else if (b >= 0xE0 && b <= 0xEF) {
    extra = 2, cp = b & 0x0F, min = 0x800;
  } else if (b >= 0xF0 && b <= 0xF7) {
    extra = 3, cp = b & 0x07, min = 0x10000;
  } else {
    return false;
  }
  // pos + extra is the index of the last byte needed, so this must come before the loop reads it.
  // For the two bytes E4 B8, 0 + 2 >= 2 fails.
  if (pos + extra >= s.size()) return false;
  for (size_t k = 1; k <= extra; ++k) {
    auto c = static_cast<unsigned char>(s[pos + k]);
    if ((c & 0xC0) != 0x80) return false;
    // Each continuation byte adds six bits: E4 B8 AD gives 0x4, then 0x138, then 0x4E2D.
    cp = (cp << 6) | (c & 0x3F);
  }
  if (cp < min || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) return false;
  len = extra + 1;
  return true;
}

// Passes each code point with its bytes to f. When f returns false the walk ends early and still
// reports true, so true proves the whole text well-formed only if f never stops it. False means a
// malformed sequence was reached, after f has already seen the ones before it.
template <typename F>
bool each_cp(std::string_view s, F&& f) {
  size_t pos = 0;
  while (pos < s.size()) {
    uint32_t cp;
    size_t len;
    if (!decode_one(s, pos, cp, len)) return false;
    if (!f(cp, s.substr(pos, len))) return true;
    pos += len;
  }
  return true;
}

// A fixed byte list, independent of the locale, unlike isspace. All its bytes are ASCII, so
// trimming cannot cut into a multi-byte character.
bool is_space_byte(char c) {
  auto b = static_cast<unsigned char>(c);
  return b == 0x20 || (b >= 0x09 && b <= 0x0D);
}

// Built on the first call, so a source can be installed even during static initialization. An
// empty function means the system clock.
std::function<int64_t()>& clock_fn() {
  static std::function<int64_t()> fn;
  return fn;
}

std::function<double()>& random_fn() {
  static std::function<double()> fn;
  return fn;
}

// Seeded once, on first use, from one 32-bit value of the system's random device.
struct Engine {
  Engine() {
    uint32_t seed;
    try {
      std::random_device rd;
      seed = static_cast<uint32_t>(rd());
    } catch (...) {
      // No entropy source: the monotonic clock still differs between runs; never throw here.
      seed = static_cast<uint32_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    }
    mt.seed(seed);
  }
  std::mutex mu;
  std::mt19937_64 mt;
};

Engine& engine() {
  static Engine e;
  return e;
}

// The draw changes the engine's state, so it happens under the lock. random_unit and random_u16
// share this one sequence.
uint64_t next_u64() {
  Engine& e = engine();
  std::lock_guard<std::mutex> lock(e.mu);
  return e.mt();
}

}  // namespace

bool utf8_decode(std::string_view s, std::vector<uint32_t>& out) {
  return each_cp(s, [&](uint32_t cp, std::string_view) {
    out.push_back(cp);
    return true;
  });
}

int32_t utf8_len(std::string_view s) {
  int32_t n = 0;
  bool ok = each_cp(s, [&](uint32_t, std::string_view) {
    ++n;
    return true;
  });
  return ok ? n : -1;
}

size_t utf8_seq_len(std::string_view s, size_t pos) {
  uint32_t cp;
  size_t len;
  // decode_one leaves len unset when it fails, so len is read only after success.
  return pos < s.size() && decode_one(s, pos, cp, len) ? len : 0;
}

std::string utf8_valid(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  size_t pos = 0;
  while (pos < s.size()) {
    const size_t len = utf8_seq_len(s, pos);
    if (len == 0) {
      out += "\xEF\xBF\xBD";
      // Moving on by one byte lets decoding resume at the next one, so nothing valid after the
      // damage is lost. A cut-off E4 B8 gives two replacement characters, one per byte.
      ++pos;
    } else {
      out.append(s, pos, len);
      pos += len;
    }
  }
  return out;
}

std::string utf8_char(uint32_t cp) {
  std::string out;
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp <= 0xFFFF) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    // The mask keeps the lead byte within F0..F7 and drops higher bits of cp. U+1F600 becomes F0
    // 9F 98 80.
    out += static_cast<char>(0xF0 | ((cp >> 18) & 0x07));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
  return out;
}

std::vector<std::string> utf8_chars(std::string_view s) {
  std::vector<std::string> out;
  bool ok = each_cp(s, [&](uint32_t, std::string_view bytes) {
    out.emplace_back(bytes);
    return true;
  });
  // All or nothing: characters found before the malformed sequence are dropped, so callers never
  // take a part for the whole.
  if (!ok) out.clear();
  return out;
}

std::string utf8_last(std::string_view s, int32_t n) {
  if (n <= 0) return {};
  auto chars = utf8_chars(s);
  if (chars.empty()) return {};
  // n is positive here, so the cast keeps its value. Three characters with n = 2 start at index 1;
  // a larger n starts at 0.
  size_t from = chars.size() > static_cast<size_t>(n) ? chars.size() - n : 0;
  std::string out;
  for (size_t i = from; i < chars.size(); ++i) out += chars[i];
  return out;
}

int32_t han_count(std::string_view s) {
  int32_t n = 0;
  // The result of the walk is ignored on purpose of the partial count: a malformed tail does not
  // reset n.
  each_cp(s, [&](uint32_t cp, std::string_view) {
    if ((cp >= 0x4E00 && cp <= 0x9FFF) || (cp >= 0x3400 && cp <= 0x4DBF)) ++n;
    return true;
  });
  return n;
}

bool has_han_wide(std::string_view s) {
  bool found = false;
  each_cp(s, [&](uint32_t cp, std::string_view) {
    // found is overwritten for each code point, so the walk has to stop at the first hit; going on
    // would let a later character clear it.
    found = (cp >= 0x3400 && cp <= 0x9FFF) || (cp >= 0xF900 && cp <= 0xFAFF) ||
            (cp >= 0x20000 && cp <= 0x2FFFF);
    return !found;
  });
  return found;
}

bool has_non_ascii(std::string_view s) {
  for (char c : s)
    if (static_cast<unsigned char>(c) >= 0x80) return true;
  return false;
}

bool has_cjk3(std::string_view s) {
  // Written as i + 2 < size because size - 2 would wrap around for strings shorter than two bytes.
  // The lead bytes E4..E9 stand for U+4000..U+9FFF.
  for (size_t i = 0; i + 2 < s.size(); ++i) {
    auto a = static_cast<unsigned char>(s[i]);
    auto b = static_cast<unsigned char>(s[i + 1]);
    auto c = static_cast<unsigned char>(s[i + 2]);
    if (a >= 0xE4 && a <= 0xE9 && (b & 0xC0) == 0x80 && (c & 0xC0) == 0x80) return true;
  }
  return false;
}

bool is_han(uint32_t cp) {
  return (cp >= 0x4E00 && cp <= 0x9FFF) || (cp >= 0x3400 && cp <= 0x4DBF) ||
         (cp >= 0xF900 && cp <= 0xFAFF) || (cp >= 0x20000 && cp <= 0x2FA1F);
}

bool is_lower_alpha(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < 'a' || c > 'z') return false;
  return true;
}

// The starting point of the monotonic clock is arbitrary, so only differences between two calls
// mean anything.
double now_ms() {
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
      std::chrono::steady_clock::now().time_since_epoch());
  return static_cast<double>(ns.count()) / 1e6;
}

int64_t now_sec() {
  auto& fn = clock_fn();
  if (fn) return fn();
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

void set_clock_source(std::function<int64_t()> fn) { clock_fn() = std::move(fn); }

namespace {
std::function<int64_t()>& steady_fn() {
  static std::function<int64_t()> fn;
  return fn;
}
}  // namespace

// Has its own source, apart from that of now_sec, so replacing one clock leaves the other running.
int64_t steady_sec() {
  auto& fn = steady_fn();
  if (fn) return fn();
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void set_steady_source(std::function<int64_t()> fn) { steady_fn() = std::move(fn); }

double random_unit() {
  auto& fn = random_fn();
  // An installed source leaves the engine untouched, so it does not shift later random_u16 values.
  if (fn) return fn();
  return static_cast<double>(next_u64()) * 0x1p-64;
}

uint16_t random_u16() { return static_cast<uint16_t>(next_u64() & 0xFFFF); }

void set_random_source(std::function<double()> fn) { random_fn() = std::move(fn); }

// Each loop is bounded by the other end, so text of spaces only finishes with b == e and gives an
// empty string.
std::string strip(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && is_space_byte(s[b])) ++b;
  while (e > b && is_space_byte(s[e - 1])) --e;
  return std::string(s.substr(b, e - b));
}

std::string strip_spaces(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s)
    if (!is_space_byte(c)) out += c;
  return out;
}

std::string replace_all(std::string_view s, std::string_view from, std::string_view to) {
  std::string out(s);
  // An empty pattern matches at every position, and the loop below would never end.
  if (from.empty()) return out;
  size_t pos = 0;
  while ((pos = out.find(from, pos)) != std::string::npos) {
    out.replace(pos, from.size(), to);
    // Continues after the inserted text; otherwise replacing "a" with "aa" would keep finding its
    // own output.
    pos += to.size();
  }
  return out;
}

bool lower_alpha_quote(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (!((c >= 'a' && c <= 'z') || c == '\'')) return false;
  return true;
}

bool alpha_quote(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '\'')) return false;
  return true;
}

namespace rerank_text {
namespace {

// NUL, the continuation bytes, C0, C1 and F5..FF start no character.
bool can_start(unsigned char b) { return (b >= 0x01 && b <= 0x7F) || (b >= 0xC2 && b <= 0xF4); }
bool is_cont(unsigned char b) { return b >= 0x80 && b <= 0xBF; }
bool is_cjk_lead(unsigned char b) { return b >= 0xE4 && b <= 0xE9; }

}  // namespace

std::string now_hms(const char* fmt) {
  std::time_t t = static_cast<std::time_t>(now_sec());
  std::tm tm{};
  if (!localtime_r(&t, &tm)) return {};
  char buf[32];
  // strftime returns 0 when the text and its terminator do not fit, and the buffer is then
  // unspecified. Building the string from n makes that case empty.
  size_t n = std::strftime(buf, sizeof buf, fmt, &tm);
  return std::string(buf, n);
}

// The lead byte does not fix the length: however many continuation bytes follow are taken, so 61
// 80 is one character of two bytes. 0 means that no character starts at pos.
size_t char_len_at(std::string_view s, size_t pos) {
  if (pos >= s.size() || !can_start(static_cast<unsigned char>(s[pos]))) return 0;
  size_t len = 1;
  while (pos + len < s.size() && is_cont(static_cast<unsigned char>(s[pos + len]))) ++len;
  return len;
}

std::vector<std::string> lua_chars(std::string_view s) {
  std::vector<std::string> out;
  size_t pos = 0;
  while (pos < s.size()) {
    size_t len = char_len_at(s, pos);
    // Bytes that start no character are skipped and appear in no element, so joining the result
    // may not give s back.
    if (len == 0) {
      ++pos;
      continue;
    }
    out.emplace_back(s.substr(pos, len));
    pos += len;
  }
  return out;
}

// Counts the characters of the common prefix, not of a shared set: the first difference ends it.
// Lengths are measured in a, and b must hold the same bytes at the same offset.
int32_t common_chars(std::string_view a, std::string_view b) {
  size_t limit = std::min(a.size(), b.size());
  size_t pos = 0;
  int32_t n = 0;
  while (pos < limit) {
    size_t len = char_len_at(a, pos);
    if (len == 0) break;
    if (pos + len > b.size() || a.substr(pos, len) != b.substr(pos, len)) break;
    ++n;
    pos += len;
  }
  return n;
}

std::string tail_chars(std::string_view s, int32_t n) {
  int32_t len = utf8_len(s);
  // Malformed text (len -1) and text of at most n characters fall through and are returned
  // unchanged.
  if (len >= 0 && n < len) return utf8_last(s, n);
  return std::string(s);
}

bool is_w_or_p(unsigned char c) { return c >= 0x21 && c <= 0x7E; }

// Works in two passes. The first puts a space after a Chinese character that is followed by
// printable ASCII, the second puts one between printable ASCII and a following Chinese lead byte:
// "用Mac电脑" becomes "用 Mac电脑", then "用 Mac 电脑".
std::string mixed_spaces(std::string_view s) {
  std::string first;
  first.reserve(s.size() + 8);
  size_t i = 0;
  while (i < s.size()) {
    auto b = static_cast<unsigned char>(s[i]);
    if (!is_cjk_lead(b)) {
      first += s[i++];
      continue;
    }
    size_t j = i + 1;
    while (j < s.size() && is_cont(static_cast<unsigned char>(s[j]))) ++j;
    if (j < s.size() && is_w_or_p(static_cast<unsigned char>(s[j]))) {
      first.append(s.substr(i, j - i));
      first += ' ';
      first += s[j];
      i = j + 1;
    } else {
      // Copies just the lead byte; its continuation bytes are no lead bytes and go through the
      // first branch one by one.
      first += s[i++];
    }
  }
  std::string out;
  out.reserve(first.size() + 8);
  for (size_t k = 0; k < first.size();) {
    auto b = static_cast<unsigned char>(first[k]);
    // A space is not matched by is_w_or_p, so a gap that is already there is not doubled.
    if (is_w_or_p(b) && k + 1 < first.size() &&
        is_cjk_lead(static_cast<unsigned char>(first[k + 1]))) {
      out += first[k];
      out += ' ';
      out += first[k + 1];
      k += 2;
    } else {
      out += first[k++];
    }
  }
  return out;
}

}  // namespace rerank_text
}  // namespace zavo::logic

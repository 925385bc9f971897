#pragma once

// UTF-8, clock, random and small text helpers of the reranking logic. Text is UTF-8 in byte
// strings; malformed input never throws and shows in the result.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace zavo::logic {

// Appends the code points of s to out; false at the first malformed sequence (earlier code points
// stay appended). True for an empty s.
bool utf8_decode(std::string_view s, std::vector<uint32_t>& out);
// Number of code points, -1 when s is malformed anywhere.
int32_t utf8_len(std::string_view s);
// Length of the well-formed sequence at s[pos] (1 to 4), 0 when the bytes there are malformed.
size_t utf8_seq_len(std::string_view s, size_t pos);
// s with each malformed byte replaced by U+FFFD; s itself when it is well-formed.
std::string utf8_valid(std::string_view s);
// Encoding of cp in 1 to 4 bytes; the value is not checked.
std::string utf8_char(uint32_t cp);
// One string per code point; empty when s is empty or malformed anywhere.
std::vector<std::string> utf8_chars(std::string_view s);
// The last n characters (all when fewer); empty when n <= 0 or s is malformed.
std::string utf8_last(std::string_view s, int32_t n);
// Code points in U+4E00..U+9FFF or U+3400..U+4DBF, up to the first malformed sequence.
int32_t han_count(std::string_view s);
// U+4E00..U+9FFF, U+3400..U+4DBF, U+F900..U+FAFF or U+20000..U+2FA1F.
bool is_han(uint32_t cp);
// Some code point in U+3400..U+9FFF, U+F900..U+FAFF or U+20000..U+2FFFF before any malformed byte.
bool has_han_wide(std::string_view s);
bool has_non_ascii(std::string_view s);
// A lead byte E4..E9 followed by two continuation bytes (byte check only).
bool has_cjk3(std::string_view s);
bool is_lower_alpha(std::string_view s);

// Monotonic milliseconds; never replaced. Use for durations.
double now_ms();
// Wall clock in seconds, or the installed clock. Every time stamp of the logic goes through it.
int64_t now_sec();
// Installs a replacement clock; an empty function removes it. Install before readers run.
void set_clock_source(std::function<int64_t()> fn);
// Monotonic seconds, or the installed source: for intervals, which must survive the wall clock
// being set back.
int64_t steady_sec();
void set_steady_source(std::function<int64_t()> fn);
// [0, 1): the installed source, else the next MT19937-64 output times 2^-64.
double random_unit();
// Low 16 bits of the next engine output; ignores the installed source.
uint16_t random_u16();
void set_random_source(std::function<double()> fn);

std::string strip(std::string_view s);         // trims bytes 09..0D and 20 at both ends
std::string strip_spaces(std::string_view s);  // drops those bytes everywhere
// Replaces every occurrence of a non-empty `from`; inserted text is not searched again.
std::string replace_all(std::string_view s, std::string_view from, std::string_view to);
bool lower_alpha_quote(std::string_view s);  // non-empty, a-z or '
bool alpha_quote(std::string_view s);        // non-empty, a-z, A-Z or '

// Character handling that follows the scripting filter the reranking core was modelled on: a
// character starts at 01..7F or C2..F4 and takes every following 80..BF byte.
namespace rerank_text {

// Local time of now_sec() in the strftime pattern fmt; empty when longer than 31 bytes.
std::string now_hms(const char* fmt);
size_t char_len_at(std::string_view s, size_t pos);
std::vector<std::string> lua_chars(std::string_view s);
int32_t common_chars(std::string_view a, std::string_view b);
std::string tail_chars(std::string_view s, int32_t n);
// A printable ASCII byte other than space.
bool is_w_or_p(unsigned char c);
// Spaces between Chinese characters and adjacent ASCII letters, digits or punctuation.
std::string mixed_spaces(std::string_view s);

}  // namespace rerank_text
}  // namespace zavo::logic

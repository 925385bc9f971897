#include "core/logic/memory/tsv.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace zavo::logic::memory {

std::vector<std::string_view> split_tabs(std::string_view line) {
  std::vector<std::string_view> out;
  size_t pos = 0;
  while (true) {
    size_t tab = line.find('\t', pos);
    if (tab == std::string_view::npos) {
      out.push_back(line.substr(pos));
      return out;
    }
    out.push_back(line.substr(pos, tab - pos));
    pos = tab + 1;
  }
}

bool all_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

std::optional<int64_t> parse_time(std::string_view s) {
  if (!all_digits(s)) return std::nullopt;
  int64_t v = 0;
  auto r = std::from_chars(s.data(), s.data() + s.size(), v);
  if (r.ec != std::errc() || r.ptr != s.data() + s.size()) return std::nullopt;
  return v;
}

std::optional<double> parse_number(std::string_view s) {
  if (s.empty()) return std::nullopt;
  double v = 0;
  auto r = std::from_chars(s.data(), s.data() + s.size(), v, std::chars_format::fixed);
  if (r.ec != std::errc() || r.ptr != s.data() + s.size()) return std::nullopt;
  return v;
}

std::string fmt_g(double v) {
  char buf[400];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::general, 6);
  std::string out(buf, r.ptr);
  if (out.find('e') == std::string::npos) return out;
  // The reader takes plain decimals only: write the same six digits without an exponent.
  const int exp10 = static_cast<int>(std::floor(std::log10(std::fabs(v))));
  const int decimals = std::max(0, 5 - exp10);
  r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, decimals);
  out.assign(buf, r.ptr);
  if (out.find('.') != std::string::npos) {
    while (out.back() == '0') out.pop_back();
    if (out.back() == '.') out.pop_back();
  }
  return out;
}

int64_t minute_of(int64_t t) {
  int64_t r = t % 60;
  if (r < 0) r += 60;
  return t - r;
}

}  // namespace zavo::logic::memory

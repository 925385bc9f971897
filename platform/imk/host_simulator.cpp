/*
 * Imitates a text view over a UTF-16 buffer, so ranges and lengths count UTF-16 units while text
 * enters and leaves as UTF-8. An edit is first logged in `calls`, then replaces the marked range,
 * or the selection when nothing is marked, and finally moves both ranges to match.
 */
#include "platform/imk/host_simulator.h"

#include <algorithm>

#include "platform/imk/utf8.h"

namespace zavo::platform {

std::u16string toUtf16(const std::string& s) {
  std::u16string out;
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
    // A sequence cut off by the end of the string is taken byte by byte, so the loop below never
    // reads past the end.
    if (i + len > s.size()) len = 1;
    uint32_t cp = len == 1 ? c : (c & (0x7F >> len));
    for (size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    i += len;
    if (cp > 0xFFFF) {
      // U+1F600 leaves 0xF600 here, which splits into 0xD83D and 0xDE00.
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
  }
  return out;
}

std::string toUtf8(const std::u16string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    uint32_t cp = s[i];
    if (cp >= 0xD800 && cp < 0xDC00 && i + 1 < s.size()) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (s[i + 1] - 0xDC00);
      ++i;
    }
    appendUtf8(out, cp);
  }
  return out;
}

void HostSimulator::replace(TextRange range, const std::u16string& with) {
  int64_t size = static_cast<int64_t>(text_.size());
  // Out-of-range requests shrink to fit: with 5 units of text, location 3 and length 10 replace
  // the last 2.
  int64_t at = std::clamp<int64_t>(range.location, 0, size);
  int64_t len = std::clamp<int64_t>(range.length, 0, size - at);
  text_.replace(static_cast<size_t>(at), static_cast<size_t>(len), with);
}

void HostSimulator::insertText(const std::string& text, TextRange replacement) {
  calls.push_back({Call::kInsert, text, {}, {}, replacement, std::nullopt});
  // The `replacement` argument is only recorded; it does not choose what gets replaced.
  TextRange target = marked_.location != kNotFound ? marked_ : selected_;
  std::u16string u = toUtf16(text);
  replace(target, u);
  marked_ = {kNotFound, 0};
  selected_ = {target.location + static_cast<int64_t>(u.size()), 0};
}

void HostSimulator::setMarkedText(const MarkedText& text, TextRange selection,
                                  TextRange replacement) {
  calls.push_back({Call::kSetMarked, text.text, text.runs, selection, replacement, text.committed});
  TextRange target = marked_.location != kNotFound ? marked_ : selected_;
  std::u16string u = toUtf16(text.text);
  replace(target, u);
  // Empty marked text ends the composition: the old marked text is already deleted, and the caret
  // stays where it began.
  if (u.empty()) {
    marked_ = {kNotFound, 0};
    selected_ = {target.location, 0};
  } else {
    marked_ = {target.location, static_cast<int64_t>(u.size())};
    // `selection` counts from the start of the marked text: a mark at 5 with selection {2, 0} puts
    // the caret at 7.
    selected_ = {target.location + selection.location, selection.length};
  }
}

int64_t HostSimulator::characterIndexForPoint(Point, bool* inMarkedRange) const {
  if (inMarkedRange) *inMarkedRange = pointInside;
  return pointIndex;
}

std::string HostSimulator::text() const { return toUtf8(text_); }

std::string HostSimulator::markedText() const {
  if (marked_.location == kNotFound) return "";
  return toUtf8(text_.substr(static_cast<size_t>(marked_.location),
                             static_cast<size_t>(marked_.length)));
}

// Settings such as `secure`, `caretRect` and `pointIndex` keep their values.
void HostSimulator::reset() {
  text_.clear();
  marked_ = {kNotFound, 0};
  selected_ = {0, 0};
  calls.clear();
}

}  // namespace zavo::platform

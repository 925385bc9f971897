/*
 * Turns the bytes of an imported word list into entries, picking the format from the content first
 * and the file name second. parse_bytes sends binary cell dictionaries to parse_scel; other
 * content becomes UTF-8 text for parse_rime or parse_txt, which get their lines from for_lines.
 * The three parsers share one ParseResult: push adds an entry and enforces the limit, a malformed
 * entry only raises bad_lines, and a set error means the whole parse failed. Entries found before
 * an error stay in the list, so callers have to look at error first.
 */
#include "core/services/dicts/parse.h"

#include <algorithm>

#include "core/services/dicts/readings.h"
#include "core/services/dicts/text.h"

namespace zavo::input::dicts {

namespace {

// substr cuts p.size() down to what s has, so an s shorter than p compares unequal instead of
// reading past its end.
bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

// 1 to 18 digits.
bool weight_of(std::string_view s, int64_t* out) { return parse_count(s, out); }

// Calls fn(line) for each line at line feeds, one trailing carriage return removed; fn returns
// false to stop.
template <typename Fn>
void for_lines(std::string_view text, Fn fn) {
  size_t pos = 0;
  while (pos <= text.size()) {
    size_t nl = text.find('\n', pos);
    if (nl == std::string_view::npos) {
      if (pos == text.size()) break;  // no empty line after a final line feed
      // An unterminated last line ends at the text's end; pos then becomes size + 1, which ends
      // the loop. "a\n\nb" gives "a", "" and "b"; "a\n" gives just "a".
      nl = text.size();
    }
    std::string_view line = text.substr(pos, nl - pos);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!fn(line)) return;
    pos = nl + 1;
  }
}

// The limit is tested after the append, so on error the list holds kMaxEntries + 1 entries.
// Callers pass the false on to stop reading.
bool push(ParseResult* r, ParsedEntry e) {
  r->entries.push_back(std::move(e));
  if (r->entries.size() > kMaxEntries) {
    r->error = "too_many_entries";
    return false;
  }
  return true;
}

// Takes word, optional reading and optional weight, split at tabs. Blank lines and those starting
// with '#' are skipped without being counted as bad.
void parse_txt(std::string_view text, ParseResult* r) {
  for_lines(text, [&](std::string_view line) {
    if (line.size() > kMaxLine) {
      ++r->bad_lines;
      return true;
    }
    if (trim(line).empty() || line[0] == '#') return true;
    auto f = split(line, '\t');
    if (f.size() >= 4) {
      ++r->bad_lines;
      return true;
    }
    ParsedEntry e;
    e.word = f[0];
    if (!detail::clean_word(e.word)) {
      ++r->bad_lines;
      return true;
    }
    if (f.size() >= 2) {
      std::string code = trim(f[1]);
      if (!code.empty()) {
        e.reading = normalize_reading(code);
        // A code that normalizes to nothing makes the line bad; kept, it would look like a word
        // given without a reading.
        if (e.reading.empty()) {
          ++r->bad_lines;
          return true;
        }
      }
    }
    // Given three fields, the last must be a number: "word<tab>code<tab>12" has weight 12, while
    // "word<tab>code<tab>x" is a bad line.
    if (f.size() == 3 && !weight_of(trim(f[2]), &e.weight)) {
      ++r->bad_lines;
      return true;
    }
    return push(r, std::move(e));
  });
}

// Reads the header up to a line starting with "..." only for its column list, then takes each body
// line as an entry.
void parse_rime(std::string_view text, ParseResult* r) {
  std::vector<std::string> columns;
  bool header = true, block = false, positions_fixed = false, saw_body_marker = false;
  int word_col = 0, code_col = 1, weight_col = 2;
  for_lines(text, [&](std::string_view line) {
    if (header) {
      if (starts_with(line, "...")) {
        header = false;
        saw_body_marker = true;
        return true;
      }
      std::string t = trim(line);
      if (starts_with(t, "columns:")) {
        columns.clear();
        block = false;
        size_t open = t.find('['), close = t.find(']');
        if (open != std::string::npos && close != std::string::npos && close > open) {
          for (const auto& item : split(std::string_view(t).substr(open + 1, close - open - 1), ',')) {
            std::string it = trim(item);
            if (!it.empty()) columns.push_back(it);
          }
        } else {
          // Without a bracketed list on the same line, the names are expected as "- text" items
          // below; blank lines between them are allowed, and other content ends the list.
          block = true;
        }
      } else if (block) {
        if (starts_with(t, "- ")) columns.push_back(trim(std::string_view(t).substr(2)));
        else if (!t.empty()) block = false;
      }
      return true;
    }
    if (line.size() > kMaxLine) {
      ++r->bad_lines;
      return true;
    }
    if (line.empty() || line[0] == '#') return true;
    if (!positions_fixed) {
      positions_fixed = true;
      if (!columns.empty()) {
        // A declared list replaces the default order entirely, so a column it leaves out stays at
        // -1 and is not read. For [code, text] the word is field 1, the code field 0, and there is
        // no weight.
        word_col = code_col = weight_col = -1;
        for (size_t i = 0; i < columns.size(); ++i) {
          if (columns[i] == "text") word_col = static_cast<int>(i);
          if (columns[i] == "code") code_col = static_cast<int>(i);
          if (columns[i] == "weight") weight_col = static_cast<int>(i);
        }
      }
    }
    if (word_col < 0) {
      r->error = "unsupported_columns";
      return false;
    }
    auto f = split(line, '\t');
    const int n = static_cast<int>(f.size());
    if (word_col >= n) {
      ++r->bad_lines;
      return true;
    }
    ParsedEntry e;
    e.word = f[word_col];
    if (!detail::clean_word(e.word)) {
      ++r->bad_lines;
      return true;
    }
    if (code_col >= 0 && code_col < n) {
      std::string code = trim(f[code_col]);
      int64_t w = 0;
      // Only without declared columns can a second field be a weight: "word<tab>120" gets weight
      // 120 and no reading. weight_col is 2 here, outside the two fields, so the step below leaves
      // that weight alone.
      if (columns.empty() && n == 2 && weight_of(f[1], &w)) {
        e.weight = w;  // a word followed by its weight
      } else if (!code.empty()) {
        e.reading = normalize_reading(code);
        if (e.reading.empty()) {
          ++r->bad_lines;
          return true;
        }
      }
    }
    if (weight_col >= 0 && weight_col < n) {
      int64_t w = 0;
      // Unlike in parse_txt, a weight that is no plain number does not cost the entry; it keeps
      // -1.
      if (weight_of(trim(f[weight_col]), &w)) e.weight = w;
    }
    return push(r, std::move(e));
  });
  if (!saw_body_marker && r->error.empty()) r->error = "yaml_without_body";
}

// Looks for a "---" line followed by one starting with "..." within the first 64 lines, so a large
// plain list is not scanned to its end.
bool looks_like_rime(std::string_view text) {
  int n = 0;
  bool dashes = false, yes = false;
  for_lines(text, [&](std::string_view line) {
    if (++n > 64) return false;
    if (dashes && starts_with(line, "...")) {
      yes = true;
      return false;
    }
    if (line == "---") dashes = true;
    return true;
  });
  return yes;
}

}  // namespace

ParseResult parse_bytes(std::string_view content, const std::string& file_name) {
  ParseResult r;
  // The length is given because the literal contains zero bytes, at which a view made without it
  // would stop.
  if (content.size() >= 4 && content.substr(0, 4) == std::string_view("\x40\x15\x00\x00", 4)) {
    parse_scel(content, &r);
    return r;
  }
  // text may point into this string, so it has to outlive the parsing below.
  std::string converted;
  std::string_view text = content;
  auto u = [&](size_t i) { return static_cast<unsigned char>(content[i]); };
  if (content.size() >= 3 && u(0) == 0xEF && u(1) == 0xBB && u(2) == 0xBF) {
    text = content.substr(3);
  } else if (content.size() >= 2 && ((u(0) == 0xFF && u(1) == 0xFE) || (u(0) == 0xFE && u(1) == 0xFF))) {
    converted = utf16_to_utf8(reinterpret_cast<const unsigned char*>(content.data()) + 2,
                              content.size() - 2, u(0) == 0xFE);
    text = converted;
  }
  if (!well_formed_utf8(text)) {
    r.error = "unsupported_encoding";
    return r;
  }
  // One entry per line at most: reserving spares the list's regrowth on big files.
  r.entries.reserve(std::min<size_t>(std::count(text.begin(), text.end(), '\n') + 1, kMaxEntries + 1));
  // The name alone is enough: a .yaml file without a "..." line fails with yaml_without_body
  // instead of being read as tab-separated text.
  const bool yaml_name = file_name.size() >= 6 && file_name.compare(file_name.size() - 5, 5, ".yaml") == 0;
  if (yaml_name || looks_like_rime(text)) {
    r.format = "rime_yaml";
    parse_rime(text, &r);
  } else {
    r.format = "txt";
    parse_txt(text, &r);
  }
  return r;
}

void parse_scel(std::string_view c, ParseResult* r) {
  r->format = "scel";
  const size_t n = c.size();
  // 9772 is the smaller table offset, 9768, plus a group's 4-byte head. It also keeps the fixed
  // title reads and the first pinyin head within the content.
  if (n < 9772) {
    r->error = "scel_truncated";
    return;
  }
  auto b = [&](size_t i) { return static_cast<unsigned char>(c[i]); };
  auto u16 = [&](size_t i) -> uint32_t { return uint32_t(b(i)) | uint32_t(b(i + 1)) << 8; };
  const std::string_view sig_a("\x40\x15\x00\x00\xD2\x6D\x53\x01\x01\x00\x00\x00", 12);
  const std::string_view sig_b("\x40\x15\x00\x00\x44\x43\x53\x01\x01\x00\x00\x00", 12);
  size_t table;
  if (c.substr(0, 12) == sig_a) table = 9924;
  else if (c.substr(0, 12) == sig_b) table = 9768;
  else {
    r->error = "scel_bad_header";
    return;
  }
  // Title: at most 520 bytes from 304.
  for (size_t i = 304; i + 1 < 304 + 520; i += 2) {
    uint32_t unit = u16(i);
    if (unit == 0) break;
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 3 < 304 + 520) {
      uint32_t lo = u16(i + 2);
      if (lo >= 0xDC00 && lo <= 0xDFFF) {
        // Joins a surrogate pair into one code point: D83D DE00 gives 0x3D * 0x400 + 0x200 +
        // 0x10000 = 1F600. The extra step of 2 passes over the low half.
        append_utf8(r->title, (unit - 0xD800) * 0x400 + (lo - 0xDC00) + 0x10000);
        i += 2;
        continue;
      }
    }
    append_utf8(r->title, unit);
  }
  // Pinyin table.
  std::vector<std::string> pinyin;
  size_t read = 0;
  // text stands at a syllable's bytes, with its index and length in the 4 bytes before. A 2-byte
  // syllable at 5448 puts the next one at 5454.
  for (size_t text = 5448; text <= table && text <= n;) {
    const uint32_t index = u16(text - 4), len = u16(text - 2);
    if (len < 1 || len > 64 || text + len > table || text + len > n) break;
    // Indexes may leave gaps; those slots stay empty, and a word group that uses one is refused
    // below.
    if (pinyin.size() < index + 1) pinyin.resize(index + 1);
    pinyin[index] = utf16_to_utf8(reinterpret_cast<const unsigned char*>(c.data()) + text, len, false);
    ++read;
    text += len + 4;
  }
  if (read == 0) {
    r->error = "scel_no_pinyin";
    return;
  }
  // Word groups: every length is checked against the content before it is used.
  size_t pos = table;
  for (;;) {
    // A file shorter than its signature's word table offset holds no words.
    if (pos > n || n - pos < 4) return;
    const uint32_t count = u16(pos), m = u16(pos + 2);
    pos += 4;
    // An end or a malformed group head stops the reading without an error, keeping the entries
    // found so far.
    if (count == 0 || m % 2 || m > n - pos) return;
    std::string joined;
    bool bad = false;
    for (size_t i = 0; i < m; i += 2) {
      const uint32_t idx = u16(pos + i);
      if (idx >= pinyin.size() || pinyin[idx].empty()) {
        bad = true;
        break;
      }
      if (!joined.empty()) joined += ' ';
      joined += pinyin[idx];
    }
    pos += m;
    // One reading serves the whole group. A bad group's words are still walked, since only their
    // lengths tell where the next group starts.
    const std::string reading = bad ? std::string() : normalize_reading(joined);
    for (uint32_t w = 0; w < count; ++w) {
      if (n - pos < 2) return;
      const uint32_t wlen = u16(pos);
      // The first test keeps the subtraction in the second from wrapping round; the second leaves
      // room for the 2-byte extension length.
      if (wlen > n - pos - 2 || n - pos - 2 - wlen < 2) return;
      const size_t text = pos + 2;
      const uint32_t elen = u16(text + wlen);
      if (elen > n - (text + wlen + 2)) return;
      std::string word = utf16_to_utf8(reinterpret_cast<const unsigned char*>(c.data()) + text, wlen, false);
      const size_t ext = text + wlen + 2;
      const int64_t weight = elen >= 2 ? static_cast<int64_t>(u16(ext)) : -1;
      // Moves on before the word is judged, so a skipped word cannot stall the walk. From pos 100
      // with wlen 4 and elen 10, ext is 108 and the next word starts at 118.
      pos = ext + elen;
      if (bad || !detail::clean_word(word)) {
        ++r->bad_lines;
        continue;
      }
      if (!push(r, ParsedEntry{std::move(word), reading, weight})) return;
    }
  }
}

}  // namespace zavo::input::dicts

/*
 * Turns the Markdown body of a release into blocks to draw, and one block's text into plain text,
 * simple HTML and link targets. A body goes through blocks(), which cuts and normalises it, splits
 * it into lines and has parse_lines sort them into blocks, calling itself for quotes. Block texts
 * stay raw Markdown; inlineText later strips the tags from one such text and lets cmark read its
 * inline syntax. Pictures pass isAllowedImage or shrink to their alt text. One Budget, shared by
 * all quote levels of a parse, bounds how much is built. State that outlives a call is the
 * compiled patterns and the mutex-guarded extra hosts.
 */
#include "settings/update/views/release_notes.h"

#include <cmark.h>
#include <unicode/regex.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <cctype>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string_view>

#include "platform/http/http.h"
#include "update/update_endpoints.h"

namespace zavo::settings::ReleaseNotes {
namespace {

using icu::RegexMatcher;
using icu::RegexPattern;
using icu::UnicodeString;

// Malformed UTF-8 becomes U+FFFD here, so text that has gone through U and S is valid UTF-8; the
// byte-wise cutting further down relies on that.
UnicodeString U(const std::string& s) { return UnicodeString::fromUTF8(s); }
std::string S(const UnicodeString& u) {
  std::string out;
  u.toUTF8String(out);
  return out;
}

const RegexPattern& compile(const char* expr, uint32_t flags) {
  UErrorCode status = U_ZERO_ERROR;
  UParseError parse;
  RegexPattern* p = RegexPattern::compile(U(expr), flags, parse, status);
  if (U_FAILURE(status) || !p) std::abort();  // a programming error, never input-dependent
  return *p;  // kept for the life of the program
}

struct Patterns {
  // The \b after the name keeps "<pre>" from matching as "p", and [^<>]* stops a match from
  // running into the next tag. Tags with other names are not matched and stay in the text.
  const RegexPattern& htmlTag = compile(
      R"(</?(?:p|div|span|img|br|hr|a|picture|source|center|details|summary|sub|sup|b|i|em|strong|kbd|video)\b[^<>]*/?>)",
      UREGEX_CASE_INSENSITIVE);
  const RegexPattern& imgTag = compile(R"(<img\b[^<>]*>)", UREGEX_CASE_INSENSITIVE);
  // Has to cover a whole line: group 1 is the alt text, group 2 the target, with an optional title
  // and an optional link around it. "[![Logo](u "t")](v)" gives "Logo" and "u"; v is dropped.
  const RegexPattern& mdImage =
      compile(R"re(^\[?!\[([^\]]*)\]\(\s*(\S+?)\s*(?:"[^"]*")?\)(?:\]\([^)]*\))?$)re", 0);
  const RegexPattern& entity = compile(R"(&(#[xX][0-9a-fA-F]+|#[0-9]+|[a-zA-Z]+);)", 0);
};

const Patterns& patterns() {
  static const Patterns p;  // thread-safe one-time initialisation
  return p;
}

using Replace = std::function<UnicodeString(RegexMatcher&)>;

// Copies the text between matches and puts fn's result in place of each match. The result is not
// scanned again, so a replacement that looks like a match stays as it is. Offsets count UTF-16
// units of "in", which must outlive the matcher because the matcher refers to it. If no matcher
// can be made, the text comes back unchanged.
std::string replace_each(const RegexPattern& p, const std::string& text, const Replace& fn) {
  const UnicodeString in = U(text);
  UErrorCode st = U_ZERO_ERROR;
  std::unique_ptr<RegexMatcher> m(p.matcher(in, st));
  if (U_FAILURE(st)) return text;
  UnicodeString out;
  int32_t last = 0;
  while (m->find(st) && U_SUCCESS(st)) {
    const int32_t s = m->start(st), e = m->end(st);
    out.append(in, last, s - last);
    out.append(fn(*m));
    last = e;
  }
  out.append(in, last, in.length() - last);
  return S(out);
}

std::vector<std::string> matches(const RegexPattern& p, const std::string& text) {
  const UnicodeString in = U(text);
  UErrorCode st = U_ZERO_ERROR;
  std::unique_ptr<RegexMatcher> m(p.matcher(in, st));
  std::vector<std::string> out;
  if (U_FAILURE(st)) return out;
  while (m->find(st) && U_SUCCESS(st)) out.push_back(S(m->group(st)));
  return out;
}

// Tab is a control character, not a space separator, so it needs its own test. No-break and
// ideographic spaces count as separators and are trimmed too.
bool is_ws(UChar32 c) { return c == '\t' || u_charType(c) == U_SPACE_SEPARATOR; }

// Spaces and tabs (any space separator) off both ends; line breaks stay.
std::string trim(const std::string& s) {
  // Steps by code point, not by unit, so a surrogate pair at either end is never split. Text made
  // only of spaces brings a up to b and gives an empty string.
  const UnicodeString u = U(s);
  int32_t a = 0, b = u.length();
  while (a < b && is_ws(u.char32At(a))) a = u.moveIndex32(a, 1);
  while (b > a) {
    const int32_t prev = u.moveIndex32(b, -1);
    if (!is_ws(u.char32At(prev))) break;
    b = prev;
  }
  return S(u.tempSubStringBetween(a, b));
}

bool is_blank(const std::string& s) { return trim(s).empty(); }
bool starts_with(const std::string& s, const char* p) { return s.rfind(p, 0) == 0; }

std::string lower(std::string s) { return update::ascii_lower(std::move(s)); }

std::string join(const std::vector<std::string>& parts, const std::string& sep) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) out += (i ? sep : "") + parts[i];
  return out;
}

// Gives one more piece than there are line breaks: "a\n" becomes "a" and "", and an empty string
// becomes one empty line, so the result is never empty.
std::vector<std::string> split_lines(const std::string& s) {
  std::vector<std::string> out;
  size_t start = 0;
  while (true) {
    const size_t nl = s.find('\n', start);
    out.push_back(s.substr(start, nl == std::string::npos ? std::string::npos : nl - start));
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
  return out;
}

// Drops a carriage return only where a line feed follows; a lone one stays in the text.
std::string replace_crlf(std::string s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n') continue;
    out += s[i];
  }
  return out;
}

std::mutex hosts_mutex;  // guards extra_hosts
std::set<std::string> extra_hosts;

}  // namespace

// The factories set the kind and the fields that belong to it; the other fields keep their
// defaults, so read a block's fields according to its kind.
Block Block::heading(int level, std::string text) {
  Block b;
  b.kind = Kind::heading;
  b.level = level;
  b.text = std::move(text);
  return b;
}
Block Block::paragraph(std::string text) {
  Block b;
  b.kind = Kind::paragraph;
  b.text = std::move(text);
  return b;
}
Block Block::list(bool ordered, std::vector<std::string> items) {
  Block b;
  b.kind = Kind::list;
  b.ordered = ordered;
  b.items = std::move(items);
  return b;
}
Block Block::quote(std::vector<Block> blocks) {
  Block b;
  b.kind = Kind::quote;
  b.blocks = std::move(blocks);
  return b;
}
Block Block::code(std::string text) {
  Block b;
  b.kind = Kind::code;
  b.text = std::move(text);
  return b;
}
Block Block::table(std::vector<std::string> header, std::vector<std::vector<std::string>> rows) {
  Block b;
  b.kind = Kind::table;
  b.header = std::move(header);
  b.rows = std::move(rows);
  return b;
}
Block Block::image(std::string url, std::string alt, std::optional<double> width, bool percent) {
  Block b;
  b.kind = Kind::image;
  b.url = std::move(url);
  b.alt = std::move(alt);
  b.width = width;
  b.percent = percent;
  return b;
}
Block Block::rule() {
  Block b;
  b.kind = Kind::rule;
  return b;
}

const std::set<std::string>& imageHosts() {
  static const std::set<std::string> hosts{"github.com", "raw.githubusercontent.com",
                                           "user-images.githubusercontent.com",
                                           "private-user-images.githubusercontent.com"};
  return hosts;
}

// Stored in lower case and compared as a whole with what update::url_authority returns for a
// picture's URL.
void addImageHostForTesting(const std::string& host) {
  std::lock_guard<std::mutex> lock(hosts_mutex);
  extra_hosts.insert(lower(host));
}

// The fixed hosts must match exactly and count over https only. An added host also counts over
// http, but only where it is a loopback host. A URL that does not parse is refused. The fixed set
// never changes after its construction, so only the added hosts need the lock.
bool isAllowedImage(const std::string& url) {
  auto parts = platform::http::parse_url(url);
  if (!parts) return false;
  if (parts->scheme == "https" && imageHosts().count(parts->host)) return true;
  std::lock_guard<std::mutex> lock(hosts_mutex);
  const std::string authority = update::url_authority(url);
  return extra_hosts.count(authority) &&
         (parts->scheme == "https" || (parts->scheme == "http" && update::is_loopback_host(parts->host)));
}

// Expects a trimmed line. One to six "#" and then a space are required: "## Fixes" gives level 2
// and "Fixes", while "#tag" and seven "#" give nothing.
std::optional<std::pair<int, std::string>> heading(const std::string& t) {
  size_t n = 0;
  while (n < t.size() && t[n] == '#') ++n;
  if (n < 1 || n > 6 || t.size() <= n || t[n] != ' ') return std::nullopt;
  return std::make_pair(static_cast<int>(n), trim(t.substr(n)));
}

// Spaces are dropped first, so "- - -" counts as "---". The length test comes first in the
// condition because s[0] is read right after it.
bool isRule(const std::string& t) {
  std::string s;
  for (char c : t)
    if (c != ' ') s += c;
  if (s.size() < 3 || (s[0] != '-' && s[0] != '*' && s[0] != '_')) return false;
  for (char c : s)
    if (c != s[0]) return false;
  return true;
}

// A leading "|" and at least one "-" are required, so "|:--|--:|" passes and "| |" does not. The
// colons are accepted, but no alignment is taken from them.
bool isTableSeparator(const std::string& line) {
  const std::string s = trim(line);
  if (!starts_with(s, "|") || s.find('-') == std::string::npos) return false;
  for (char c : s)
    if (c != '|' && c != '-' && c != ':' && c != ' ') return false;
  return true;
}

// Removes one outer bar at each end before splitting: "| a | b |" gives "a" and "b". At least one
// cell always comes back, if only an empty one, and parse_lines relies on that when it writes to
// the first cell of its closing row.
std::vector<std::string> cells(const std::string& line) {
  std::string s = trim(line);
  if (starts_with(s, "|")) s = s.substr(1);
  if (!s.empty() && s.back() == '|') s.pop_back();
  std::vector<std::string> out;
  size_t start = 0;
  while (true) {
    const size_t bar = s.find('|', start);
    out.push_back(trim(s.substr(start, bar == std::string::npos ? std::string::npos : bar - start)));
    if (bar == std::string::npos) break;
    start = bar + 1;
  }
  return out;
}

// The flag is true for a numbered item. "3. Fix" gives true and "Fix"; the number itself is not
// kept. A space must follow the marker, so "3.14" is no item.
std::optional<std::pair<bool, std::string>> listItem(const std::string& t) {
  if (starts_with(t, "- ") || starts_with(t, "* ") || starts_with(t, "+ "))
    return std::make_pair(false, t.substr(2));
  const UnicodeString u = U(t);
  int32_t i = 0;
  // Any character with a Unicode numeric type counts, full-width digits for instance, hence the
  // walk by code point.
  while (i < u.length() && u_getIntPropertyValue(u.char32At(i), UCHAR_NUMERIC_TYPE) != U_NT_NONE)
    i = u.moveIndex32(i, 1);
  if (i == 0 || i + 1 >= u.length() || u[i] != '.' || u[i + 1] != ' ') return std::nullopt;
  return std::make_pair(true, S(u.tempSubString(i + 2)));
}

// True only if nothing but known tags and spaces is on the line. "<p>text</p>" is not such a line:
// it becomes paragraph text and loses its tags in inlineText.
bool isHTMLLine(const std::string& t) {
  if (!starts_with(t, "<")) return false;
  return trim(replace_each(patterns().htmlTag, t, [](RegexMatcher&) { return UnicodeString(); })).empty();
}

// Decodes once only: "&amp;lt;" becomes "&lt;" and not "<", because replaced text is not read
// again. Unknown names and unusable numbers stay as written.
std::string decodeEntities(const std::string& s) {
  if (s.find('&') == std::string::npos) return s;
  return replace_each(patterns().entity, s, [](RegexMatcher& m) {
    UErrorCode st = U_ZERO_ERROR;
    const UnicodeString whole = m.group(st);
    const std::string name = S(m.group(1, st));
    if (name[0] == '#') {
      const bool hex = name.size() > 1 && (name[1] == 'x' || name[1] == 'X');
      const std::string digits = name.substr(hex ? 2 : 1);
      // The digit limit keeps strtoull far from overflow: ten decimal digits fit easily in 64
      // bits. Leading zeros count towards the limit.
      if (digits.size() > (hex ? 8u : 10u)) return whole;
      const unsigned long long v = std::strtoull(digits.c_str(), nullptr, hex ? 16 : 10);
      // Values above 0x10FFFF are no code points and the range from 0xD800 to 0xDFFF holds
      // surrogates, which are no characters of their own.
      if (v > 0xFFFFFFFFull || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return whole;
      return UnicodeString(static_cast<UChar32>(v));
    }
    const std::string n = lower(name);
    if (n == "amp") return UnicodeString(u"&");
    if (n == "lt") return UnicodeString(u"<");
    if (n == "gt") return UnicodeString(u">");
    if (n == "quot") return UnicodeString(u"\"");
    if (n == "apos") return UnicodeString(u"'");
    if (n == "nbsp") return UnicodeString(static_cast<UChar32>(0xA0));
    return whole;
  });
}

namespace {

// Bytes from 0x80 up count as word bytes, so no name is taken to start at an ASCII letter directly
// after a non-ASCII character.
bool word_byte(unsigned char c) { return std::isalnum(c) || c == '_' || c >= 0x80; }
bool name_byte(unsigned char c) { return (c < 0x80 && std::isalpha(c)) || c == '-'; }
bool space_byte(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// The attributes of a tag as name = "value", 'value' or value, each name lower-cased, the first
// occurrence of a name winning. Scanned by hand: a regular expression retries a name from
// every word boundary in it, which is quadratic in a long hyphenated run.
std::map<std::string, std::string> attributes(const std::string& tag) {
  // In <img src="a.png" width=50%> the scan passes over "img", which has no "=" after it, then
  // stores src as "a.png" and width as "50%".
  std::map<std::string, std::string> values;
  const size_t n = tag.size();
  size_t i = 0;
  while (i < n) {
    const auto c = static_cast<unsigned char>(tag[i]);
    // A name starts only where word and non-word bytes meet. "data-src" is therefore read as one
    // name from its "d", and its "src" is not mistaken for the src attribute.
    const bool boundary = i == 0 ? word_byte(c) : word_byte(static_cast<unsigned char>(tag[i - 1])) != word_byte(c);
    if (!name_byte(c) || !boundary) {
      ++i;
      continue;
    }
    size_t j = i;
    while (j < n && name_byte(static_cast<unsigned char>(tag[j]))) ++j;
    // A start later in the same name fails the same way, so a failure moves past the name.
    size_t k = j;
    while (k < n && space_byte(static_cast<unsigned char>(tag[k]))) ++k;
    if (k >= n || tag[k] != '=') {
      i = j;
      continue;
    }
    ++k;
    while (k < n && space_byte(static_cast<unsigned char>(tag[k]))) ++k;
    size_t from = k, to = k, end = k;
    if (k < n && (tag[k] == '"' || tag[k] == '\'')) {
      // If no closing quote is found, none of that kind lies ahead, so this search to the end of
      // the tag can fail only once for each kind of quote.
      const size_t close = tag.find(tag[k], k + 1);
      if (close == std::string::npos) {
        i = j;
        continue;
      }
      from = k + 1;
      to = close;
      end = close + 1;
    } else {
      while (to < n && !space_byte(static_cast<unsigned char>(tag[to])) && tag[to] != '"' && tag[to] != '\'' &&
             tag[to] != '>')
        ++to;
      if (to == from) {
        i = j;
        continue;
      }
      end = to;
    }
    // emplace leaves an earlier value alone, which is how the first occurrence wins. Entities are
    // decoded only after the value's end is known, so an "&quot;" inside a value cannot end it.
    values.emplace(lower(tag.substr(i, j - i)), decodeEntities(tag.substr(from, to - from)));
    i = end;
  }
  return values;
}

}  // namespace

// A missing src or alt gives an empty string. The width is set only if it is a positive number:
// "320px" gives 320, "50%" gives 50 with percent set, and "150%" is held to 100.
ImageAttributes imageAttributes(const std::string& tag) {
  std::map<std::string, std::string> values = attributes(tag);
  ImageAttributes a;
  a.url = values.count("src") ? values["src"] : "";
  a.alt = values.count("alt") ? values["alt"] : "";
  if (values.count("width")) {
    std::string w = trim(values["width"]);
    bool percent = false;
    if (!w.empty() && w.back() == '%') {
      w.pop_back();
      percent = true;
    } else if (w.size() >= 2 && lower(w.substr(w.size() - 2)) == "px") {
      w = w.substr(0, w.size() - 2);
    }
    w = trim(w);
    char* end = nullptr;
    const double v = w.empty() ? 0 : std::strtod(w.c_str(), &end);
    // strtod must have used up the whole text, so "12em" gives no width rather than 12.
    if (!w.empty() && end && *end == '\0' && v > 0) {
      a.width = percent ? std::min(v, 100.0) : v;
      a.percent = percent;
    }
  }
  return a;
}

// Keeps the order of the tags. A picture that is not allowed and has a blank alt text adds
// nothing, so the result may be empty; a line holding only "</div>" gives an empty result too.
std::vector<Block> imageBlocks(const std::string& line) {
  std::vector<Block> out;
  for (const std::string& tag : matches(patterns().imgTag, line)) {
    auto a = imageAttributes(tag);
    if (isAllowedImage(a.url)) out.push_back(Block::image(a.url, a.alt, a.width, a.percent));
    else if (!trim(a.alt).empty()) out.push_back(Block::paragraph(trim(a.alt)));
  }
  return out;
}

// nullopt means that the line is no picture and the caller tries its other readings. An empty
// vector means that it is a picture with nothing to show, and the caller then uses up the line
// without adding a block.
std::optional<std::vector<Block>> standaloneImage(const std::string& t) {
  const UnicodeString in = U(t);
  UErrorCode st = U_ZERO_ERROR;
  std::unique_ptr<RegexMatcher> m(patterns().mdImage.matcher(in, st));
  if (U_FAILURE(st) || !m->matches(st)) return std::nullopt;
  const std::string alt = S(m->group(1, st));
  const std::string url = S(m->group(2, st));
  if (isAllowedImage(url)) return std::vector<Block>{Block::image(url, alt, std::nullopt, false)};
  if (!trim(alt).empty()) return std::vector<Block>{Block::paragraph(trim(alt))};
  return std::vector<Block>{};
}

namespace {

// Quotes nest this deep at most; a deeper ">" line is read as text. The inner lines of a quote
// are views into the caller's lines, so nesting costs no copy of the text per level.
constexpr int kMaxQuoteDepth = 16;

// Every text of the notes becomes a label of its own (a list item two); a label costs some
// kilobytes whatever its text, so the notes draw at most this many and end in "…" where they
// are cut. A real release uses a small part of it.
constexpr int kMaxLabels = 2000;
// These limits hold for a single list or table and work alongside the Budget, which may run out
// first: a table 17 columns wide at the top of the notes uses up 2000 labels after its header and
// 116 rows.
constexpr size_t kMaxListItems = 500;
constexpr size_t kMaxTableRows = 200;
constexpr size_t kMaxTableColumns = 16;
// Laying a label out costs more than its length, so no label holds more characters than this,
// nor all of them together more than the second.
constexpr size_t kMaxLabelChars = 20000;
constexpr size_t kMaxChars = 100000;
const char* const kCut = "…";

// Passed by reference through the quote levels, so nesting gains no extra room. Once cut is set it
// stays set, and take refuses even a request that would still fit; nothing later in the notes can
// then appear after a gap.
struct Budget {
  int left = kMaxLabels;
  size_t chars = kMaxChars;
  bool cut = false;  // something was left out for want of labels or characters
  bool take(int n) {
    if (left < n) cut = true;
    if (cut) return false;
    left -= n;
    return true;
  }
  // The text of one label, cut at a character with "…" where it runs past either cap.
  std::string text(std::string t) {
    // Counts characters by skipping UTF-8 continuation bytes, so the loop can stop only at the
    // first byte of a character and the resize splits none. With 2 allowed, "a中b" stops at byte 4
    // and becomes "a中…".
    const size_t allowed = std::min(kMaxLabelChars, chars);
    size_t count = 0, at = 0;
    for (; at < t.size(); ++at) {
      if ((static_cast<unsigned char>(t[at]) & 0xC0) == 0x80) continue;
      if (count == allowed) break;
      ++count;
    }
    chars -= count;
    if (at < t.size()) {
      t.resize(at);
      t += kCut;
      // A text that is only too long for its own label is shortened and parsing goes on; parsing
      // ends only when the total is used up.
      if (chars == 0) cut = true;
    }
    return t;
  }
};

std::vector<Block> parse_lines(const std::vector<std::string_view>& views, int depth, Budget& budget);

}  // namespace

std::vector<Block> parseLines(const std::vector<std::string>& lines) {
  // Once as valid UTF-8 (what trimming gives too), so that quoted lines can be views.
  std::vector<std::string> valid;
  valid.reserve(lines.size());
  for (const auto& line : lines) valid.push_back(S(U(line)));
  Budget budget;
  // The views point into "valid", which lives until this call has returned. The blocks own their
  // strings, so none of them refers to it afterwards.
  return parse_lines(std::vector<std::string_view>(valid.begin(), valid.end()), 0, budget);
}

namespace {

// The order of the tests decides how a line is read. A fence comes first, so nothing inside it is
// taken as Markdown, and a rule comes before a list, or "- - -" would be an item. Plain lines
// collect in pending; each other branch flushes them first, so the paragraph lands ahead of the
// new block. Each branch must move i forward or leave the loop.
std::vector<Block> parse_lines(const std::vector<std::string_view>& views, int depth, Budget& budget) {
  // Lines are trimmed one at a time as they are looked at, never all copied up front.
  struct Lines {
    const std::vector<std::string_view>& v;
    size_t size() const { return v.size(); }
    std::string operator[](size_t k) const { return std::string(v[k]); }
  } lines{views};
  std::vector<Block> out;
  std::vector<std::string> pending;
  auto add = [&](Block b) {
    if (budget.take(1)) out.push_back(std::move(b));
  };
  // A picture's alt text reaches a label too: as a paragraph where its host is not allowed,
  // beside the picture where it fails to load.
  auto add_images = [&](std::vector<Block> images) {
    for (auto& b : images) {
      if (budget.cut) break;
      if (b.kind == Block::Kind::image) b.alt = budget.text(std::move(b.alt));
      else b.text = budget.text(std::move(b.text));
      add(std::move(b));
    }
  };
  // The lines stay joined by line breaks, which inlineText later shows as breaks.
  auto flush = [&] {
    if (pending.empty()) return;
    add(Block::paragraph(budget.text(join(pending, "\n"))));
    pending.clear();
  };
  size_t i = 0;
  while (i < lines.size() && !budget.cut) {
    const std::string t = trim(lines[i]);
    if (t.empty()) {
      flush();
      ++i;
    } else if (starts_with(t, "```")) {
      flush();
      // Code lines are kept untrimmed because their indentation matters. Whatever follows the
      // opening fence on its line is dropped.
      std::vector<std::string> code;
      size_t j = i + 1;
      while (j < lines.size() && !starts_with(trim(lines[j]), "```")) code.push_back(lines[j++]);
      add(Block::code(budget.text(join(code, "\n"))));
      // Steps over the closing fence. With an unclosed fence j is already at the end, and going
      // one past it merely ends the loop.
      i = j + 1;
    } else if (isHTMLLine(t)) {
      flush();
      add_images(imageBlocks(t));
      ++i;
    } else if (auto images = standaloneImage(t)) {
      flush();
      add_images(std::move(*images));
      ++i;
    } else if (auto h = heading(t)) {
      flush();
      add(Block::heading(h->first, budget.text(h->second)));
      ++i;
    } else if (isRule(t)) {
      flush();
      add(Block::rule());
      ++i;
    } else if (starts_with(t, ">") && depth < kMaxQuoteDepth) {
      // At the depth limit this branch is skipped, so a line that still starts with ">" falls
      // through to the tests below, which bounds the recursion.
      flush();
      std::vector<std::string_view> inner;
      while (i < lines.size()) {
        // The trimmed line without its ">" and one space after it, as a view of the line.
        // (Valid UTF-8 trims to a piece of the line itself.)
        const std::string_view line = views[i];
        const std::string q = trim(lines[i]);
        if (!starts_with(q, ">")) break;
        const size_t start = line.find('>');
        // The trimmed text starts at the ">" and is one unbroken piece of the line, so its length
        // gives the end. For "  > hi  " start is 2, q has 4 bytes, end is 6, and the view from 4
        // to 6 is "hi".
        const size_t end = start + q.size();
        size_t at = start + 1;
        if (at < end && line[at] == ' ') ++at;
        inner.push_back(line.substr(at, end - at));
        ++i;
      }
      // The quote takes one label for itself before its content is parsed; the content then draws
      // on the same budget.
      if (budget.take(1)) out.push_back(Block::quote(parse_lines(inner, depth + 1, budget)));
    } else if (starts_with(t, "|") && i + 1 < lines.size() && isTableSeparator(lines[i + 1])) {
      flush();
      auto header = cells(t);
      // A header of 20 cells becomes 16 and a "…", so 17 columns, and that is the width charged
      // for each row.
      if (header.size() > kMaxTableColumns) {
        header.resize(kMaxTableColumns);
        header.push_back(kCut);
      }
      for (auto& cell : header) cell = budget.text(std::move(cell));
      const int width = static_cast<int>(header.size());
      // A row is charged whole or not at all, so no row is left half filled for want of labels. On
      // failure cut is set, and the notes end with the closing mark.
      if (!budget.take(width)) break;
      std::vector<std::vector<std::string>> rows;
      bool cut = false;
      i += 2;
      // Rows past the limit are passed over, not read as text.
      for (; i < lines.size() && starts_with(trim(lines[i]), "|"); ++i) {
        if (cut || budget.cut) continue;
        if (rows.size() >= kMaxTableRows) {
          cut = true;
        } else if (budget.take(width)) {
          auto row = cells(lines[i]);
          // Short rows are filled up with empty cells and long ones lose their surplus, so each
          // row is exactly as wide as the header.
          row.resize(header.size());
          for (auto& cell : row) cell = budget.text(std::move(cell));
          rows.push_back(std::move(row));
        }
      }
      if (cut) {
        std::vector<std::string> last(header.size());
        last[0] = kCut;
        rows.push_back(std::move(last));
      }
      out.push_back(Block::table(std::move(header), std::move(rows)));
    } else if (auto item = listItem(t)) {
      flush();
      if (!budget.take(2)) break;
      const bool ordered = item->first;
      std::vector<std::string> items{item->second};
      bool cut = false;
      ++i;
      // Indented items of the same kind become items of this one list. Other indented lines are
      // added to the item before them: "- a" and then "  b" give "a b". The indent is tested on
      // the untrimmed line, since n has lost it. An unindented line of another sort ends the list.
      while (i < lines.size()) {
        const std::string n = trim(lines[i]);
        if (!n.empty()) {
          auto next = listItem(n);
          if (next && next->first == ordered) {
            // Items past the limit are passed over, not read as text.
            if (items.size() >= kMaxListItems) cut = true;
            else if (!cut && budget.take(2)) items.push_back(next->second);
            ++i;
          } else if (starts_with(lines[i], "  ") || starts_with(lines[i], "\t")) {
            if (!cut && !budget.cut) items.back() += " " + n;
            ++i;
          } else {
            break;
          }
        } else {
          // A blank line stays inside the list only if the very next line is an item of the same
          // kind. Otherwise i is left on the blank line for the outer loop.
          if (i + 1 >= lines.size()) break;
          auto after = listItem(trim(lines[i + 1]));
          if (after && after->first == ordered) ++i;
          else break;
        }
      }
      if (cut && !budget.cut) items.push_back(kCut);
      // The texts are charged only now because continuation lines may have lengthened them. When
      // the total runs out at item k, the items after it are dropped, which also ends this loop.
      for (size_t k = 0; k < items.size(); ++k) {
        items[k] = budget.text(std::move(items[k]));
        if (budget.cut) items.resize(k + 1);
      }
      out.push_back(Block::list(ordered, std::move(items)));
    } else {
      pending.push_back(t);
      ++i;
    }
  }
  // After a cut, the paragraph lines still waiting are left out; the closing mark stands for them.
  if (!budget.cut) flush();
  // The outermost level says once, at the end, that the notes were cut.
  if (depth == 0 && budget.cut) out.push_back(Block::paragraph(kCut));
  return out;
}

}  // namespace

// A picture tag leaves its alt text, a br a line break, and the other known tags nothing, so
// "<b>Fix</b>" becomes "Fix". The lower-cased copy serves only to recognise the tag; the
// attributes come from the original, or the alt text would lose its capitals.
std::string strippingInlineHTML(const std::string& text) {
  return replace_each(patterns().htmlTag, text, [](RegexMatcher& m) {
    UErrorCode st = U_ZERO_ERROR;
    const std::string tag = S(m.group(st));
    const std::string low = lower(tag);
    if (starts_with(low, "<img")) return U(imageAttributes(tag).alt);
    if (starts_with(low, "<br")) return UnicodeString(u"\n");
    return UnicodeString();
  });
}

namespace {

// Quotes are escaped as well because render puts link targets inside an href attribute.
std::string escape_html(const std::string& s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\n': out += "<br>"; break;
      default: out += c;
    }
  }
  return out;
}

// Lines that would start a block in Markdown get their marker escaped, so only inline syntax
// is read; leading spaces become character references so that none is taken as code.
std::string guard_blocks(const std::string& text) {
  std::vector<std::string> lines = split_lines(text);
  for (auto& line : lines) {
    size_t lead = 0;
    while (lead < line.size() && (line[lead] == ' ' || line[lead] == '\t')) ++lead;
    std::string prefix;
    for (size_t k = 0; k < lead; ++k) prefix += line[k] == ' ' ? "&#32;" : "&#9;";
    std::string rest = line.substr(lead);
    if (!rest.empty()) {
      const char c = rest[0];
      // A marker alone on its line counts as if a space followed it, since a lone "-" also starts
      // a list item in Markdown.
      const char next = rest.size() > 1 ? rest[1] : ' ';
      // Finds lines made of one repeated character, such as "---" or "===", which would be read as
      // a rule or turn the line above into a heading.
      const bool all_same = rest.find_first_not_of(std::string(1, c) + " ") == std::string::npos;
      const bool starts_block =
          c == '#' || c == '>' || c == '<' ||
          ((c == '-' || c == '+' || c == '*') && (next == ' ' || next == '\t')) ||
          ((c == '-' || c == '*' || c == '_' || c == '=') && all_same) ||
          ((c == '`' || c == '~') && rest.rfind(std::string(3, c), 0) == 0);
      if (starts_block) {
        rest = "\\" + rest;
      } else if (c >= '0' && c <= '9') {
        size_t d = 0;
        while (d < rest.size() && rest[d] >= '0' && rest[d] <= '9') ++d;
        // Markdown lets a backslash escape punctuation but not digits, so it goes before the "."
        // or ")": "1. x" becomes "1\. x".
        if (d < rest.size() && (rest[d] == '.' || rest[d] == ')')) rest.insert(d, "\\");
      }
    }
    line = prefix + rest;
  }
  return join(lines, "\n");
}

// Walks the node's inline content without recursion: emphasis may nest as deep as the text is long.
void render(cmark_node* node, InlineText& out) {
  cmark_iter* it = cmark_iter_new(node);
  for (cmark_event_type ev; (ev = cmark_iter_next(it)) != CMARK_EVENT_DONE;) {
    cmark_node* n = cmark_iter_get_node(it);
    // The iterator also reports the start and end of the node itself. Nodes with children come
    // twice, on entry and on exit, which is what opens and closes the tags below; leaf nodes come
    // once.
    if (n == node) continue;
    const bool enter = ev == CMARK_EVENT_ENTER;
    switch (cmark_node_get_type(n)) {
      case CMARK_NODE_TEXT:
      // Inline HTML that survived the tag stripping is shown literally, as escaped text.
      case CMARK_NODE_HTML_INLINE: {
        const char* lit = cmark_node_get_literal(n);
        const std::string s = lit ? lit : "";
        out.plain += s;
        out.html += escape_html(s);
        break;
      }
      // A plain line break in the source is drawn as a break too, not folded into a space as
      // Markdown renderers usually do.
      case CMARK_NODE_SOFTBREAK:
      case CMARK_NODE_LINEBREAK:
        out.plain += "\n";
        out.html += "<br>";
        break;
      case CMARK_NODE_CODE: {
        const char* lit = cmark_node_get_literal(n);
        const std::string s = lit ? lit : "";
        out.plain += s;
        out.html += "<code>" + escape_html(s) + "</code>";
        break;
      }
      case CMARK_NODE_EMPH:
        out.html += enter ? "<i>" : "</i>";
        break;
      case CMARK_NODE_STRONG:
        out.html += enter ? "<b>" : "</b>";
        break;
      case CMARK_NODE_LINK:
        if (enter) {
          const char* url = cmark_node_get_url(n);
          const std::string target = url ? url : "";
          // The targets are listed in reading order, exactly as they appear in the href values
          // before escaping.
          out.links.push_back(target);
          out.html += "<a href=\"" + escape_html(target) + "\">";
        } else {
          out.html += "</a>";
        }
        break;
      default:
        break;  // paragraphs and anything else: their inline content
    }
  }
  cmark_iter_free(it);
}

}  // namespace

namespace {

// "![alt](target)" becomes its alt text. Scanned by hand: a regular expression tries every
// unclosed "![" against the rest of the text, which is quadratic in a hostile body.
std::string images_to_alt(const std::string& s) {
  if (s.find("![") == std::string::npos) return s;
  std::string out;
  out.reserve(s.size());
  size_t close = 0, paren = 0;  // the next "]" and ")" at or after the scan, found once each
  size_t i = 0;
  while (i < s.size()) {
    if (s[i] != '!' || i + 1 >= s.size() || s[i + 1] != '[') {
      out += s[i++];
      continue;
    }
    // A "]" found earlier is kept until the scan has passed it, and the ")" below likewise, so the
    // searches together stay linear in the text.
    if (close < i + 2) close = s.find(']', i + 2);
    if (close == std::string::npos) break;  // no later "![" can close either
    if (close + 1 < s.size() && s[close + 1] == '(') {
      if (paren < close + 2) paren = s.find(')', close + 2);
      if (paren == std::string::npos) break;
      // In "see ![log](a.png) now" i is 4, close 9 and paren 16: three characters from 6 are
      // copied and the scan goes on at 17, giving "see log now".
      out.append(s, i + 2, close - i - 2);
      i = paren + 1;
      continue;
    }
    out += s[i++];
  }
  // After an early break this copies the unread rest unchanged, starting with the "![" that could
  // not be closed.
  out.append(s, std::min(i, s.size()), std::string::npos);
  return out;
}

// Comments out, each up to the first "-->" after it; one left open stays as text.
std::string without_comments(const std::string& s) {
  std::string out;
  size_t at = 0;
  while (true) {
    const size_t open = s.find("<!--", at);
    if (open == std::string::npos) break;
    // Searching four bytes on keeps the opening dashes from serving as the closing ones, so
    // "<!-->" does not close itself.
    const size_t end = s.find("-->", open + 4);
    if (end == std::string::npos) break;  // nor can any later one close
    out.append(s, at, open - at);
    at = end + 3;
  }
  out.append(s, at, std::string::npos);
  return out;
}

}  // namespace

InlineText inlineText(const std::string& text) {
  // Tags and pictures must be replaced before guard_blocks runs, since a br or an alt text can
  // create new line starts. "a<br>- b" becomes two lines, and only then can the "-" be escaped.
  std::string s = images_to_alt(strippingInlineHTML(text));
  const std::string guarded = guard_blocks(s);
  cmark_node* doc = cmark_parse_document(guarded.data(), guarded.size(), CMARK_OPT_DEFAULT);
  InlineText out;
  // Without a parse tree the text is shown with its Markdown marks in place, still escaped for
  // HTML.
  if (!doc) {
    out.plain = s;
    out.html = escape_html(s);
    return out;
  }
  bool first = true;
  // Blank lines in the text make cmark return several paragraphs; they are put back together with
  // an empty line between them.
  for (cmark_node* p = cmark_node_first_child(doc); p; p = cmark_node_next(p)) {
    if (!first) {
      out.plain += "\n\n";
      out.html += "<br><br>";
    }
    first = false;
    render(p, out);
  }
  cmark_node_free(doc);
  return out;
}

// Drops the first "下载" heading of any level with everything after it, then the blank lines and
// rules left at the end. "- a", "---", "## 下载", "x" leaves just "- a". Unlike heading(), this
// needs no space after the "#".
std::string trimmedForApp(const std::string& body) {
  std::vector<std::string> lines = split_lines(replace_crlf(body));
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string t = trim(lines[i]);
    if (!starts_with(t, "#")) continue;
    size_t n = 0;
    while (n < t.size() && t[n] == '#') ++n;
    if (trim(t.substr(n)) == "下载") {
      lines.resize(i);
      break;
    }
  }
  while (!lines.empty() && (isRule(lines.back()) || is_blank(lines.back()))) lines.pop_back();
  return join(lines, "\n");
}

// The parser looks at one line at a time, so a picture tag spread over several lines must be
// joined into one or it would not be recognised. Comments go first, and pictures inside them
// disappear with them.
std::string normalizedHTML(const std::string& body) {
  const std::string without = without_comments(body);
  return replace_each(patterns().imgTag, without, [](RegexMatcher& m) {
    UErrorCode st = U_ZERO_ERROR;
    const UnicodeString tag = m.group(st);
    if (tag.indexOf(u'\n') < 0 && tag.indexOf(u'\r') < 0) return tag;
    std::vector<std::string> pieces;
    std::string cur;
    for (char c : S(tag)) {
      // Each piece is trimmed and the pieces are joined by one space, so the indentation of the
      // attribute lines is lost but the attributes stay apart.
      if (c == '\n' || c == '\r') {
        pieces.push_back(trim(cur));
        cur.clear();
      } else {
        cur += c;
      }
    }
    pieces.push_back(trim(cur));
    return U(join(pieces, " "));
  });
}

// Splitting has to come last: the steps before it remove comments and join tags that reach across
// line breaks.
std::vector<Block> blocks(const std::string& body) {
  const std::string notes = body.empty() ? "此版本没有更新说明。" : body;
  return parseLines(split_lines(normalizedHTML(replace_crlf(trimmedForApp(notes)))));
}

}  // namespace zavo::settings::ReleaseNotes

/*
 * Checks the text of a rules file written in a small subset of YAML and returns the findings as
 * JSON. formula_report first applies whole-file checks, where the first failure is the only error
 * reported, and then hands the text to Reader, which goes line by line and collects problems
 * without stopping at the first. The parsing helpers know nothing of line numbers: they return
 * false and fill a Fail, and Reader adds the line. Sets and rules are not compiled here, so a file
 * that defines some and reads cleanly ends in an "unavailable" error, not in ok.
 */
#include "core/services/settings/formula_report.h"

#include <cstdint>
#include <set>
#include <vector>

#include "core/logic/json.h"
#include "core/logic/text.h"

namespace zavo::input::settings {

namespace {

using zavo::logic::JValue;

// Lines count from 1; 0 stands for the file as a whole.
struct Diag {
  int line;
  std::string code, message;
};

struct Fail {
  std::string code, message;
};

// Returns a view into the caller's text, so it lives only as long as that text. Counting '\r' as
// blank lets files with CRLF line ends read the same as those with LF.
std::string_view trim_sv(std::string_view s) {
  auto ws = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!s.empty() && ws(s.front())) s.remove_prefix(1);
  while (!s.empty() && ws(s.back())) s.remove_suffix(1);
  return s;
}

// Decodes one plain, single-quoted or double-quoted value. Empty input succeeds with an empty
// result. On failure *f is filled and *out may hold a partly decoded value, so callers should use
// it only after true.
bool parse_scalar(std::string_view text, std::string* out, Fail* f) {
  std::string_view t = trim_sv(text);
  out->clear();
  if (t.empty()) return true;
  char first = t[0];
  // The comma operator assigns the error and then yields false as the return value; the same form
  // is used in the helpers below.
  if (first == '!') return *f = {"yaml_tag_forbidden", "不允许使用 YAML 自定义标签"}, false;
  if (first == '&' || first == '*') {
    return *f = {"yaml_alias_forbidden", "不允许使用 YAML 锚点或别名扩展"}, false;
  }
  if (first == '"') {
    if (t.size() < 2 || t.back() != '"') return *f = {"yaml_unclosed_quote", "双引号未闭合"}, false;
    for (size_t i = 1; i + 1 < t.size(); ++i) {
      char c = t[i];
      if (c != '\\') {
        out->push_back(c);
        continue;
      }
      // A backslash just before the last quote escapes that quote, so the value has no real end.
      // For the four characters "a\" the backslash is at index 2, and 2 + 2 equals the size.
      if (i + 2 == t.size()) return *f = {"yaml_bad_escape", "无效的转义字符"}, false;
      char e = t[++i];
      if (e == '"' || e == '\\') out->push_back(e);
      else if (e == 't') out->push_back('\t');
      else if (e == 'n' || e == 'r') return *f = {"control_char", "规则值中不允许换行控制字符"}, false;
      else return *f = {"yaml_bad_escape", "不支持的转义序列"}, false;
    }
  } else if (first == '\'') {
    if (t.size() < 2 || t.back() != '\'') return *f = {"yaml_unclosed_quote", "单引号未闭合"}, false;
    for (size_t i = 1; i + 1 < t.size(); ++i) {
      out->push_back(t[i]);
      // A doubled quote stands for one: 'it''s' decodes to it's. The bound i + 2 < size keeps the
      // closing quote from being taken as the second half of a pair.
      if (t[i] == '\'' && i + 2 < t.size() && t[i + 1] == '\'') ++i;
    }
  } else {
    out->assign(t);
  }
  // Checks the decoded value, whichever form it was written in. Reading bytes as unsigned keeps
  // the bytes of Chinese characters, all above 0x7F, from comparing as negative and being refused.
  for (unsigned char c : *out) {
    if (c < 0x20 || c == 0x7F) return *f = {"control_char", "包含非法控制字符"}, false;
  }
  return true;
}

// Splits at commas outside quotes and nested brackets. For "[你, ni], [好, hao]" only the middle
// comma is at depth 0, so two items result. The items are trimmed views into text, not copies.
bool split_flow_items(std::string_view text, std::vector<std::string_view>* items, Fail* f) {
  items->clear();
  char quote = 0;
  int depth = 0;
  size_t start = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (quote == '"') {
      // Skips the escaped character, so \" does not end the quoted part.
      if (c == '\\') ++i;
      else if (c == '"') quote = 0;
      continue;
    }
    if (quote == '\'') {
      if (c == '\'') quote = 0;
      continue;
    }
    if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '[' || c == '{') {
      ++depth;
    } else if (c == ']' || c == '}') {
      if (depth == 0) return *f = {"yaml_syntax", "括号不匹配"}, false;
      --depth;
    } else if (c == ',' && depth == 0) {
      items->push_back(trim_sv(text.substr(start, i - start)));
      start = i + 1;
    }
  }
  if (quote || depth != 0) return *f = {"yaml_syntax", "列表括号或引号未闭合"}, false;
  // An empty last piece is dropped, which allows a trailing comma and makes blank text yield no
  // items. An empty piece between two commas is kept.
  std::string_view last = trim_sv(text.substr(start));
  if (!last.empty()) items->push_back(last);
  return true;
}

// Checks the form only: the decoded word and reading are thrown away. "[你, ni]" loses its outer
// brackets and splits into exactly two items.
bool parse_set_pair(std::string_view text, Fail* f) {
  std::string_view t = trim_sv(text);
  if (t.size() < 2 || t.front() != '[' || t.back() != ']') {
    return *f = {"yaml_set_entry", "词集条目必须为 [汉字, 读音] 格式"}, false;
  }
  std::vector<std::string_view> items;
  if (!split_flow_items(t.substr(1, t.size() - 2), &items, f)) return false;
  if (items.size() != 2) {
    return *f = {"yaml_set_entry", "词集条目必须恰好包含 2 项：[汉字, 读音]"}, false;
  }
  std::string word, reading;
  return parse_scalar(items[0], &word, f) && parse_scalar(items[1], &reading, f);
}

// The line reader of the rules file: every problem it can see without compiling the sets and
// rules, in the order found.
class Reader {
 public:
  // Meant to be called once per Reader, since nothing resets the collected state. Text ending in a
  // newline yields one more, empty line, which line() ignores.
  void read(std::string_view text) {
    int number = 0;
    size_t pos = 0;
    for (;;) {
      size_t nl = text.find('\n', pos);
      ++number;
      line(text.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos),
           number);
      if (nl == std::string_view::npos) break;
      pos = nl + 1;
    }
    // Must come after all lines are read. A file with only blanks and comments, or bare section
    // headers, counts as empty and needs no version.
    if (!version_ && sets_.empty() && rules_ == 0 && diags_.empty()) empty_ = true;
    // Added only when nothing else was found, so an unsupported version or a syntax error is not
    // joined by a second complaint about a missing version.
    if (!version_ && diags_.empty() && !empty_) add(1, "missing_version", "缺少 version: 1");
  }

  const std::vector<Diag>& diags() const { return diags_; }
  bool empty() const { return empty_; }
  bool defines_anything() const { return !sets_.empty() || rules_ > 0; }

 private:
  enum class Section { none, sets, rules };

  void add(int line, std::string code, std::string message) {
    diags_.push_back({line, std::move(code), std::move(message)});
  }
  void add(int line, const Fail& f) { add(line, f.code, f.message); }

  // A '#' starts a comment only at the start of the line or after a space or tab, and outside
  // quotes: "a #b" is cut to "a ", while "a#b" is kept whole. Leading spaces stay, because line()
  // measures the indentation from the result.
  static std::string_view cut_comment(std::string_view raw) {
    if (!raw.empty() && raw[0] == '#') return {};
    char quote = !raw.empty() && (raw[0] == '"' || raw[0] == '\'') ? raw[0] : 0;
    for (size_t i = 1; i < raw.size(); ++i) {
      char c = raw[i];
      if (quote == '"') {
        if (c == '\\') ++i;
        else if (c == '"') quote = 0;
      } else if (quote == '\'') {
        if (c == '\'') quote = 0;
      } else if (c == '"' || c == '\'') {
        // Index 0 was handled before the loop, so raw[i - 1] below is always in range.
        quote = c;
      } else if (c == '#' && (raw[i - 1] == ' ' || raw[i - 1] == '\t')) {
        return raw.substr(0, i);
      }
    }
    return raw;
  }

  void line(std::string_view raw, int n) {
    std::string_view cut = cut_comment(raw);
    std::string_view t = trim_sv(cut);
    if (t.empty()) return;
    size_t indent = 0;
    while (indent < cut.size() && cut[indent] == ' ') ++indent;
    // Indentation is counted in spaces alone, so a tab among the leading blanks would make the
    // depth ambiguous; the line is reported and not parsed further.
    if (indent < cut.size() && cut[indent] == '\t') {
      add(n, "yaml_tab_indent", "缩进请使用空格，不要使用 Tab");
      return;
    }
    // Unindented lines choose the section; indented ones are judged by the section chosen last.
    if (indent == 0) return top_level(t, n);
    if (section_ == Section::none) return add(n, "yaml_syntax", "缩进行未归属到 sets 或 rules");
    if (section_ == Section::rules) return rule_line(t, n);
    set_line(t, static_cast<int>(indent), n);
  }

  void top_level(std::string_view t, int n) {
    header_indent_ = -1;
    size_t colon = t.find(':');
    if (colon == std::string_view::npos) return add(n, "yaml_syntax", "顶层行缺少冒号");
    std::string_view key = trim_sv(t.substr(0, colon));
    std::string_view value = trim_sv(t.substr(colon + 1));
    if (key == "sets") {
      if (!value.empty() && value != "{}") add(n, "yaml_syntax", "sets 下请换行缩进定义词集");
      // Set even when the value was refused, so the indented lines that follow are still checked
      // as sets and do not each raise an error of their own.
      section_ = Section::sets;
    } else if (key == "rules") {
      if (!value.empty() && value != "[]") add(n, "yaml_syntax", "rules 下请换行缩进定义规则列表");
      section_ = Section::rules;
    } else if (key == "version") {
      std::string v;
      Fail f;
      if (!parse_scalar(value, &v, &f)) return add(n, f);
      if (v == "1") {
        version_ = true;
        section_ = Section::none;
      } else {
        add(n, "unknown_version", "不支持的规则版本（仅支持 version: 1）");
      }
    } else {
      add(n, "unknown_top_key", "未知顶层字段：" + std::string(key));
    }
  }

  // The text must contain a colon; both calls in rule_line are made only after that is known. Only
  // the form is checked, and just "enabled" has its value restricted.
  void rule_field(std::string_view text, int n) {
    size_t colon = text.find(':');
    std::string_view key = trim_sv(text.substr(0, colon));
    std::string value;
    Fail f;
    if (!parse_scalar(text.substr(colon + 1), &value, &f)) return add(n, f);
    if (key == "enabled") {
      if (value != "true" && value != "1" && value != "false" && value != "0") {
        add(n, "invalid_enabled", "enabled 仅支持 true 或 false");
      }
    } else if (key != "id" && key != "name" && key != "form" && key != "source" &&
               key != "inverse" && key != "context" && key != "spelling") {
      add(n, "unknown_rule_key", "规则中存在未知字段：" + std::string(key));
    }
  }

  // A dash counts as a list marker only when alone or followed by a blank, so "-x: 1" is treated
  // as a field line.
  void rule_line(std::string_view t, int n) {
    bool item = t == "-" || (t.size() > 1 && t[0] == '-' && (t[1] == ' ' || t[1] == '\t'));
    if (item) {
      std::string_view rest = trim_sv(t.substr(1));
      if (rest.empty()) {
        ++rules_;
        return;
      }
      if (rest.find(':') == std::string_view::npos) return add(n, "yaml_syntax", "规则项缺少冒号");
      rule_field(rest, n);
      // Counted even if rule_field reported a problem, so that the fields on the next lines are
      // not also reported as lacking a list item.
      ++rules_;
      return;
    }
    if (rules_ == 0) return add(n, "yaml_syntax", "规则字段前缺少列表项标记 -");
    if (t.find(':') == std::string_view::npos) return add(n, "yaml_syntax", "规则字段缺少冒号");
    rule_field(t, n);
  }

  // Takes two kinds of line: a list entry of the current set, indented deeper than its header, or
  // a new header that may carry its whole list on the same line.
  void set_line(std::string_view t, int indent, int n) {
    Fail f;
    if (!current_set_.empty() && indent > header_indent_ && t.size() > 1 && t[0] == '-' &&
        (t[1] == ' ' || t[1] == '\t')) {
      if (!parse_set_pair(t.substr(1), &f)) add(n, f);
      return;
    }
    size_t colon = t.find(':');
    if (colon == std::string_view::npos) return add(n, "yaml_syntax", "词集定义缺少冒号");
    std::string name;
    if (!parse_scalar(t.substr(0, colon), &name, &f)) return add(n, f);
    if (name.empty()) return add(n, "invalid_set_name", "词集名称不能为空");
    // insert reports whether the name was new, so one call both records it and detects a repeat.
    if (!sets_.insert(name).second) return add(n, "duplicate_set", "词集名称重复：" + name);
    current_set_ = name;
    header_indent_ = indent;
    std::string_view value = trim_sv(t.substr(colon + 1));
    if (value.empty() || value == "[]") return;
    if (value.front() != '[' || value.back() != ']') {
      return add(n, "yaml_set_format", "词集值必须为列表格式 [[汉字, 读音], ...]");
    }
    std::vector<std::string_view> items;
    if (!split_flow_items(value.substr(1, value.size() - 2), &items, &f)) return add(n, f);
    for (std::string_view item : items) {
      // Goes on after a bad pair, so one line can produce several errors with the same number.
      if (!parse_set_pair(item, &f)) add(n, f);
    }
  }

  Section section_ = Section::none;
  std::string current_set_;
  int header_indent_ = -1;
  std::set<std::string> sets_;
  int rules_ = 0;
  bool version_ = false;
  bool empty_ = false;
  std::vector<Diag> diags_;
};

// The result has the same members whether or not there are errors; "ok" is true only for an empty
// list. The previews, stats and warnings are fixed empty or zero values.
std::string report(const std::vector<Diag>& errors) {
  JValue doc = JValue::object();
  // The reference into doc is used only before further members are set, so the code does not
  // depend on it staying valid after that.
  JValue& list = doc.set("errors", JValue::array());
  for (const auto& d : errors) {
    JValue e = JValue::object();
    e.set("code", d.code);
    e.set("line", d.line);
    e.set("message", d.message);
    list.push(std::move(e));
  }
  doc.set("ok", errors.empty());
  doc.set("previews", JValue::array());
  JValue stats = JValue::object();
  stats.set("compiled_items", 0);
  stats.set("inverse_rules", 0);
  doc.set("stats", std::move(stats));
  doc.set("warnings", JValue::array());
  return doc.encode();
}

std::string whole_file_error(const char* code, const char* message) {
  return report({Diag{0, code, message}});
}

}  // namespace

// Size is checked first so that an oversized file is refused before any decoding work. A file of
// exactly 1048576 bytes still passes.
std::string formula_report(std::string_view yaml) {
  if (yaml.size() > 1048576) return whole_file_error("file_too_large", "规则文件超过 1 MiB 上限");
  std::vector<uint32_t> cps;
  if (!zavo::logic::utf8_decode(yaml, cps)) {
    return whole_file_error("invalid_utf8", "规则文件包含非法 UTF-8 字节序列");
  }
  // Tab, line feed and carriage return are let through because Reader deals with them itself.
  for (unsigned char c : yaml) {
    if (c == 0x7F || (c < 0x20 && c != '\t' && c != '\n' && c != '\r')) {
      return whole_file_error("control_char", "规则文件包含非法控制字符");
    }
  }
  Reader reader;
  reader.read(yaml);
  if (!reader.diags().empty()) return report(reader.diags());
  // Nothing to compile: an empty file, or a version line alone.
  if (reader.empty() || !reader.defines_anything()) return report({});
  // Sets and rules that read well still need the rule compiler to be judged.
  return report({Diag{0, "unavailable", "规则校验暂不可用"}});
}

}  // namespace zavo::input::settings

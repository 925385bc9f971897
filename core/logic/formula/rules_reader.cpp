/*
 * Reads the rules text line by line into sets and rules, accepting a small subset of YAML.
 * read_rules_file checks the text as a whole, then hands it to a Reader, which strips comments,
 * measures indentation and sends each line to the handler of the current section. The handlers
 * rely on the shared scalar and bracket-list parsers, which report a problem through a code and a
 * message. The Reader attaches the line number and carries on, so one pass can collect several
 * errors. Lines must arrive in file order, because the section, the current set and the last rule
 * decide where an indented line belongs.
 */
#include "core/logic/formula/rules_reader.h"

#include <cstdint>

#include "core/logic/text.h"

namespace zavo::logic::formula {

namespace {

constexpr size_t kMaxFileBytes = 1048576;

// Always returns false, so a parser can set both outputs and leave in one return statement.
bool fail(std::string& code, std::string& message, const char* c, const char* m) {
  code = c;
  message = m;
  return false;
}

// A comment starts at a "#" outside quotes that follows a blank.
std::string_view cut_comment(std::string_view raw) {
  if (!raw.empty() && raw[0] == '#') return {};
  // The loop starts at 1 so that raw[i - 1] is always valid, which means an opening quote in the
  // first column has to be picked up here.
  char quote = !raw.empty() && (raw[0] == '"' || raw[0] == '\'') ? raw[0] : 0;
  for (size_t i = 1; i < raw.size(); ++i) {
    char c = raw[i];
    if (quote == '"') {
      // The escaped character is skipped, so \" does not end the string and a later # in it stays
      // text.
      if (c == '\\') ++i;
      else if (c == '"') quote = 0;
    } else if (quote == '\'') {
      if (c == '\'') quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '#' && (raw[i - 1] == ' ' || raw[i - 1] == '\t')) {
      // In `name: "a # b" # note` the cut falls at the second #. In a#b nothing is cut, since no
      // blank comes before the #.
      return raw.substr(0, i);
    }
  }
  return raw;
}

// Holds the position within the rules text for one pass. Both references are borrowed, so the
// targets must outlive the reader.
class Reader {
 public:
  Reader(ParsedRules& out, FormulaCompileResult& result) : out_(out), result_(result) {}

  ReadOutcome read(std::string_view text) {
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
    // A text of only blanks and comments ends here as empty instead of being blamed for a missing
    // version.
    if (!version_ && out_.set_order.empty() && out_.rules.empty() && result_.errors.empty()) {
      return ReadOutcome::empty;
    }
    // The missing version is reported only when nothing else went wrong, so it does not pile onto
    // other errors.
    if (!version_ && result_.errors.empty()) error(1, "missing_version", "缺少 version: 1");
    return ReadOutcome::read;
  }

 private:
  enum class Section { none, sets, rules };

  void error(int n, std::string code, std::string message) {
    add_error(result_, n, std::move(code), std::move(message));
  }

  void line(std::string_view raw, int n) {
    std::string_view cut = cut_comment(raw);
    std::string_view t = trim_sv(cut);
    // Blank lines leave before the indentation test, so a line holding only a TAB is not an error.
    if (t.empty()) return;
    size_t indent = 0;
    while (indent < cut.size() && cut[indent] == ' ') ++indent;
    // Only spaces count as indentation. Without this test a line starting with a TAB would have
    // indent 0 and be read as a top-level key.
    if (indent < cut.size() && cut[indent] == '\t') {
      return error(n, "yaml_tab_indent", "缩进请使用空格，不要使用 Tab");
    }
    if (indent == 0) return top_level(t, n);
    if (section_ == Section::none) return error(n, "yaml_syntax", "缩进行未归属到 sets 或 rules");
    if (section_ == Section::rules) return rule_line(t, n);
    set_line(t, static_cast<int>(indent), n);
  }

  void top_level(std::string_view t, int n) {
    header_indent_ = -1;
    size_t colon = t.find(':');
    if (colon == std::string_view::npos) return error(n, "yaml_syntax", "顶层行缺少冒号");
    std::string_view key = trim_sv(t.substr(0, colon));
    std::string_view value = trim_sv(t.substr(colon + 1));
    if (key == "sets") {
      if (!value.empty() && value != "{}") error(n, "yaml_syntax", "sets 下请换行缩进定义词集");
      section_ = Section::sets;
    } else if (key == "rules") {
      if (!value.empty() && value != "[]") error(n, "yaml_syntax", "rules 下请换行缩进定义规则列表");
      section_ = Section::rules;
    } else if (key == "version") {
      std::string v, code, message;
      // The value is unquoted before the comparison, so version: "1" is accepted too.
      if (!parse_yaml_scalar(value, v, code, message)) return error(n, code, message);
      if (v == "1") {
        version_ = true;
        section_ = Section::none;
      } else {
        error(n, "unknown_version", "不支持的规则版本（仅支持 version: 1）");
      }
    } else {
      error(n, "unknown_top_key", "未知顶层字段：" + std::string(key));
    }
  }

  // Callers must have checked that text contains a colon. The first colon splits key from value,
  // so later colons stay in the value.
  void apply_rule_field(ParsedRule& rule, int n, std::string_view text) {
    size_t colon = text.find(':');
    std::string_view key = trim_sv(text.substr(0, colon));
    std::string value, code, message;
    if (!parse_yaml_scalar(text.substr(colon + 1), value, code, message)) {
      return error(n, code, message);
    }
    // The has_ flags record that a key was present, which an empty value alone could not show. A
    // repeated key overwrites the earlier value.
    if (key == "id") {
      rule.id = std::move(value), rule.has_id = true;
    } else if (key == "name") {
      rule.name = std::move(value);
    } else if (key == "form") {
      rule.form = std::move(value), rule.has_form = true;
    } else if (key == "source") {
      rule.source = std::move(value), rule.has_source = true;
    } else if (key == "inverse") {
      rule.inverse = std::move(value), rule.has_inverse = true;
    } else if (key == "context") {
      rule.context = std::move(value), rule.has_context = true;
    } else if (key == "spelling") {
      rule.spelling = std::move(value), rule.has_spelling = true;
    } else if (key == "enabled") {
      if (value == "true" || value == "1") rule.enabled = true;
      else if (value == "false" || value == "0") rule.enabled = false;
      else error(n, "invalid_enabled", "enabled 仅支持 true 或 false");
    } else {
      error(n, "unknown_rule_key", "规则中存在未知字段：" + std::string(key));
    }
  }

  void rule_line(std::string_view t, int n) {
    // The dash must stand alone or be followed by a blank, so "-id: x" is taken as a field named
    // "-id" and reported as unknown.
    bool item = t == "-" || (t.size() > 1 && t[0] == '-' && (t[1] == ' ' || t[1] == '\t'));
    if (item) {
      ParsedRule rule;
      rule.line = n;
      std::string_view rest = trim_sv(t.substr(1));
      if (!rest.empty()) {
        if (rest.find(':') == std::string_view::npos) {
          return error(n, "yaml_syntax", "规则项缺少冒号");
        }
        apply_rule_field(rule, n, rest);
      }
      // The rule is added even if its first field was rejected or the dash stood alone, so the
      // field lines below attach to this rule and not to the one before.
      out_.rules.push_back(std::move(rule));
      return;
    }
    if (out_.rules.empty()) return error(n, "yaml_syntax", "规则字段前缺少列表项标记 -");
    if (t.find(':') == std::string_view::npos) return error(n, "yaml_syntax", "规则字段缺少冒号");
    apply_rule_field(out_.rules.back(), n, t);
  }

  // A bad pair is reported and skipped; the pairs around it are still stored.
  void add_item(std::string_view text, int n) {
    ParsedSetItem item;
    std::string code, message;
    if (!parse_set_pair(text, item.word, item.reading, code, message)) {
      return error(n, code, message);
    }
    item.line = n;
    out_.sets[current_set_].push_back(std::move(item));
  }

  void set_line(std::string_view t, int indent, int n) {
    // With a header at indent 2, "- [word, reading]" at indent 4 is an item of that set. At indent
    // 2 or less the same line is treated as a header instead.
    if (!current_set_.empty() && indent > header_indent_ && t.size() > 1 && t[0] == '-' &&
        (t[1] == ' ' || t[1] == '\t')) {
      return add_item(t.substr(1), n);
    }
    size_t colon = t.find(':');
    if (colon == std::string_view::npos) return error(n, "yaml_syntax", "词集定义缺少冒号");
    std::string name, code, message;
    if (!parse_yaml_scalar(t.substr(0, colon), name, code, message)) return error(n, code, message);
    if (name.empty()) return error(n, "invalid_set_name", "词集名称不能为空");
    // Names are compared after unquoting, so a quoted and a plain spelling of one name collide.
    if (out_.sets.count(name)) return error(n, "duplicate_set", "词集名称重复：" + name);
    // The set is registered before its value is examined, so a malformed list still leaves the
    // name defined, and a header without a value can collect the dash lines that follow.
    out_.sets.emplace(name, std::vector<ParsedSetItem>{});
    out_.set_order.push_back(name);
    current_set_ = name;
    header_indent_ = indent;
    std::string_view value = trim_sv(t.substr(colon + 1));
    if (value.empty() || value == "[]") return;
    // A lone "[" fails here because its last character is not "]", so the value has at least two
    // characters when the brackets are stripped below.
    if (value.front() != '[' || value.back() != ']') {
      return error(n, "yaml_set_format", "词集值必须为列表格式 [[汉字, 读音], ...]");
    }
    std::vector<std::string_view> items;
    if (!split_flow_items(value.substr(1, value.size() - 2), items, code, message)) {
      return error(n, code, message);
    }
    for (std::string_view item : items) add_item(item, n);
  }

  ParsedRules& out_;
  FormulaCompileResult& result_;
  Section section_ = Section::none;
  std::string current_set_;
  int header_indent_ = -1;
  bool version_ = false;
};

}  // namespace

// Errors past kMaxErrors are dropped silently, which bounds the list for a badly broken file.
void add_error(FormulaCompileResult& result, int line, std::string code, std::string message) {
  if (result.errors.size() >= kMaxErrors) return;
  result.errors.push_back({line, "error", std::move(code), std::move(message)});
}

std::string_view trim_sv(std::string_view s) {
  auto ws = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!s.empty() && ws(s.front())) s.remove_prefix(1);
  while (!s.empty() && ws(s.back())) s.remove_suffix(1);
  return s;
}

// Empty text is a valid empty scalar; callers that need a value must check for it themselves.
bool parse_yaml_scalar(std::string_view text, std::string& out, std::string& code,
                       std::string& message) {
  std::string_view t = trim_sv(text);
  out.clear();
  if (t.empty()) return true;
  char first = t[0];
  if (first == '!') return fail(code, message, "yaml_tag_forbidden", "不允许使用 YAML 自定义标签");
  if (first == '&' || first == '*') {
    return fail(code, message, "yaml_alias_forbidden", "不允许使用 YAML 锚点或别名扩展");
  }
  if (first == '"') {
    // The size test stops a single quote character from counting as both the opening and the
    // closing one.
    if (t.size() < 2 || t.back() != '"') return fail(code, message, "yaml_unclosed_quote", "双引号未闭合");
    for (size_t i = 1; i + 1 < t.size(); ++i) {
      char c = t[i];
      if (c != '\\') {
        out.push_back(c);
        continue;
      }
      // In "a\" the backslash would escape the closing quote, leaving the string without an end,
      // so it is refused.
      if (i + 2 == t.size()) return fail(code, message, "yaml_bad_escape", "无效的转义字符");
      char e = t[++i];
      if (e == '"' || e == '\\') out.push_back(e);
      else if (e == 't') out.push_back('\t');
      else if (e == 'n' || e == 'r') return fail(code, message, "control_char", "规则值中不允许换行控制字符");
      else return fail(code, message, "yaml_bad_escape", "不支持的转义序列");
    }
  } else if (first == '\'') {
    if (t.size() < 2 || t.back() != '\'') return fail(code, message, "yaml_unclosed_quote", "单引号未闭合");
    for (size_t i = 1; i + 1 < t.size(); ++i) {
      out.push_back(t[i]);
      // A doubled quote stands for one: 'it''s' gives it's. The first quote has been stored
      // already, so only its twin is skipped.
      if (t[i] == '\'' && i + 2 < t.size() && t[i + 1] == '\'') ++i;
    }
  } else {
    out.assign(t);
  }
  // Bytes are read as unsigned so that those of multi-byte UTF-8 characters, 0x80 and up, are not
  // mistaken for negative values below 0x20.
  for (unsigned char c : out) {
    if (c < 0x20 || c == 0x7F) return fail(code, message, "control_char", "包含非法控制字符");
  }
  return true;
}

// Splits at commas outside quotes and brackets: "[a, b], [c, d]" gives two items, not four. The
// items are views into text, which must stay alive while they are used.
bool split_flow_items(std::string_view text, std::vector<std::string_view>& items,
                      std::string& code, std::string& message) {
  items.clear();
  char quote = 0;
  int depth = 0;
  size_t start = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (quote == '"') {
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
      // Checked before the decrement, so depth cannot go negative and a stray closing bracket
      // fails at once.
      if (depth == 0) return fail(code, message, "yaml_syntax", "括号不匹配");
      --depth;
    } else if (c == ',' && depth == 0) {
      items.push_back(trim_sv(text.substr(start, i - start)));
      start = i + 1;
    }
  }
  if (quote || depth != 0) return fail(code, message, "yaml_syntax", "列表括号或引号未闭合");
  // An empty tail is dropped, which permits a trailing comma. An empty piece between two commas is
  // kept and counts as an item.
  std::string_view last = trim_sv(text.substr(start));
  if (!last.empty()) items.push_back(last);
  return true;
}

bool parse_set_pair(std::string_view text, std::string& word, std::string& reading,
                    std::string& code, std::string& message) {
  std::string_view t = trim_sv(text);
  if (t.size() < 2 || t.front() != '[' || t.back() != ']') {
    return fail(code, message, "yaml_set_entry", "词集条目必须为 [汉字, 读音] 格式");
  }
  std::vector<std::string_view> items;
  if (!split_flow_items(t.substr(1, t.size() - 2), items, code, message)) return false;
  // "[a, ]" yields one item and is refused here, while "[a, b, c]" yields three and is refused as
  // well.
  if (items.size() != 2) {
    return fail(code, message, "yaml_set_entry", "词集条目必须恰好包含 2 项：[汉字, 读音]");
  }
  return parse_yaml_scalar(items[0], word, code, message) &&
         parse_yaml_scalar(items[1], reading, code, message);
}

ReadOutcome read_rules_file(std::string_view text, ParsedRules& out, FormulaCompileResult& result) {
  // The size bound comes before any decoding, so an oversized file costs nothing more.
  if (text.size() > kMaxFileBytes) {
    add_error(result, 0, "file_too_large", "规则文件超过 1 MiB 上限");
    return ReadOutcome::rejected;
  }
  std::vector<uint32_t> cps;
  // Only the success of the decoding matters; the line reader works on the original bytes.
  if (!utf8_decode(text, cps)) {
    add_error(result, 0, "invalid_utf8", "规则文件包含非法 UTF-8 字节序列");
    return ReadOutcome::rejected;
  }
  for (unsigned char c : text) {
    if (c == 0x7F || (c < 0x20 && c != '\t' && c != '\n' && c != '\r')) {
      add_error(result, 0, "control_char", "规则文件包含非法控制字符");
      return ReadOutcome::rejected;
    }
  }
  return Reader(out, result).read(text);
}

}  // namespace zavo::logic::formula

#include "core/logic/formula/compile.h"

#include <array>
#include <unordered_map>
#include <unordered_set>

#include "core/logic/formula/rules_reader.h"
#include "core/logic/text.h"

namespace zavo::logic {

namespace {

using formula::ParsedRule;
using formula::ParsedRules;
using formula::ParsedSetItem;
using formula::kMaxErrors;

constexpr uint64_t kMaxItems = 4096;
constexpr size_t kMaxSyllables = 16;
constexpr int32_t kMaxSurfaceChars = 32;

bool valid_set_word(std::string_view word) {
  std::vector<uint32_t> cps;
  if (!utf8_decode(word, cps) || cps.empty() || cps.size() > 2) return false;
  for (uint32_t cp : cps) {
    if (!is_han(cp)) return false;
  }
  return true;
}

std::string quoted_id(const std::string& id) { return "规则「" + id + "」"; }

class Compiler {
 public:
  Compiler(ParsedRules& parsed, FormulaCompileResult& result, FormulaSnapshot& snap)
      : parsed_(parsed), result_(result), snap_(snap) {}

  void run() {
    for (const std::string& name : parsed_.set_order) compile_set(name, parsed_.sets[name]);
    for (const ParsedRule& rule : parsed_.rules) {
      if (result_.errors.size() >= kMaxErrors) break;
      compile_rule(rule);
    }
  }

 private:
  struct SetIndex {
    std::vector<size_t> usable;                   // items set rules expand, in file order
    std::array<std::vector<size_t>, 4> by_shape;  // the same, by shape()
  };

  void error(int line, std::string code, std::string message) {
    formula::add_error(result_, line, std::move(code), std::move(message));
  }
  void warning(int line, std::string code, std::string message) {
    result_.warnings.push_back({line, "warning", std::move(code), std::move(message)});
  }

  void compile_set(const std::string& name, std::vector<ParsedSetItem>& items) {
    std::unordered_map<std::string, int> readings;
    const std::string prefix = "词集 " + name + " 中";
    SetIndex& index = index_[name];
    for (size_t i = 0; i < items.size(); ++i) {
      ParsedSetItem& item = items[i];
      if (!valid_set_word(item.word)) {
        error(item.line, "invalid_set_word", prefix + "的「" + item.word + "」只支持 1 至 2 个汉字");
        continue;
      }
      item.chars = utf8_chars(item.word);
      item.syllables = split_ws(item.reading);
      if (!item.syllables.empty()) {
        index.usable.push_back(i);
        index.by_shape[shape(item)].push_back(i);
      }
      const std::string word = prefix + "「" + item.word + "」";
      if (item.syllables.size() != item.chars.size()) {
        error(item.line, "spelling_count_mismatch", word + "的音节数与汉字数不一致");
        continue;
      }
      const std::string* bad = nullptr;
      for (const std::string& s : item.syllables) {
        if (!is_valid_pinyin_syllable(s)) {
          bad = &s;
          break;
        }
      }
      if (bad) {
        error(item.line, "invalid_syllable", word + "含非法拼音音节：" + *bad);
        continue;
      }
      if (++readings[item.word] == 2) {
        warning(item.line, "polyphone_word", word + "配置了多个读音（多音词），请确认各读音无误");
      }
    }
  }

  void compile_rule(const ParsedRule& rule) {
    const int line = rule.line;
    if (!rule.has_id || rule.id.empty()) return error(line, "missing_rule_id", "规则缺少 id");
    if (!ids_.insert(rule.id).second) {
      return error(line, "duplicate_rule_id", "规则 id 重复：" + rule.id);
    }
    bool source_context = false;
    if (rule.has_context) {
      if (rule.context == "source") {
        source_context = true;
      } else if (!rule.context.empty() && rule.context != "surface") {
        return error(line, "invalid_context",
                     quoted_id(rule.id) + "的 context 仅支持 surface 或 source");
      }
    }
    if (rule.has_inverse) return inverse_rule(rule, source_context);
    if (rule.has_source) return set_rule(rule, source_context);
    alias_rule(rule, source_context);
  }

  bool has_templates(const ParsedRule& rule) const {
    return rule.has_form && !rule.form.empty() && rule.has_spelling && !rule.spelling.empty();
  }

  void inverse_rule(const ParsedRule& rule, bool source_context) {
    const int line = rule.line;
    if (rule.has_source) {
      return error(line, "invalid_inverse_rule", "可逆模板规则不能同时指定 source");
    }
    FormulaInverseRule inv;
    inv.rule_id = rule.id;
    inv.context_source = source_context ? 1 : 0;
    FormulaPreviewItem row;
    row.rule_id = rule.id;
    row.kind = "inverse";
    if (rule.inverse == "AA又BB" || rule.inverse == "AABB") {
      if (rule.has_form || rule.has_spelling) {
        return error(line, "invalid_inverse_rule",
                     "内建可逆模板 " + rule.inverse + " 不能同时指定 form 或 spelling");
      }
      bool you = rule.inverse == "AA又BB";
      inv.kind = you ? FormulaInverseKind::aa_you_bb : FormulaInverseKind::aabb;
      row.spelling = you ? "A A you B B" : "A A B B";
      row.surface = rule.inverse;
    } else if (rule.inverse == "custom") {
      if (!has_templates(rule)) {
        return error(line, "missing_form_or_spelling", "自定义二字词重组规则必须提供 form 和 spelling");
      }
      std::string out, code, message;
      if (!expand_template(rule.form, {"甲", "乙"}, true, out, code, message)) {
        return error(line, code, quoted_id(rule.id) + "form：" + message);
      }
      int32_t len = utf8_len(out);
      if (len < 1 || len > kMaxSurfaceChars) {
        return error(line, "output_length_invalid", quoted_id(rule.id) + "输出长度需在 1 至 32 个字符之间");
      }
      std::vector<std::string> tokens = split_ws(rule.spelling);
      if (tokens.empty() || tokens.size() > kMaxSyllables) {
        return error(line, "too_many_syllables", quoted_id(rule.id) + "音节数需在 1 至 16 之间");
      }
      bool one = false, two = false;
      for (const std::string& t : tokens) {
        if (t == "{1}") {
          one = true;
        } else if (t == "{2}") {
          two = true;
        } else if (!is_valid_pinyin_syllable(t)) {
          return error(line, "invalid_syllable", quoted_id(rule.id) + "含非法拼音音节：" + t);
        }
      }
      if (!one || !two) {
        return error(line, "inverse_missing_vars", "自定义二字词重组规则的读音必须同时包含 {1} 和 {2}");
      }
      inv.kind = FormulaInverseKind::custom;
      inv.form = rule.form;
      inv.spelling = std::move(tokens);
      row.spelling = rule.spelling;
      row.surface = rule.form;
    } else {
      return error(line, "unknown_inverse",
                   "不支持的可逆模板（支持 AA又BB、AABB、custom）：" + rule.inverse);
    }
    if (source_context) row.semantic = "反查得到的二字原词";
    if (rule.enabled) {
      inv.order = ++order_;
      snap_.inverse_rules.push_back(std::move(inv));
    }
    result_.previews.push_back(std::move(row));
  }

  void set_rule(const ParsedRule& rule, bool source_context) {
    const int line = rule.line;
    auto set = parsed_.sets.find(rule.source);
    if (set == parsed_.sets.end()) {
      return error(line, "unknown_source_set",
                   quoted_id(rule.id) + "引用了不存在的词集：" + rule.source);
    }
    if (!has_templates(rule)) {
      return error(line, "missing_form_or_spelling", "词集规则「" + rule.id + "」必须提供 form 和 spelling");
    }
    const std::vector<ParsedSetItem>& items = set->second;
    const SetIndex& index = index_[rule.source];
    if (!rule.enabled) return first_template_error(rule, items, index);
    // Each value is one character or one syllable, so every item's surface has the same length
    // and its spelling the same number of syllables. When templates make either invalid, every
    // item is refused alike and a huge template is not expanded again for each of them.
    std::string refused_code, refused_message;
    {
      std::string form, spelling, c, m;
      if (expand_template(rule.form, {"甲", "乙"}, true, form, c, m) &&
          expand_template(rule.spelling, {"a", "a"}, true, spelling, c, m)) {
        size_t syllables = split_ws(spelling).size();
        int32_t len = utf8_len(form);
        if (syllables == 0 || syllables > kMaxSyllables) {
          refused_code = "too_many_syllables";
          refused_message = quoted_id(rule.id) + "音节数需在 1 至 16 之间";
        } else if (len < 1 || len > kMaxSurfaceChars) {
          refused_code = "output_length_invalid";
          refused_message = quoted_id(rule.id) + "输出长度需在 1 至 32 个字符之间";
        }
      }
    }
    std::array<bool, 4> shape_expands{};
    for (size_t i : index.usable) {
      if (result_.errors.size() >= kMaxErrors) return;
      const ParsedSetItem& item = items[i];
      std::string form, spelling, code, message;
      if (!refused_code.empty() && shape_expands[shape(item)]) {
        if (snap_.compiled_items >= kMaxItems) {
          error(line, "too_many_items", "编译后规则项总数超过 4096 上限");
        } else {
          error(line, refused_code, refused_message);
        }
        continue;
      }
      shape_expands[shape(item)] = true;
      if (!expand_template(rule.form, item.chars, true, form, code, message)) {
        return error(line, code, quoted_id(rule.id) + "form：" + message);
      }
      if (!expand_template(rule.spelling, item.syllables, true, spelling, code, message)) {
        return error(line, code, quoted_id(rule.id) + "spelling：" + message);
      }
      FormulaCompiledEntry e;
      e.rule_id = rule.id;
      e.from_set = true;
      e.syllables = split_ws(spelling);
      e.surface = std::move(form);
      e.source_word = item.word;
      if (source_context && item.word != e.surface) e.semantic = item.word;
      add_compiled_entry(std::move(e), line);
    }
  }

  // Whether a template fails depends only on how many values it gets, so items of one shape
  // (one or two characters, one or more syllables) fail alike.
  static size_t shape(const ParsedSetItem& item) {
    return (item.chars.size() > 1 ? 2 : 0) + (item.syllables.size() > 1 ? 1 : 0);
  }

  // A disabled set rule stores nothing but still reports the error of the first item its
  // templates fail on; found from the first item of each shape instead of expanding them all.
  void first_template_error(const ParsedRule& rule, const std::vector<ParsedSetItem>& items,
                            const SetIndex& index) {
    size_t first = items.size();
    std::string code, message;
    for (const std::vector<size_t>& of_shape : index.by_shape) {
      if (of_shape.empty() || of_shape.front() >= first) continue;
      const ParsedSetItem& item = items[of_shape.front()];
      std::string out, c, m;
      if (!expand_template(rule.form, item.chars, true, out, c, m)) {
        m = "form：" + m;
      } else if (!expand_template(rule.spelling, item.syllables, true, out, c, m)) {
        m = "spelling：" + m;
      } else {
        continue;
      }
      first = of_shape.front();
      code = std::move(c);
      message = std::move(m);
    }
    if (first < items.size()) error(rule.line, code, quoted_id(rule.id) + message);
  }

  void alias_rule(const ParsedRule& rule, bool source_context) {
    const int line = rule.line;
    if (!has_templates(rule)) {
      return error(line, "missing_form_or_spelling",
                   quoted_id(rule.id) + "必须提供 form 和 spelling（或 inverse）");
    }
    if (source_context) {
      return error(line, "context_source_without_source", "无词集来源的规则不能将 context 设为 source");
    }
    std::string form, spelling, code, message;
    if (!expand_template(rule.form, {}, false, form, code, message)) {
      return error(line, code, quoted_id(rule.id) + "form：" + message);
    }
    if (!expand_template(rule.spelling, {}, false, spelling, code, message)) {
      return error(line, code, quoted_id(rule.id) + "spelling：" + message);
    }
    if (!rule.enabled) return;
    FormulaCompiledEntry e;
    e.rule_id = rule.id;
    e.syllables = split_ws(spelling);
    e.surface = std::move(form);
    add_compiled_entry(std::move(e), line);
  }

  void add_compiled_entry(FormulaCompiledEntry e, int line) {
    if (snap_.compiled_items >= kMaxItems) {
      return error(line, "too_many_items", "编译后规则项总数超过 4096 上限");
    }
    if (e.syllables.empty() || e.syllables.size() > kMaxSyllables) {
      return error(line, "too_many_syllables", quoted_id(e.rule_id) + "音节数需在 1 至 16 之间");
    }
    int32_t len = utf8_len(e.surface);
    if (len < 1 || len > kMaxSurfaceChars) {
      return error(line, "output_length_invalid",
                   quoted_id(e.rule_id) + "输出长度需在 1 至 32 个字符之间");
    }
    for (const std::string& s : e.syllables) {
      if (!is_valid_pinyin_syllable(s)) {
        return error(line, "invalid_syllable", quoted_id(e.rule_id) + "含非法拼音音节：" + s);
      }
    }
    e.compact_spelling = join_syllables(e.syllables, "");
    e.order = ++order_;
    FormulaPreviewItem row;
    row.rule_id = e.rule_id;
    row.kind = e.from_set ? "set" : "alias";
    row.spelling = join_syllables(e.syllables, " ");
    row.compact_spelling = e.compact_spelling;
    row.surface = e.surface;
    row.semantic = e.semantic;
    auto [it, fresh] = labels_.try_emplace(e.compact_spelling, e.rule_id + "→" + e.surface);
    if (!fresh) {
      row.has_conflict = true;
      row.conflict_note = "与 " + it->second + " 重码，按优先级与顺序采用前者";
      warning(line, "spelling_conflict", "读音 " + row.spelling + " 与已有规则重码（" + it->second + "）");
    }
    result_.previews.push_back(std::move(row));
    auto& map = e.from_set ? snap_.set_entries : snap_.alias_entries;
    map[e.compact_spelling].push_back(std::move(e));
    ++snap_.compiled_items;
  }

  ParsedRules& parsed_;
  FormulaCompileResult& result_;
  FormulaSnapshot& snap_;
  std::unordered_map<std::string, SetIndex> index_;
  std::unordered_set<std::string> ids_;
  std::unordered_map<std::string, std::string> labels_;  // compact spelling -> first "id→surface"
  int order_ = 0;
};

}  // namespace

FormulaCompileResult compile_variants_yaml(std::string_view text, uint64_t generation) {
  FormulaCompileResult result;
  auto snap = std::make_shared<FormulaSnapshot>();
  snap->generation = generation;
  ParsedRules parsed;
  switch (formula::read_rules_file(text, parsed, result)) {
    case formula::ReadOutcome::rejected:
      return result;
    case formula::ReadOutcome::empty:
      result.ok = true;
      result.snapshot = std::move(snap);
      return result;
    case formula::ReadOutcome::read:
      break;
  }
  Compiler(parsed, result, *snap).run();
  result.ok = result.errors.empty();
  if (result.ok) result.snapshot = std::move(snap);
  return result;
}

bool expand_template(std::string_view tpl, const std::vector<std::string>& values,
                     bool allow_placeholders, std::string& out, std::string& code,
                     std::string& message) {
  auto fail = [&](const char* c, const char* m) {
    code = c;
    message = m;
    return false;
  };
  out.clear();
  for (size_t i = 0; i < tpl.size(); ++i) {
    char c = tpl[i];
    if (c == '}') return fail("invalid_placeholder", "模板中存在多余的右花括号");
    if (c != '{') {
      out.push_back(c);
      continue;
    }
    if (!allow_placeholders) return fail("unexpected_placeholder", "无词集来源的规则不允许使用变量占位符");
    size_t close = tpl.find('}', i + 1);
    if (close == std::string_view::npos) return fail("invalid_placeholder", "模板中的花括号未闭合");
    std::string_view inside = tpl.substr(i + 1, close - i - 1);
    if (inside == "1") {
      if (values.empty()) return fail("placeholder_out_of_range", "变量 {1} 超出源词字数范围");
      out += values[0];
    } else if (inside == "2") {
      if (values.size() < 2) {
        return fail("placeholder_out_of_range", "变量 {2} 超出源词字数范围（单字词只能用 {1}）");
      }
      out += values[1];
    } else {
      return fail("placeholder_out_of_range", "仅支持 {1} 和 {2} 变量占位符");
    }
    i = close;
  }
  return true;
}

std::vector<std::string> split_ws(std::string_view s) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
    size_t start = i;
    while (i < s.size() && s[i] != ' ' && s[i] != '\t') ++i;
    if (i > start) out.emplace_back(s.substr(start, i - start));
  }
  return out;
}

std::string join_syllables(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) out += sep;
    out += parts[i];
  }
  return out;
}

}  // namespace zavo::logic

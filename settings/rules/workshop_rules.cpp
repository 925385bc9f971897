/*
 * Converts word-formation rules between the line-based rules file and in-memory values, and works
 * out the texts and trial previews shown for them. A formula is a token list: formTemplate and
 * spellingTemplate flatten it into placeholder strings, and parseTokens rebuilds it from the two.
 * parse gathers raw records and word sets first and picks each rule's mode only after the last
 * line; serialize writes the form that parse reads back. Apart from a constant mode list, no state
 * outlives a call.
 */
#include "settings/rules/workshop_rules.h"

#include <QString>
#include <QTextBoundaryFinder>
#include <algorithm>
#include <map>
#include <unordered_set>

namespace zavo::settings {

namespace {

bool isSpaceTab(char c) { return c == ' ' || c == '\t'; }

bool startsWith(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

// Works on QChar so that Unicode spaces split too, such as the ideographic space U+3000. Runs of
// spaces give no empty pieces.
std::vector<std::string> splitWhitespace(const std::string& s) {
  std::vector<std::string> out;
  QString q = QString::fromStdString(s);
  QString acc;
  for (QChar ch : q) {
    if (ch.isSpace()) {
      if (!acc.isEmpty()) out.push_back(acc.toStdString());
      acc.clear();
    } else {
      acc += ch;
    }
  }
  if (!acc.isEmpty()) out.push_back(acc.toStdString());
  return out;
}

std::string joined(const std::vector<std::string>& parts, const std::string& sep) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) out += sep;
    out += parts[i];
  }
  return out;
}

// A double-quoted value: backslashes doubled, then quotes escaped; never a line break.
std::string quoted(const std::string& value) {
  // unquote reverses this escaping: the text a"b is written as "a\"b" and read back as a"b.
  std::string out = "\"";
  for (char c : dropLineBreaks(value)) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '"') {
      out += "\\\"";
    } else {
      out += c;
    }
  }
  return out + "\"";
}

// One rule's values as text, filled in whatever order the keys come. The mode depends on which
// keys are present, so parse converts these records in a second pass.
struct RawRule {
  std::string id, name, inverse, source, form, spelling, context;
  bool enabled = true;
};

}  // namespace

std::string trimSpacesTabs(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && isSpaceTab(s[b])) ++b;
  while (e > b && isSpaceTab(s[e - 1])) --e;
  return s.substr(b, e - b);
}

std::string trimWhitespace(const std::string& s) {
  return QString::fromStdString(s).trimmed().toStdString();
}

std::string dropLineBreaks(const std::string& s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    if (c != '\r' && c != '\n') out += c;
  }
  return out;
}

// Splits into user-perceived characters, not bytes or UTF-16 units. A character outside the basic
// plane takes two QChars but counts as one here, which the length limits in previewResult rely on.
// Empty text yields an empty list.
std::vector<std::string> graphemes(const std::string& s) {
  std::vector<std::string> out;
  QString q = QString::fromStdString(s);
  QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, q);
  qsizetype start = 0;
  while (finder.toNextBoundary() != -1) {
    qsizetype pos = finder.position();
    if (pos > start) out.push_back(q.mid(start, pos - start).toStdString());
    start = pos;
  }
  return out;
}

size_t graphemeCount(const std::string& s) { return graphemes(s).size(); }

// ---- modes and tokens

const std::vector<FormulaRuleMode>& allFormulaRuleModes() {
  static const std::vector<FormulaRuleMode> modes{FormulaRuleMode::inverse,
                                                  FormulaRuleMode::wordSet,
                                                  FormulaRuleMode::alias};
  return modes;
}

// The text is both what formulaRuleModeFromRaw matches exactly and the label the view shows, so
// changing a string changes both. The rules file does not contain it; parse infers the mode from
// the keys.
std::string rawValue(FormulaRuleMode mode) {
  switch (mode) {
    case FormulaRuleMode::inverse: return "二字词重组";
    case FormulaRuleMode::wordSet: return "词集套用";
    case FormulaRuleMode::alias: return "指定读音";
  }
  return {};
}

std::optional<FormulaRuleMode> formulaRuleModeFromRaw(const std::string& raw) {
  for (auto m : allFormulaRuleModes()) {
    if (rawValue(m) == raw) return m;
  }
  return std::nullopt;
}

FormulaTokenItem FormulaTokenItem::var1() {
  FormulaTokenItem t;
  t.kind = Kind::var1;
  return t;
}

FormulaTokenItem FormulaTokenItem::var2() {
  FormulaTokenItem t;
  t.kind = Kind::var2;
  return t;
}

FormulaTokenItem FormulaTokenItem::literal(std::string text, std::string pinyin) {
  FormulaTokenItem t;
  t.kind = Kind::literal;
  t.text = std::move(text);
  t.pinyin = std::move(pinyin);
  return t;
}

bool FormulaTokenItem::sameKind(const FormulaTokenItem& o) const {
  if (kind != o.kind) return false;
  return kind != Kind::literal || (text == o.text && pinyin == o.pinyin);
}

std::string FormulaTokenItem::label() const {
  switch (kind) {
    case Kind::var1: return "A";
    case Kind::var2: return "B";
    case Kind::literal: return text;
  }
  return {};
}

std::vector<FormulaTokenItem> formulaAAyouBB() {
  return {FormulaTokenItem::var1(), FormulaTokenItem::var1(), FormulaTokenItem::literal("又", "you"),
          FormulaTokenItem::var2(), FormulaTokenItem::var2()};
}

std::vector<FormulaTokenItem> formulaAABB() {
  return {FormulaTokenItem::var1(), FormulaTokenItem::var1(), FormulaTokenItem::var2(),
          FormulaTokenItem::var2()};
}

// Numbers come from the list size, not from the ids in use. With rule-1 and rule-3 left, a count
// of 2 gives rule-3 again; if the new rule is third in the list, serialize finds the id taken and
// writes rule-3x.
WorkshopRule makeNewRule(FormulaRuleMode mode, size_t ruleCount) {
  std::string n = std::to_string(ruleCount + 1);
  WorkshopRule r;
  r.ruleId = "rule-" + n;
  r.mode = mode;
  r.enabled = true;
  r.setName = "words";
  r.restoreContext = mode != FormulaRuleMode::alias;
  if (mode != FormulaRuleMode::alias) r.tokens = formulaAAyouBB();
  if (mode == FormulaRuleMode::wordSet) r.setName = "set_" + n;
  return r;
}

// ---- computed texts

std::string WorkshopRule::formTemplate() const {
  // AA又BB becomes {1}{1}又{2}{2}. Neighbouring literals run together without a mark, so after a
  // save and a load they are one token.
  std::string out;
  for (const auto& t : tokens) {
    out += t.kind == FormulaTokenItem::Kind::var1   ? "{1}"
           : t.kind == FormulaTokenItem::Kind::var2 ? "{2}"
                                                    : t.text;
  }
  return out;
}

// AA又BB becomes {1} {1} you {2} {2}. A literal with blank pinyin adds no item, and parseTokens
// later gives it an empty reading.
std::string WorkshopRule::spellingTemplate() const {
  std::vector<std::string> items;
  for (const auto& t : tokens) {
    std::string item = t.kind == FormulaTokenItem::Kind::var1   ? "{1}"
                       : t.kind == FormulaTokenItem::Kind::var2 ? "{2}"
                                                                : trimWhitespace(t.pinyin);
    if (!item.empty()) items.push_back(item);
  }
  return joined(items, " ");
}

std::string WorkshopRule::formulaDisplayString() const {
  if (mode == FormulaRuleMode::alias) return aliasSurface.empty() ? "指定读音" : aliasSurface;
  std::string out;
  for (const auto& t : tokens) out += t.label();
  return out.empty() ? "—" : out;
}

// Prefers the trimmed name, then derives a title from the mode. A word set that starts with 高兴 and
// holds three entries shows 高兴等 3 词; blank entries are counted too.
std::string WorkshopRule::displayTitle() const {
  std::string n = trimWhitespace(name);
  if (!n.empty()) return n;
  switch (mode) {
    case FormulaRuleMode::inverse: return formulaDisplayString();
    case FormulaRuleMode::wordSet:
      if (!setEntries.empty() && !setEntries.front().word.empty()) {
        return setEntries.front().word + "等 " + std::to_string(setEntries.size()) + " 词";
      }
      return "词集公式";
    case FormulaRuleMode::alias: return aliasSurface.empty() ? "指定读音" : aliasSurface;
  }
  return {};
}

// Gives either a result or a hint. With a hint, surface keeps the dash set here and semantic stays
// unset.
PreviewResult WorkshopRule::previewResult(const std::string& sampleWord) const {
  PreviewResult r{"", "—", std::nullopt, std::nullopt};
  std::string sample = trimSpacesTabs(sampleWord);
  if (mode == FormulaRuleMode::alias) {
    std::string spelled = joined(splitWhitespace(aliasSpelling), " ");
    r.source = spelled.empty() ? "—" : spelled;
    r.surface = aliasSurface.empty() ? "—" : aliasSurface;
    return r;
  }
  bool hasVar2 = std::any_of(tokens.begin(), tokens.end(), [](const auto& t) {
    return t.kind == FormulaTokenItem::Kind::var2;
  });
  if (mode == FormulaRuleMode::inverse) {
    if (sample.empty()) {
      r.source = "AB";
      r.surface = formulaDisplayString();
      if (restoreContext) r.semantic = "AB";
      return r;
    }
    if (graphemeCount(sample) != 2) {
      r.source = sample;
      r.hint = "二字词重组仅支持输入 2 个字的原词试看";
      return r;
    }
  } else {
    if (sample.empty()) {
      for (const auto& e : setEntries) {
        std::string w = trimSpacesTabs(e.word);
        if (!w.empty()) {
          sample = w;
          break;
        }
      }
      if (sample.empty()) {
        r.source = hasVar2 ? "AB" : "A";
        r.surface = formulaDisplayString();
        if (restoreContext) r.semantic = r.source;
        return r;
      }
    }
    size_t count = graphemeCount(sample);
    // A one-character word cannot fill B. Formulas without B accept one or two characters; of two,
    // the second goes unused.
    if (hasVar2 && count < 2) {
      r.source = sample;
      r.hint = "当前公式含 B，请输入 2 个字的词试看";
      return r;
    }
    if (count >= 3) {
      r.source = sample;
      r.hint = "词集条目仅支持 1 至 2 个字";
      return r;
    }
  }
  // 开心 through AA又BB gives 开开又心心, with 开心 as semantic when restoreContext is set. The checks above
  // ensure a second character whenever the formula has a B.
  auto chars = graphemes(sample);
  std::string out;
  for (const auto& t : tokens) {
    if (t.kind == FormulaTokenItem::Kind::var1) {
      out += chars.size() > 0 ? chars[0] : "";
    } else if (t.kind == FormulaTokenItem::Kind::var2) {
      out += chars.size() > 1 ? chars[1] : "";
    } else {
      out += t.text;
    }
  }
  r.source = sample;
  r.surface = out.empty() ? "—" : out;
  // The source word is added only if the formula changed it: a plain AB formula returns the sample
  // itself, and an empty result is the dash.
  if (restoreContext && r.surface != sample && r.surface != "—") r.semantic = sample;
  return r;
}

// ---- codec

namespace WorkshopCodec {

// The result can be written unquoted, as it holds no colon, # or space that parse would react to.
// A name made only of Chinese characters becomes empty, and serialize then makes one up.
std::string sanitizeId(const std::string& text) {
  std::string out;
  for (unsigned char c : text) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
        c == '_') {
      out += static_cast<char>(c);
    }
  }
  return out;
}

std::string stripComment(const std::string& line) {
  // A # inside double quotes is text: form: "#{1}" # note is cut at the second #. The backslash
  // step keeps an escaped quote from being taken as the closing one.
  bool inQuotes = false;
  for (size_t i = 0; i < line.size(); ++i) {
    char c = line[i];
    if (inQuotes && c == '\\') {
      ++i;  // the next character is plain text
      continue;
    }
    if (c == '"') {
      inQuotes = !inQuotes;
    } else if (c == '#' && !inQuotes) {
      return line.substr(0, i);
    }
  }
  return line;
}

// Splits at commas outside quotes and brackets: ["a,b", "c"], ["d", "e"] gives two items, each
// still in its brackets. A trailing comma adds no item, but an empty place between two commas
// does.
std::vector<std::string> splitTopLevel(const std::string& text) {
  std::vector<std::string> items;
  std::string cur;
  bool inQuotes = false;
  int depth = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (inQuotes) {
      cur += c;
      if (c == '\\' && i + 1 < text.size()) {
        cur += text[++i];
      } else if (c == '"') {
        inQuotes = false;
      }
      continue;
    }
    if (c == '"') {
      inQuotes = true;
      cur += c;
    } else if (c == '[') {
      ++depth;
      cur += c;
    } else if (c == ']') {
      --depth;
      cur += c;
    } else if (c == ',' && depth == 0) {
      items.push_back(trimSpacesTabs(cur));
      cur.clear();
    } else {
      cur += c;
    }
  }
  std::string last = trimSpacesTabs(cur);
  if (!last.empty()) items.push_back(last);
  return items;
}

// Removes one matching pair of quotes, or returns the text unchanged. Escapes are resolved in one
// pass from the left, so the output of one is not read as the start of another. Other backslashes
// stay: \n remains two characters.
std::string unquote(const std::string& text) {
  if (text.size() < 2) return text;
  char q = text.front();
  if ((q != '"' && q != '\'') || text.back() != q) return text;
  std::string inner = text.substr(1, text.size() - 2);
  std::string out;
  for (size_t i = 0; i < inner.size(); ++i) {
    char c = inner[i];
    if (c == '\\' && i + 1 < inner.size()) {
      char n = inner[i + 1];
      if (n == '"' || (q == '"' && n == '\\')) {
        out += n;
        ++i;
        continue;
      }
    }
    out += c;
  }
  return out;
}

// Needs exactly two items. An empty reading written as "" still counts, because splitTopLevel sees
// the two quote characters; without them the pair is invalid.
std::optional<FormulaWordEntry> parsePair(const std::string& text) {
  std::string t = trimSpacesTabs(text);
  if (t.size() < 2 || t.front() != '[' || t.back() != ']') return std::nullopt;
  auto pieces = splitTopLevel(t.substr(1, t.size() - 2));
  if (pieces.size() != 2) return std::nullopt;
  FormulaWordEntry e;
  e.word = unquote(trimSpacesTabs(pieces[0]));
  e.pinyin = unquote(trimSpacesTabs(pieces[1]));
  return e;
}

// Cuts the form into variables and literal runs, then moves cursor through the spelling alongside.
// For {1}{1}又{2}{2} with {1} {1} you {2} {2}, the variables use up two pieces, 又 takes you and
// stops before {2}, and the last two match. If a placeholder is missing from the spelling, cursor
// stays put, so the form alone decides which tokens exist.
std::vector<FormulaTokenItem> parseTokens(const std::string& form, const std::string& spelling) {
  enum class Part { var1, var2, literal };
  std::vector<std::pair<Part, std::string>> parts;
  std::string pending;
  for (size_t i = 0; i < form.size();) {
    if (form.compare(i, 3, "{1}") == 0 || form.compare(i, 3, "{2}") == 0) {
      if (!pending.empty()) parts.push_back({Part::literal, pending});
      pending.clear();
      parts.push_back({form[i + 1] == '1' ? Part::var1 : Part::var2, {}});
      i += 3;
    } else {
      pending += form[i++];
    }
  }
  if (!pending.empty()) parts.push_back({Part::literal, pending});

  auto pieces = splitWhitespace(spelling);
  size_t cursor = 0;
  std::vector<FormulaTokenItem> tokens;
  for (const auto& [kind, text] : parts) {
    if (kind == Part::var1) {
      tokens.push_back(FormulaTokenItem::var1());
      if (cursor < pieces.size() && pieces[cursor] == "{1}") ++cursor;
    } else if (kind == Part::var2) {
      tokens.push_back(FormulaTokenItem::var2());
      if (cursor < pieces.size() && pieces[cursor] == "{2}") ++cursor;
    } else {
      std::vector<std::string> reading;
      while (cursor < pieces.size() && pieces[cursor] != "{1}" && pieces[cursor] != "{2}") {
        reading.push_back(pieces[cursor++]);
      }
      tokens.push_back(FormulaTokenItem::literal(text, joined(reading, " ")));
    }
  }
  return tokens;
}

// Reads by line and indent rather than as full YAML. Lines, keys and pairs it cannot use are
// skipped without an error. Each call creates new QUuids, so ids from an earlier parse do not
// match the new rules.
std::vector<WorkshopRule> parse(const std::string& text) {
  if (trimWhitespace(text).empty()) return {};
  enum class Section { none, sets, rules };
  Section section = Section::none;
  std::map<std::string, std::vector<FormulaWordEntry>> sets;
  std::optional<std::string> currentSet;
  std::vector<RawRule> raw;

  size_t start = 0;
  // Text that ends in a line break gives one last empty line at start == size; start then becomes
  // size + 1 and the loop ends. CRLF also yields an empty line between its two characters, and
  // both are skipped.
  while (start <= text.size()) {
    size_t end = text.find_first_of("\r\n", start);
    if (end == std::string::npos) end = text.size();
    std::string line = stripComment(text.substr(start, end - start));
    start = end + 1;
    std::string content = trimSpacesTabs(line);
    if (content.empty()) continue;
    size_t indent = 0;
    while (indent < line.size() && line[indent] == ' ') ++indent;

    // Only spaces count as indent. An unindented line closes the current section, so version: and
    // unknown top-level keys lead to none and the indented lines below them are ignored.
    if (indent == 0) {
      currentSet.reset();
      section = startsWith(content, "sets:")    ? Section::sets
                : startsWith(content, "rules:") ? Section::rules
                                                : Section::none;
      continue;
    }
    if (section == Section::sets) {
      // Sets come in two shapes: the whole list on the name's line, or the name alone with one
      // dash line per pair below it.
      if (startsWith(content, "- ") && currentSet) {
        if (auto e = parsePair(content.substr(2))) sets[*currentSet].push_back(*e);
      } else if (size_t colon = content.find(':'); colon != std::string::npos) {
        std::string name = unquote(trimSpacesTabs(content.substr(0, colon)));
        auto& entries = sets[name];
        std::string list = trimSpacesTabs(content.substr(colon + 1));
        if (list.size() >= 2 && list.front() == '[' && list.back() == ']') {
          for (const auto& piece : splitTopLevel(list.substr(1, list.size() - 2))) {
            if (auto e = parsePair(piece)) entries.push_back(*e);
          }
        }
        currentSet = name;
      }
    } else if (section == Section::rules) {
      // A dash opens a new record, and the rest of the same line, such as id: rule-1, is handled
      // as its first key. Keys before the first dash have no record and are dropped.
      if (startsWith(content, "-")) {
        raw.emplace_back();
        content = trimSpacesTabs(content.substr(1));
      }
      size_t colon = content.find(':');
      if (raw.empty() || colon == std::string::npos) continue;
      std::string key = trimSpacesTabs(content.substr(0, colon));
      std::string value = unquote(trimSpacesTabs(content.substr(colon + 1)));
      RawRule& r = raw.back();
      if (key == "id") r.id = value;
      else if (key == "name") r.name = value;
      else if (key == "enabled") r.enabled = !(value == "false" || value == "0");
      else if (key == "inverse") r.inverse = value;
      else if (key == "source") r.source = value;
      else if (key == "form") r.form = value;
      else if (key == "spelling") r.spelling = value;
      else if (key == "context") r.context = value;
    }
  }

  std::vector<WorkshopRule> rules;
  for (const auto& r : raw) {
    WorkshopRule w;
    w.ruleId = r.id;
    w.name = r.name;
    w.enabled = r.enabled;
    w.setName = "words";
    // The keys present decide the mode: inverse first, then source, else alias. The two named
    // formulas ignore form and spelling; other inverse values, custom included, read them.
    if (!r.inverse.empty()) {
      w.mode = FormulaRuleMode::inverse;
      w.tokens = r.inverse == "AA又BB" ? formulaAAyouBB()
                 : r.inverse == "AABB" ? formulaAABB()
                                       : parseTokens(r.form, r.spelling);
      w.restoreContext = r.context == "source";
    } else if (!r.source.empty()) {
      w.mode = FormulaRuleMode::wordSet;
      w.tokens = parseTokens(r.form, r.spelling);
      w.setName = r.source;
      // Looked up only now, since the sets section may stand after the rules. An unknown set
      // leaves the rule without entries.
      if (auto it = sets.find(r.source); it != sets.end()) {
        for (const auto& e : it->second) {
          FormulaWordEntry fresh = e;
          // Two rules may name the same set; new ids keep their copies of the entries distinct.
          fresh.id = QUuid::createUuid();
          w.setEntries.push_back(fresh);
        }
      }
      w.restoreContext = r.context == "source";
    } else {
      w.mode = FormulaRuleMode::alias;
      w.aliasSurface = r.form;
      w.aliasSpelling = r.spelling;
      w.restoreContext = false;
    }
    rules.push_back(std::move(w));
  }
  return rules;
}

// Ids and set names are made unique in the output only; the rules passed in are not changed. An
// empty list gives empty text, which parse reads as an empty list again.
std::string serialize(const std::vector<WorkshopRule>& rules) {
  if (rules.empty()) return {};
  std::unordered_set<std::string> usedIds, usedSets;
  std::vector<std::string> setLines, blocks;
  for (size_t i = 0; i < rules.size(); ++i) {
    const WorkshopRule& r = rules[i];
    std::string pos = std::to_string(i + 1);
    std::string id = sanitizeId(r.ruleId);
    if (id.empty() || usedIds.count(id)) {
      id = "rule-" + pos;
      while (usedIds.count(id)) id += "x";
    }
    usedIds.insert(id);

    std::vector<std::string> lines{"  - id: " + id};
    std::string name = trimWhitespace(r.name);
    if (!name.empty()) lines.push_back("    name: " + quoted(name));
    if (!r.enabled) lines.push_back("    enabled: false");
    std::string form = r.formTemplate(), spelling = r.spellingTemplate();
    switch (r.mode) {
      case FormulaRuleMode::inverse:
        // The short name is used only if form and spelling both match the built-in formula,
        // because parse rebuilds the tokens from the name alone. A different reading for 又 must
        // therefore go out as custom.
        if (form == "{1}{1}又{2}{2}" && spelling == "{1} {1} you {2} {2}") {
          lines.push_back("    inverse: AA又BB");
        } else if (form == "{1}{1}{2}{2}" && spelling == "{1} {1} {2} {2}") {
          lines.push_back("    inverse: AABB");
        } else {
          lines.push_back("    inverse: custom");
          lines.push_back("    form: " + quoted(form));
          lines.push_back("    spelling: " + quoted(spelling));
        }
        if (r.restoreContext) lines.push_back("    context: source");
        break;
      case FormulaRuleMode::wordSet: {
        // Each word-set rule writes a set of its own. If the first and second rule both use words,
        // the second becomes words_2 and its source line names that.
        std::string set = sanitizeId(r.setName);
        if (set.empty()) set = "set_" + pos;
        while (usedSets.count(set)) set += "_" + pos;
        usedSets.insert(set);
        std::vector<std::string> items;
        for (const auto& e : r.setEntries) {
          if (trimSpacesTabs(e.word).empty() && trimSpacesTabs(e.pinyin).empty()) continue;
          items.push_back("[" + quoted(trimWhitespace(e.word)) + ", " +
                          quoted(trimWhitespace(e.pinyin)) + "]");
        }
        setLines.push_back("  " + set + ": [" + joined(items, ", ") + "]");
        lines.push_back("    source: " + set);
        lines.push_back("    form: " + quoted(form));
        lines.push_back("    spelling: " + quoted(spelling));
        if (r.restoreContext) lines.push_back("    context: source");
        break;
      }
      case FormulaRuleMode::alias:
        lines.push_back("    form: " + quoted(trimWhitespace(r.aliasSurface)));
        lines.push_back("    spelling: " + quoted(trimWhitespace(r.aliasSpelling)));
        break;
    }
    blocks.push_back(joined(lines, "\n"));
  }
  std::string out = "version: 1\n";
  if (!setLines.empty()) out += "sets:\n" + joined(setLines, "\n") + "\n";
  out += "rules:\n" + joined(blocks, "\n") + "\n";
  return out;
}

}  // namespace WorkshopCodec

}  // namespace zavo::settings

#pragma once

// The word-formation rules of the workshop: records, the rules file codec "zavo_variants.yaml",
// the texts a rule shows and its trial preview. Plain values; no widgets.

#include <QUuid>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace zavo::settings {

enum class FormulaRuleMode { inverse, wordSet, alias };

const std::vector<FormulaRuleMode>& allFormulaRuleModes();
std::string rawValue(FormulaRuleMode mode);
std::optional<FormulaRuleMode> formulaRuleModeFromRaw(const std::string& raw);

struct FormulaTokenItem {
  enum class Kind { var1, var2, literal };
  QUuid id = QUuid::createUuid();
  Kind kind = Kind::var1;
  std::string text, pinyin;  // literal only

  static FormulaTokenItem var1();
  static FormulaTokenItem var2();
  static FormulaTokenItem literal(std::string text, std::string pinyin);
  bool sameKind(const FormulaTokenItem& o) const;
  bool operator==(const FormulaTokenItem& o) const { return id == o.id && sameKind(o); }
  // "A", "B" or the literal's text.
  std::string label() const;
};

struct FormulaWordEntry {
  QUuid id = QUuid::createUuid();
  std::string word, pinyin;
  bool operator==(const FormulaWordEntry&) const = default;
};

struct PreviewResult {
  std::string source, surface;
  std::optional<std::string> semantic, hint;
  bool operator==(const PreviewResult&) const = default;
};

struct WorkshopRule {
  QUuid id = QUuid::createUuid();
  std::string ruleId;
  std::string name;
  bool enabled = true;
  FormulaRuleMode mode = FormulaRuleMode::inverse;
  std::vector<FormulaTokenItem> tokens;
  std::string setName = "words";
  std::vector<FormulaWordEntry> setEntries;
  std::string aliasSurface, aliasSpelling;
  bool restoreContext = false;

  bool operator==(const WorkshopRule&) const = default;

  std::string formTemplate() const;
  std::string spellingTemplate() const;
  std::string formulaDisplayString() const;
  std::string displayTitle() const;
  PreviewResult previewResult(const std::string& sampleWord) const;
};

// Fresh tokens (new ids) of the built-in formulas.
std::vector<FormulaTokenItem> formulaAAyouBB();
std::vector<FormulaTokenItem> formulaAABB();

// A blank rule of the mode for a list that holds `ruleCount` rules.
WorkshopRule makeNewRule(FormulaRuleMode mode, size_t ruleCount);

namespace WorkshopCodec {

std::vector<WorkshopRule> parse(const std::string& text);
std::string serialize(const std::vector<WorkshopRule>& rules);
std::string sanitizeId(const std::string& text);
std::string stripComment(const std::string& line);
std::vector<std::string> splitTopLevel(const std::string& text);
std::vector<FormulaTokenItem> parseTokens(const std::string& form, const std::string& spelling);
std::optional<FormulaWordEntry> parsePair(const std::string& text);
std::string unquote(const std::string& text);

}  // namespace WorkshopCodec

// ---- text helpers of the workshop
std::string trimSpacesTabs(const std::string& s);
std::string trimWhitespace(const std::string& s);  // white space and line breaks
// Removes CR and LF: a line break pasted into a one-line field would break the rules file.
std::string dropLineBreaks(const std::string& s);
size_t graphemeCount(const std::string& s);
std::vector<std::string> graphemes(const std::string& s);

}  // namespace zavo::settings

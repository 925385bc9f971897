#pragma once

// What the rule editor does to a rule, apart from its widgets: the word-set text, the fixed-text
// form with its following reading, the ready-made formulas and reordering by drag.

#include <optional>
#include <string>
#include <vector>

#include "settings/rules/workshop_rules.h"

namespace zavo::settings {

// Toneless pinyin syllables separated by single spaces; empty when the text has no reading.
std::string workshopAutoPinyin(const std::string& text);
// Non-empty and ASCII letters only.
bool workshopIsPinyinToken(const std::string& piece);

// The editor's word-set text for the entries: a reading is written only when it is not what the
// automatic reading would give again.
std::string wordSetBulkText(const std::vector<FormulaWordEntry>& entries);
// The entries that a word-set text stands for, each with a new id.
std::vector<FormulaWordEntry> wordSetEntriesFromText(const std::string& text);

struct FormulaPreset {
  std::string chip;
  std::vector<FormulaTokenItem> (*tokens)();
};
const std::vector<FormulaPreset>& formulaPresets();

// The dragged token takes the target's place; nothing happens when either is missing.
bool moveToken(std::vector<FormulaTokenItem>& tokens, const QUuid& dragged, const QUuid& target);

// The fixed-text form of the formula builder.
struct LiteralComposer {
  std::string text, pinyin;
  bool pinyinManual = false;

  void setText(const std::string& value);
  void setPinyin(const std::string& value);
  bool canInsert() const;
  // The literal to append, and the form emptied; none when text or reading is missing.
  std::optional<FormulaTokenItem> take();
};

// The sentence under "保留原词语义".
std::string semanticExplanation(const WorkshopRule& rule, const PreviewResult& preview);

// All rules with the edited one in its place (or appended when new), as the core will see them.
std::vector<WorkshopRule> rulesWithDraft(const std::vector<WorkshopRule>& existing,
                                         const WorkshopRule& draft, bool isNew);

}  // namespace zavo::settings

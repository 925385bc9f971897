#pragma once

// The rules file ("zavo_variants.yaml") compiled into the model that rule evaluation reads:
// alias and set entries keyed by their compact spelling, and the reduplication (inverse) rules.
// Every problem of the file is a diagnostic with its line; nothing here throws on bad input.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace zavo::logic {

struct FormulaDiagnostic {
  int line = 0;  // 1-based; 0 for whole-file problems
  std::string severity;  // "error" or "warning"
  std::string code;
  std::string message;
};

struct FormulaCompiledEntry {
  std::string rule_id;
  bool from_set = false;
  std::string compact_spelling;  // syllables joined without separator; the lookup key
  std::vector<std::string> syllables;
  std::string surface;
  std::string semantic;  // context text when it differs from the surface, else empty
  std::string source_word;
  int order = 0;
};

enum class FormulaInverseKind : int { none = 0, aa_you_bb = 1, aabb = 2, custom = 3 };

struct FormulaInverseRule {
  std::string rule_id;
  FormulaInverseKind kind = FormulaInverseKind::none;
  int context_source = 0;
  std::string form;                   // custom only, with {1} and {2}
  std::vector<std::string> spelling;  // custom only
  int order = 0;
};

struct FormulaSnapshot {
  uint64_t generation = 0;
  std::unordered_map<std::string, std::vector<FormulaCompiledEntry>> alias_entries;
  std::unordered_map<std::string, std::vector<FormulaCompiledEntry>> set_entries;
  std::vector<FormulaInverseRule> inverse_rules;
  uint64_t compiled_items = 0;

  bool empty() const { return alias_entries.empty() && set_entries.empty() && inverse_rules.empty(); }
};

struct FormulaPreviewItem {
  std::string rule_id;
  std::string kind;  // "set", "alias" or "inverse"
  std::string spelling;
  std::string compact_spelling;
  std::string surface;
  std::string semantic;
  bool has_conflict = false;
  std::string conflict_note;
};

struct FormulaCompileResult {
  bool ok = false;
  std::shared_ptr<const FormulaSnapshot> snapshot;  // only when ok
  std::vector<FormulaDiagnostic> errors;
  std::vector<FormulaDiagnostic> warnings;
  std::vector<FormulaPreviewItem> previews;
};

// Compiles the whole rules file; the generation is stored in the snapshot.
FormulaCompileResult compile_variants_yaml(std::string_view text, uint64_t generation);

// Lowercase toneless pinyin with "v" for u-umlaut; exact and case-sensitive.
bool is_valid_pinyin_syllable(std::string_view s);
// Every non-empty prefix of every accepted syllable.
const std::unordered_set<std::string>& valid_syllable_prefixes();

// Fills {1} and {2} from values (when placeholders are allowed); false with a code and message
// on a bad template.
bool expand_template(std::string_view tpl, const std::vector<std::string>& values,
                     bool allow_placeholders, std::string& out, std::string& code,
                     std::string& message);
// The pieces between runs of spaces and TABs.
std::vector<std::string> split_ws(std::string_view s);
std::string join_syllables(const std::vector<std::string>& parts, std::string_view sep);

}  // namespace zavo::logic

#pragma once

// What compiling the rules file produces: diagnostics, compiled entries, inverse rules, the
// snapshot and the preview. Shared by the line reader and the compiler, so neither needs the
// other's header for them.

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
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

}  // namespace zavo::logic

#include "core/logic/formula/validate.h"

#include "core/logic/formula/compile.h"
#include "core/logic/json.h"

namespace zavo::logic {

namespace {

JValue diagnostics(const std::vector<FormulaDiagnostic>& list) {
  JValue out = JValue::array();
  for (const FormulaDiagnostic& d : list) {
    JValue e = JValue::object();
    e.set("code", d.code);
    e.set("line", d.line);
    e.set("message", d.message);
    out.push(std::move(e));
  }
  return out;
}

}  // namespace

std::string formula_validate_json(std::string_view yaml) {
  FormulaCompileResult result = compile_variants_yaml(yaml, 1);
  JValue doc = JValue::object();
  doc.set("errors", diagnostics(result.errors));
  doc.set("ok", result.ok);
  JValue& previews = doc.set("previews", JValue::array());
  for (const FormulaPreviewItem& p : result.previews) {
    JValue row = JValue::object();
    row.set("compact_spelling", p.compact_spelling);
    row.set("conflict_note", p.conflict_note);
    row.set("has_conflict", p.has_conflict);
    row.set("kind", p.kind);
    row.set("rule_id", p.rule_id);
    row.set("semantic", p.semantic);
    row.set("spelling", p.spelling);
    row.set("surface", p.surface);
    previews.push(std::move(row));
  }
  JValue stats = JValue::object();
  const FormulaSnapshot* snap = result.ok ? result.snapshot.get() : nullptr;
  stats.set("compiled_items", snap ? snap->compiled_items : 0);
  stats.set("inverse_rules", snap ? snap->inverse_rules.size() : 0);
  doc.set("stats", std::move(stats));
  doc.set("warnings", diagnostics(result.warnings));
  return doc.encode();
}

}  // namespace zavo::logic

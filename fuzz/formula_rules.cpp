// The formula rules reader and the compiler behind it.
#include "core/logic/formula/compile.h"
#include "core/logic/formula/rules_reader.h"
#include "fuzz/common.h"

// Gives the same bytes first to the rules reader, then to the variants compiler, and ignores both
// results, so only a crash counts.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text = zavo::fuzz::text(data, size);
  zavo::logic::formula::ParsedRules parsed;
  zavo::logic::FormulaCompileResult result;
  zavo::logic::formula::read_rules_file(text, parsed, result);
  zavo::logic::compile_variants_yaml(text, 1);
  return 0;
}

#pragma once

// The line reader of the rules file: the small YAML subset it accepts, read into sets and rule
// records. Internal to the compiler; declared here so the pieces can be tested on their own.

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/logic/formula/model.h"

namespace zavo::logic::formula {

struct ParsedRule {
  int line = 0;
  std::string id, name, inverse, source, form, spelling, context;
  bool enabled = true;
  bool has_id = false, has_inverse = false, has_source = false, has_form = false,
       has_spelling = false, has_context = false;
};

struct ParsedSetItem {
  std::string word, reading;
  std::vector<std::string> chars, syllables;  // filled by the compiler
  int line = 0;
};

struct ParsedRules {
  std::unordered_map<std::string, std::vector<ParsedSetItem>> sets;
  std::vector<std::string> set_order;
  std::vector<ParsedRule> rules;
};

enum class ReadOutcome {
  rejected,  // a whole-file check failed; nothing was read
  empty,     // defines nothing and has no problem
  read,      // sets and rules read, with any line errors in result.errors
};

// Reads text, adding its errors to result.errors.
ReadOutcome read_rules_file(std::string_view text, ParsedRules& out, FormulaCompileResult& result);

std::string_view trim_sv(std::string_view s);
bool parse_yaml_scalar(std::string_view text, std::string& out, std::string& code,
                       std::string& message);
bool split_flow_items(std::string_view text, std::vector<std::string_view>& items,
                      std::string& code, std::string& message);
bool parse_set_pair(std::string_view text, std::string& word, std::string& reading,
                    std::string& code, std::string& message);

// The report lists at most this many errors; a file of a million bad lines, or set rules failing
// on every item, cannot make more. Compilation of rules stops once the list is full.
constexpr size_t kMaxErrors = 10000;
void add_error(FormulaCompileResult& result, int line, std::string code, std::string message);

}  // namespace zavo::logic::formula

/*
 * Works out which keyboard layout is in force and judges typed keys and candidate readings under
 * it. The constructor settles the mode once, T9 first and then a shuangpin scheme, and splits the
 * input; the methods only read that state. With neither active, each method falls back to a
 * neutral answer.
 */
#include "core/logic/shuangpin/input_view.h"

#include <algorithm>

#include "core/logic/config_reader.h"
#include "core/logic/shuangpin/t9.h"
#include "core/logic/text.h"

namespace zavo::logic::shuangpin {
namespace {

std::string v_as_u(std::string s) {
  std::replace(s.begin(), s.end(), 'v', 'u');
  return s;
}

}  // namespace

std::string active_scheme(const std::string& schema_id, const ConfigReader& config) {
  // Ids that name no known scheme are passed over, so a stale entry does not block a later valid
  // one or the schema id.
  for (const auto& id : config.get_list(kCompiledKey))
    if (scheme_by_id(id) != nullptr) return id;
  if (schema_id == "double_pinyin") return "natural";
  constexpr std::string_view kPrefix = "double_pinyin_";
  // The strict size test makes a bare "double_pinyin_" yield no scheme.
  if (schema_id.size() > kPrefix.size() && schema_id.compare(0, kPrefix.size(), kPrefix) == 0) {
    const std::string id = schema_id.substr(kPrefix.size());
    if (scheme_by_id(id) != nullptr) return id;
  }
  return {};
}

InputView::InputView(const std::string& schema_id, const ConfigReader& config,
                     std::string_view input) {
  t9 = t9::active(config);
  if (t9) return;
  const std::string id = active_scheme(schema_id, config);
  if (id.empty()) return;
  scheme = Scheme::get(id);
  if (scheme == nullptr) return;
  if (auto split = scheme->split(input)) {
    // When the split fails, units stays 0 and full stays unset, so fits then refuses text of one
    // or more characters.
    units = split->size();
    full = scheme->to_full(input);
  }
}

bool InputView::fits(std::string_view text) const {
  if (scheme == nullptr) return true;
  const int32_t n = utf8_len(text);
  return n >= 0 && static_cast<size_t>(n) == units;
}

bool InputView::keys(std::string_view text) const {
  if (t9) return t9::keys(text);
  if (scheme == nullptr || text.empty()) return false;
  for (unsigned char c : text)
    if (!scheme->is_key(c) && c != '\'' && c != ' ') return false;
  return true;
}

std::string InputView::code_input(std::string_view input) const {
  std::string out(input);
  if (scheme != nullptr) std::replace(out.begin(), out.end(), ';', 'z');
  if (t9)
    for (auto& c : out)
      if (t9::is_digit_key(static_cast<unsigned char>(c))) c = 'a';
  return out;
}

bool InputView::fuzzy(size_t start, size_t end, std::string_view input,
                      const std::vector<std::vector<std::string>>& readings) const {
  const size_t s = std::min(start, input.size());
  // An empty, reversed or overlong range is widened to run to the end of the input; with `s`
  // capped at the size, substr cannot throw.
  const size_t e = (start < end && end <= input.size()) ? end : input.size();
  const std::string_view span = input.substr(s, e - s);
  if (t9) return !t9::matches(span, readings);
  if (scheme == nullptr) return false;
  auto split = scheme->split(span);
  if (!split || split->size() != readings.size() || readings.empty()) return false;
  for (size_t i = 0; i < readings.size(); ++i) {
    const auto& chars = readings[i];
    if (chars.empty()) return true;
    const Unit& unit = (*split)[i];
    bool ok = false;
    if (!unit.syllables.empty()) {
      // A two-key code often stands for several syllables, and one of them among the character's
      // readings is enough. Readings write ü as u, hence the conversion.
      for (const auto& syl : unit.syllables) {
        const std::string plain = v_as_u(syl);
        ok = std::find(chars.begin(), chars.end(), plain) != chars.end();
        if (ok) break;
      }
    } else {
      // A lone key fixes only the start of a syllable: prefix "zh" accepts "zhong" but not "zong".
      const std::string prefix = v_as_u(unit.prefix);
      for (const auto& r : chars)
        if (r.compare(0, prefix.size(), prefix) == 0) {
          ok = true;
          break;
        }
    }
    if (!ok) return true;
  }
  return false;
}

}  // namespace zavo::logic::shuangpin

/*
 * Text helpers for lexicon data, and the step that turns UTF-16 units into model tokens.
 * encode_word first decides whether a word may be encoded with this table, then hands over to
 * encode_units, which accepts or refuses the units as a whole. Both clear the output first, so a
 * refusal leaves no tokens from an earlier call.
 */
#include "core/support/lexicon_text.h"

namespace zavo {

std::vector<std::string> split(std::string_view text, char sep) {
    std::vector<std::string> pieces;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t next = text.find(sep, pos);
        if (next == std::string_view::npos) next = text.size();
        // Leading, trailing and doubled separators yield no piece: ",a,,b," gives "a" and "b".
        if (next > pos) pieces.emplace_back(text.substr(pos, next - pos));
        pos = next + 1;
    }
    return pieces;
}

std::string trim(std::string_view text) {
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    size_t b = 0, e = text.size();
    while (b < e && blank(text[b])) ++b;
    while (e > b && blank(text[e - 1])) --e;
    return std::string(text.substr(b, e - b));
}

const char* typo_mode_name(int32_t mode) {
    switch (mode) {
        case 0: return "无扩展";
        case 1: return "旧规则";
        case 2: return "代价≤2";
        case 3: return "去掉末位打成声母";
        case 4: return "代价≤3";
        case 5: return "带代价扩展";
        default: return "?";
    }
}

bool encode_units(const UnitTokens& table, const uint16_t* units, size_t count,
                  std::vector<int32_t>* out) {
    out->clear();
    if (count == 0 || units == nullptr) return false;
    out->reserve(count);
    for (size_t i = 0; i < count; ++i) {
        const uint16_t u = units[i];
        // Every break in this loop leaves out shorter than count, which the size check below turns
        // into a refusal.
        if (u >= table.unit_tokens.size()) break;
        const uint32_t t = table.unit_tokens[u];
        if (t <= 2 || t >= table.vocab_size) break;
        // The flag table may be shorter than the vocabulary; an id past its end counts as usable.
        if (t < table.unusable.size() && table.unusable[t] != 0) break;
        out->push_back(static_cast<int32_t>(t));
    }
    if (out->size() != count) {
        out->clear();
        return false;
    }
    return true;
}

bool encode_word(const UnitTokens& table, uint64_t word_lexicon, bool no_model,
                 const uint16_t* units, size_t count, std::vector<int32_t>* out) {
    out->clear();
    if (no_model || word_lexicon != table.lexicon) return false;
    return encode_units(table, units, count, out);
}

}  // namespace zavo

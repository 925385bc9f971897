#include "core/pipeline/addons/factories.h"

#include "core/pipeline/addons/makers.h"

namespace zavo::addons {
namespace {

struct ToolName {
    std::string_view base;
    std::string_view name_space;  // as written, possibly empty
    // The name space most tools get: the base name when none is written.
    std::string_view ns() const { return name_space.empty() ? base : name_space; }
};

ToolName split_name(std::string_view text) {
    const size_t at = text.find('@');
    if (at == std::string_view::npos) return {text, {}};
    return {text.substr(0, at), text.substr(at + 1)};
}

}  // namespace

std::unique_ptr<pipeline::Filter> make_filter(std::string_view text) {
    const ToolName s = split_name(text);
    if (s.base == "search") return make_search_filter(s.name_space);
    if (s.base == "v_filter") return make_v_filter();
    if (s.base == "corrector") return make_corrector(s.ns());
    if (s.base == "cn_en_spacer") return make_cn_en_spacer();
    if (s.base == "cold_word_drop" || s.base == "cold_word_drop.filter") {
        return make_cold_word_drop_filter();
    }
    if (s.base == "autocap_filter") return make_autocap_filter();
    if (s.base == "pin_cand_filter") return make_pin_cand_filter(s.ns());
    if (s.base == "long_word_filter") return make_long_word_filter(s.ns());
    if (s.base == "model_badge_filter") return make_model_badge_filter(s.ns());
    if (s.base == "emoji_defer_filter") return make_emoji_defer_filter();
    if (s.base == "reduce_english_filter") return make_reduce_english_filter(s.ns());
    return nullptr;
}

std::unique_ptr<pipeline::Translator> make_translator(std::string_view text) {
    const ToolName s = split_name(text);
    if (s.base == "uuid") return make_uuid_translator(s.ns());
    if (s.base == "lunar") return make_lunar_translator(s.ns(), {});
    if (s.base == "unicode") return make_unicode_translator();
    if (s.base == "date_translator") return make_date_translator(s.ns(), {});
    if (s.base == "calc_translator") return make_calc_translator();
    if (s.base == "number_translator") return make_number_translator();
    if (s.base == "ab_question_translator") return make_ab_question_translator();
    return nullptr;
}

std::unique_ptr<pipeline::Processor> make_processor(std::string_view text) {
    const std::string_view base = split_name(text).base;
    if (base == "cold_word_drop" || base == "cold_word_drop.processor") {
        return make_cold_word_drop_processor();
    }
    if (base == "select_character") return make_select_character();
    if (base == "digit_sep_cn") return make_digit_sep_cn();
    return nullptr;
}

}  // namespace zavo::addons

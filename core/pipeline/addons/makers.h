/*
 * Hands out the addon filters, translators and processors behind their pipeline base interfaces,
 * so code that assembles a pipeline depends on none of the concrete classes. The caller owns what
 * it gets through the unique_ptr. A tool such as the long word or pin filter reads its settings in
 * configure(), from the config path that name_space selects, so configure() comes first. For a
 * filter, reset() then starts an input, push() takes the candidates one by one, and flush() must
 * end the run, because several filters hold candidates back until then.
 */
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

#include "core/pipeline/tools.h"

namespace zavo::addons {

// Current time in whole seconds since the Unix epoch; an empty function means the system clock.
using SecondsClock = std::function<int64_t()>;

// Each maker creates a new, unconfigured tool.
std::unique_ptr<pipeline::Filter> make_search_filter(std::string_view name_space);
std::unique_ptr<pipeline::Filter> make_v_filter();
std::unique_ptr<pipeline::Filter> make_corrector(std::string_view name_space);
std::unique_ptr<pipeline::Filter> make_cn_en_spacer();
std::unique_ptr<pipeline::Filter> make_cold_word_drop_filter();
std::unique_ptr<pipeline::Filter> make_autocap_filter();
std::unique_ptr<pipeline::Filter> make_pin_cand_filter(std::string_view name_space);
std::unique_ptr<pipeline::Filter> make_long_word_filter(std::string_view name_space);
std::unique_ptr<pipeline::Filter> make_model_badge_filter(std::string_view name_space);
std::unique_ptr<pipeline::Filter> make_emoji_defer_filter();
std::unique_ptr<pipeline::Filter> make_reduce_english_filter(std::string_view name_space);

std::unique_ptr<pipeline::Translator> make_uuid_translator(std::string_view name_space);
std::unique_ptr<pipeline::Translator> make_lunar_translator(std::string_view name_space,
                                                            SecondsClock clock);
std::unique_ptr<pipeline::Translator> make_unicode_translator();
std::unique_ptr<pipeline::Translator> make_date_translator(std::string_view name_space,
                                                           SecondsClock clock);
std::unique_ptr<pipeline::Translator> make_calc_translator();
std::unique_ptr<pipeline::Translator> make_number_translator();
std::unique_ptr<pipeline::Translator> make_ab_question_translator();

std::unique_ptr<pipeline::Processor> make_cold_word_drop_processor();
std::unique_ptr<pipeline::Processor> make_select_character();
std::unique_ptr<pipeline::Processor> make_digit_sep_cn();

}  // namespace zavo::addons

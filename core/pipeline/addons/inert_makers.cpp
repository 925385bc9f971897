// Makers of the add-ons that are not built yet. Each real add-on defines its maker in its own
// file and drops the line here.
#include <memory>

#include "core/pipeline/addons/inert_tools.h"
#include "core/pipeline/addons/makers.h"

namespace zavo::addons {
namespace {

std::unique_ptr<pipeline::Filter> filter(const char* name, std::string_view ns = {}) {
    return std::make_unique<InertFilter>(name, ns);
}
std::unique_ptr<pipeline::Translator> translator(const char* name, std::string_view ns = {}) {
    return std::make_unique<InertTranslator>(name, ns);
}
std::unique_ptr<pipeline::Processor> processor(const char* name) {
    return std::make_unique<InertProcessor>(name);
}

}  // namespace

std::unique_ptr<pipeline::Filter> make_search_filter(std::string_view ns) { return filter("search", ns); }
std::unique_ptr<pipeline::Filter> make_v_filter() { return filter("v_filter"); }
std::unique_ptr<pipeline::Filter> make_corrector(std::string_view ns) { return filter("corrector", ns); }
std::unique_ptr<pipeline::Filter> make_cn_en_spacer() { return filter("cn_en_spacer"); }
std::unique_ptr<pipeline::Filter> make_autocap_filter() { return filter("autocap_filter"); }
std::unique_ptr<pipeline::Filter> make_pin_cand_filter(std::string_view ns) {
    return filter("pin_cand_filter", ns);
}
std::unique_ptr<pipeline::Filter> make_long_word_filter(std::string_view ns) {
    return filter("long_word_filter", ns);
}
std::unique_ptr<pipeline::Filter> make_model_badge_filter(std::string_view ns) {
    return filter("model_badge_filter", ns);
}
std::unique_ptr<pipeline::Filter> make_emoji_defer_filter() { return filter("emoji_defer_filter"); }
std::unique_ptr<pipeline::Filter> make_reduce_english_filter(std::string_view ns) {
    return filter("reduce_english_filter", ns);
}

std::unique_ptr<pipeline::Translator> make_lunar_translator(std::string_view ns, SecondsClock) {
    return translator("lunar", ns);
}

std::unique_ptr<pipeline::Processor> make_select_character() { return processor("select_character"); }
std::unique_ptr<pipeline::Processor> make_digit_sep_cn() { return processor("digit_sep_cn"); }

}  // namespace zavo::addons

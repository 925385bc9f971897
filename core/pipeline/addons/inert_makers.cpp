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

}  // namespace

std::unique_ptr<pipeline::Filter> make_corrector(std::string_view ns) { return filter("corrector", ns); }

std::unique_ptr<pipeline::Translator> make_lunar_translator(std::string_view ns, SecondsClock) {
    return translator("lunar", ns);
}


}  // namespace zavo::addons

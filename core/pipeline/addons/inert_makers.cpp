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

}  // namespace

std::unique_ptr<pipeline::Filter> make_corrector(std::string_view ns) { return filter("corrector", ns); }



}  // namespace zavo::addons

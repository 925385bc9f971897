#pragma once

#include <memory>
#include <string_view>

#include "core/pipeline/tools.h"

namespace zavo::addons {

// Tools named in a schema's engine lists, as "base" or "base@name_space". An empty name space
// becomes the base name ("search" keeps it empty); processors ignore it. Names are compared
// exactly; an unknown name gives null, which the session skips.
std::unique_ptr<pipeline::Filter> make_filter(std::string_view name);
std::unique_ptr<pipeline::Translator> make_translator(std::string_view name);
std::unique_ptr<pipeline::Processor> make_processor(std::string_view name);

}  // namespace zavo::addons

/*
 * Hands the name to librime's BuildingTarget and returns its answer unchanged.
 */
#include "core/native/build_files.h"

#include <rime/dict/building_file.h>

namespace zavo::input::native {

std::string build_file_target(const std::string& name) { return rime::BuildingTarget(name); }

}  // namespace zavo::input::native

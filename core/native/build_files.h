#pragma once

// librime's build files ("<file>.<pid>.<tag>.building" beside the compiled file they replace),
// named by librime as we build it: the sweep of those a dead builder left reads them here.

#include <string>

namespace zavo::input::native {

// The name of the compiled file a build file named `name` was to replace; empty when `name`
// is no build file's.
std::string build_file_target(const std::string& name);

}  // namespace zavo::input::native

// librime's update of the workspace, kept from two faults of its own: it removes every link in the
// user folder that leads nowhere (a dotfiles disk not mounted yet takes the user's files with it),
// and a schema listed but missing fails the whole deploy, so that each start rebuilds in full.
#pragma once

#include <string>

namespace zavo::input::native {

// Puts the kept update in place of librime's; again after each initialisation of the deployer.
void register_workspace_update();

// Where the links to nothing wait while librime updates the workspace.
inline constexpr const char kHeldLinks[] = "zavo/held_links";
// Puts back the links a deploy held and did not put back (it was killed); returns how many.
int restore_held_links(const std::string& user_dir);

}  // namespace zavo::input::native

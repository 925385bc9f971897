#pragma once

#include "settings/store/appearance_draft.h"

namespace zavo::settings {

// The candidate panel's own appearance record behind the store's interface.
const AppearanceRecord& panelAppearanceRecord();

}  // namespace zavo::settings

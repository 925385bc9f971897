#pragma once

// Makes the panel's appearance record the stores' standard one, when the build has it.
#ifdef ZAVO_PANEL_APPEARANCE
#include "settings/appearance/panel_appearance.h"
#endif
#include "settings/store/appearance_draft.h"

namespace zavo::settings {

inline void installPanelAppearance() {
#ifdef ZAVO_PANEL_APPEARANCE
  AppearanceRecord::setStandard(&panelAppearanceRecord());
#endif
}

}  // namespace zavo::settings

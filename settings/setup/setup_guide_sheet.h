#pragma once

#include <QDialog>
#include <filesystem>
#include <functional>

#include "settings/ui/setup_guide.h"

namespace zavo::settings {

class SetupModels;

// The guide as the window's sheet: 760 × 520, modal to the window. `models` may be null (an
// empty catalog and library); it must outlive the sheet.
QDialog* makeSetupGuideSheet(QWidget* parent, SetupStep start, std::function<void()> finish,
                             std::function<void()> showModels,
                             const std::filesystem::path& userDataDir, SetupModels* models);

}  // namespace zavo::settings

#pragma once

#include <QDialog>
#include <filesystem>
#include <functional>
#include <memory>

#include "settings/ui/setup_guide.h"

namespace zavo::settings {

class SetupModels;

// The guide as the window's sheet: 760 × 520, modal to the window. `models` may be null (an
// empty catalog and library); it must outlive the sheet.
QDialog* makeSetupGuideSheet(QWidget* parent, SetupStep start, std::function<void()> finish,
                             std::function<void()> showModels,
                             const std::filesystem::path& userDataDir, SetupModels* models);

class LumericService;

// The same over the window's page services: the guide drives the model stores the model page
// shows (an empty catalog and library when the services hold none). The sheet keeps them.
QDialog* makeSetupGuideSheet(QWidget* parent, SetupStep start, std::function<void()> finish,
                             std::function<void()> showModels,
                             const std::filesystem::path& userDataDir,
                             const std::shared_ptr<LumericService>& services);

}  // namespace zavo::settings

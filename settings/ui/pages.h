#pragma once

#include <functional>
#include <memory>

#include "settings/ui/page_services.h"
#include "settings/ui/sections.h"
#include "settings/ui/setup_guide.h"

class QDialog;
class QSettings;
class QWidget;

namespace zavo::settings {

class AppToast;
class SettingsStore;

// What every page is built with. The root view owns the stores and outlives its pages.
struct PageContext {
  SettingsStore* store = nullptr;
  AppToast* toasts = nullptr;  // AppToast::shared() in the program
  std::shared_ptr<DictService> dicts;
  std::shared_ptr<LumericService> lumeric;
  std::shared_ptr<UpdateService> updates;
  std::shared_ptr<ThemeLibraryService> themes;
  std::shared_ptr<SkinService> skins;
  // Switches the window to another section (e.g. "管理模型" → models).
  std::function<void(Section)> select;
  // Room the page keeps free at the bottom for its own bar; the toast sits above it.
  std::function<void(double points)> setToastClearance;
  bool quarneActive = false;
  QSettings* defaults = nullptr;  // the program's persisted choices; null: nothing persists
};

// A PageContext whose services are the plain stand-ins, for tests and the render tool.
PageContext standardPageContext(SettingsStore* store);

// The page of a section, parented by the caller. Sections whose page is not built yet get a
// placeholder whose object name is "placeholder:<key>".
QWidget* makeSectionPage(Section section, PageContext& context);

// The trailing controls a section's page header shows beside its title, or null. The window
// adds the appearance menu and "管理模型" itself.
QWidget* makeSectionHeaderControls(Section section, PageContext& context);

// The sheets the window presents, as modal dialogs parented by the window. The setup area and
// the update area wire theirs in here; until then plain stand-ins.
QDialog* makeSetupGuideSheet(QWidget* parent, PageContext& context, SetupStep start,
                             std::function<void()> finish, std::function<void()> showModels);
QDialog* makeUpdateSheet(QWidget* parent, PageContext& context);

}  // namespace zavo::settings

// zavo-settings-render: draws one section of the settings window offscreen into a PNG.
//   zavo-settings-render --page SECTION [--dark] --out FILE.png
#include <QApplication>
#include <QDir>
#include <QSettings>
#include <QTemporaryDir>
#include <cstdlib>
#include <iostream>

#include "platform/runtime/qt_loop.h"
#include "settings/shell/root_view.h"
#include "settings/store/settings_store.h"
#include "settings/ui/app_appearance.h"
#include "settings/ui/setup_guide.h"

namespace {

int usage(const char* why) {
  std::cerr << "zavo-settings-render: " << why << "\n"
            << "usage: zavo-settings-render --page SECTION [--dark] --out FILE.png\n"
            << "sections:";
  for (auto s : zavo::settings::allSections()) std::cerr << " " << zavo::settings::sectionInfo(s).key;
  std::cerr << "\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace zavo::settings;
  std::optional<Section> section;
  std::string out;
  bool dark = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--page" && i + 1 < argc) {
      section = sectionFromKey(argv[++i]);
      if (!section) return usage("unknown section");
    } else if (a == "--out" && i + 1 < argc) {
      out = argv[++i];
    } else if (a == "--dark") {
      dark = true;
    } else {
      return usage(("unexpected argument " + a).c_str());
    }
  }
  if (!section) return usage("--page is required");
  if (out.empty()) return usage("--out is required");

  if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication app(argc, argv);
  // Pages post their answers and timers to the main loop (the sync page polls).
  zavo::platform::QtMainLoop loop;
  zavo::platform::set_main_loop(&loop);
  QTemporaryDir scratch;
  if (!scratch.isValid()) {
    std::cerr << "zavo-settings-render: cannot create a scratch folder\n";
    return 1;
  }
  std::filesystem::path data = scratch.filePath(QStringLiteral("data")).toStdString();
  InferenceIntro::markSeen(data);
  QSettings defaults(scratch.filePath(QStringLiteral("defaults.ini")), QSettings::IniFormat);
  defaults.setValue(QStringLiteral("didDismissSetupGuide"), true);
  defaults.setValue(QStringLiteral("settingsThemeMode"), dark ? "dark" : "light");
  ReduceMotion::setOverride(true);

  SettingsStore store(data, scratch.filePath(QStringLiteral("rime")).toStdString());
  PageContext context = standardPageContext(&store);
  context.defaults = &defaults;
  SettingsRootView view(store, std::move(context), defaults, {});
  view.select(*section);
  view.resize(878, 688);
  view.show();
  QApplication::processEvents();
  QImage image = view.grab().toImage();
  if (image.isNull() || !image.save(QString::fromStdString(out), "PNG")) {
    std::cerr << "zavo-settings-render: cannot write " << out << "\n";
    return 1;
  }
  std::cout << out << "\n";
  return 0;
}

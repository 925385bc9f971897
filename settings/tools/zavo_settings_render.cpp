// zavo-settings-render: draws one section of the settings window offscreen into a PNG.
//   zavo-settings-render --page SECTION [--dark] [--tab decoration] [--appearance FILE.json] --out FILE.png
// --appearance draws that record, with the pictures of a "skins" folder beside the file.
#include <QApplication>
#include <QEvent>
#include <QDir>
#include <QSettings>
#include <QTemporaryDir>
#include <cstdlib>
#include <iostream>

#include "platform/runtime/qt_loop.h"
#include "settings/shell/root_view.h"
#include "settings/skins/skin_store.h"
#ifdef ZAVO_APPEARANCE_PAGE
#include "settings/appearance_page/appearance_view.h"
#endif
#include "settings/store/settings_store.h"
#include "settings/ui/app_appearance.h"
#include "settings/ui/setup_guide.h"

namespace {

int usage(const char* why) {
  std::cerr << "zavo-settings-render: " << why << "\n"
            << "usage: zavo-settings-render --page SECTION [--dark] [--tab decoration] "
               "[--appearance FILE.json] --out FILE.png\n"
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
  std::string tab, appearance;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--page" && i + 1 < argc) {
      section = sectionFromKey(argv[++i]);
      if (!section) return usage("unknown section");
    } else if (a == "--out" && i + 1 < argc) {
      out = argv[++i];
    } else if (a == "--dark") {
      dark = true;
    } else if (a == "--tab" && i + 1 < argc) {
      tab = argv[++i];
      if (tab != "basic" && tab != "decoration") return usage("unknown tab");
    } else if (a == "--appearance" && i + 1 < argc) {
      appearance = argv[++i];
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
  if (!appearance.empty()) {
    std::error_code ec;
    std::filesystem::path file(appearance), skins = std::filesystem::path(appearance).parent_path() / "skins";
    std::filesystem::create_directories(data, ec);
    std::filesystem::copy_file(file, data / "appearance.json", std::filesystem::copy_options::overwrite_existing, ec);
    if (ec) {
      std::cerr << "zavo-settings-render: cannot read " << appearance << "\n";
      return 1;
    }
    if (std::filesystem::is_directory(skins))
      std::filesystem::copy(skins, data / "skins", std::filesystem::copy_options::recursive, ec);
  }

  SettingsStore store(data, scratch.filePath(QStringLiteral("rime")).toStdString());
  PageContext context = standardPageContext(&store);
  context.defaults = &defaults;
  // The pictures the record names are decoded as the program does.
  auto skinStore = std::make_shared<SkinStore>(store);
  context.skins = skinStore;
  skinStore->waitForJobs();
  SettingsRootView view(store, std::move(context), defaults, {});
  view.select(*section);
  // The page replaced by the selection goes now, not on a later turn of the loop.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
#ifdef ZAVO_APPEARANCE_PAGE
  if (auto* page = view.findChild<AppearanceView*>(); page && tab == "decoration")
    page->setPage(AppearancePage::decoration);
#endif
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

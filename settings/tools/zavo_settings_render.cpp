// zavo-settings-render: draws one section of the settings window offscreen into a PNG.
//   zavo-settings-render --page SECTION [--dark] [--tab decoration] [--appearance FILE.json]
//                        [--outline FILE.txt] --out FILE.png
// --appearance draws that record, with the pictures of a "skins" folder beside the file;
// --outline also writes the page's widgets and texts. The pages are built as the window builds
// them, from the build's settings bundle.
#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QThread>
#include <QUrl>
#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <cstdlib>
#include <iostream>

#include "platform/runtime/qt_loop.h"
#include "platform/bundle/bundle.h"
#include "settings/shell/root_view.h"
#include "settings/shell/zavo_settings_app.h"
#include "settings/ui/slim_scroll.h"
#include "settings/ui/widgets.h"
#include "settings/skins/skin_store.h"
#include "settings/store/services.h"
#ifdef ZAVO_APPEARANCE_PAGE
#include "settings/appearance_page/appearance_view.h"
#endif
#include "settings/store/settings_store.h"
#ifdef ZAVO_SETTINGS_GALLERY
#include <fstream>
#include <nlohmann/json.hpp>
#include "settings/gallery/gallery_grid.h"
#include "settings/gallery/gallery_view.h"
#include "settings/themes/theme_library_service.h"
#endif
#include "settings/ui/app_appearance.h"
#include "settings/ui/setup_guide.h"

namespace {

#ifdef ZAVO_SETTINGS_GALLERY
// A small library for the gallery page: six themes of different looks and sources, the first one
// applied (so no default theme is installed over it).
void writeSampleGallery(const std::filesystem::path& data, bool keepAppearance) {
  struct Sample {
    const char* name;
    const char* author;
    const char* source;
    bool favorite;
    const char *panel, *highlight, *text, *highlightText, *label;
    double radius, border;
  };
  const Sample samples[] = {
      {"晨雾", "", "custom", true, "#F7F4EE", "#4F80CF", "#2B2B2B", "#FFFFFF", "#8A8A8A", 8, 0},
      {"墨竹", "林间", "imported", false, "#1F2622", "#5C8A6E", "#E8F0EA", "#FFFFFF", "#9DB3A5", 4, 1},
      {"樱桃汽水", "aki", "imported", false, "#FFF0F3", "#E8577A", "#4A2530", "#FFFFFF", "#C98796", 14, 1},
      {"深海", "", "custom", false, "#0E1A2B", "#2E6FD8", "#D6E4F5", "#FFFFFF", "#6C86A8", 10, 0},
      {"琥珀", "Oren", "imported", true, "#FBF3E4", "#C98A2B", "#3E2E16", "#FFFFFF", "#A8875A", 2, 1},
      {"夜航", "", "custom", false, "#26232E", "#9B7BF7", "#ECE8F7", "#FFFFFF", "#8E86A6", 20, 0},
  };
  int n = 0;
  for (const Sample& s : samples) {
    std::string id = "00000000-0000-4000-8000-00000000000" + std::to_string(++n);
    std::filesystem::path folder = data / "gallery" / "themes" / id;
    std::filesystem::create_directories(folder);
    nlohmann::json meta = {{"id", id}, {"name", s.name}, {"author", s.author}, {"source", s.source},
                           {"favorite", s.favorite}, {"version", "1.0.0"},
                           {"createdAt", "2026-01-0" + std::to_string(n) + "T08:00:00Z"},
                           {"updatedAt", "2026-01-0" + std::to_string(n) + "T08:00:00Z"}};
    nlohmann::json look = {{"panelBackgroundHex", s.panel}, {"highlightBackgroundHex", s.highlight},
                           {"textColorHex", s.text}, {"highlightTextColorHex", s.highlightText},
                           {"labelColorHex", s.label}, {"borderColorHex", s.label},
                           {"cornerRadius", s.radius}, {"borderWidth", s.border}, {"fontWeight", 400}};
    std::ofstream(folder / "meta.json") << meta.dump(2);
    std::ofstream(folder / "appearance.json") << look.dump(2);
    if (n == 1 && !keepAppearance) {
      std::ofstream(data / "appearance.json") << look.dump(2);
      QSettings().setValue(QStringLiteral("galleryActiveThemeId"), QString::fromStdString(id));
    }
  }
}

// Two catalog themes in a catalog file beside the data, so online cards show without a network.
std::string writeSampleCatalog(const std::filesystem::path& folder) {
  std::filesystem::create_directories(folder);
  nlohmann::json themes = nlohmann::json::array();
  const std::pair<const char*, const char*> online[] = {{"流光", "#1B1530"}, {"青瓷", "#E4EFEA"}};
  int n = 0;
  for (auto [name, panel] : online) {
    ++n;
    themes.push_back({{"id", "sample-online-" + std::to_string(n)},
                      {"name", name},
                      {"author", n == 1 ? "星野" : "Lin"},
                      {"version", "1." + std::to_string(n) + ".0"},
                      {"animated", n == 1},
                      {"package", {{"path", "p" + std::to_string(n) + ".zip"}, {"size", 186000 * n},
                                   {"sha256", std::string(64, '0')}}},
                      {"appearance", {{"panelBackgroundHex", panel},
                                      {"highlightBackgroundHex", n == 1 ? "#E06C9F" : "#3E8E7E"},
                                      {"textColorHex", n == 1 ? "#EDE6FF" : "#1F3B34"},
                                      {"labelColorHex", n == 1 ? "#9C8FC0" : "#6E8F86"},
                                      {"cornerRadius", 10}}}});
  }
  std::ofstream(folder / "catalog.json") << nlohmann::json{{"schemaVersion", 1}, {"themes", themes}}.dump(2);
  return QUrl::fromLocalFile(QString::fromStdString((folder / "catalog.json").string())).toString().toStdString();
}
#endif

int usage(const char* why) {
  std::cerr << "zavo-settings-render: " << why << "\n"
            << "usage: zavo-settings-render --page SECTION [--dark] [--tab decoration] "
               "[--appearance FILE.json] [--outline FILE.txt] --out FILE.png\n"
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
  std::string tab, appearance, outline;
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
    } else if (a == "--outline" && i + 1 < argc) {
      outline = argv[++i];
    } else {
      return usage(("unexpected argument " + a).c_str());
    }
  }
  if (!section) return usage("--page is required");
  if (out.empty()) return usage("--out is required");

  if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  // the resources and version of the settings program this build made
  zavo::platform::Bundle::useAsMain(ZAVO_SETTINGS_BUNDLE_DIR);
  QApplication app(argc, argv);
  zavo::settings::useApplicationIcon();
  // Pages post their answers and timers to the main loop (the sync page polls).
  zavo::platform::QtMainLoop loop;
  zavo::platform::set_main_loop(&loop);
  QTemporaryDir scratch;
  if (!scratch.isValid()) {
    std::cerr << "zavo-settings-render: cannot create a scratch folder\n";
    return 1;
  }
  // What the pages keep in the preferences stays in the scratch folder, not the user's.
  for (auto format : {QSettings::NativeFormat, QSettings::IniFormat})
    QSettings::setPath(format, QSettings::UserScope, scratch.filePath(QStringLiteral("user")));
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

#ifdef ZAVO_SETTINGS_GALLERY
  if (*section == Section::gallery) {
    // The library's choices stay in the scratch folder; the catalog is a file there too.
    QSettings::setDefaultFormat(QSettings::IniFormat);
    QSettings().setValue(QStringLiteral("galleryCatalogURL"),
                         QString::fromStdString(writeSampleCatalog(scratch.filePath(QStringLiteral("catalog")).toStdString())));
    writeSampleGallery(data, !appearance.empty());
  }
#endif
  // The window is in its mode before a page is opened: so are the pages drawn here.
  QuarneTheme::applyAppAppearance(dark ? "dark" : "light");
  SettingsStore store(data, scratch.filePath(QStringLiteral("rime")).toStdString());
  PageContext context = livePageContext(store, nullptr, &defaults);
  // The pictures the record names are decoded as the program does.
  auto skinStore = std::dynamic_pointer_cast<SkinStore>(context.skins);
  if (skinStore) skinStore->waitForJobs();
  SettingsRootView view(store, std::move(context), defaults, {});
  SettingsScrollbars::shared().start(&view);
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
#ifdef ZAVO_SETTINGS_GALLERY
  // The gallery's cards are prepared in the background; wait for them, within reason. The page
  // is looked up each turn: the window may build it again meanwhile.
  if (*section == Section::gallery) {
    QElapsedTimer waited;
    waited.start();
    auto ready = [&view] {
      auto* gallery = view.findChild<GalleryView*>();
      auto* status = view.findChild<QWidget*>(QStringLiteral("onlineStatus"));
      return gallery && !gallery->shownEntries().empty() && !gallery->spinnerVisible() &&
             !gallery->grid()->cards().empty() && (!status || status->isHidden());
    };
    while (!ready() && waited.elapsed() < 20000) {
      QApplication::processEvents(QEventLoop::AllEvents, 20);
      QThread::msleep(10);
    }
    // Let a passing toast fade out.
    for (QElapsedTimer settle; !settle.isValid() || settle.elapsed() < 400;) {
      if (!settle.isValid()) settle.start();
      QApplication::processEvents(QEventLoop::AllEvents, 20);
      QThread::msleep(10);
    }
  }
#endif
  // What the page started in the background (skins, the theme library) ends before the
  // picture, and a message it showed meanwhile has gone: nothing shown or running for half a
  // second, within reason.
  if (skinStore) skinStore->waitForJobs();
  QElapsedTimer quiet;
  for (QElapsedTimer waited; !waited.isValid() || waited.elapsed() < 15000;) {
    if (!waited.isValid()) waited.start();
    QApplication::processEvents(QEventLoop::AllEvents, 20);
    QThread::msleep(10);
    const bool busy = AppToast::shared().item() || (skinStore && skinStore->runningJobs() > 0);
    if (busy) {
      quiet.invalidate();
    } else if (!quiet.isValid()) {
      quiet.start();
    } else if (quiet.elapsed() >= 500) {
      break;
    }
  }
  if (!outline.empty()) {
    QFile file(QString::fromStdString(outline));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        file.write(widgetOutline(view.page()).toUtf8()) < 0) {
      std::cerr << "zavo-settings-render: cannot write " << outline << "\n";
      return 1;
    }
  }
  QImage image = view.grab().toImage();
  if (image.isNull() || !image.save(QString::fromStdString(out), "PNG")) {
    std::cerr << "zavo-settings-render: cannot write " << out << "\n";
    return 1;
  }
  std::cout << out << "\n";
  return 0;
}

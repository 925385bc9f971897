// zavo-theme: reads a theme archive, or imports one into a user data directory.
//   zavo-theme read ARCHIVE
//   zavo-theme import ARCHIVE --data DIR [--apply]
#include <QCoreApplication>
#include <QEventLoop>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/runtime/qt_loop.h"
#include "settings/appearance/install.h"
#include "settings/gallery/theme_verification.h"
#include "settings/store/settings_bridge.h"
#include "settings/themes/file_theme_host.h"
#include "settings/themes/theme_archive.h"
#include "settings/themes/theme_files.h"
#include "settings/themes/theme_library_store.h"
#include "settings/store/services.h"

namespace fs = std::filesystem;
using namespace zavo::settings;

namespace {

// Returns 2 so that main can pass it straight on as the exit status, distinct from the 1 of a
// failed read or import.
int usage() {
  std::fprintf(stderr, "usage: zavo-theme read ARCHIVE\n       zavo-theme import ARCHIVE --data DIR [--apply]\n");
  return 2;
}

int readArchive(const fs::path& archive) {
  try {
    ThemeArchiveFormat::Contents contents = ThemeArchiveFormat::read(archive);
    WorkFolder work;
    // The content digest below is computed from a folder, so the archive's contents are first
    // written to a work folder.
    contents.install(work.path);
    std::printf("name\t%s\n", ThemeArchiveFormat::suggestedName(archive).c_str());
    std::printf("author\t%s\n", contents.author.c_str());
    // Each pair links the local name, which is also the key into images, to the name used in the
    // package. at() throws if an image is missing, which ends in the catch below.
    for (const auto& [local, original] : contents.packageNames) {
      std::printf("image\tskins/%s\t%s\t%s\n", original.c_str(), local.c_str(),
                  ThemeVerification::sha256Hex(contents.images.at(local)).c_str());
    }
    // A missing digest prints as an empty value, so the line itself is there either way.
    std::printf("packageDigest\t%s\n", contents.packageDigest.value_or("").c_str());
    std::printf("contentDigest\t%s\n",
                ThemeVerification::contentDigest(contents.settings, work.path).value_or("").c_str());
    std::printf("signature\t%s\n", contents.signature ? "present" : "absent");
    // Verifying needs both the signature and the package digest. Without either there is no
    // "official" line at all, which is different from "official no".
    if (contents.signature && contents.packageDigest) {
      std::printf("official\t%s\n",
                  ThemeVerification::verifySignature(*contents.signature, *contents.packageDigest) ? "yes" : "no");
    }
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "读取失败：%s\n", errorDescription(e).c_str());
    return 1;
  }
}

int importArchive(const fs::path& archive, const fs::path& data, bool apply) {
  ThemeLibraryStore library(data);
  FileThemeHost host(data);
  QEventLoop loop;
  std::string last;
  bool failed = false;
  // Connected before importArchive so that a toast raised during that call is caught too. Each
  // toast replaces the one before, leaving the final outcome in last.
  QObject::connect(&library, &ThemeLibraryStore::changed, [&](const QString& name) {
    if (name == "toast" && library.toast()) last = *library.toast();
  });
  library.importArchive(archive, std::nullopt, apply, host);
  // Done once neither the import nor the apply that may follow is running.
  while (library.busy() || host.themeBusy()) {
    loop.processEvents(QEventLoop::WaitForMoreEvents, 50);
  }
  // The outcome is judged by how the last toast begins: import failed, apply failed, or the
  // current appearance has changed. These prefixes must stay in step with the library's wording,
  // or a failure would return 0.
  failed = last.rfind("导入失败", 0) == 0 || last.rfind("应用失败", 0) == 0 ||
           last.rfind("当前外观已更改", 0) == 0;
  std::printf("%s\n", last.c_str());
  return failed ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  zavo::settings::nameSettingsProgram();
  zavo::platform::QtMainLoop mainLoop;
  zavo::platform::set_main_loop(&mainLoop);
  installPanelAppearance();
  if (argc == 3 && std::strcmp(argv[1], "read") == 0) return readArchive(argv[2]);
  if (argc >= 5 && std::strcmp(argv[1], "import") == 0 && std::strcmp(argv[3], "--data") == 0) {
    bool apply = argc == 6 && std::strcmp(argv[5], "--apply") == 0;
    // A sixth word other than --apply, such as a misspelling, gets the usage text instead of an
    // import without applying.
    if (argc == 6 && !apply) return usage();
    return importArchive(argv[2], argv[4], apply);
  }
  return usage();
}

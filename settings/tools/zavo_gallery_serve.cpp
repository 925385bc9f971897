// zavo-gallery-serve: serves an online gallery of generated themes on 127.0.0.1 so that the
// settings program can browse, download and apply them. The packages are signed with a key
// made for this run; its public half and the catalog address are written into the settings
// program's preferences (or printed with --print-only).
#include <sodium.h>

#include <QCoreApplication>
#include <QSettings>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/http/testing/loopback_server.h"
#include "settings/appearance/install.h"
#include "settings/gallery/online_gallery.h"
#include "settings/gallery/theme_verification.h"
#include "settings/store/settings_bridge.h"
#include "settings/themes/default_theme.h"
#include "settings/themes/theme_archive.h"
#include "settings/themes/theme_files.h"
#include "settings/store/services.h"

namespace fs = std::filesystem;
using namespace zavo::settings;
using nlohmann::json;

namespace {

// The signal handlers set this and the wait loop in serve reads it. A handler may interrupt any
// instruction, so it only stores to a volatile sig_atomic_t and leaves the cleanup to the loop's
// thread.
volatile std::sig_atomic_t stop = 0;

// Binary mode keeps the bytes as they are on disk, which the size and hash in the catalog depend
// on. A file that cannot be opened gives an empty string, not an exception.
std::string readAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Builds the packages, publishes them and blocks until a signal comes. Only a libsodium failure is
// returned as 1 from here; exceptions from the theme code pass through to main, which turns them
// into a status.
int serve(bool printOnly) {
  // sodium_init gives 0 the first time and 1 when the library is already set up, so only a
  // negative result is a failure. It has to come before the key pair is made.
  if (sodium_init() < 0) {
    std::fprintf(stderr, "zavo-gallery-serve: libsodium did not start\n");
    return 1;
  }
  // The secret key stays in this stack frame and is neither printed nor stored. Each run makes a
  // new pair, so signatures from an earlier run do not verify against this run's public key.
  unsigned char pk[crypto_sign_PUBLICKEYBYTES], sk[crypto_sign_SECRETKEYBYTES];
  crypto_sign_keypair(pk, sk);
  const std::string publicKey = ThemeVerification::encodeBase64(std::string((char*)pk, sizeof pk));

  // Variants of the default theme: its images with other colours.
  const fs::path resources = DefaultTheme::resourcesFolder();
  // The default theme is unpacked into the work folder once. Every variant is exported from that
  // folder, and the preview picture is read from it later.
  ThemeArchiveFormat::Contents base = ThemeArchiveFormat::read(resources / "cream-studio.zip");
  WorkFolder work;
  base.install(work.path);
  // The last field decides whether a catalog entry is signed: mint-morning and ink-night get a
  // signature and a packageDigest, plain-paper gets neither.
  struct Variant {
    const char* id;
    const char* name;
    const char* panel;
    const char* highlight;
    bool official;
  } variants[] = {{"mint-morning", "薄荷清晨", "#EEF8F2", "#3E9B72", true},
                  {"ink-night", "墨色夜晚", "#23262E", "#8C7AE6", true},
                  {"plain-paper", "白纸", "#FFFFFF", "#555555", false}};
  zavo::testing::LoopbackServer server;
  json themes = json::array();
  for (const auto& v : variants) {
    // A fresh copy for each variant, so one variant's colours do not carry over into the next.
    json appearance = base.settings;
    appearance["panelBackgroundHex"] = v.panel;
    appearance["highlightBackgroundHex"] = v.highlight;
    const fs::path zip = work.path / (std::string(v.id) + ".zip");
    ThemeArchiveFormat::exportArchive(appearance, work.path, zip, "Zavo");
    // Two different hashes go into an entry: sha256 covers the zip file's bytes, while the digest
    // is what the archive reader reports after reading the exported file back.
    const std::string bytes = readAll(zip);
    const std::string digest = *ThemeArchiveFormat::read(zip).packageDigest;
    json entry = {{"id", v.id}, {"name", v.name}, {"author", "Zavo"}, {"version", "1.0.0"},
                  {"package", {{"path", std::string("packages/") + v.id + ".zip"}, {"size", bytes.size()},
                               {"sha256", ThemeVerification::sha256Hex(bytes)}}},
                  {"previews", {{"background", "previews/background.png"}}},
                  {"appearance", appearance}};
    if (v.official) {
      unsigned char sig[crypto_sign_BYTES];
      // The signature is over the characters of the digest string, not over the zip. The length
      // pointer may be null because a detached signature has a fixed size.
      crypto_sign_detached(sig, nullptr, (const unsigned char*)digest.data(), digest.size(), sk);
      entry["signature"] = ThemeVerification::encodeBase64(std::string((char*)sig, sizeof sig));
      entry["packageDigest"] = digest;
    }
    // The catalog gives the path without a leading slash: the entry says packages/mint-morning.zip
    // and the server answers at /packages/mint-morning.zip.
    server.serve(std::string("/packages/") + v.id + ".zip", bytes);
    themes.push_back(entry);
  }
  const std::string background = base.settings.value("backgroundImage", std::string());
  server.serve("/previews/background.png", readAll(work.path / "skins" / background));
  server.serve("/catalog.json", json{{"schemaVersion", 1}, {"themes", themes}}.dump(2));
  const std::string url = server.url("/catalog.json");

  if (!printOnly) {
    // QSettings finds its store through the names main sets with nameSettingsProgram. The object
    // ends with this block, which writes the values out before the lines below announce them.
    QSettings settings;
    settings.setValue(OnlineGallery::kCatalogKey, QString::fromStdString(url));
    settings.setValue(ThemeVerification::kPublicKeySetting, QString::fromStdString(publicKey));
  }
  std::printf("catalog\t%s\npublicKey\t%s\n", url.c_str(), publicKey.c_str());
  if (!printOnly) std::printf("Both are set as %s's %s and %s; stop with Ctrl-C.\n", "ZavoSettings",
                              OnlineGallery::kCatalogKey, ThemeVerification::kPublicKeySetting);
  // Output to a pipe is buffered, and the process now waits without printing more, so a script
  // reading the address would otherwise get nothing until the end.
  std::fflush(stdout);
  std::signal(SIGINT, [](int) { stop = 1; });
  std::signal(SIGTERM, [](int) { stop = 1; });
  while (!stop) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  if (!printOnly) {
    QSettings settings;
    settings.remove(OnlineGallery::kCatalogKey);
    settings.remove(ThemeVerification::kPublicKeySetting);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  zavo::settings::nameSettingsProgram();
  installPanelAppearance();
  // A theme that cannot be read or written (a picture the guard does not draw, a full disk) is
  // said, and the server ends with a status, as the program does.
  try {
    // Only the first argument is looked at; with anything else there, or nothing, the preferences
    // are written.
    return serve(argc > 1 && std::strcmp(argv[1], "--print-only") == 0);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "zavo-gallery-serve: the gallery could not be made: %s\n",
                 errorDescription(e).c_str());
    return 1;
  }
}

// The gallery bench's operations on a library of 120 installed gallery themes (two in three
// signed, one in four scrolling), each against verification after reopening (the records in
// ".verify.json" read back), which is what a second showing of the gallery pays:
// - the library scan; thumbnails cold (".thumbs" removed) and warm; the animation check alone;
// - the first verification (records removed: every file hashed, every signature checked).
// The ratios over reopened verification are the figures to watch.
#include <benchmark/benchmark.h>
#include <sodium.h>

#include <QBuffer>
#include <QGuiApplication>
#include <QImage>
#include <QSettings>
#include <cstdio>
#include <filesystem>

#include "bench/time_reporter.h"
#include "frontend/appearance/theme_motion.h"
#include "platform/runtime/qt_loop.h"
#include "settings/appearance/install.h"
#include "settings/gallery/theme_verification.h"
#include "settings/store/settings_bridge.h"
#include "settings/themes/theme_archive.h"
#include "settings/themes/theme_library_store.h"

namespace fs = std::filesystem;
using namespace zavo::settings;
using nlohmann::json;

namespace {

// With the patterns used below this gives 80 signed themes and 30 scrolling ones, 20 of them both.
constexpr int kThemes = 120;

struct Library {
  fs::path root;  // the user data directory
};

// A PNG whose red grows with x and blue with y, wrapping at 256: a red of 250 becomes 4 at x = 10.
// The picture is therefore not one flat colour.
std::string png(int w, int h, QColor c) {
  QImage image(w, h, QImage::Format_RGBA8888);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) image.setPixelColor(x, y, QColor((c.red() + x) % 256, c.green(), (c.blue() + y) % 256));
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return bytes.toStdString();
}

// Builds the themes the way real ones arrive: write the images, export an archive, sign its
// digest, install the package. It needs sodium initialized and the settings location redirected
// first, which main does before calling it.
Library& library() {
  static Library lib = [] {
    Library l;
    l.root = fs::temp_directory_path() / ("zavo-gallery-bench-" + ThemeArchiveFormat::newLowerUUID());
    const fs::path themes = l.root / "gallery" / "themes", src = l.root / ".src";
    ensureDirectory(themes);
    unsigned char pk[crypto_sign_PUBLICKEYBYTES], sk[crypto_sign_SECRETKEYBYTES];
    // The key pair exists for this run only. Its public half goes into the settings before any
    // theme is installed, and the secret half signs the packages below.
    crypto_sign_keypair(pk, sk);
    QSettings().setValue(ThemeVerification::kPublicKeySetting,
                         QString::fromStdString(ThemeVerification::encodeBase64(std::string((char*)pk, sizeof pk))));
    for (int i = 0; i < kThemes; ++i) {
      // The source folder is emptied for each theme, so a package holds only its own images.
      fs::remove_all(src);
      ensureDirectory(src / "skins");
      const QColor c((i * 37) % 256, (i * 11) % 256, (i * 73) % 256);
      writeFileAtomically(src / "skins" / "bg.png", png(480, 96, c));
      writeFileAtomically(src / "skins" / "w.png", png(40, 40, c.darker()));
      json a = {{"zavoThemeVersion", 1}, {"fontSize", 17}, {"decorationsEnabled", true},
                {"frameMode", "whole"}, {"backgroundImage", "bg.png"}, {"widgetImage", "w.png"},
                {"framePieces", json::object()}, {"backgroundScroll", i % 4 == 0},
                {"panelBackgroundHex", QColor(c).name().toStdString()}};
      // The archive lies beside the source folder, not inside it, so it cannot end up packing
      // itself.
      const fs::path zip = src.parent_path() / ".pkg.zip";
      fs::remove(zip);
      ThemeArchiveFormat::exportArchive(a, src, zip, "Bench");
      GalleryCatalog::Theme t;
      t.id = "bench-" + std::to_string(i);
      t.name = "主题 " + std::to_string(i);
      t.author = "Bench";
      t.version = "1.0.0";
      // Themes 0 and 1 of every three are signed, and number 2 is installed with neither signature
      // nor digest.
      if (i % 3 != 2) {
        // The digest is read back from the finished archive, and the signature covers that digest
        // string, not the archive's bytes.
        const std::string digest = *ThemeArchiveFormat::read(zip).packageDigest;
        unsigned char sig[crypto_sign_BYTES];
        // The length output may be null because a detached signature always has crypto_sign_BYTES
        // bytes.
        crypto_sign_detached(sig, nullptr, (const unsigned char*)digest.data(), digest.size(), sk);
        t.signature = ThemeVerification::encodeBase64(std::string((char*)sig, sizeof sig));
        t.packageDigest = digest;
      }
      ThemeLibraryStore::installGalleryPackage(zip, t, themes, std::nullopt);
      fs::remove(zip);
    }
    // Wiped as soon as the last package is signed; sodium_memzero is not optimized away as a plain
    // memset could be.
    sodium_memzero(sk, sizeof sk);
    fs::remove_all(src);
    return l;
  }();
  return lib;
}

// Deletes one named file or folder from every installed theme, which puts the library back into
// its cold state. Removal errors are ignored.
void forget(const char* name) {
  for (const auto& item : fs::directory_iterator(library().root / "gallery" / "themes")) {
    std::error_code ec;
    fs::remove_all(item.path() / name, ec);
  }
}

// A freshly opened library, scanned.
std::unique_ptr<ThemeLibraryStore> opened() {
  auto store = std::make_unique<ThemeLibraryStore>(library().root);
  store->refresh();
  return store;
}

// The baseline. Each iteration opens a new store, so results held in memory by an earlier one
// cannot help and the records must come from disk.
void BM_ReopenedVerification(benchmark::State& state) {
  {
    auto store = opened();
    // One untimed verification of every theme, so that the records exist before the first measured
    // pass.
    for (const auto& item : store->items()) ThemeLibraryStore::verify(item, false);
  }
  for (auto _ : state) {
    // Opening and scanning stay outside the timer, because BM_Refresh measures them separately.
    state.PauseTiming();
    auto store = opened();
    state.ResumeTiming();
    for (const auto& item : store->items()) benchmark::DoNotOptimize(store->isVerifiedOfficial(item));
  }
}
BENCHMARK(BM_ReopenedVerification)->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_FirstVerification(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    // Must come before the store is opened, so that its scan cannot meet old records, and again in
    // every iteration, or later passes would no longer be first ones.
    forget(".verify.json");
    auto store = opened();
    state.ResumeTiming();
    for (const auto& item : store->items()) benchmark::DoNotOptimize(store->isVerifiedOfficial(item));
  }
}
BENCHMARK(BM_FirstVerification)->Unit(benchmark::kMillisecond)->Iterations(5);

// Construction and scan are both timed, with a new store each time so that nothing carries over
// from the previous scan.
void BM_Refresh(benchmark::State& state) {
  for (auto _ : state) {
    ThemeLibraryStore store(library().root);
    store.refresh();
    benchmark::DoNotOptimize(store.items().size());
  }
}
BENCHMARK(BM_Refresh)->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_ThumbnailsCold(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    // Repeated in every iteration, since the previous pass leaves thumbnails behind.
    forget(".thumbs");
    auto store = opened();
    state.ResumeTiming();
    for (const auto& item : store->items()) benchmark::DoNotOptimize(store->preview(item));
  }
}
BENCHMARK(BM_ThumbnailsCold)->Unit(benchmark::kMillisecond)->Iterations(3);

// An untimed pass creates the thumbnails. The store is then replaced in each iteration, so the
// figure covers thumbnails found on disk, not ones kept in memory.
void BM_ThumbnailsWarm(benchmark::State& state) {
  { auto store = opened(); for (const auto& item : store->items()) store->preview(item); }
  for (auto _ : state) {
    state.PauseTiming();
    auto store = opened();
    state.ResumeTiming();
    for (const auto& item : store->items()) benchmark::DoNotOptimize(store->preview(item));
  }
}
BENCHMARK(BM_ThumbnailsWarm)->Unit(benchmark::kMillisecond)->Iterations(5);

// One store serves all iterations, as it only supplies the items; the check works from the
// settings and the theme's folder.
void BM_AnimationCheck(benchmark::State& state) {
  auto store = opened();
  for (auto _ : state)
    for (const auto& item : store->items()) {
      // Decoding is part of the timed work. Settings that do not decode are replaced by the
      // defaults, so such a theme is still checked.
      auto a = zavo::frontend::AppearanceSettings::decode(item.settings);
      benchmark::DoNotOptimize(zavo::frontend::ThemeMotion::isAnimated(a ? a->clamped() : zavo::frontend::AppearanceSettings(), item.folderURL));
    }
}
BENCHMARK(BM_AnimationCheck)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace

int main(int argc, char** argv) {
  // Qt picks its platform plugin when the application object is constructed, so this has to come
  // first; offscreen needs no display.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  const fs::path config = fs::temp_directory_path() / ("zavo-gallery-bench-config-" + ThemeArchiveFormat::newLowerUUID());
  setenv("XDG_CONFIG_HOME", config.c_str(), 1);  // the bench's key, never the user's
  QGuiApplication app(argc, argv);
  app.setApplicationName("zavo-gallery-bench");
  zavo::platform::QtMainLoop loop;
  // The loop is passed by address and must outlive its use, hence a local of main that lasts
  // through all the benchmarks.
  zavo::platform::set_main_loop(&loop);
  installPanelAppearance();
  // Required before the key generation and signing in library(). The call returns 1 when sodium is
  // already initialized, so only a negative value is a failure.
  if (sodium_init() < 0) return 1;
  benchmark::Initialize(&argc, argv);
  // Builds and installs all the themes now, so that no benchmark has to pay for it.
  library();
  zavo::bench::TimeReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double base = reporter.time("BM_ReopenedVerification");
  if (base > 0) {
    std::printf("\n%d themes; against reopened verification (%.2f ms):\n", kThemes, base);
    for (const char* name : {"BM_FirstVerification", "BM_Refresh", "BM_ThumbnailsCold", "BM_ThumbnailsWarm",
                             "BM_AnimationCheck"})
      std::printf("  %-24s %8.2fx\n", name + 3, reporter.time(name) / base);
  }
  // With an error code the removals do not throw, so a failed cleanup leaves the exit status at 0.
  std::error_code ec;
  fs::remove_all(library().root, ec);
  fs::remove_all(config, ec);
  return 0;
}

// Theme library costs against their floors, measured in one process:
// - reading a 60 MiB archive in-process (ThemeArchiveFormat::read: checks, digests, image
//   headers) against one `unzip -p` process an entry, the way archives were read before;
// - thumbnails of 40 themes, cold (rebuilt) and warm (from ".thumbs"), against decoding the
//   images whole.
// The ratios are the figures to watch.
#include <benchmark/benchmark.h>

#include <QBuffer>
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>

#include "platform/runtime/qt_loop.h"
#include "settings/appearance/install.h"
#include "settings/store/appearance_draft.h"
#include "settings/themes/theme_archive.h"
#include "settings/themes/theme_library_store.h"

namespace fs = std::filesystem;
using namespace zavo::settings;
using nlohmann::json;

namespace {

struct Fixture {
  fs::path root;
  fs::path archive;
  std::vector<std::string> entries;
  std::vector<GalleryThemeItem> themes;
};

// Fills every pixel with noise from a generator seeded by `seed`, so the same arguments give the
// same picture on each run and different seeds give different ones.
std::string noisePng(int w, int h, uint32_t seed) {
  QImage image(w, h, QImage::Format_RGBA8888);
  std::mt19937 random(seed);
  for (int y = 0; y < h; ++y) {
    auto* row = reinterpret_cast<uint32_t*>(image.scanLine(y));
    // On a little-endian machine the top byte of each word is the alpha of RGBA8888, so setting it
    // keeps every pixel opaque while the three colour bytes stay random.
    for (int x = 0; x < w; ++x) row[x] = random() | 0xff000000u;
  }
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG", 0);
  return bytes.toStdString();
}

void write(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
}

// Built once, on the first call. Each benchmark calls it before its loop, so making the files is
// never part of a measured time.
Fixture& fixture() {
  static Fixture f = [] {
    Fixture f;
    f.root = fs::temp_directory_path() / ("zavo-themes-bench-" + ThemeArchiveFormat::newLowerUUID());
    // Six originals of about 10 MiB each: about 60 MiB stored (noise does not compress).
    json a = {{"zavoThemeVersion", 1}, {"fontSize", 17}, {"decorationsEnabled", true},
              {"frameMode", "whole"}, {"backgroundImage", ""}, {"widgetImage", ""},
              {"framePieces", json::object()}};
    const char* fields[] = {"backgroundSource", "widgetSource", "frameSource"};
    const char* pieces[] = {"top", "left", "right"};
    fs::path src = f.root / "src";
    for (int i = 0; i < 6; ++i) {
      std::string name = "o" + std::to_string(i) + ".png";
      write(src / "skins" / name, noisePng(1600, 1600, uint32_t(i)));
      f.entries.push_back("skins/" + name);
      if (i < 3) {
        // Images 0 to 2 go to the single-picture fields and 3 to 5 to the frame pieces: i = 4 is
        // stored as the "left" piece under the name "o4.png".
        a[fields[i]] = name;
      } else {
        a["framePieceSources"][pieces[i - 3]] = name;
      }
    }
    write(src / "appearance.json", a.dump());
    f.entries.push_back("appearance.json");
    // Runs inside `src`, so the names in the archive are relative ("skins/o0.png") and match
    // `entries`, which the unzip side asks for one by one.
    ThemeArchiveFormat::run("zip", {"-q", "-X", "-r", "theme.zip", "appearance.json", "skins"}, src, 4096);
    f.archive = src / "theme.zip";

    for (int i = 0; i < 40; ++i) {
      GalleryThemeItem item;
      item.meta.id = std::to_string(i);
      item.folderURL = f.root / "themes" / item.meta.id;
      item.settings = AppearanceRecord::standard().defaultValue();
      item.settings["decorationsEnabled"] = true;
      item.settings["backgroundImage"] = "bg.png";
      item.settings["widgetImage"] = "w.png";
      // The seeds 100 to 139 and 200 to 239 do not overlap, so no two of the 80 pictures are
      // alike.
      write(item.folderURL / "skins" / "bg.png", noisePng(1400, 500, 100 + uint32_t(i)));
      write(item.folderURL / "skins" / "w.png", noisePng(300, 300, 200 + uint32_t(i)));
      f.themes.push_back(item);
    }
    return f;
  }();
  return f;
}

double seconds(const std::function<void()>& f) {
  auto t0 = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Both ways run in every iteration on the same archive. The library's own time covers their sum,
// so the counters are what tells them apart.
void BM_ArchiveReadVsUnzip(benchmark::State& state) {
  Fixture& f = fixture();
  double readS = 0, unzipS = 0;
  for (auto _ : state) {
    readS += seconds([&] { benchmark::DoNotOptimize(ThemeArchiveFormat::read(f.archive)); });
    unzipS += seconds([&] {
      // Seven processes an iteration: the six images and appearance.json.
      for (const auto& e : f.entries) {
        benchmark::DoNotOptimize(ThemeArchiveFormat::run("unzip", {"-p", "theme.zip", e}, f.archive.parent_path(), 80 << 20));
      }
    });
  }
  state.counters["read_ms"] = readS * 1000 / double(state.iterations());
  state.counters["unzip_ms"] = unzipS * 1000 / double(state.iterations());
  // A ratio of the summed times: 0.5 means the in-process read took half as long as the unzip
  // processes.
  state.counters["read_over_unzip"] = readS / unzipS;
}
BENCHMARK(BM_ArchiveReadVsUnzip)->Iterations(3)->Unit(benchmark::kMillisecond);

// The three passes go over the same 40 themes in a fixed order. The cold pass comes first because
// it removes ".thumbs" and has the thumbnails rebuilt, which the warm pass then relies on.
void BM_ThumbnailsVsWholeDecode(benchmark::State& state) {
  Fixture& f = fixture();
  double coldS = 0, warmS = 0, wholeS = 0;
  for (auto _ : state) {
    coldS += seconds([&] {
      for (const auto& item : f.themes) {
        std::error_code ec;
        // The removal is timed as part of the cold pass. With an error code, a folder that does
        // not exist yet, as in the first iteration, does not throw.
        fs::remove_all(item.folderURL / ".thumbs", ec);
        benchmark::DoNotOptimize(ThemeLibraryStore::thumbnails(item, false));
      }
    });
    warmS += seconds([&] {
      for (const auto& item : f.themes) benchmark::DoNotOptimize(ThemeLibraryStore::thumbnails(item, true));
    });
    wholeS += seconds([&] {
      for (const auto& item : f.themes) {
        // Constructing a QImage from a path decodes the whole picture at once; the widths are
        // summed only to keep both results in use.
        QImage bg(QString::fromStdString((item.folderURL / "skins" / "bg.png").string()));
        QImage w(QString::fromStdString((item.folderURL / "skins" / "w.png").string()));
        benchmark::DoNotOptimize(bg.width() + w.width());
      }
    });
  }
  state.counters["cold_over_whole"] = coldS / wholeS;
  state.counters["warm_over_whole"] = warmS / wholeS;
  state.counters["whole_ms"] = wholeS * 1000 / double(state.iterations());
}
BENCHMARK(BM_ThumbnailsVsWholeDecode)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // Qt reads this when the application object is constructed, so it has to be set before that. It
  // replaces a value already in the environment, and no display is needed.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  zavo::platform::QtMainLoop loop;
  zavo::platform::set_main_loop(&loop);
  installPanelAppearance();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  std::error_code ec;
  // The fixture is a static with no clean-up of its own, so its folder is removed here, after the
  // last benchmark has used it.
  fs::remove_all(fixture().root, ec);
  return 0;
}

// The settings window's skin preview reload (decoded off the main thread and handed back) of a
// 240-frame widget and a 4000 x 4000 background, against Qt's image reader alone reading the
// same frames. The ratio of the two is printed at the end.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QImageReader>
#include <QTemporaryDir>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/time_reporter.h"
#include "platform/runtime/loop.h"
#include "platform/runtime/qt_loop.h"
#include "settings/appearance/install.h"
#include "settings/skins/skin_store.h"
#include "settings/store/settings_store.h"

namespace {

namespace fs = std::filesystem;
using namespace zavo::settings;

// A GIF of `frames` grey frames, LZW written as 9-bit literals with a clear code every 254, so
// the decoder does real work without an encoder here.
std::string gif(int w, int h, int frames) {
  // The header fields follow in fixed order: size, flags, background index, pixel aspect. Zero
  // bytes are appended as single chars, since a literal appended as a C string would end at its
  // first zero.
  std::string out = "GIF89a";
  // Writes the low byte first, as GIF requires, so 96 becomes 60 00 in hex. Values must lie within
  // 0 to 65535.
  auto u16 = [&](int v) { out += char(v & 255), out += char(v >> 8); };
  u16(w), u16(h);
  out += char(0xF7), out += char(0), out += char(0);
  for (int i = 0; i < 256; ++i) out += char(i), out += char(i), out += char(i);
  out += "\x21\xFF\x0BNETSCAPE2.0\x03\x01";
  u16(0), out += char(0);
  for (int f = 0; f < frames; ++f) {
    out += "\x21\xF9\x04";
    out += char(0x04), u16(4), out += char(0), out += char(0);
    out += char(0x2C), u16(0), u16(0), u16(w), u16(h), out += char(0);
    out += char(8);
    std::string data;
    uint32_t acc = 0;
    int bits = 0, run = 0;
    // Codes are packed from the lowest bit up. At most 7 bits wait from the code before, so acc
    // holds no more than 16 bits here.
    auto put = [&](int code) {
      acc |= uint32_t(code) << bits;
      bits += 9;
      while (bits >= 8) data += char(acc & 255), acc >>= 8, bits -= 8;
    };
    put(256);
    for (int p = 0; p < w * h; ++p) {
      put(((p % w) + f * 3 + p / w) & 255);
      // After a clear, the decoder adds a table entry for each literal but the first, so 254
      // literals fill entries 258 to 510. One more would fill 511 and widen the codes to 10 bits,
      // which put never writes.
      if (++run == 254) put(256), run = 0;
    }
    put(257);
    if (bits) data += char(acc & 255);
    // Image data goes out in blocks of at most 255 bytes, each after its length, and the zero
    // length below ends them. A 96 x 96 frame takes 9254 codes, thus 10411 bytes in 41 blocks, the
    // last of 211.
    for (size_t i = 0; i < data.size(); i += 255) {
      size_t n = std::min<size_t>(255, data.size() - i);
      out += char(n);
      out += data.substr(i, n);
    }
    out += char(0);
  }
  out += char(0x3B);
  return out;
}

struct Fixture {
  QTemporaryDir dir;
  fs::path data, background, widget;
  std::unique_ptr<SettingsStore> store;
  std::unique_ptr<SkinStore> skins;
  Fixture() {
    data = dir.filePath("data").toStdString();
    // The directory must exist before the two files are written, as neither writer creates it.
    fs::create_directories(data / "skins");
    background = data / "skins" / "background-bench.png";
    widget = data / "skins" / "widget-bench.gif";
    QImage big(4000, 4000, QImage::Format_RGB32);
    for (int y = 0; y < big.height(); ++y) {
      auto* line = reinterpret_cast<QRgb*>(big.scanLine(y));
      // Pixel (300, 5) becomes (44, 5, 41).
      for (int x = 0; x < big.width(); ++x) line[x] = qRgb(x & 255, y & 255, (x ^ y) & 255);
    }
    big.save(QString::fromStdString(background.string()), "PNG");
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // stores are built.
    std::ofstream(widget, std::ios::binary) << gif(96, 96, 240);
    store = std::make_unique<SettingsStore>(data, dir.filePath("rime").toStdString());
    auto s = AppearanceSettings::decode(store->draft().value()).value();
    s.decorationsEnabled = true;
    s.backgroundImage = background.filename().string();
    s.widgetImage = widget.filename().string();
    // The draft names both pictures before SkinStore is built on it. Waiting below keeps jobs
    // started by the constructor out of the timed loops.
    store->draft().setValue(s.encode());
    skins = std::make_unique<SkinStore>(*store);
    skins->waitForJobs();
  }
};

Fixture& fixture() {
  // Built on the first call, once main has set up the application and the loop. It is never
  // deleted, so no store is destroyed after those two are gone.
  static Fixture* f = new Fixture;
  return *f;
}

void BM_ReloadSkinPreview(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) {
    f.skins->reloadSkinPreview();
    // The decoding runs off the main thread, so without this wait the loop would time little more
    // than the request.
    f.skins->waitForJobs();
    if (!f.skins->skinBackground() || !f.skins->skinWidget() ||
        f.skins->skinWidget()->frames.size() != 240) {
      state.SkipWithError("preview incomplete");
      break;
    }
  }
}
BENCHMARK(BM_ReloadSkinPreview)->Unit(benchmark::kMillisecond);

void BM_QtImageReader(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) {
    QImageReader bg(QString::fromStdString(f.background.string()));
    QImage b = bg.read();
    QImageReader w(QString::fromStdString(f.widget.string()));
    int frames = 0;
    // The cap bounds the count, and a null image ends it early, which the check below reports as
    // an error.
    for (QImage frame = w.read(); !frame.isNull() && frames < 240; frame = w.read()) ++frames;
    if (b.isNull() || frames != 240) {
      state.SkipWithError("reader failed");
      break;
    }
  }
}
BENCHMARK(BM_QtImageReader)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // Qt picks its platform plugin when QApplication is constructed, so this must come first. A
  // value already set is kept.
  if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication app(argc, argv);
  zavo::platform::QtMainLoop loop;
  zavo::platform::set_main_loop(&loop);
  installPanelAppearance();
  benchmark::Initialize(&argc, argv);
  zavo::bench::TimeReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  double preview = reporter.time("BM_ReloadSkinPreview"), reader = reporter.time("BM_QtImageReader");
  // Guards the division: times of 120 and 80 print 1.50.
  if (preview > 0 && reader > 0)
    std::printf("reloadSkinPreview / Qt image reader time ratio: %.2f\n", preview / reader);
  benchmark::Shutdown();
  return 0;
}

// What a picture from outside costs through the guard process (started for the call, or warm in
// a batch) against drawing it in place: an icon (Breeze's kdesvn, 512²), the moonlight wallpaper
// at the still's 2048, and a gallery page of twelve cards (a 1600×1000 photo drawn at 1024 and a
// 512² widget each). The real pictures come from the set-up (scripts/setup.sh).
#include <benchmark/benchmark.h>

#include <QBuffer>
#include <QGuiApplication>
#include <QImage>
#include <cstdlib>
#include <fstream>
#include <string>

#include "platform/ui/image.h"
#include "platform/ui/image_inplace.h"

namespace {

namespace ui = zavo::ui;

std::string fileBytes(const std::string& name) {
  std::ifstream in(std::string(ZAVO_MIDDLE_ROAD_PICTURES) + "/" + name, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (bytes.empty()) std::abort();  // the set-up fetches them
  return bytes;
}

std::string encoded(int w, int h, const char* format) {
  QImage image(w, h, QImage::Format_ARGB32);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) image.setPixel(x, y, qRgba(x * 255 / w, y * 255 / h, (x ^ y) & 255, 255));
  QByteArray bytes;
  QBuffer out(&bytes);
  out.open(QIODevice::WriteOnly);
  image.save(&out, format);
  return bytes.toStdString();
}

const std::string& icon() {
  static const std::string bytes = fileBytes("kdesvn.svg");
  return bytes;
}
const std::string& wallpaper() {
  static const std::string bytes = fileBytes("moonlight-3840x2160.svg");
  return bytes;
}
const std::string& photo() {
  static const std::string bytes = encoded(1600, 1000, "JPEG");
  return bytes;
}
const std::string& widget() {
  static const std::string bytes = encoded(512, 512, "PNG");
  return bytes;
}

enum class Where { inPlace, ownGuard, batch };

QImage still(Where where, const std::string& bytes, int side) {
  return where == Where::inPlace ? ui::inplace::decodeStill(bytes, side) : ui::decodeStill(bytes, side);
}

void run(benchmark::State& state, const std::string& bytes, int side) {
  const auto where = Where(state.range(0));
  std::unique_ptr<ui::PictureBatch> batch;
  if (where == Where::batch) batch = std::make_unique<ui::PictureBatch>();
  for (auto _ : state) {
    if (still(where, bytes, side).isNull()) state.SkipWithError("not drawn");
  }
}

void BM_Icon(benchmark::State& state) { run(state, icon(), 512); }
void BM_Wallpaper(benchmark::State& state) { run(state, wallpaper(), 2048); }

void BM_GalleryPage(benchmark::State& state) {
  const auto where = Where(state.range(0));
  for (auto _ : state) {
    // A page shares one guard; in place, nothing to share.
    std::unique_ptr<ui::PictureBatch> batch;
    if (where != Where::inPlace) batch = std::make_unique<ui::PictureBatch>();
    for (int card = 0; card < 12; ++card) {
      benchmark::DoNotOptimize(still(where, photo(), 1024));
      benchmark::DoNotOptimize(still(where, widget(), 512));
    }
  }
}

// 0: in place, 1: a guard started for the call, 2: a warm guard of a batch.
BENCHMARK(BM_Icon)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Wallpaper)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);
// 0: in place, 1: through one guard for the page.
BENCHMARK(BM_GalleryPage)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QGuiApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  return 0;
}

// One frame of the window's backdrop at 1800 × 1200 (the cached painting and 280 stars)
// against one full repaint of the painting.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <cstdio>

#include "bench/time_reporter.h"
#include "platform/ui/render.h"
#include "settings/models/star_backdrop.h"

namespace {
using namespace zavo::settings::models;

// Compares drawing one animated backdrop frame with painting the whole backdrop anew, both into an
// 1800 by 1200 image. The frame benchmark keeps one widget for the whole run and moves its clock
// on, while the repaint benchmark calls paintLayer directly and needs no widget. main creates the
// QApplication first, runs both and prints the ratio of their times.
LumericBackdrop& backdrop() {
  // The widget is held by a pointer and never deleted, because a static widget would be destroyed
  // after main's QApplication is gone. The first call must come once that application exists.
  static LumericBackdrop* b = [] {
    auto* w = new LumericBackdrop;
    w->reduceMotion = [] { return false; };
    w->resize(1800, 1200);
    w->refreshMotion();
    return w;
  }();
  return *b;
}

void BM_BackdropFrame(benchmark::State& state) {
  QImage img(1800, 1200, QImage::Format_ARGB32_Premultiplied);
  double now = 0;
  for (auto _ : state) {
    QPainter p(&img);
    // The clock moves on by 0.1 before each draw, so no two frames of a run show the same moment.
    backdrop().drawFrame(p, now += 0.1);
  }
  state.counters["stars"] = static_cast<double>(backdrop().field()->stars().size());
}

void BM_BackdropRepaint(benchmark::State& state) {
  QImage img(1800, 1200, QImage::Format_ARGB32_Premultiplied);
  for (auto _ : state) {
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    zavo::ui::paintLayer(p, *backdropPainting(1800, 1200, false));
  }
}

BENCHMARK(BM_BackdropFrame)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BackdropRepaint)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  // Qt chooses its platform plugin while QApplication is constructed, so the variable has to be
  // set before that.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  zavo::bench::TimeReporter rep;
  benchmark::RunSpecifiedBenchmarks(&rep);
  const double frame = rep.time("BM_BackdropFrame"), full = rep.time("BM_BackdropRepaint");
  if (frame > 0 && full > 0)
    std::printf("backdrop frame (cached painting, stars) / full repaint: %.3fx (%.2f ms / %.2f ms)\n", frame / full,
                frame, full);
  return 0;
}

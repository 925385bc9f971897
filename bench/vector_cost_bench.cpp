// What counting an SVG's cost takes before it is drawn or refused, and what the decode of an
// accepted one takes beside it: the count runs on the main loop when a picture is picked.
#include <benchmark/benchmark.h>

#include <QGuiApplication>
#include <cstdlib>
#include <string>

#include "platform/ui/image.h"
#include "platform/ui/vector_cost.h"
#include "tests/fixtures/pictures/svg_pictures.h"

namespace {

// 20,000 stroked lines across a 4096² picture (about 1.7 MB), refused.
std::string manyPaths() {
  std::string svg = std::string(zavo::pictures::kSvgOpen) + " width=\"4096\" height=\"4096\">";
  for (int i = 0; i < 20000; ++i) {
    svg += "<path d=\"M" + std::to_string(i % 4096) + " 0L" + std::to_string((i * 31) % 4096) +
           " 4096\" stroke=\"#123\" stroke-width=\"30\"/>";
  }
  return svg + "</svg>";
}

void BM_CountOrdinaryIcon(benchmark::State& state) {
  const std::string svg = zavo::pictures::ordinarySvg();
  for (auto _ : state) benchmark::DoNotOptimize(zavo::ui::vectorCost(svg));
}
BENCHMARK(BM_CountOrdinaryIcon)->Unit(benchmark::kMicrosecond);

void BM_CountThickDashedPath(benchmark::State& state) {
  const std::string svg = zavo::pictures::thickStrokeSvg(2000, true);
  for (auto _ : state) benchmark::DoNotOptimize(zavo::ui::vectorCost(svg));
}
BENCHMARK(BM_CountThickDashedPath)->Unit(benchmark::kMicrosecond);

void BM_CountSizelessNestedUses(benchmark::State& state) {
  const std::string svg = zavo::pictures::sizelessNestedSvg(9, 10);
  for (auto _ : state) benchmark::DoNotOptimize(zavo::ui::vectorCost(svg));
}
BENCHMARK(BM_CountSizelessNestedUses)->Unit(benchmark::kMicrosecond);

void BM_CountManyPaths(benchmark::State& state) {
  const std::string svg = manyPaths();
  for (auto _ : state) benchmark::DoNotOptimize(zavo::ui::vectorCost(svg));
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(svg.size()));
}
BENCHMARK(BM_CountManyPaths)->Unit(benchmark::kMillisecond);

void BM_DecodeOrdinaryIcon(benchmark::State& state) {
  const std::string svg = zavo::pictures::ordinarySvg();
  for (auto _ : state) benchmark::DoNotOptimize(zavo::ui::decodeStill(svg, 256));
}
BENCHMARK(BM_DecodeOrdinaryIcon)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QGuiApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  return 0;
}

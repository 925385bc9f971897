// Skin processing of a 4000 x 4000 picture of pixel art: enlarged 2.5x it takes the palette and
// fractional-lattice path, enlarged exactly 3x the integer lattice. Both run in one process and
// the ratio of their times is printed at the end. A picture of noise measures the search
// that finds nothing.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "core/include/zavo_skin.h"

namespace {

struct Picture {
    int32_t width, height;
    std::vector<uint8_t> rgba;
};

// Logical art of random colours from a small palette, every logical pixel a block of `scale`.
Picture enlarged_art(int32_t logical, double scale) {
    static const uint8_t palette[6][3] = {{230, 30, 30},  {30, 200, 40}, {20, 40, 220},
                                          {250, 220, 40}, {20, 20, 20},  {240, 240, 240}};
    std::vector<uint8_t> art(static_cast<size_t>(logical) * logical);
    uint32_t s = 12345;
    for (auto& a : art) {
        s = s * 1664525u + 1013904223u;
        a = static_cast<uint8_t>((s >> 16) % 6);
    }
    Picture p;
    p.width = p.height = static_cast<int32_t>(std::ceil(logical * scale));
    p.rgba.resize(static_cast<size_t>(p.width) * p.height * 4);
    for (int32_t y = 0; y < p.height; ++y)
        for (int32_t x = 0; x < p.width; ++x) {
            const size_t ax = static_cast<size_t>(x / scale), ay = static_cast<size_t>(y / scale);
            const uint8_t* c = palette[art[ay * logical + ax]];
            uint8_t* px = &p.rgba[(static_cast<size_t>(y) * p.width + x) * 4];
            px[0] = c[0], px[1] = c[1], px[2] = c[2], px[3] = 255;
        }
    return p;
}

// expected_scale 0: the picture is searched but not restored
void run(benchmark::State& state, const Picture& p, float expected_scale) {
    for (auto _ : state) {
        ZavoSkinImage img{};
        img.struct_size = sizeof img;
        if (zavo_skin_process(p.rgba.data(), p.width, p.height, 1, ZAVO_SKIN_RESTORE_PIXELS,
                              &img) != 0 ||
            std::fabs(img.scale - expected_scale) > 0.13f) {
            state.SkipWithError("unexpected result");
            zavo_skin_image_free(&img);
            break;
        }
        state.counters["scale"] = img.scale;
        zavo_skin_image_free(&img);
    }
    state.counters["pixels"] = static_cast<double>(p.width) * p.height;
}

// 1600 logical pixels per side are more blocks than a lattice may have (512), so the whole
// palette and period search runs and the picture stays as it is.
void BM_SkinFractional(benchmark::State& state) {
    static const Picture p = enlarged_art(1600, 2.5);  // 4000 x 4000
    run(state, p, 0.0f);
}
BENCHMARK(BM_SkinFractional)->Unit(benchmark::kMillisecond);

void BM_SkinInteger(benchmark::State& state) {
    static const Picture p = enlarged_art(1333, 3);  // 3999 x 3999
    run(state, p, 3.0f);
}
BENCHMARK(BM_SkinInteger)->Unit(benchmark::kMillisecond);

// A photograph-like picture of 4000 x 3999 where almost every pixel has its own colour: no
// palette is found, and the search must stay as cheap as the pixel count.
void BM_SkinNoise(benchmark::State& state) {
    static const Picture p = [] {
        Picture n{4000, 3999, {}};
        n.rgba.resize(static_cast<size_t>(n.width) * n.height * 4);
        uint32_t s = 99;
        for (size_t i = 0; i < n.rgba.size(); ++i) {
            s = s * 1664525u + 1013904223u;
            n.rgba[i] = (i % 4 == 3) ? 255 : static_cast<uint8_t>(s >> 24);
        }
        return n;
    }();
    run(state, p, 0.0f);
}
BENCHMARK(BM_SkinNoise)->Unit(benchmark::kMillisecond);

// Keeps the mean real time of each benchmark for the closing ratio.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs)
            if (!r.error_occurred) times[r.benchmark_name()] = r.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> times;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const auto f = reporter.times.find("BM_SkinFractional"),
               i = reporter.times.find("BM_SkinInteger");
    if (f != reporter.times.end() && i != reporter.times.end() && i->second > 0)
        std::printf("fractional (2.5x) / integer (3x) time ratio: %.2f\n", f->second / i->second);
    benchmark::Shutdown();
    return 0;
}

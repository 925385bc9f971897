// Random small pictures through the C interface, built with the address and undefined-behaviour
// sanitizers: no crash, no leak, and every result within the input's size.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "core/include/zavo_skin.h"

namespace {

// Feeds 1500 generated pictures to the C entry point and checks what comes back against rules that
// hold for whatever the picture shows. The seed alone decides size, frame count, flags and pixels,
// so a case number printed by check is enough to repeat that case. A broken rule is counted and
// the run goes on; main turns the count into its exit code at the end.
int failures = 0;

void check(bool ok, const char* what, unsigned seed) {
    if (ok) return;
    ++failures;
    std::fprintf(stderr, "case %u: %s\n", seed, what);
}

// One of a few kinds of picture, so that every stage is reached: noise, a flat backdrop with
// blocks, and enlarged art at integer or fractional scales with transparent parts.
std::vector<uint8_t> picture(std::mt19937& rng, int w, int h, int frames) {
    std::vector<uint8_t> px(static_cast<size_t>(w) * h * frames * 4);
    auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    const int kind = pick(4);
    uint8_t colors[6][4];
    for (auto& c : colors) {
        // Channels come out as 0, 80, 160 or 240, so colours are far apart or equal.
        for (int k = 0; k < 3; ++k) c[k] = static_cast<uint8_t>(pick(4) * 80);
        const int a = pick(6);
        // One colour in six is fully transparent on average, one has a random alpha and the other
        // four are opaque.
        c[3] = a == 0 ? 0 : a == 1 ? static_cast<uint8_t>(pick(256)) : 255;
    }
    // Eighth steps from 1 to 5.875: a draw of 12 gives 2.5.
    const double scale = 1 + pick(40) / 8.0;
    // The block may reach past the right or bottom edge; the pixel loop stays inside the picture,
    // so it is clipped.
    const int bx = pick(w), by = pick(h), bw = 1 + pick(w), bh = 1 + pick(h);
    for (int f = 0; f < frames; ++f)
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                uint8_t* p = &px[((static_cast<size_t>(f) * h + y) * w + x) * 4];
                const uint8_t* c = colors[0];
                if (kind == 0) {
                    for (int k = 0; k < 4; ++k) p[k] = static_cast<uint8_t>(rng());
                    continue;
                }
                if (kind == 1) {
                    if (x >= bx && x < bx + bw && y >= by && y < by + bh)
                        c = colors[1 + (x + f) % 3];
                } else {
                    const int ax = static_cast<int>(x / scale), ay = static_cast<int>(y / scale);
                    // Since 7 and 13 both leave 1 modulo 6, kind 2 gives diagonal stripes; the
                    // product in kind 3 breaks them up. At ax = ay = 1 in frame 0 the index is 20
                    // % 6 = 2 or 21 % 6 = 3.
                    c = colors[(ax * 7 + ay * 13 + f + (kind == 3 ? ax * ay : 0)) % 6];
                }
                for (int k = 0; k < 4; ++k) p[k] = c[k];
            }
    return px;
}

}  // namespace

int main() {
    constexpr unsigned kCases = 1500;
    for (unsigned seed = 0; seed < kCases; ++seed) {
        std::mt19937 rng(seed);
        const int w = 1 + static_cast<int>(rng() % 64), h = 1 + static_cast<int>(rng() % 64);
        const int frames = 1 + static_cast<int>(rng() % 4);
        const uint32_t flags = seed % 4;
        // an exact-size heap block, so that any read past the input is caught
        const std::vector<uint8_t> src = picture(rng, w, h, frames);
        uint8_t* rgba = static_cast<uint8_t*>(std::malloc(src.size()));
        std::copy(src.begin(), src.end(), rgba);
        ZavoSkinImage img{};
        img.struct_size = sizeof img;
        const ZavoStatus st = zavo_skin_process(rgba, w, h, frames, flags, &img);
        // Status 1 is a fair answer, as a random picture may have nothing visible left; 8 would
        // mean an internal failure.
        check(st == 0 || st == 1, "status is 0 or 1", seed);
        if (st == 0) {
            check(img.width >= 1 && img.width <= w, "width within the input", seed);
            check(img.height >= 1 && img.height <= h, "height within the input", seed);
            check(img.frames == frames, "frame count kept", seed);
            check(img.pixels != nullptr, "pixels present", seed);
            check(!img.pixel_art || img.scale >= 1, "pixel art has a scale of at least 1", seed);
            check(img.pixel_art || img.scale == 0, "other pictures have scale 0", seed);
            check((img.svg != nullptr) == (img.pixel_art != 0), "svg exactly for pixel art", seed);
            check(!img.pixel_art || (flags & ZAVO_SKIN_RESTORE_PIXELS), "pixel art only on request",
                  seed);
            check(!img.background_removed || (flags & ZAVO_SKIN_REMOVE_BACKGROUND),
                  "background only on request", seed);
            // touch every byte handed out
            unsigned sum = 0;
            const size_t n = static_cast<size_t>(img.width) * img.height * img.frames * 4;
            // Makes the address sanitizer report a block shorter than the stated size.
            for (size_t i = 0; i < n; ++i) sum += img.pixels[i];
            if (img.svg)
                for (const char* s = img.svg; *s; ++s) sum += static_cast<unsigned char>(*s);
            (void)sum;
        }
        // After status 1 both pointers are still null from the zeroed record.
        zavo_skin_image_free(&img);
        std::free(rgba);
    }
    if (failures) {
        std::fprintf(stderr, "%d failures\n", failures);
        return 1;
    }
    std::printf("%u cases\n", kCases);
    return 0;
}

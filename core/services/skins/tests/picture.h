// Small RGBA pictures built in memory for the skin tests.
#pragma once

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace zavo::input::skin::testing {

struct Rgba {
    uint8_t r = 0, g = 0, b = 0, a = 255;
    bool operator==(const Rgba&) const = default;
};

constexpr Rgba kClear{0, 0, 0, 0};

struct Picture {
    int32_t width = 0, height = 0, frames = 1;
    std::vector<uint8_t> bytes;

    Picture(int32_t w, int32_t h, Rgba fill = kClear, int32_t n = 1)
        : width(w), height(h), frames(n), bytes(static_cast<size_t>(w) * h * n * 4) {
        for (int32_t f = 0; f < n; ++f)
            for (int32_t y = 0; y < h; ++y)
                for (int32_t x = 0; x < w; ++x) set(x, y, fill, f);
    }

    size_t offset(int32_t x, int32_t y, int32_t f) const {
        return ((static_cast<size_t>(f) * height + y) * width + x) * 4;
    }
    void set(int32_t x, int32_t y, Rgba c, int32_t f = 0) {
        uint8_t* p = &bytes[offset(x, y, f)];
        p[0] = c.r, p[1] = c.g, p[2] = c.b, p[3] = c.a;
    }
    Rgba get(int32_t x, int32_t y, int32_t f = 0) const {
        const uint8_t* p = &bytes[offset(x, y, f)];
        return Rgba{p[0], p[1], p[2], p[3]};
    }
    void fill(int32_t x0, int32_t y0, int32_t w, int32_t h, Rgba c, int32_t f = 0) {
        for (int32_t y = y0; y < y0 + h; ++y)
            for (int32_t x = x0; x < x0 + w; ++x) set(x, y, c, f);
    }
};

// Reads pixels out of a result buffer of the given size.
inline Rgba pixel_at(const uint8_t* px, int32_t width, int32_t height, int32_t x, int32_t y,
                     int32_t f = 0) {
    const uint8_t* p = px + ((static_cast<size_t>(f) * height + y) * width + x) * 4;
    return Rgba{p[0], p[1], p[2], p[3]};
}

// Logical art of cols x rows pixels picked from a palette by a fixed pseudo-random sequence.
inline Picture random_art(int32_t cols, int32_t rows, const std::vector<Rgba>& palette,
                          uint32_t seed, int32_t frames = 1) {
    Picture art(cols, rows, kClear, frames);
    uint32_t s = seed;
    for (int32_t f = 0; f < frames; ++f)
        for (int32_t y = 0; y < rows; ++y)
            for (int32_t x = 0; x < cols; ++x) {
                s = s * 1664525u + 1013904223u;
                art.set(x, y, palette[(s >> 16) % palette.size()], f);
            }
    return art;
}

// Every logical pixel drawn as a block of `scale` source pixels (fractional scales give blocks
// of uneven size), offset by `shift` source pixels to the right; the uncovered edge is `edge`.
inline Picture enlarge(const Picture& art, double scale, int32_t shift = 0, Rgba edge = kClear) {
    const int32_t w = static_cast<int32_t>(std::ceil(art.width * scale)) + shift;
    const int32_t h = static_cast<int32_t>(std::ceil(art.height * scale));
    Picture out(w, h, edge, art.frames);
    for (int32_t f = 0; f < art.frames; ++f)
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = shift; x < w; ++x) {
                const int32_t ax = static_cast<int32_t>((x - shift) / scale);
                const int32_t ay = static_cast<int32_t>(y / scale);
                if (ax < art.width && ay < art.height) out.set(x, y, art.get(ax, ay, f), f);
            }
    return out;
}

}  // namespace zavo::input::skin::testing

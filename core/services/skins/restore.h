// Pixel-art restoration: finds the block lattice of enlarged pixel art and reduces it to one
// pixel per logical pixel, the same lattice for every frame.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/services/skins/buffer.h"

namespace zavo::input::skin {

struct Frames {
    const uint8_t* rgba = nullptr;
    int32_t width = 0;
    int32_t height = 0;
    int32_t frames = 0;

    size_t pixels() const {
        return static_cast<size_t>(width) * static_cast<size_t>(height) *
               static_cast<size_t>(frames);
    }
    const uint8_t* at(size_t index) const { return rgba + index * 4; }
};

struct Color {
    int32_t r = 0, g = 0, b = 0;
};

double distance(const Color& a, const Color& b);
inline Color color_of(const uint8_t* px) { return Color{px[0], px[1], px[2]}; }
inline uint32_t color_key(const uint8_t* px) {
    return (uint32_t{px[0]} << 16) | (uint32_t{px[1]} << 8) | px[2];
}
inline Color color_of_key(uint32_t k) {
    return Color{static_cast<int32_t>(k >> 16), static_cast<int32_t>((k >> 8) & 0xff),
                 static_cast<int32_t>(k & 0xff)};
}

struct Grid {
    double period = 0;
    double x0 = 0, y0 = 0;  // never positive
    int32_t cols = 0, rows = 0;
};

// Builds the palette (at most 32 colours) and one index per pixel (-1: no colour). False when
// the image has no usable palette.
bool build_palette(const Frames& frames, const uint8_t* mask, std::vector<Color>* palette,
                   std::vector<int16_t>* index);

// A non-zero histogram entry: position and count.
struct HistogramEntry {
    double k, count;
};

class GridFinder {
public:
    GridFinder(const Frames& frames, const std::vector<int16_t>& index);

    bool find(Grid* grid) const;
    Grid make(double period) const;
    int16_t sample(const Grid& grid, int32_t frame, int32_t col, int32_t row) const;
    double agreement(const Grid& grid) const;

private:
    struct Window {
        size_t x_begin, x_end, y_begin, y_end;
    };
    Window window(const Grid& grid, int32_t col, int32_t row, double lo, double hi) const;
    int16_t majority(const Window& w, size_t frame_base) const;

    const Frames& frames_;
    const std::vector<int16_t>& index_;
    std::vector<double> columns_;  // transitions per source column
    std::vector<double> rows_;     // transitions per source row
    std::vector<HistogramEntry> column_entries_, row_entries_;
};

struct Restored {
    bool pixel_art = false;  // false: not restored, image unchanged
    double scale = 0;        // 1: already pixel art, the source image stays
    int32_t width = 0, height = 0;
    Buffer rgba;  // cols x rows per frame when scale != 1
};

// Runs the stages in order (integer lattice, palette and fractional lattice, already pixel
// art); the first that succeeds decides.
Restored restore(const Frames& frames, const uint8_t* mask, bool restore_pixels);

}  // namespace zavo::input::skin

// Skin image processing: background removal, pixel-art restoration, trimming and SVG of an
// imported picture. A pure function of its inputs; calls may run on any thread at once.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/services/skins/buffer.h"

namespace zavo::input::skin {

struct Options {
    bool remove_background = false;
    bool restore_pixels = false;
};

struct Result {
    int32_t width = 0;
    int32_t height = 0;
    int32_t frames = 0;
    std::vector<uint8_t> rgba;
    bool pixel_art = false;
    bool background_removed = false;
    double scale = 0;
    std::string svg;  // empty when there is no SVG
};

// The result with its pixels in a C heap block, for the C interface.
struct Image {
    int32_t width = 0;
    int32_t height = 0;
    int32_t frames = 0;
    Buffer rgba;
    bool pixel_art = false;
    bool background_removed = false;
    double scale = 0;
    std::string svg;
};

// Input limits, checked before any pixel is read.
constexpr int32_t kMaxSide = 8192;
constexpr int32_t kMaxFrames = 240;
constexpr uint64_t kMaxPixels = 64000000;

// rgba holds width * height * frames * 4 bytes. False when the input is refused or nothing
// visible remains; may throw std::bad_alloc.
bool process(const uint8_t* rgba, int32_t width, int32_t height, int32_t frames,
             const Options& options, Result* result);
bool process(const uint8_t* rgba, int32_t width, int32_t height, int32_t frames,
             const Options& options, Image* image);

}  // namespace zavo::input::skin

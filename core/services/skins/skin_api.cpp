// The skin entry points of the C interface: thin wrappers that never let an exception out.
#include <cstdlib>
#include <cstring>

#include "core/include/zavo_skin.h"
#include "core/services/skins/skin.h"

namespace skin = zavo::input::skin;

extern "C" {

// Turns one processed picture into a plain C record whose pixels and SVG text live in two heap
// blocks owned by the caller. The steps that can fail, processing and the SVG copy, run before the
// first write to out, so a refused or failed call leaves the record as it was. The free function
// gives both blocks back and clears their pointers.
ZAVO_API ZavoStatus zavo_skin_process(const uint8_t* rgba, int32_t width, int32_t height,
                                      int32_t frames, uint32_t flags, ZavoSkinImage* out) {
    constexpr ZavoStatus kOk = 0, kInvalid = 1, kInternal = 8;
    if (!rgba || !out || out->struct_size < sizeof(ZavoSkinImage)) return kInvalid;
    skin::Options options;
    options.remove_background = (flags & ZAVO_SKIN_REMOVE_BACKGROUND) != 0;
    options.restore_pixels = (flags & ZAVO_SKIN_RESTORE_PIXELS) != 0;
    try {
        skin::Image img;
        if (!skin::process(rgba, width, height, frames, options, &img)) return kInvalid;
        char* svg = nullptr;
        if (!img.svg.empty()) {
            // The extra byte takes the terminating zero; malloc matches the std::free in
            // zavo_skin_image_free.
            svg = static_cast<char*>(std::malloc(img.svg.size() + 1));
            if (!svg) return kInternal;
            std::memcpy(svg, img.svg.c_str(), img.svg.size() + 1);
        }
        // the pixels already sit in a C heap block; the caller takes it over
        out->width = img.width;
        out->height = img.height;
        out->frames = img.frames;
        out->pixels = img.rgba.release();
        out->svg = svg;
        out->pixel_art = img.pixel_art ? 1 : 0;
        out->background_removed = img.background_removed ? 1 : 0;
        out->scale = static_cast<float>(img.scale);
        return kOk;
    } catch (...) {
        return kInternal;
    }
}

ZAVO_API void zavo_skin_image_free(ZavoSkinImage* image) {
    if (!image) return;
    std::free(image->pixels);
    std::free(image->svg);
    // Null pointers turn a second call into a no-op.
    image->pixels = nullptr;
    image->svg = nullptr;
}

}  // extern "C"

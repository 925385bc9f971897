// zavo-skin: runs a PNG picture through the core's skin processing so that a person can look
// at the result. Frames of the result are written one below the other.
//
//   zavo-skin IN.png OUT.png [--remove-background] [--restore-pixels] [--svg OUT.svg]
#include <png.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "zavo_core.h"

namespace {

// Returns the exit code for bad arguments, 2, so that main can return it directly; a run that
// starts and then fails ends with 1.
int usage() {
    std::fprintf(stderr,
                 "usage: zavo-skin IN.png OUT.png [--remove-background] [--restore-pixels] "
                 "[--svg OUT.svg]\n");
    return 2;
}

// libpng reads in two steps: the begin call fills in the size and the finish call decodes. On
// true, px holds w * h RGBA pixels of 4 bytes with no gap between rows; on false, the reason has
// been printed and w and h are unchanged.
bool read_png(const char* path, std::vector<uint8_t>* px, int32_t* w, int32_t* h) {
    png_image img;
    std::memset(&img, 0, sizeof img);
    img.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&img, path)) {
        std::fprintf(stderr, "zavo-skin: %s: %s\n", path, img.message);
        return false;
    }
    // Has to be set between the two calls: PNG_IMAGE_SIZE depends on it, and it makes libpng
    // convert palette, grey or 16-bit pictures to 8-bit RGBA.
    img.format = PNG_FORMAT_RGBA;
    // refuse before decoding what the core would refuse anyway
    if (img.width > ZAVO_SKIN_MAX_SIDE || img.height > ZAVO_SKIN_MAX_SIDE ||
        uint64_t{img.width} * img.height > ZAVO_SKIN_MAX_PIXELS) {
        std::fprintf(stderr, "zavo-skin: %s: %ux%u is larger than the core takes\n", path,
                     img.width, img.height);
        // The finish call would release libpng's state, but this path never gets there.
        png_image_free(&img);
        return false;
    }
    px->resize(PNG_IMAGE_SIZE(img));
    if (!png_image_finish_read(&img, nullptr, px->data(), 0, nullptr)) {
        std::fprintf(stderr, "zavo-skin: %s: %s\n", path, img.message);
        return false;
    }
    *w = static_cast<int32_t>(img.width);
    *h = static_cast<int32_t>(img.height);
    return true;
}

bool write_png(const char* path, const uint8_t* px, int32_t w, int32_t h) {
    png_image img;
    std::memset(&img, 0, sizeof img);
    img.version = PNG_IMAGE_VERSION;
    img.width = static_cast<png_uint_32>(w);
    img.height = static_cast<png_uint_32>(h);
    img.format = PNG_FORMAT_RGBA;
    if (!png_image_write_to_file(&img, path, 0, px, 0, nullptr)) {
        std::fprintf(stderr, "zavo-skin: %s: %s\n", path, img.message);
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    const char *in = nullptr, *out = nullptr, *svg_path = nullptr;
    uint32_t flags = 0;
    // The order of the tests matters: "--svg" as the last argument fails its own test, falls
    // through to the "--" prefix test and gives the usage text. File names are taken by position,
    // input first, and a third one is an error.
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--remove-background")
            flags |= ZAVO_SKIN_REMOVE_BACKGROUND;
        else if (a == "--restore-pixels")
            flags |= ZAVO_SKIN_RESTORE_PIXELS;
        else if (a == "--svg" && i + 1 < argc)
            svg_path = argv[++i];
        else if (a.rfind("--", 0) == 0)
            return usage();
        else if (!in)
            in = argv[i];
        else if (!out)
            out = argv[i];
        else
            return usage();
    }
    if (!in || !out) return usage();

    std::vector<uint8_t> px;
    int32_t w = 0, h = 0;
    if (!read_png(in, &px, &w, &h)) return 1;
    ZavoSkinImage img;
    std::memset(&img, 0, sizeof img);
    // Comes after the memset, which would clear it.
    img.struct_size = sizeof img;
    const ZavoStatus st = zavo_skin_process(px.data(), w, h, 1, flags, &img);
    if (st != 0) {
        std::fprintf(stderr, "zavo-skin: %s: %s (status %u)\n", in,
                     st == 1 ? "refused, or nothing visible left" : "internal failure", st);
        return 1;
    }
    // The frames are passed as one tall picture: four frames of 64x64 are written as 64x256.
    bool ok = write_png(out, img.pixels, img.width, img.height * img.frames);
    if (ok && svg_path) {
        // A missing SVG is only reported; ok stays true and the exit code is still 0.
        if (!img.svg) {
            std::fprintf(stderr, "zavo-skin: not pixel art, no SVG written\n");
        } else if (FILE* f = std::fopen(svg_path, "wb")) {
            ok = std::fputs(img.svg, f) >= 0;
            // fclose stands first so that the file is closed even when fputs failed; buffered data
            // may also fail to reach the disk only here.
            ok = std::fclose(f) == 0 && ok;
            if (!ok) std::fprintf(stderr, "zavo-skin: %s: write failed\n", svg_path);
        } else {
            std::fprintf(stderr, "zavo-skin: %s: cannot create\n", svg_path);
            ok = false;
        }
    }
    std::printf("%dx%d, %d frame(s), pixel art %d, scale %g, background removed %d\n", img.width,
                img.height, img.frames, img.pixel_art, static_cast<double>(img.scale),
                img.background_removed);
    // Must stay after the PNG, the SVG and the summary, which all read from img.
    zavo_skin_image_free(&img);
    return ok ? 0 : 1;
}

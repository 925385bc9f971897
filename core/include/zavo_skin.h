/* Skin image entry points of the core; included by zavo_core.h.
 *
 * Pixels are 8-bit R, G, B, A (not premultiplied), rows top to bottom, frames stacked: pixel
 * (x, y) of frame f starts at byte ((f * height + y) * width + x) * 4. */
#ifndef ZAVO_SKIN_H_
#define ZAVO_SKIN_H_

#include <stddef.h>
#include <stdint.h>

#include "zavo_export.h"

#ifdef __cplusplus
extern "C" {
#endif

#if !defined(ZAVO_CORE_H_) && !defined(ZAVO_STATUS_DEFINED_)
#define ZAVO_STATUS_DEFINED_
typedef uint32_t ZavoStatus;
#endif

/* Flags of zavo_skin_process; other bits are ignored. */
enum { ZAVO_SKIN_REMOVE_BACKGROUND = 1u << 0, ZAVO_SKIN_RESTORE_PIXELS = 1u << 1 };

/* Input limits of zavo_skin_process. */
#define ZAVO_SKIN_MAX_SIDE 8192
#define ZAVO_SKIN_MAX_FRAMES 240
#define ZAVO_SKIN_MAX_PIXELS 64000000u

/* The processed image. The caller sets struct_size to sizeof(ZavoSkinImage); the core fills
 * the rest. pixels holds width * height * 4 bytes per frame, frames stacked; svg is frame 0 as
 * an SVG document, or NULL. Both come from malloc and are released by zavo_skin_image_free. */
typedef struct ZavoSkinImage {
    uint32_t struct_size;
    int32_t width;
    int32_t height;
    int32_t frames;
    uint8_t* pixels;
    char* svg;
    uint8_t pixel_art;          /* 1: the result is pixel art (restored, or already so) */
    uint8_t background_removed; /* 1: a background colour was found and opaque pixels removed */
    float scale;                /* source pixels per result pixel; 0 when not pixel art */
} ZavoSkinImage;

/* Removes the flat background that runs in from the edges (ZAVO_SKIN_REMOVE_BACKGROUND),
 * restores enlarged pixel art to one pixel per logical pixel (ZAVO_SKIN_RESTORE_PIXELS), trims
 * the transparent margin and, for pixel art, draws frame 0 as SVG.
 *
 * rgba must hold width * height * frames * 4 bytes; it is only read. The limits (1..8192 per
 * side, 1..240 frames, at most 64,000,000 pixels over all frames) are checked before the first
 * byte is read.
 *
 * 0 success, *out filled (all but struct_size). 1 a null argument, a struct_size below
 * sizeof(ZavoSkinImage), a size out of the limits, or nothing visible left. 8 out of memory or
 * an internal failure. On failure *out is left as it was. */
ZAVO_API ZavoStatus zavo_skin_process(const uint8_t* rgba, int32_t width, int32_t height,
                                      int32_t frames, uint32_t flags, ZavoSkinImage* out);

/* Frees pixels and svg and sets both to NULL; the other fields stay. NULL, or a record already
 * freed, is left alone. */
ZAVO_API void zavo_skin_image_free(ZavoSkinImage* image);

#ifdef __cplusplus
#define ZAVO_SKIN_STATIC_ASSERT(cond, msg) static_assert(cond, msg)
#else
#define ZAVO_SKIN_STATIC_ASSERT(cond, msg) _Static_assert(cond, msg)
#endif

ZAVO_SKIN_STATIC_ASSERT(sizeof(ZavoSkinImage) == 40, "ZavoSkinImage size");
ZAVO_SKIN_STATIC_ASSERT(offsetof(ZavoSkinImage, width) == 4, "ZavoSkinImage layout");
ZAVO_SKIN_STATIC_ASSERT(offsetof(ZavoSkinImage, height) == 8, "ZavoSkinImage layout");
ZAVO_SKIN_STATIC_ASSERT(offsetof(ZavoSkinImage, frames) == 12, "ZavoSkinImage layout");
ZAVO_SKIN_STATIC_ASSERT(offsetof(ZavoSkinImage, pixels) == 16, "ZavoSkinImage layout");
ZAVO_SKIN_STATIC_ASSERT(offsetof(ZavoSkinImage, svg) == 24, "ZavoSkinImage layout");
ZAVO_SKIN_STATIC_ASSERT(offsetof(ZavoSkinImage, pixel_art) == 32, "ZavoSkinImage layout");
ZAVO_SKIN_STATIC_ASSERT(offsetof(ZavoSkinImage, background_removed) == 33, "ZavoSkinImage layout");
ZAVO_SKIN_STATIC_ASSERT(offsetof(ZavoSkinImage, scale) == 36, "ZavoSkinImage layout");

#undef ZAVO_SKIN_STATIC_ASSERT

#ifdef __cplusplus
}
#endif

#endif /* ZAVO_SKIN_H_ */

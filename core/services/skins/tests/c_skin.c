/* The skin entry points through the C interface alone: the header must stay strict C, alone
 * and beside another header that defines the same status type. */
#include <stdio.h>
#include <string.h>

#include "zavo_dicts.h"
#include "zavo_skin.h"

int main(void) {
    static const uint8_t px[2 * 1 * 4] = {0, 0, 0, 0, 10, 20, 30, 255};
    ZavoSkinImage img;
    memset(&img, 0, sizeof img);
    img.struct_size = sizeof img;
    if (zavo_skin_process(px, 2, 1, 1, 0, &img) != 0) return 1;
    if (img.width != 1 || img.height != 1 || img.frames != 1 || !img.pixels || img.svg) return 1;
    if (memcmp(img.pixels, px + 4, 4) != 0 || img.pixel_art || img.background_removed) return 1;
    zavo_skin_image_free(&img);
    zavo_skin_image_free(&img);
    zavo_skin_image_free(NULL);
    if (img.pixels || img.svg) return 1;
    printf("ok\n");
    return 0;
}

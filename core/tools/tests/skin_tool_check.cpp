// zavo-skin on a 3x sprite with a flat background: the PNG comes back cropped to the sprite at
// a third of its size, with its SVG.
#include <png.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Writes a small test picture, runs the tool named on the command line over it, and checks the PNG
// and SVG it leaves behind. The source art is both the input of the drawing loop and the expected
// result of the final comparison. Any failure prints one line and ends with status 1.
int fail(const char* what) {
    std::fprintf(stderr, "zavo_skin_tool: %s\n", what);
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) return fail("usage: zavo_skin_tool_check PATH-TO-zavo-skin");
    char dir[] = "/tmp/zavo_skin_tool_XXXXXX";
    if (!mkdtemp(dir)) return fail("mkdtemp");
    const std::string in = std::string(dir) + "/in.png", out = std::string(dir) + "/out.png",
                      svg = std::string(dir) + "/out.svg";

    // a 5x4 sprite of two colours, drawn 3x on a 30x24 green backdrop
    const int w = 30, h = 24;
    std::vector<uint8_t> px(w * h * 4);
    const char* art[] = {".##..", "#####", "##.##", ".#..#"};
    // The sprite covers x 9 to 23 and y 6 to 17. Division truncates toward zero, so (8 - 9) / 3 is
    // 0: without the x >= 9 and y >= 6 tests the first column and row would spread into the
    // backdrop.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            static const uint8_t green[4] = {40, 180, 60, 255}, red[4] = {200, 40, 40, 255},
                                 dark[4] = {20, 20, 20, 255};
            const uint8_t* c = green;
            const int ax = (x - 9) / 3, ay = (y - 6) / 3;
            if (x >= 9 && y >= 6 && ax < 5 && ay < 4) c = art[ay][ax] == '#' ? red : dark;
            std::memcpy(&px[(y * w + x) * 4], c, 4);
        }
    png_image img;
    std::memset(&img, 0, sizeof img);
    img.version = PNG_IMAGE_VERSION;
    img.width = w;
    img.height = h;
    img.format = PNG_FORMAT_RGBA;
    if (!png_image_write_to_file(&img, in.c_str(), 0, px.data(), 0, nullptr)) return fail("write");

    const std::string cmd = std::string("'") + argv[1] + "' '" + in + "' '" + out +
                            "' --remove-background --restore-pixels --svg '" + svg + "'";
    if (std::system(cmd.c_str()) != 0) return fail("zavo-skin failed");

    std::memset(&img, 0, sizeof img);
    img.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&img, out.c_str())) return fail("read back");
    // Set before PNG_IMAGE_SIZE, which works out the buffer size from the format.
    img.format = PNG_FORMAT_RGBA;
    std::vector<uint8_t> back(PNG_IMAGE_SIZE(img));
    if (!png_image_finish_read(&img, nullptr, back.data(), 0, nullptr)) return fail("decode");
    // Checked before the pixel loop, whose indexes assume 5 * 4 * 4 = 80 bytes.
    if (img.width != 5 || img.height != 4) return fail("not cropped to the sprite at 1/3");
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 5; ++x) {
            const uint8_t* p = &back[(y * 5 + x) * 4];
            // The red channel is enough to tell the colours apart: 200 or 20 in the sprite, 40 in
            // the backdrop.
            if (p[3] != 255 || p[0] != (art[y][x] == '#' ? 200 : 20)) return fail("wrong pixel");
        }
    std::ifstream f(svg);
    std::stringstream s;
    s << f.rdbuf();
    // rfind from position 0 is a prefix test; an SVG that was not written reads as empty text and
    // fails it.
    if (s.str().rfind("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"5\" height=\"4\"", 0) != 0)
        return fail("svg missing");
    if (std::getenv("ZAVO_KEEP_SKIN_OUTPUT"))
        std::printf("output kept in %s\n", dir);
    else
        std::filesystem::remove_all(dir);
    return 0;
}

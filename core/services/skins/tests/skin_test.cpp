// Background removal, halo, crop, SVG and the C interface of skin processing.
#include "core/services/skins/skin.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/include/zavo_skin.h"
#include "core/services/skins/tests/picture.h"

using namespace zavo::input::skin::testing;
namespace skin = zavo::input::skin;

namespace {

// Builds small pictures with known contents, runs them through the C interface and compares the
// cropped result with positions worked out from the source. Expected coordinates are therefore
// source coordinates minus the top left corner of what stays visible. Processed holds a record for
// the length of a test, and its status has to be checked before pixels are read. Several interface
// tests handle the raw record themselves, to see what a refused call leaves in it and what freeing
// does.
constexpr uint32_t kRemove = ZAVO_SKIN_REMOVE_BACKGROUND, kRestore = ZAVO_SKIN_RESTORE_PIXELS;

// Owns one processed image; frees it through the C interface.
struct Processed {
    // Zeroed, so that after a refused call the destructor frees null pointers.
    ZavoSkinImage img{};
    ZavoStatus status = 0;

    Processed(const Picture& p, uint32_t flags) {
        // Has to be set before the call, which refuses a record with a smaller struct_size.
        img.struct_size = sizeof img;
        status = zavo_skin_process(p.bytes.data(), p.width, p.height, p.frames, flags, &img);
    }
    ~Processed() { zavo_skin_image_free(&img); }
    // Needs status 0: after a refusal img.pixels is null and the size is 0.
    Rgba at(int32_t x, int32_t y, int32_t f = 0) const {
        return pixel_at(img.pixels, img.width, img.height, x, y, f);
    }
    std::string svg() const { return img.svg ? img.svg : ""; }
};

const Rgba kBlue{30, 60, 200}, kRed{220, 20, 20}, kWhite{255, 255, 255}, kGrey{100, 100, 100};

}  // namespace

TEST(SkinBackground, SpriteOnFlatColourIsCutOut) {
    Picture p(20, 16, kBlue);
    p.fill(7, 5, 6, 4, kRed);
    Processed r(p, kRemove);
    ASSERT_EQ(r.status, 0u);
    EXPECT_EQ(r.img.width, 6);
    EXPECT_EQ(r.img.height, 4);
    EXPECT_EQ(r.img.frames, 1);
    EXPECT_EQ(r.img.background_removed, 1);
    EXPECT_EQ(r.img.pixel_art, 0);
    EXPECT_EQ(r.img.scale, 0.0f);
    EXPECT_EQ(r.img.svg, nullptr);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 6; ++x) EXPECT_EQ(r.at(x, y), kRed) << x << "," << y;

    // without the flag only transparent pixels go: nothing to trim here
    Processed keep(p, 0);
    ASSERT_EQ(keep.status, 0u);
    EXPECT_EQ(keep.img.width, 20);
    EXPECT_EQ(keep.img.background_removed, 0);
    EXPECT_EQ(keep.at(0, 0), kBlue);
}

TEST(SkinBackground, StripedBackdropListsAtMostSixColours) {
    // a dominant top area holding the sprite, then six full-width bands of other colours
    const Rgba bands[] = {{200, 20, 20},  {20, 200, 20},  {20, 20, 200},
                          {200, 200, 20}, {200, 20, 200}, {20, 200, 200}};
    const Rgba top{20, 20, 20};
    Picture p(40, 28, top);
    // Band i starts at row 10 + 3 * i; the last covers rows 25 to 27. The top colour and the first
    // five bands fill the list of six colours.
    for (int i = 0; i < 6; ++i) p.fill(0, 10 + 3 * i, 40, 3, bands[i]);
    p.fill(15, 3, 10, 4, kWhite);
    Processed r(p, kRemove);
    ASSERT_EQ(r.status, 0u);
    EXPECT_EQ(r.img.background_removed, 1);
    // the sixth band is a seventh colour: not listed, so it stays and the crop reaches it
    EXPECT_EQ(r.img.width, 40);
    // From row 3, where the white block starts, to row 27 is 25 rows.
    EXPECT_EQ(r.img.height, 25);
    EXPECT_EQ(r.at(15, 0), kWhite);
    EXPECT_EQ(r.at(0, 0).a, 0);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(r.at(3, 7 + 3 * i).a, 0) << "band " << i;
    EXPECT_EQ(r.at(3, 22), bands[5]);
    EXPECT_EQ(r.at(39, 24), bands[5]);
}

TEST(SkinBackground, FillStopsAtTheObjectAndKeepsEnclosedIslands) {
    Picture p(20, 20, kGrey);
    p.fill(0, 2, 2, 4, Rgba{105, 100, 100});  // touches the edge, within the tolerance: eaten
    p.fill(6, 6, 8, 8, kRed);
    // Same colour as the backdrop, but a red ring two pixels thick cuts it off from the backdrop
    // that is connected to the picture's edge.
    p.fill(8, 8, 4, 4, kGrey);  // an island of the background colour inside the object
    Processed r(p, kRemove);
    ASSERT_EQ(r.status, 0u);
    EXPECT_EQ(r.img.width, 8);
    EXPECT_EQ(r.img.height, 8);
    EXPECT_EQ(r.at(0, 0), kRed);
    EXPECT_EQ(r.at(3, 3), kGrey);  // the island keeps its full alpha: no removed neighbour
}

TEST(SkinBackground, CutOutPictureKeepsItsColours) {
    // fewer than half the border pixels are opaque: no background colour
    Picture p(10, 10, kClear);
    p.fill(0, 0, 4, 1, kGrey);
    p.fill(3, 3, 4, 4, kGrey);
    p.set(4, 4, Rgba{100, 100, 100, 10});
    p.set(5, 5, Rgba{100, 100, 100, 100});
    Processed r(p, kRemove);
    ASSERT_EQ(r.status, 0u);
    EXPECT_EQ(r.img.background_removed, 0);
    // The strip reaches column 0 and row 0, the block column 6 and row 6, so the crop is 7 x 7.
    EXPECT_EQ(r.img.width, 7);
    EXPECT_EQ(r.img.height, 7);
    EXPECT_EQ(r.at(0, 0), kGrey);
    EXPECT_EQ(r.at(3, 3), kGrey);                       // no halo next to transparent pixels
    EXPECT_EQ(r.at(4, 4).a, 0);                         // alpha below 16 always goes
    EXPECT_EQ(r.at(5, 5), (Rgba{100, 100, 100, 100}));  // alpha 16..127: never by colour
}

TEST(SkinBackground, HaloFadesByDistanceWithHalvesAwayFromZero) {
    // uniform border: spread 0, tolerance 12
    const Rgba bg{0, 0, 200};
    Picture p(12, 12, bg);
    p.fill(4, 4, 4, 4, kRed);
    // The four cases replace the left column of the red square, so each has removed backdrop on
    // its left. Between one and two tolerances, 12 to 24, the alpha rises from nothing to full: at
    // distance 18 it is scaled by (18 - 12) / 12 = 0.5.
    struct Case {
        int y;
        Rgba in;
        uint8_t alpha;
    } cases[] = {
        {4, {0, 0, 218, 255}, 128},  // distance 18: 0.5 * 255 = 127.5
        {5, {0, 0, 224, 255}, 255},  // exactly twice the tolerance: kept
        {6, {0, 0, 206, 255}, 0},    // within the tolerance and connected: removed
        {7, {0, 0, 218, 200}, 100},  // 0.5 * 200
    };
    for (const Case& c : cases) p.set(4, c.y, c.in);
    // The removed pixel at (4, 6) touches this one at a corner, which does not count; as a
    // neighbour it would cut the alpha to about a quarter.
    p.set(5, 5, Rgba{0, 0, 215, 255});  // distance 15 but no removed neighbour: untouched
    Processed r(p, kRemove);
    ASSERT_EQ(r.status, 0u);
    ASSERT_EQ(r.img.width, 4);
    ASSERT_EQ(r.img.height, 4);
    for (const Case& c : cases) EXPECT_EQ(r.at(0, c.y - 4).a, c.alpha) << "row " << c.y;
    EXPECT_EQ(r.at(0, 0).b, 218);  // colour bytes stay
    EXPECT_EQ(r.at(1, 1), (Rgba{0, 0, 215, 255}));
    EXPECT_EQ(r.at(1, 2), kRed);  // beside the removed pixel, but far from the background
}

TEST(SkinBackground, PixelArtGetsNoHalo) {
    const Rgba bg{0, 0, 200}, near{0, 0, 218};  // distance 18: halo alpha 128
    Picture art(5, 3, bg);
    art.set(1, 1, near);
    art.set(2, 1, kRed);
    art.set(3, 1, kRed);
    const Picture big = enlarge(art, 3);
    Processed restored(big, kRemove | kRestore);
    ASSERT_EQ(restored.status, 0u);
    ASSERT_EQ(restored.img.pixel_art, 1);
    ASSERT_EQ(restored.img.width, 3);
    // Full alpha: the same colour that fades in the plain run below keeps 255 once the picture is
    // restored.
    EXPECT_EQ(restored.at(0, 0), near);
    Processed plain(big, kRemove);
    ASSERT_EQ(plain.status, 0u);
    ASSERT_EQ(plain.img.pixel_art, 0);
    ASSERT_EQ(plain.img.width, 9);
    EXPECT_EQ(plain.at(0, 0).a, 128);  // beside the removed background
    // The block's centre has the near colour too, but no removed pixel beside it.
    EXPECT_EQ(plain.at(1, 1).a, 255);  // inside the block
}

TEST(SkinInterface, RefusesBadInputAndLeavesTheRecord) {
    // One pixel of data is behind even the largest claimed sizes, so a limit check that came after
    // the pixel reads would run off this array.
    uint8_t tiny[4] = {1, 2, 3, 255};
    // Alpha 15 is one below the visible limit of 16.
    const Picture clear(8, 8, Rgba{9, 9, 9, 15});
    struct Case {
        const char* name;
        const uint8_t* rgba;
        int32_t w, h, frames;
    } cases[] = {
        {"null pixels", nullptr, 1, 1, 1},
        {"width 0", tiny, 0, 1, 1},
        {"negative height", tiny, 1, -1, 1},
        {"no frames", tiny, 1, 1, 0},
        {"width 8193", tiny, 8193, 1, 1},
        {"height 8193", tiny, 1, 8193, 1},
        {"241 frames", tiny, 1, 1, 241},
        {"4000x4000x5", tiny, 4000, 4000, 5},
        // 2^32 pixels: wraps to 0 in 32-bit arithmetic
        {"8192x8192x64", tiny, 8192, 8192, 64},
        {"8192x8192x240", tiny, 8192, 8192, 240},
        {"nothing visible", clear.bytes.data(), 8, 8, 1},
    };
    for (const Case& c : cases) {
        for (uint32_t flags = 0; flags < 4; ++flags) {
            ZavoSkinImage img;
            // A non-zero pattern shows up a field that was cleared as well as one that was filled
            // in.
            std::memset(&img, 0xab, sizeof img);
            img.struct_size = sizeof img;
            ZavoSkinImage before = img;
            EXPECT_EQ(zavo_skin_process(c.rgba, c.w, c.h, c.frames, flags, &img), 1u) << c.name;
            EXPECT_EQ(std::memcmp(&img, &before, sizeof img), 0) << c.name;
        }
    }
    ZavoSkinImage small{};
    small.struct_size = sizeof small - 1;
    EXPECT_EQ(zavo_skin_process(tiny, 1, 1, 1, 0, &small), 1u);
    EXPECT_EQ(small.pixels, nullptr);
    EXPECT_EQ(zavo_skin_process(tiny, 1, 1, 1, 0, nullptr), 1u);

    // a caller built with a longer record is fine
    struct {
        ZavoSkinImage img;
        uint64_t more;
    } longer{};
    // A size above sizeof(ZavoSkinImage) passes, and the call leaves the caller's own value in
    // place.
    longer.img.struct_size = sizeof longer;
    ASSERT_EQ(zavo_skin_process(tiny, 1, 1, 1, 0, &longer.img), 0u);
    EXPECT_EQ(longer.img.struct_size, sizeof longer);
    EXPECT_EQ(longer.img.width, 1);
    EXPECT_EQ(std::memcmp(longer.img.pixels, tiny, 4), 0);
    zavo_skin_image_free(&longer.img);
}

TEST(SkinInterface, EverythingRemovedIsNothingVisible) {
    const Picture flat(16, 16, kBlue);
    ZavoSkinImage img{};
    img.struct_size = sizeof img;
    // A flat picture is backdrop from edge to edge, so removal leaves nothing to crop to. The last
    // call shows that the refusal comes from the removal flag: the same pixels pass without it.
    EXPECT_EQ(zavo_skin_process(flat.bytes.data(), 16, 16, 1, kRemove, &img), 1u);
    EXPECT_EQ(zavo_skin_process(flat.bytes.data(), 16, 16, 1, kRemove | kRestore, &img), 1u);
    EXPECT_EQ(img.pixels, nullptr);
    Processed kept(flat, kRestore);
    EXPECT_EQ(kept.status, 0u);
}

// The address space is capped in a child process so that the output cannot be allocated.
void process_without_memory() {
    // Allocated before the cap: 4000 * 4000 * 4 bytes is 64 MB.
    const Picture big(4000, 4000, kRed);
    ZavoSkinImage img;
    std::memset(&img, 0x5a, sizeof img);
    img.struct_size = sizeof img;
    const ZavoSkinImage before = img;
    unsigned long pages = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        // The first number in statm is the whole address space of the process in pages, which is
        // what RLIMIT_AS limits.
        if (std::fscanf(f, "%lu", &pages) != 1) pages = 0;
        std::fclose(f);
    }
    // The exit code tells what went wrong: 3 and 4 for the setup, 10 plus the status for a wrong
    // status, 5 for a changed record.
    if (!pages) std::exit(3);
    rlimit lim{};
    // room for the mask, not for the output copy
    lim.rlim_cur = lim.rlim_max =
        pages * static_cast<unsigned long>(sysconf(_SC_PAGESIZE)) + (32u << 20);
    if (setrlimit(RLIMIT_AS, &lim) != 0) std::exit(4);
    // One mask byte per pixel takes 16 MB of the 32 MiB left; a 64 MB copy does not fit. With
    // enough memory this flat picture would give 1, so 8 shows that the allocation failed.
    const ZavoStatus st = zavo_skin_process(big.bytes.data(), 4000, 4000, 1, kRemove, &img);
    if (st != 8) std::exit(10 + static_cast<int>(st));
    std::exit(std::memcmp(&img, &before, sizeof img) == 0 ? 0 : 5);
}

TEST(SkinInterfaceDeathTest, OutOfMemoryIsStatusEightAndLeavesTheRecord) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer reserves more address space than the cap allows";
#endif
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(process_without_memory(), ::testing::ExitedWithCode(0), "");
}

TEST(SkinInterface, LimitsThemselvesAreAccepted) {
    Picture p(8192, 2, kClear);
    p.set(8191, 1, kRed);
    Processed r(p, kRemove | kRestore);
    ASSERT_EQ(r.status, 0u);
    EXPECT_EQ(r.img.width, 1);
    EXPECT_EQ(r.img.height, 1);
    EXPECT_EQ(r.at(0, 0), kRed);

    Picture frames(3, 2, kBlue, 240);
    // Red shows in the last of 240 frames alone, yet it sets the crop for them all; frame 0 then
    // has one transparent pixel.
    frames.set(1, 1, kRed, 239);
    Processed many(frames, kRemove | kRestore);
    ASSERT_EQ(many.status, 0u);
    EXPECT_EQ(many.img.frames, 240);
    EXPECT_EQ(many.img.width, 1);
    EXPECT_EQ(many.at(0, 0, 239), kRed);
    EXPECT_EQ(many.at(0, 0, 0).a, 0);
}

TEST(SkinInterface, FreeIsSafeOnNullAndTwice) {
    zavo_skin_image_free(nullptr);
    Picture p(4, 4, kRed);
    ZavoSkinImage img{};
    img.struct_size = sizeof img;
    ASSERT_EQ(zavo_skin_process(p.bytes.data(), 4, 4, 1, kRestore, &img), 0u);
    ASSERT_NE(img.pixels, nullptr);
    ASSERT_NE(img.svg, nullptr);  // one colour: already pixel art
    zavo_skin_image_free(&img);
    EXPECT_EQ(img.pixels, nullptr);
    EXPECT_EQ(img.svg, nullptr);
    EXPECT_EQ(img.width, 4);  // the other fields stay
    zavo_skin_image_free(&img);
    EXPECT_EQ(img.pixels, nullptr);
}

TEST(SkinSvg, RunsPerColourInOrderOfFirstAppearance) {
    // 3x art whose first row reads A A B
    const Rgba a{0xaa, 0, 0}, b{0, 0xbb, 0x0c};
    Picture art(3, 2, kClear);
    art.set(0, 0, a), art.set(1, 0, a), art.set(2, 0, b);
    art.set(0, 1, b), art.set(2, 1, a);
    Processed r(enlarge(art, 3), kRestore);
    ASSERT_EQ(r.status, 0u);
    EXPECT_EQ(r.img.pixel_art, 1);
    EXPECT_EQ(r.img.scale, 3.0f);
    // One path per colour, with a run as a rectangle: M0 0h2v1h-2z starts at (0, 0), goes 2 right,
    // 1 down and 2 back. The colour a is met first and so is drawn first; the clear pixel gets no
    // path.
    EXPECT_EQ(
        r.svg(),
        "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"3\" height=\"2\" viewBox=\"0 0 3 "
        "2\" shape-rendering=\"crispEdges\"><path fill=\"#aa0000\" d=\"M0 0h2v1h-2zM2 1h1v1h-1z\"/>"
        "<path fill=\"#00bb0c\" d=\"M2 0h1v1h-1zM0 1h1v1h-1z\"/></svg>\n");
}

TEST(SkinSvg, AnimationDrawsFrameZeroAndCropsToTheUnion) {
    const Rgba bg{240, 240, 240}, ink{10, 10, 80}, dot{200, 30, 30};
    Picture art(8, 6, bg, 2);
    art.fill(1, 1, 2, 2, ink, 0);
    art.set(2, 1, dot, 0);
    art.fill(5, 3, 2, 2, ink, 1);
    art.set(6, 4, dot, 1);
    Processed r(enlarge(art, 3), kRemove | kRestore);
    ASSERT_EQ(r.status, 0u);
    EXPECT_EQ(r.img.frames, 2);
    EXPECT_EQ(r.img.pixel_art, 1);
    EXPECT_EQ(r.img.scale, 3.0f);
    EXPECT_EQ(r.img.background_removed, 1);
    ASSERT_EQ(r.img.width, 6);   // columns 1..6 of the art
    ASSERT_EQ(r.img.height, 4);  // rows 1..4
    EXPECT_EQ(r.at(0, 0, 0), ink);
    EXPECT_EQ(r.at(1, 0, 0), dot);
    // Art pixel (5, 3): backdrop in frame 0, ink in frame 1.
    EXPECT_EQ(r.at(4, 2, 0).a, 0);
    EXPECT_EQ(r.at(4, 2, 1), ink);
    EXPECT_EQ(r.at(5, 3, 1), dot);
    EXPECT_EQ(r.at(0, 0, 1).a, 0);
    // The view box keeps the 6 x 4 union although frame 0 draws in its top left 2 x 2 corner
    // alone.
    EXPECT_EQ(
        r.svg(),
        "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"6\" height=\"4\" viewBox=\"0 0 6 "
        "4\" shape-rendering=\"crispEdges\"><path fill=\"#0a0a50\" d=\"M0 0h1v1h-1zM0 1h2v1h-2z\"/>"
        "<path fill=\"#c81e1e\" d=\"M1 0h1v1h-1z\"/></svg>\n");
}

TEST(SkinProcess, CppResultMatchesTheCRecord) {
    Picture p(20, 16, kBlue);
    p.fill(7, 5, 6, 4, kRed);
    skin::Result res;
    ASSERT_TRUE(skin::process(p.bytes.data(), p.width, p.height, 1, {true, false}, &res));
    Processed r(p, kRemove);
    EXPECT_EQ(res.width, r.img.width);
    EXPECT_EQ(res.height, r.img.height);
    ASSERT_EQ(res.rgba.size(), static_cast<size_t>(r.img.width) * r.img.height * 4);
    EXPECT_EQ(std::memcmp(res.rgba.data(), r.img.pixels, res.rgba.size()), 0);
    EXPECT_TRUE(res.background_removed);
    EXPECT_TRUE(res.svg.empty());
    // A plain nullptr would fit both overloads of process, so the cast picks the Result one.
    EXPECT_FALSE(skin::process(p.bytes.data(), p.width, p.height, 1, {},
                               static_cast<skin::Result*>(nullptr)));
}

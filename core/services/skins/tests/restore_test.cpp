// Pixel-art restoration: integer and fractional lattices, the palette and the already-pixel-art
// test.
#include "core/services/skins/restore.h"

#include <gtest/gtest.h>

#include <vector>

#include "core/services/skins/skin.h"
#include "core/services/skins/tests/picture.h"

using namespace zavo::input::skin::testing;
namespace skin = zavo::input::skin;

namespace {

// Draws small logical art, enlarges it by a known scale and expects restoration to give back the
// same pixels, size and scale. Whole-picture tests go through process, which also crops; the
// others call restore, build_palette or GridFinder directly, to see a stage before the crop or
// without the stages ahead of it. The five colours lie more than 28 apart, so the palette step has
// no reason to merge them.
const std::vector<Rgba> kPalette = {
    {230, 30, 30}, {30, 200, 40}, {20, 40, 220}, {250, 220, 40}, {20, 20, 20}};

// The removal mask without background removal: alpha below 16.
std::vector<uint8_t> clear_mask(const Picture& p) {
    std::vector<uint8_t> m(p.bytes.size() / 4);
    for (size_t i = 0; i < m.size(); ++i) m[i] = p.bytes[i * 4 + 3] < 16;
    return m;
}

skin::Frames frames_of(const Picture& p) { return {p.bytes.data(), p.width, p.height, p.frames}; }

// A failed ASSERT leaves this helper but not the calling test. The size checks come first because
// the loops run over the art's size and would read past the end of a smaller result.
void expect_same(const skin::Result& r, const Picture& art, const char* what) {
    ASSERT_EQ(r.width, art.width) << what;
    ASSERT_EQ(r.height, art.height) << what;
    ASSERT_EQ(r.frames, art.frames) << what;
    // Mismatches are counted, so a wrong picture gives one message instead of one per pixel.
    int wrong = 0;
    for (int32_t f = 0; f < art.frames; ++f)
        for (int32_t y = 0; y < art.height; ++y)
            for (int32_t x = 0; x < art.width; ++x)
                wrong += !(pixel_at(r.rgba.data(), r.width, r.height, x, y, f) == art.get(x, y, f));
    EXPECT_EQ(wrong, 0) << what;
}

}  // namespace

TEST(SkinRestore, IntegerBlocksComeBackAtTheirLogicalSize) {
    const Picture art = random_art(7, 5, kPalette, 11, 2);
    for (int32_t scale : {2, 3, 5, 64}) {
        const Picture big = enlarge(art, scale);
        skin::Result r;
        ASSERT_TRUE(
            skin::process(big.bytes.data(), big.width, big.height, big.frames, {false, true}, &r));
        EXPECT_TRUE(r.pixel_art);
        EXPECT_EQ(r.scale, scale);
        expect_same(r, art, "integer");
        EXPECT_FALSE(r.svg.empty());
    }
}

TEST(SkinRestore, ShiftedArtGetsAPartialColumnAtTheLeft) {
    const Picture art = random_art(5, 4, kPalette, 3);
    const Picture big = enlarge(art, 3, 1);  // column 0 is transparent
    const std::vector<uint8_t> mask = clear_mask(big);
    // Called directly because process would crop the empty column away before it could be checked.
    const skin::Restored r = skin::restore(frames_of(big), mask.data(), true);
    ASSERT_TRUE(r.pixel_art);
    EXPECT_EQ(r.scale, 3);
    // Blocks start at -2, 1, 4, 7, 10 and 13, which makes six columns over 5 * 3 + 1 = 16 source
    // pixels.
    ASSERT_EQ(r.width, 6);  // x0 = -2: block 0 covers source column 0 only
    ASSERT_EQ(r.height, 4);
    for (int32_t y = 0; y < 4; ++y) {
        EXPECT_EQ(pixel_at(r.rgba.data(), 6, 4, 0, y).a, 0);
        for (int32_t x = 0; x < 5; ++x)
            EXPECT_EQ(pixel_at(r.rgba.data(), 6, 4, x + 1, y), art.get(x, y));
    }
    // the crop then drops the empty column
    skin::Result res;
    ASSERT_TRUE(skin::process(big.bytes.data(), big.width, big.height, 1, {false, true}, &res));
    expect_same(res, art, "shifted");
}

TEST(SkinRestore, FractionalScalesUseThePaletteLattice) {
    // an opaque frame keeps the crop off the art; inside, random colours and transparent pixels
    std::vector<Rgba> inside = kPalette;
    inside.push_back(kClear);
    struct Case {
        double scale;
        int32_t shift;  // source pixels of transparent edge at the left
    } cases[] = {{2.5, 0}, {2.5, 1}, {3.5, 0}, {3.5, 2}, {4.25, 3}};
    // At 2.5 without shift the 16 x 14 art becomes 40 x 35 pixels with blocks 3 and 2 pixels wide
    // in turn, so no whole-number block size fits.
    for (const auto [scale, shift] : cases) {
        Picture art = random_art(16, 14, inside, 7, 2);
        for (int32_t f = 0; f < 2; ++f) {
            art.fill(0, 0, 16, 1, kPalette[4], f);
            art.fill(0, 13, 16, 1, kPalette[4], f);
            art.fill(0, 0, 1, 14, kPalette[4], f);
            art.fill(15, 0, 1, 14, kPalette[4], f);
        }
        const Picture big = enlarge(art, scale, shift);
        skin::Result r;
        ASSERT_TRUE(
            skin::process(big.bytes.data(), big.width, big.height, big.frames, {false, true}, &r));
        EXPECT_TRUE(r.pixel_art) << scale << " shift " << shift;
        // The scale is an estimate: 2.379 to 2.621 passes for 2.5. The pixels must still match
        // exactly.
        EXPECT_NEAR(r.scale, scale, 0.121) << scale << " shift " << shift;
        expect_same(r, art, "fractional");
    }
}

TEST(SkinRestore, PaletteNeedsEightyFivePercentCoverage) {
    // 40 equally frequent colours, each more than 28 from every other: 32 admitted cover 80 %
    Picture p(40, 4);
    // Four reds, five greens and two blues in steps of 60 give 40 distinct colours, four pixels
    // each. One colour is 2.5 % of the picture, so 32 of them stop short of the 85 % needed.
    for (int32_t x = 0; x < 40; ++x)
        p.fill(x, 0, 1, 4,
               Rgba{static_cast<uint8_t>(x % 4 * 60), static_cast<uint8_t>(x / 4 % 5 * 60),
                    static_cast<uint8_t>(x / 20 * 60)});
    const std::vector<uint8_t> mask = clear_mask(p);
    std::vector<skin::Color> palette;
    std::vector<int16_t> index;
    EXPECT_FALSE(skin::build_palette(frames_of(p), mask.data(), &palette, &index));
    EXPECT_TRUE(palette.empty());

    // near colours are covered by the more frequent one; rare ones are skipped
    Picture q(20, 10, Rgba{100, 100, 100});
    q.fill(0, 0, 10, 10, Rgba{200, 0, 0});
    // Drawn after the red half so that it overwrites 10 of its 100 pixels, leaving 90; the two
    // single pixels below leave 98 of the grey ones.
    q.fill(0, 0, 1, 10, Rgba{210, 10, 10});  // within 28 of red
    q.set(19, 9, Rgba{0, 0, 255});           // 0.5 %: skipped
    q.set(18, 9, Rgba{0, 0, 0, 100});        // below alpha 128: no colour
    const std::vector<uint8_t> qm = clear_mask(q);
    ASSERT_TRUE(skin::build_palette(frames_of(q), qm.data(), &palette, &index));
    ASSERT_EQ(palette.size(), 2u);
    EXPECT_EQ(palette[0].r, 100);  // 98 pixels against 90
    EXPECT_EQ(palette[1].r, 200);
    EXPECT_EQ(index[0], 1);            // the near colour maps to red
    // A colour left out of the palette is still mapped to an entry, unlike a pixel below alpha
    // 128, which gets -1.
    EXPECT_EQ(index[9 * 20 + 19], 0);  // blue is nearest to grey
    EXPECT_EQ(index[9 * 20 + 18], -1);
}

TEST(SkinRestore, SmallImagesGetNoLattice) {
    // L = 5 / 3 < 2: no period search at all
    const Picture p = enlarge(random_art(2, 16, kPalette, 9), 2.5);
    std::vector<int16_t> index(p.bytes.size() / 4, 0);
    // Colour numbers made straight from the red byte, without build_palette: 230, 30, 20 and 250
    // become 3, 0, 0 and 4.
    for (size_t i = 0; i < index.size(); ++i) index[i] = static_cast<int16_t>(p.bytes[i * 4] / 60);
    const skin::Frames f = frames_of(p);
    skin::GridFinder finder(f, index);
    skin::Grid g;
    EXPECT_FALSE(finder.find(&g));
}

TEST(SkinRestore, UnscaledArtIsPixelArtAtScaleOne) {
    std::vector<Rgba> ten;
    for (int i = 0; i < 10; ++i)
        ten.push_back(Rgba{static_cast<uint8_t>(i * 25), static_cast<uint8_t>(255 - i * 25),
                           static_cast<uint8_t>(i % 2 * 200)});
    Picture p = random_art(32, 32, ten, 21);
    p.set(0, 0, Rgba{1, 2, 3, 250});  // alpha 240 and up counts as opaque
    skin::Result r;
    ASSERT_TRUE(skin::process(p.bytes.data(), 32, 32, 1, {false, true}, &r));
    EXPECT_TRUE(r.pixel_art);
    EXPECT_EQ(r.scale, 1);
    EXPECT_EQ(r.width, 32);
    // Alpha 250 is raised to 255 in the result while the colour bytes stay.
    EXPECT_EQ(pixel_at(r.rgba.data(), 32, 32, 0, 0), (Rgba{1, 2, 3, 255}));
    EXPECT_FALSE(r.svg.empty());

    // Alpha 200 is neither clear nor opaque, and this one pixel is enough to deny the whole
    // picture the pixel-art result. The same Result is reused, so the checks also show that the
    // flag, scale and SVG of the first call are replaced.
    p.set(5, 5, Rgba{10, 10, 10, 200});
    ASSERT_TRUE(skin::process(p.bytes.data(), 32, 32, 1, {false, true}, &r));
    EXPECT_FALSE(r.pixel_art);
    EXPECT_EQ(r.scale, 0);
    EXPECT_TRUE(r.svg.empty());
    EXPECT_EQ(pixel_at(r.rgba.data(), 32, 32, 5, 5).a, 200);

    // without the restore flag nothing is pixel art
    ASSERT_TRUE(skin::process(p.bytes.data(), 32, 32, 1, {}, &r));
    EXPECT_FALSE(r.pixel_art);
}

TEST(SkinRestore, AnimatedSpriteOnABackdropAtFractionalScales) {
    // the sprite moves one logical pixel per frame; every frame gets the same lattice and the
    // crop is the union of the frames
    const Rgba bg{200, 200, 255};
    // Frame 2 starts two pixels further right than frame 0, so the union is 20 + 2 = 22 wide.
    constexpr int32_t kFrames = 3, kWidth = 20 + kFrames - 1;
    const Picture sprite = random_art(20, 18, kPalette, 5, kFrames);
    Picture canvas(40, 36, bg, kFrames);
    for (int32_t f = 0; f < kFrames; ++f)
        for (int32_t y = 0; y < 18; ++y)
            for (int32_t x = 0; x < 20; ++x) canvas.set(10 + x + f, 9 + y, sprite.get(x, y, f), f);
    for (double scale : {2.5, 3.5}) {
        const Picture big = enlarge(canvas, scale);
        skin::Result r;
        ASSERT_TRUE(
            skin::process(big.bytes.data(), big.width, big.height, kFrames, {true, true}, &r));
        EXPECT_TRUE(r.pixel_art);
        EXPECT_TRUE(r.background_removed);
        EXPECT_NEAR(r.scale, scale, 0.121);
        ASSERT_EQ(r.width, kWidth);
        ASSERT_EQ(r.height, 18);
        int wrong = 0;
        for (int32_t f = 0; f < kFrames; ++f)
            for (int32_t y = 0; y < 18; ++y)
                for (int32_t x = 0; x < kWidth; ++x) {
                    const Rgba got = pixel_at(r.rgba.data(), r.width, r.height, x, y, f);
                    // The crop starts at canvas column 10, so frame f has its sprite in columns f
                    // to f + 19. In frame 2 columns 0 and 1 must be transparent.
                    const bool inside = x - f >= 0 && x - f < 20;
                    wrong += inside ? !(got == sprite.get(x - f, y, f)) : got.a != 0;
                }
        EXPECT_EQ(wrong, 0) << scale;
    }
}

/*
 * Checks skin pictures from file to screen: reading and writing frames, cutting a frame picture
 * into pieces, and placing background, frame and widget on layers. Tests that need files make
 * their own folder with a "skins" folder inside, hand the outer folder or a path in it to the
 * loader, and delete it at the end. The layout tests need no files: they pass small plain images
 * and compare exact rectangles, counts and times. Several lay out the same layer repeatedly, so
 * the order of calls matters: each step also checks what is kept or cleared from the one before.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "frontend/appearance/tests/tiny_gif.h"
#include "frontend/panel/skin.h"
#include "tests/fixtures/pictures/svg_pictures.h"

namespace zavo::frontend {
namespace {

// The process id keeps test binaries running at the same time apart, and the first removal clears
// what an earlier process with the same id may have left. The caller deletes the folder.
std::filesystem::path tempDir(const std::string& name) {
  auto d = std::filesystem::temp_directory_path() / ("zavo-skin-" + name + "-" + std::to_string(getpid()));
  std::filesystem::remove_all(d);
  std::filesystem::create_directories(d / "skins");
  return d;
}

ui::Image solid(int w, int h) {
  QImage img(w, h, QImage::Format_ARGB32_Premultiplied);
  img.fill(Qt::red);
  return std::make_shared<const QImage>(img);
}

TEST(SkinImages, LoadsFramesWithTheirDelays) {
  auto dir = tempDir("load");
  // Each load waits for the guard.
  const auto load = [&](const char* name, int maxFrames) {
    // Held in a local so that it lives until the load has returned; the text names the file and
    // the frame limit of that call.
    pictures::CallBound bound(pictures::kCallBound, std::string(name) + " loaded for " + std::to_string(maxFrames));
    return SkinImages::load(dir / "skins" / name, maxFrames);
  };
  // The delays are in hundredths of a second: 5 reads back as 0.05 s, while 1 (0.01 s) and -1 both
  // come back as 0.1 s.
  testing::writeTinyGif(dir / "skins" / "three.gif", {5, 1, -1});
  auto three = load("three.gif", 240);
  ASSERT_TRUE(three);
  ASSERT_EQ(three->frames.size(), 3u);
  EXPECT_DOUBLE_EQ(three->delays[0], 0.05);
  EXPECT_DOUBLE_EQ(three->delays[1], 0.1);  // under 0.02 s
  EXPECT_DOUBLE_EQ(three->delays[2], 0.1);  // no delay given
  EXPECT_EQ(load("three.gif", 2)->frames.size(), 2u);
  // A limit of 0 still gives the first frame, so a loaded picture has at least one to show.
  EXPECT_EQ(load("three.gif", 0)->frames.size(), 1u);
  QImage png(4, 2, QImage::Format_ARGB32);
  png.fill(Qt::blue);
  png.save(QString::fromStdString((dir / "skins" / "still.png").string()));
  auto still = load("still.png", 240);
  ASSERT_TRUE(still);
  EXPECT_EQ(still->delays, std::vector<double>{0.1});
  // broken and missing files give nothing
  std::ofstream(dir / "skins" / "broken.png") << "\x89PNG\r\n\x1a\nnot really";
  // The file starts with a proper PNG signature, so it has to be turned down for what follows, not
  // for its first bytes.
  EXPECT_FALSE(load("broken.png", 1));
  EXPECT_FALSE(load("missing.png", 1));
  std::filesystem::remove_all(dir);
}

TEST(SkinImages, WritesStillAndAnimatedPngs) {
  auto dir = tempDir("write");
  auto contains = [](const std::filesystem::path& file, const std::string& what) {
    std::ifstream in(file, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return bytes.find(what) != std::string::npos;
  };
  auto one = dir / "skins" / "one.png";
  SkinImages::writePNG({{solid(3, 2)}, {0.1}}, one);
  // acTL is the chunk that marks a PNG as animated; a single frame must be written as an ordinary
  // still.
  EXPECT_FALSE(contains(one, "acTL"));
  EXPECT_EQ(SkinImages::load(one, 240)->frames.size(), 1u);

  auto three = dir / "skins" / "three.png";
  SkinImages::writePNG({{solid(3, 2), solid(3, 2), solid(3, 2)}, {0.1, 0.3, 0.05}}, three);
  EXPECT_TRUE(contains(three, "acTL"));
  auto back = SkinImages::load(three, 240);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->frames.size(), 3u);
  // Compared exactly, not nearly: a delay has to survive the trip through the file as the same
  // double.
  EXPECT_EQ(back->delays, (std::vector<double>{0.1, 0.3, 0.05}));
  // Frames beyond the delays are left out; an existing file is replaced whole.
  SkinImages::writePNG({{solid(3, 2), solid(3, 2), solid(3, 2)}, {0.2, 0.2}}, three);
  EXPECT_EQ(SkinImages::load(three, 240)->frames.size(), 2u);

  // The writer does not create the folder it is given; a missing one is an error for the caller to
  // handle.
  EXPECT_THROW(SkinImages::writePNG({{solid(3, 2)}, {0.1}}, dir / "missing" / "x.png"), SkinImages::WriteError);
  EXPECT_THROW(SkinImages::writePNG({}, dir / "skins" / "empty.png"), SkinImages::WriteError);
  // An animation with no frames must fail without leaving an empty file behind.
  EXPECT_FALSE(std::filesystem::exists(dir / "skins" / "empty.png"));
  std::filesystem::remove_all(dir);
}

TEST(SkinImages, RefusesHugeImagesBeforeDecoding) {
  auto dir = tempDir("huge");
  // a GIF whose screen and frame claim 60000 x 60000 pixels
  std::string g = "GIF89a";
  // The lengths are spelled out because the data holds zero bytes, at which a plain C string would
  // end.
  g += std::string("\x60\xEA\x60\xEA\x80\x00\x00", 7);
  g += std::string("\x00\x00\x00\xFF\xFF\xFF", 6);
  g += std::string("\x2C\x00\x00\x00\x00\x60\xEA\x60\xEA\x00\x02\x02\x4C\x01\x00\x3B", 16);
  std::ofstream(dir / "skins" / "huge.gif", std::ios::binary) << g;
  // At four bytes a pixel this picture would need 14.4 GB, so the claimed size has to be refused
  // before memory is taken for it.
  EXPECT_FALSE(SkinImages::load(dir / "skins" / "huge.gif", 1));
  ui::ImageLimits tiny;
  tiny.maxFileBytes = 10;
  testing::writeTinyGif(dir / "skins" / "ok.gif", {5});
  // Goes to the reader directly because it accepts limits. A GIF's header and screen descriptor
  // alone take 13 bytes, so the 10 byte limit turns away a file that is otherwise well formed.
  EXPECT_FALSE(ui::readImageFrames(dir / "skins" / "ok.gif", 1, tiny));
  std::filesystem::remove_all(dir);
}

TEST(SkinImages, WidgetSizeAndPlayback) {
  SkinAnimation a{{solid(30, 20)}, {0.1}};
  // The width follows the picture's proportions: 30 / 20 x 15 = 22.5, which comes out as 23.
  EXPECT_EQ(SkinImages::widgetSize(a, 15), (ui::Size{23, 15}));
  EXPECT_EQ(SkinImages::widgetSize(SkinAnimation{}, 15), (ui::Size{0, 0}));

  ui::Layer layer;
  SkinAnimation three{{solid(2, 2), solid(2, 2), solid(2, 2)}, {0.1, 0.2, 0.1}};
  SkinImages::apply(three, layer, true, false);
  const ui::Animation* anim = layer.animation("skin");
  ASSERT_TRUE(anim);
  // Three frames need four key times, since the last one ends the third frame. With delays 0.1,
  // 0.2 and 0.1 out of 0.4 s they are 0, 0.25, 0.75 and 1.
  ASSERT_EQ(anim->keyTimes.size(), 4u);
  EXPECT_DOUBLE_EQ(anim->keyTimes[1], 0.25);
  EXPECT_DOUBLE_EQ(anim->keyTimes[2], 0.75);
  EXPECT_DOUBLE_EQ(anim->keyTimes[3], 1);
  EXPECT_DOUBLE_EQ(anim->duration, 0.4);
  EXPECT_TRUE(anim->discrete && anim->repeatForever && !anim->removedOnCompletion);
  EXPECT_EQ(layer.magnificationFilter, ui::Filter::nearest);
  EXPECT_EQ(layer.contents, three.frames[0]);

  // Delays that add up to zero give no key times to divide out. The layer still carries the
  // animation from the call above, which must go, while the first frame stays as a still.
  SkinImages::apply(SkinAnimation{three.frames, {0, 0, 0}}, layer, false, false);
  EXPECT_FALSE(layer.animation("skin"));
  EXPECT_TRUE(layer.contents);
  SkinImages::apply(std::nullopt, layer, false, false);
  EXPECT_FALSE(layer.contents);

  QImage half(2, 1, QImage::Format_ARGB32_Premultiplied);
  half.setPixel(0, 0, qRgba(255, 0, 0, 255));
  half.setPixel(1, 0, qRgba(0, 0, 255, 255));
  // Two pixels of different colours show the mirroring: blue moves from the right to the left. The
  // delays pass through unchanged.
  auto flipped = SkinAnimation{{std::make_shared<const QImage>(half)}, {0.3}}.flippedHorizontally();
  EXPECT_EQ(flipped.frames[0]->pixel(0, 0), qRgba(0, 0, 255, 255));
  EXPECT_EQ(flipped.delays, std::vector<double>{0.3});
}

TEST(SkinFrame, Slices) {
  // The cuts are given as top, right, bottom, left. 28 - 8 - 8 leaves 12 for the edges between the
  // corners, and the centre is not among the eight pieces.
  auto pieces = SkinFrame::slice(solid(28, 28), 8, 8, 8, 8);
  EXPECT_EQ(pieces.size(), 8u);
  EXPECT_EQ(pieces[FramePiece::top]->size(), QSize(12, 8));
  EXPECT_EQ(pieces[FramePiece::left]->size(), QSize(8, 12));
  EXPECT_EQ(pieces[FramePiece::topLeft]->size(), QSize(8, 8));
  // With 10 taken on the left of 20, only 10 remain for the right. Nothing is left between them,
  // so top and bottom vanish and the four corners and two sides remain.
  auto clamped = SkinFrame::slice(solid(20, 20), 5, 15, 5, 10);  // right becomes 10
  EXPECT_EQ(clamped.size(), 6u);
  EXPECT_FALSE(clamped.count(FramePiece::top));
  EXPECT_FALSE(clamped.count(FramePiece::bottom));
  // A cut of 0 drops the whole top row, corners included, leaving the two sides and the three
  // bottom pieces.
  auto noTop = SkinFrame::slice(solid(20, 20), 0, 5, 5, 5);
  EXPECT_FALSE(noTop.count(FramePiece::topLeft) || noTop.count(FramePiece::top) || noTop.count(FramePiece::topRight));
  EXPECT_EQ(noTop.size(), 5u);
}

TEST(SkinFrame, Runs) {
  using R = std::vector<std::pair<double, double>>;
  EXPECT_EQ(SkinFrame::runs(100, 30, SkinFrameEdge::stretch, false), (R{{0, 100}}));
  // Tiles of 30 do not divide 100, so three are stretched to 33.3 each and the edge ends without a
  // cut tile.
  R tile = SkinFrame::runs(100, 30, SkinFrameEdge::tile, false);
  ASSERT_EQ(tile.size(), 3u);
  EXPECT_DOUBLE_EQ(tile[1].first, 100.0 / 3);
  EXPECT_DOUBLE_EQ(tile[2].second, 100.0 / 3);
  // With the last argument true the tiles keep their 30 and are laid from both ends inwards: 0 and
  // 30 from the start, then 70 and 40 from the end. The surplus is an overlap in the middle, from
  // 40 to 60.
  EXPECT_EQ(SkinFrame::runs(100, 30, SkinFrameEdge::tile, true), (R{{0, 30}, {30, 30}, {70, 30}, {40, 30}}));
  EXPECT_EQ(SkinFrame::runs(10, 30, SkinFrameEdge::tile, false), (R{{0, 10}}));
  EXPECT_TRUE(SkinFrame::runs(0, 30, SkinFrameEdge::tile, false).empty());
  EXPECT_TRUE(SkinFrame::runs(10, 0, SkinFrameEdge::stretch, false).empty());
  // a hostile tiny tile length does not make millions of layers
  EXPECT_LE(SkinFrame::runs(1e6, 1e-3, SkinFrameEdge::tile, true).size(), 4096u);
}

TEST(SkinFrame, PieceRectsCanvasAndSnapping) {
  AppearanceSettings s;
  s.frameMode = "pieces";
  s.framePieces = {{"top", "t.png"}, {"topLeft", "tl.png"}};
  s.frameParts["top"] = FramePart{0.5, 0, 2, SkinFrameEdge::tile, false, false, false};
  s.frameParts["topLeft"] = FramePart{0.5, 0, 0, SkinFrameEdge::tile, false, false, false};
  SkinFrame::Style style(s);
  ui::Rect box{0, 0, 100, 40};
  // y grows upwards here: the box ends at 40, the part's offset of 2 lifts the edge to 42, and 8
  // pixels at scale 0.5 make it 4 high. It spans the box's full width.
  EXPECT_EQ(style.rect(FramePiece::top, solid(20, 8), box), (ui::Rect{0, 42, 100, 4}));
  EXPECT_EQ(style.rect(FramePiece::topLeft, solid(8, 8), box), (ui::Rect{-4, 40, 4, 4}));
  FrameImages pieces{{FramePiece::top, solid(20, 8)}, {FramePiece::topLeft, solid(8, 8)}};
  // The canvas is the union of box and pieces: the corner pulls the left side to -4, and the top
  // edge reaches 42 + 4 = 46.
  EXPECT_EQ(style.canvas(box, pieces), (ui::Rect{-4, 0, 104, 46}));
  EXPECT_EQ(ui::snap(ui::Rect{0.3, 0.3, 10.1, 5}, 2), (ui::Rect{0.5, 0.5, 10, 5}));
  // A scale under 1 snaps as 1. A grid of 2, which 0.5 would mean, could not keep the height of 5.
  EXPECT_EQ(ui::snap(ui::Rect{0.3, 0.3, 10.1, 5}, 0.5), (ui::Rect{0, 0, 10, 5}));

  ui::Layer target;
  SkinFrame::layout(pieces, target, box, style, 2);
  ASSERT_EQ(target.sublayers().size(), 2u);  // the edge, then the corner on top
  EXPECT_EQ(target.sublayers()[0]->name, "top");
  EXPECT_TRUE(target.sublayers()[0]->masksToBounds);
  EXPECT_EQ(target.sublayers()[0]->sublayers().size(), 10u);  // 100 / (20 x 0.5)
  EXPECT_EQ(target.sublayers()[1]->name, "topLeft");
  // No pieces means the layers of the previous layout are taken away, not left standing.
  SkinFrame::layout({}, target, box, style, 2);
  EXPECT_TRUE(target.sublayers().empty());
}

TEST(SkinFrame, ViewRebuildsOnlyWhenItsInputsChange) {
  AppearanceSettings s;
  SkinFrameView view;
  view.setFrame({0, 0, 100, 40});
  view.pieces = {{FramePiece::top, solid(4, 4)}};
  view.style = SkinFrame::Style(s);
  view.layout(1);
  // The same scale and inputs again must not build anew; a new scale or panel rectangle must, and
  // setting dirty forces it with nothing else changed.
  view.layout(1);
  EXPECT_EQ(view.builds, 1);
  view.layout(2);
  EXPECT_EQ(view.builds, 2);
  view.panelRect = ui::Rect{4, 4, 90, 30};
  view.layout(2);
  EXPECT_EQ(view.builds, 3);
  view.dirty = true;
  view.layout(2);
  EXPECT_EQ(view.builds, 4);
  EXPECT_TRUE(view.passthrough);
}

TEST(SkinFrame, LoadsWholeAndPieces) {
  auto dir = tempDir("frame");
  QImage img(28, 28, QImage::Format_ARGB32);
  img.fill(Qt::green);
  img.save(QString::fromStdString((dir / "skins" / "frame.png").string()));
  AppearanceSettings s;
  s.frameImage = "frame.png";
  s.frameSliceTop = s.frameSliceRight = s.frameSliceBottom = s.frameSliceLeft = 8.9;  // truncated to 8
  auto whole = SkinFrame::load(s, dir);
  ASSERT_EQ(whole.size(), 8u);
  // Rounding 8.9 up to 9 would give a top piece of 10 x 9 instead.
  EXPECT_EQ(whole[FramePiece::top]->size(), QSize(12, 8));
  s.frameImage.clear();
  EXPECT_TRUE(SkinFrame::load(s, dir).empty());
  s.frameMode = "pieces";
  s.framePieces = {{"middle", "frame.png"}, {"left", "../frame.png"}, {"top", "frame.png"}, {"right", "gone.png"}};
  auto pieces = SkinFrame::load(s, dir);
  // An entry that gives no picture is skipped by itself and does not cost the others: "middle"
  // yields no piece, "../frame.png" leads out of the skins folder and "gone.png" does not exist.
  ASSERT_EQ(pieces.size(), 1u);
  EXPECT_TRUE(pieces.count(FramePiece::top));
  std::filesystem::remove_all(dir);
}

TEST(SkinBackground, HeightFitStrip) {
  auto img = solid(20, 10);
  SkinBackground::Style style;
  style.fit = SkinFit::height;
  style.align = 0.5;
  ui::Layer host;
  SkinBackground::layout(img, host, {200, 40}, style, 2);
  auto track = host.sublayerNamed("skin-track");
  ASSERT_TRUE(track);
  // Fitted to a height of 40, the 20 x 10 picture is 80 wide; alignment 0.5 puts half of the spare
  // 120 on the left.
  EXPECT_EQ(track->frame, (ui::Rect{60, 0, 80, 40}));
  EXPECT_EQ(track->sublayers().size(), 1u);
  EXPECT_EQ(host.sublayerNamed("skin-mask")->zPosition, 1);

  style.repeats = true;
  SkinBackground::layout(img, host, {200, 40}, style, 2);
  // The aligned tile stays at 60 and the track starts one tile earlier, at 60 - 80 = -20. Three
  // tiles then reach 220, past the host's 200.
  EXPECT_EQ(track->frame.x, -20);
  EXPECT_EQ(track->sublayers().size(), 3u);
  EXPECT_EQ(host.sublayers().size(), 2u);  // the named layers are found again

  style.scroll = true;
  style.speed = 40;
  SkinBackground::layout(img, host, {200, 40}, style, 2);
  EXPECT_EQ(track->frame.x, 0);
  // Three tiles cover 200, and a fourth fills the gap that opens on the right while the track
  // moves by one tile.
  EXPECT_EQ(track->sublayers().size(), 4u);
  const ui::Animation* scroll = track->animation("scroll");
  ASSERT_TRUE(scroll);
  EXPECT_EQ(scroll->from, 0);
  EXPECT_EQ(scroll->to, -80);
  // One tile of 80 at a speed of 40 takes 2 seconds, after which the picture looks as it did at
  // the start and can loop without a jump.
  EXPECT_EQ(scroll->duration, 2);
  EXPECT_TRUE(scroll->additive);
  // Copied out before the next layout, and the animation is looked up again afterwards. Restarting
  // on every layout would make the background jump back.
  double began = scroll->beginTime;
  SkinBackground::layout(img, host, {200, 40}, style, 2);
  EXPECT_EQ(track->animation("scroll")->beginTime, began);  // kept running
  SkinBackground::layout(img, host, {200, 30}, style, 2);
  EXPECT_EQ(track->animation("scroll")->to, -60);  // a new tile width restarts it

  style.fit = SkinFit::fill;
  SkinBackground::layout(img, host, {200, 40}, style, 2);
  EXPECT_TRUE(track->hidden);
  // The style still asks for scrolling, but fill draws on the host itself, so the track is hidden
  // and its animation removed.
  EXPECT_FALSE(track->animation("scroll"));
  EXPECT_EQ(host.contentsGravity, ui::Gravity::resizeAspectFill);
  EXPECT_EQ(host.contents, img);
}

TEST(SkinBackground, PixelatedTileMaskAndNoImage) {
  SkinBackground::Style style;
  style.pixelated = true;
  ui::Layer host;
  SkinBackground::layout(solid(20, 12), host, {200, 40}, style, 2);
  auto track = host.sublayerNamed("skin-track");
  // Pixelated pictures grow by whole device pixels: 80 pixels over 12 rows is 6.67, taken as 7,
  // giving 84 pixels or 42 points. The extra 2 are split, hence y = -1.
  EXPECT_EQ(track->frame.height, 42);
  EXPECT_EQ(track->frame.y, -1);

  style = {};
  style.fit = SkinFit::tile;
  style.maskOpacity = 0.3;
  style.maskHex = "not a colour";
  SkinBackground::layout(solid(20, 10), host, {200, 40}, style, 2);
  // At scale 2 one picture pixel covers one device pixel, so 20 x 10 pixels make a tile of 10 x 5
  // points.
  EXPECT_EQ(host.patternSize, (ui::Size{10, 5}));
  // A colour that cannot be read falls back to black but keeps the opacity asked for.
  EXPECT_EQ(host.sublayerNamed("skin-mask")->backgroundColor, (ui::Color{0, 0, 0, 0.3}));
  SkinBackground::layout(solid(20, 10), host, {200, 40}, style, 0.5);
  EXPECT_EQ(host.patternSize, (ui::Size{20, 10}));  // a scale under 1 counts as 1
  style.maskOpacity = 0;
  SkinBackground::layout(solid(20, 10), host, {200, 40}, style, 2);
  EXPECT_FALSE(host.sublayerNamed("skin-mask")->backgroundColor);

  // The opacity is set again so that the mask's missing colour below is due to the missing
  // picture, not to an opacity of 0.
  style.maskOpacity = 0.3;
  SkinBackground::layout(nullptr, host, {200, 40}, style, 2);
  EXPECT_FALSE(host.contents);
  EXPECT_FALSE(host.backgroundPattern);
  EXPECT_TRUE(host.sublayerNamed("skin-track")->hidden);
  EXPECT_FALSE(host.sublayerNamed("skin-mask")->backgroundColor);
}

TEST(SkinImages, DecorationsFollowTheSwitch) {
  auto dir = tempDir("decor");
  testing::writeTinyGif(dir / "skins" / "w.gif", {10, 10});
  AppearanceSettings s;
  s.widgetImage = "w.gif";
  s.backgroundImage = "w.gif";
  // Both pictures are named and present, yet nothing loads until decorations are switched on.
  EXPECT_FALSE(SkinImages::decorations(s, dir).widget);
  s.decorationsEnabled = true;
  auto d = SkinImages::decorations(s, dir);
  ASSERT_TRUE(d.widget);
  EXPECT_EQ(d.widget->frames.size(), 2u);
  EXPECT_TRUE(d.background);
  EXPECT_TRUE(d.frame.empty());
  std::filesystem::remove_all(dir);
}

// A skin picture that would crash, hang or read a file it names is left out of the panel's
// decorations within the guard's limits; the skin's other pictures, drawn after it in the same
// batch, still load.
TEST(SkinImages, HostilePicturesAreLeftOut) {
  auto dir = tempDir("hostile");
  testing::writeTinyGif(dir / "skins" / "w.gif", {10, 10});
  for (const auto& picture : pictures::hostilePictures(dir / "named")) {
    // The stream is a temporary, closed at the end of this statement, so the whole picture is on
    // disk before it is loaded.
    std::ofstream(dir / "skins" / "bg.svg", std::ios::trunc) << picture.svg;
    AppearanceSettings s;
    s.decorationsEnabled = true;
    s.backgroundImage = "bg.svg";
    s.widgetImage = "w.gif";
    pictures::CallBound bound(pictures::kCallBound, picture.name);
    auto d = SkinImages::decorations(s, dir);
    // An empty QSize stands for a picture left out. Those not marked refused must still be drawn,
    // as a square of the given side.
    EXPECT_EQ(d.background ? d.background->size() : QSize(), picture.refused ? QSize() : QSize(picture.side, picture.side))
        << picture.name;
    ASSERT_TRUE(d.widget) << picture.name;
    EXPECT_EQ(d.widget->frames.size(), 2u) << picture.name;
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace zavo::frontend

/*
 * Checks the appearance record from JSON text through clamping, saving and loading, then the basic
 * style, the presets, frame parts, colour and font conversion, and the detection of animated
 * themes. Most cases are tables of an input and its exact expected result, run through one loop
 * that prints the failing input where it helps. Tests that touch the disk work in a directory of
 * their own from tempDir() and remove it at the end.
 */
#include <gtest/gtest.h>

#include <QFontDatabase>
#include <cmath>
#include <fstream>
#include <sstream>

#include "frontend/appearance/appearance_settings.h"
#include "frontend/appearance/theme_motion.h"
#include "frontend/appearance/tests/tiny_gif.h"

namespace zavo::frontend {
namespace {

using nlohmann::json;

// A refused text is reported but does not stop the test, which goes on with a default record; the
// text is printed to identify the table row.
AppearanceSettings read(const std::string& text) {
  auto s = AppearanceSettings::decode(text);
  EXPECT_TRUE(s.has_value()) << text;
  return s.value_or(AppearanceSettings());
}

// Gives a path but does not create it. The process id keeps parallel runs apart, and anything
// already at the path is deleted, so a second call with the same name in one test wipes the first
// call's files.
std::filesystem::path tempDir(const std::string& name) {
  auto d = std::filesystem::temp_directory_path() / ("zavo-appearance-" + name + "-" + std::to_string(getpid()));
  std::filesystem::remove_all(d);
  return d;
}

// Reads in binary so that two files can be compared byte for byte; a file that cannot be opened
// gives an empty string.
std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

TEST(AppearanceRecord, DefaultsAndMemberCount) {
  AppearanceSettings s = read("{}");
  EXPECT_EQ(s, AppearanceSettings());
  EXPECT_EQ(s, AppearanceSettings::zavoDefault());
  EXPECT_FALSE(s.decorationsEnabled);
  json j = s.encode();
  EXPECT_EQ(j.size(), 82u);  // the 83 members, "otherBasicStyle" written only when present
  EXPECT_FALSE(j.contains("otherBasicStyle"));
  s.otherBasicStyle = BasicStyle(s);
  // Setting the optional style adds exactly one key, whose value is a nested object.
  EXPECT_EQ(s.encode().size(), 83u);
  // JSON compares whole and floating numbers by value, so this would hold for a stored 17 as well.
  EXPECT_EQ(s.encode()["fontSize"], 17.0);
  EXPECT_EQ(s.encode()["highlightBackgroundHex"], "#7E55B4");
}

// A member is taken only when its JSON type fits: the string "18" is no number and 1 is no bool,
// so both leave the default. Whole and fractional number forms are both accepted for a double.
TEST(AppearanceRecord, ReadsLeniently) {
  struct Case {
    const char* json;
    double fontSize;
    bool showPagination;
  } cases[] = {
      {R"({"fontSize": "18"})", 17, true},  {R"({"fontSize": 18})", 18, true},
      {R"({"fontSize": 18.0})", 18, true},  {R"({"fontSize": null})", 17, true},
      {R"({"showPagination": 1})", 17, true}, {R"({"showPagination": false, "fontSize": 20})", 20, false},
  };
  for (const auto& c : cases) {
    AppearanceSettings s = read(c.json);
    EXPECT_EQ(s.fontSize, c.fontSize) << c.json;
    EXPECT_EQ(s.showPagination, c.showPagination) << c.json;
  }
  // a number beyond a double never becomes infinite: the document is refused
  auto huge = AppearanceSettings::decode(std::string(R"({"fontSize": 1e999})"));
  // Either result passes: no record at all, or a record with the default size of 17.
  EXPECT_TRUE(!huge || huge->fontSize == 17);
  // The number and the quoted string are valid JSON, yet refused because the top level must be an
  // object.
  for (const char* bad : {"[]", "not json", "17", "\"text\"", ""})
    EXPECT_FALSE(AppearanceSettings::decode(std::string(bad)).has_value()) << bad;
  // unknown keys are ignored; a bad member spoils nothing else
  AppearanceSettings s = read(R"({"nope": 1, "cornerRadius": [1], "itemHeight": 30})");
  EXPECT_EQ(s.cornerRadius, 7);
  EXPECT_EQ(s.itemHeight, 30);
}

// Without the key, decorations count as enabled when an image is in use. Which frame images count
// depends on the mode: "pieces" looks at framePieces, so frameImage alone gives false there. A key
// that is present but mistyped, like 1, is not derived and gives the default false.
TEST(AppearanceRecord, DerivesDecorationsWhenTheKeyIsMissing) {
  struct Case {
    const char* json;
    bool enabled;
  } cases[] = {
      {R"({})", false},
      {R"({"backgroundImage": "bg.png"})", true},
      {R"({"backgroundImage": "bg.png", "decorationsEnabled": false})", false},
      {R"({"widgetImage": "w.gif"})", true},
      {R"({"frameMode": "pieces", "framePieces": {"top": "t.png"}})", true},
      {R"({"frameMode": "pieces", "frameImage": "f.png"})", false},
      {R"({"frameImage": "f.png"})", true},
      {R"({"decorationsEnabled": 1, "backgroundImage": "bg.png"})", false},
  };
  for (const auto& c : cases) EXPECT_EQ(read(c.json).decorationsEnabled, c.enabled) << c.json;
}

// Weight 0 is a value of its own and passes unchanged, while other weights are held to 100-900: 50
// becomes 100, but -5 becomes 0. Alignments snap to 0, 0.5 or 1, and a value halfway between two
// stops goes to 0.5, as 0.25 and 0.75 show. Slices are rounded to whole numbers and capped at 1e6.
TEST(AppearanceRecord, ClampsEveryRange) {
  struct Case {
    // A pointer to member lets one loop set and check a different field in each row.
    double AppearanceSettings::*field;
    double in, out;
  } cases[] = {
      {&AppearanceSettings::fontSize, 40, 28},
      {&AppearanceSettings::fontSize, 11, 11},
      {&AppearanceSettings::fontSize, 5, 11},
      {&AppearanceSettings::highlightFontWeight, -5, 0},
      {&AppearanceSettings::highlightFontWeight, 50, 100},
      {&AppearanceSettings::highlightFontWeight, 950, 900},
      {&AppearanceSettings::labelFontWeight, 0, 0},
      {&AppearanceSettings::backgroundAlign, 0.25, 0.5},
      {&AppearanceSettings::backgroundAlign, 0.2, 0},
      {&AppearanceSettings::backgroundAlign, 0.76, 1},
      {&AppearanceSettings::widgetAnchor, 0.75, 0.5},
      {&AppearanceSettings::frameSliceTop, 2.5, 3},
      {&AppearanceSettings::frameSliceTop, -1.2, 0},
      {&AppearanceSettings::frameSliceTop, 1000, 1000},
      {&AppearanceSettings::shadowOffsetY, -30, -20},
      {&AppearanceSettings::badgeScale, 0.1, 0.5},
      {&AppearanceSettings::backgroundMaskOpacity, 1, 0.95},
      {&AppearanceSettings::widgetX, 1e9, 600},
      {&AppearanceSettings::frameScale, 0, 0.25},
      // numbers that are not finite never reach the panel's geometry
      {&AppearanceSettings::cornerRadius, NAN, 0},
      {&AppearanceSettings::itemHeight, INFINITY, 44},
      {&AppearanceSettings::itemHeight, -INFINITY, 18},
      {&AppearanceSettings::frameSliceLeft, NAN, 0},
      {&AppearanceSettings::frameSliceLeft, INFINITY, 1e6},
  };
  for (const auto& c : cases) {
    AppearanceSettings s;
    s.*c.field = c.in;
    // The comparison is exact and NaN equals nothing, so a NaN that slipped through clamping would
    // fail here.
    EXPECT_EQ(s.clamped().*c.field, c.out) << c.in;
  }
  AppearanceSettings s;
  s.shadowMode = "System";
  s.backgroundFit = "";
  // Differs from a valid mode only by its capital letter and still falls back to "whole", so
  // matching is case-sensitive.
  s.frameMode = "Pieces";
  s.frameEdge = "repeat";
  AppearanceSettings c = s.clamped();
  EXPECT_EQ(c.shadowMode, "system");
  EXPECT_EQ(c.backgroundFit, "height");
  EXPECT_EQ(c.frameMode, "whole");
  EXPECT_EQ(c.frameEdge, "tile");
  EXPECT_EQ(s.shadowMode, "System");  // the receiver is unchanged
}

TEST(AppearanceRecord, SavesSortedClampedAndAtomically) {
  // Neither the base directory nor the two levels below it exist yet, so save() has to create the
  // whole chain.
  auto dir = tempDir("save") / "nested" / "Zavo";
  AppearanceSettings s;
  s.fontSize = 40;
  std::string error;
  ASSERT_TRUE(s.save(dir, &error)) << error;
  // Clamping applies to the copy that is written: the file gets 28 while the record in memory
  // keeps 40.
  EXPECT_EQ(s.fontSize, 40);
  std::string text = slurp(dir / "appearance.json");
  json j = json::parse(text);
  EXPECT_EQ(j["fontSize"], 28.0);
  EXPECT_FALSE(j.contains("otherBasicStyle"));
  // Searches the raw text because only that shows the order of keys in the file.
  EXPECT_LT(text.find("\"backgroundAlign\""), text.find("\"backgroundFit\""));
  // Parsing sorts object keys, so this and the last key below tell which names are smallest and
  // largest, not how the file was laid out.
  EXPECT_EQ(j.items().begin().key(), "backgroundAlign");
  std::string lastKey;
  for (auto it = j.begin(); it != j.end(); ++it) lastKey = it.key();
  EXPECT_EQ(lastKey, "widgetY");
  // reading back and writing again gives the same bytes
  AppearanceSettings back = AppearanceSettings::loadOrDefault(dir);
  EXPECT_EQ(back.fontSize, 28);
  ASSERT_TRUE(back.save(dir));
  // Holds because clamping a clamped record changes nothing and the key order is fixed.
  EXPECT_EQ(slurp(dir / "appearance.json"), text);
  // a directory that cannot be made is an error and writes nothing
  EXPECT_FALSE(s.save("/proc/zavo-no-such/dir", &error));
  EXPECT_FALSE(error.empty());
  // The call returns the base directory above "nested" and has already emptied it by then.
  std::filesystem::remove_all(tempDir("save"));
}

TEST(AppearanceRecord, LoadFallsBackToTheDefault) {
  auto dir = tempDir("load");
  std::filesystem::create_directories(dir);
  EXPECT_EQ(AppearanceSettings::loadOrDefault(dir), AppearanceSettings::zavoDefault());
  // The temporary stream is closed at the end of the statement, so the text is on disk before the
  // next line loads it.
  std::ofstream(dir / "appearance.json") << "[1, 2]";
  EXPECT_EQ(AppearanceSettings::loadOrDefault(dir), AppearanceSettings::zavoDefault());
  // Opening the file again truncates it, so nothing of the earlier array remains. This text is a
  // valid object, so its bad values are repaired one by one instead of the whole record being
  // replaced.
  std::ofstream(dir / "appearance.json") << R"({"fontSize": 99, "shadowMode": "odd"})";
  AppearanceSettings s = AppearanceSettings::loadOrDefault(dir);
  EXPECT_EQ(s.fontSize, 28);
  EXPECT_EQ(s.shadowMode, "system");
  std::filesystem::remove_all(dir);
}

TEST(BasicStyle, CopiesAppliesAndReads) {
  AppearanceSettings s;
  s.backgroundImage = "bg.png";
  s.showModelBadge = false;
  s.fontSize = 21;
  AppearanceSettings same = s;
  // Copying a style out and applying it to the same record must change nothing.
  BasicStyle(same).apply(same);
  EXPECT_EQ(same, s);

  // The preset replaces the size 21 with its own 17, but the background image and the badge switch
  // are not part of the style and stay.
  BasicStyle(AppearanceSettings::wechatDefault()).apply(s);
  EXPECT_EQ(s.backgroundImage, "bg.png");
  EXPECT_FALSE(s.showModelBadge);
  EXPECT_FALSE(s.showPagination);
  EXPECT_EQ(s.fontSize, 17);
  EXPECT_EQ(s.highlightBackgroundHex, "#00B175");

  // showModelBadge and backgroundImage are no style members, so they are ignored inside the nested
  // object and must not leak into the outer record either.
  AppearanceSettings r = read(R"({"otherBasicStyle": {"fontSize": 20, "showModelBadge": false,
                                  "backgroundImage": "x.png"}})");
  ASSERT_TRUE(r.otherBasicStyle);
  // Members missing from the nested object take the record defaults, so only the size differs from
  // the default style.
  BasicStyle expected(AppearanceSettings::zavoDefault());
  expected.fontSize = 20;
  EXPECT_EQ(*r.otherBasicStyle, expected);
  EXPECT_TRUE(r.showModelBadge);
  EXPECT_TRUE(r.backgroundImage.empty());
  // A style of the wrong type is dropped while the record around it is still read.
  EXPECT_FALSE(read(R"({"otherBasicStyle": 3})").otherBasicStyle);

  json e = BasicStyle(AppearanceSettings()).encode();
  EXPECT_EQ(e.size(), 42u);
  EXPECT_FALSE(e.contains("showCommentText"));
  EXPECT_TRUE(e.contains("highlightShadowSpread"));
}

TEST(BasicStyle, NestedStylesAreNotRead) {
  // A style holding a style, 100,000 deep (built by moves: a copy would recurse).
  json inner = json{{"fontSize", 20}};
  for (int k = 0; k < 100000; ++k) {
    json outer = json::object();
    // Moving passes the whole chain on in one step, so each round costs the same however deep it
    // already is.
    outer["otherBasicStyle"] = std::move(inner);
    inner = std::move(outer);
  }
  // Only the outermost level gets 19; the 20 sits 100,000 levels down. The style one level in has
  // no members of its own besides the nested one, so it must equal the default style with size 17.
  inner["fontSize"] = 19;
  auto r = AppearanceSettings::decode(inner);
  ASSERT_TRUE(r && r->otherBasicStyle);
  EXPECT_EQ(r->fontSize, 19);
  EXPECT_EQ(*r->otherBasicStyle, BasicStyle(AppearanceSettings::zavoDefault()));

  // The same as text in appearance.json: refused as too deep, the panel keeps its default.
  std::string text;
  for (int k = 0; k < 2000; ++k) text += R"({"otherBasicStyle":)";
  // The braces balance, with 2000 openings, an inner "{}" and 2000 closings, so a refusal comes
  // from the depth and not from the syntax.
  text += "{}" + std::string(2000, '}');
  EXPECT_FALSE(AppearanceSettings::decode(text));
  auto dir = tempDir("deep");
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "appearance.json") << text;
  EXPECT_EQ(AppearanceSettings::loadOrDefault(dir), AppearanceSettings::zavoDefault());
  std::filesystem::remove_all(dir);
}

TEST(Presets, DifferOnlyWhereListed) {
  EXPECT_EQ(AppearanceSettings::zavoDefault(), AppearanceSettings());
  EXPECT_EQ(AppearanceSettings::darkMinimal().highlightBackgroundHex,
            AppearanceSettings::wechatDefault().highlightBackgroundHex);
  EXPECT_EQ(AppearanceSettings::lightMinimal().highlightBackgroundHex, "#0A84FF");
  EXPECT_EQ(AppearanceSettings::darkMinimal().panelBackgroundHex, "#242528");
  for (const auto* p : {&AppearanceSettings::wechatDefault(), &AppearanceSettings::lightMinimal(),
                        &AppearanceSettings::darkMinimal()}) {
    // Puts the preset's basic style on a default record; if the result equals the preset, no
    // record-only member differs.
    AppearanceSettings rest = AppearanceSettings::zavoDefault();
    BasicStyle(*p).apply(rest);
    EXPECT_EQ(rest, *p);  // every difference lies in the basic style
    EXPECT_FALSE(p->decorationsEnabled);
  }
}

// What an entry lacks or has mistyped comes from the frame-wide values, not from FramePart's
// defaults: "bottom" gets scale 3 and stretch from the frame. Entries that are not objects, like 7
// and [1], are dropped.
TEST(FrameParts, ReadLenientlyFromTheFrameWideValues) {
  AppearanceSettings s = read(R"({"frameScale": 3, "frameEdge": "stretch", "framePixelated": true,
    "frameParts": {"top": {"x": 5}, "left": 7, "right": [1], "bottom": {"scale": "big", "edge": "repeat"},
                   "middle": {"scale": 1.5, "edge": "tile"}}})");
  ASSERT_EQ(s.frameParts.count("top"), 1u);
  // The positions are scale, x, y, edge, pixelated, removeBackground and restorePixels; only x
  // comes from the entry.
  EXPECT_EQ(s.frameParts["top"], (FramePart{3, 5, 0, SkinFrameEdge::stretch, true, false, true}));
  // Uses count() because indexing the map would insert the missing entry.
  EXPECT_EQ(s.frameParts.count("left"), 0u);
  EXPECT_EQ(s.frameParts.count("right"), 0u);
  // If "bottom" had been dropped, indexing would create a part of scale 2, so 3 also shows that
  // the entry was read.
  EXPECT_EQ(s.frameParts["bottom"].scale, 3);
  EXPECT_EQ(s.frameParts["bottom"].edge, SkinFrameEdge::stretch);
  EXPECT_EQ(s.frameParts["middle"].scale, 1.5);
  EXPECT_EQ(s.clamped().frameParts.count("middle"), 1u);  // unknown keys stay as they are
  EXPECT_TRUE(FramePart::decodeStrict(FramePart{}.encode()).has_value());
  // One key of the seven is not enough for the strict reader.
  EXPECT_FALSE(FramePart::decodeStrict(json{{"scale", 1}}).has_value());
}

TEST(FrameParts, EffectivePartOfAPiece) {
  AppearanceSettings s;
  s.frameMode = "pieces";
  // No image is set for the piece, so the fixed part applies and the frame-wide scale 2 and tile
  // edge are ignored.
  EXPECT_EQ(s.part(FramePiece::top), (FramePart{0.5, 0, 0, SkinFrameEdge::stretch, false, false, false}));
  s.framePieces["top"] = "t.png";
  EXPECT_EQ(s.part(FramePiece::top), s.frameWidePart());
  s.frameParts["top"] = FramePart{1, 2, 3, SkinFrameEdge::tile, true, true, true};
  EXPECT_EQ(s.part(FramePiece::top).x, 2);
  // The entry for "top" is still stored, but "whole" mode does not look at it.
  s.frameMode = "whole";
  EXPECT_EQ(s.part(FramePiece::top), s.frameWidePart());
}

// A smooth part's scale is capped at 2, so 4 becomes 2. A pixelated part needs a whole scale of at
// least 1, so 2.5 becomes 3 and 0.2 becomes 1. Offsets are held to 64 either way.
TEST(FrameParts, Normalised) {
  struct Case {
    FramePart in;
    double scale, x, y;
  } cases[] = {
      {{4, 0, 0, SkinFrameEdge::tile, false, false, false}, 2, 0, 0},
      {{2.5, 0, 0, SkinFrameEdge::tile, true, false, false}, 3, 0, 0},
      {{0.2, 0, 0, SkinFrameEdge::tile, true, false, false}, 1, 0, 0},
      {{1, 100, -100, SkinFrameEdge::tile, false, false, false}, 1, 64, -64},
  };
  for (const auto& c : cases) {
    AppearanceSettings s;
    // Without an image the part would be removed by clamping and the lookup below would return a
    // new default part.
    s.framePieces["top"] = "t.png";
    s.frameParts["top"] = c.in;
    FramePart out = s.clamped().frameParts["top"];
    EXPECT_EQ(out.scale, c.scale);
    EXPECT_EQ(out.x, c.x);
    EXPECT_EQ(out.y, c.y);
  }
  AppearanceSettings none;
  none.frameParts["top"] = FramePart{};
  EXPECT_TRUE(none.clamped().frameParts.empty());
  // Has an image but no entry, so clamping creates one from the frame-wide scale 5, which the
  // smooth limit cuts to 2; once pixelated, 5 is allowed.
  AppearanceSettings left;
  left.framePieces["left"] = "l.png";
  left.frameScale = 5;
  auto parts = left.clamped().frameParts;
  ASSERT_EQ(parts.size(), 1u);
  EXPECT_EQ(parts["left"].scale, 2);
  left.framePixelated = true;
  EXPECT_EQ(left.clamped().frameParts["left"].scale, 5);
  int corners = 0;
  for (FramePiece p : kAllFramePieces) corners += isCorner(p);
  EXPECT_EQ(corners, 4);
  EXPECT_TRUE(isCorner(FramePiece::bottomRight));
  EXPECT_FALSE(isCorner(FramePiece::top));
}

TEST(Conversion, Colours) {
  // Equals none of the valid results, so a refused text cannot be mistaken for a parsed one.
  ui::Color fallback{0.1, 0.2, 0.3, 0.4};
  ui::Color purple{0x7E / 255.0, 0x55 / 255.0, 0xB4 / 255.0, 1};
  struct Case {
    const char* hex;
    ui::Color out;
  } cases[] = {
      {"#7E55B4", purple},       {"  7e55b4\n", purple},   {"##7E55B4", purple},
      {"#7E#55B4", purple},      {"#7E55B4CC", purple.withAlpha(204 / 255.0)},
      {"#FFF", fallback},        {"#12345", fallback},    {"#GGGGGG", fallback},
      {"", fallback},
  };
  for (const auto& c : cases) EXPECT_EQ(AppearanceSettings::nsColor(c.hex, fallback), c.out) << c.hex;
  // Half of 255 is 127.5, which rounds up to 128, or 80 in hex. Alpha is written only when below
  // 1, and channels outside 0 to 1 are cut to the nearest end.
  EXPECT_EQ(AppearanceSettings::hexString({1, 0.5, 0, 1}), "#FF8000");
  EXPECT_EQ(AppearanceSettings::hexString({1, 0.5, 0, 0.5}), "#FF800080");
  EXPECT_EQ(AppearanceSettings::hexString({1.2, -0.1, 0, 1}), "#FF0000");
}

TEST(Conversion, WeightsAndFonts) {
  EXPECT_EQ(AppearanceSettings::nsWeight(50), -0.8);
  EXPECT_EQ(AppearanceSettings::nsWeight(100), -0.8);
  EXPECT_EQ(AppearanceSettings::nsWeight(200), -0.6);
  EXPECT_EQ(AppearanceSettings::nsWeight(400), 0);
  // Halfway between 0 at weight 400 and 0.23 at 500. Interpolation may round, hence the tolerant
  // comparison; the stops themselves are compared exactly.
  EXPECT_DOUBLE_EQ(AppearanceSettings::nsWeight(450), 0.115);
  EXPECT_EQ(AppearanceSettings::nsWeight(900), 0.62);
  EXPECT_EQ(AppearanceSettings::nsWeight(1200), 0.62);
  // The two conversions must undo each other at all nine hundreds.
  for (int w = 100; w <= 900; w += 100)
    EXPECT_EQ(AppearanceSettings::qtWeight(AppearanceSettings::nsWeight(w)), w);

  AppearanceSettings s;
  s.fontFamily = "   ";
  QFont f = s.resolvedFont(17, 600);
  // The general font depends on the machine, so the expected family is looked up and not written
  // out.
  EXPECT_EQ(f.family(), QFontDatabase::systemFont(QFontDatabase::GeneralFont).family());
  EXPECT_EQ(f.pointSizeF(), 17);
  EXPECT_EQ(f.weight(), 600);
  s.fontFamily = "No Such Family Anywhere";
  // QFont reports the requested family even when it is not installed, so this passes only if the
  // missing family was replaced.
  EXPECT_EQ(s.resolvedFont(12, 400).family(), f.family());
  // Runs only where this font is installed. The spaces around the name must be trimmed before the
  // lookup.
  if (QFontDatabase::hasFamily("Noto Sans CJK SC")) {
    s.fontFamily = " Noto Sans CJK SC ";
    QFont cjk = s.resolvedFont(14, 700);
    EXPECT_EQ(cjk.family(), "Noto Sans CJK SC");
    EXPECT_EQ(cjk.weight(), 700);
  }
}

TEST(ThemeMotion, FindsMovingThemes) {
  auto dir = tempDir("motion");
  // Image names in the record are resolved inside the "skins" subdirectory.
  std::filesystem::create_directories(dir / "skins");
  testing::writeTinyGif(dir / "skins" / "anim.gif", {10, 10, 10});
  testing::writeTinyGif(dir / "skins" / "still.gif", {-1});
  std::ofstream(dir / "anim..gif") << "x";

  AppearanceSettings s;
  s.widgetImage = "anim.gif";
  EXPECT_FALSE(ThemeMotion::isAnimated(s, dir));  // decorations off
  s.decorationsEnabled = true;
  EXPECT_TRUE(ThemeMotion::isAnimated(s, dir));
  s.widgetImage = "still.gif";
  EXPECT_FALSE(ThemeMotion::isAnimated(s, dir));
  s.backgroundScroll = true;
  EXPECT_FALSE(ThemeMotion::isAnimated(s, dir));  // no background image to scroll
  // The image has no motion of its own; scrolling it is what makes the theme count as animated.
  s.backgroundImage = "still.gif";
  EXPECT_TRUE(ThemeMotion::isAnimated(s, dir));
  s.backgroundScroll = false;
  s.frameMode = "pieces";
  // Counts as animated although "pieces" mode is set, and the framePieces below count in "whole"
  // mode, even under a key that is no piece name.
  s.frameImage = "anim.gif";
  EXPECT_TRUE(ThemeMotion::isAnimated(s, dir));
  s.frameImage.clear();
  s.frameMode = "whole";
  s.framePieces["top"] = "missing.gif";
  s.framePieces["zz"] = "anim.gif";
  EXPECT_TRUE(ThemeMotion::isAnimated(s, dir));  // a missing file is skipped
  // The first name leads back to the existing animated file, so a false result there comes from
  // refusing the name and not from a missing file. Path separators and a leading dot are both
  // refused.
  for (const char* name : {"../skins/anim.gif", "a/anim.gif", ".anim.gif"}) {
    AppearanceSettings t;
    t.decorationsEnabled = true;
    t.widgetImage = name;
    EXPECT_FALSE(ThemeMotion::isAnimated(t, dir)) << name;
    EXPECT_FALSE(skinURL(name, dir).has_value()) << name;
  }
  // No such file was written, so the path is built from the name without requiring the file to
  // exist.
  EXPECT_EQ(skinURL("bg.png", dir), dir / "skins" / "bg.png");
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace zavo::frontend

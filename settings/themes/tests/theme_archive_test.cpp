/*
 * Builds theme archives, sound and hostile, in a temporary folder and checks what reading,
 * installing, cloning and exporting make of them. The path under test starts at TA::read, which
 * returns Contents: settings with local picture names, the image bytes, the package names, the raw
 * appearance and a digest. Contents::install writes the theme to a folder, and writePackageRecord
 * adds the record from which exportOriginal can rebuild the package. exportArchive instead packs a
 * set of settings with the pictures they name. Refusals are compared by failure kind, and costly
 * pictures are read in a measured child under a time bound.
 */
#include "settings/themes/theme_archive.h"

#include <gtest/gtest.h>
#include <QBuffer>
#include <QImage>
#include <chrono>
#include <sys/stat.h>
#include <unistd.h>

#include "settings/gallery/theme_verification.h"
#include "settings/store/zip_reader.h"
#include "settings/tests/child_memory.h"
#include "settings/tests/support.h"
#include "settings/themes/tests/theme_fixtures.h"
#include "settings/themes/theme_files.h"
#include "tests/fixtures/pictures/svg_pictures.h"

namespace zavo::settings {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;
namespace TA = ThemeArchiveFormat;
using Kind = TA::Failure::Kind;

// The environment is prepared once for the suite, while each test gets its own fixture object and
// so its own temporary folder; archive names can repeat between tests.
class ArchiveTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { test::setUpThemeEnvironment(); }
  test::TempDir dir;
};

// The failure kind of reading, or nullopt when it reads.
std::optional<Kind> readFailure(const fs::path& archive) {
  // Only the format's own Failure is turned into a kind. Another exception, such as the JSON
  // parser's, passes through, so tests that expect one call TA::read directly.
  try {
    TA::read(archive);
  } catch (const TA::Failure& f) {
    return f.kind();
  }
  return std::nullopt;
}

TEST_F(ArchiveTest, ReadsImagesUnderLocalNames) {
  // A private temporary folder, so that other tests' work folders do not count.
  const std::string savedTmp = getenv("TMPDIR") ? getenv("TMPDIR") : "";
  fs::create_directories(dir.path / "tmp");
  setenv("TMPDIR", (dir.path / "tmp").c_str(), 1);
  json a = test::archiveAppearance();
  a["backgroundImage"] = "bg.png";
  a["backgroundSource"] = "bg-src.jpg";
  a["framePieces"] = {{"top", "t.png"}};
  // The name is padded with spaces and followed by a zero-width space (the bytes e2 80 8b), all of
  // which must be gone from the author that is read back.
  a["author"] = "  Mei\xe2\x80\x8b  ";
  const std::string bg = test::pngBytes(40, 20), src = test::jpegBytes(80, 40), top = test::pngBytes(8, 4);
  // The entry unused.png is in the archive but named by no setting. It must appear neither among
  // the three images nor in the digest.
  auto zip = test::makeArchive(dir.path, "t.zip", a,
                               {{"bg.png", bg}, {"bg-src.jpg", src}, {"t.png", top}, {"unused.png", bg}});
  // The lambda gives the bound a scope of its own: it ends as the read returns, so the checks that
  // follow do not run under it.
  TA::Contents c = [&] {
    pictures::CallBound bound(pictures::kCallBound, "a theme of three pictures");  // each checked in the guard
    return TA::read(zip);
  }();
  std::string bgLocal = c.settings["backgroundImage"];
  EXPECT_TRUE(bgLocal.starts_with("01-background-") && bgLocal.ends_with(".png")) << bgLocal;
  // The prefix has 14 characters, the generated part 36 and the extension 4, so the whole name has
  // 54.
  EXPECT_EQ(bgLocal.size(), std::string("01-background-").size() + 36 + 4);
  std::string srcLocal = c.settings["backgroundSource"];
  EXPECT_TRUE(srcLocal.starts_with("01-background-original-") && srcLocal.ends_with(".jpg"));
  EXPECT_TRUE(c.settings["framePieces"]["top"].get<std::string>().starts_with("03-top-"));
  EXPECT_EQ(c.images.size(), 3u);
  EXPECT_EQ(c.images.at(bgLocal), bg);
  // packageNames leads from the local name back to the one in the package, which is what lets an
  // imported package be rebuilt later.
  EXPECT_EQ(c.packageNames.at(bgLocal), "bg.png");
  EXPECT_EQ(c.author, "Mei");
  EXPECT_FALSE(c.signature);
  EXPECT_FALSE(c.settings.contains("otherBasicStyle"));
  // The digest is taken over package paths and the appearance's raw bytes. Local names are
  // generated and must not enter it, or two reads of one archive would give different digests.
  EXPECT_EQ(c.packageDigest, ThemeVerification::packageDigest({{"appearance.json", *c.rawAppearance},
                                                               {"skins/bg.png", bg},
                                                               {"skins/bg-src.jpg", src},
                                                               {"skins/t.png", top}}));
  // Nothing of the archive is left in the temporary folder.
  EXPECT_TRUE(test::entryNames(dir.path / "tmp").empty());
  // The variable belongs to the whole process, so it is put back for later tests. The checks above
  // are EXPECTs, which do not leave the test when they fail, so this is still reached.
  if (savedTmp.empty()) {
    unsetenv("TMPDIR");
  } else {
    setenv("TMPDIR", savedTmp.c_str(), 1);
  }
}

TEST_F(ArchiveTest, WithoutImagesTheDigestCoversTheAppearanceAlone) {
  auto zip = test::makeArchive(dir.path, "plain.zip", test::archiveAppearance());
  TA::Contents c = TA::read(zip);
  EXPECT_TRUE(c.images.empty());
  EXPECT_TRUE(c.packageNames.empty());
  // The raw text is hashed, not the parsed settings written out again, since a second dump could
  // order or space the members differently.
  EXPECT_EQ(c.packageDigest, ThemeVerification::packageDigest({{"appearance.json", *c.rawAppearance}}));
}

TEST_F(ArchiveTest, FormatRules) {
  // The pixel limit holds for each picture: two 6000 squares make 72 million pixels together, yet
  // read. Frames of an animation do add up: 5000 x 5000 x 3 is 75 million and too large. Only 240
  // frames are counted, so 300 frames of 500 x 500 come to 60 million and pass, where all of them
  // would make 75 million.
  struct Case {
    const char* what;
    // An edit gets both the appearance and the pictures, so a row can name a picture and also
    // supply it, or leave it out on purpose.
    std::function<void(json&, std::map<std::string, std::string>&)> edit;
    // Without a kind the theme must read. Broken pixel data is accepted in an original but makes a
    // processed picture corrupt, while the side limit holds for originals too.
    std::optional<Kind> expected;
  } cases[] = {
      {"version 2", [](json& a, auto&) { a["zavoThemeVersion"] = 2; }, Kind::invalid},
      {"version as text", [](json& a, auto&) { a["zavoThemeVersion"] = "1"; }, Kind::invalid},
      {"no widgetImage", [](json& a, auto&) { a.erase("widgetImage"); }, Kind::invalid},
      {"fontSize as text", [](json& a, auto&) { a["fontSize"] = "17"; }, Kind::invalid},
      {"piece value not text", [](json& a, auto&) { a["framePieces"] = {{"top", 1}}; }, Kind::invalid},
      {"slice past the limit", [](json& a, auto&) { a["frameSliceTop"] = 16385; }, Kind::invalid},
      {"slice at the limit", [](json& a, auto&) { a["frameSliceTop"] = 16384; }, std::nullopt},
      {"bad piece key", [](json& a, auto& s) { a["framePieces"] = {{"middle", "m.png"}}; s["m.png"] = test::pngBytes(4, 4); }, Kind::invalid},
      {"name with ..", [](json& a, auto&) { a["backgroundImage"] = "..bg.png"; }, Kind::invalid},
      {"name with /", [](json& a, auto&) { a["backgroundImage"] = "sub/bg.png"; }, Kind::invalid},
      {"leading dot", [](json& a, auto&) { a["backgroundImage"] = ".bg.png"; }, Kind::invalid},
      {"a space", [](json& a, auto& s) { a["backgroundImage"] = "b g.png"; s["b g.png"] = test::pngBytes(4, 4); }, Kind::invalid},
      {"a wildcard", [](json& a, auto& s) { a["backgroundImage"] = "*.png"; s["a.png"] = test::pngBytes(4, 4); }, Kind::invalid},
      {"181 bytes", [](json& a, auto&) { a["backgroundImage"] = std::string(177, 'a') + ".png"; }, Kind::invalid},
      {"Chinese name", [](json& a, auto& s) { a["backgroundImage"] = "背景_2-x.png"; s["背景_2-x.png"] = test::pngBytes(4, 4); }, std::nullopt},
      {"entry missing", [](json& a, auto&) { a["backgroundImage"] = "gone.png"; }, Kind::invalid},
      {"SVG background", [](json& a, auto& s) { a["backgroundImage"] = "bg.svg"; s["bg.svg"] = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"4\" height=\"4\"/>"; }, Kind::corrupt},
      {"text as image", [](json& a, auto& s) { a["backgroundImage"] = "bg.png"; s["bg.png"] = "hello"; }, Kind::corrupt},
      {"undecodable original", [](json& a, auto& s) { a["backgroundSource"] = "o.png"; s["o.png"] = test::brokenPngBytes(4000, 4000); }, std::nullopt},
      {"undecodable processed", [](json& a, auto& s) { a["backgroundImage"] = "o.png"; s["o.png"] = test::brokenPngBytes(4000, 4000); }, Kind::corrupt},
      {"side over 16384", [](json& a, auto& s) { a["backgroundSource"] = "o.png"; s["o.png"] = test::brokenPngBytes(16385, 4); }, Kind::corrupt},
      {"animation over 64 Mpx", [](json& a, auto& s) { a["widgetSource"] = "w.png"; s["w.png"] = test::animatedPngHeader(5000, 5000, 3); }, Kind::tooLarge},
      {"two 6000 squares", [](json& a, auto& s) { a["backgroundSource"] = "a.png"; a["widgetSource"] = "b.png"; s["a.png"] = test::brokenPngBytes(6000, 6000); s["b.png"] = test::brokenPngBytes(6000, 6000); }, std::nullopt},
      {"pixelated widget from a BMP naming colours past its table", [](json& a, auto& s) { a["widgetPixelated"] = true; a["widgetImage"] = "w.png"; a["widgetSource"] = "w.bmp"; s["w.png"] = test::pngBytes(32, 32); s["w.bmp"] = test::paletteBmpBytes(32, 32, 16); }, std::nullopt},
      {"300 frames, 240 looked at", [](json& a, auto& s) { a["widgetSource"] = "w.png"; s["w.png"] = test::animatedPngHeader(500, 500, 300); }, std::nullopt},
  };
  for (const auto& c : cases) {
    // Each row starts from a fresh valid appearance, so its one edit is the only difference and
    // edits cannot add up.
    json a = test::archiveAppearance();
    std::map<std::string, std::string> skins;
    c.edit(a, skins);
    auto zip = test::makeArchive(dir.path, "case.zip", a, skins);
    EXPECT_EQ(readFailure(zip), c.expected) << c.what;
    // The next row uses the same file name, so the old archive goes first and cannot lend it any
    // entries.
    fs::remove(zip);
  }
  // Not JSON at all keeps the parser's own error.
  auto zip = test::makeArchiveText(dir.path, "text.zip", "{not json");
  EXPECT_THROW(TA::read(zip), nlohmann::json::parse_error);
  // For an absent file only some standard exception is required, not a particular failure kind.
  EXPECT_THROW(TA::read(dir.path / "absent.zip"), std::exception);
  test::writeBytes(dir.path / "fake.zip", "PK not really");
  // The file begins with the letters PK but has no zip structure behind them, so a look at the
  // first two bytes would not be enough.
  EXPECT_EQ(readFailure(dir.path / "fake.zip"), Kind::invalid);
}

// The appearance is the entry named "appearance.json": not one stored as "x.json" whose own
// header's Unicode Path field says "appearance.json", nor one the directory alone names so.
// Where both records name it so, every reader reads it as the appearance.
TEST_F(ArchiveTest, OnlyTheEntryNamedAppearanceIsTheAppearance) {
  const std::string text = test::archiveAppearance().dump();
  const std::string field = test::unicodePathField("x.json", "appearance.json");
  const struct {
    const char* what;
    // Extra fields for the entry's own header and for its directory record, set apart so that the
    // two can disagree.
    std::string local, central;
    std::optional<Kind> expected;
  } rows[] = {
      {"named so in its own header", field, "", Kind::invalid},
      {"named so in the directory", "", field, Kind::invalid},
      {"named so in both", field, field, std::nullopt},
  };
  for (const auto& row : rows) {
    // The stored name is x.json in every row. A reader going by the local header alone would
    // accept the first row, and one going by the directory alone the second; the refusals show
    // that both are compared.
    test::writeBytes(dir.path / "x.zip", test::storedZip({{"x.json", text, row.local, row.central}}));
    EXPECT_EQ(readFailure(dir.path / "x.zip"), row.expected) << row.what;
  }
}

// A theme whose last end record the reader would not take as it stands, or that puts the
// directory elsewhere than the records before it say, has no directory to check names against:
// it is refused, though its appearance is one only a reader past the directory finds.
TEST_F(ArchiveTest, ThemesWhoseDirectoryDisagreesWithTheirEndRecordAreRefused) {
  // Every fixture meets every decoy, so a new item in either list is tested against the whole of
  // the other without a change here.
  for (const auto& [fixture, zip] : test::entriesPastTheDirectory("appearance.json", test::archiveAppearance().dump())) {
    for (const auto& decoy : test::decoyEnds()) {
      test::writeBytes(dir.path / "decoy.zip", decoy.wrap(zip));
      EXPECT_EQ(readFailure(dir.path / "decoy.zip"), Kind::invalid) << fixture << ", " << decoy.what;
    }
  }
}

// The entry bound holds however the end record counts the entries: a theme whose end record
// says it holds two is walked entry by entry, refused past the bound as one that says so, and
// within it refused as well, its count not the directory's.
TEST_F(ArchiveTest, EntryBoundHoldsWhateverTheEndRecordSays) {
  const std::string text = test::archiveAppearance().dump();
  // One count sits exactly on the bound and the other one past it. Both end as invalid, the first
  // because of the false count alone.
  for (const uint64_t count : {ZipReader::kMaxEntries, ZipReader::kMaxEntries + 1}) {
    std::vector<test::ZipRecord> records = {{"appearance.json", text, "", ""}};
    // The loop starts at 1 because the appearance is already the first entry; the archive then
    // holds exactly count entries.
    for (uint64_t i = 1; i < count; ++i) records.push_back({"skins/" + std::to_string(i), "", "", ""});
    std::string zip = test::storedZip(records);
    // An end record without a comment is 22 bytes long and closes the file. The signature check
    // that follows confirms the position before any bytes are overwritten.
    const size_t end = zip.size() - 22;
    ASSERT_EQ(zip.compare(end, 4, "PK\x05\x06"), 0);
    // Offsets 8 and 10 hold the number of entries on this disk and in total, each two bytes, low
    // byte first. The length 2 is passed because the text contains a zero byte, at which a plain C
    // string would end.
    for (size_t at : {end + 8, end + 10}) zip.replace(at, 2, std::string("\x02\x00", 2));
    test::writeBytes(dir.path / "many.zip", zip);
    EXPECT_EQ(readFailure(dir.path / "many.zip"), Kind::invalid) << count;
  }
}

TEST_F(ArchiveTest, CapsHoldAgainstInflatingEntries) {
  // An appearance that inflates past its cap.
  json a = test::archiveAppearance();
  // Spaces compress very well, so the entry is small in the archive and only a cap on the inflated
  // size can catch it.
  a["padding"] = std::string(300000, ' ');
  EXPECT_EQ(readFailure(test::makeArchive(dir.path, "big.zip", a)), Kind::tooLarge);
  // Images past the shared budget: 70 MB of zeros compress to almost nothing.
  json b = test::archiveAppearance();
  b["backgroundImage"] = "bomb.png";
  // A real PNG comes first, so the start of the entry looks like an ordinary picture and the size
  // has to be noticed while inflating.
  std::string bomb = test::pngBytes(4, 4) + std::string(70 << 20, '\0');
  EXPECT_EQ(readFailure(test::makeArchive(dir.path, "bomb.zip", b, {{"bomb.png", bomb}})), Kind::tooLarge);
  // An archive file over 64 MiB.
  test::writeBytes(dir.path / "huge.zip", std::string((64 << 20) + 1, 'x'));
  // The file is one byte over the limit and not a zip at all. Getting tooLarge and not invalid
  // shows that the size is judged before the content.
  EXPECT_EQ(readFailure(dir.path / "huge.zip"), Kind::tooLarge);
}

TEST_F(ArchiveTest, SymbolicLinkEntriesYieldTheirTargetText) {
  fs::path work = dir.path / "src";
  fs::create_directories(work / "skins");
  json a = test::archiveAppearance();
  a["backgroundImage"] = "bg.png";
  test::writeBytes(work / "appearance.json", a.dump());
  fs::create_symlink("/etc/passwd", work / "skins" / "bg.png");
  // With -y zip stores the link itself, whose content is the target path as text; without it zip
  // would follow the link and pack the file behind it.
  TA::run("zip", {"-q", "-X", "-r", "-y", "link.zip", "appearance.json", "skins"}, work, 4096);
  // The path text is no picture, so it is refused as one, and the file it names is never opened
  // for its content.
  EXPECT_EQ(readFailure(work / "link.zip"), Kind::corrupt);
}

TEST_F(ArchiveTest, EncryptedEntriesAreRefusedWithoutAsking) {
  json a = test::archiveAppearance();
  a["backgroundImage"] = "bg.png";
  struct Row {
    const char* what;
    std::vector<std::string> plain, locked;  // entries zipped without and with a password
    bool link = false;  // the picture a symbolic link: the reader hands out its target unasked
  } rows[] = {
      {"all of it", {}, {"appearance.json", "skins"}},
      {"only the picture", {"appearance.json"}, {"skins"}},
      {"only the picture, a link", {"appearance.json"}, {"skins"}, true},
  };
  for (const auto& row : rows) {
    fs::path work = dir.path / "src";
    // The archive lies in this folder too. Left in place, it would keep the last row's entries,
    // since zip adds to an archive that exists.
    fs::remove_all(work);
    fs::create_directories(work / "skins");
    test::writeBytes(work / "appearance.json", a.dump());
    if (row.link) fs::create_symlink("elsewhere.png", work / "skins" / "bg.png");
    else test::writeBytes(work / "skins" / "bg.png", test::pngBytes(4, 4));
    // Two runs of zip go into the same t.zip, first without and then with a password, which is how
    // one archive comes to hold both kinds of entry.
    for (const auto* names : {&row.plain, &row.locked}) {
      if (names->empty()) continue;
      std::vector<std::string> args = {"-q", "-X", "-r", "-y"};
      if (names == &row.locked) args.insert(args.end(), {"-P", "secret"});
      args.push_back("t.zip");
      args.insert(args.end(), names->begin(), names->end());
      TA::run("zip", args, work, 4096);
    }
    // With a terminal there to ask on: 0 is refused as invalid, -1 still waiting.
    const int status = test::exitOnTerminal([&] {
      auto kind = readFailure(work / "t.zip");
      // Exit code 1 means the theme was read and 2 that it was refused for another reason, so a
      // failing row tells which of them happened.
      return kind == Kind::invalid ? 0 : kind ? 2 : 1;
    });
    EXPECT_EQ(status, 0) << row.what;
  }
}

TEST_F(ArchiveTest, Signatures) {
  json a = test::archiveAppearance();
  // The text's length is part of the file name, so each call below needs a signature of a
  // different length to get an archive of its own.
  auto read = [&](const std::string& text) {
    return TA::read(test::makeArchive(dir.path, "s" + std::to_string(text.size()) + ".zip", a, {},
                                      {{"signature.txt", text}}))
        .signature;
  };
  EXPECT_EQ(read("  abc=\n"), "abc=");
  // A signature of 4097 bytes is one too long and is dropped, while 4096 is kept. The same goes
  // for blank text and for bytes that are not UTF-8: the theme still reads, only without a
  // signature.
  EXPECT_FALSE(read(std::string(4097, 'a')));
  EXPECT_TRUE(read(std::string(4096, 'a')));
  EXPECT_FALSE(read("    "));
  EXPECT_FALSE(read("\xff\xfe"));
}

TEST_F(ArchiveTest, InstallRefusesToReplaceAndCleansUp) {
  json a = test::archiveAppearance();
  a["backgroundImage"] = "bg.png";
  a["widgetImage"] = "w.png";
  TA::Contents c = TA::read(test::makeArchive(dir.path, "t.zip", a,
                                              {{"bg.png", test::pngBytes(4, 4)}, {"w.png", test::pngBytes(2, 2)}}));
  fs::path folder = dir.path / "theme";
  // The second image's name is taken already.
  std::string second = std::prev(c.images.end())->first;
  test::writeBytes(folder / "skins" / second, "taken");
  EXPECT_THROW(c.install(folder), std::exception);
  // Only the file that was there before remains: the picture copied ahead of the clash has been
  // removed, and the occupied name was neither overwritten nor deleted by the cleanup.
  EXPECT_EQ(test::entryNames(folder / "skins"), std::vector<std::string>{second});
  EXPECT_EQ(test::readBytes(folder / "skins" / second), "taken");

  fs::path good = dir.path / "good";
  c.install(good);
  // The record is a separate step after install. It keeps the appearance byte for byte, as the
  // package digest depends on those bytes, together with the package name of each image.
  c.writePackageRecord(good);
  EXPECT_EQ(test::readBytes(good / "package" / "appearance.json"), *c.rawAppearance);
  json names = json::parse(test::readBytes(good / "package" / "names.json"));
  EXPECT_EQ(names.size(), 2u);
  EXPECT_TRUE(fs::exists(good / "appearance.json"));
}

TEST_F(ArchiveTest, SuggestedNames) {
  // The preset suffix goes in either kind of bracket, then outer spaces and control characters.
  // Only the last extension is cut, in any case of letters, so a.b.zip gives a.b. When nothing is
  // left, as in the second row, a fixed name stands in.
  const std::pair<const char*, const char*> cases[] = {
      {"/x/奶油（Zavo 外观预设）.zip", "奶油"},
      {"/x/(Zavo 外观预设).zip", "未命名外观"},
      {"/x/ Mint （Zavo 外观预设与制作教程）.ZIP", "Mint"},
      {"/x/a.b.zip", "a.b"},
      {"/x/Mi\nnt\t.zip", "Mint"},
  };
  for (const auto& [path, name] : cases) EXPECT_EQ(TA::suggestedName(path), name) << path;
}

TEST_F(ArchiveTest, ExportThenReadKeepsTheLook) {
  fs::path from = dir.path / "user";
  json a = test::archiveAppearance();
  a["backgroundImage"] = "bg-1.png";
  a["frameSource"] = "f-1.jpg";
  a["widgetImage"] = "w-1.png";
  // The style kept for the other mode belongs to the user's own settings and must not travel with
  // the theme.
  a["otherBasicStyle"] = json{{"fontSize", 20}};
  test::writeBytes(from / "skins" / "bg-1.png", test::pngBytes(30, 10));
  test::writeBytes(from / "skins" / "f-1.jpg", test::jpegBytes(12, 12));
  test::writeBytes(from / "skins" / "w-1.png", test::pngBytes(5, 5, Qt::blue));
  fs::path out = dir.path / "out.zip";
  // Trimming comes before the cut to 40 characters. In the other order the two leading spaces
  // would use up part of the 40 and leave only 38 letters.
  TA::exportArchive(a, from, out, "  " + std::string(50, 'z') + " ");
  TA::Contents c = TA::read(out);
  EXPECT_EQ(c.author, std::string(40, 'z'));
  EXPECT_EQ(c.packageNames.size(), 3u);
  // Package names are made from the picture's role and not from its file name, so f-1.jpg, the
  // frame's source, becomes 03-frame-original.jpg.
  for (const auto& [local, original] : c.packageNames) {
    EXPECT_TRUE(original == "01-background.png" || original == "03-frame-original.jpg" ||
                original == "02-widget.png") << original;
  }
  json raw = json::parse(*c.rawAppearance);
  EXPECT_EQ(raw["zavoThemeVersion"], 1);
  EXPECT_FALSE(raw.contains("otherBasicStyle"));
  fs::path installed = dir.path / "installed";
  c.install(installed);
  // The two sides use different local file names, so the content digest can match only if it goes
  // by what the names refer to.
  EXPECT_EQ(ThemeVerification::contentDigest(c.settings, installed), ThemeVerification::contentDigest(a, from));

  // No author, no member; no images, an empty skins folder.
  fs::path plain = dir.path / "plain.zip";
  TA::exportArchive(test::archiveAppearance(), from, plain, "   ");
  EXPECT_FALSE(json::parse(*TA::read(plain).rawAppearance).contains("author"));
  // The -Z1 listing prints bare entry names in archive order, so this also fixes the appearance as
  // the first entry.
  EXPECT_EQ(TA::run("unzip", {"-Z1", "plain.zip"}, dir.path, 4096), "appearance.json\nskins/\n");
}

TEST_F(ArchiveTest, ExportNeverReadsThroughLinksOrMissingFiles) {
  fs::path from = dir.path / "user";
  json a = test::archiveAppearance();
  a["backgroundImage"] = "bg.png";
  fs::create_directories(from / "skins");
  fs::path out = dir.path / "out.zip";
  // The lambda repeats the same export each time it is called; between calls only the state of the
  // skins folder changes.
  auto failure = [&] {
    try {
      TA::exportArchive(a, from, out, "");
    } catch (const TA::Failure& f) {
      return std::optional(f.kind());
    }
    return std::optional<Kind>();
  };
  EXPECT_EQ(failure(), Kind::missing);
  // A failed export leaves no output file, not even a partial one that could pass for a finished
  // theme.
  EXPECT_FALSE(fs::exists(out));
  // A private file linked into the skins folder does not travel.
  test::writeBytes(dir.path / "private.png", test::pngBytes(3, 3));
  fs::create_symlink(dir.path / "private.png", from / "skins" / "bg.png");
  // The link leads to a sound PNG, so being a link is the only ground for refusal. It counts as
  // missing, and a snapshot follows the same rule.
  EXPECT_EQ(failure(), Kind::missing);
  EXPECT_THROW(TA::snapshot(a, from), TA::Failure);
  EXPECT_FALSE(fs::exists(out));
}

TEST_F(ArchiveTest, OriginalPackagesAreRebuiltAsImported) {
  json a = test::archiveAppearance();
  a["backgroundImage"] = "背景.png";
  auto zip = test::makeArchive(dir.path, "t.zip", a, {{"背景.png", test::pngBytes(6, 6)}}, {{"signature.txt", "c2ln"}});
  TA::Contents c = TA::read(zip);
  fs::path folder = dir.path / "theme";
  c.install(folder);
  c.writePackageRecord(folder);
  fs::path out = dir.path / "again.zip";
  // The package is rebuilt from the installed pictures and the record beside them, so both install
  // and writePackageRecord must have run on this folder.
  TA::exportOriginal(folder, out, c.signature);
  TA::Contents again = TA::read(out);
  EXPECT_EQ(again.packageDigest, c.packageDigest);
  EXPECT_EQ(again.signature, "c2ln");
  // An empty signature gives an archive without one. The output path is used again, so the earlier
  // archive has to be replaced and not added to, or its signature entry would still be found.
  TA::exportOriginal(folder, out, std::string());
  EXPECT_FALSE(TA::read(out).signature);

  for (const char* bad : {"a/b.png", "..png", ".x.png", "a\nb.png"}) {
    // The key is still the right local name and only the package name is bad. These names become
    // paths inside the new archive, so they are checked again when read back from disk.
    json names = {{c.packageNames.begin()->first, bad}};
    test::writeBytes(folder / "package" / "names.json", names.dump());
    try {
      TA::exportOriginal(folder, out, std::nullopt);
      // Reached only if nothing was thrown; it records the failure and lets the remaining names be
      // tried.
      ADD_FAILURE() << bad;
    } catch (const TA::Failure& f) {
      EXPECT_EQ(f.kind(), Kind::invalid) << bad;
    }
  }
}

TEST_F(ArchiveTest, CloneImagesCopiesCompanionsAndUndoes) {
  fs::path from = dir.path / "theme", into = dir.path / "user";
  json a = test::archiveAppearance();
  a["widgetImage"] = "02-widget-x.PNG";
  a["backgroundImage"] = "bg.png";
  test::writeBytes(from / "skins" / "02-widget-x.PNG", "w");
  // The companion shares the widget picture's stem, and no setting mentions it; cloning has to
  // find it through the picture's name.
  test::writeBytes(from / "skins" / "02-widget-x.svg", "<svg/>");
  test::writeBytes(from / "skins" / "bg.png", "b");
  json result = TA::cloneImages(a, from, into);
  std::string widget = result["widgetImage"];
  // The copy gets a new name whose extension is in lower case, though the source ends in .PNG.
  EXPECT_TRUE(widget.ends_with(".png"));
  EXPECT_EQ(test::readBytes(into / "skins" / widget), "w");
  // The companion is looked up by a name derived from the picture's, so its copy must follow the
  // new name or it would be lost.
  EXPECT_EQ(test::readBytes(into / "skins" / svgCompanionName(widget)), "<svg/>");
  EXPECT_EQ(TA::referencedImages(result).count(svgCompanionName(widget)), 1u);
  // Settings without a picture hold an empty name, which must not be counted as a reference to a
  // file.
  EXPECT_EQ(TA::referencedImages(result).count(""), 0u);

  // The third of five images is missing: the first copies go again.
  fs::path other = dir.path / "other";
  json b = test::archiveAppearance();
  b["backgroundImage"] = "1.png";
  b["backgroundSource"] = "2.png";
  b["widgetImage"] = "3.png";
  b["widgetSource"] = "4.png";
  b["frameImage"] = "5.png";
  // Only 3.png is left out, so the other four cannot be what makes the clone fail.
  for (const char* n : {"1.png", "2.png", "4.png", "5.png"}) test::writeBytes(from / "skins" / n, n);
  EXPECT_THROW(TA::cloneImages(b, from, other), TA::Failure);
  EXPECT_TRUE(test::entryNames(other / "skins").empty());
}

// A processed picture inside the pixel limits reads at any depth (16-bit colour decodes at 8
// bytes a pixel).
TEST_F(ArchiveTest, DeepPicturesInsideThePixelLimitsRead) {
  json a = test::archiveAppearance();
  a["backgroundImage"] = "bg.png";
  auto zip = test::makeArchive(dir.path, "deep.zip", a, {{"bg.png", test::deepPngBytes(3000)}});
  EXPECT_EQ(readFailure(zip), std::nullopt);
}

TEST_F(ArchiveTest, HostilePicturesStayBounded) {
  // Each picture is the original of a pixelated widget, the one role decoded while reading.
  struct Row {
    const char* name;
    std::string file;
    std::string bytes;
  } rows[] = {
      {"TIFF that repeats its page, 1000 square", "w.tiff", test::tiffBytes(1000)},
      {"1-bit PNG, 8000 square", "w.png", test::monoPngBytes(8000)},
      {"one-pixel GIF on an 8000 square screen", "w.gif", test::bigScreenGifBytes(8000)},
  };
  for (int i = 0; i < int(std::size(rows)); ++i) {
    const Row& row = rows[i];
    json a = test::archiveAppearance();
    // These three settings together put the file in the role that is decoded: a pixelated widget,
    // with a small sound picture as the one shown and the hostile file as its source.
    a["widgetPixelated"] = true;
    a["widgetImage"] = "shown.png";
    a["widgetSource"] = row.file;
    auto zip = test::makeArchive(dir.path, "hostile.zip", a,
                                 {{"shown.png", test::pngBytes(32, 32)}, {row.file, row.bytes}});
    // The read happens in a child process, so its peak memory is measured apart from this one.
    // Each measured run gets its own number, and the run after the loop takes the next one free.
    auto growth = test::childPeakGrowth(i, [&] {
      pictures::CallBound bound(pictures::kCallBound, row.name);
      TA::Contents c = TA::read(zip);
      // Two images are the shown picture and its original; a companion made while reading would be
      // a third.
      return c.images.size() >= 2;  // imported, with or without a companion
    });
    // Growth is empty when the lambda did not return true, so this has to be an ASSERT: the next
    // line reads the value.
    ASSERT_TRUE(growth) << row.name << ": did not import";
    EXPECT_LT(*growth, 256ull << 20) << row.name;
    fs::remove(zip);
  }
  // As a processed picture, drawn as it is, the large screen is refused (Qt's header gives the
  // frame's size, so the decode is what stops it).
  json a = test::archiveAppearance();
  a["backgroundImage"] = "bg.gif";
  auto zip = test::makeArchive(dir.path, "screen.zip", a, {{"bg.gif", test::bigScreenGifBytes(8000)}});
  auto growth = test::childPeakGrowth(int(std::size(rows)), [&] {
    pictures::CallBound bound(pictures::kCallBound, "a processed 8000 square screen");
    // Success is the reverse of the loop's here: the lambda returns true when the theme is
    // refused.
    return readFailure(zip).has_value();
  });
  ASSERT_TRUE(growth) << "a processed 8000 square screen is not refused";
  EXPECT_LT(*growth, 256ull << 20);
}

// A picture that would crash, hang or read a file it names is refused as the theme is read,
// each read bounded as it runs and within the memory one hostile file may cost, whether it is
// drawn as it is or kept as an original; the reading process takes no signal.
TEST_F(ArchiveTest, DearVectorPicturesAreRefusedAtOnce) {
  // The same themes with an ordinary picture in its place are read: each refusal below is the
  // picture's, not the theme's.
  for (const char* field : {"backgroundImage", "backgroundSource"}) {
    json a = test::archiveAppearance();
    a["backgroundImage"] = "bg.png";
    // The order matters: for backgroundImage this replaces the name set one line earlier, while
    // for backgroundSource the sound bg.png stays as the processed picture.
    a[field] = "picture.png";
    auto zip = test::makeArchive(dir.path, "ordinary.zip", a,
                                 {{"bg.png", test::pngBytes(32, 32)}, {"picture.png", test::pngBytes(48, 48)}});
    pictures::CallBound bound(pictures::kCallBound, std::string("an ordinary picture as ") + field);
    EXPECT_EQ(readFailure(zip), std::nullopt) << "an ordinary picture as " << field;
    fs::remove(zip);
  }
  // The number runs on across both loops, so no two measured reads share one.
  int row = 0;
  for (const auto& picture : pictures::hostilePictures(dir.path / "named")) {
    for (const char* field : {"backgroundImage", "backgroundSource"}) {
      json a = test::archiveAppearance();
      a["backgroundImage"] = "bg.png";
      a[field] = "picture.png";
      // The hostile bytes go in under the same .png name as the ordinary picture did, so the name
      // cannot be the reason for refusing them.
      auto zip = test::makeArchive(dir.path, "dear.zip", a, {{"bg.png", test::pngBytes(32, 32)}, {"picture.png", picture.svg}});
      auto growth = test::childPeakGrowth(row++, [&] {
        pictures::CallBound bound(pictures::kCallBound, std::string(picture.name) + " as " + field);
        return readFailure(zip).has_value();
      });
      // Growth is also empty when the child does not finish normally, so a crash counts as a
      // failed row and not as a refusal.
      ASSERT_TRUE(growth) << picture.name << " as " << field << ": not refused";
      EXPECT_LT(*growth, 256ull << 20) << picture.name << " as " << field;
      fs::remove(zip);
    }
  }
}

TEST_F(ArchiveTest, RunStopsAtItsLimit) {
  test::writeBytes(dir.path / "big.txt", std::string(300000, 'x'));
  try {
    TA::run("unzip", {"-p", "none.zip"}, dir.path, 10);
  } catch (const TA::Failure& f) {
    EXPECT_EQ(f.kind(), Kind::invalid);
  }
  // The 300000 equal bytes pack down to very little, so the limit checked next must apply to what
  // unzip prints, not to the archive's size.
  TA::run("zip", {"-q", "-X", "b.zip", "big.txt"}, dir.path, 4096);
  try {
    TA::run("unzip", {"-p", "b.zip", "big.txt"}, dir.path, 100000);
    ADD_FAILURE();
  } catch (const TA::Failure& f) {
    // Output past the limit ends in a failure and is not cut short, so a caller cannot mistake a
    // part for the whole.
    EXPECT_EQ(f.kind(), Kind::tooLarge);
  }
  // A limit equal to the output's size is enough: the bound is inclusive.
  EXPECT_EQ(TA::run("unzip", {"-p", "b.zip", "big.txt"}, dir.path, 300000).size(), 300000u);
  // The child sees only LC_ALL.
  setenv("ZAVO_SECRET_TEST", "1", 1);
  // The env tool prints everything it was given, so an exact match shows that the variable set
  // just above was not passed on. The fixed locale also keeps the tools' behaviour independent of
  // the user's language.
  EXPECT_EQ(TA::run("env", {}, dir.path, 4096), "LC_ALL=C\n");
}

}  // namespace
}  // namespace zavo::settings

/*
 * Checks how theme content is turned into digests, how signatures over those digests are verified,
 * and how author and theme names are cleaned. The tests build on each other: plain hashes and
 * canonical JSON first, then package and content digests made from them, then signatures over the
 * digest's hex text. Expected digests are mostly put together by hand in the test, which fixes the
 * exact byte format a signer has to reproduce. The public key comes from the process-wide
 * settings, so a test that sets one relies on TearDown to restore the built-in key.
 */
#include "settings/gallery/theme_verification.h"

#include <gtest/gtest.h>
#include <sodium.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QSettings>
#include <cctype>

#include "settings/appearance/install.h"
#include "settings/tests/support.h"

namespace zavo::settings {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;
namespace TV = ThemeVerification;

class VerificationTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Static, so the folder outlives every test. The variable is set before the first QSettings is
    // used, which keeps the tests out of the user's own configuration.
    static test::TempDir config;
    setenv("XDG_CONFIG_HOME", config.path.c_str(), 1);
    test::application<QCoreApplication>();
    QCoreApplication::setOrganizationName("zavo-test");
    QCoreApplication::setApplicationName("verification");
    installPanelAppearance();
  }
  void TearDown() override { QSettings().remove(TV::kPublicKeySetting); }

  void writeSkin(const std::string& name, const std::string& bytes) {
    fs::create_directories(dir.path / "skins");
    test::writeText(dir.path / "skins" / name, bytes);
  }

  test::TempDir dir;
};

// A new signing key for each object, so nothing signed with it can match the built-in key.
struct KeyPair {
  unsigned char pk[crypto_sign_PUBLICKEYBYTES];
  unsigned char sk[crypto_sign_SECRETKEYBYTES];
  KeyPair() {
    // sodium_init returns 1 when the library is already initialised, so only a negative result is
    // a failure.
    if (sodium_init() < 0) std::abort();
    crypto_sign_keypair(pk, sk);
  }
  std::string publicBase64() const { return TV::encodeBase64(std::string((const char*)pk, sizeof pk)); }
  // Signs the message's bytes as they are; callers pass the digest as hex text.
  std::string sign(const std::string& message) const {
    unsigned char sig[crypto_sign_BYTES];
    crypto_sign_detached(sig, nullptr, (const unsigned char*)message.data(), message.size(), sk);
    return TV::encodeBase64(std::string((const char*)sig, sizeof sig));
  }
};

TEST_F(VerificationTest, Sha256Hex) {
  EXPECT_EQ(TV::sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(TV::sha256Hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST_F(VerificationTest, PackageDigestOrdersPathsByCodePoint) {
  // A package without files still has a digest, that of the tag alone.
  EXPECT_EQ(TV::packageDigest({}), TV::sha256Hex(TV::kPackageDigestTag));
  EXPECT_EQ(std::string(TV::kPackageDigestTag).size(), 18u);
  EXPECT_EQ(std::string(TV::kContentDigestTag).size(), 14u);
  // '-' (0x2D) sorts before '/' (0x2F), so "skins-b.png" precedes "skins/a.png"; walking folder by
  // folder could give the opposite order. Each file adds its path, a space, its hash and a line
  // break.
  std::map<std::string, std::string> files = {{"skins/a.png", "A"}, {"skins-b.png", "B"}};
  std::string text = std::string(TV::kPackageDigestTag) + "skins-b.png " + TV::sha256Hex("B") +
                     "\n" + "skins/a.png " + TV::sha256Hex("A") + "\n";
  EXPECT_EQ(TV::packageDigest(files), TV::sha256Hex(text));
  // A decomposed name sorts by its composed form: "é" (U+00E9) after "z".
  std::map<std::string, std::string> accents = {{"e\xcc\x81.png", "1"}, {"z.png", "2"}};
  // By raw bytes "e" (0x65) would come before "z" (0x7A). Only the order uses the composed form;
  // the line itself keeps the path's decomposed bytes.
  std::string accentText = std::string(TV::kPackageDigestTag) + "z.png " + TV::sha256Hex("2") +
                           "\n" + "e\xcc\x81.png " + TV::sha256Hex("1") + "\n";
  EXPECT_EQ(TV::packageDigest(accents), TV::sha256Hex(accentText));
}

TEST_F(VerificationTest, CanonicalJsonVectors) {
  // Whole numbers lose their fraction (17.0 becomes 17) and -0.0 becomes 0. Keys sort by code, so
  // "Z" (0x5A), "_" (0x5F), "a" (0x61). Slashes and Chinese characters stay unescaped.
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {R"({"b":1.0,"a":[0.35,true,null,"x\n"],"c":{"z":-3,"y":1e-7}})",
       R"({"a":[0.35,true,null,"x\n"],"b":1,"c":{"y":1e-07,"z":-3}})"},
      {R"({"size":17.0,"w":400,"neg":-0.0,"big":1e300})", R"({"big":1e+300,"neg":0,"size":17,"w":400})"},
      {R"(["/","\u0001","中文","\"\\"])", R"(["/","\u0001","中文","\"\\"])"},
      {R"({"Z":1,"a":2,"_":3})", R"({"Z":1,"_":3,"a":2})"},
  };
  for (const auto& c : cases) EXPECT_EQ(canonicalJson(json::parse(c.in)), c.out) << c.in;
  // NaN has no JSON form and 0xFF is not valid UTF-8; both give no result instead of an exception
  // or replacement text.
  EXPECT_FALSE(canonicalJson(json(std::nan(""))));
  EXPECT_FALSE(canonicalJson(json(std::string("\xff"))));
}

TEST_F(VerificationTest, ContentDigestWithoutImagesIsTagAndJson) {
  json settings = AppearanceRecord::standard().defaultValue();
  auto digest = TV::contentDigest(settings, dir.path);
  ASSERT_TRUE(digest);
  // Rebuilds the digest's input by hand: values clamped, the other basic style left out and the
  // image names blanked, since names are not part of the look.
  json copy = *AppearanceRecord::standard().decodeClamped(settings);
  copy.erase("otherBasicStyle");
  for (const char* f : {"backgroundImage", "backgroundSource", "widgetImage", "widgetSource",
                        "frameImage", "frameSource"}) {
    copy[f] = "";
  }
  EXPECT_EQ(*digest, TV::sha256Hex(TV::kContentDigestTag + *canonicalJson(copy)));
}

TEST_F(VerificationTest, ContentDigestFollowsLookNotNames) {
  json settings = AppearanceRecord::standard().defaultValue();
  settings["backgroundImage"] = "bg.png";
  settings["framePieces"] = {{"top", "t.png"}, {"left", "l.png"}};
  writeSkin("bg.png", "background");
  writeSkin("t.png", "top");
  writeSkin("l.png", "left");
  auto first = TV::contentDigest(settings, dir.path);
  ASSERT_TRUE(first);

  // The same look under other file names.
  test::TempDir other;
  fs::create_directories(other.path / "skins");
  test::writeText(other.path / "skins" / "b2.png", "background");
  test::writeText(other.path / "skins" / "x.png", "top");
  test::writeText(other.path / "skins" / "y.png", "left");
  json renamed = settings;
  renamed["backgroundImage"] = "b2.png";
  renamed["framePieces"] = {{"top", "x.png"}, {"left", "y.png"}};
  // Only the file names differ. The digest takes in the pictures' bytes and the frame piece each
  // belongs to.
  EXPECT_EQ(TV::contentDigest(renamed, other.path), first);

  // Other basic style and values past their limits change nothing.
  json variant = settings;
  variant["otherBasicStyle"] = json{{"fontSize", 30}};
  // 1000 and 1001 are both clamped to the same maximum, so the digests agree. That maximum differs
  // from the default size, so neither equals the first digest. Only one side has another basic
  // style, which shows it is ignored.
  variant["fontSize"] = 1000;
  json atLimit = settings;
  atLimit["fontSize"] = 1001;
  EXPECT_EQ(TV::contentDigest(variant, dir.path), TV::contentDigest(atLimit, dir.path));
  EXPECT_NE(TV::contentDigest(variant, dir.path), first);

  // One changed byte of a frame piece does.
  writeSkin("t.png", "tOp");
  EXPECT_NE(TV::contentDigest(settings, dir.path), first);
}

TEST_F(VerificationTest, BadImageNamesCountAsNoImage) {
  json none = AppearanceRecord::standard().defaultValue();
  auto base = TV::contentDigest(none, dir.path);
  writeSkin("a.png", "x");
  // The hidden file and the one in the subfolder really exist, so those names are turned down for
  // their form and not because nothing is there.
  writeSkin(".hidden.png", "x");
  fs::create_directories(dir.path / "skins" / "sub");
  test::writeText(dir.path / "skins" / "sub" / "a.png", "x");
  for (const char* name : {"sub/a.png", "../skins/a.png", ".hidden.png", "missing.png"}) {
    json s = none;
    s["widgetImage"] = name;
    EXPECT_EQ(TV::contentDigest(s, dir.path), base) << name;
  }
  json s = none;
  // The counterpart: a plain name of an existing file does change the digest, so the equalities
  // above are not trivially true.
  s["widgetImage"] = "a.png";
  EXPECT_NE(TV::contentDigest(s, dir.path), base);
}

TEST_F(VerificationTest, SignaturesByTheConfiguredKey) {
  KeyPair keys;
  const std::string digest = TV::sha256Hex("package");
  const std::string signature = keys.sign(digest);
  EXPECT_EQ(TV::officialPublicKey(), TV::kBuiltInPublicKey);
  EXPECT_FALSE(TV::verifySignature(signature, digest));  // not the built-in key's

  QSettings().setValue(TV::kPublicKeySetting, QString::fromStdString(keys.publicBase64()));
  EXPECT_TRUE(TV::verifySignature(signature, digest));

  std::string raw;
  // Turns each pair of hex digits into one byte: 64 characters become the 32 raw bytes of the
  // hash.
  for (size_t i = 0; i < digest.size(); i += 2) raw.push_back(char(std::stoi(digest.substr(i, 2), nullptr, 16)));
  std::string upper = digest;
  for (char& c : upper) c = char(std::toupper(c));
  std::string wrapped = signature.substr(0, 40) + "\n" + signature.substr(40);
  // Every case is one small step from the valid pair. The signed text must be exactly the
  // lower-case hex digest, and the signature strict base64 with nothing before, inside or missing
  // at the end.
  struct Case {
    std::string signature, digest;
    const char* what;
  } cases[] = {
      {keys.sign(raw), digest, "over the raw bytes"},
      {keys.sign(upper), digest, "over upper-case hex"},
      {signature, upper, "checked against upper-case hex"},
      {wrapped, digest, "with a line break"},
      {signature.substr(0, signature.size() - 1), digest, "without padding"},
      {" " + signature, digest, "with a leading space"},
      {"", digest, "empty"},
      {keys.sign(digest + "\n"), digest, "over another text"},
  };
  for (const auto& c : cases) EXPECT_FALSE(TV::verifySignature(c.signature, c.digest)) << c.what;

  // A configured key that does not decode makes verification return false; it does not throw.
  QSettings().setValue(TV::kPublicKeySetting, "not base64!");
  EXPECT_FALSE(TV::verifySignature(signature, digest));
}

// Padding must be exact and no line break is skipped. Empty input is valid and gives an empty
// string, which differs from the missing result of a refused one.
TEST_F(VerificationTest, StrictBase64) {
  EXPECT_EQ(TV::decodeBase64("aGk="), "hi");
  EXPECT_FALSE(TV::decodeBase64("aGk"));
  EXPECT_FALSE(TV::decodeBase64("aG\nk="));
  EXPECT_FALSE(TV::decodeBase64("aGk=="));
  EXPECT_EQ(TV::decodeBase64(""), "");
}

TEST_F(VerificationTest, FolderHashesSkipCachesAndLinks) {
  writeSkin("a.png", "a");
  test::writeText(dir.path / "meta.json", "{}");
  test::writeText(dir.path / ".verify.json", "{}");
  fs::create_directories(dir.path / ".thumbs");
  test::writeText(dir.path / ".thumbs" / "t.png", "t");
  fs::create_directories(dir.path / "sub");
  // meta.json is left out only at the top of the folder; one in a subfolder is hashed like any
  // other file.
  test::writeText(dir.path / "sub" / "meta.json", "m");
  // Following this link would read without end, so links are skipped and not opened.
  fs::create_symlink("/dev/zero", dir.path / "skins" / "zero.png");
  fs::create_symlink(dir.path / "sub", dir.path / "linked");
  auto hashes = TV::folderHashes(dir.path);
  ASSERT_TRUE(hashes);
  EXPECT_EQ(*hashes, (std::map<std::string, std::string>{{"skins/a.png", TV::sha256Hex("a")},
                                                         {"sub/meta.json", TV::sha256Hex("m")}}));
  EXPECT_FALSE(TV::folderHashes(dir.path / "absent"));
  // A root folder that is itself a link gives no result, just like one that does not exist.
  EXPECT_FALSE(TV::folderHashes(dir.path / "linked"));

  // Root can read a file whatever its permissions, so the check makes sense only for other users.
  // One unreadable file voids the whole result, because leaving it out would hide it from the
  // comparison.
  if (geteuid() != 0) {
    fs::permissions(dir.path / "skins" / "a.png", fs::perms::none);
    EXPECT_FALSE(TV::folderHashes(dir.path));
  }
}

TEST_F(VerificationTest, SanitizedAuthor) {
  // The zero-width space and the bell are removed wherever they stand, then blanks at both ends
  // are trimmed.
  EXPECT_EQ(TV::sanitizedAuthor("  Ma\xe2\x80\x8bry\a \n"), "Mary");
  std::string fifty(50, 'x');
  EXPECT_EQ(TV::sanitizedAuthor(fifty), std::string(40, 'x'));
  // A family emoji of seven scalars counts as one character.
  std::string family = "\xf0\x9f\x91\xa8\xe2\x80\x8d\xf0\x9f\x91\xa9\xe2\x80\x8d\xf0\x9f\x91\xa7";
  std::string longName;
  for (int i = 0; i < 45; ++i) longName += "\xe4\xb8\xad";  // 中
  // Counts what a reader sees as characters: the whole family is one, and one Chinese character
  // makes two.
  EXPECT_EQ(TV::prefixGraphemes(family + longName, 2), family + "\xe4\xb8\xad");
  // The joiner is a format character: removed before the cut.
  EXPECT_EQ(TV::sanitizedAuthor(family), "\xf0\x9f\x91\xa8\xf0\x9f\x91\xa9\xf0\x9f\x91\xa7");
  EXPECT_EQ(TV::sanitizedAuthor("\t\t"), "");
  // The cut right behind a blank leaves no blank at the end: cleaning twice is cleaning once.
  EXPECT_EQ(TV::sanitizedAuthor(std::string(39, 'x') + " y"), std::string(39, 'x'));
  const std::string cleaned[] = {std::string(39, 'x') + " y", std::string(39, 'x') + "\xe3\x80\x80\xe3\x80\x80y",
                                 "  Ma\xe2\x80\x8bry\a \n", fifty, family + longName};
  for (const std::string& s : cleaned) EXPECT_EQ(TV::sanitizedAuthor(TV::sanitizedAuthor(s)), TV::sanitizedAuthor(s)) << s;
}

TEST_F(VerificationTest, SanitizedName) {
  const std::string family = "\xf0\x9f\x91\xa8\xe2\x80\x8d\xf0\x9f\x91\xa9";
  // Unlike an author, a name keeps its blanks, even at the ends, and its joiners, while control
  // characters and line breaks go. The explicit length of 5 keeps the zero byte in the input,
  // which would otherwise end at "Mi".
  const std::pair<std::string, std::string> rows[] = {
      {std::string("Mi\0nt", 5), "Mint"},
      {"Mi\nnt\r\n", "Mint"},
      {"a\tb\x7f", "ab"},
      {"a\xe2\x80\xa8" "b\xe2\x80\xa9", "ab"},  // line and paragraph separators
      {" 奶油 " + family, " 奶油 " + family},  // blanks and joiners stay
  };
  for (const auto& [in, out] : rows) EXPECT_EQ(TV::sanitizedName(in), out) << in;
}

TEST_F(VerificationTest, LegacySet) {
  const auto& set = TV::legacyOfficialDigests();
  EXPECT_EQ(set.size(), 5u);
  // The digests are compared as text with lower-case hex, so an entry with a capital letter or a
  // wrong length could never match.
  for (const auto& d : set) {
    EXPECT_EQ(d.size(), 64u);
    EXPECT_EQ(d.find_first_not_of("0123456789abcdef"), std::string::npos);
  }
  std::set<std::string> mine = {"x"};
  // The replacement holds for the whole process until nullptr brings the built-in set back.
  TV::setLegacyOfficialDigestsForTesting(&mine);
  EXPECT_EQ(TV::legacyOfficialDigests(), mine);
  TV::setLegacyOfficialDigestsForTesting(nullptr);
  EXPECT_EQ(TV::legacyOfficialDigests().size(), 5u);
}

}  // namespace
}  // namespace zavo::settings

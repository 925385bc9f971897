/*
 * Checks how a gallery catalog's JSON text becomes themes and which faults make the decoder throw.
 * The tests start from one minimal valid entry, change single members, wrap the entries in a
 * catalog object and decode the dumped text. A misshapen appearance is dropped from its theme,
 * while the other malformed members tried here fail the whole catalog. The last test pins the
 * error texts shown to users.
 */
#include "settings/gallery/gallery_catalog.h"

#include <gtest/gtest.h>

#include "settings/appearance/install.h"
#include "settings/tests/support.h"

namespace zavo::settings {
namespace {

using nlohmann::json;

json entry() {
  return json{{"id", "t1"}, {"name", "One"}, {"author", "A"}, {"version", "1.0"},
              {"package", {{"path", "p/t1.zip"}, {"size", 10}, {"sha256", "AB"}}}};
}

std::string catalog(const json& themes, json version = 1) {
  return json{{"schemaVersion", version}, {"themes", themes}}.dump();
}

// Returns an empty string when nothing was thrown, so a caller can compare with "" to mean that
// decoding succeeded.
std::string decodeError(const std::string& bytes) {
  try {
    GalleryCatalog::decode(bytes);
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

class CatalogTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { installPanelAppearance(); }
};

TEST_F(CatalogTest, EntryDefaults) {
  auto c = GalleryCatalog::decode(catalog(json::array({entry()})));
  ASSERT_EQ(c.themes.size(), 1u);
  const auto& t = c.themes[0];
  EXPECT_EQ(t.minAppVersion, "0.0.0");
  EXPECT_TRUE(t.tags.empty());
  EXPECT_EQ(t.description, "");
  EXPECT_EQ(t.previews, GalleryCatalog::Previews{});
  EXPECT_FALSE(t.animated);
  EXPECT_FALSE(t.appearance);
  EXPECT_EQ(t.package, (GalleryCatalog::Package{"p/t1.zip", 10, "AB"}));
}

TEST_F(CatalogTest, FullEntry) {
  json e = entry();
  e["minAppVersion"] = "2.1";
  e["tags"] = {"pixel", "dark"};
  e["description"] = "d";
  e["packageDigest"] = "pd";
  e["contentDigest"] = nullptr;  // null counts as absent
  e["signature"] = "sig";
  e["previews"] = {{"background", "bg.png"}, {"frameTop", "ft.png"}};
  e["appearance"] = {{"fontSize", 100}};
  e["animated"] = true;
  e["unknown"] = {1, 2};
  std::string fifty;
  // The character takes three bytes in UTF-8, so the 150-byte author is expected back as 120
  // bytes: the cut falls after 40 characters, not at a byte count.
  for (int i = 0; i < 50; ++i) fifty += "字";
  e["author"] = fifty;
  // The explicit length 6 keeps the trailing NUL in the string; without it the literal would end
  // at that byte.
  e["name"] = std::string("Mi\nnt\0", 6);  // shown on one line
  // Copies the theme, because the catalog it comes from is a temporary that dies at the end of
  // this statement.
  auto t = GalleryCatalog::decode(catalog(json::array({e}))).themes[0];
  EXPECT_EQ(t.name, "Mint");
  EXPECT_EQ(t.minAppVersion, "2.1");
  EXPECT_EQ(t.tags, (std::vector<std::string>{"pixel", "dark"}));
  EXPECT_EQ(t.packageDigest, "pd");
  EXPECT_FALSE(t.contentDigest);
  EXPECT_EQ(t.previews.background, "bg.png");
  EXPECT_FALSE(t.previews.widget);
  EXPECT_TRUE(t.animated);
  ASSERT_TRUE(t.appearance);
  EXPECT_EQ((*t.appearance)["fontSize"], 28);  // clamped
  EXPECT_EQ(t.author.size(), 40u * 3);
}

TEST_F(CatalogTest, AppearanceOfTheWrongShapeIsAbsent) {
  json e = entry();
  e["appearance"] = json::array({1});
  json other = entry();
  other["id"] = "t2";
  auto c = GalleryCatalog::decode(catalog(json::array({e, other})));
  ASSERT_EQ(c.themes.size(), 2u);
  EXPECT_FALSE(c.themes[0].appearance);
}

// One bad entry is enough: the third case puts a valid entry first and still expects an exception,
// not a shorter list.
TEST_F(CatalogTest, WholeCatalogFails) {
  json noPackage = entry();
  noPackage.erase("package");
  json nullName = entry();
  nullName["name"] = nullptr;
  json badSize = entry();
  badSize["package"]["size"] = 1.5;
  json badTags = entry();
  badTags["tags"] = {"a", 1};
  const std::string cases[] = {
      json{{"themes", json::array()}}.dump(),
      json{{"schemaVersion", 1}}.dump(),
      catalog(json::array({entry(), noPackage})),
      catalog(json::array({nullName})),
      catalog(json::array({badSize})),
      catalog(json::array({badTags})),
      catalog(json::array(), "1"),
      "[]",
      "{",
  };
  for (const auto& c : cases) {
    EXPECT_THROW(GalleryCatalog::decode(c), CatalogDecodeError) << c;
    EXPECT_NE(decodeError(c), "") << c;
  }
}

TEST_F(CatalogTest, OnlySchemaVersionOne) {
  EXPECT_EQ(decodeError(catalog(json::array(), 2)), "画廊索引版本不受支持，请更新 Zavo");
  EXPECT_EQ(decodeError(catalog(json::array(), 0)), "画廊索引版本不受支持，请更新 Zavo");
  // A float 1.0 counts as version 1, while the string "1" in the test above is a decode error.
  EXPECT_EQ(decodeError(catalog(json::array(), 1.0)), "");
}

TEST_F(CatalogTest, ErrorTexts) {
  using K = OnlineGalleryError::Kind;
  EXPECT_STREQ(OnlineGalleryError::badStatus(404).what(), "画廊服务器返回 404");
  EXPECT_STREQ(OnlineGalleryError(K::tooLarge).what(), "外观包过大");
  EXPECT_STREQ(OnlineGalleryError(K::sizeMismatch).what(), "下载的外观包不完整或已被改动");
  EXPECT_STREQ(OnlineGalleryError(K::hashMismatch).what(), "下载的外观包不完整或已被改动");
  EXPECT_STREQ(OnlineGalleryError(K::signatureMismatch).what(), "外观包内容与官方签名不符，已拒绝安装");
}

}  // namespace
}  // namespace zavo::settings

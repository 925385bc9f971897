/*
 * Pins the stored forms of a local theme's metadata and of the theme order, and the keys that tie
 * local themes to catalog entries. Metadata is decoded from small JSON texts with a supplied
 * moment that fills in absent dates, then encoded and read back to show that nothing is lost.
 * Other tests fix the order and raw names of the sources and filters, since both lists are
 * compared element by element.
 */
#include "settings/gallery/gallery_meta.h"

#include <gtest/gtest.h>

namespace zavo::settings {
namespace {

using nlohmann::json;

// A fixed moment lets the tests compare defaulted dates exactly, which the real clock would not
// allow.
const GalleryDate kNow = *parseInternetDate("2026-01-02T03:04:05Z");

TEST(GalleryMetaTest, OnlyIdAndNameGetTheDefaults) {
  auto meta = GalleryThemeMeta::decode(std::string(R"({"id":"a","name":"A"})"), kNow);
  ASSERT_TRUE(meta);
  GalleryThemeMeta expected;
  expected.id = "a";
  expected.name = "A";
  expected.createdAt = expected.updatedAt = kNow;
  EXPECT_EQ(*meta, expected);
  EXPECT_EQ(meta->source, GalleryThemeSource::custom);
  EXPECT_EQ(meta->version, "1.0.0");
  EXPECT_FALSE(meta->fileHashes);
}

// Each row is spliced into an object that already has a valid id and name, so the row alone
// decides the result. Null counts as absent, unknown members are ignored, and a known member of
// the wrong type rejects the whole document. Dates need a time zone, whole seconds and a real
// calendar day.
TEST(GalleryMetaTest, ReaderAcceptsAndRejects) {
  struct Case {
    const char* members;
    bool accepted;
  } cases[] = {
      {R"("favorite":null)", true},
      {R"("favorite":"yes")", false},
      {R"("source":"gallery")", true},
      {R"("source":"online")", false},
      {R"("source":1)", false},
      {R"("createdAt":"2024-05-01T08:30:00Z")", true},
      {R"("createdAt":"2024-05-01T08:30:00+08:00")", true},
      {R"("createdAt":"2024-05-01T08:30:00.5Z")", false},
      {R"("createdAt":"2024-05-01T08:30:00")", false},
      {R"("createdAt":"2024-02-30T08:30:00Z")", false},
      {R"("createdAt":1714552200)", false},
      {R"("fileHashes":{"a.png":"00"})", true},
      {R"("fileHashes":{"a.png":1})", false},
      {R"("fileHashes":[])", false},
      {R"("legacyOfficial":1)", false},
      {R"("galleryId":null,"signature":null)", true},
      {R"("unknown":[1,2])", true},
  };
  for (const auto& c : cases) {
    std::string doc = std::string(R"({"id":"a","name":"A",)") + c.members + "}";
    EXPECT_EQ(GalleryThemeMeta::decode(doc, kNow).has_value(), c.accepted) << c.members;
  }
  EXPECT_FALSE(GalleryThemeMeta::decode(std::string(R"({"name":"A"})"), kNow));
  EXPECT_FALSE(GalleryThemeMeta::decode(std::string(R"({"id":"a","name":null})"), kNow));
  EXPECT_FALSE(GalleryThemeMeta::decode(std::string("[]"), kNow));
  EXPECT_FALSE(GalleryThemeMeta::decode(std::string("{"), kNow));
}

TEST(GalleryMetaTest, OffsetDatesReadAsTheSameMoment) {
  EXPECT_EQ(parseInternetDate("2024-05-01T08:30:00+08:00"), parseInternetDate("2024-05-01T00:30:00Z"));
  // An offset without a colon is read too, and the writer turns 08:30 at +0800 into 00:30 in UTC.
  EXPECT_EQ(formatInternetDate(*parseInternetDate("2024-05-01T08:30:00+0800")), "2024-05-01T00:30:00Z");
}

TEST(GalleryMetaTest, WriterSortsKeysAndOmitsUnsetMembers) {
  GalleryThemeMeta meta;
  meta.id = "x";
  meta.name = "名字";
  meta.createdAt = meta.updatedAt = kNow;
  json written = json::parse(meta.encode());
  std::vector<std::string> keys;
  // The parsed object keeps its keys sorted by itself, so this list proves which keys were written
  // but says nothing about their order in the text.
  for (auto it = written.begin(); it != written.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"author", "createdAt", "favorite", "id", "legacyOfficial",
                                            "name", "source", "updatedAt", "version"}));
  // The text itself is in that order, not only the parsed object.
  std::string text = meta.encode();
  EXPECT_LT(text.find("\"author\""), text.find("\"createdAt\""));
  EXPECT_LT(text.find("\"updatedAt\""), text.find("\"version\""));
  EXPECT_EQ(written["createdAt"], "2026-01-02T03:04:05Z");

  meta.galleryId = "g";
  meta.contentDigest = "c";
  meta.signature = "s";
  meta.packageDigest = "p";
  meta.fileHashes = std::map<std::string, std::string>{{"skins/b.png", "2"}, {"a.png", "1"}};
  meta.favorite = true;
  meta.legacyOfficial = true;
  meta.source = GalleryThemeSource::gallery;
  text = meta.encode();
  // The search finds the first match anywhere in the text, so the short names id and name carry
  // their quotes to match a whole key.
  const char* order[] = {"author", "contentDigest", "createdAt", "favorite", "fileHashes",
                         "galleryId", "\"id\"", "legacyOfficial", "\"name\"", "packageDigest",
                         "signature", "source", "updatedAt", "version"};
  for (size_t i = 1; i < std::size(order); ++i) {
    EXPECT_LT(text.find(order[i - 1]), text.find(order[i])) << order[i];
  }
  EXPECT_LT(text.find("a.png"), text.find("skins/b.png"));
  // Both dates are in the text, so the current time passed here must not show up in the result.
  EXPECT_EQ(GalleryThemeMeta::decode(text, galleryNow()), meta);
}

TEST(GalleryMetaTest, SourcesAndFiltersInTheirOrder) {
  std::vector<std::string> sources, filters;
  for (auto s : kAllGalleryThemeSources) sources.push_back(rawValue(s));
  for (auto f : kAllGalleryFilters) filters.push_back(rawValue(f));
  EXPECT_EQ(sources, (std::vector<std::string>{"imported", "custom", "gallery"}));
  EXPECT_EQ(filters, (std::vector<std::string>{"all", "official", "favorites", "imported", "custom"}));
  EXPECT_EQ(title(GalleryThemeSource::gallery), "画廊");
  EXPECT_EQ(title(GalleryFilter::favorites), "收藏");
  EXPECT_FALSE(galleryFilterFromRaw("All"));
  EXPECT_EQ(gallerySourceFromRaw("imported"), GalleryThemeSource::imported);
}

TEST(GalleryMetaTest, OrderFile) {
  EXPECT_FALSE(decodeThemeOrder(R"({"a":1})"));
  EXPECT_FALSE(decodeThemeOrder(R"(["a",1])"));
  EXPECT_FALSE(decodeThemeOrder("not json"));
  // Duplicates survive decoding; GalleryOrdering::merge is what copes with a repeated key.
  EXPECT_EQ(decodeThemeOrder(R"(["b","a","b"])"), (std::vector<std::string>{"b", "a", "b"}));
  EXPECT_EQ(encodeThemeOrder({"x", "y"}), R"(["x","y"])");
}

TEST(GalleryMetaTest, KeysOfLinkedAndUnlinkedThemes) {
  auto item = [](const char* id, std::optional<std::string> galleryId) {
    GalleryThemeItem i;
    i.meta.id = id;
    i.meta.galleryId = galleryId;
    return i;
  };
  // Two local themes share the catalog id g: the first takes G:g and the second falls back to its
  // local key L:b, which keeps the keys unique.
  EXPECT_EQ(GalleryOrdering::keys({item("a", "g"), item("b", "g"), item("c", std::nullopt)}),
            (std::vector<std::string>{"G:g", "L:b", "L:c"}));
  // A local id equal to a fallback key's text never collides with a catalog key.
  EXPECT_EQ(GalleryOrdering::keys({item("g", std::nullopt), item("h", "g")}),
            (std::vector<std::string>{"L:g", "G:g"}));
}

}  // namespace
}  // namespace zavo::settings

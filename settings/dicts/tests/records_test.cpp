// Records, messages, labels and the catalog's entry rules.
#include <gtest/gtest.h>

#include "settings/dicts/dict_catalog.h"
#include "settings/dicts/dict_records.h"

namespace zavo::settings::dicts {
namespace {

// Unknown codes and formats come back unchanged, so a newer core's code still shows up as
// something. In failure(), an error code in the JSON replaces the whole message, while a missing
// or empty one falls back to the given text plus the status: 4 has words of its own, 8 is shown as
// a number.
TEST(DictRecords, MessagesAndLabels) {
  EXPECT_FALSE(describe(""));
  EXPECT_EQ(describe("scel_no_pinyin"), "搜狗词库文件已损坏或格式不对");
  EXPECT_EQ(describe("brand_new"), "brand_new");
  EXPECT_EQ(failure(4, "", "操作失败"), "操作失败：文件不存在");
  EXPECT_EQ(failure(5, R"({"error":"write_failed"})", "操作失败"), "写入用户目录失败");
  EXPECT_EQ(failure(8, "", "操作失败"), "操作失败（错误码 8）");
  EXPECT_EQ(failure(4, R"({"error":""})", "x"), "x：文件不存在");
  EXPECT_EQ(formatLabel("scel"), "搜狗词库");
  EXPECT_EQ(formatLabel("odd"), "odd");
  EXPECT_EQ(sourceLabel("file"), "原有读音");
  EXPECT_EQ(sourceLabel("char"), "自动推断");
}

// Tabs and Unicode spaces, such as the ideographic and no-break ones, are cut at both ends. Line
// breaks are not, and they also protect whatever lies behind them.
TEST(DictRecords, TrimKeepsLineBreaks) {
  EXPECT_EQ(trimSpaces(" \t\u3000\u00a0名字\u2003 "), "名字");
  EXPECT_EQ(trimSpaces("\n名字\n"), "\n名字\n");
  EXPECT_EQ(trimSpaces("\u3000\t "), "");
  EXPECT_EQ(trimSpaces("a b"), "a b");
}

// Units go by thousands, and precision grows with the unit: whole KB, one decimal for MB, two for
// GB. So 1500 bytes is 1.5 KB and shows as 2 KB.
TEST(DictRecords, ByteCounts) {
  EXPECT_EQ(byteCount(999), "999 字节");
  EXPECT_EQ(byteCount(1500), "2 KB");
  EXPECT_EQ(byteCount(2'345'678), "2.3 MB");
  EXPECT_EQ(byteCount(1'234'567'890), "1.23 GB");
}

TEST(DictRecords, AddonCatalogIsAllOrNothing) {
  const std::string one =
      R"({"id":"extra_words","title":"T","source":"S","license":"L","url":"https://h/x","sha256":"AB","size":3,"weight":"preserve"})";
  auto ok = decodeAddonCatalog(R"({"addons":[)" + one + "]}");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->size(), 1u);
  std::string noSize = one;
  // The nine characters are the comma, the quoted key, the colon and the digit, so the entry stays
  // valid JSON and lacks only its size.
  noSize.erase(noSize.find(R"(,"size":3)"), 9);
  // A good entry next to a bad one doesn't save the catalog: the whole result is empty, not a list
  // of one.
  EXPECT_FALSE(decodeAddonCatalog(R"({"addons":[)" + one + "," + noSize + "]}"));
  std::string badId = one;
  badId.replace(badId.find("extra_words"), 11, "../evil");
  EXPECT_FALSE(decodeAddonCatalog(R"({"addons":[)" + badId + "]}"));
  EXPECT_FALSE(decodeAddonCatalog("[]"));
}

// An id starts with a lower-case letter and has at most 40 characters; the last good one has 40
// and the last bad one 41. "staging" fits the pattern but is refused as a reserved name.
TEST(DictIds, Rule) {
  for (const char* good : {"a", "a1_-", "abcdefghijabcdefghijabcdefghijabcdefghij"}) EXPECT_TRUE(isValidDictId(good)) << good;
  for (const char* bad : {"", "1a", "A", "staging", "a/b", "a.b", "abcdefghijabcdefghijabcdefghijabcdefghijk"})
    EXPECT_FALSE(isValidDictId(bad)) << bad;
}

// The address must be https on the configured host, with exactly an owner and a repository and the
// ending .git. Dots inside a name are fine, but ".." as a name is not.
TEST(PackCatalog, GithubSlug) {
  GitHubHosts h;
  EXPECT_EQ(PackCatalog::githubSlug("https://github.com/morveth/zavo-dicts.git", h), "morveth/zavo-dicts");
  EXPECT_EQ(PackCatalog::githubSlug("https://github.com/a.b/c_d.git", h), "a.b/c_d");
  for (const char* bad :
       {"https://github.com/morveth/zavo-dicts", "https://github.com/a/b/c.git",
        "https://github.com/../b.git", "https://github.com//b.git", "https://gitlab.com/a/b.git",
        "http://github.com/a/b.git", "https://github.com/a/b c.git", "https://github.com/.git"})
    EXPECT_FALSE(PackCatalog::githubSlug(bad, h)) << bad;
}

TEST(PackCatalog, EntryRules) {
  GitHubHosts h;
  RemotePack p{"main", "https://github.com/morveth/zavo-dicts.git", std::string(40, 'a'),
               "https://github.com/morveth/zavo-dicts/releases/download/v1/pack.zip",
               std::string(64, 'F'), 1'048'576};
  EXPECT_TRUE(PackCatalog::validEntry(p, h)) << "upper-case sha256 is accepted";
  // Both limits are inclusive: 1,048,576 and 512,000,000 pass, and one byte beyond either fails.
  struct Case {
    int64_t size;
    bool ok;
  } sizes[] = {{1'048'576, true}, {1'048'575, false}, {512'000'000, true}, {512'000'001, false}};
  for (auto c : sizes) {
    RemotePack q = p;
    q.size = c.size;
    EXPECT_EQ(PackCatalog::validEntry(q, h), c.ok) << c.size;
  }
  RemotePack upper = p;
  // Unlike the sha256, the commit id must be in lower case.
  upper.commit = std::string(40, 'A');
  EXPECT_FALSE(PackCatalog::validEntry(upper, h));
  // The download must lie under the repository owner's folder on the same host. "/morveth/../x"
  // leaves it once resolved, escaped dots and slashes are refused, and "morvethx" shares only its
  // first letters with the owner.
  for (const char* url : {"https://github.com/morveth/../x/pack.zip", "https://github.com/morveth/%2e%2e/x",
                          "https://github.com/morveth%2f..%2fx", "https://github.com/morvethx/a",
                          "https://evil.com/morveth/a", "https://u@github.com/morveth/a"}) {
    RemotePack q = p;
    q.url = url;
    EXPECT_FALSE(PackCatalog::validEntry(q, h)) << url;
  }
  RemotePack dots = p;
  // Dot segments alone are no reason to refuse: this resolves to /morveth/a/c.zip, which is still
  // in the owner's folder.
  dots.url = "https://github.com/morveth/a/./b/../c.zip";
  EXPECT_TRUE(PackCatalog::validEntry(dots, h));
}

TEST(PackCatalog, TimesCompareAsTimes) {
  auto a = PackCatalog::parseTime("2025-01-02T03:04:05Z");
  auto b = PackCatalog::parseTime("2025-01-02T03:04:05.5Z");
  auto c = PackCatalog::parseTime("2025-01-02T03:04:06Z");
  ASSERT_TRUE(a && b && c);
  EXPECT_LT(*a, *b);  // as text "…05.5Z" sorts before "…05Z"
  EXPECT_LT(*b, *c);
  // Only the form with "T" and "Z" is read. A space, a zone offset or a point without digits gives
  // no time at all rather than a guess.
  EXPECT_FALSE(PackCatalog::parseTime("2025-01-02 03:04:05Z"));
  EXPECT_FALSE(PackCatalog::parseTime("2025-01-02T03:04:05+01:00"));
  EXPECT_FALSE(PackCatalog::parseTime("2025-01-02T03:04:05.Z"));
}

}  // namespace
}  // namespace zavo::settings::dicts

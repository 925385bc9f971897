// Pinyin readings and the deleted-word reply bodies.
#include <gtest/gtest.h>

#include "settings/ui/pinyin.h"
#include "settings/ui/reply_records.h"

namespace zavo::settings {
namespace {

// Checks pure text functions, so no application is needed. The pinyin half tests single tokens and
// the reading made for a word. The reply half decodes JSON bodies into records: a missing required
// field or a wrong type rejects the whole body, while unknown keys are ignored. readListReply()
// builds on those decoders and turns a status and a body into either a list or a message for the
// user.
TEST(Pinyin, TokensAreAsciiLettersOnly) {
  for (const char* t : {"hao", "Ni", "lv"}) EXPECT_TRUE(PinyinHelper::isPinyinToken(t)) << t;
  for (const char* t : {"", "hǎo", "hao3", "ni-hao", "ni hao", "好"})
    EXPECT_FALSE(PinyinHelper::isPinyinToken(t)) << t;
}

TEST(Pinyin, AutoReadingIsTonelessAndSpaced) {
  // The vowel ü is written v, so 绿 gives "lv". Punctuation, digits and outer white space are
  // dropped, but Latin letters stay in lower case, so "A股" gives "a gu".
  struct Case { const char* word; const char* reading; } cases[] = {
      {"你好", "ni hao"},      {"绿", "lv"},         {"女", "nv"},
      {" 中国\n", "zhong guo"}, {"你，好3！", "ni hao"}, {"A股", "a gu"},
      {" \n\t", ""},           {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(PinyinHelper::autoPinyin(c.word), c.reading) << c.word;
}

TEST(ReplyRecords, RestoreAndErrorBodies) {
  auto r = DeletedWordRestoreResponse::decode(
      R"({"restored":false,"readonly":false,"error":"正在部署或同步词库，请稍后重试"})");
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->restored);
  EXPECT_FALSE(r->alreadyRestored);
  EXPECT_EQ(r->error, "正在部署或同步词库，请稍后重试");
  // "restored" is required. "readonly" may be absent, but with the wrong type it fails the whole
  // body. A null error counts as no error.
  EXPECT_FALSE(DeletedWordRestoreResponse::decode(R"({"readonly":true})"));
  EXPECT_FALSE(DeletedWordRestoreResponse::decode(R"({"restored":true,"readonly":"no"})"));
  EXPECT_TRUE(DeletedWordRestoreResponse::decode(R"({"restored":true,"error":null,"x":1})"));

  auto e = ErrorBody::decode(R"({"error":"正在部署或同步词库，请稍后重试"})");
  ASSERT_TRUE(e);
  EXPECT_EQ(e->error, "正在部署或同步词库，请稍后重试");
  // An empty object is a valid body without a message, unlike the array below, which is no object
  // at all.
  e = ErrorBody::decode("{}");
  ASSERT_TRUE(e);
  EXPECT_FALSE(e->error);
  EXPECT_FALSE(ErrorBody::decode("not json"));
  EXPECT_FALSE(ErrorBody::decode("[]"));
}

TEST(ReplyRecords, ListRejectsAnyBadEntry) {
  const std::string good = R"({"dict":"u","code":"ni hao","raw_code":"ni hao ","text":"你好","readonly":false})";
  auto body = [](const std::string& entries) {
    return R"({"entries":[)" + entries +
           R"(],"total":1,"all_total":3,"offset":0,"limit":50,"readonly":false,"any_readonly":true,"extra":"x"})";
  };
  auto list = DeletedWordsListResponse::decode(body(good));
  ASSERT_TRUE(list);
  ASSERT_EQ(list->entries.size(), 1u);
  // The id joins dict, raw code and text with tabs. The raw code keeps its trailing space, so
  // trimming it would change the id.
  EXPECT_EQ(list->entries[0].id(), "u\tni hao \t你好");
  EXPECT_EQ(list->allTotal, 3);
  EXPECT_TRUE(list->anyReadonly);

  // The second entry has no raw_code, and one bad entry rejects the whole list instead of being
  // left out. The next case fails on a "readonly" given as a string.
  EXPECT_FALSE(DeletedWordsListResponse::decode(
      body(good + R"(,{"dict":"u","code":"a","text":"啊","readonly":false})")));
  EXPECT_FALSE(DeletedWordsListResponse::decode(
      body(R"({"dict":"u","code":"a","raw_code":"a","text":"啊","readonly":"false"})")));
  EXPECT_FALSE(DeletedWordsListResponse::decode(R"({"entries":[],"total":0})"));

  auto a = DeletedWordEntry::decode(good);
  // Code and readonly differ from the first entry but the ids match, so neither of them is part of
  // an entry's identity.
  auto b = DeletedWordEntry::decode(
      R"({"dict":"u","code":"nihao","raw_code":"ni hao ","text":"你好","readonly":true})");
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->id(), b->id());
}

TEST(ReplyRecords, ListReplyMessages) {
  EXPECT_EQ(readListReply(3, R"({"error":"词库只读"})", "读取失败").error, "词库只读");
  // Without a message in the body the fallback text is used with the status in brackets. A message
  // from the body is shown alone, as above.
  EXPECT_EQ(readListReply(3, "{}", "读取失败").error, "读取失败（3）");
  EXPECT_EQ(readListReply(3, "garbage", "读取失败").error, "读取失败（3）");
  // Status 0 is not enough: a body that does not decode as a list still gives an error and no
  // list.
  EXPECT_TRUE(readListReply(0, "{}", "读取失败").error);
  EXPECT_FALSE(readListReply(0, "{}", "读取失败").list);
}

}  // namespace
}  // namespace zavo::settings

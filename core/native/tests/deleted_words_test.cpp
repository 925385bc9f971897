// Listing and restoring deleted words over librime user databases in a temporary user folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/api/core.h"
#include "core/api/deleted_words.h"
#include "core/api/tests/harness.h"
#include "core/native/tests/user_dict_fixture.h"
#include "core/native/user_dict.h"

namespace zavo::input {
namespace {

using native::test::fetch;
using native::test::value;
using nlohmann::json;

// Calls the functions on the core state directly, without a session or typed keys. The databases
// are written by hand, so each record's count and the exact spacing of its code are known.
class DeletedWords : public ::testing::Test {
 protected:
  // Forces the gate open whatever librime is running. A record is a code, a tab and the text; a
  // negative value marks it deleted. Alpha therefore has four deleted words and one live one (好,
  // value 2), and beta has one. The codes come with and without a trailing space on purpose, and
  // 你好 is in both dictionaries.
  void SetUp() override {
    native::set_user_dict_access_for_test(true);
    ASSERT_TRUE(native::test::write_dict("alpha",
                                         {{"ni hao \t你好", value(-1)},
                                          {"ni\t泥", value(-1)},
                                          {"ni hao ma \t你好吗", value(-3)},
                                          {"ni hao\t拟好", value(-1)},
                                          {"hao \t好", value(2)}},
                                         "4"));
    ASSERT_TRUE(native::test::write_dict("beta", {{"ni hao \t你好", value(-1)}}, "9"));
    // Neither is a dictionary.
    std::filesystem::create_directory(h.user().path() / ".hidden.userdb");
    // A plain file, where the hidden entry is a folder. The exact "dicts" array in
    // SearchRanksAndOrders fails if either is taken for a dictionary.
    std::ofstream(h.user().path() / "plain.userdb") << "x";
  }
  // Releases the listing's state while h still owns the core it is reached through, then removes
  // the forced gate so it does not carry over to other tests.
  void TearDown() override {
    release_deleted_words_state_locked(state());
    native::set_user_dict_access_for_test(std::nullopt);
  }
  // A borrowed pointer, valid as long as h lives.
  RimeCoreState* state() { return h.core()->rime.get(); }

  json list(const char* query, int32_t offset = 0, int32_t limit = 0) {
    char* out = nullptr;
    EXPECT_EQ(rime_core_deleted_words_list_json(state(), query, offset, limit, &out),
              ZAVO_STATUS_OK);
    if (!out) return json();
    json j = json::parse(out);
    zavo_string_free(out);
    return j;
  }
  // Puts the dictionary in front of the text, as 你好 alone could be alpha's or beta's.
  std::vector<std::string> texts(const json& j) {
    std::vector<std::string> out;
    for (const auto& e : j["entries"])
      out.push_back(e["dict"].get<std::string>() + ":" + e["text"].get<std::string>());
    return out;
  }
  // A refused restore can carry json too, with its error or readonly flag, so the answer is parsed
  // whatever the status. It is an empty json when the call gave none.
  json restore(const char* dict, const char* raw, const char* text, ZavoStatus expect) {
    char* out = nullptr;
    EXPECT_EQ(rime_core_deleted_word_restore_json(state(), dict, raw, text, &out), expect)
        << dict << raw << text;
    if (!out) return json();
    json j = json::parse(out);
    zavo_string_free(out);
    return j;
  }

  zavo::test::CoreHarness h;
};

TEST_F(DeletedWords, SearchRanksAndOrders) {
  // A null query lists everything by dictionary and then by code: ni, ni hao twice, ni hao ma,
  // then beta. The live 好 is left out.
  const json all = list(nullptr);
  EXPECT_EQ(texts(all), (std::vector<std::string>{"alpha:泥", "alpha:你好", "alpha:拟好",
                                                  "alpha:你好吗", "beta:你好"}));
  EXPECT_EQ(all["total"], 5);
  EXPECT_EQ(all["all_total"], 5);
  EXPECT_EQ(all["readonly"], false);
  EXPECT_EQ(all["any_readonly"], false);
  EXPECT_EQ(all["dicts"], json::parse(R"([
      {"name":"alpha","readonly":false,"readable":true,"deleted_count":4},
      {"name":"beta","readonly":false,"readable":true,"deleted_count":1}])"));
  // Entry 1 is alpha's 你好. The displayed code loses its trailing space while raw_code keeps it, as
  // a restore needs the stored key.
  const json& first = all["entries"][1];
  EXPECT_EQ(first["code"], "ni hao");
  EXPECT_EQ(first["raw_code"], "ni hao ");
  EXPECT_EQ(first["readonly"], false);

  struct Case {
    const char* query;
    std::vector<std::string> want;
  };
  // Matches on the whole code or text come before longer ones, across dictionaries: "ni hao" puts
  // beta:你好 ahead of alpha:你好吗, whose code merely starts with it. Case, runs of blanks and missing
  // spaces make no difference, so " NI \t HAO " and "nihao" give the same list. 泥 drops out
  // because its code "ni" is shorter than the query.
  const std::vector<Case> cases = {
      {"   ", {"alpha:泥", "alpha:你好", "alpha:拟好", "alpha:你好吗", "beta:你好"}},
      {"ni hao", {"alpha:你好", "alpha:拟好", "beta:你好", "alpha:你好吗"}},
      {" NI \t HAO ", {"alpha:你好", "alpha:拟好", "beta:你好", "alpha:你好吗"}},
      {"nihao", {"alpha:你好", "alpha:拟好", "beta:你好", "alpha:你好吗"}},
      {"你好", {"alpha:你好", "beta:你好", "alpha:你好吗"}},
      {"hao ma", {"alpha:你好吗"}},  // contained in the code
      {"zzz", {}},
  };
  for (const auto& c : cases) {
    const json j = list(c.query);
    EXPECT_EQ(texts(j), c.want) << c.query;
    // total counts the matches, while all_total stays at the five deleted words whatever the
    // query.
    EXPECT_EQ(j["total"], c.want.size()) << c.query;
    EXPECT_EQ(j["all_total"], 5) << c.query;
  }
}

TEST_F(DeletedWords, Paging) {
  struct Case {
    int32_t offset, limit, want_offset, want_limit;
    size_t count;
  };
  // A limit of zero or less becomes 200 and 5000 is cut to 1000; a negative offset becomes 0.
  // Offset 4 of five entries leaves one. Offset 10 is past the end, so it is echoed back with an
  // empty page and is not an error.
  for (const auto& c : std::vector<Case>{{0, 0, 0, 200, 5},
                                         {0, -4, 0, 200, 5},
                                         {-3, 2, 0, 2, 2},
                                         {4, 5000, 4, 1000, 1},
                                         {10, 1, 10, 1, 0}}) {
    const json j = list("", c.offset, c.limit);
    EXPECT_EQ(j["offset"], c.want_offset);
    EXPECT_EQ(j["limit"], c.want_limit);
    EXPECT_EQ(j["entries"].size(), c.count) << c.offset << "," << c.limit;
    EXPECT_EQ(j["total"], 5);
  }
  // The C entry point answers the same listing.
  char* out = nullptr;
  ASSERT_EQ(zavo_core_deleted_words_list_json(h.core(), "ni", 1, 2, &out), ZAVO_STATUS_OK);
  const json j = json::parse(out);
  zavo_string_free(out);
  // All five codes start with "ni", so total is 5 although the page from offset 1 holds two.
  EXPECT_EQ(j["total"], 5);
  EXPECT_EQ(j["entries"].size(), 2u);
}

TEST_F(DeletedWords, RestoreAnswers) {
  EXPECT_EQ(list("")["total"], 5);  // fills the listing cache

  EXPECT_EQ(restore("alpha", "ni hao ", "你好", ZAVO_STATUS_OK), json::parse(R"(
      {"restored":true,"already_restored":false,"dict":"alpha","code":"ni hao","text":"你好"})"));
  // Restoring a live word again is a success, told apart by this flag, so a repeated request does
  // no harm.
  EXPECT_EQ(restore("alpha", "ni hao ", "你好", ZAVO_STATUS_OK)["already_restored"], true);
  // The restored word leaves the next listing.
  EXPECT_EQ(texts(list("")), (std::vector<std::string>{"alpha:泥", "alpha:拟好", "alpha:你好吗",
                                                       "beta:你好"}));

  // This and the next two cases share the status FAILED and differ in the error text: no such
  // record in a known dictionary, no such dictionary, and a name that is not acceptable as a
  // dictionary name.
  const json missing = restore("alpha", "zz", "无", ZAVO_STATUS_FAILED);
  EXPECT_EQ(missing["restored"], false);
  EXPECT_EQ(missing["readonly"], false);
  EXPECT_EQ(missing["error"], "词条记录不存在或已被清理");
  EXPECT_EQ(restore("gamma", "ni", "泥", ZAVO_STATUS_FAILED)["error"], "未找到对应的用户词库");
  EXPECT_EQ(restore("../alpha", "ni", "泥", ZAVO_STATUS_FAILED)["error"], "词条定位参数无效");

  // Starts from a non-null value to prove that a rejected call resets the pointer, so a caller
  // does not go on to free a stale one.
  char* out = reinterpret_cast<char*>(1);
  EXPECT_EQ(rime_core_deleted_word_restore_json(state(), "", "ni", "泥", &out),
            ZAVO_STATUS_INVALID_ARGUMENT);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(rime_core_deleted_word_restore_json(state(), "alpha", "ni", "泥", nullptr),
            ZAVO_STATUS_OK);  // no answer wanted
  // The restore ran even though no answer was asked for: the stored count is positive again.
  EXPECT_TRUE(native::test::unpack(fetch("alpha", "ni\t泥"))->commits > 0);

  // No cold word store yet: the word is not dropped, so it counts as restored already.
  EXPECT_EQ(restore("强制删词", "__cold_drop__", "词", ZAVO_STATUS_OK), json::parse(R"(
      {"restored":true,"already_restored":true,"dict":"强制删词","code":"全局屏蔽","text":"词"})"));
}

// The shipped configuration, the version gate left as the build sets it: where the gate opens the
// deleted words restore; where it stays shut they list read-only and a restore writes nothing.
TEST_F(DeletedWords, ShippedConfigurationWithTheGateAsBuilt) {
  // Undoes the value SetUp forced, so both branches below are valid outcomes and the running
  // librime picks one.
  native::set_user_dict_access_for_test(std::nullopt);
  const bool open = native::user_dict_access_enabled();
  const json j = list("");
  EXPECT_EQ(j["readonly"], !open);
  if (open) {
    EXPECT_FALSE(j["entries"].empty());
    EXPECT_EQ(restore("alpha", "ni", "泥", ZAVO_STATUS_OK)["restored"], true);
    EXPECT_TRUE(native::test::unpack(fetch("alpha", "ni\t泥"))->commits > 0);
  } else {
    EXPECT_TRUE(j["entries"].empty());
    EXPECT_EQ(restore("alpha", "ni", "泥", ZAVO_STATUS_READ_ONLY)["readonly"], true);
    // Compares the stored value whole, so a refused restore may not alter any part of the record.
    EXPECT_EQ(fetch("alpha", "ni\t泥"), value(-1));  // untouched
  }
}

TEST_F(DeletedWords, UnreadableDictionariesAndMaintenance) {
  // Shut by force, so this path is tested even where the running librime would open the gate.
  native::set_user_dict_access_for_test(false);
  const json j = list("");
  EXPECT_TRUE(j["entries"].empty());
  EXPECT_EQ(j["readonly"], true);
  EXPECT_EQ(j["any_readonly"], true);
  // The dictionary is still named in dicts when it can't be read; just its entries are missing.
  EXPECT_EQ(j["dicts"][0]["readable"], false);
  const json ro = restore("alpha", "ni", "泥", ZAVO_STATUS_READ_ONLY);
  EXPECT_EQ(ro["readonly"], true);
  EXPECT_EQ(fetch("alpha", "ni\t泥"), value(-1));  // untouched

  // A count above zero means maintenance is under way. The listing then answers BUSY and leaves
  // out null, so there is nothing to free.
  state()->maintenance_pending.fetch_add(1);
  char* out = nullptr;
  EXPECT_EQ(rime_core_deleted_words_list_json(state(), "", 0, 0, &out), ZAVO_STATUS_BUSY);
  EXPECT_EQ(out, nullptr);
  state()->maintenance_pending.fetch_sub(1);

  EXPECT_EQ(rime_core_deleted_words_list_json(nullptr, "", 0, 0, &out),
            ZAVO_STATUS_INVALID_ARGUMENT);
  // The listing insists on an out pointer, unlike the restore, which accepts null.
  EXPECT_EQ(rime_core_deleted_words_list_json(state(), "", 0, 0, nullptr),
            ZAVO_STATUS_INVALID_ARGUMENT);
}

// Blanks of any of these kinds become one space and disappear at both ends. Just ASCII letters are
// lowered: in "ÄB" the B changes and the Ä stays, so multi-byte text passes through unharmed.
TEST(DeletedWordsText, LowerCollapseSpaces) {
  EXPECT_EQ(ascii_lower_collapse_spaces("  Ni\t\tHAO  Ma "), "ni hao ma");
  EXPECT_EQ(ascii_lower_collapse_spaces("ÄB 你好"), "Äb 你好");
  EXPECT_EQ(ascii_lower_collapse_spaces(" \n "), "");
}

}  // namespace
}  // namespace zavo::input

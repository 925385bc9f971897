// Direct user-dictionary access against librime's own user databases in a temporary user folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <rime_api.h>

#include "core/api/session.h"
#include "core/api/tests/harness.h"
#include "core/native/tests/user_dict_fixture.h"
#include "core/native/user_dict.h"

namespace zavo::input::native {
namespace {

using test::fetch;
using test::unpack;
using test::value;

// A void function because ASSERT_TRUE returns without a value; a failure leaves this helper, and
// the test body runs on.
void write_dict(const std::string& name, const test::Records& records, const std::string& tick) {
  ASSERT_TRUE(test::write_dict(name, records, tick));
}

// Each test gets its own core and user folder, with direct access switched on whichever librime is
// linked. TearDown runs before h is destroyed, so the handles are released while the folder still
// exists, and the access override does not carry over into later tests.
class UserDict : public ::testing::Test {
 protected:
  void SetUp() override { set_user_dict_access_for_test(true); }
  void TearDown() override {
    release_idle_user_dict_handles(true);
    set_user_dict_access_for_test(std::nullopt);
  }
  // An empty function stands for a scan that is not cancelled; it is replaced here because calling
  // an empty std::function throws.
  DeletedDictScan scan(const std::string& name, std::function<bool()> cancel = nullptr) {
    return scan_deleted_words_in_dict(dir(), name, lock, cancel ? cancel : [] { return false; });
  }
  std::string dir() const { return h.user().str(); }

  zavo::test::CoreHarness h;
  std::mutex lock;
};

TEST(UserDictNames, SafeNamesAndDisplayCodes) {
  // A dot inside a name is fine, but a leading dot, two dots in a row, either slash and the empty
  // name are refused, since the name becomes part of a path.
  const std::vector<std::pair<std::string, bool>> names = {
      {"", false},         {".hidden", false},  {"a/b", false},      {"a\\b", false},
      {"a..b", false},     {"..", false},       {"rime_ice", true},  {"luna.extra", true},
  };
  for (const auto& [name, safe] : names) EXPECT_EQ(is_safe_dict_name(name), safe) << name;

  // Blanks are trimmed and runs of them become one space; case stays. After a leading control byte
  // the text up to the first space goes too, so "\x02" "abc ni hao" shows "ni hao"; without a
  // space only the byte goes. The literal is split because the hex escape would otherwise take in
  // "abc" as further digits.
  const std::vector<std::pair<std::string, std::string>> codes = {
      {"ni hao ", "ni hao"},   {"  ni \t hao", "ni hao"}, {"\x02" "abc ni hao", "ni hao"},
      {"\x7f" "x Ni", "Ni"},   {"\x02" "nospace", "nospace"},    {"NiHao", "NiHao"},
      {"", ""},                {"   ", ""},
  };
  for (const auto& [raw, shown] : codes) EXPECT_EQ(normalize_display_code(raw), shown) << raw;
}

TEST_F(UserDict, ScanListsOnlyDeletedWellFormedRecords) {
  // Two records qualify: a negative count, a tab with text on both sides, and a value that
  // unpacks. Counts 3 and 0 are not deletions, and the others each break one of the remaining
  // conditions.
  write_dict("mine",
             {{"ni hao \t你好", value(-2)},
              {"ni\t泥", value(-1)},
              {"\x02" "p ni hao\t尼", value(-1)},  // below librime's record range
              {"hao \t好", value(3)},
              {"hao\t号", value(0)},
              {"nokey", value(-1)},
              {"\tx", value(-1)},
              {"x\t", value(-1)},
              {"\x01" "meta\tm", value(-1)},
              {"bad\t坏", "garbage"}},
             "7");
  EXPECT_TRUE(userdb_dir_exists(dir(), "mine"));
  EXPECT_FALSE(userdb_dir_exists(dir(), "absent"));
  EXPECT_FALSE(userdb_dir_exists("", "mine"));
  // The temporary stream closes at the end of the statement, leaving a plain file with a
  // dictionary's name; only a folder counts as one.
  std::ofstream(h.user().path() / "file.userdb") << "x";
  EXPECT_FALSE(userdb_dir_exists(dir(), "file"));

  const auto peek = peek_user_dict(dir(), "mine");
  EXPECT_TRUE(peek.exists);
  EXPECT_FALSE(peek.loaded);  // no session holds it

  const auto s = scan("mine");
  EXPECT_EQ(s.name, "mine");
  EXPECT_TRUE(s.readable);
  EXPECT_FALSE(s.readonly);
  EXPECT_FALSE(s.aborted);
  EXPECT_EQ(s.tick, "7");
  std::vector<std::vector<std::string>> got;
  for (const auto& e : s.entries) got.push_back({e.dict, e.code, e.raw_code, e.text});
  // Key order, not the order written: after "ni" the tab (0x09) sorts before the space (0x20). The
  // raw code keeps its trailing space because a restore needs it to find the record.
  const std::vector<std::vector<std::string>> want = {
      {"mine", "ni", "ni", "泥"},
      {"mine", "ni hao", "ni hao ", "你好"},
  };
  EXPECT_EQ(got, want);
  // The scan's handle is gone: the database opens again from outside.
  EXPECT_EQ(fetch("mine", "ni\t泥"), value(-1));
}

TEST_F(UserDict, RestoreOutcomes) {
  write_dict("mine",
             {{"ni hao \t你好", value(-2)},
              {"ni\t泥", value(-1, 0.25, 2)},
              {"wo men \t我们", value(-1)},
              {"hao \t好", value(3)},
              {"bad\t坏", "c=x"}},
             "7");
  struct Case {
    std::string dict, raw, text;
    int32_t status;
    std::string code, message;
  };
  // The cases run in order on one database, so the fifth depends on the first. Status 0 is a
  // restore, 1 a word that is there but not deleted, 2 a bad argument or nothing found; with 2 the
  // code stays empty.
  const std::vector<Case> cases = {
      {"mine", "ni hao ", "你好", 0, "ni hao", ""},
      {"mine", "ni", "泥", 0, "ni", ""},
      {"mine", "wo men", "我们", 0, "wo men", ""},  // stored with the trailing space
      {"mine", "hao ", "好", 1, "hao", ""},
      {"mine", "ni hao ", "你好", 1, "ni hao", ""},  // restored above
      {"mine", "zz", "无", 2, "", "词条记录不存在或已被清理"},
      {"mine", "", "无", 2, "", "词条定位参数无效"},
      {"../mine", "ni", "泥", 2, "", "词条定位参数无效"},
      {"absent", "ni", "泥", 2, "", "未找到对应的用户词库"},
  };
  for (const auto& c : cases) {
    const auto r = restore_deleted_word(dir(), c.dict, c.raw, c.text);
    EXPECT_EQ(r.status, c.status) << c.raw << c.text;
    EXPECT_EQ(r.code, c.code) << c.raw << c.text;
    EXPECT_EQ(r.message, c.message) << c.raw << c.text;
  }
  EXPECT_TRUE(scan("mine").entries.empty());
  // The restore turns the count positive and leaves the weight alone: -1 with 0.25 becomes 2 with
  // 0.25.
  auto v = unpack(fetch("mine", "ni\t泥"));
  ASSERT_TRUE(v);
  EXPECT_EQ(v->commits, 2);  // 1 minus the old count
  EXPECT_DOUBLE_EQ(v->dee, 0.25);
  for (const char* key : {"ni hao \t你好", "wo men \t我们"}) {
    v = unpack(fetch("mine", key));
    ASSERT_TRUE(v) << key;
    EXPECT_GT(v->commits, 0) << key;
  }
  // A value that does not unpack is neither listed by the scan nor rewritten.
  EXPECT_EQ(fetch("mine", "bad\t坏"), "c=x");
  // Three of the nine cases restore a word, so the tick goes from 7 to 10; the refused ones leave
  // it as it was.
  EXPECT_EQ(fetch("mine", "\x01/tick"), "10");  // one step per restore
}

// With access off the folder is still reported as existing, but the scan is unreadable and a
// restore gives status 3. The last check reads through librime itself, which the switch does not
// affect, to show that the record was not touched.
TEST_F(UserDict, OtherLibrimeVersionsCannotOpen) {
  write_dict("mine", {{"ni\t泥", value(-1)}}, "1");
  set_user_dict_access_for_test(false);
  const auto s = scan("mine");
  EXPECT_FALSE(s.readable);
  EXPECT_TRUE(s.entries.empty());
  EXPECT_TRUE(peek_user_dict(dir(), "mine").exists);
  EXPECT_EQ(restore_deleted_word(dir(), "mine", "ni", "泥").status, 3);
  EXPECT_EQ(fetch("mine", "ni\t泥"), value(-1));
}

TEST_F(UserDict, CancelStopsBetweenBatches) {
  test::Records many;
  // Starting at 10000 keeps the codes at one width, so key order is also numeric order and c10000
  // comes first.
  for (int i = 0; i < 3000; ++i) many.push_back({"c" + std::to_string(10000 + i) + "\t字", value(-1)});
  write_dict("big", many, "1");
  EXPECT_EQ(scan("big").entries.size(), 3000u);

  int calls = 0;
  // The third call cancels. What was read until then stays in the result, and the bounds below
  // depend on how many records lie between two calls.
  const auto s = scan("big", [&] { return ++calls > 2; });  // start and the first batch pass
  EXPECT_TRUE(s.aborted);
  EXPECT_GT(s.entries.size(), 2000u);
  EXPECT_LT(s.entries.size(), 3000u);

  const auto at_start = scan("big", [] { return true; });
  EXPECT_TRUE(at_start.aborted);
  EXPECT_TRUE(at_start.entries.empty());
  // A cancelled scan still let go of the database.
  EXPECT_EQ(fetch("big", "c10000\t字"), value(-1));
}

// A dictionary that a live session holds open (and keeps a transaction on after a commit) is
// borrowed from the engine, read without disturbing it and restored in place.
TEST(UserDictLive, BorrowedFromTheEngine) {
  zavo::test::TempDir shared;
  // Works on a copy, because the schema is edited below and the other tests share the original
  // folder.
  std::filesystem::copy(zavo::test::fixture_shared(), shared.path(),
                        std::filesystem::copy_options::recursive);
  const auto schema = shared.path() / "zavo_test.schema.yaml";
  std::string text;
  {
    std::ifstream in(schema);
    text.assign(std::istreambuf_iterator<char>(in), {});
  }
  const auto at = text.find("enable_user_dict: false");
  ASSERT_NE(at, std::string::npos);
  // 23 is the length of "enable_user_dict: false". Without this switch the engine would learn
  // nothing, and there would be no word to delete.
  text.replace(at, 23, "enable_user_dict: true");
  std::ofstream(schema) << text;

  set_user_dict_access_for_test(true);
  {
    // The edited schema must be on disk before the harness starts on this folder. The inner block
    // ends the harness while the copied folder and the access override are still in place.
    zavo::test::CoreHarness h(shared.str());
    const std::string dir = h.user().str();
    ZavoSession* session = nullptr;
    ASSERT_EQ(zavo_session_create(h.core(), &session), ZAVO_STATUS_OK);
    zavo::test::Snap s;
    ZavoHostInfo host{sizeof(ZavoHostInfo), "test", false};
    ASSERT_EQ(zavo_session_activate(session, &host, s.out()), ZAVO_STATUS_OK);
    zavo::test::type(session, "ni", s);
    ASSERT_EQ(zavo_session_process_key(session, ' ', 0, s.out()), 0u);  // learns 你
    zavo::test::type(session, "ni", s);
    RimeApi* api = rime_get_api();
    // The engine keeps the deleted word as a record with a negative count, which is what the scan
    // looks for.
    ASSERT_TRUE(api->delete_candidate(session->rime->session_id, 0));
    // Escape clears the composition; otherwise the "ni" typed at the end would be added to this
    // one.
    ASSERT_EQ(zavo_session_process_key(session, 0xff1b, 0, s.out()), 0u);

    const auto peek = peek_user_dict(dir, "zavo_test");
    EXPECT_TRUE(peek.exists);
    EXPECT_TRUE(peek.loaded);
    EXPECT_FALSE(peek.readonly);
    std::mutex lock;
    auto scan = scan_deleted_words_in_dict(dir, "zavo_test", lock, [] { return false; });
    EXPECT_TRUE(scan.readable);
    ASSERT_EQ(scan.entries.size(), 1u);
    EXPECT_EQ(scan.entries[0].raw_code, "ni ");
    EXPECT_EQ(scan.entries[0].code, "ni");
    EXPECT_EQ(scan.entries[0].text, "你");

    const auto r = restore_deleted_word(dir, "zavo_test", "ni ", "你");
    EXPECT_EQ(r.status, 0) << r.message;
    // Scans again while the session is still open, so the restore must already show through the
    // borrowed handle.
    scan = scan_deleted_words_in_dict(dir, "zavo_test", lock, [] { return false; });
    EXPECT_TRUE(scan.entries.empty());
    release_idle_user_dict_handles(false);

    // The engine goes on with its own handle.
    zavo::test::type(session, "ni", s);
    ASSERT_GT(s->candidate_count, 0u);
    EXPECT_STREQ(s->candidates[0].text, "你");
    // The session goes first, then the remaining handles, both before the harness and its user
    // folder are torn down.
    zavo_session_destroy(session);
    release_idle_user_dict_handles(true);
  }
  set_user_dict_access_for_test(std::nullopt);
}

}  // namespace
}  // namespace zavo::input::native

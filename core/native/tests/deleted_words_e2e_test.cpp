// Deleted words end to end on real librime: a learned phrase is deleted from the menu, listed,
// and restored into the menu again, with the user-dictionary gate on the librime built against.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/api/core.h"
#include "core/api/tests/harness.h"
#include "core/native/signals.h"
#include "core/native/user_dict.h"

namespace zavo::input {
namespace {

using nlohmann::json;
using test::CoreHarness;
using test::Snap;

constexpr int kEscape = 0xff1b;

// The fixture schemas with the user dictionary on.
std::string learning_shared() {
  namespace fs = std::filesystem;
  // A static initialised by a lambda, so the copy and the edit happen once per process and later
  // tests share the folder. The process id keeps parallel runs apart, and remove_all clears what
  // an earlier process with the same id left.
  static const std::string dir = [] {
    const fs::path d = fs::temp_directory_path() / ("zavo_learning_" + std::to_string(::getpid()));
    fs::remove_all(d);
    fs::copy(test::fixture_shared(), d, fs::copy_options::recursive);
    const fs::path schema = d / "zavo_test.schema.yaml";
    std::ifstream in(schema);
    std::string text((std::istreambuf_iterator<char>(in)), {});
    in.close();
    const std::string off = "enable_user_dict: false";
    // If the fixture no longer holds this exact text, find returns npos and replace throws
    // std::out_of_range, so the tests cannot quietly run with learning off.
    text.replace(text.find(off), off.size(), "enable_user_dict: true");
    // The temporary stream is destroyed at the end of the statement, which writes the file out
    // before any core reads the folder.
    std::ofstream(schema, std::ios::trunc) << text;
    return d.string();
  }();
  return dir;
}

// Each test gets its own core and session, but the fixture folder and the overrides in native are
// shared by the process. The helpers pass every result through the one snap, so a later key or
// command replaces what an earlier one left there.
class DeletedWordsLive : public ::testing::Test {
 protected:
  // Clears both overrides, so the gate is decided by the librime that is really running and not by
  // a value another test forced.
  void SetUp() override {
    native::set_user_dict_access_for_test(std::nullopt);
    native::set_running_rime_version_for_test(std::nullopt);
    ASSERT_EQ(zavo_session_create(h.core(), &session), ZAVO_STATUS_OK);
  }
  // Destroys the session while h still owns its core. The version override is cleared again
  // because a failed ASSERT can leave AnotherLibrimeVersionReadsNothing before its own reset.
  void TearDown() override {
    zavo_session_destroy(session);
    native::set_running_rime_version_for_test(std::nullopt);
  }

  // Escape drops whatever an earlier call left composed, so the letters start a new input. The
  // returned positions match the snapshot's candidates and are what SELECT and FORGET take as
  // their argument; they hold until the next key or command.
  std::vector<std::string> menu(const std::string& letters) {
    key(kEscape);
    test::type(session, letters, snap);
    std::vector<std::string> out;
    for (uint32_t i = 0; i < snap->candidate_count; ++i) out.push_back(snap->candidates[i].text);
    return out;
  }
  void key(int code) {
    ASSERT_EQ(zavo_session_process_key(session, code, 0, snap.out()), ZAVO_STATUS_OK);
  }
  void command(int cmd, int arg) {
    ASSERT_EQ(zavo_session_command(session, cmd, arg, snap.out()), ZAVO_STATUS_OK);
  }
  // Gives -1 for an absent text, so callers check for >= 0 to mean shown and < 0 to mean gone.
  int index_of(const std::vector<std::string>& items, const std::string& text) {
    auto it = std::find(items.begin(), items.end(), text);
    return it == items.end() ? -1 : static_cast<int>(it - items.begin());
  }
  // The parsed json owns its data, so the C string can be freed before returning. With no answer
  // the result is an empty json.
  json list(const char* query, int32_t offset = 0, int32_t limit = 0) {
    char* out = nullptr;
    EXPECT_EQ(zavo_core_deleted_words_list_json(h.core(), query, offset, limit, &out),
              ZAVO_STATUS_OK);
    if (!out) return json();
    json j = json::parse(out);
    zavo_string_free(out);
    return j;
  }
  // Returns the status instead of checking it, since some callers expect a refusal. When the call
  // gives no string, *answer keeps its earlier value.
  ZavoStatus restore(const std::string& dict, const std::string& raw, const std::string& text,
                     json* answer) {
    char* out = nullptr;
    const ZavoStatus st =
        zavo_core_deleted_word_restore_json(h.core(), dict.c_str(), raw.c_str(), text.c_str(), &out);
    if (out) {
      *answer = json::parse(out);
      zavo_string_free(out);
    }
    return st;
  }
  // Commits 泥号 for "nihao": 泥 for "ni", then 号.
  void learn() {
    auto items = menu("nihao");
    int k = index_of(items, "泥");
    ASSERT_GE(k, 0) << items.size();
    command(ZAVO_CMD_SELECT, k);
    // The first selection used up "ni", so the snapshot now offers candidates for the remaining
    // "hao" and positions in items no longer apply.
    std::vector<std::string> rest;
    for (uint32_t i = 0; i < snap->candidate_count; ++i) rest.push_back(snap->candidates[i].text);
    k = index_of(rest, "号");
    ASSERT_GE(k, 0);
    command(ZAVO_CMD_SELECT, k);
    ASSERT_NE(snap->commit_text, nullptr);
    ASSERT_EQ(std::string(snap->commit_text), "泥号");
  }

  // Declared before snap, so the core is destroyed after the snapshot.
  CoreHarness h{learning_shared()};
  ZavoSession* session = nullptr;
  Snap snap;
};

TEST_F(DeletedWordsLive, LearnDeleteListRestore) {
  // With the gate shut the listing would be empty, so this stops the test before that could look
  // like a failed delete.
  ASSERT_TRUE(native::user_dict_access_enabled());
  learn();
  auto items = menu("nihao");
  const int k = index_of(items, "泥号");
  ASSERT_GE(k, 0);
  command(ZAVO_CMD_FORGET, k);
  EXPECT_LT(index_of(menu("nihao"), "泥号"), 0);
  key(kEscape);

  json j = list("泥号");
  ASSERT_EQ(j["entries"].size(), 1u) << j.dump();
  const json e = j["entries"][0];
  EXPECT_EQ(e["dict"], "zavo_test");
  EXPECT_EQ(e["text"], "泥号");
  EXPECT_EQ(e["code"], "ni hao");
  EXPECT_EQ(j["readonly"], false);
  // the code matches too, and an unknown text lists nothing
  EXPECT_EQ(list("ni hao")["entries"].size(), 1u);
  EXPECT_TRUE(list("没有")["entries"].empty());

  json answer;
  // Passes back raw_code as listed, not the displayed code: the two can differ by a trailing
  // space, and the raw form locates the record.
  ASSERT_EQ(restore("zavo_test", e["raw_code"].get<std::string>(), "泥号", &answer), ZAVO_STATUS_OK)
      << answer.dump();
  EXPECT_EQ(answer["restored"], true);
  EXPECT_EQ(answer["already_restored"], false);
  // Checked from both sides: the word has left the deleted list, and below it is back among the
  // candidates.
  EXPECT_TRUE(list("泥号")["entries"].empty());
  EXPECT_GE(index_of(menu("nihao"), "泥号"), 0);
  key(kEscape);

  // control-server input: unsafe names and oversized fields are refused before any path
  EXPECT_EQ(restore("../zavo_test", "ni hao ", "泥号", &answer), ZAVO_STATUS_FAILED);
  // 5000 bytes is refused as an invalid argument, while the name with a path in it above gives a
  // plain failure.
  EXPECT_EQ(restore("zavo_test", std::string(5000, 'a'), "泥号", &answer),
            ZAVO_STATUS_INVALID_ARGUMENT);
  EXPECT_EQ(restore("zavo_test", "ni hao ", std::string(5000, 'x'), &answer),
            ZAVO_STATUS_INVALID_ARGUMENT);
}

TEST_F(DeletedWordsLive, AnotherLibrimeVersionReadsNothing) {
  learn();
  auto items = menu("nihao");
  command(ZAVO_CMD_FORGET, index_of(items, "泥号"));
  key(kEscape);
  ASSERT_EQ(list("泥号")["entries"].size(), 1u);

  // Pretends another librime is running, which shuts the gate. The same word was listed just
  // above, so the empty listing comes from the gate and not from missing data.
  native::set_running_rime_version_for_test(std::string("1.18.0"));
  const json j = list("");
  EXPECT_TRUE(j["entries"].empty());
  EXPECT_EQ(j["readonly"], true);
  json answer;
  EXPECT_EQ(restore("zavo_test", "ni hao ", "泥号", &answer), ZAVO_STATUS_READ_ONLY);
  native::set_running_rime_version_for_test(std::nullopt);
  // With the gate open again the word is still absent from the menu, so the refused restore
  // changed nothing.
  EXPECT_LT(index_of(menu("nihao"), "泥号"), 0);
}

TEST_F(DeletedWordsLive, RestoreIsBusyWhileADeployRuns) {
  learn();
  auto items = menu("nihao");
  command(ZAVO_CMD_FORGET, index_of(items, "泥号"));
  key(kEscape);
  // Copies the entry out, as the json returned by list() is a temporary.
  const json e = list("泥号")["entries"][0];
  // what a deploy holds for its whole run
  h.core()->rime->maintenance_pending.fetch_add(1);
  json answer;
  // The same arguments succeed once the counter is back down, so only the pending maintenance
  // caused the refusal.
  EXPECT_EQ(restore("zavo_test", e["raw_code"].get<std::string>(), "泥号", &answer), ZAVO_STATUS_BUSY);
  h.core()->rime->maintenance_pending.fetch_sub(1);
  EXPECT_EQ(restore("zavo_test", e["raw_code"].get<std::string>(), "泥号", &answer), ZAVO_STATUS_OK);
}

}  // namespace
}  // namespace zavo::input

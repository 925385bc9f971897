// An imported word list on real librime with the product's own schema and the Debian pinyin
// table: preview, commit, deploy through the core, the verification keeps the build, and typing
// the reading offers the word.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "core/api/rime_core.h"
#include "core/api/tests/harness.h"
#include "core/services/dicts/tests/scel_builder.h"
#include "core/include/zavo_core.h"

namespace zavo::test {
namespace {

namespace fs = std::filesystem;

bool product_shared(const TempDir& shared) {
  const std::string data = std::string(ZAVO_SOURCE_DIR) + "/data";
  const std::string table = "/usr/share/rime-data/pinyin_simp.dict.yaml";
  if (!fs::exists(table)) return false;
  for (const char* f : {"default.yaml", "rime_ice.schema.yaml", "rime_ice.dict.yaml", "symbols_caps_v.yaml"})
    fs::copy_file(data + "/" + f, shared.path() / f);
  fs::copy_file(table, shared.path() / "pinyin_simp.dict.yaml");
  return true;
}

std::string take(char* s) {
  std::string t = s ? s : "";
  zavo_string_free(s);
  return t;
}

// Waits until the build handed to librime is confirmed or given up.
bool wait_built(const fs::path& root) {
  for (int i = 0; i < 1200; ++i) {
    // The status is written last, after active.txt and the removal of pending.txt.
    std::ifstream status(root / "status.txt");
    std::string first;
    std::getline(status, first);
    if (first == "state=ok" && !fs::exists(root / "pending.txt")) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

bool offers(ZavoSession* session, const std::string& keys, const std::string& word) {
  Snap snap;
  zavo_session_process_key(session, 0xff1b, 0, snap.out());  // Escape: a fresh composition
  type(session, keys, snap);
  for (uint32_t i = 0; i < snap->candidate_count; ++i)
    if (word == snap->candidates[i].text) return true;
  return false;
}

TEST(DictsDeploy, ImportedWordsReachTyping) {
  TempDir shared;
  if (!product_shared(shared)) GTEST_SKIP() << "no Debian pinyin table";
  CoreHarness h(shared.str());
  const std::string user = h.user().str(), sh = shared.str();
  const fs::path list = h.user().path() / "import.txt";
  std::ofstream(list) << "佐沃\tzuo wo\t10\n沃佐蓝\n卓沃特\tzhuo wo te\n";
  // A cell dictionary of the same kind, imported beside it.
  namespace dt = zavo::input::dicts::testing;
  const fs::path cell = h.user().path() / "cell.scel";
  std::ofstream(cell, std::ios::binary)
      << dt::build_scel(u"测试", {{0, u"wo"}, {1, u"zuo"}, {2, u"lan"}},
                        {{{0, 1, 2}, {dt::ScelWord{u"沃佐澜", {100, 0}}}}});

  // Not offered before the import.
  {
    ZavoSession* before = nullptr;
    ASSERT_EQ(zavo_session_create(h.core(), &before), ZAVO_STATUS_OK);
    EXPECT_FALSE(offers(before, "zuowo", "佐沃"));
    EXPECT_FALSE(offers(before, "zhuowote", "卓沃特"));
    EXPECT_FALSE(offers(before, "wozuolan", "沃佐澜"));
    zavo_session_destroy(before);
  }
  char* out = nullptr;
  for (const fs::path& file : {list, cell}) {
    ASSERT_EQ(zavo_dicts_preview_json(user.c_str(), sh.c_str(), file.c_str(), &out), 0u);
    const std::string preview = take(out);
    const size_t at = preview.find("\"token\":\"") + 9;
    const std::string token = preview.substr(at, preview.find('"', at) - at);
    ASSERT_EQ(zavo_dicts_commit_json(user.c_str(), sh.c_str(), token.c_str(), nullptr, &out), 0u);
    EXPECT_NE(take(out).find("\"compose\":\"ok\""), std::string::npos);
  }

  ASSERT_EQ(zavo_core_deploy(h.core(), false), ZAVO_STATUS_OK);
  h.wait_idle();
  const fs::path root = h.user().path() / "zavo_dicts";
  ASSERT_TRUE(wait_built(root)) << "the build was not confirmed";
  ASSERT_EQ(zavo_dicts_list_json(user.c_str(), &out), 0u);
  const std::string listing = take(out);
  EXPECT_NE(listing.find("\"build\":{\"state\":\"ok\",\"last\":\"ok\""), std::string::npos) << listing;

  ZavoSession* session = nullptr;
  ASSERT_EQ(zavo_session_create(h.core(), &session), ZAVO_STATUS_OK);
  EXPECT_TRUE(offers(session, "zuowo", "佐沃"));
  EXPECT_TRUE(offers(session, "zhuowote", "卓沃特"));
  EXPECT_TRUE(offers(session, "wozuolan", "沃佐澜"));
  zavo_session_destroy(session);
}

// Whether another process could take the word lists' install lock now: a lock of its own open
// of the file, which meets this process's as another process's would.
bool install_lock_free(const fs::path& root) {
  const int fd = ::open((root / "install.lock").c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return true;
  const bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
  ::close(fd);
  return free;
}

// A core destroyed while it installs a list, in a process that lives on (the settings program):
// it lets go of the install, and the next core there, or in another process, installs the list.
TEST(DictsDeploy, ACoreDestroyedInAProcessThatLivesOnLetsTheNextInstall) {
  TempDir shared, folder;
  if (!product_shared(shared)) GTEST_SKIP() << "no Debian pinyin table";
  const std::string user = folder.str(), sh = shared.str();
  const fs::path root = folder.path() / "zavo_dicts";
  const fs::path list = folder.path() / "import.txt";
  std::ofstream(list) << "佐沃\tzuo wo\t10\n";
  char* out = nullptr;
  ASSERT_EQ(zavo_dicts_preview_json(user.c_str(), sh.c_str(), list.c_str(), &out), 0u);
  const std::string preview = take(out);
  const size_t at = preview.find("\"token\":\"") + 9;
  const std::string token = preview.substr(at, preview.find('"', at) - at);
  ASSERT_EQ(zavo_dicts_commit_json(user.c_str(), sh.c_str(), token.c_str(), nullptr, &out), 0u);
  take(out);
  {
    ZavoCoreConfig config{};
    config.struct_size = sizeof config;
    config.shared_data_dir = sh.c_str();
    config.user_data_dir = user.c_str();
    ZavoCore* core = nullptr;
    ASSERT_EQ(zavo_core_create(&config, &core), ZAVO_STATUS_OK);
    // Its start took up the list: destroyed before the list's check.
    EXPECT_FALSE(install_lock_free(root)) << "the start did not install the list";
    zavo_core_destroy(core);
  }
  EXPECT_TRUE(install_lock_free(root)) << "the destroyed core keeps the install";
  CoreHarness next(sh, user);
  ASSERT_TRUE(wait_built(root)) << "the next core did not install the list";
  ZavoSession* session = nullptr;
  ASSERT_EQ(zavo_session_create(next.core(), &session), ZAVO_STATUS_OK);
  EXPECT_TRUE(offers(session, "zuowo", "佐沃"));
  zavo_session_destroy(session);
}

// The user selects `schema` in a session of `core`.
void select_schema(ZavoCore* core, const char* schema) {
  ZavoSession* session = nullptr;
  ASSERT_EQ(zavo_session_create(core, &session), ZAVO_STATUS_OK);
  Snap snap;
  EXPECT_EQ(zavo_session_select_schema(session, schema, snap.out()), ZAVO_STATUS_OK);
  zavo_session_destroy(session);
}

// The schema a new session of `core` starts in.
std::string session_schema(ZavoCore* core) {
  ZavoSession* session = nullptr;
  if (zavo_session_create(core, &session) != ZAVO_STATUS_OK) return "no session";
  Snap snap;
  zavo_session_snapshot(session, snap.out());
  std::string id = snap.s ? snap->schema_id : "no snapshot";
  zavo_session_destroy(session);
  return id;
}

// What user.yaml records as the schema selected last.
std::string selected(const fs::path& user) {
  std::ifstream in(user / "user.yaml");
  const std::string key = "previously_selected_schema:";
  for (std::string line; std::getline(in, line);) {
    const size_t at = line.find(key);
    if (at == std::string::npos) continue;
    std::string value = line.substr(at + key.size());
    value.erase(0, value.find_first_not_of(" \""));
    value.erase(value.find_last_not_of(" \"") + 1);
    return value;
  }
  return "";
}

// The checks that an imported list's words are offered run in sessions of their own: the schema
// the user selected last stays the one the next start gives, after an import and after a list is
// switched off and on.
TEST(DictsDeploy, TheUsersOwnSchemaStaysSelectedAcrossAnImport) {
  TempDir shared, folder;
  if (!product_shared(shared)) GTEST_SKIP() << "no Debian pinyin table";
  const std::string user = folder.str(), sh = shared.str();
  // listed after the shipped schema: a selection reset or forgotten gives the shipped one
  std::ofstream(folder.path() / "my_own.schema.yaml")
      << "schema:\n  schema_id: my_own\n  name: Mine\nengine:\n  processors: [speller, express_editor]\n"
         "  segmentors: [abc_segmentor]\n  translators: [echo_translator]\n";
  std::ofstream(folder.path() / "default.custom.yaml")
      << "patch:\n  schema_list:\n    - schema: rime_ice\n    - schema: my_own\n";
  const fs::path root = folder.path() / "zavo_dicts";
  std::string id;
  {
    CoreHarness start(sh, user);
    select_schema(start.core(), "my_own");
    ASSERT_EQ(selected(folder.path()), "my_own");
    ASSERT_EQ(session_schema(start.core()), "my_own");

    const fs::path list = folder.path() / "import.txt";
    std::ofstream(list) << "佐沃\tzuo wo\t10\n";
    char* out = nullptr;
    ASSERT_EQ(zavo_dicts_preview_json(user.c_str(), sh.c_str(), list.c_str(), &out), 0u);
    const std::string preview = take(out);
    const size_t at = preview.find("\"token\":\"") + 9;
    const std::string token = preview.substr(at, preview.find('"', at) - at);
    ASSERT_EQ(zavo_dicts_commit_json(user.c_str(), sh.c_str(), token.c_str(), nullptr, &out), 0u);
    const std::string committed = take(out);
    const size_t id_at = committed.find("\"id\":\"") + 6;
    id = committed.substr(id_at, committed.find('"', id_at) - id_at);
    // The user's record held open through the check, as a session holds it: librime writes
    // what it holds when the last holder lets go, so the file must hold the user's schema while
    // one still does.
    RimeApi* api = zavo::input::rime_api();
    ASSERT_NE(api, nullptr);
    RimeConfig held = {};
    ASSERT_TRUE(api->user_config_open("user", &held));
    ASSERT_EQ(zavo_core_deploy(start.core(), false), ZAVO_STATUS_OK);
    start.wait_idle();
    ASSERT_TRUE(wait_built(root)) << "the build was not confirmed";
    EXPECT_EQ(selected(folder.path()), "my_own") << "after the import's check, the record still held";
    api->config_close(&held);
    EXPECT_EQ(selected(folder.path()), "my_own") << "after the import's check";
    EXPECT_EQ(session_schema(start.core()), "my_own") << "after the import's check";

    select_schema(start.core(), "my_own");  // as the user left it, whatever the import did
    for (const char* patch : {"{\"enabled\":false}", "{\"enabled\":true}"}) {
      SCOPED_TRACE(patch);
      ASSERT_EQ(zavo_dicts_update_json(user.c_str(), sh.c_str(), id.c_str(), patch, &out), 0u);
      take(out);
      ASSERT_EQ(zavo_core_deploy(start.core(), false), ZAVO_STATUS_OK);
      start.wait_idle();
      ASSERT_TRUE(wait_built(root)) << "the build was not confirmed";
      EXPECT_EQ(selected(folder.path()), "my_own");
    }
  }
  // the next start
  EXPECT_EQ(selected(folder.path()), "my_own");
  CoreHarness next(sh, user);
  EXPECT_EQ(session_schema(next.core()), "my_own");
}

}  // namespace
}  // namespace zavo::test

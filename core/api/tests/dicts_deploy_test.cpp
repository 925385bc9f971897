// An imported word list on real librime with the product's own schema and the Debian pinyin
// table: preview, commit, deploy through the core, the verification keeps the build, and typing
// the reading offers the word.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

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

}  // namespace
}  // namespace zavo::test

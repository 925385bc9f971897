// The dictionary store on the build's real core and librime: imports of the three formats,
// the deploy that the input method would run on the notice, and a pack installed from a
// generated archive.
#include <gtest/gtest.h>
#include <unicode/locid.h>

#include <QCoreApplication>
#include <fstream>
#include <random>
#include <thread>

#include "core/services/dicts/tests/scel_builder.h"
#include "platform/notify/notify.h"
#include "settings/core/settings_core.h"
#include "settings/dicts/dict_catalog.h"
#include "settings/dicts/dict_store.h"
#include "settings/dicts/dict_transfer.h"
#include "settings/dicts/tests/dicts_support.h"
#include "settings/dicts/tests/fake_network.h"
#include "settings/store/settings_bridge.h"
#include "settings/tests/support.h"

namespace zavo::settings::dicts {
namespace {

namespace fs = std::filesystem;
using test::pump;
using Millis = std::chrono::milliseconds;

// Only the network is scripted here; previews, commits and builds run for real on a temporary user
// folder. Time limits are therefore generous, up to 60 seconds for a single step.
class RealCore : public ::testing::Test {
 protected:
  void SetUp() override {
    settings::test::application<QCoreApplication>();
    test::loop();
    UErrorCode status = U_ZERO_ERROR;
    // Fixes ICU's default locale, so results that depend on it don't vary with the machine's
    // settings.
    icu::Locale::setDefault(icu::Locale("en_US"), status);
    // Skipping in SetUp keeps the test body from running, so the tests may rely on the core and
    // shared data being there.
    if (!fs::exists(ZAVO_TEST_CORE) || !fs::exists(fs::path(ZAVO_SHARED_DATA) / "rime_ice.dict.yaml"))
      GTEST_SKIP() << "no core or shared data in this build";
    // Has to come before SettingsCore::get below, so that the lookup finds the real core.
    settings::test::useRealCore();
    std::string error;
    core = SettingsCore::get(&error);
    ASSERT_TRUE(core) << error;
    user = dir.path / "user";
    fs::create_directories(user);
  }
  // The catalog path names a file that is never written, so no add-ons are offered. services.core
  // is left at its default, unlike in the tests with a scripted core.
  DictStore& make(fs::path shared = ZAVO_SHARED_DATA) {
    DictStoreServices services;
    services.clock = [] { return test::loop().now(); };
    services.addonCatalog = dir / "none.json";
    services.network = net;
    store = std::make_unique<DictStore>(user, shared, services);
    return *store;
  }
  // Needs make() to have been called. If the preview fails or takes too long, an empty Preview is
  // returned, so the caller's checks fail instead of reading an empty optional.
  Preview previewOf(const fs::path& file) {
    store->previewFile(file);
    EXPECT_TRUE(pump([&] { return !store->busy(); }, 60000));
    EXPECT_FALSE(store->error()) << *store->error();
    return store->preview().value_or(Preview{});
  }

  settings::test::TempDir dir;
  fs::path user;
  const SettingsCore* core = nullptr;
  std::shared_ptr<test::FakeNetwork> net = std::make_shared<test::FakeNetwork>();
  std::unique_ptr<DictStore> store;
};

TEST_F(RealCore, ImportedListTakesEffectAfterTheDeploy) {
  // The input method's part: it deploys when it hears the notice.
  ZavoCoreConfig config{};
  config.struct_size = sizeof config;
  // The config holds bare pointers into these strings, so they are named variables that outlive
  // the create call, not temporaries.
  const std::string shared = ZAVO_SHARED_DATA, userText = user.string();
  config.shared_data_dir = shared.c_str();
  config.user_data_dir = userText.c_str();
  ZavoCore* im = nullptr;
  ASSERT_EQ(core->core().zavo_core_create(&config, &im), 0u);
  // Polls up to 6000 times with pauses of 10 ms, about 60 seconds, and then gives up without an
  // error.
  auto idle = [&] {
    for (int i = 0; i < 6000 && core->core().zavo_core_deploy_state(im) == ZAVO_DEPLOY_RUNNING; ++i)
      std::this_thread::sleep_for(Millis(10));
  };
  // Lets any deploy from start-up finish first, so the one counted later is the answer to the
  // notice.
  idle();
  int deploys = 0;
  std::vector<ZavoStatus> statuses;
  auto listener = platform::DistributedCenter::observe(
      SettingsBridge::deployNotification, [&](const std::string&) {
        ++deploys;
        // The status is stored and checked at the end of the test, after the loop has done its
        // work.
        statuses.push_back(core->core().zavo_core_deploy(im, false));
      });
  ASSERT_TRUE(listener);

  DictStore& s = make();
  EXPECT_TRUE(s.dicts().empty());
  fs::path list = dir / "import.txt";
  // Three words, each with a tab and a reading. The counts in the preview and the number in the
  // final summary both come from these lines.
  settings::test::writeText(list, "佐沃\tzuo wo\n卓沃特\tzhuo wo te\n沃佐澜\two zuo lan\n");
  Preview p = previewOf(list);
  EXPECT_EQ(p.format, "txt");
  EXPECT_EQ(p.counts.total, 3);
  EXPECT_EQ(p.counts.certain, 3);
  s.commitPreview(p.name, "supplement", "skip");
  ASSERT_TRUE(pump([&] { return !s.changing(); }, 60000));
  ASSERT_FALSE(s.error()) << *s.error();
  ASSERT_EQ(s.dicts().size(), 1u);
  EXPECT_EQ(s.dicts()[0].name, "import");
  EXPECT_TRUE(s.watching());

  // The watch follows the build on the test clock until the input method confirms it.
  bool done = false;
  // Each round gives the real build up to 200 ms and then moves the test clock by one second, so
  // the store's timed checks come due. 150 rounds cover 150 seconds of test time in about 30 real
  // ones.
  for (int i = 0; i < 150 && !done; ++i) {
    pump([] { return false; }, 200);
    test::loop().advance(Millis(1000));
    done = s.buildSummary() == std::optional<std::string>("词库已生效 · 有效附加词条 3 条");
  }
  EXPECT_TRUE(done) << s.buildSummary().value_or("(none)");
  // One import must send one notice; a second would make the input method build twice.
  EXPECT_EQ(deploys, 1);
  for (ZavoStatus st : statuses) EXPECT_EQ(st, 0u);
  // The listener's callback uses `im`, so it has to be gone before the core is destroyed.
  listener.reset();
  core->core().zavo_core_destroy(im);
}

TEST_F(RealCore, RimeAndCellDictionariesPreview) {
  DictStore& s = make();
  fs::path yaml = dir / "extra.dict.yaml";
  // The preview takes its name from the header's name field, which here agrees with the file name.
  settings::test::writeText(yaml, "---\nname: extra\nversion: \"1\"\nsort: by_weight\n...\n佐沃\tzuo wo\t10\n");
  Preview p = previewOf(yaml);
  EXPECT_EQ(p.format, "rime_yaml");
  EXPECT_EQ(p.name, "extra");

  namespace dt = zavo::input::dicts::testing;
  fs::path cell = dir / "cell.scel";
  // The syllable table numbers wo, zuo and lan as 0, 1 and 2, and the word refers to them by
  // number: {0, 1, 2} reads "wo zuo lan". The stream is a temporary, so the file is closed before
  // the preview opens it.
  std::ofstream(cell, std::ios::binary)
      << dt::build_scel(u"测试", {{0, u"wo"}, {1, u"zuo"}, {2, u"lan"}},
                        {{{0, 1, 2}, {dt::ScelWord{u"沃佐澜", {100, 0}}}}});
  p = previewOf(cell);
  EXPECT_EQ(p.format, "scel");
  EXPECT_EQ(p.counts.total, 1);

  // A damaged cell dictionary is refused with the core's code turned into words.
  settings::test::writeText(dir / "bad.scel", std::string("\x40\x15\x00\x00\x44\x43\x53\x01", 8) + "xx");
  // Calls previewFile directly because previewOf expects success and would report the error wanted
  // here as a failure.
  s.previewFile(dir / "bad.scel");
  ASSERT_TRUE(pump([&] { return !s.busy(); }, 60000));
  EXPECT_TRUE(s.error());
}

// Takes a pack through the full path of check, download, unpacking and install, with the real core
// deciding whether it fits the shared data.
TEST_F(RealCore, GeneratedPackInstalls) {
  const std::string shipped(40, 'a'), next(40, 'b');
  fs::path shared = dir / "shared";
  // The lock in the shared folder says which pack and commit were shipped. The archive made below
  // names the same pack, "ice", with a newer commit, so it can replace this one.
  settings::test::writeText(shared / "dict_pack.lock", "pack\tice\ncommit\t" + shipped + "\n");
  settings::test::writeText(shared / "rime_ice.dict.yaml", "---\nname: rime_ice\n...\n");
  fs::create_directories(shared / "cn_dicts");

  // The archive: the pack's main file, a table and its lock, padded past 1 MiB.
  fs::path src = dir / "src" / "cn_dicts_ice";
  settings::test::writeText(src / "pack.main.yaml", "---\nname: ice_main\nimport_tables:\n  - base\n...\n");
  std::string table = "---\nname: base\n...\n";
  // A fixed seed makes the table the same on each run. It grows past 1.2 million bytes and is
  // stored uncompressed, which keeps the archive above the 1,048,576 bytes a catalog entry needs.
  std::mt19937 rng(3);
  const char* syllables[] = {"a", "ba", "ma", "ni", "hao", "zhong", "guo"};
  while (table.size() < 1'200'000) table += "字\t" + std::string(syllables[rng() % 7]) + "\t1\n";
  settings::test::writeText(src / "base.dict.yaml", table);
  settings::test::writeText(src / "pack.lock", "pack\tice\ncommit\t" + next + "\n");
  fs::path zip = dir / "pack.zip";
  std::string cmd = "cd '" + (dir.path / "src").string() + "' && zip -q -0 -r '" + zip.string() + "' cn_dicts_ice";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  std::string archive = settings::test::readText(zip);
  const std::string url = "https://github.com/morveth/zavo-dicts/releases/download/v2/pack.zip";
  net->serve(url, archive);
  net->serve(GitHubHosts().catalogURL(),
             R"({"packs":[{"id":"ice","repo":"https://github.com/morveth/zavo-dicts.git","commit":")" + next +
                 R"(","url":")" + url + R"(","sha256":")" + *sha256File(zip) + R"(","size":)" +
                 std::to_string(archive.size()) + "}]}");
  const std::string api = GitHubHosts().api + "/repos/morveth/zavo-dicts/commits?sha=";
  net->serve(api + shipped + "&per_page=1",
             R"([{"sha":")" + shipped + R"(","commit":{"committer":{"date":"2025-01-01T00:00:00Z"}}}])");
  // This date has a fraction of a second, so the check also has to read that form to see that the
  // commit is a day newer.
  net->serve(api + next + "&per_page=1",
             R"([{"sha":")" + next + R"(","commit":{"committer":{"date":"2025-01-02T00:00:00.25Z"}}}])");
  // Dates are kept for the whole process; the reset makes this test use the ones it serves.
  PackCatalog::forgetDatesForTesting();

  DictStore& s = make(shared);
  // No input method runs in this test, so the install doesn't send it a notice.
  s.setNotifiesInputMethod(false);
  s.refreshPackStatus();
  ASSERT_TRUE(s.packStatus());
  EXPECT_FALSE(s.packStatus()->downloaded);
  s.checkPackUpdate(false);
  ASSERT_TRUE(pump([&] { return !s.packBusy(); }, 30000));
  ASSERT_TRUE(s.packUpdate()) << s.packError().value_or("");
  s.updatePack();
  ASSERT_TRUE(pump([&] { return !s.packBusy(); }, 60000));
  EXPECT_FALSE(s.packError()) << *s.packError();
  ASSERT_TRUE(s.packStatus());
  EXPECT_TRUE(s.packStatus()->downloaded);
  // The status now reports the commit from the installed pack's side, not the shipped one, which
  // is still in the shared folder's lock.
  EXPECT_EQ(s.packStatus()->commit, next);
  EXPECT_TRUE(fs::exists(user / "cn_dicts_ice" / "base.dict.yaml"));
  // The staging folder sits in the user folder during the update, and nothing of it may remain
  // there.
  for (const auto& e : fs::directory_iterator(user))
    EXPECT_NE(e.path().filename().string().rfind(".dict-pack-", 0), 0u) << e.path();
}

}  // namespace
}  // namespace zavo::settings::dicts

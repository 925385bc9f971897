// Add-ons and the pack over real HTTP: a loopback server stands in for GitHub's raw and REST
// hosts and for the download mirror.
#include <gtest/gtest.h>

#include "platform/http/testing/loopback_server.h"
#include "settings/dicts/dict_catalog.h"
#include "settings/dicts/dict_store.h"
#include "settings/dicts/dict_transfer.h"
#include "settings/dicts/http_network.h"
#include "settings/dicts/tests/dicts_support.h"
#include "settings/store/services.h"
#include "settings/tests/support.h"

namespace zavo::settings::dicts {
namespace {

namespace fs = std::filesystem;
using test::FakeCore;
using test::pump;

// Forty characters each, the length of a commit id. The commits route below cuts exactly 40
// characters out of the query, so shorter values would make it read past the id.
const std::string kOld(40, '1'), kNew(40, '2');

// Runs a DictStore with a real HTTP client against one local server. The web, API, raw and mirror
// hosts are told apart only by path prefix, so a test chooses which host answers by the path it
// serves.
class OverHttp : public ::testing::Test {
 protected:
  void SetUp() override {
    test::loop();
    PackCatalog::forgetDatesForTesting();
    Notifications::setPoster([](const std::string&, const std::string&) { return true; });
    hosts.web = server.url("/web");
    hosts.api = server.url("/api");
    hosts.raw = server.url("/raw");
    net = std::make_shared<HttpDictNetwork>(server.url("/mirror/"));
    core.answer("list", 0, test::listJSON({}).c_str());
    // The installed and the bundled commit are both kOld and nothing is downloaded, so an offer of
    // kNew is the only thing that can count as an update.
    core.answer("packStatus", 0, (R"({"pack":"main","commit":")" + kOld +
                                  R"(","bundled_commit":")" + kOld + R"(","downloaded":false})").c_str());
    fs::create_directories(dir.path / "shared" / "cn_dicts");
  }
  void TearDown() override {
    // The store goes first, then the loop runs for a short while with a condition that never
    // holds, so callbacks still queued are handled while the server and the core exist.
    store.reset();
    pump([] { return false; }, 20);
    Notifications::setPoster(nullptr);
  }
  DictStore& make(const std::string& addons = "{}") {
    settings::test::writeText(dir / "addons.json", addons);
    DictStoreServices services;
    services.core = core.table();
    services.network = net;
    services.hosts = hosts;
    services.addonCatalog = dir / "addons.json";
    services.downloadDir = dir.path / "downloads";
    services.clock = [] { return test::loop().now(); };
    store = std::make_unique<DictStore>(dir.path / "user", dir.path / "shared", services);
    return *store;
  }
  std::string path(const std::string& url) { return url.substr(server.url("/").size() - 1); }
  // A catalog offering `archive` under the web host's account folder.
  void offer(const std::string& archive, int64_t size) {
    std::string url = hosts.web + "/morveth/zavo-dicts/releases/download/v2/pack.zip";
    server.serve(path(url), archive);
    // Size and digest cover only the first `size` bytes, while the whole archive is served. A
    // caller can thus offer a body that runs on past a prefix which would match the record.
    settings::test::writeText(dir / "a.zip", archive.substr(0, static_cast<size_t>(size)));
    std::string digest = *sha256File(dir / "a.zip");
    server.serve("/raw/morveth/zavo-dicts/main/dicts.json",
                 R"({"packs":[{"id":"main","repo":")" + hosts.web + R"(/morveth/zavo-dicts.git","commit":")" + kNew +
                     R"(","url":")" + url + R"(","sha256":")" + digest + R"(","size":)" + std::to_string(size) + "}]}");
    // One route answers for both commits by reading the id from the query. kNew is dated a day
    // after kOld, which makes the offer newer than what is installed.
    server.route("/api/repos/morveth/zavo-dicts/commits", [](const testing::ServedRequest& r) {
        std::string sha = r.target.substr(r.target.find("sha=") + 4, 40);
        std::string date = sha == kOld ? "2025-01-01T00:00:00Z" : "2025-01-02T00:00:00Z";
        return testing::Reply{.status = 200,
                              .body = R"([{"sha":")" + sha + R"(","commit":{"committer":{"date":")" + date + R"("}}}])"};
      });
  }

  // Members are destroyed in reverse order, so the store and the network client go before the core
  // and the server they talk to.
  testing::LoopbackServer server;
  settings::test::TempDir dir;
  GitHubHosts hosts;
  FakeCore core;
  std::shared_ptr<HttpDictNetwork> net;
  std::unique_ptr<DictStore> store;
};

TEST_F(OverHttp, CatalogFallsBackToTheMirrorAndBodiesAreCapped) {
  PackCatalog catalog(*net, hosts, 42);
  std::string body = R"({"packs":[]})";
  // Pads the JSON to exactly `size` bytes: 11 from the body without its brace, 8 for the key and
  // opening quote, size - 21 letters and 2 to close. It stays valid JSON, so only its length can
  // get it refused.
  auto padded = [&](size_t size) {
    return body.substr(0, body.size() - 1) + ",\"pad\":\"" + std::string(size - body.size() - 9, 'p') + "\"}";
  };
  server.serve("/mirror/catalog/dicts.json", padded(262143));  // GitHub's raw host answers 404
  auto r = catalog.fetchRemotePack("main");
  EXPECT_TRUE(r.ok()) << r.error.description;
  ASSERT_FALSE(server.requests().empty());
  EXPECT_EQ(server.requests()[0].target, "/raw/morveth/zavo-dicts/main/dicts.json?t=42");
  // One byte more than before, 256 KiB exactly, is already too much: the body must stay below that
  // limit.
  server.serve("/mirror/catalog/dicts.json", padded(262144));
  EXPECT_FALSE(catalog.fetchRemotePack("main").ok());
}

TEST_F(OverHttp, OversizedPackStopsEarlyAndLeavesNothing) {
  std::string archive = testing::pattern_bytes(1'200'000, 5);
  // The record promises 1.2 MB but the server would send 61.2 MB. The 30 MB bound below therefore
  // holds only if the client hangs up long before the end.
  offer(archive + std::string(60'000'000, 'x'), static_cast<int64_t>(archive.size()));
  DictStore& s = make();
  s.refreshPackStatus();
  s.checkPackUpdate(false);
  ASSERT_TRUE(pump([&] { return !s.packBusy(); }));
  ASSERT_TRUE(s.packUpdate()) << s.packError().value_or("");
  s.updatePack();
  ASSERT_TRUE(pump([&] { return !s.packBusy(); }));
  EXPECT_EQ(s.packError(), "更新白霜词库失败：文件校验没有通过，请重试");
  for (const auto& e : fs::directory_iterator(dir.path / "user"))
    EXPECT_NE(e.path().filename().string().rfind(".dict-pack-", 0), 0u);
  // Socket buffers take a few megabytes more before the server notices the client left.
  EXPECT_LT(server.bytes_sent(), 30'000'000) << "the transfer stopped past the size";
}

// The catalog writes the digest in upper case and nothing is served at the add-on's own address.
// The install can get its file only by asking the mirror for the lower-case name.
TEST_F(OverHttp, AddonComesFromTheMirrorUnderItsLowerCaseDigest) {
  std::string body = "---\nname: extra\n...\n佐沃\tzuo wo\n";
  settings::test::writeText(dir / "body", body);
  std::string sha = *sha256File(dir / "body"), upper = sha;
  for (char& c : upper) c = static_cast<char>(std::toupper(c));
  server.serve("/mirror/blob/" + sha, body);
  DictStore& s = make(R"({"addons":[{"id":"extra","title":"扩展","source":"S","license":"L","url":")" +
                      hosts.web + R"(/morveth/extra.dict.yaml","sha256":")" + upper + R"(","size":)" +
                      std::to_string(body.size()) + R"(,"weight":"preserve"}]})");
  // A refusal from the core ends the install right after the preview. The preview call still
  // records the path it was given, which the last check uses to see that the file was removed on
  // failure too.
  core.answer("preview", 6, R"({"error":"no_entries"})");
  s.setAddonEnabled(s.addons()[0], true);
  ASSERT_TRUE(pump([&] { return s.downloading().empty(); }));
  EXPECT_EQ(server.count("/mirror/blob/" + sha), 1);
  EXPECT_EQ(s.addonError(), "文件里没有找到词条") << "verified, then refused by the core";
  ASSERT_EQ(core.calls("preview").size(), 1u);
  EXPECT_FALSE(fs::exists(core.calls("preview")[0].args[2])) << "the download folder is gone";
}

}  // namespace
}  // namespace zavo::settings::dicts

// Downloads through the program's HTTP client from a loopback server standing in for the
// model hub, the release mirror and the code host's API.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <gtest/gtest.h>
#include <sodium.h>

#include <nlohmann/json.hpp>

#include "core/inference/tools/gen_model.h"
#include "platform/http/testing/loopback_server.h"
#include "settings/models/http_transport.h"
#include "settings/tests/digest.h"
#include "settings/models/model_store.h"
#include "settings/store/settings_bridge.h"
#include "settings/tests/support.h"

namespace zavo::settings::models {
namespace {
namespace fs = std::filesystem;
using nlohmann::json;
using zavo::testing::LoopbackServer;
using zavo::testing::Reply;

using zavo::settings::test::hexDigest;

// Keeps the Qt event loop turning until done() holds or ms have passed. A plain sleep would block
// work that reports its completion through events on this thread.
template <class Pred>
bool spinUntil(Pred done, int ms = 10000) {
  QElapsedTimer t;
  t.start();
  while (!done() && t.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  // Asked once more after the loop, so a condition met during the last pass counts even if the
  // time ran out.
  return done();
}

struct HttpDownloadTest : ::testing::Test {
  settings::test::TempDir dir;
  LoopbackServer server;
  std::string weights, vocab;
  CatalogModel model;
  std::shared_ptr<HttpModelTransport> transport = std::make_shared<HttpModelTransport>();
  // Copied while the fixture is constructed, before SetUp overwrites the process-wide hosts, so
  // TearDown can put the real ones back.
  ModelHosts saved = ModelHosts::current();

  void SetUp() override {
    // The application object has to exist before spinUntil can process events.
    settings::test::application<QCoreApplication>();
    gen::Shape shape;
    std::string error;
    ASSERT_TRUE(gen::write_model(shape, (dir / "gen.gguf").string(), (dir / "gen.vocab.txt").string(), nullptr, &error))
        << error;
    weights = settings::test::readText(dir / "gen.gguf");
    vocab = settings::test::readText(dir / "gen.vocab.txt");
    // Sizes and digests are taken from the generated files, so an undamaged transfer passes
    // verification. The vocabulary's remote name is not in this record: it is the weights' name
    // followed by ".vocab.txt", as serveHub() shows.
    model = {"VANTOR", "Vantor", "zavo/vantor", std::string(40, 'c'), "vantor.gguf", hexDigest(weights),
             (int64_t)weights.size(), hexDigest(vocab), (int64_t)vocab.size()};
    // One server plays each host, told apart by path: the hub at the root, the mirror under
    // /mirror/, the release API under /api and the code host's files under /gh.
    ModelHosts::current() = {server.url(""), server.url("/mirror/"), server.url("/api"), server.url("/gh"), "zavo"};
    setGrammarOwner("zavo-test");
    // The code host's API refuses clients that do not name themselves.
    server.route("/api/repos/zavo-test/rime-wanxiang-data/releases/tags/LTS", [this](const auto& req) {
      if (!req.header("User-Agent")) return Reply{.status = 403, .body = "no user agent"};
      return Reply{.body = grammarRelease};
    });
  }
  void TearDown() override { ModelHosts::current() = saved; }
  std::string hubPath(const std::string& file) { return "/zavo/vantor/resolve/" + model.revision + "/" + file; }
  void serveHub(Reply options = {}) {
    server.serve(hubPath("vantor.gguf"), weights, options);
    server.serve(hubPath("vantor.gguf.vocab.txt"), vocab, options);
  }
  // The API route reads this when a request arrives, so a test can fill it after SetUp has
  // registered the route.
  std::string grammarRelease;
};

TEST_F(HttpDownloadTest, UseDownloadsVerifiesSelectsAndDeploys) {
  serveHub();
  settings::test::writeText(dir / "res/models.json",
                            json{{"schema", 1},
                                 {"models", {{{"id", model.id}, {"title", model.title}, {"repo", model.repo},
                                              {"revision", model.revision}, {"file", model.file},
                                              {"sha256", model.sha256}, {"size", model.size},
                                              {"vocab_sha256", model.vocab_sha256}, {"vocab_size", model.vocab_size}}}}}
                                .dump());
  // Pins the route so that the hub is asked first; the mirror remains as the fallback.
  transport->modelRoute = "hub";
  ModelStore store(dir.path, std::nullopt, dir / "res/models.json", transport);
  // The recorder has to be listening before use() starts, or it could miss the notification.
  settings::test::BusRecorder bus({SettingsBridge::deployNotification});
  store.use(store.models()[0]);
  // use() returns while the download is still running. An empty operation marks its end, and
  // error, feedback and progress are read only after that.
  ASSERT_TRUE(spinUntil([&] { return !store.operation; }));
  EXPECT_FALSE(store.error) << *store.error;
  EXPECT_EQ(store.feedback.value_or(""), "已切换到 Vantor。");
  // The selection file holds the model's folder name and a newline, and the weights are stored as
  // zavo.gguf whatever their remote name was.
  EXPECT_EQ(settings::test::readText(dir / ".zavo-models/selection"), model.folderName() + "\n");
  EXPECT_EQ(settings::test::readText(dir / ".zavo-models" / model.folderName() / "zavo.gguf"), weights);
  EXPECT_EQ(bus.wait(1).size(), 1u);
  EXPECT_GE(store.progress, 1.0);
  const auto reqs = server.requests();
  ASSERT_FALSE(reqs.empty());
  EXPECT_TRUE(reqs[0].header("User-Agent"));
}

TEST_F(HttpDownloadTest, SizesStatusesAndFallback) {
  ModelLibrary lib(dir.path, std::nullopt);
  CancelToken cancel;
  auto prepare = [&] { prepareModel(lib, *transport, model, [](double) {}, cancel); };
  // Gives the error's text, or an empty string on success, so one comparison covers both outcomes.
  auto message = [&] {
    try {
      prepare();
    } catch (const std::exception& e) {
      return std::string(e.what());
    }
    return std::string();
  };
  transport->modelRoute = "hub";
  // Both sources answer alike, so the last source's error is the one to see.
  auto both = [&](const std::string& body, Reply r) {
    // The mirror's path uses the expected digest, not that of body, so a damaged body can be
    // served under the right address.
    server.serve(hubPath("vantor.gguf"), body, r);
    server.serve("/mirror/blob/" + model.sha256, body, r);
    server.serve(hubPath("vantor.gguf.vocab.txt"), vocab);
    server.serve("/mirror/blob/" + model.vocab_sha256, vocab);
  };
  // A single surplus byte is reported as a failed check, not as a server error.
  both(weights + "x", {});
  EXPECT_EQ(message(), "文件校验失败。请重新下载。");
  // 206 announces partial content, so it is refused here even though the whole body is sent.
  both(weights, {.status = 206});
  EXPECT_EQ(message(), "模型服务器返回 HTTP 206。请稍后重试。");
  both(weights, {});
  EXPECT_EQ(message(), "");
  // The installed copy and the log are dropped so that the next run has to download and the count
  // below covers that run alone.
  fs::remove_all(lib.folder(model));
  server.clear_log();

  // The hub lacks the vocabulary: the mirror serves both, starting again from the weights.
  server.serve(hubPath("vantor.gguf"), weights);
  server.remove(hubPath("vantor.gguf.vocab.txt"));
  EXPECT_EQ(message(), "");
  // One request here shows that the weights already received from the hub were not kept: a single
  // source has to supply both files.
  EXPECT_EQ(server.count("/mirror/blob/" + model.sha256), 1);
  ModelLibrary::verify(lib.files(model).weights, model.size, model.sha256);
}

TEST_F(HttpDownloadTest, RangedFromTheThresholdAndFallback) {
  // Lies 4321 bytes above the threshold, enough for the weights to take the ranged path while the
  // vocabulary stays below it.
  std::string big = zavo::testing::pattern_bytes(kRangedThreshold + 4321, 3);
  model.size = static_cast<int64_t>(big.size());
  model.sha256 = hexDigest(big);
  transport->modelRoute = "hub";
  ModelLibrary lib(dir.path, std::nullopt);
  CancelToken cancel;
  // In the second pass the server does not support ranges, so the download has to fall back and
  // still produce a file that verifies.
  for (bool ranges : {true, false}) {
    // Without this, the second pass would find the first pass's range requests in the log and
    // askedRange would prove nothing.
    server.clear_log();
    server.serve(hubPath("vantor.gguf"), big, {.ranges = ranges});
    server.serve(hubPath("vantor.gguf.vocab.txt"), vocab, {.ranges = ranges});
    std::vector<double> seen;
    prepareModel(lib, *transport, model, [&](double f) { seen.push_back(f); }, cancel);
    ModelLibrary::verify(lib.files(model).weights, model.size, model.sha256);
    bool askedRange = false;
    for (const auto& r : server.requests())
      if (r.path == hubPath("vantor.gguf") && r.range()) askedRange = true;
    EXPECT_TRUE(askedRange) << ranges;  // the ranged path is tried first either way
    // The small vocabulary comes in one plain request.
    for (const auto& r : server.requests())
      if (r.path == hubPath("vantor.gguf.vocab.txt")) EXPECT_FALSE(r.range());
    ASSERT_FALSE(seen.empty());
    EXPECT_NEAR(seen.back(), 1.0, 1e-9);
    // Removes the installed model so that the next pass downloads it again.
    fs::remove_all(lib.folder(model));
  }
}

TEST_F(HttpDownloadTest, GrammarMetadataNeedsAUserAgent) {
  // 1 MiB is the lower limit that the grammar tests establish for imports and for the mirror's
  // description.
  std::string body(1 << 20, 'g');
  grammarRelease = json{{"assets", {{{"name", "wanxiang-lts-zh-hans.gram"},
                                     {"size", body.size()},
                                     {"digest", "sha256:" + hexDigest(body)},
                                     {"browser_download_url", grammarDownloadURL()}}}}}
                       .dump();
  CancelToken cancel;
  // githubGrammar asks the release API without the mirror, so success here means that the request
  // carried a User-Agent; otherwise the route answers 403.
  GrammarMeta meta = githubGrammar(*transport, cancel);
  EXPECT_EQ(meta.size, 1 << 20);
  // The file is served under the code host's path and not under /mirror/, so the bytes must come
  // from there.
  server.serve("/gh/zavo-test/rime-wanxiang-data/releases/download/LTS/wanxiang-lts-zh-hans.gram", body);
  ModelLibrary lib(dir.path, std::nullopt);
  prepareGrammar(lib, *transport, [](double) {}, cancel);
  EXPECT_EQ(fs::file_size(lib.grammarFile()), body.size());
}

}  // namespace
}  // namespace zavo::settings::models

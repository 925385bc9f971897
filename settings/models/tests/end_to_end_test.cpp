// From the catalog row to a loaded model: the row downloads the real small model from a
// loopback hub, verifies it, writes the selection and signals the deploy; a new core on the
// same folder, started as the input method would on that notice, then loads that model.
#include <QApplication>
#include <QElapsedTimer>
#include <QPushButton>
#include <gtest/gtest.h>
#include <sodium.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <thread>
#include <utility>
#include <vector>

#include "platform/http/testing/loopback_server.h"
#include "platform/notify/notify.h"
#include "settings/core/settings_core.h"
#include "settings/tests/digest.h"
#include "settings/models/http_transport.h"
#include "settings/models/model_rows.h"
#include "settings/store/settings_bridge.h"
#include "settings/tests/support.h"

namespace zavo::settings::models {
namespace {
namespace fs = std::filesystem;
using nlohmann::json;

template <class Pred>
bool spinUntil(Pred done, int ms) {
  QElapsedTimer t;
  t.start();
  while (!done() && t.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  return done();
}

using zavo::settings::test::hexDigest;

// The shipped model first, then one in $ZAVO_MODELS_DIR, as the demo and the accuracy script
// look for it; empty paths when there is neither.
std::pair<fs::path, fs::path> trainedModel() {
  const fs::path shipped = ZAVO_SHIPPED_MODELS;
  std::vector<std::pair<fs::path, fs::path>> found = {
      {shipped / "vantor-14m.q8_0.gguf", shipped / "vantor-14m.vocab.txt"}};
  if (const char* env = getenv("ZAVO_MODELS_DIR"))
    found.push_back({fs::path(env) / "zavo-zh-char-14m.q8_0.gguf", fs::path(env) / "vocab.txt"});
  for (const auto& f : found)
    if (fs::exists(f.first) && fs::exists(f.second)) return f;
  return {};
}

TEST(EndToEnd, CatalogRowDownloadsAndANewCoreLoadsTheModel) {
  const auto [weightsFile, vocabFile] = trainedModel();
  if (weightsFile.empty())
    GTEST_SKIP() << "no trained model in data/models or $ZAVO_MODELS_DIR";
  settings::test::application<QApplication>();
  settings::test::useRealCore();
  std::string error;
  const SettingsCore* core = SettingsCore::get(&error);
  ASSERT_TRUE(core) << error;

  settings::test::TempDir dir;
  const fs::path user = dir / "Zavo";
  fs::create_directories(user);
  const std::string weights = settings::test::readText(weightsFile), vocab = settings::test::readText(vocabFile);
  const std::string revision = "0123456789abcdef0123456789abcdef01234567";
  zavo::testing::LoopbackServer server;
  server.serve("/zavo/zh-char/resolve/" + revision + "/zh-char.gguf", weights);
  server.serve("/zavo/zh-char/resolve/" + revision + "/zh-char.gguf.vocab.txt", vocab);
  ModelHosts saved = ModelHosts::current();
  ModelHosts::current() = {server.url(""), server.url("/mirror/"), server.url("/api"), server.url("/gh"), "zavo"};
  settings::test::writeText(
      dir / "models.json",
      json{{"schema", 1},
           {"models", {{{"id", "ZHCHAR"}, {"title", "Zavo 字 14M"}, {"repo", "zavo/zh-char"}, {"revision", revision},
                        {"file", "zh-char.gguf"}, {"sha256", hexDigest(weights)}, {"size", weights.size()},
                        {"vocab_sha256", hexDigest(vocab)}, {"vocab_size", vocab.size()}}}}}
          .dump());
  auto transport = std::make_shared<HttpModelTransport>();
  transport->modelRoute = "hub";
  LumericStore lumeric(user, "");
  lumeric.refresh();
  ModelStore store(user, std::nullopt, dir / "models.json", transport,
                   [&](const fs::path& f) { return lumeric.references(f); });
  ASSERT_EQ(store.models().size(), 1u);

  // The input method's part: on the deploy notice it starts a core on the user folder.
  int notices = 0;
  auto listener = platform::DistributedCenter::observe(SettingsBridge::deployNotification,
                                                       [&](const std::string&) { ++notices; });
  ASSERT_TRUE(listener);

  SingleCatalogRow row(&store, &lumeric, store.models()[0], std::nullopt);
  row.show();
  auto* action = row.findChild<QPushButton*>(QStringLiteral("rowAction"));
  ASSERT_TRUE(action);
  action->click();
  ASSERT_TRUE(spinUntil([&] { return !store.operation; }, 120000));
  ASSERT_FALSE(store.error) << *store.error;
  const fs::path folder = user / ".zavo-models" / ("ZHCHAR-" + revision);
  EXPECT_EQ(settings::test::readText(user / ".zavo-models/selection"), "ZHCHAR-" + revision + "\n");
  EXPECT_EQ(fs::file_size(folder / "zavo.gguf"), weights.size());
  EXPECT_EQ(settings::test::readText(folder / "zavo.vocab.txt"), vocab);
  ASSERT_TRUE(spinUntil([&] { return notices == 1; }, 5000));
  ModelHosts::current() = saved;

  ZavoCoreConfig config{};
  config.struct_size = sizeof config;
  const std::string shared = ZAVO_SHARED_DATA, userText = user.string();
  config.shared_data_dir = shared.c_str();
  config.user_data_dir = userText.c_str();
  ZavoCore* im = nullptr;
  ZavoSession* session = nullptr;
  // destroyed however the row ends, so that a next run in this process starts from nothing
  struct Teardown {
    const SettingsCore* core;
    ZavoCore*& im;
    ZavoSession*& session;
    ~Teardown() {
      if (session) core->core().zavo_session_destroy(session);
      if (im) core->core().zavo_core_destroy(im);
    }
  } teardown{core, im, session};
  ASSERT_EQ(core->core().zavo_core_create(&config, &im), 0u);
  using std::chrono::milliseconds;
  for (int i = 0; i < 12000 && core->core().zavo_core_deploy_state(im) == ZAVO_DEPLOY_RUNNING; ++i)
    std::this_thread::sleep_for(milliseconds(10));
  ASSERT_EQ(core->core().zavo_core_deploy_state(im), ZAVO_DEPLOY_IDLE);

  ASSERT_EQ(core->core().zavo_session_create(im, &session), 0u);
  ZavoHostInfo host{};
  host.struct_size = sizeof host;
  host.app_id = "settings-test";
  const ZavoSnapshot* snap = nullptr;
  core->core().zavo_session_activate(session, &host, &snap);
  core->core().zavo_snapshot_release(snap);
  // A few letters ask the engine for a ranking, which loads the model.
  std::string lastDiag;
  auto loaded = [&] {
    char* text = nullptr;
    if (core->core().zavo_core_diagnostics_json(im, &text) != 0 || !text) return false;
    lastDiag = text;
    json diag = json::parse(text, nullptr, false);
    core->core().zavo_string_free(text);
    return diag.is_object() && diag["engine"].value("loaded", false);
  };
  for (int round = 0; round < 300 && !loaded(); ++round) {
    if (round % 20 == 0) {
      for (int32_t code : {int32_t{'n'}, int32_t{'i'}, int32_t{0xff1b}}) {
        snap = nullptr;
        core->core().zavo_session_process_key(session, code, 0, &snap);
        core->core().zavo_snapshot_release(snap);
      }
    }
    std::this_thread::sleep_for(milliseconds(100));
  }
  EXPECT_TRUE(loaded()) << lastDiag;
  ZavoAiStatus ai{};
  ai.struct_size = sizeof ai;
  ASSERT_EQ(core->core().zavo_core_ai_get_status(im, &ai), 0u);
  EXPECT_EQ(ai.state, ZAVO_AI_READY);
  // The core names the file it loaded in its status file: the one the row put in place. The load
  // observer writes it after the engine turns ready, so it is waited for.
  json status;
  auto statusNamesAModel = [&] {
    status = json::parse(settings::test::readText(user / "zavo_lumeric_status.json"), nullptr, false);
    return status.is_object() && status["loaded"].is_object() && !status["loaded"].value("model", "").empty();
  };
  for (int i = 0; i < 300 && !statusNamesAModel(); ++i) std::this_thread::sleep_for(milliseconds(100));
  ASSERT_TRUE(statusNamesAModel()) << settings::test::readText(user / "zavo_lumeric_status.json");
  EXPECT_EQ(status["loaded"].value("mode", ""), "single");
  EXPECT_EQ(fs::weakly_canonical(status["loaded"].value("model", "")), fs::weakly_canonical(folder / "zavo.gguf"));

}

}  // namespace
}  // namespace zavo::settings::models

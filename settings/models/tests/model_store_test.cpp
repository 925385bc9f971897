/*
 * Runs a ModelStore in a temporary folder, against a catalog the fixture writes and a fake
 * transport that serves fixed strings. The fixture writes the catalog before make() builds the
 * store on it. A download starts an operation that goes on while the Qt event loop turns, so the
 * tests start one, check the state it shows at once, then spin the loop until `operation` clears
 * and check the outcome. The last two tests put a lambda in place of the joint-model installer.
 */
#include "settings/models/model_store.h"
#include "settings/tests/digest.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <gtest/gtest.h>
#include <sodium.h>

#include <nlohmann/json.hpp>

#include "settings/models/lumeric_store.h"
#include "settings/models/tests/fake_transport.h"
#include "settings/store/settings_bridge.h"
#include "settings/tests/support.h"

namespace zavo::settings::models {
namespace {
namespace fs = std::filesystem;
using nlohmann::json;
using Sel = ModelLibrary::Selection;

using zavo::settings::test::hexDigest;

// Turns the event loop instead of just sleeping, since work posted back to this thread would
// otherwise not run. The condition is tested once more after the loop, so one that came true in
// the last pass still counts; a timeout gives false.
template <class Pred>
bool spinUntil(Pred done, int ms = 5000) {
  QElapsedTimer t;
  t.start();
  while (!done() && t.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  return done();
}

struct StoreFixture : ::testing::Test {
  settings::test::TempDir dir;
  // Members are initialised in the order they are declared, so the two bodies must stand above
  // `model`, which hashes them. Their lengths, 5000 and 500, are repeated in that entry and have
  // to change together with them.
  std::string weights = std::string(5000, 'w'), vocab = std::string(500, 'v');
  CatalogModel model{"VANTOR", "Vantor 小", "zavo/vantor", std::string(40, 'a'), "m.gguf", hexDigest(weights),
                     5000, hexDigest(vocab), 500};
  CatalogModel other{"other", "Other", "zavo/other", std::string(40, 'b'), "o.gguf", hexDigest("o"), 1,
                     hexDigest("p"), 1};
  std::shared_ptr<test::FakeTransport> net = std::make_shared<test::FakeTransport>();
  std::unique_ptr<ModelStore> store;

  void SetUp() override {
    settings::test::application<QCoreApplication>();
    auto entry = [](const CatalogModel& m) {
      return json{{"id", m.id},         {"title", m.title},       {"repo", m.repo},
                  {"revision", m.revision}, {"file", m.file},     {"sha256", m.sha256},
                  {"size", m.size},     {"vocab_sha256", m.vocab_sha256}, {"vocab_size", m.vocab_size}};
    };
    settings::test::writeText(dir / "res/models.json",
                              json{{"schema", 1}, {"models", {entry(model), entry(other)}}}.dump());
    // A file name leads to a key, and the key to the body served. The vocabulary goes under the
    // model's file name plus ".vocab.txt". `other` gets no route, so it serves as a catalog entry
    // and not as a download.
    net->routes["m.gguf"] = {"hub/m"};
    net->routes["m.gguf.vocab.txt"] = {"hub/v"};
    net->served["hub/m"] = {weights};
    net->served["hub/v"] = {vocab};
    net->automatic = false;
  }
  ModelStore& make() {
    store = std::make_unique<ModelStore>(dir.path, std::nullopt, dir / "res/models.json", net);
    return *store;
  }
};

TEST_F(StoreFixture, EmptyFolderAndBadCatalog) {
  ModelStore& s = make();
  EXPECT_EQ(s.selection, Sel::legacy());
  EXPECT_FALSE(s.hasLegacy || s.hasCurrentFiles);
  EXPECT_TRUE(s.cached.empty() && s.stored.empty());
  EXPECT_FALSE(s.grammarSize || s.activeTitle() || s.catalogError());

  // A second store is built on the rewritten catalog: schema 2 gives the error text and an empty
  // list, where the fixture's schema 1 loaded.
  settings::test::writeText(dir / "res/models.json", "{\"schema\":2,\"models\":[]}");
  ModelStore broken(dir.path, std::nullopt, dir / "res/models.json", net);
  EXPECT_EQ(broken.catalogError().value_or(""), "无法读取可下载模型的列表。");
  EXPECT_TRUE(broken.models().empty());
}

TEST_F(StoreFixture, LegacyIdentification) {
  // Both files hold the bytes whose digests stand in the catalog entry, which is what ties them to
  // "VANTOR"; their names do not carry the id.
  settings::test::writeText(dir / "zavo.gguf", weights);
  settings::test::writeText(dir / "zavo.vocab.txt", vocab);
  ModelStore& s = make();
  EXPECT_TRUE(s.identifyingLegacy);
  EXPECT_EQ(s.legacyTitle(), "正在识别模型…");
  s.refresh();  // no second identification
  ASSERT_TRUE(spinUntil([&] { return !s.identifyingLegacy; }));
  EXPECT_EQ(s.legacyModelID.value_or(""), "VANTOR");
  EXPECT_TRUE(s.isSelected(model));
  EXPECT_EQ(s.activeTitle().value_or(""), "Vantor 小");

  // The identified legacy model is used as it is.
  settings::test::BusRecorder bus({SettingsBridge::deployNotification});
  // This switch is finished when use() returns: no operation, the feedback already set and one
  // deploy notification.
  s.use(model);
  EXPECT_FALSE(s.operation);
  EXPECT_EQ(s.feedback.value_or(""), "已切换到 Vantor 小。");
  EXPECT_EQ(bus.wait(1).size(), 1u);

  // Removing the weights is enough: the vocabulary stays behind, yet the store no longer reports a
  // legacy model.
  fs::remove(dir / "zavo.gguf");
  s.refresh();
  EXPECT_FALSE(s.legacyModelID || s.identifyingLegacy || s.activeTitle());
}

TEST_F(StoreFixture, UseDownloadsVerifiesSelectsAndDeploys) {
  ModelStore& s = make();
  settings::test::BusRecorder bus({SettingsBridge::deployNotification});
  std::vector<std::string> titles;
  std::vector<double> progress;
  // Samples the store at each change signal, so that passing states such as the verifying title
  // are caught, which a check after the end would miss.
  QObject::connect(&s, &ModelStore::changed, [&] {
    if (auto t = s.progressTitle("VANTOR")) titles.push_back(*t);
    progress.push_back(s.progress);
  });
  s.use(model);
  ASSERT_TRUE(s.operation);
  EXPECT_EQ(s.operationTitle().value_or(""), "正在下载Vantor 小");
  // Ids are matched with their case, so "vantor" does not find the running "VANTOR".
  EXPECT_FALSE(s.progressTitle("vantor"));
  s.use(other);  // refused while one runs
  EXPECT_EQ(s.operation->target, "VANTOR");
  // Has no effect and sets no error while the operation runs; the download still completes below.
  s.remove(model);
  EXPECT_FALSE(s.error);
  ASSERT_TRUE(spinUntil([&] { return !s.operation; }));
  EXPECT_EQ(s.feedback.value_or(""), "已切换到 Vantor 小。");
  EXPECT_EQ(s.selection, Sel::managed(model.folderName()));
  EXPECT_TRUE(s.cached.count("VANTOR"));
  EXPECT_EQ(bus.wait(1).size(), 1u);
  EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
  EXPECT_NE(std::find(titles.begin(), titles.end(), "正在校验Vantor 小"), titles.end());

  // A complete copy is copied, not downloaded, and cannot be cancelled.
  s.disable();
  EXPECT_EQ(s.feedback.value_or(""), "已停用 AI 排序。");
  s.use(model);
  EXPECT_EQ(s.operationTitle().value_or(""), "正在复制Vantor 小");
  EXPECT_FALSE(s.canCancel());
  ASSERT_TRUE(spinUntil([&] { return !s.operation; }));

  s.download(model);  // already cached: nothing
  EXPECT_FALSE(s.operation);
  // Deletion is refused while the model is selected. disable() clears the selection but leaves the
  // files, so the second remove() goes through.
  s.remove(model);
  EXPECT_EQ(s.error.value_or(""), "请先停用或切换当前模型，再删除文件。");
  s.disable();
  s.remove(model);
  EXPECT_EQ(s.feedback.value_or(""), "已删除 Vantor 小 的本地文件。");
  EXPECT_FALSE(s.stored.count("VANTOR"));
}

TEST_F(StoreFixture, CancelAndFailureMessages) {
  ModelStore& s = make();
  // The transfer waits in onChunk until `release` is set, so cancel() meets a download that is
  // still running. The flag has to be set before the spin below, or the wait would run into its
  // timeout.
  std::atomic<bool> release{false};
  net->onChunk = [&] {
    while (!release.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  };
  s.download(model);
  ASSERT_TRUE(s.canCancel());
  s.cancel();
  EXPECT_EQ(s.operationTitle().value_or(""), "正在取消下载");
  release = true;
  ASSERT_TRUE(spinUntil([&] { return !s.operation; }));
  EXPECT_EQ(s.feedback.value_or(""), "已取消下载。");
  EXPECT_FALSE(s.error || s.cancelling);
  EXPECT_FALSE(s.stored.count("VANTOR"));

  net->onChunk = nullptr;
  // Status 206 counts as a failure here although the route and the body are in place, and the code
  // is worked into the message.
  net->served["hub/m"].status = 206;
  s.download(model);
  ASSERT_TRUE(spinUntil([&] { return !s.operation; }));
  EXPECT_EQ(s.error.value_or(""), "Vantor 小下载失败。模型服务器返回 HTTP 206。请稍后重试。");
  EXPECT_FALSE(s.feedback);
}

TEST_F(StoreFixture, CombinationDownloadTellsTheJointStore) {
  ModelStore& s = make();
  LumericCore core;  // a core that answers nothing: the joint store keeps its state
  core.library = core.read = [](const char*, const char*, const char*, char**) { return 8; };
  core.freeString = [](char* p) { free(p); };
  LumericStore joint(dir.path, "", core);
  int installs = 0;
  s.lumericInstall = [&](const std::vector<LumericModel>& list, const auto& progress, const CancelToken&) {
    installs += static_cast<int>(list.size());
    progress(1.0);
  };
  LumericModel a, b;
  a.id = "a";
  a.title = "Zavo-Lumeric-A";
  a.note = "快";
  b.id = "b";
  b.title = "B";
  LumericCombination pair{"a", "b", 0.3};
  s.downloadForCombination({a, b}, &joint, pair);
  // The title drops the "Zavo-Lumeric-" prefix and puts a note in brackets: "Zavo-Lumeric-A" with
  // the note 快 gives "A（快）", while "B" has neither and stays as it is.
  EXPECT_EQ(s.operation->title, "A（快）、B");
  EXPECT_EQ(s.operation->target, "lumeric-combination");
  EXPECT_EQ(joint.awaitingDownload, pair);
  // While one runs, another changes nothing.
  s.downloadForCombination({b}, &joint, {"b", "a", 0.5});
  EXPECT_EQ(joint.awaitingDownload, pair);
  ASSERT_TRUE(spinUntil([&] { return !s.operation; }));
  // Two models from the first call; had the refused call run as well, the sum would be 3.
  EXPECT_EQ(installs, 2);
  EXPECT_FALSE(joint.awaitingDownload);  // finished; the apply itself needs a core
}

TEST_F(StoreFixture, ProgressReportsCoalesceAndNeverFall) {
  ModelStore& s = make();
  std::atomic<bool> reported{false}, release{false};
  s.lumericInstall = [&](const std::vector<LumericModel>&, const std::function<void(double)>& progress,
                         const CancelToken&) {
    // Climbs to 200000 / 400000 = 0.5, then jumps to 0.6 and falls back to 0.4. The store has to
    // end at 0.6, the highest report.
    for (int i = 1; i <= 200000; ++i) progress(i / 400000.0);
    progress(0.6);
    progress(0.4);
    // Set once the reports are all in. The installer then waits, so progress is read while the
    // operation still exists.
    reported = true;
    while (!release.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  };
  int updates = 0;
  QObject::connect(&s, &ModelStore::changed, [&] { ++updates; });
  LumericModel m;
  m.id = "x";
  m.title = "X";
  s.download(m, nullptr);
  ASSERT_TRUE(spinUntil([&] { return reported.load() && s.progress >= 0.6; }));
  // One pending update at a time: a small share of the 200,002 reports reach the main loop
  // (how small depends on how often the loop gets to run).
  EXPECT_LT(updates, 20000);
  // Gives an update that is still pending the chance to arrive, so that a late 0.4 would show.
  for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
  EXPECT_DOUBLE_EQ(s.progress, 0.6);
  release = true;
  ASSERT_TRUE(spinUntil([&] { return !s.operation; }));
}

}  // namespace
}  // namespace zavo::settings::models

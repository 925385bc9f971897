// The guide's model step over the real model stores: the window's page services give the
// guide the same stores the model page shows; the real core's library fills the preset row;
// the catalog row downloads a model from a loopback hub, and the step then counts as done.
#include <gtest/gtest.h>
#include <sodium.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>
#include <atomic>
#include <chrono>
#include <thread>

#include <nlohmann/json.hpp>

#include "core/inference/tools/gen_model.h"
#include "platform/http/testing/loopback_server.h"
#include "platform/runtime/test_loop.h"
#include "settings/models/http_transport.h"
#include "settings/tests/digest.h"
#include "settings/models/model_rows.h"
#include "settings/models/models_page.h"
#include "settings/models/tests/fake_transport.h"
#include "settings/setup/setup_guide_sheet.h"
#include "settings/setup/setup_guide_view.h"
#include "settings/setup/store_setup_models.h"
#include "settings/store/settings_bridge.h"
#include "settings/tests/support.h"
#include "settings/ui/byte_count.h"
#include "settings/ui/pages.h"
#include "settings/ui/widgets.h"

namespace zavo::settings {
namespace {
namespace fs = std::filesystem;
using nlohmann::json;

// Runs Qt events in slices of up to 10 ms until the condition holds or the time is up. The
// condition is asked once more at the end, so a result that arrives in the last slice still
// counts. Used where work comes back from real threads or sockets.
template <class Pred>
bool spinUntil(Pred done, int ms = 15000) {
  QElapsedTimer t;
  t.start();
  while (!done() && t.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  return done();
}

using zavo::settings::test::hexDigest;

void savePNG(QWidget& w, const std::string& name) {
  fs::path dir = fs::path(ZAVO_BINARY_DIR) / "settings" / "artifacts";
  fs::create_directories(dir);
  w.grab().save(QString::fromStdString((dir / ("setup-" + name + ".png")).string()));
}

// Puts the guide's model step over real stores in a temporary user folder. Tests build the stores
// they need and hand an adapter to make; the installer and permission services are reduced to
// fixed answers, as those steps are not under test.
struct StoreModelsTest : ::testing::Test {
  test::TempDir dir;
  platform::TestLoop loop;
  fs::path user;
  std::unique_ptr<SetupGuideView> guide;

  void SetUp() override {
    test::application<QApplication>();
    // The library and presets come from the real core, so the tests read the expected values from
    // the store where they can.
    test::useRealCore();
    platform::set_main_loop(&loop);
    user = dir / "Zavo";
    fs::create_directories(user);
    // Always exits with 1, the "not enabled" answer, so the input source stays missing and no
    // selection follows.
    test::writeText(dir / "installer", "#!/bin/sh\nexit 1\n");
    fs::permissions(dir / "installer", fs::perms::owner_all);
  }
  void TearDown() override {
    // The view is destroyed while its main loop is still set.
    guide.reset();
    platform::set_main_loop(nullptr);
  }
  void make(SetupModels* models) {
    SetupGuideView::Services s;
    s.userDataDir = user;
    s.models = models;
    s.installer = dir / "installer";
    s.sourceID = "tovakri.zavo.inputmethod.Zavo.Hans";
    s.requestAccessibility = [](const std::string&) { return false; };
    s.openAccessibilitySettings = [] {};
    s.openKeyboardSettings = [] {};
    // Opens straight on the model step; finishing and showing the models page do nothing here.
    guide = std::make_unique<SetupGuideView>(s, SetupStep::model, [] {}, [] {});
    guide->show();
    settle();
  }
  // The test loop and Qt's queue can each post work into the other, so a fixed 20 rounds of both
  // let short chains run out. It does not wait for threads; spinUntil does that.
  void settle() {
    for (int i = 0; i < 20; ++i) {
      loop.run_ready();
      QApplication::processEvents();
    }
  }
  // Skips widgets hidden inside the guide, so a null result means that nothing of that name is on
  // view.
  template <class T = QWidget>
  T* find(const QString& name) {
    for (T* w : guide->findChildren<T*>(name))
      if (w->isVisibleTo(guide.get())) return w;
    return nullptr;
  }
};

TEST_F(StoreModelsTest, PageServicesGiveTheGuideThePageStores) {
  // A plain LumericService carries no model stores, so there is nothing to adapt and the result is
  // null, as it is for a null service.
  EXPECT_FALSE(makeSetupModels(std::make_shared<LumericService>()));
  EXPECT_FALSE(makeSetupModels(nullptr));

  // A fake transport stands in for the network here; the one download in this test is replaced
  // further down as well.
  auto transport = std::make_shared<models::test::FakeTransport>();
  auto services = std::make_shared<models::ModelServices>(user, dir / "rime", transport);
  PageContext context;
  context.lumeric = services;
  models::ModelsPage page(context);
  // Addresses are compared, not contents: page and guide must work on the very same store objects,
  // or a change made in one would not show in the other.
  EXPECT_EQ(&page.store(), services->store.get());
  EXPECT_EQ(&page.lumeric(), services->lumeric.get());

  std::unique_ptr<SetupModels> models = makeSetupModels(services);
  ASSERT_TRUE(models);
  make(models.get());

  // The real core reads the program's library: one model runs, so the step opens on it; its
  // default pair has files still to download.
  EXPECT_FALSE(services->lumeric->isQuarne());
  // Checks the opening mode before the click below changes it.
  EXPECT_TRUE(find<QPushButton>("modeSingle")->isChecked());
  EXPECT_FALSE(find<QToolButton>("presetMenu"));
  // Switching the view to two models shows the preset row; it does not turn two-model inference
  // on, as the check near the end confirms.
  find<QPushButton>("modeQuarne")->click();
  QApplication::processEvents();
  // On failure the store's own error is printed, as an empty list most likely means that the core
  // could not read the library.
  ASSERT_FALSE(services->lumeric->presets.empty()) << services->lumeric->error.value_or("");
  auto current = services->lumeric->currentPreset();
  ASSERT_TRUE(current);
  auto* menu = find<QToolButton>("presetMenu");
  ASSERT_TRUE(menu);
  EXPECT_EQ(menu->text().toStdString(), current->name);
  auto* detail = find<QLabel>("presetDetail");
  ASSERT_TRUE(detail);
  const auto missing = services->lumeric->missingModels(*services->lumeric->combination());
  ASSERT_FALSE(missing.empty());
  // Recomputes the size the row should show: weights plus vocabulary of the missing models only.
  int64_t bytes = 0;
  for (const auto& m : missing) bytes += m.size + m.vocab_size;
  const auto pair = *services->lumeric->combination();
  // The expected text below has 40% and 60% written out, so the weight is pinned here first.
  EXPECT_EQ(pair.weightA, 0.4);
  EXPECT_EQ(detail->text().toStdString(), services->lumeric->shortTitle(pair.a) + " 40% + " +
                                              services->lumeric->shortTitle(pair.b) + " 60% · 需下载 " +
                                              formatByteCount(bytes).toStdString());
  savePNG(*guide, "model-store-quarne");

  // "下载并使用" runs the store's combination download with the missing models; while it
  // runs the row shows its progress with "停止", which cancels it.
  std::vector<std::string> installed;
  // Atomic because the install below runs off the test's thread. The plain installed vector is
  // filled before reported is set and read only after the operation has ended.
  std::atomic<bool> reported{false};
  // Replaces the real install: notes what was asked for, reports 30% and then holds the operation
  // open until it is cancelled, so the busy state can be examined for as long as needed.
  services->store->lumericInstall = [&](const std::vector<models::LumericModel>& list, const auto& progress,
                                        const models::CancelToken& cancel) {
    for (const auto& m : list) installed.push_back(m.id);
    progress(0.3);
    reported = true;
    while (!cancel.cancelled()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // Ends the way a cancelled download does, so the store takes its cancel path, not its success
    // path.
    throw models::Cancelled();
  };
  std::string target;
  // The operation is cleared when it ends, so its target is copied while it is running.
  QObject::connect(services->store.get(), &models::ModelStore::changed, [&] {
    if (services->store->operation) target = services->store->operation->target;
  });
  auto* download = find<QPushButton>("downloadPreset");
  ASSERT_TRUE(download);
  ASSERT_TRUE(download->isEnabled());
  download->click();
  // Both conditions are needed: reported shows that the worker got there, and the store's progress
  // shows that the value also reached this side.
  ASSERT_TRUE(spinUntil([&] { return reported && services->store->progress >= 0.3; }));
  settle();
  EXPECT_EQ(target, "lumeric-combination");
  EXPECT_FALSE(find<QPushButton>("downloadPreset"));
  // A running operation locks the choice of preset and mode, so the combination cannot change
  // under the download.
  EXPECT_FALSE(find<QToolButton>("presetMenu")->isEnabled());
  EXPECT_FALSE(find<QWidget>("modeSwitch")->isEnabled());
  auto* progress = find<models::ModelProgressView>("modelProgress");
  ASSERT_TRUE(progress);
  EXPECT_TRUE(progress->determinate());
  EXPECT_EQ(progress->findChild<QLabel*>("progressPercent")->text(), "30%");
  savePNG(*guide, "model-store-downloading");
  auto* stop = progress->findChild<QPushButton*>("progressStop");
  ASSERT_TRUE(stop);
  EXPECT_EQ(stop->text(), "停止");
  stop->click();
  // The click only asks for cancellation; the operation ends once the worker has noticed and
  // thrown.
  ASSERT_TRUE(spinUntil([&] { return !services->store->operation; }));
  settle();
  ASSERT_EQ(installed.size(), missing.size());
  // The models must arrive in the order in which missingModels listed them.
  for (size_t i = 0; i < missing.size(); ++i) EXPECT_EQ(installed[i], missing[i].id);
  // Nothing applied: the row offers the download again.
  EXPECT_FALSE(services->lumeric->isQuarne());
  EXPECT_TRUE(find<QPushButton>("downloadPreset"));

  // One model: the shipped catalog's recommended model in the page's own row, and the
  // grammar row; a change of the shared store shows in the guide.
  find<QPushButton>("modeSingle")->click();
  settle();
  // The expected row is worked out from the store's own catalog, so the test does not depend on
  // which model is recommended.
  auto rec = models::ModelLibrary::recommended(services->store->models());
  ASSERT_TRUE(rec);
  auto* row = find<models::SingleCatalogRow>(QString::fromStdString("row:" + rec->id));
  ASSERT_TRUE(row);
  EXPECT_TRUE(row->findChild<QLabel*>("rowBadge"));
  EXPECT_TRUE(find<models::GrammarModelRow>("grammarRow"));
  // Sets the store's fields directly and then emits changed, because plain fields notify nobody.
  // The guide has to pick the message up from the signal alone.
  services->store->error.reset();
  services->store->feedback = "已删除语法模型。";
  emit services->store->changed();
  settle();
  auto* feedback = find<QLabel>("storeFeedback");
  ASSERT_TRUE(feedback);
  EXPECT_EQ(feedback->text(), "已删除语法模型。");
  savePNG(*guide, "model-store-single");
}

TEST_F(StoreModelsTest, CatalogRowDownloadsFromTheHubAndTheStepIsDone) {
  zavo::testing::LoopbackServer server;
  gen::Shape shape;
  std::string error;
  // Writes a small but real model and vocabulary, so the download goes through the real checks of
  // size and digest.
  ASSERT_TRUE(gen::write_model(shape, (dir / "gen.gguf").string(), (dir / "gen.vocab.txt").string(), nullptr, &error))
      << error;
  const std::string weights = test::readText(dir / "gen.gguf"), vocab = test::readText(dir / "gen.vocab.txt");
  // The same revision goes into the served paths, the manifest and the expected selection; if they
  // differ, the download or the comparison fails.
  const std::string revision(40, 'c');
  server.serve("/zavo/vantor/resolve/" + revision + "/vantor.gguf", weights);
  server.serve("/zavo/vantor/resolve/" + revision + "/vantor.gguf.vocab.txt", vocab);
  // The hosts are shared by the whole process, so the old ones are kept and put back at the end
  // for tests that run later.
  models::ModelHosts saved = models::ModelHosts::current();
  models::ModelHosts::current() = {server.url(""), server.url("/mirror/"), server.url("/api"), server.url("/gh"), "zavo"};
  // A catalog with a single entry. Digests and sizes are computed from the bytes that the server
  // hands out, so they agree by construction.
  test::writeText(dir / "models.json",
                  json{{"schema", 1},
                       {"models", {{{"id", "VANTOR"}, {"title", "Vantor"}, {"repo", "zavo/vantor"},
                                    {"revision", revision}, {"file", "vantor.gguf"}, {"sha256", hexDigest(weights)},
                                    {"size", weights.size()}, {"vocab_sha256", hexDigest(vocab)},
                                    {"vocab_size", vocab.size()}}}}}
                      .dump());
  auto transport = std::make_shared<models::HttpModelTransport>();
  // Fixes the route, so the request goes to the loopback server's hub address and not to the
  // mirror.
  transport->modelRoute = "hub";
  models::LumericStore lumeric(user, "");
  lumeric.refresh();
  // The callback lets the store ask whether the other store still refers to a file. lumeric is
  // declared first and so outlives the store that holds the reference.
  models::ModelStore store(user, std::nullopt, dir / "models.json", transport,
                           [&](const fs::path& f) { return lumeric.references(f); });
  StoreSetupModels adapter(store, lumeric);
  make(&adapter);
  EXPECT_FALSE(guide->isDone(SetupStep::model));
  // Nothing is installed yet, so the step reads as optional. The same two questions are asked
  // again after the download.
  EXPECT_EQ(guide->stepStatus(SetupStep::model), "可选");

  find<QPushButton>("modeSingle")->click();
  settle();
  auto* action = find<QPushButton>("rowAction");
  ASSERT_TRUE(action);
  EXPECT_EQ(action->text(), "下载");
  // Starts listening before the click, so the notification cannot be missed.
  test::BusRecorder bus({SettingsBridge::deployNotification});
  action->click();
  ASSERT_TRUE(spinUntil([&] { return !store.operation; }));
  // The message is read only when an error exists, since the streamed part is evaluated on failure
  // alone.
  EXPECT_FALSE(store.error) << *store.error;
  settle();
  // A finished download is also selected. The file holds the id and the revision joined by a dash,
  // followed by a newline: "VANTOR-" and forty times "c".
  EXPECT_EQ(test::readText(user / ".zavo-models/selection"), "VANTOR-" + revision + "\n");
  // One download leads to a single deploy notification.
  EXPECT_EQ(bus.wait(1).size(), 1u);
  EXPECT_TRUE(guide->isDone(SetupStep::model));
  EXPECT_EQ(guide->stepStatus(SetupStep::model), "已就绪");
  auto* row = find<models::SingleCatalogRow>("row:VANTOR");
  ASSERT_TRUE(row);
  EXPECT_TRUE(row->findChild<SelectedMark*>());
  EXPECT_EQ(find<QLabel>("storeFeedback")->text(), "已切换到 Vantor。");
  savePNG(*guide, "model-store-downloaded");
  models::ModelHosts::current() = saved;
}

}  // namespace
}  // namespace zavo::settings

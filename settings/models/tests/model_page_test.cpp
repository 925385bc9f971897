/*
 * Drives the model settings page through its calls and named buttons, and checks what reaches the
 * stores. A chosen pair is written through the scripted core, which records each write in the
 * fixture's list, at once if both models are available and otherwise after a confirmed download.
 * Dialogs and the installer are replaced by callbacks, so the tests give the answers and nothing
 * is fetched. Downloads and imports finish through the event loop, so the tests must pump it
 * before they look at results. A change to the library JSON counts only after a refresh.
 */
#include "settings/models/model_settings_view.h"

#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QPushButton>
#include <gtest/gtest.h>

#include <cstring>
#include <nlohmann/json.hpp>

#include "settings/models/tests/scripted_core.h"
#include "settings/models/tests/fake_transport.h"
#include "settings/tests/support.h"

namespace zavo::settings::models {
namespace {
using nlohmann::json;

// Work queued for this thread runs only while events are processed, so a plain sleep would wait in
// vain. The condition is evaluated once more at the end, so a result from the last round still
// counts.
template <class Pred>
bool spinUntil(Pred done, int ms = 5000) {
  QElapsedTimer t;
  t.start();
  while (!done() && t.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  return done();
}

// The id completes the weights digest: 63 digits and one letter make 64, so ids must be one
// character long. "a" and "b" are also hex digits.
json lumericModel(const std::string& id, bool available, int64_t size) {
  return {{"id", id}, {"title", "Zavo-Lumeric-" + id}, {"note", id == "a" ? "快" : ""}, {"role", "generalist"},
          {"available", available}, {"owned", true}, {"file", id + ".gguf"}, {"vocab", id + ".txt"},
          {"repo", std::string(kHubAccount) + "/r"}, {"revision", std::string(40, '1')},
          {"sha256", std::string(63, '2') + id}, {"size", size}, {"vocab_remote", "v.txt"},
          {"vocab_sha256", std::string(64, '3')}, {"vocab_size", 1000}};
}

// The directory, the JSON and the write list are declared before the stores and so outlive them.
struct PageTest : ::testing::Test {
  settings::test::TempDir dir;
  json library, selection;
  std::vector<json> writes;
  std::unique_ptr<ModelStore> store;
  std::unique_ptr<LumericStore> lumeric;

  void SetUp() override {
    settings::test::application<QApplication>();
    // "b" is the missing model: 398,356,548 bytes and a vocabulary of 1000 make 398,357,548, shown
    // as 398.4 MB. The "solo" preset names a partner the library does not have.
    library = {{"dir", (dir / "lumeric").string()},
               {"models", {lumericModel("a", true, 100), lumericModel("b", false, 398356548)}},
               {"presets", {{{"id", "general"}, {"name", "均衡"}, {"title", "均衡"}, {"a", "a"}, {"b", "b"}, {"weight_a", 0.3}},
                            {{"id", "solo"}, {"name", "单"}, {"title", "单"}, {"a", "a"}, {"b", "a2"}, {"weight_a", 0.5}}}}};
    selection = {{"enabled", false}, {"id_a", ""}, {"id_b", ""}, {"weight_a", 0.5}, {"model_a", ""},
                 {"model_b", ""}, {"mode", "fused"}, {"id_single", ""}, {"model_single", ""}};
    LumericCore core = test::scriptedLumericCore(library, selection, &writes);
    // Lists no catalog models, so these tests rest on the library alone.
    settings::test::writeText(dir / "res/models.json", "{}");
    store = std::make_unique<ModelStore>(dir.path, std::nullopt, dir / "res/models.json",
                                         std::make_shared<test::FakeTransport>());
    lumeric = std::make_unique<LumericStore>(dir.path, "", core);
    lumeric->refresh();
  }
};

// Units are powers of 1000. KB is rounded to a whole number (1.5 becomes 2), MB has one decimal
// and GB two.
TEST(FormatBytesTest, DecimalUnits) {
  EXPECT_EQ(formatBytes(398357548), "398.4 MB");
  EXPECT_EQ(formatBytes(1500), "2 KB");
  EXPECT_EQ(formatBytes(2500000000LL), "2.50 GB");
}

TEST_F(PageTest, MissingPartnerAsksThenDownloads) {
  ModelSettingsView page(store.get(), lumeric.get());
  EXPECT_EQ(page.mode(), InferenceMode::quarne);  // AI off, library mode fused
  EXPECT_FALSE(page.aiOn());
  std::vector<QString> asked;
  // Captured by reference below, so the same callback refuses first and agrees later.
  bool agree = false;
  page.confirm = [&](const QString& title, const QString& message) {
    asked.push_back(title + "|" + message);
    return agree;
  };
  int installs = 0;
  // Counts the models it is asked for. One in the end means that only "b" was requested, since "a"
  // is already there.
  store->lumericInstall = [&](const std::vector<LumericModel>& list, const auto&, const CancelToken&) {
    installs += static_cast<int>(list.size());
  };
  page.setAI(true);  // the general pair; b is missing
  ASSERT_TRUE(spinUntil([&] { return !asked.empty(); }));
  EXPECT_EQ(asked[0].toStdString(),
            "下载并使用模型？|需要下载 Zavo-Lumeric-b（约 398.4 MB）。下载完成后自动切换。");
  // A refusal starts no operation and writes no selection.
  EXPECT_FALSE(store->operation);
  EXPECT_TRUE(writes.empty());

  agree = true;
  std::string target;
  // The operation is cleared when it ends, so its target has to be noted while it runs.
  QObject::connect(store.get(), &ModelStore::changed, [&] {
    if (store->operation) target = store->operation->target;
  });
  page.chooseCombination({"a", "b", 0.3});
  // Waiting for the installer alone would be too early, as the selection is written after it has
  // returned.
  ASSERT_TRUE(spinUntil([&] { return installs == 1 && !store->operation; }));
  EXPECT_EQ(target, "lumeric-combination");
  ASSERT_FALSE(writes.empty());  // applied after the download
  EXPECT_EQ(writes.back()["mode"], "fused");
  EXPECT_EQ(writes.back()["id_b"], "b");
}

TEST_F(PageTest, ReadyPairAppliesAndUnavailableDoesNothing) {
  library["models"][1]["available"] = true;
  lumeric->refresh();
  ModelSettingsView page(store.get(), lumeric.get());
  page.setAI(true);
  ASSERT_EQ(writes.size(), 1u);
  // nlohmann::json keeps object keys sorted, so the text can be compared as a whole. The weight
  // 0.3 comes from the "general" preset.
  EXPECT_EQ(writes[0].dump(), R"({"enabled":true,"id_a":"a","id_b":"b","mode":"fused","weight_a":0.3})");
  page.rebuild();
  auto* toggle = page.findChild<QCheckBox*>("aiToggle");
  ASSERT_TRUE(toggle);
  EXPECT_TRUE(toggle->isChecked());
  EXPECT_TRUE(page.findChild<QWidget*>("quarneSection"));

  // Now "b" is neither available nor downloadable, so choosing the pair leaves no pending download
  // to confirm.
  library["models"][1]["available"] = false;
  library["models"][1]["revision"] = "HEAD";
  lumeric->refresh();
  page.chooseCombination({"a", "b", 0.5});
  QCoreApplication::processEvents();
  EXPECT_FALSE(page.pendingDownload());
}

TEST_F(PageTest, GrammarRow) {
  ModelSettingsView page(store.get(), lumeric.get());
  EXPECT_EQ(page.grammarDetail(), "约 398.4 MB · 未下载");
  int asked = 0;
  page.chooseGrammarFile = [&]() -> std::optional<std::filesystem::path> {
    ++asked;
    return std::nullopt;  // cancelled
  };
  page.rebuild();
  auto* pick = page.findChild<QPushButton*>("grammarImport");
  ASSERT_TRUE(pick);
  pick->click();
  EXPECT_EQ(asked, 1);
  EXPECT_FALSE(store->operation);

  // 2 << 20 is 2,097,152 bytes, shown as 2.1 MB in units of 1000.
  settings::test::writeText(dir / "chosen.gram", std::string(2 << 20, 'g'));
  page.chooseGrammarFile = [&]() -> std::optional<std::filesystem::path> { return dir / "chosen.gram"; };
  page.rebuild();
  page.findChild<QPushButton*>("grammarImport")->click();
  // The copy is a store operation, so its message and size are read once it is over.
  ASSERT_TRUE(spinUntil([&] { return !store->operation; }));
  EXPECT_EQ(store->feedback.value_or(""), "已复制并启用语法模型。");
  EXPECT_EQ(page.grammarDetail(), "2.1 MB · 已启用");
  page.rebuild();
  auto* toggle = page.findChild<QCheckBox*>("grammarSwitch");
  ASSERT_TRUE(toggle);
  toggle->click();
  EXPECT_EQ(page.grammarDetail(), "2.1 MB · 已停用");

  bool agree = false;
  page.confirmGrammarRemoval = [&] { return agree; };
  page.rebuild();
  // The first click is answered with no and the file's size stays known. After the flag is
  // flipped, the same button removes the file.
  page.findChild<QPushButton*>("grammarRemove")->click();
  EXPECT_TRUE(store->grammarSize);
  agree = true;
  page.findChild<QPushButton*>("grammarRemove")->click();
  EXPECT_FALSE(store->grammarSize);
  EXPECT_EQ(store->feedback.value_or(""), "已删除语法模型。");
}

TEST_F(PageTest, MessageSumsModelsInOrder) {
  ModelSettingsView::PendingDownload p;
  // The sizes add up to 3,002,000 bytes with both vocabularies, hence 3.0 MB. A model with a note
  // is named by the short form and the note, one without by its full title.
  p.models = {LumericModel::decode(lumericModel("a", false, 1000000)), LumericModel::decode(lumericModel("b", false, 2000000))};
  EXPECT_EQ(ModelSettingsView::pendingMessage(p), "需要下载 a（快）、Zavo-Lumeric-b（约 3.0 MB）。下载完成后自动切换。");
}

}  // namespace
}  // namespace zavo::settings::models

// The model rows drawn from the stores' published state: the row frame with its progress
// line, the status line, and the single-model and grammar rows.
#include "settings/models/model_rows.h"
#include "settings/models/model_settings_view.h"

#include <QApplication>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <gtest/gtest.h>

#include <cstring>
#include <nlohmann/json.hpp>

#include "settings/models/tests/scripted_core.h"
#include "settings/models/tests/fake_transport.h"
#include "settings/tests/support.h"
#include "settings/ui/widgets.h"

namespace zavo::settings::models {
namespace {
using nlohmann::json;

// 398,000,000 + 357,548 bytes make the 398.4 MB seen in the rows. The vocabulary digest is the
// same for each model, so the weights digest alone tells them apart.
CatalogModel catalogModel(const std::string& id, const std::string& sha) {
  return {id, "Title " + id, "zavo/" + id, std::string(40, 'a'), id + ".gguf", sha, 398'000'000,
          std::string(64, 'e'), 357'548};
}

// Tests assign the store's public fields directly and then build a row, so each state can be shown
// without a download that would lead to it.
struct RowsTest : ::testing::Test {
  settings::test::TempDir dir;
  json library, selection;
  std::vector<json> writes;
  std::unique_ptr<ModelStore> store;
  std::unique_ptr<LumericStore> lumeric;

  void SetUp() override {
    settings::test::application<QApplication>();
    // "twin" has the digests of the catalog's AURA model.
    library = {{"dir", (dir / "lumeric").string()},
               {"models", {{{"id", "twin"}, {"title", "Twin"}, {"note", ""}, {"role", "generalist"},
                            {"available", true}, {"owned", false}, {"file", "t.gguf"}, {"vocab", "t.txt"},
                            {"repo", "zavo/t"}, {"revision", std::string(40, '1')},
                            {"sha256", std::string(64, 'b')}, {"size", 10}, {"vocab_remote", "v.txt"},
                            {"vocab_sha256", std::string(64, 'e')}, {"vocab_size", 10}}}},
               {"presets", json::array()}};
    // Single mode with no model chosen, so neither catalog row starts out as selected.
    selection = {{"enabled", false}, {"id_a", ""}, {"id_b", ""}, {"weight_a", 0.5}, {"model_a", ""},
                 {"model_b", ""}, {"mode", "single"}, {"id_single", ""}, {"model_single", ""}};
    LumericCore core = test::scriptedLumericCore(library, selection, &writes);
    json models = json::array();
    for (const auto& m : {catalogModel("VANTOR", std::string(64, 'a')), catalogModel("AURA", std::string(64, 'b'))})
      models.push_back({{"id", m.id}, {"title", m.title}, {"repo", m.repo}, {"revision", m.revision},
                        {"file", m.file}, {"sha256", m.sha256}, {"size", m.size},
                        {"vocab_sha256", m.vocab_sha256}, {"vocab_size", m.vocab_size}});
    // The store takes its catalog as a file path, so the entries are written out as text first.
    settings::test::writeText(dir / "res/models.json", json{{"schema", 1}, {"models", models}}.dump());
    store = std::make_unique<ModelStore>(dir.path, std::nullopt, dir / "res/models.json",
                                         std::make_shared<test::FakeTransport>());
    lumeric = std::make_unique<LumericStore>(dir.path, "", core);
    lumeric->refresh();
    // The tests index the first two models. A fatal failure in SetUp makes GoogleTest skip the
    // test body, so they never index a shorter list.
    ASSERT_EQ(store->models().size(), 2u);
  }

  // Only sets the state; nothing runs, so the operation stays until a test replaces it. A row
  // compares the target with its own to tell whether the progress is its own.
  void run(const std::string& target, bool downloading) {
    store->operation = ModelStore::Operation{QUuid::createUuid(), "正在下载 X", target, downloading};
  }
  // Gives null when there is no such child, which the tests use to show that a part was not drawn.
  template <class T = QWidget>
  static T* find(QWidget& w, const char* name) {
    return w.findChild<T*>(QString::fromLatin1(name));
  }
};

TEST_F(RowsTest, FrameShowsTrailingOrItsOwnProgress) {
  // A function and not a widget, because a widget has one parent and several rows are built here.
  auto trailing = [] { return new QPushButton(QStringLiteral("下载")); };
  {
    ModelRowLayout row(store.get(), "VANTOR", "Vantor", std::string("推荐"), "398.4 MB · 未下载", trailing);
    EXPECT_TRUE(row.findChild<QPushButton*>());
    EXPECT_FALSE(find(row, "progress:VANTOR"));
    EXPECT_EQ(find<QLabel>(row, "rowBadge")->text(), "推荐");
    EXPECT_EQ(find<QLabel>(row, "rowDetail")->text(), "398.4 MB · 未下载");
  }
  // Another row's operation leaves this one's trailing in place.
  run("AURA", true);
  {
    // Built after the state was set, because a row is drawn from the store as it is constructed.
    ModelRowLayout row(store.get(), "VANTOR", "Vantor", std::nullopt, "d", trailing);
    EXPECT_TRUE(row.findChild<QPushButton*>());
    EXPECT_FALSE(find(row, "rowBadge"));
  }
  // Its own: the buttons go, the progress line shows; the library's targets "停止", others "取消".
  for (auto [target, stop] : {std::pair{"VANTOR", "取消"}, std::pair{"lumeric/twin", "停止"}}) {
    run(target, true);
    ModelRowLayout row(store.get(), target, "t", std::nullopt, "d", trailing);
    ASSERT_TRUE(find(row, ("progress:" + std::string(target)).c_str())) << target;
    // Exactly one button is left, the one on the progress line, so the trailing button was not
    // kept beside it.
    auto buttons = row.findChildren<QPushButton*>();
    ASSERT_EQ(buttons.size(), 1) << target;
    EXPECT_EQ(buttons[0]->text().toStdString(), stop);
  }
}

TEST_F(RowsTest, ProgressLineFollowsTheOperation) {
  // The cases cover the states a running operation can show. The bar is determinate only where a
  // percentage is shown, but stopping is still possible after the last byte, while the file is
  // being verified.
  struct Case {
    const char* what;
    bool downloading;
    double progress;
    bool cancelling;
    const char* percent;  // null: none shown
    bool determinate, stop;
  } cases[] = {
      {"bytes arriving", true, 0.424, false, "42%", true, true},
      {"last byte in, verifying", true, 1.0, false, nullptr, false, true},
      {"cancelling", true, 0.5, true, nullptr, false, false},
      {"copying", false, 0.0, false, nullptr, false, false},
  };
  for (const Case& c : cases) {
    // The copying case passes false here: without a download there is neither a percentage nor a
    // stop button.
    run("VANTOR", c.downloading);
    store->progress = c.progress;
    store->cancelling = c.cancelling;
    ModelProgressView view(store.get(), "正在下载 X", false);
    auto* pct = find<QLabel>(view, "progressPercent");
    // A missing label and a null expectation both become "none", so one comparison covers presence
    // and text.
    EXPECT_EQ(pct ? pct->text().toStdString() : std::string("none"), c.percent ? c.percent : "none") << c.what;
    EXPECT_EQ(view.determinate(), c.determinate) << c.what;
    auto* bar = find<QProgressBar>(view, "progressBar");
    // A QProgressBar whose minimum and maximum are both 0 shows a busy animation, so a maximum
    // above 0 marks a determinate bar.
    EXPECT_EQ(bar->maximum() > 0, c.determinate) << c.what;
    EXPECT_EQ(bar->accessibleName(), "正在下载 X");
    EXPECT_EQ(find(view, "progressStop") != nullptr, c.stop) << c.what;
  }
  // The button cancels once: the store takes the cancelling state.
  store->cancelling = false;
  run("VANTOR", true);
  store->progress = 0.2;
  ModelProgressView view(store.get(), "正在下载 X", false);
  // No download is behind this state, so the flag is set by the click itself and not by a transfer
  // that ends.
  find<QPushButton>(view, "progressStop")->click();
  EXPECT_TRUE(store->cancelling);
}

// At most one message is shown. The feedback stays set when the error is added, so the second
// block shows which of the two wins.
TEST_F(RowsTest, StatusLinePrefersTheError) {
  store->feedback = "已切换到 Vantor。";
  {
    ModelStatusMessage m(store.get());
    EXPECT_EQ(find<QLabel>(m, "storeFeedback")->text(), "已切换到 Vantor。");
  }
  store->error = "文件校验失败。请重新下载。";
  {
    ModelStatusMessage m(store.get());
    EXPECT_FALSE(find(m, "storeFeedback"));
    auto* e = find<QLabel>(m, "storeError");
    ASSERT_TRUE(e);
    // The user can select the error text, for instance to copy it.
    EXPECT_TRUE(e->textInteractionFlags() & Qt::TextSelectableByMouse);
  }
  store->error.reset();
  store->feedback.reset();
  // With neither text set, no label is created at all, not even an empty one.
  ModelStatusMessage none(store.get());
  EXPECT_TRUE(none.isHidden());
  EXPECT_TRUE(none.findChildren<QLabel*>().isEmpty());
}

TEST_F(RowsTest, CatalogRows) {
  // Copies, so the rows below do not depend on the store's list staying in place.
  const CatalogModel vantor = store->models()[0], aura = store->models()[1];
  // The library model has equal digests for weights and vocabulary. Its sizes are 10 and differ
  // from the catalog's, so they play no part in the match.
  auto twin = availableTwin(*lumeric, aura);
  ASSERT_TRUE(twin);
  EXPECT_EQ(twin->id, "twin");
  EXPECT_FALSE(availableTwin(*lumeric, vantor));

  // Recommended and not downloaded: the badge, "未下载" and "下载".
  SingleCatalogRow v(store.get(), lumeric.get(), vantor, std::nullopt);
  EXPECT_EQ(find<QLabel>(v, "rowBadge")->text(), "推荐");
  // The size covers weights and vocabulary together, 398,357,548 bytes.
  EXPECT_EQ(find<QLabel>(v, "rowDetail")->text(), "398.4 MB · 未下载");
  EXPECT_EQ(find<QPushButton>(v, "rowAction")->text(), "下载");

  // A twin in the library: "已下载", "使用", and the twin is chosen without a download.
  SingleCatalogRow a(store.get(), lumeric.get(), aura, twin);
  EXPECT_FALSE(find(a, "rowBadge"));
  EXPECT_EQ(find<QLabel>(a, "rowDetail")->text(), "398.4 MB · 已下载");
  // The click ends in a selection write through the library's core, with the twin's id and not the
  // catalog's. The store starts no operation.
  find<QPushButton>(a, "rowAction")->click();
  EXPECT_FALSE(store->operation);
  ASSERT_FALSE(writes.empty());
  EXPECT_EQ(writes.back()["id_single"], "twin");
  // Loads the written choice, so that the row built next shows the mark in place of the button.
  lumeric->refresh();
  SingleCatalogRow chosen(store.get(), lumeric.get(), aura, twin);
  EXPECT_TRUE(chosen.findChild<SelectedMark*>());
  EXPECT_FALSE(find(chosen, "rowAction"));

  // Busy: the button stays but cannot be pressed.
  run("grammar", false);
  // The running operation belongs to the grammar model. The store holds one operation at a time,
  // so it blocks the buttons of other rows as well.
  SingleCatalogRow busy(store.get(), lumeric.get(), vantor, std::nullopt);
  EXPECT_FALSE(find<QPushButton>(busy, "rowAction")->isEnabled());
}

TEST_F(RowsTest, CustomRowUsesAndStops) {
  settings::test::writeText(dir / "zavo.gguf", "w");
  settings::test::writeText(dir / "zavo.vocab.txt", "v");
  // The files were written after the store was created, so it has to look at the directory again.
  store->refresh();
  {
    CustomModelRow row(store.get(), lumeric.get());
    // No selection file reads as the legacy pair, which is there.
    EXPECT_EQ(find<QLabel>(row, "rowDetail")->text(), "Zavo 目录中的 zavo.gguf · 正在使用");
    // The one button changes its meaning with the state: it turns the model off while it is in use
    // and back on otherwise.
    auto* stop = find<QPushButton>(row, "rowAction");
    EXPECT_EQ(stop->text(), "停用");
    stop->click();
  }
  // Only the selection changes. The two files stay in place, so the model can be taken up again
  // below.
  EXPECT_EQ(settings::test::readText(dir / ".zavo-models/selection"), "disabled\n");
  // A new row is built to show the new state; the block above has already destroyed the old one.
  CustomModelRow row(store.get(), lumeric.get());
  EXPECT_EQ(find<QLabel>(row, "rowDetail")->text(), "Zavo 目录中的 zavo.gguf");
  // Goes through the same check as any legacy choice, so the pair must still be on disk.
  find<QPushButton>(row, "rowAction")->click();
  EXPECT_EQ(settings::test::readText(dir / ".zavo-models/selection"), "legacy\n");
}

TEST_F(RowsTest, GrammarRowControlsFollowTheStore) {
  // Without a file the row offers two ways to get one, and no switch, as there is nothing to turn
  // on.
  GrammarModelRow absent(store.get());
  EXPECT_EQ(find<QLabel>(absent, "rowDetail")->text(), "约 398.4 MB · 未下载");
  EXPECT_TRUE(find(absent, "grammarImport"));
  EXPECT_TRUE(find(absent, "grammarDownload"));
  EXPECT_FALSE(find(absent, "grammarSwitch"));

  // The store finds the model by this file name. 2,000,000 bytes are shown as 2.0 MB, and a file
  // found this way counts as enabled.
  settings::test::writeText(dir / "wanxiang-lts-zh-hans.gram", std::string(2'000'000, 'g'));
  store->refresh();
  int asked = 0;
  GrammarModelRow::Hooks hooks;
  // The comma expression counts the question and then answers no, so a click must ask once and
  // leave the file alone.
  hooks.confirmRemoval = [&] { return ++asked, false; };
  GrammarModelRow present(store.get(), hooks);
  EXPECT_EQ(find<QLabel>(present, "rowDetail")->text(), "2.0 MB · 已启用");
  auto* on = find<SwitchToggle>(present, "grammarSwitch");
  ASSERT_TRUE(on);
  EXPECT_TRUE(on->isChecked());
  // The accessible name is what a screen reader announces for the switch.
  EXPECT_EQ(on->accessibleName(), "启用语法模型");
  find<QPushButton>(present, "grammarRemove")->click();
  EXPECT_EQ(asked, 1);
  EXPECT_TRUE(store->grammarSize);
  on->click();
  // The switch acts on the store directly, so the text made from the store changes without a new
  // row.
  EXPECT_FALSE(store->grammarEnabled);
  EXPECT_EQ(GrammarModelRow::detail(*store), "2.0 MB · 已停用");

  // Any running operation blocks the grammar controls, here the download of a catalog model. They
  // are disabled through their common container and stay visible.
  run("VANTOR", true);
  GrammarModelRow busy(store.get());
  EXPECT_FALSE(find(busy, "grammarControls")->isEnabled());
}

// The page's single-model section: a row per catalog model, the badge on the recommended one only.
TEST_F(RowsTest, PageListsTheCatalogRows) {
  // With the grammar file in place, the page draws that row in its installed form too.
  settings::test::writeText(dir / "wanxiang-lts-zh-hans.gram", std::string(2'000'000, 'g'));
  store->refresh();
  ModelSettingsView page(store.get(), lumeric.get());
  // A fixed size keeps the saved picture's dimensions the same from run to run.
  page.resize(640, 720);
  page.rebuild();
  ASSERT_TRUE(find(page, "singleSection"));
  auto* vantor = find(page, "row:VANTOR");
  auto* aura = find(page, "row:AURA");
  // Fatal, because both rows are dereferenced below.
  ASSERT_TRUE(vantor && aura);
  EXPECT_TRUE(vantor->findChild<QLabel*>("rowBadge"));
  EXPECT_FALSE(aura->findChild<QLabel*>("rowBadge"));
  // Counted over the whole page, so a badge in another section would fail as well.
  EXPECT_EQ(page.findChildren<QLabel*>("rowBadge").size(), 1);
  const std::filesystem::path art = std::filesystem::path(ZAVO_BINARY_DIR) / "settings" / "artifacts";
  std::filesystem::create_directories(art);
  page.grab().save(QString::fromStdString((art / "models-single.png").string()));
}

// Takes a fraction from 0 to 1 and rounds to the nearest whole number: 0.426 is 42.6 percent and
// gives 43, where cutting off would give 42.
TEST(PercentTextTest, WholePercent) {
  EXPECT_EQ(percentText(0).toStdString(), "0%");
  EXPECT_EQ(percentText(0.426).toStdString(), "43%");
  EXPECT_EQ(percentText(1).toStdString(), "100%");
}

}  // namespace
}  // namespace zavo::settings::models

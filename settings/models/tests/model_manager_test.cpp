/*
 * Checks what the model manager sheet lists, says and offers for a catalog of one entry and a
 * library of five models. The fixture keeps the library and the selection as JSON behind a
 * scripted core; a test edits that JSON and refreshes the store before asking the sheet again. The
 * sheet pairs a catalog entry with a library model by digest, so a model known to both is listed
 * once, and its catalog row takes its state from the library. Removal goes through a stub that
 * refuses, which lets the test follow the core's message up to the drawn widget.
 */
#include "settings/models/model_manager_sheet.h"

#include <QApplication>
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

// The revision is forty digits long, as a pinned one must be. The fixture overwrites it for one
// model to get an entry that cannot be downloaded.
json lib(const std::string& id, const std::string& sha, const std::string& vocabSha, bool available, bool owned,
         const std::string& note = "") {
  return {{"id", id}, {"title", "Zavo-Lumeric-" + id}, {"note", note}, {"role", "generalist"},
          {"available", available}, {"owned", owned}, {"file", id + ".gguf"}, {"vocab", id + ".txt"},
          {"repo", std::string(kHubAccount) + "/r"}, {"revision", std::string(40, '1')}, {"sha256", sha},
          {"size", 10}, {"vocab_remote", "v.txt"}, {"vocab_sha256", vocabSha}, {"vocab_size", 10}};
}

// Members are destroyed in reverse order, so both stores go before the JSON and the directory they
// were set up with.
struct ManagerTest : ::testing::Test {
  settings::test::TempDir dir;
  json library, selection;
  std::unique_ptr<ModelStore> store;
  std::unique_ptr<LumericStore> lumeric;
  const std::string wsha = std::string(64, 'a'), vsha = std::string(64, 'b');
  void SetUp() override {
    settings::test::application<QApplication>();
    json entry = {{"id", "VANTOR"}, {"title", "Vantor"}, {"repo", "zavo/v"}, {"revision", std::string(40, 'c')},
                  {"file", "v.gguf"}, {"sha256", wsha}, {"size", 1000}, {"vocab_sha256", vsha}, {"vocab_size", 100}};
    settings::test::writeText(dir / "models.json", json{{"schema", 1}, {"models", {entry}}}.dump());
    library = {{"dir", "/u"}, {"models", {lib("twin", wsha, vsha, true, true), lib("half", wsha, std::string(64, 'd'), false, true),
                                          lib("used", "1", "2", true, true, "快"), lib("borrowed", "3", "4", true, false),
                                          lib("bad", "5", "6", false, true)}},
               {"presets", json::array()}};
    // Index 4 is "bad". "HEAD" is no fixed revision, so this model is neither available nor
    // offered for download.
    library["models"][4]["revision"] = "HEAD";
    selection = {{"enabled", true}, {"id_a", "used"}, {"id_b", "x"}, {"weight_a", 0.5}, {"model_a", ""},
                 {"model_b", ""}, {"mode", "fused"}, {"id_single", ""}, {"model_single", ""}};
    LumericCore core = test::scriptedLumericCore(library, selection);
    // Refuses each removal with a nonzero code and a JSON message under the key "_". strdup puts
    // the text on the heap, so its receiver can release it with free().
    core.remove = [](const char*, const char*, const char*, const char*, char** out) {
      *out = strdup("{\"_\":\"正在使用这个模型。请先切换到其他模型，再删除。\"}");
      return 6;
    };
    store = std::make_unique<ModelStore>(dir.path, std::nullopt, dir / "models.json",
                                         std::make_shared<test::FakeTransport>());
    lumeric = std::make_unique<LumericStore>(dir.path, "", core);
    // Loads the models before the test body starts; the tests look them up in lumeric->models.
    lumeric->refresh();
  }
};

TEST_F(ManagerTest, TwinsRowsAndActions) {
  // The callback answers yes for "half" alone, which turns its button into "continue download" in
  // the table below.
  ModelManagerSheet sheet(store.get(), lumeric.get(), [](const LumericModel& m) { return m.id == "half"; });
  const CatalogModel& vantor = store->models()[0];
  ASSERT_TRUE(sheet.shared(vantor));
  EXPECT_EQ(sheet.shared(vantor)->id, "twin");
  // 1000 + 100 bytes round to "1 KB". No model file was written for this entry: it counts as
  // downloaded through its twin.
  EXPECT_EQ(sheet.catalogDetail(vantor), "1 KB · 已下载");
  EXPECT_EQ(sheet.catalogAction(vantor), "删除");

  std::vector<std::string> ids;
  for (const auto& m : sheet.libraryRows()) ids.push_back(m.id);
  // Equal weights but another vocabulary is a model of its own.
  EXPECT_EQ(ids, (std::vector<std::string>{"half", "used", "borrowed", "bad"}));
  // An empty action means no button. "used" is half of the active pair, "borrowed" is not owned
  // and so not the library's to delete, and "bad" has no usable revision.
  struct Case {
    std::string id, detail, action;
  } cases[] = {
      {"half", "未下载", "继续下载"},
      {"used", "快 · 正在使用", ""},
      {"borrowed", "共用 AI 排序模型的文件", ""},
      {"bad", "未下载", ""},
  };
  for (const auto& c : cases) {
    auto it = std::find_if(lumeric->models.begin(), lumeric->models.end(), [&](auto& m) { return m.id == c.id; });
    ASSERT_NE(it, lumeric->models.end());
    EXPECT_EQ(sheet.libraryDetail(*it), c.detail) << c.id;
    EXPECT_EQ(sheet.libraryAction(*it), c.action) << c.id;
  }

  // The twin in use by the joint choice marks the catalog row as selected.
  selection["id_a"] = "twin";
  // The edit above reaches the sheet only through this call, which reads the selection from the
  // core again.
  lumeric->refreshStatus(true);
  EXPECT_EQ(sheet.catalogAction(vantor), "已选中");

  // A refused library removal shows the core's message.
  sheet.removeCatalog(vantor);
  EXPECT_EQ(lumeric->error.value_or(""), "正在使用这个模型。请先切换到其他模型，再删除。");

  // Drawn: catalog rows and library rows in their sections, the refusal in red under them.
  sheet.rebuild();
  auto* catalog = sheet.findChild<QWidget*>("catalogSection");
  auto* library = sheet.findChild<QWidget*>("librarySection");
  ASSERT_TRUE(catalog && library);
  EXPECT_TRUE(catalog->findChild<QWidget*>("catalog:VANTOR"));
  EXPECT_TRUE(library->findChild<QWidget*>("library:half"));
  EXPECT_FALSE(library->findChild<QWidget*>("library:twin"));
  // The button is looked up inside its row, since the name "action" does not say which model it
  // belongs to.
  auto* resume = library->findChild<QWidget*>("library:half")->findChild<QPushButton*>("action");
  ASSERT_TRUE(resume);
  EXPECT_EQ(resume->text(), "继续下载");
  EXPECT_TRUE(sheet.findChild<QWidget*>("lumericError"));
  const std::filesystem::path art = std::filesystem::path(ZAVO_BINARY_DIR) / "settings" / "artifacts";
  std::filesystem::create_directories(art);
  // The picture is for viewing; no expectation depends on it.
  sheet.grab().save(QString::fromStdString((art / "models-manager.png").string()));
}

}  // namespace
}  // namespace zavo::settings::models

// The dictionaries page, its rows and sheets, drawn offscreen over a scripted core.
#include <gtest/gtest.h>
#include <unicode/locid.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <mutex>

#include "settings/dicts/tests/dicts_support.h"
#include "settings/dicts/views/deleted_words_sheet.h"
#include "settings/dicts/views/dicts_view.h"
#include "settings/store/services.h"
#include "settings/tests/support.h"
#include "settings/ui/widgets.h"

namespace zavo::settings::dicts {
namespace {

using test::FakeCore;
using test::pump;

// Fires the first action whose text matches exactly, and returns at once so a duplicate label
// can't fire twice. A missing label records a failure without stopping the test, so later checks
// still run.
void trigger(QMenu* menu, const QString& text) {
  for (QAction* a : menu->actions())
    if (a->text() == text) return a->trigger();
  ADD_FAILURE() << "no menu item " << text.toStdString();
}

// Separators come out as a dash, so one list comparison covers the labels, their order and the
// grouping.
QStringList menuTexts(QMenu* menu) {
  QStringList out;
  for (QAction* a : menu->actions()) out << (a->isSeparator() ? "—" : a->text());
  return out;
}

// Fixture for the page tests: a test scripts replies on core, calls make() to build the store and
// the view over it, then drives widgets and checks the calls that core recorded.
class Views : public ::testing::Test {
 protected:
  void SetUp() override {
    settings::test::application<QApplication>();
    test::loop();
    // Fixes the locale so that grouped numbers such as 12,345 don't depend on the machine running
    // the test.
    UErrorCode status = U_ZERO_ERROR;
    icu::Locale::setDefault(icu::Locale("en_US"), status);
    Notifications::setPoster([](const std::string&, const std::string&) { return true; });
    core.answer("update", 0, "{}");
    core.answer("packStatus", 1, nullptr);
  }
  // The view goes before the store it was built on, and the poster installed in SetUp is cleared
  // so it doesn't carry over into the next test.
  void TearDown() override {
    view.reset();
    store.reset();
    Notifications::setPoster(nullptr);
  }
  // The list reply and the addon catalog are put in place before the store is constructed. Tests
  // read rows straight after this call, without running the event loop. With shared false the
  // store gets no shared directory, which turns importing off.
  DictStore& make(const std::string& list, bool shared = true, const std::string& addons = "{}") {
    core.answer("list", 0, list.c_str());
    settings::test::writeText(dir / "addons.json", addons);
    DictStoreServices services;
    services.core = core.table();
    services.addonCatalog = dir / "addons.json";
    services.clock = [] { return test::loop().now(); };
    store = std::make_unique<DictStore>(dir.path / "user",
                                        shared ? std::optional(dir.path / "shared") : std::nullopt,
                                        services);
    view = std::make_unique<DictsView>(*store);
    return *store;
  }
  // The condition is never true, so pump runs to its limit of 30 and queued work gets a chance to
  // reach the widgets.
  void settle() { pump([] { return false; }, 30); }

  settings::test::TempDir dir;
  FakeCore core;
  std::unique_ptr<DictStore> store;
  std::unique_ptr<DictsView> view;
};

// Builds one dictionary record by taking the support JSON and overwriting four fields in its text.
std::string dictWith(const std::string& id, const std::string& format, const std::string& pending,
                     int64_t low, int64_t total = 12345) {
  std::string d = test::dictJSON(id, 10);
  // Replaces everything from the quoted key up to the next comma or closing brace, so it suits
  // only values containing neither. The key must already be present: otherwise find gives npos and
  // replace throws. The value goes in verbatim, so callers quote strings themselves and pass
  // numbers bare.
  auto set = [&](const std::string& key, const std::string& value) {
    auto at = d.find("\"" + key + "\":");
    auto end = d.find_first_of(",}", at);
    d.replace(at, end - at, "\"" + key + "\":" + value);
  };
  set("format", "\"" + format + "\"");
  set("pending", "\"" + pending + "\"");
  set("low_confidence", std::to_string(low));
  set("total", std::to_string(total));
  return d;
}

TEST_F(Views, EmptyPageStillShowsItsFooterLines) {
  DictStore& s = make(test::listJSON({}, test::buildJSON("ok", "ok", "", 0, "3")));
  ASSERT_TRUE(view->emptyText());
  EXPECT_TRUE(view->dictRows().empty());
  EXPECT_TRUE(view->emptyText()->text().startsWith("还没有导入词库。"));
  // The refresh fails after a good first load. The footer then shows the error first and keeps the
  // build line from the earlier reply, with its count of 3.
  core.answer("list", 1, R"({"error":"write_failed"})");
  s.refresh();
  settle();
  EXPECT_EQ(view->footerTexts(), (QStringList{"写入用户目录失败", "词库已生效 · 有效附加词条 3 条"}));
}

TEST_F(Views, ImportButtonFollowsBusyAndSharedData) {
  DictStore& s = make(test::listJSON({}));
  EXPECT_TRUE(view->importButton()->isEnabled());
  // The preview handler blocks on this gate, which keeps the store busy for as long as the test
  // wants to look at it. That works only because the preview runs off the test thread; on it,
  // settle() would never return.
  std::promise<void> hold;
  std::shared_future<void> gate = hold.get_future().share();
  core.on("preview", [gate](const FakeCore::Call&) {
    gate.wait();
    // strdup makes a heap copy, so the reply outlives the handler that returned it.
    return std::make_pair(ZavoStatus(6), strdup(R"({"error":"no_entries"})"));
  });
  view->setFileChooser([&]() -> std::optional<std::filesystem::path> { return dir / "a.txt"; });
  view->pickFile();
  settle();
  EXPECT_TRUE(s.busy());
  EXPECT_TRUE(view->importButton()->isHidden());
  hold.set_value();
  ASSERT_TRUE(pump([&] { return !s.busy(); }));
  // The store is idle by now, but the page still needs a turn of the event loop before its button
  // and footer are checked.
  settle();
  EXPECT_FALSE(view->importButton()->isHidden());
  EXPECT_TRUE(view->footerTexts().contains("文件里没有找到词条"));
  // A cancelled panel calls nothing.
  core.clearCalls();
  view->setFileChooser([] { return std::nullopt; });
  view->pickFile();
  EXPECT_TRUE(core.calls("preview").empty());

  store.reset();
  view.reset();
  // The same empty list, but without a shared directory: the button is disabled rather than
  // hidden.
  make(test::listJSON({}), false);
  EXPECT_FALSE(view->importButton()->isEnabled());
}

TEST_F(Views, DictRowsShowTheirStateAndLockDuringABuild) {
  // Three records that separate the pending cases: a has nothing low, b skips 1,234 low entries,
  // and c includes its 5.
  std::string list = "{\"dicts\":[" + dictWith("a", "txt", "skip", 0) + "," +
                     dictWith("b", "scel", "skip", 1234) + "," + dictWith("c", "rime_yaml", "include", 5) +
                     "],\"build\":" + test::buildJSON("ok") + "}";
  make(list);
  auto rows = view->dictRows();
  ASSERT_EQ(rows.size(), 3u);  // newest first: c, b, a
  EXPECT_EQ(rows[2]->icon(), "doc.text");
  EXPECT_EQ(rows[1]->icon(), "book");
  // The rows and store->dicts() share one order, so index 2 is a in both. The pending count
  // appears for b alone: a has none, and c already includes its entries.
  EXPECT_EQ(DictRow::detail(store->dicts()[2]), "文本词表 · 12,345 条");
  EXPECT_EQ(DictRow::detail(store->dicts()[1]), "搜狗词库 · 12,345 条 · 1,234 条待确认");
  EXPECT_EQ(DictRow::detail(store->dicts()[0]), "Rime 词库 · 12,345 条");
  EXPECT_EQ(menuTexts(rows[1]->menu()),
            (QStringList{"校对读音（1,234 条待确认）", "重命名…", "词库详情…", "—", "删除词库…"}));
  // The proofreading item follows the same rule as the pending count, so for a and c the menu
  // starts with rename.
  EXPECT_EQ(menuTexts(rows[2]->menu()).front(), "重命名…");
  EXPECT_EQ(menuTexts(rows[0]->menu()).front(), "重命名…");
  EXPECT_TRUE(rows[0]->toggle()->isEnabled());

  // Cuts the list just before its build member, keeping the comma, then appends a building state
  // and the closing brace. The dictionaries stay the same and only the build state changes.
  core.answer("list", 0, (list.substr(0, list.find("\"build\":")) + "\"build\":" + test::buildJSON("building") + "}").c_str());
  store->refresh();
  settle();
  // Rows are fetched again instead of reusing the earlier pointers, so the check holds even if the
  // refresh replaced the widgets.
  for (DictRow* r : view->dictRows()) {
    EXPECT_FALSE(r->modePicker()->isEnabled());
    EXPECT_FALSE(r->toggle()->isEnabled());
    EXPECT_FALSE(r->moreButton()->isEnabled());
  }
}

TEST_F(Views, RenameAndDeleteGoThroughThePage) {
  make(test::listJSON({{"a", 10}}));
  auto rows = view->dictRows();
  ASSERT_EQ(rows.size(), 1u);
  trigger(rows[0]->menu(), "重命名…");
  ASSERT_TRUE(view->renameSheet());
  RenameSheet* sheet = view->renameSheet();
  EXPECT_EQ(sheet->nameField()->text(), "N-a");
  // The ideographic space U+3000 counts as blank too. Calling apply() directly bypasses the
  // disabled button, and the sheet must still stay open.
  sheet->nameField()->setText(" \t\u3000");
  EXPECT_FALSE(sheet->renameButton()->isEnabled());
  sheet->apply();
  EXPECT_TRUE(sheet->isVisible());
  sheet->nameField()->setText("  N-a\u3000");
  sheet->apply();  // the same name, trimmed: nothing sent
  settle();
  EXPECT_TRUE(core.calls("update").empty());

  trigger(view->dictRows()[0]->menu(), "重命名…");
  view->renameSheet()->nameField()->setText("  新名\u3000");
  QTest::keyClick(view->renameSheet()->nameField(), Qt::Key_Return);  // once, through the default button
  ASSERT_TRUE(pump([&] { return !store->changing(); }));
  // Exactly one call: the Return key must not submit once from the field and again from the
  // button. The name is sent trimmed.
  ASSERT_EQ(core.calls("update").size(), 1u);
  EXPECT_EQ(core.calls("update")[0].args[3], R"({"name":"新名"})");

  // Cancelling the confirmation deletes nothing; confirming sends the pending record.
  view->dictRows()[0]->menu()->actions().back()->trigger();
  ASSERT_TRUE(view->deleteConfirmation());
  EXPECT_EQ(view->deleteConfirmation()->windowTitle(), "删除词库“N-a”？");
  view->confirmDelete(false);
  settle();
  EXPECT_EQ(core.calls("update").size(), 1u);
  view->dictRows()[0]->menu()->actions().back()->trigger();
  view->confirmDelete(true);
  ASSERT_TRUE(pump([&] { return !store->changing(); }));
  EXPECT_EQ(core.calls("update").back().args[3], R"({"delete":true})");
}

TEST_F(Views, AddonRows) {
  std::string addons =
      R"({"addons":[{"id":"ext","title":"扩展","source":"来源","license":"CC","url":"https://github.com/morveth/e","sha256":"00","size":2345678,"weight":""}]})";
  make(test::listJSON({}), true, addons);
  auto rows = view->addonRows();
  ASSERT_EQ(rows.size(), 1u);
  // Sizes use decimal megabytes: 2,345,678 / 1,000,000 gives 2.3, where dividing by 1,048,576
  // would give 2.2.
  EXPECT_EQ(rows[0]->text()->detail()->text(), "2.3 MB · CC · 启用时下载");
  EXPECT_FALSE(rows[0]->toggle()->isChecked());
  EXPECT_EQ(rows[0]->toolTip(), "来源");
  Addon a = store->addons()[0];
  Dict installed;
  installed.counts.total = 1500;
  // Once installed, the entry count replaces the size, and a running download takes precedence
  // over both.
  EXPECT_EQ(AddonRow::detail(a, installed, false), "1,500 条 · CC");
  EXPECT_EQ(AddonRow::detail(a, installed, true), "正在下载…");
}

// The counts fit together: 18 total is 13 with a reading plus 5 without, and 13 less 3
// low-confidence leaves 10 certain. The summaries of 10 and 13 in the import test come from these.
const char* kPreviewLow =
    R"({"token":"tok","name":"词表","format":"txt","bad_lines":0,"dup_in_file":0,"counts":{"total":18,"with_reading":13,"from_file":3,"inferred":10,"low_confidence":3,"no_reading":5,"bad_file_reading":0,"ai_limited":0,"dup_main":0,"certain":10},"weights":{"supplement":1,"common":2},"samples":[]})";

TEST_F(Views, ImportSheetCountsAndChoices) {
  DictStore& s = make(test::listJSON({}));
  core.answer("preview", 0, kPreviewLow);
  view->setFileChooser([&]() -> std::optional<std::filesystem::path> { return dir / "list.txt"; });
  view->pickFile();
  ASSERT_TRUE(pump([&] { return s.preview().has_value(); }));
  settle();
  DictImportSheet* sheet = view->importSheet();
  ASSERT_TRUE(sheet);
  EXPECT_EQ(sheet->height(), 580);
  EXPECT_TRUE(sheet->hasPendingSection());
  EXPECT_EQ(sheet->summary()->text(), "将导入 10 条词条");
  // Including pending entries adds the 3 low-confidence ones to the 10 certain. Choosing review
  // counts like skipping, so the number drops back to 10.
  sheet->setPending("include");
  EXPECT_EQ(sheet->summary()->text(), "将导入 13 条词条");
  sheet->setPending("review");
  EXPECT_EQ(sheet->importCount(), 10);
  EXPECT_EQ(sheet->modeFooter()->text(), "只加入新词，不改变内置词库已有词的顺序。");
  sheet->setMode("common");
  EXPECT_EQ(sheet->modeFooter()->text(), "按常用词排序，与内置词库重复的词也会靠前。");
  sheet->nameField()->setText("\u3000 ");
  EXPECT_FALSE(sheet->importButton()->isEnabled());
  sheet->nameField()->setText(" 名 ");
  EXPECT_TRUE(sheet->importButton()->isEnabled());

  // All three replies are scripted before the click: the commit itself, the entries the review
  // sheet loads afterwards, and a list that now holds the new dictionary.
  core.answer("commit", 0, (R"({"compose":"ok","dict":)" + test::dictJSON("a", 1) + "}").c_str());
  core.answer("entries", 0, R"({"entries":[],"matched":0})");
  core.answer("list", 0, test::listJSON({{"a", 1}}).c_str());
  sheet->importButton()->click();
  EXPECT_FALSE(sheet->importButton()->isEnabled()) << "off while the commit runs";
  ASSERT_TRUE(pump([&] { return !s.changing(); }));
  settle();
  // The review choice is sent to the core as skip, and the review then opens on the page. Unlike a
  // rename, the name keeps its outer spaces.
  EXPECT_EQ(core.calls("commit")[0].args[3],
            R"({"enabled":true,"mode":"common","name":" 名 ","pending":"skip"})");
  EXPECT_FALSE(view->importSheet());
  EXPECT_TRUE(view->reviewSheet()) << "the review follows the manual choice";
}

TEST_F(Views, ImportSheetWithoutPendingEntries) {
  DictStore& s = make(test::listJSON({}));
  std::string p = kPreviewLow;
  // 18 and 12 are the lengths of the matched texts, so they must change along with the search
  // strings.
  p.replace(p.find("\"low_confidence\":3"), 18, "\"low_confidence\":0");
  p.replace(p.find("\"certain\":10"), 12, "\"certain\":0");
  core.answer("preview", 0, p.c_str());
  // Previewing through the store, without the file chooser, shows that the sheet opens in response
  // to the store's state.
  s.previewFile(dir / "x.txt");
  ASSERT_TRUE(pump([&] { return s.preview().has_value(); }));
  settle();
  ASSERT_TRUE(view->importSheet());
  EXPECT_EQ(view->importSheet()->height(), 440);
  EXPECT_FALSE(view->importSheet()->hasPendingSection());
  EXPECT_FALSE(view->importSheet()->importButton()->isEnabled()) << "nothing to import";
  view->importSheet()->reject();  // a dismissal clears the preview
  settle();
  EXPECT_FALSE(s.preview());
}

TEST_F(Views, DetailsSheetRows) {
  // Covers the fallbacks: an unknown format is shown as it stands, an empty mode reads as
  // supplement, and an imported_at of 0 leaves out the time row.
  Dict d;
  d.name = "N";
  d.format = "odd";
  d.source = "a.txt";
  d.mode = "";
  d.pending = "skip";
  d.counts.low_confidence = 12;
  d.imported_at = 0;
  auto labels = [](const DictDetailsSheet& s) {
    QStringList out;
    for (const auto& [l, v] : s.rows()) out << l + "=" + v;
    return out;
  };
  EXPECT_EQ(labels(DictDetailsSheet(d)),
            (QStringList{"格式=odd", "来源文件=a.txt", "排序策略=补充", "词条总数=0", "已确定读音=0",
                         "待读音确认（未导入）=12"}));
  d.imported_at = 1735826700;
  d.pending = "include";
  d.mode = "common";
  QStringList rows = labels(DictDetailsSheet(d));
  // With a nonzero time the row appears third. Only its label is checked, not the formatted time.
  EXPECT_TRUE(rows[2].startsWith("导入时间=")) << rows.join("|").toStdString();
  EXPECT_TRUE(rows.contains("排序策略=常用"));
  EXPECT_TRUE(rows.contains("待读音确认（按推断读音导入）=12"));
}

TEST_F(Views, ReviewSheetPagesAndConfirms) {
  DictStore& s = make(test::listJSON({{"a", 10}}));
  // Builds one page of entries named w0, w1 and so on, starting at from. matched is the total over
  // all pages, not the size of this one.
  auto page = [](int from, int count, int matched) {
    std::string out = "{\"entries\":[";
    for (int i = 0; i < count; ++i)
      out += std::string(i ? "," : "") + R"({"word":"w)" + std::to_string(from + i) +
             R"(","reading":"a","source":"word","low":true,"flags":""})";
    return out + "],\"matched\":" + std::to_string(matched) + "}";
  };
  core.answer("entries", 0, page(0, 100, 250).c_str());
  s.startReview(s.dicts()[0]);
  settle();
  ReadingReviewSheet* sheet = view->reviewSheet();
  ASSERT_TRUE(sheet);
  EXPECT_EQ(sheet->subtitle()->text(), "N-a · 待读音确认 250 条");
  EXPECT_EQ(sheet->readingFields().size(), 100u);
  EXPECT_FALSE(sheet->moreButton()->isHidden());
  core.answer("entries", 0, page(100, 100, 250).c_str());
  sheet->moreButton()->click();
  // There is no settle between the clicks, so the first click must have taken its page before this
  // reply replaces it. The pages add up as 100 + 100 + 50 = 250, which equals matched and hides
  // the button.
  core.answer("entries", 0, page(200, 50, 250).c_str());
  sheet->moreButton()->click();
  settle();
  EXPECT_EQ(sheet->readingFields().size(), 250u);
  EXPECT_TRUE(sheet->moreButton()->isHidden());

  // Blank readings are restored without a call; rejected ones come back too.
  QLineEdit* field = sheet->readingFields()[0];
  field->setText("   ");
  QTest::keyClick(field, Qt::Key_Return);
  EXPECT_EQ(field->text(), "a");
  EXPECT_TRUE(core.calls("setReading").empty());
  // Status 6 rejects the reading. The call still carries the trimmed text, and the field returns
  // to its previous value.
  core.answer("setReading", 6, R"({"error":"invalid_reading"})");
  field->setText(" zuo3 ");
  QTest::keyClick(field, Qt::Key_Return);
  EXPECT_EQ(field->text(), "a");
  EXPECT_EQ(core.calls("setReading")[0].args[5], "zuo3");
  core.answer("setReading", 0, "{}");
  // An accepted reading removes its row and lowers the count from 250 to 249. The field belonged
  // to that row, so it isn't used after this point.
  field->setText("ba");
  QTest::keyClick(field, Qt::Key_Return);
  settle();
  EXPECT_EQ(sheet->readingFields().size(), 249u);
  EXPECT_EQ(sheet->subtitle()->text(), "N-a · 待读音确认 249 条");

  // A search without a match: empty text, accept-all off. Clearing reloads at once.
  core.answer("entries", 0, R"({"entries":[],"matched":0})");
  sheet->searchField()->setText("zz");
  QTest::keyClick(sheet->searchField(), Qt::Key_Return);
  settle();
  EXPECT_EQ(sheet->emptyText()->text(), "没有找到匹配的词条。");
  EXPECT_FALSE(sheet->acceptAllButton()->isEnabled());
  size_t before = core.calls("entries").size();
  sheet->searchField()->clear();
  // Checked without pumping: clearing the field must issue its request immediately, not after a
  // delay or a Return.
  EXPECT_EQ(core.calls("entries").size(), before + 1);

  // A dismissal ends the review through the store.
  sheet->reject();
  settle();
  EXPECT_FALSE(s.reviewing());
  EXPECT_FALSE(view->reviewSheet());
}

// Stands in for the control channel: it records each request and answers them all with the current
// reply. The sender captures this, so a Channel must outlive the sheet using it.
struct Channel {
  std::mutex mutex;
  std::vector<UserDictControlIPC::Request> sent;
  std::string reply;
  DeletedWordsStore::Sender sender() {
    return [this](const UserDictControlIPC::Request& r) {
      std::lock_guard<std::mutex> lock(mutex);
      sent.push_back(r);
      return UserDictControlIPC::SendResult{UserDictControlIPC::Response{0, reply}, std::nullopt};
    };
  }
  // Takes the same lock as the sender, so pump can poll the count while a request is being
  // recorded.
  size_t count() {
    std::lock_guard<std::mutex> lock(mutex);
    return sent.size();
  }
};

TEST_F(Views, DeletedWordsSheet) {
  Channel channel;
  channel.reply = R"({"entries":[],"total":0,"all_total":0,"offset":0,"limit":100,"readonly":false,"any_readonly":false})";
  DeletedWordsSheet sheet(dir.path, nullptr, channel.sender());
  sheet.show();
  ASSERT_TRUE(pump([&] { return !sheet.store().loading(); }));
  settle();
  EXPECT_EQ(sheet.subtitle()->text(), "共 0 条");
  EXPECT_EQ(sheet.emptyText()->text(), "没有可恢复的已删除词条。");

  // total is 0 although two entries are listed, which shows that the subtitle uses the reply's
  // totals and not the number of rows. One entry is read-only and the other is not, to exercise
  // both button states.
  channel.reply =
      R"({"entries":[{"dict":"d","code":"a","raw_code":"","text":"啊","readonly":true},{"dict":"d","code":"b","raw_code":"b","text":"吧","readonly":false}],"total":0,"all_total":7,"offset":0,"limit":100,"readonly":false,"any_readonly":true})";
  size_t before = channel.count();
  QTest::keyClicks(sheet.searchField(), "xyz");  // within 180 ms: one request
  EXPECT_TRUE(sheet.store().entries().empty());
  ASSERT_TRUE(pump([&] { return channel.count() > before && !sheet.store().loading(); }, 3000));
  // Waits well past the 180 ms window, so that a late second request would show up in the count.
  pump([] { return false; }, 300);
  EXPECT_EQ(channel.count(), before + 1);
  EXPECT_EQ(channel.sent.back().query, "xyz");
  EXPECT_EQ(sheet.subtitle()->text(), "匹配 0 / 7 条");
  EXPECT_FALSE(sheet.notice()->isHidden());
  EXPECT_EQ(sheet.notice()->text(), "部分用户词库为只读，对应词条暂不可恢复。");
  auto buttons = sheet.restoreButtons();
  ASSERT_EQ(buttons.size(), 2u);
  // Each button follows its own entry's readonly flag, while the notice covers the mixed case as a
  // whole.
  EXPECT_FALSE(buttons[0]->isEnabled());
  EXPECT_EQ(buttons[0]->toolTip(), "词库为只读，无法恢复");
  EXPECT_TRUE(buttons[1]->isEnabled());
  EXPECT_EQ(buttons[1]->toolTip(), "恢复该词条");

  // Spaces alone count as no query for the subtitle, yet go as typed.
  sheet.clearSearch();
  QTest::keyClicks(sheet.searchField(), "  ");
  ASSERT_TRUE(pump([&] { return !channel.sent.empty() && channel.sent.back().query == "  " && !sheet.store().loading(); }, 3000));
  settle();
  // The 7 is all_total; a subtitle that treated the spaces as a query would show the matching form
  // with 0 / 7 instead.
  EXPECT_EQ(sheet.subtitle()->text(), "共 7 条");
}

}  // namespace
}  // namespace zavo::settings::dicts

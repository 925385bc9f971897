// The sync page and pairing sheet, offscreen: sections by peer count, nearby rows and the
// search row, the role and pair controls, the sheet's answers, status texts and summaries.
// Each state is also drawn into the build folder as a PNG.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLocale>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <algorithm>
#include <mutex>

#include "platform/runtime/test_loop.h"
#include "settings/store/services.h"
#include "settings/sync/sync_view.h"
#include "settings/tests/support.h"
#include "settings/ui/form_section.h"

namespace zavo::settings {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Each test draws its state under a name of its own, since a second picture with the same name
// would replace the first. Nothing compares the images; they are there to look at. grab() renders
// the widget even if it was never shown.
void savePNG(QWidget& w, const std::string& name) {
  fs::path dir = fs::path(ZAVO_BINARY_DIR) / "settings" / "artifacts";
  fs::create_directories(dir);
  w.grab().save(QString::fromStdString((dir / ("sync-" + name + ".png")).string()));
}

// Finds descendants at any depth by object name and keeps those that would be visible if root
// were. Most tests never show the view, so plain isVisible() would be false for everything. An
// empty result therefore means absent or hidden, and tests use it for both.
template <class T>
std::vector<T*> named(QWidget& root, const QString& name) {
  std::vector<T*> out;
  for (T* w : root.findChildren<T*>(name)) {
    if (w->isVisibleTo(&root)) out.push_back(w);
  }
  return out;
}

// A section counts only if its header is visible too. Peer sections show none, so they add nothing
// here, and the list stays at three entries however many devices are paired.
std::vector<QString> headers(QWidget& root) {
  std::vector<QString> out;
  for (auto* s : root.findChildren<FormSection*>()) {
    if (s->isVisibleTo(&root) && s->header()->isVisibleTo(&root)) out.push_back(s->header()->text());
  }
  return out;
}

class SyncViewTest : public ::testing::Test {
 protected:
  // The application object has to exist before any widget is made, and the main loop is set before
  // the view that may post to it.
  void SetUp() override {
    test::application<QApplication>();
    platform::set_main_loop(&loop);
    // The view takes its folder, a factory for the widget below its own sections, the function
    // that sends requests, and the toasts. Here the factory makes a plain label whose text
    // hasTail() looks for, and the sender records instead of talking to a process.
    view = std::make_unique<SyncView>(
        dir.path, [] { return new QLabel(QStringLiteral("migration sections")); },
        [this](const SyncStore::Request& r, const fs::path&, int) {
          // The store calls this from worker threads while the test reads the list on its own
          // thread, so both sides take the mutex.
          std::lock_guard lock(mutex);
          sent.push_back(r);
          // Every request gets the same empty answer and no client error, so what a test sees
          // change comes from the click or from state(), not from reply data.
          return SyncStore::Result{UserDictControlIPC::Response{1, "{}"}, std::nullopt};
        },
        &toasts);
    // A fixed clock, in seconds, keeps relative times the same on every run.
    view->setNow([] { return 1.8e9; });
    view->resize(720, 900);
  }
  void TearDown() override {
    // The view goes while the loop is still set. The rounds after it let callbacks that workers
    // had already queued run before the loop is unset.
    view.reset();
    for (int i = 0; i < 10; ++i) loop.run_ready();
    platform::set_main_loop(nullptr);
  }
  // Puts a status straight into the store, as if it had been received, and redraws. No request is
  // sent, so tests can count requests exactly. Keys left out do not keep their earlier value: a
  // status without "searching" ends a search that the one before it had started.
  void state(const std::string& text) {
    view->store().parse(json::parse(text));
    view->refresh();
  }
  // Returns a copy of everything sent since the fixture started or since the list was last
  // cleared, so later calls include earlier requests again. The copy can be sorted without holding
  // the lock.
  std::vector<SyncStore::Request> requests() {
    // Workers are threads of their own: give them a moment.
    for (int i = 0; i < 50; ++i) {
      // qWait runs Qt's events and run_ready the platform loop's tasks; fifty rounds of 2 ms give
      // workers about a tenth of a second to finish.
      QTest::qWait(2);
      loop.run_ready();
    }
    std::lock_guard lock(mutex);
    return sent;
  }
  bool hasTail() {
    for (auto* l : view->findChildren<QLabel*>()) {
      if (l->text() == "migration sections" && l->isVisibleTo(view.get())) return true;
    }
    return false;
  }
  std::vector<QString> texts(const QString& name) {
    std::vector<QString> out;
    for (auto* l : named<QLabel>(*view, name)) out.push_back(l->text());
    return out;
  }

  platform::TestLoop loop;
  test::TempDir dir;
  AppToast toasts;
  std::mutex mutex;
  std::vector<SyncStore::Request> sent;
  // Declared last so that it is destroyed first: the view holds a pointer to toasts, and its
  // sender uses mutex and sent through the fixture.
  std::unique_ptr<SyncView> view;
};

TEST_F(SyncViewTest, SectionsFollowThePeers) {
  state(R"({"name": "书房台式机"})");
  EXPECT_EQ(texts("myName"), std::vector<QString>{"书房台式机"});
  // The paired and nearby sections keep their headers even when there is nothing to list.
  EXPECT_EQ(headers(*view), (std::vector<QString>{"本机", "已配对的设备", "附近的设备"}));
  EXPECT_FALSE(view->findChildren<QLabel*>().empty());
  savePNG(*view, "no-peers");

  state(R"({"name": "desk", "peers": [{"id": "p1", "name": "笔记本", "platform": "macos"}]})");
  EXPECT_EQ(named<FormSection>(*view, "peer:p1").size(), 1u);
  EXPECT_EQ(headers(*view), (std::vector<QString>{"本机", "已配对的设备", "附近的设备"}));

  state(R"({"name": "desk", "peers": [
      {"id": "p1", "name": "笔记本", "platform": "macos", "role": "host"},
      {"id": "p2", "name": "", "platform": "android"},
      {"id": "p3", "name": "旧电脑", "platform": "haiku"}]})");
  EXPECT_EQ(headers(*view), (std::vector<QString>{"本机", "已配对的设备", "附近的设备"}));
  // The second device has an empty name, so its id stands in for it.
  EXPECT_EQ(texts("peerName"), (std::vector<QString>{"笔记本", "p2", "旧电脑"}));
  std::vector<QString> symbols;
  for (const char* id : {"p1", "p2", "p3"}) {
    // at(0) throws if the section is missing, which ends the test with a failure instead of
    // reading past an empty vector.
    auto* section = named<FormSection>(*view, QString("peer:") + id).at(0);
    symbols.push_back(section->findChild<QLabel*>("symbol")->property("symbol").toString());
  }
  // The symbol follows the platform: "macos" gives the laptop, "android" the phone, and a platform
  // the view does not know, such as "haiku", the desktop computer.
  EXPECT_EQ(symbols, (std::vector<QString>{"laptopcomputer", "iphone", "desktopcomputer"}));
  EXPECT_TRUE(hasTail());
  savePNG(*view, "three-peers");

  // Two paired devices that call themselves the same, or names that read alike, are told apart
  // by more of their ids than a key can be ground to match.
  state(R"({"name": "desk", "peers": [
      {"id": "zv00000000001a2b3c", "name": "笔记本"}, {"id": "zv0000000000d4e5f6", "name": "笔记本"},
      {"id": "p3", "name": "旧电脑"}]})");
  // Both devices that share a name get a suffix, not just the second. It is the id without its
  // leading "zv", sixteen characters here. The third name is unique and stays bare.
  EXPECT_EQ(texts("peerName"),
            (std::vector<QString>{"笔记本（00000000001a2b3c）", "笔记本（0000000000d4e5f6）", "旧电脑"}));
  // In order: a trailing space, a no-break space, a zero-width space, a curly apostrophe, a
  // Cyrillic letter, capitals, a Greek and a Cyrillic capital in place of M, and reversed text
  // behind a right-to-left override. All must count as the same name as "Mike's pad".
  for (const char* lookalike : {"Mike's pad ", "Mike's\u00a0pad", "Mike's p\u200bad", "Mike\u2019s pad",
                                "Mik\u0435's pad", "MIKE'S PAD", "\u039cike's pad", "\u041cike's pad",
                                "\u202edap s'ekiM"}) {
    state(std::string(R"({"name": "desk", "peers": [
        {"id": "zv00000000001a2b3c", "name": "Mike's pad"}, {"id": "zv0000000000d4e5f6", "name": ")") +
          lookalike + R"("}, {"id": "p3", "name": "Mike's pad 2"}]})");
    // Comparison ignores the differences, but display does not: the second device keeps its own
    // spelling and only gains the id. "Mike's pad 2" differs in something a reader can see, so it
    // gets no suffix.
    EXPECT_EQ(texts("peerName"), (std::vector<QString>{"Mike's pad（00000000001a2b3c）",
                                                       QString::fromUtf8(lookalike) + "（0000000000d4e5f6）",
                                                       "Mike's pad 2"}))
        << lookalike;
  }
}

// A device advertising a paired device's name, however it is spelt, is listed as another
// device with its id; a name that only shares a word with it is listed as it is.
TEST_F(SyncViewTest, NearbyLookalikeOfAPairedNameIsPointedOut) {
  // warned says whether the advertised name must be treated as the same as the paired "Mike's
  // pad".
  struct Case {
    const char* name;
    bool warned;
  };
  const Case cases[] = {
      {"Mike's pad", true},         {"Mike's pad ", true},        {"Mike's\u00a0pad", true},
      {"Mike's p\u200bad", true},   {"Mike\u2019s pad", true},    {"Mik\u0435's pad", true},
      {"MIKE'S  PAD", true},        {"Mike's pad 2", false},      {"Mike's iPad", false},
      {"\u039cike's pad", true},    {"\u041cike's pad", true},    {"\u202edap s'ekiM", true},
  };
  for (const Case& c : cases) {
    state(std::string(R"({"name": "desk", "nearby_on": true,
        "peers": [{"id": "zv00000000001a2b3c", "name": "Mike's pad"}],
        "nearby": [{"id": "zv0000000000d4e5f6", "name": ")") +
          c.name + R"("}]})");
    // Checked first with an assert, so that a missing row stops the test here and is not mistaken
    // for a wrong label below.
    ASSERT_EQ(named<QWidget>(*view, "nearby:zv0000000000d4e5f6").size(), 1u) << c.name;
    const QString name = QString::fromUtf8(c.name);
    if (c.warned) {
      EXPECT_EQ(texts("nearbyName"), std::vector<QString>{name + "（0000000000d4e5f6）"}) << c.name;
      // The warning quotes the paired device's name as it is stored, not the spelling advertised,
      // so the text is the same for every lookalike.
      EXPECT_EQ(texts("nearbyWarning"),
                std::vector<QString>{"已配对的设备中已有一台叫“Mike's pad”，这是另一台设备"})
          << c.name;
    } else {
      EXPECT_EQ(texts("nearbyName"), std::vector<QString>{name}) << c.name;
      EXPECT_TRUE(texts("nearbyWarning").empty()) << c.name;
    }
  }
  // An advertised id made to end like the paired device's is shown whole.
  state(R"({"name": "desk", "nearby_on": true, "peers": [{"id": "zv00000000001a2b3c", "name": "Mike's pad"}],
      "nearby": [{"id": "xzv00000000001a2b3c", "name": "Mike's pad"}]})");
  // The last sixteen characters equal those of the paired id, so a label made from them alone
  // would read just like the paired device's. With the whole id the two can be told apart.
  EXPECT_EQ(texts("nearbyName"), std::vector<QString>{"Mike's pad（xzv00000000001a2b3c）"});
  state(R"({"name": "desk", "nearby_on": true, "peers": [{"id": "zv00000000001a2b3c", "name": "Mike's pad"}],
      "nearby": [{"id": "zv0000000000d4e5f6", "name": "Mike\u2019s pad"}, {"id": "n2", "name": "书房"}]})");
  savePNG(*view, "nearby-lookalike");
}

TEST_F(SyncViewTest, NearbyRowsSearchRowAndDiscoverySwitch) {
  const char* base = R"({"name": "desk", "nearby_on": true,
      "peers": [{"id": "p1", "name": "笔记本"}], "nearby": [{"id": "p1", "name": "笔记本"}]})";
  state(base);
  // p1 is both paired and near. It already has its own section, so it gets no nearby row, and the
  // search text below counts it as nothing found.
  EXPECT_TRUE(named<QWidget>(*view, "nearby:p1").empty());
  EXPECT_EQ(texts("searchText"), std::vector<QString>{"没有找到其他设备"});
  EXPECT_EQ(named<QLabel>(*view, "sectionFooter").size(), 1u);

  state(R"({"name": "desk", "nearby_on": true, "searching": true,
      "nearby": [{"id": "n1", "name": "iPad", "platform": "android"}]})");
  // While a search runs its text wins, even though a device is already listed. The next state has
  // the same row but no search, and reads as finished.
  EXPECT_EQ(texts("searchText"), std::vector<QString>{"正在查找附近的设备…"});
  state(R"({"name": "desk", "nearby_on": true, "nearby": [{"id": "n1", "name": "iPad"}]})");
  EXPECT_EQ(texts("searchText"), std::vector<QString>{"查找完成"});
  EXPECT_EQ(named<QWidget>(*view, "nearby:n1").size(), 1u);
  savePNG(*view, "nearby");

  // Off: rows, status row and footer go at once; the request says so.
  named<QCheckBox>(*view, "switch:nearby").at(0)->click();
  // The loop has not run since the click, so no answer can have arrived: the switch changes the
  // store itself at once.
  EXPECT_FALSE(view->store().nearbyOn());
  view->refresh();
  EXPECT_TRUE(named<QWidget>(*view, "nearby:n1").empty());
  EXPECT_TRUE(named<QWidget>(*view, "searchRow").empty());
  EXPECT_TRUE(named<QLabel>(*view, "sectionFooter").empty());
  auto r = requests();
  // Exactly one request, which also shows that the states set above sent none.
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].action, "sync.nearby");
  // For this action accept carries the new position of the switch.
  EXPECT_EQ(r[0].accept, false);
}

TEST_F(SyncViewTest, RoleAndPairButtons) {
  state(R"({"name": "desk", "nearby_on": true,
      "nearby": [{"id": "n1", "name": "iPad"}, {"id": "n2", "name": "Pixel"}]})");
  // Finds the row anew on each call, so no pointer is kept across a redraw.
  auto pair = [&](const char* id) {
    named<QWidget>(*view, QString("nearby:") + id).at(0)->findChild<QPushButton*>("pair")->click();
  };
  pair("n1");  // role never touched: this device hosts
  named<QWidget>(*view, "nearby:n2").at(0)->findChild<QRadioButton*>("roleClient")->click();
  pair("n2");
  auto r = requests();  // each on a worker of its own: any order
  ASSERT_EQ(r.size(), 2u);
  // Sorting by peer puts n1 before n2 whichever worker got to the list first.
  std::sort(r.begin(), r.end(), [](const auto& x, const auto& y) { return x.peer < y.peer; });
  EXPECT_EQ(r[0].action, "sync.pair");
  EXPECT_EQ(r[0].peer, "n1");
  // accept carries the role in a pair request: true when this device is to host, false when it
  // joins as a client, as chosen for n2.
  EXPECT_EQ(r[0].accept, true);
  EXPECT_EQ(r[1].peer, "n2");
  EXPECT_EQ(r[1].accept, false);

  state(R"({"name": "desk", "nearby_on": true, "pairing": true,
      "nearby": [{"id": "n1", "name": "iPad"}, {"id": "n2", "name": "Pixel"}]})");
  // One pairing under way blocks the buttons of every row, not only the row it was started from.
  for (auto* b : named<QPushButton>(*view, "pair")) {
    EXPECT_EQ(b->text(), "正在连接…");
    EXPECT_FALSE(b->isEnabled());
  }
  // findChildren also returns hidden buttons, so only those a user could see are checked.
  for (auto* b : view->findChildren<QRadioButton*>()) {
    if (b->isVisibleTo(view.get())) EXPECT_FALSE(b->isEnabled());
  }
  // The choice made before stays with its device.
  EXPECT_TRUE(named<QWidget>(*view, "nearby:n2").at(0)->findChild<QRadioButton*>("roleClient")->isChecked());
  savePNG(*view, "pairing");
}

TEST_F(SyncViewTest, PairingSheetAnswers) {
  view->show();
  // Called for its waiting alone: whatever showing the view sends has arrived by the end, and is
  // dropped below so that only the sheet's requests are left to count.
  requests();
  {
    // The lock has a scope of its own because requests() takes the same mutex later, and a
    // std::mutex must not be locked twice by one thread.
    std::lock_guard lock(mutex);
    sent.clear();
  }
  state(R"({"name": "desk", "prompt": {"peer": "n1", "name": "iPad", "code": "123456", "role": "host"}})");
  ASSERT_TRUE(view->sheet());
  EXPECT_EQ(view->sheet()->findChild<QLabel*>("pairCode")->text(), "123 456");
  // The prompt has no "warning" key, so the label is not created at all; the second prompt has
  // one.
  EXPECT_FALSE(view->sheet()->findChild<QLabel*>("pairWarning"));
  savePNG(*view->sheet(), "pair-sheet");
  // Escape closes it without a choice: the code is rejected.
  QTest::keyClick(view->sheet(), Qt::Key_Escape);
  // The prompt leaves the store with the sheet, before any request has been waited for, so the
  // same code is not asked about again.
  EXPECT_FALSE(view->store().prompt());
  auto r = requests();
  std::vector<SyncStore::Request> confirms;
  // The view is shown in this test and may send other requests, so only the confirmations are
  // counted.
  for (const auto& x : r) if (x.action == "sync.confirm") confirms.push_back(x);
  ASSERT_EQ(confirms.size(), 1u);
  EXPECT_EQ(confirms[0].peer, "n1");
  EXPECT_EQ(confirms[0].accept, false);

  state(R"({"name": "desk", "prompt": {"peer": "n2", "name": "Pixel", "code": "654321",
      "warning": "已配对的设备中已有一台叫“Pixel”"}})");
  ASSERT_TRUE(view->sheet());
  auto* warning = view->sheet()->findChild<QLabel*>("pairWarning");
  ASSERT_TRUE(warning);
  EXPECT_EQ(warning->text(), "已配对的设备中已有一台叫“Pixel”");
  for (auto* b : view->sheet()->findChildren<QPushButton*>()) {
    if (b->text() == "确认配对") b->click();
  }
  // Lets the closing started by the click finish before the sheet is looked for.
  QApplication::processEvents();
  EXPECT_FALSE(view->sheet());
  // Cleared because requests() returns the whole history again, including the rejection of n1 at
  // index 0.
  confirms.clear();
  for (const auto& x : requests()) if (x.action == "sync.confirm") confirms.push_back(x);
  ASSERT_EQ(confirms.size(), 2u);  // one per sheet: closing after the choice sends nothing more
  EXPECT_EQ(confirms[1].peer, "n2");
  EXPECT_EQ(confirms[1].accept, true);
}

// A code is split in the middle only when it has exactly six code points; anything else is shown
// as it came, the empty string included.
TEST(PairSheetCode, GroupsSixCodePoints) {
  struct Row { const char* code; const char* shown; };
  // The row with the emoji has six code points but seven UTF-16 units, so counting QString units
  // would leave it unsplit. Its literal is broken after \x92 because a hex escape would otherwise
  // swallow the digits that follow.
  const Row rows[] = {
      {"123456", "123 456"},
      {"12345", "12345"},
      {"1234567", "1234567"},
      {"１２３４５６", "１２３ ４５６"},     // six code points, eighteen bytes
      {"\xF0\x9F\x94\x92" "23456", "\xF0\x9F\x94\x92" "23 456"},  // one of them outside the BMP
      {"", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.code);
    EXPECT_EQ(PairSheet::codeText(row.code).toStdString(), row.shown);
  }
}

TEST_F(SyncViewTest, StatusTextsAndSummaries) {
  QLocale::setDefault(QLocale(QLocale::Chinese, QLocale::China));  // the relative wording's language
  const double now = 1.8e9;
  // Builds a peer whose last sync lies agoSeconds before now; a negative value gives lastMs 0,
  // which means never. For 7200 the result is (1.8e9 - 7200) * 1000 = 1799992800000 ms.
  auto peer = [](double agoSeconds, bool ok) {
    SyncPeer p;
    p.id = "p";
    p.lastMs = agoSeconds < 0 ? 0 : (1.8e9 - agoSeconds) * 1000;
    p.lastOk = ok;
    // Set on successful peers as well, which shows that the error text is ignored while lastOk is
    // true.
    p.lastError = "超时";
    return p;
  };
  SyncStore& s = view->store();
  struct Row { const char* name; SyncPeer p; std::string text; };
  // A failure only seconds old is given without a time, an older one with its time in brackets. A
  // success 20 s ago reads as "刚刚", and a peer that never synced says so even though lastOk is
  // true.
  const Row rows[] = {
      {"never", peer(-1, true), "还没有同步过"},
      {"just now", peer(20, true), "上次同步：刚刚"},
      {"failed 30 s ago", peer(30, false), "上次同步失败：超时"},
      {"failed two hours ago", peer(7200, false), "上次同步失败（2小时前）：超时"},
      {"two hours ago", peer(7200, true), "上次同步：2小时前"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(SyncView::status(row.p, s, now).toStdString(), row.text);
  }
  // "不在附近" only while discovery is on, for a peer neither near nor with an address.
  SyncPeer far = peer(-1, true);
  // The store is passed to status() only for what it knows about discovery and nearby devices, so
  // its state is changed while the peer stays the same.
  s.parse(json::parse(R"({"nearby_on": false})"));
  EXPECT_EQ(SyncView::status(far, s, now).toStdString(), "还没有同步过");
  s.parse(json::parse(R"({"nearby_on": true})"));
  EXPECT_EQ(SyncView::status(far, s, now).toStdString(), "还没有同步过 · 不在附近");
  far.addr = "10.0.0.9:47321";
  EXPECT_EQ(SyncView::status(far, s, now).toStdString(), "还没有同步过");

  // A new SyncPeer has all its options on, so the summary lists all five, in a fixed order.
  SyncPeer all;
  all.host = true;
  EXPECT_EQ(SyncView::peerOptionsSummary(all).toStdString(), "词频、小黑屋、最近用词、候选映射、配置");
  SyncPeer none;
  // config stays on here, yet the summary is empty until host is set: the settings count only on
  // the hosting side.
  none.userdb = none.cold = none.recent = none.mapping = false;
  none.config = true;  // a joining device never lists the settings
  EXPECT_EQ(SyncView::peerOptionsSummary(none).toStdString(), "未开启同步项");
  none.host = true;
  EXPECT_EQ(SyncView::peerOptionsSummary(none).toStdString(), "配置");
}

TEST_F(SyncViewTest, PeerControls) {
  // "role" is this device's part in the pair: with p1 it is the client and with p2 the host. p1
  // has no address and is not near, while p2 is in the middle of a sync.
  state(R"({"name": "desk", "nearby_on": false,
      "peers": [{"id": "p1", "name": "笔记本", "role": "client", "cold": false},
                {"id": "p2", "name": "家里", "role": "host", "addr": "10.0.0.2:1"}],
      "busy": ["p2"], "progress": {"p2": "transfer"}})");
  auto section = [&](const char* id) { return named<FormSection>(*view, QString("peer:") + id).at(0); };
  // Not near and no address: disabled even with discovery off.
  EXPECT_FALSE(section("p1")->findChild<QPushButton*>("syncNow")->isEnabled());
  // A busy peer has no sync button at all; the progress text, worded from its "progress" entry, is
  // shown instead.
  EXPECT_EQ(section("p2")->findChild<QPushButton*>("syncNow"), nullptr);
  EXPECT_EQ(section("p2")->findChild<QLabel*>("peerProgress")->text(), "正在传输…");
  // "小黑屋" is missing because cold is off, and "配置" because this device is the client.
  EXPECT_EQ(section("p1")->findChild<QLabel*>("optionsSummary")->text(), "词频、最近用词、候选映射");

  // Options open on a tap of the label row; a switch sends only its own key.
  QWidget* label = section("p1")->findChild<QWidget*>("optionsLabel");
  // Clicks three pixels from the right edge, to show that the whole row reacts and not only its
  // words.
  QTest::mouseClick(label, Qt::LeftButton, {}, QPoint(label->width() - 3, label->height() / 2));
  EXPECT_TRUE(section("p1")->findChild<QWidget*>("peerOptions"));
  EXPECT_EQ(section("p1")->findChild<QLabel*>("configByHost")->text(), "由主机 笔记本 决定");
  // The client cannot choose whether settings are synced, so a line naming the host replaces the
  // switch.
  EXPECT_EQ(section("p1")->findChild<QCheckBox*>("switch:config"), nullptr);
  section("p1")->findChild<QCheckBox*>("switch:cold")->click();
  savePNG(*view, "peer-options");

  section("p1")->findChild<QPushButton*>("forget")->click();
  // The button only asks. The forget request goes out after the confirmation, and opening the
  // options or this dialog sends nothing, so two requests are expected in the end.
  ASSERT_TRUE(view->forgetDialog());
  EXPECT_EQ(view->forgetDialog()->informativeText(), "之后与“笔记本”不再同步，要同步得重新配对。");
  view->forgetDialog()->findChild<QPushButton*>("confirmForget")->click();
  QApplication::processEvents();
  EXPECT_FALSE(view->forgetting());

  auto r = requests();
  ASSERT_EQ(r.size(), 2u);
  // Descending by action, which puts "sync.set_peer" before "sync.forget" whatever order the
  // workers ran in.
  std::sort(r.begin(), r.end(), [](const auto& x, const auto& y) { return x.action > y.action; });
  EXPECT_EQ(r[0].action, "sync.set_peer");
  // cold was off, so one click turns it on; the other options are not repeated in the request.
  EXPECT_EQ(r[0].prefs, R"({"cold":true})");
  EXPECT_EQ(r[1].action, "sync.forget");
  EXPECT_EQ(r[1].peer, "p1");
}

TEST_F(SyncViewTest, UnavailableShowsOnlyTheMessage) {
  // A result without a response, only a client error: the process could not be reached.
  view->store().apply({std::nullopt, UserDictControlIPC::ClientError::unavailable()});
  view->refresh();
  EXPECT_EQ(texts("unavailableText"),
            std::vector<QString>{"未连接到 Zavo 输入法进程，请先切换到 Zavo 输入法后再试。"});
  EXPECT_TRUE(headers(*view).empty());
  // The part below the sync sections does not depend on the connection and stays.
  EXPECT_TRUE(hasTail());
  savePNG(*view, "unavailable");
  // Here an answer did come, but with an error in it, and its own text replaces the general
  // message.
  view->store().apply({UserDictControlIPC::Response{3, R"({"error":"输入核心不支持设备同步或尚未就绪"})"},
                       std::nullopt});
  view->refresh();
  EXPECT_EQ(texts("unavailableText"), std::vector<QString>{"输入核心不支持设备同步或尚未就绪"});
}

}  // namespace
}  // namespace zavo::settings

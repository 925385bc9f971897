// The status page over a real settings store: each environment row from files in a
// temporary user data folder, the folder buttons, the nudges to the input method.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <fstream>

#include "platform/runtime/test_loop.h"
#include "settings/status/status_view.h"
#include "settings/store/settings_store.h"
#include "settings/tests/support.h"

namespace zavo::settings {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using test::writeText;

// Writes a picture of the widget for people to look at. The result of save is not checked, so a
// failed write does not fail the test.
void savePNG(QWidget& w, const std::string& name) {
  fs::path dir = fs::path(ZAVO_BINARY_DIR) / "settings" / "artifacts";
  fs::create_directories(dir);
  w.grab().save(QString::fromStdString((dir / ("status-" + name + ".png")).string()));
}

// Gives each test its own temporary folder, main loop and list of posted notifications. The loop
// and the poster are process-wide settings that point into the fixture, so SetUp installs them and
// TearDown removes them.
class StatusViewTest : public ::testing::Test {
 protected:
  // The application object must exist before a test creates a widget.
  void SetUp() override {
    test::application<QApplication>();
    test::useRealCore();
    platform::set_main_loop(&loop);
    // Records the name instead of notifying a real input method; returning true reports the post
    // as delivered.
    Notifications::setPoster([this](const std::string& name, const std::string&) {
      posted.push_back(name);
      return true;
    });
    fs::create_directories(data);
  }
  // The poster captures this and the loop is a member, so both must be unhooked before the fixture
  // is destroyed.
  void TearDown() override {
    Notifications::setPoster(nullptr);
    platform::set_main_loop(nullptr);
  }
  // The view keeps a reference to the store, so tests declare the store first and it is destroyed
  // last.
  std::unique_ptr<SettingsStore> makeStore() {
    return std::make_unique<SettingsStore>(data, tmp / "rime", [](bool) {});
  }
  // A missing label yields a marker text, so the comparison fails with a readable message instead
  // of a null dereference.
  QString row(StatusView& view, const char* name) {
    auto* l = view.findChild<QLabel*>(QString::fromLatin1(name));
    return l ? l->text() : QStringLiteral("<missing>");
  }
  QPushButton* button(StatusView& view, const char* name) {
    return view.findChild<QPushButton*>(QString::fromLatin1(name));
  }

  platform::TestLoop loop;
  TempDir tmp;
  // Initialised from tmp, so it must be declared after it. The folder itself is created in SetUp.
  fs::path data = tmp / "Zavo";
  std::vector<std::string> posted;
};

TEST_F(StatusViewTest, EmptyFolder) {
  auto store = makeStore();
  std::vector<fs::path> opened;
  double clearance = 0;
  StatusView view(*store, {}, [&](const fs::path& p) { opened.push_back(p); },
                  [&](double points) { clearance = points; });
  view.resize(720, 760);
  EXPECT_EQ(clearance, 56);
  EXPECT_EQ(row(view, "userDataDir"), QString::fromStdString(data.string()));
  EXPECT_EQ(row(view, "model"), "未配置模型权重");
  EXPECT_EQ(row(view, "vocab"), "缺失");
  EXPECT_EQ(row(view, "accessibility"), "尚无记录");
  EXPECT_EQ(row(view, "breaker"), "正常");
  EXPECT_EQ(row(view, "builtAt"), "尚未部署");
  EXPECT_EQ(row(view, "emojiCount"), "0 条");
  savePNG(view, "empty");

  button(view, "openLogs")->click();  // no "logs": the data folder
  fs::create_directories(data / "logs");
  button(view, "openLogs")->click();
  button(view, "openData")->click();
  EXPECT_EQ(opened, (std::vector<fs::path>{data, data / "logs", data}));

  button(view, "syncUserData")->click();
  button(view, "redeploy")->click();
  // Comparing the whole list also proves that opening folders posted nothing.
  EXPECT_EQ(posted, (std::vector<std::string>{SettingsBridge::syncNotification,
                                              SettingsBridge::deployNotification}));
  EXPECT_EQ(AppToast::shared().current(), "已通知输入法重新部署");
}

TEST_F(StatusViewTest, RowsFollowTheFiles) {
  auto store = makeStore();
  // The view is made while the folder is still empty, so the texts checked below can appear only
  // through a refresh.
  StatusView view(*store, [] { return new QLabel(QStringLiteral("routes")); }, [](const fs::path&) {});
  view.resize(720, 760);
  {
    std::ofstream(data / "zavo.gguf").close();
    fs::resize_file(data / "zavo.gguf", 1234567890);  // sparse
    writeText(data / "zavo.vocab.txt", "vocab");
    writeText(data / "zavo_ax_status.txt", "1\n");
    writeText(data / "zavo_ai_breaker.txt", "reason: slow\ntripped: 1\n");
    writeText(data / "build/rime_ice.schema.yaml", "schema");
    // The count is per mapping line: the header is skipped and "ku" with two candidates counts
    // once, giving 2.
    writeText(data / "emoji_custom.txt", "# header\nxl\t笑\nku\t哭 泪\n");
  }
  auto built = std::chrono::system_clock::from_time_t(1767225600);
  // The deployment time shown comes from this file's modification time; last_write_time takes a
  // file_clock value, hence the conversion.
  fs::last_write_time(data / "build/rime_ice.schema.yaml",
                      std::chrono::file_clock::from_sys(built));
  button(view, "refreshStatus")->click();
  // Megabytes are decimal: 1234567890 / 1000000 = 1234.56789, shown as 1234.6. Dividing by 1048576
  // would give 1177.4.
  EXPECT_EQ(row(view, "model"), "已就绪（1234.6 MB）");
  EXPECT_EQ(row(view, "vocab"), "已就绪");
  EXPECT_EQ(row(view, "accessibility"), "已允许");
  EXPECT_EQ(row(view, "breaker"), "已熔断（可在输入法菜单恢复）");
  // Comparing with formatDate keeps the test independent of the machine's time zone; the length is
  // checked separately.
  EXPECT_EQ(row(view, "builtAt"), StatusView::formatDate(built));
  EXPECT_EQ(StatusView::formatDate(built).size(), 19);
  EXPECT_EQ(row(view, "emojiCount"), "2 条");
  savePNG(view, "ready");

  fs::rename(data / "zavo.gguf", tmp / "elsewhere.gguf");
  // The size must be that of the link's target, so the number stays the same and only the note
  // about the link is added.
  fs::create_symlink(tmp / "elsewhere.gguf", data / "zavo.gguf");
  // Text that is neither "1" nor "0" counts as no record, not as a refusal.
  writeText(data / "zavo_ax_status.txt", "yes");
  writeText(data / "zavo_ai_breaker.txt", "tripped=0\n");
  view.refreshStatus();
  EXPECT_EQ(row(view, "model"), "已就绪（1234.6 MB，链接到其他目录）");
  EXPECT_EQ(row(view, "accessibility"), "尚无记录");
  EXPECT_EQ(row(view, "breaker"), "正常");
  writeText(data / "zavo_ax_status.txt", "0");
  // The breaker file is understood with "=" as well as with the ": " used earlier, and without a
  // final newline.
  writeText(data / "zavo_ai_breaker.txt", "tripped=1");
  view.refreshStatus();
  EXPECT_EQ(row(view, "accessibility"), "未允许（候选不参考上下文）");
  EXPECT_EQ(row(view, "breaker"), "已熔断（可在输入法菜单恢复）");

  // The library's selection switched off: no weights, no vocabulary.
  writeText(data / ".zavo-models/selection", "disabled\n");
  // The weights link and the vocabulary file are still in place, so these two rows change because
  // of the selection alone.
  view.refreshStatus();
  EXPECT_EQ(row(view, "model"), "未配置模型权重");
  EXPECT_EQ(row(view, "vocab"), "缺失");
}

}  // namespace
}  // namespace zavo::settings

// Setup-guide steps, its small views and the first-run helpers.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>

#include "settings/store/services.h"
#include "settings/tests/support.h"
#include "settings/ui/setup_guide.h"

namespace zavo::settings {
namespace {

namespace fs = std::filesystem;

// Checks the guide's step table, the status and marker files, the permission request and the
// numbered list. The first three tests need no application, only a temporary folder where files
// are involved. The request test talks to the session bus and replaces the notification poster
// with one that records names, so nothing is really sent.
TEST(SetupGuide, Steps) {
  EXPECT_EQ(setupStepFromRaw(0), SetupStep::enable);
  EXPECT_EQ(setupStepFromRaw(2), SetupStep::model);
  EXPECT_FALSE(setupStepFromRaw(3));
  EXPECT_FALSE(setupStepFromRaw(-1));
  EXPECT_STREQ(setupStepLabel(SetupStep::permissions), "辅助功能");
  EXPECT_STREQ(setupStepTitle(SetupStep::model), "选择推理模式");
}

TEST(SetupGuide, AccessibilityStatusFile) {
  test::TempDir dir;
  // Surrounding white space is ignored and only 1 and 0 are answers. Anything else is unknown, and
  // so is a missing file.
  struct Case { const char* text; std::optional<bool> want; } cases[] = {
      {"1\n", true}, {"0 ", false}, {"true", std::nullopt}, {"", std::nullopt}, {" 1 \n", true}};
  for (const auto& c : cases) {
    test::writeText(dir / "zavo_ax_status.txt", c.text);
    EXPECT_EQ(AccessibilityStatus::read(dir.path), c.want) << c.text;
  }
  EXPECT_EQ(AccessibilityStatus::read(dir / "missing"), std::nullopt);
}

TEST(SetupGuide, MarkSeenCreatesFolderAndKeepsMarker) {
  test::TempDir dir;
  // Neither level exists yet, so markSeen has to create both.
  fs::path data = dir / "a" / "b";
  InferenceIntro::markSeen(data);
  ASSERT_TRUE(fs::exists(data / ".intro-inference-seen"));
  // The marker gets other content so that a second markSeen writing the file again would show.
  test::writeText(data / ".intro-inference-seen", "kept");
  InferenceIntro::markSeen(data);
  EXPECT_EQ(test::readText(data / ".intro-inference-seen"), "kept");
  EXPECT_TRUE(InferenceIntro::seen(data));
}

TEST(SetupGuide, RequestOnlyWhileTheInputMethodRuns) {
  test::application<QApplication>();
  std::vector<std::string> posted;
  // The poster holds a reference to the local list, so it must be taken out before the test
  // returns.
  Notifications::setPoster([&](const std::string& name, const std::string&) {
    posted.push_back(name);
    return true;
  });
  const std::string id = "tovakri.zavo.inputmethod.ZavoTest";
  EXPECT_FALSE(AccessibilityStatus::request(id));
  EXPECT_TRUE(posted.empty());
  QDBusConnection bus = QDBusConnection::sessionBus();
  // The test owns the bus name itself, which makes the input method look as if it were running.
  // This needs a reachable session bus.
  ASSERT_TRUE(bus.registerService(QString::fromStdString(AccessibilityStatus::connectionName(id))));
  EXPECT_TRUE(AccessibilityStatus::request(id));
  // The posted name is fixed and does not carry the id passed in.
  EXPECT_EQ(posted, (std::vector<std::string>{"tovakri.zavo.inputmethod.Zavo.requestAccessibility"}));
  bus.unregisterService(QString::fromStdString(AccessibilityStatus::connectionName(id)));
  Notifications::setPoster(nullptr);
}

TEST(SetupGuide, NumberedSteps) {
  test::application<QApplication>();
  NumberedSteps three({"打开设置", "添加输入法", "切换"});
  EXPECT_EQ(three.numbers(), (QStringList{"1", "2", "3"}));
  NumberedSteps none({});
  EXPECT_TRUE(none.numbers().isEmpty());
}

}  // namespace
}  // namespace zavo::settings

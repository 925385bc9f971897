// The self-check names a missing or broken picture guard as a fault of the install.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QTemporaryDir>

#include "platform/ui/image.h"
#include "settings/selfcheck/self_check.h"

namespace zavo::settings::selfcheck {
namespace {

// Points the picture guard first at a path that does not exist and then at a program that runs but
// does no guarding, and expects the exact failure text for each, before the default guard has to
// pass.
TEST(PictureGuardCheck, MissingOrBrokenGuardIsNamed) {
  int argc = 1;
  char name[] = "zavo-test";
  char* argv[] = {name, nullptr};
  QGuiApplication app(argc, argv);
  const Check* check = findCheck("picture guard");
  ASSERT_TRUE(check && check->run);
  QTemporaryDir dir;
  const std::string missing = (dir.path() + "/zavo-picture-guard").toStdString();
  struct Row {
    std::string program, words;
  } rows[] = {
      {missing, "读取图片：安装不完整：缺少读取图片的程序 " + missing},
      {"/bin/false", "读取图片：安装不完整：读取图片的程序 /bin/false 无法运行"},
  };
  for (const Row& row : rows) {
    ui::usePictureGuardProgram(row.program);
    try {
      check->run(dir.path().toStdString());
      ADD_FAILURE() << row.program << " passed";
    } catch (const CheckFailure& e) {
      EXPECT_EQ(e.what(), row.words);
    }
  }
  // The chosen program stays set between calls, so it is cleared here; otherwise the last check
  // would still run /bin/false.
  ui::usePictureGuardProgram({});
  EXPECT_NO_THROW(check->run(dir.path().toStdString()));
}

}  // namespace
}  // namespace zavo::settings::selfcheck

// Answers the real core never gives, through the fixture library.
#include <gtest/gtest.h>

#include "settings/store/settings_bridge.h"
#include "settings/tests/support.h"

namespace zavo::settings {
namespace {

using SB = SettingsBridgeError;

// Runs f and hands back a copy of the bridge error it throws. An exception of another type passes
// through and fails the test. If nothing is thrown, the failure is recorded and code 999, which no
// case expects, is returned so that the remaining checks still run.
template <typename F>
SB error_of(F f) {
  try {
    f();
  } catch (const SB& e) {
    return e;
  }
  ADD_FAILURE() << "no error";
  return SB::coreFailed(999);
}

TEST(BridgeFixture, StatusesAndTextsTheRealCoreNeverGives) {
  test::application<QCoreApplication>();
  test::TempDir dir;
  // An empty description means that the wording is not compared. "null" shows that success without
  // a text counts as a failed call, with its code 0 kept in the message.
  struct Case {
    const char* mode;
    SB::Kind kind;
    std::string description;
  } cases[] = {
      {"null", SB::Kind::coreFailed, "设置核心调用失败（错误码 0）"},
      {"eight", SB::Kind::coreFailed, "设置核心调用失败（错误码 8）"},
      {"badjson", SB::Kind::invalidJSON, ""},
  };
  for (const auto& c : cases) {
    test::useFixtureCore(c.mode);
    for (auto e : {error_of([] { SettingsBridge::describeFields(); }),
                   error_of([&] { SettingsBridge::readValues(dir.path); })}) {
      EXPECT_EQ(e.kind(), c.kind) << c.mode;
      if (!c.description.empty()) EXPECT_EQ(e.description(), c.description) << c.mode;
    }
  }
  // the rules' result decodes strictly, and its decoder's error passes unchanged
  test::useFixtureCore("null");
  EXPECT_EQ(error_of([] { SettingsBridge::validateFormulaYaml("x"); }).status(), 0u);
  test::useFixtureCore("badjson");
  EXPECT_THROW(SettingsBridge::validateFormulaYaml("x"), nlohmann::json::exception);
  test::useFixtureCore("");  // {"ok":true} lacks the other members
  EXPECT_THROW(SettingsBridge::validateFormulaYaml("x"), nlohmann::json::exception);
  test::useFixtureCore("reject");
  // The fixture sends the keys z, a, m. Key order would put 甲 before 乙, so this result shows that
  // the messages themselves are sorted.
  EXPECT_EQ(error_of([&] { SettingsBridge::writeChanges(dir.path, {}); }).description(),
            "丙不对；乙不对；甲不对");
  for (const char* mode : {"reject_bare", "reject_badjson"}) {
    test::useFixtureCore(mode);
    auto e = error_of([&] { SettingsBridge::writeChanges(dir.path, {}); });
    // A refusal with no messages and one with unreadable messages both fall back to a single
    // general message under "_", so the user is never shown an empty error.
    EXPECT_EQ(e.messages(), (std::map<std::string, std::string>{{"_", "参数校验未通过"}}));
  }
  test::useFixtureCore("eight");
  EXPECT_EQ(error_of([&] { SettingsBridge::writeChanges(dir.path, {}); }).status(), 8u);
}

TEST(BridgeFixture, OneBadFieldFailsTheWholeDescribe) {
  test::application<QCoreApplication>();
  // Each mode spoils one entry beside a good one, and the call has to fail instead of returning
  // the good half.
  for (const char* mode : {"badtype", "nullvalue"}) {
    test::useFixtureCore(mode);
    test::TempDir dir;
    auto e = error_of([&] {
      if (std::string(mode) == "badtype") {
        SettingsBridge::describeFields();
      } else {
        SettingsBridge::readValues(dir.path);
      }
    });
    EXPECT_EQ(e.kind(), SB::Kind::invalidJSON) << mode;
  }
}

TEST(BridgeFixture, AnEmptyChangeMapStillCallsTheCore) {
  test::application<QCoreApplication>();
  test::TempDir dir;
  test::useFixtureCore("reject_empty");
  auto e = error_of([&] { SettingsBridge::writeChanges(dir.path, {}); });
  // This text exists only in the fixture's refusal, so the bridge cannot have returned early on an
  // empty map.
  EXPECT_EQ(e.description(), "called with {}");
}

}  // namespace
}  // namespace zavo::settings

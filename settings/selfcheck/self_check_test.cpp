#include "settings/selfcheck/self_check.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <QCoreApplication>
#include <filesystem>
#include <sstream>

#include "settings/appearance/install.h"
#include "settings/core/settings_core.h"
#include "settings/store/services.h"

namespace fs = std::filesystem;
using namespace zavo::settings;

namespace {

struct TempDir {
  fs::path path;
  TempDir() {
    std::string p = (fs::temp_directory_path() / "zavo-selfcheck-XXXXXX").string();
    if (!mkdtemp(p.data())) std::abort();
    path = p;
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

// A core that accepts the write but keeps "llm_rerank/stage2" true.
TEST(SelfCheck, ACoreThatKeepsAValueFailsTheReadBack) {
  setenv("ZAVO_FIXTURE_MODE", "stale", 1);
  SettingsCore::useLibrary(ZAVO_FIXTURE_CORE);
  TempDir work;
  try {
    selfcheck::checkSettingsRoundTrip(work.path);
    FAIL() << "the round trip passed";
  } catch (const selfcheck::BareFailure& e) {
    EXPECT_STREQ(e.what(), "readback mismatch after write");
  }
}

TEST(SelfCheck, RunStopsAtTheFirstFailureWithOneLine) {
  SettingsCore::useLibrary(ZAVO_TEST_CORE);
  TempDir work;
  std::ostringstream out, err;
  EXPECT_EQ(selfcheck::runSelfCheck(work.path, out, err), 1);
  EXPECT_EQ(out.str(), "");
  // the round trip passed and left its files; the first check this build lacks ends the run
  EXPECT_TRUE(fs::exists(work.path / "zavo_settings.yaml"));
  EXPECT_TRUE(fs::exists(work.path / "appearance.json"));
  EXPECT_EQ(err.str(), "ZavoSettings self-check failed: model library is not built yet\n");
}

TEST(SelfCheck, RefusesTheUserDataDirectory) {
  TempDir home;
  setenv("XDG_DATA_HOME", home.path.c_str(), 1);
  const fs::path user = defaultUserDataDir();
  fs::create_directories(user);
  std::ostringstream out, err;
  EXPECT_EQ(selfcheck::runSelfCheck(user.string() + "/.", out, err), 2);
  EXPECT_NE(err.str().find("is the user data directory"), std::string::npos) << err.str();
  EXPECT_TRUE(fs::is_empty(user));
}

TEST(SelfCheck, RangeServerHonoursOnlyClosedRangesInsideThePayload) {
  const int64_t size = 20971520;
  struct Case {
    const char* header;
    std::optional<std::pair<int64_t, int64_t>> want;
  } cases[] = {
      {"bytes=0-4194303", std::make_pair<int64_t, int64_t>(0, 4194303)},
      {"bytes=20971519-20971519", std::make_pair<int64_t, int64_t>(20971519, 20971519)},
      {"bytes=0-20971520", std::nullopt},  // last byte at the size
      {"bytes=9-8", std::nullopt},
      {"bytes=-500", std::nullopt},  // suffix
      {"bytes=100-", std::nullopt},  // open
      {"bytes=0-1,5-6", std::nullopt},
      {"items=0-1", std::nullopt},
      {"bytes=+1-2", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(selfcheck::parseRangeHeader(c.header, size), c.want) << c.header;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  installPanelAppearance();
  Notifications::setPoster([](const std::string&, const std::string&) { return true; });
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}

#include "settings/selfcheck/self_check.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <QApplication>
#include <QMainWindow>
#include <QMenuBar>
#include <filesystem>
#include <sstream>

#include "settings/appearance/install.h"
#include "settings/core/settings_core.h"
#include "settings/selfcheck/model_checks.h"
#include "settings/shell/zavo_settings_app.h"
#include "settings/store/services.h"
#include "settings/store/settings_store.h"
#include "tests/support/run_all_tests.h"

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

// Every check runs whatever failed before it: each failure has its line, a check without its
// test material says it was skipped, and only a run with no failure passes.
TEST(SelfCheck, EveryCheckRunsAndEachFailureIsListed) {
  SettingsCore::useLibrary(ZAVO_TEST_CORE);
  std::vector<std::string> ran;
  auto check = [&ran](const std::string& name, std::function<void()> body) {
    return selfcheck::Check{name, [&ran, name, body](const fs::path&) {
                              ran.push_back(name);
                              body();
                            }};
  };
  const selfcheck::Check passes = check("passes", [] {});
  const selfcheck::Check skipped =
      check("skipped", [] { throw selfcheck::SkippedCheck("no material"); });
  const selfcheck::Check fails =
      check("fails", [] { throw selfcheck::CheckFailure("ZavoSettings", "part A missing"); });
  const selfcheck::Check bare = check("bare", [] { throw selfcheck::BareFailure("part B missing"); });
  const selfcheck::Check unbuilt{"unbuilt", nullptr};
  const selfcheck::Check incomplete = check(selfcheck::kInstalledParts, [] {
    throw selfcheck::CheckFailure("ZavoSettings", "安装不完整：缺少库 /a/Frameworks/librime.so.1");
  });
  struct Row {
    std::vector<selfcheck::Check> checks;
    int status;
    std::string err;
    bool skipShown = true;
  };
  const Row rows[] = {
      {{fails, passes, bare, skipped, unbuilt}, 1,
       "ZavoSettings self-check failed: part A missing\npart B missing\n"
       "ZavoSettings self-check failed: unbuilt is not built yet\n"},
      {{passes, skipped}, 0, ""},
      // one failure alone fails the run; the same failure twice is one line
      {{skipped, passes, fails}, 1, "ZavoSettings self-check failed: part A missing\n"},
      {{skipped, fails, fails}, 1, "ZavoSettings self-check failed: part A missing\n"},
      // a part of the install missing is the one line: what fails besides follows from it
      {{skipped, fails, incomplete, bare}, 1,
       "ZavoSettings self-check failed: 安装不完整：缺少库 /a/Frameworks/librime.so.1"
       "（其余 2 项检查因此未能通过）\n", false},
      {{incomplete, passes}, 1,
       "ZavoSettings self-check failed: 安装不完整：缺少库 /a/Frameworks/librime.so.1\n", false},
  };
  for (const Row& row : rows) {
    ran.clear();
    TempDir work;
    std::ostringstream out, err;
    EXPECT_EQ(selfcheck::runSelfCheck(work.path, row.checks, out, err), row.status);
    EXPECT_EQ(err.str(), row.err);
    std::vector<std::string> all;
    for (const auto& c : row.checks)
      if (c.run) all.push_back(c.name);
    EXPECT_EQ(ran, all);
    const std::string skip = "ZavoSettings self-check skipped: skipped: no material\n";
    if (row.skipShown) EXPECT_EQ(out.str().rfind(skip, 0), 0u) << out.str();
    else EXPECT_EQ(out.str(), "");
    EXPECT_EQ(out.str().find("ZavoSettings self-check passed: ") != std::string::npos, row.status == 0)
        << out.str();
  }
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


// ---- the checks' own rules, against misbehaving stand-ins

// A joint library in memory that behaves as the check requires unless told otherwise.
struct JointStandIn {
  bool readyOnSecondPlan = false;  // the first plan call changes state
  bool appliesAnyWeight = false;   // a finished download clears whatever pair it was for
  bool keepsAwaitingAfterFailure = false;
  bool duplicateEntry = false;     // a catalog model listed twice
  int plans = 0;
  int applied = 0;
  std::optional<models::LumericCombination> awaiting;

  static models::LumericModel model(const std::string& id, const std::string& digest) {
    models::LumericModel m;
    m.id = id;
    m.sha256 = digest;
    m.vocab_sha256 = "v";
    return m;
  }
  selfcheck::LumericChoices choices() {
    selfcheck::LumericChoices c;
    c.models = [this] {
      std::vector<models::LumericModel> list = {model("vantor", "1"), model("quillet", "2")};
      for (const char* id : {"orvane", "brisk", "tessel", "marlow", "ondine"}) list.push_back(model(id, id));
      if (duplicateEntry) list.push_back(model("vantor-copy", "1"));
      return list;
    };
    c.presetCount = [] { return size_t{5}; };
    c.combination = [] { return models::LumericCombination{"quillet", "orvane", 0.4}; };
    c.currentPreset = [] { return std::optional<std::string>("general"); };
    c.missingModels = [c](const models::LumericCombination&) {
      auto list = c.models();
      return std::vector<models::LumericModel>{list[1], list[2]};
    };
    c.plan = [this](const models::LumericCombination&) {
      using Plan = models::LumericActivationPlan;
      if (readyOnSecondPlan && ++plans > 1) return Plan{Plan::Kind::ready, {}};
      return Plan{Plan::Kind::download, {"quillet", "orvane"}};
    };
    c.apply = [this](const models::LumericCombination&) { ++applied; };
    c.awaiting = [this] { return awaiting; };
    c.setAwaiting = [this](std::optional<models::LumericCombination> k) { awaiting = std::move(k); };
    c.downloadFinished = [this](const models::LumericCombination& k, bool ok) {
      if (!awaiting) return;
      if (!appliesAnyWeight && !(*awaiting == k)) return;
      if (!ok && keepsAwaitingAfterFailure) return;
      awaiting.reset();
      if (ok) ++applied;
    };
    c.error = [] { return std::optional<std::string>(); };
    return c;
  }
};

TEST(SelfCheckRules, LumericChoicesRefuseMisbehavingStores) {
  const std::string stale = "Lumeric combination wrote a stale or unconfirmed choice";
  const std::string differ = "Lumeric catalog choices, default pair or model deduplication differ";
  struct Case {
    const char* what;
    void (*setUp)(JointStandIn&);
    std::string failure;  // empty: passes
  } cases[] = {
      {"as required", [](JointStandIn&) {}, ""},
      {"plan ready on the second call", [](JointStandIn& s) { s.readyOnSecondPlan = true; }, stale},
      {"any weight applied", [](JointStandIn& s) { s.appliesAnyWeight = true; }, stale},
      {"awaits after a failure", [](JointStandIn& s) { s.keepsAwaitingAfterFailure = true; }, stale},
      {"duplicate kept in the library", [](JointStandIn& s) { s.duplicateEntry = true; }, differ},
  };
  std::vector<models::CatalogModel> catalog(2);
  catalog[0].sha256 = "1";
  catalog[1].sha256 = "2";
  for (auto& m : catalog) m.vocab_sha256 = "v";
  for (const Case& c : cases) {
    TempDir work;
    JointStandIn store;
    c.setUp(store);
    std::string failure, domain;
    try {
      selfcheck::checkLumericChoices(store.choices(), catalog, work.path / "lumeric-choices-x");
    } catch (const selfcheck::CheckFailure& e) {
      failure = e.what();
      domain = e.domain();
    }
    EXPECT_EQ(failure, c.failure) << c.what;
    if (!c.failure.empty()) EXPECT_EQ(domain, "ZavoSettingsSelfCheck") << c.what;
  }
  // A plan that turns ready is still applied, as the model page would, before the check fails.
  JointStandIn turning;
  turning.readyOnSecondPlan = true;
  TempDir work;
  EXPECT_THROW(selfcheck::checkLumericChoices(turning.choices(), catalog, work.path / "x"),
               selfcheck::CheckFailure);
  EXPECT_EQ(turning.applied, 1);
}

TEST(SelfCheckRules, AnAppearanceDraftThatAlsoRefreshesTheWholeStoreFails) {
  for (bool alsoWhole : {false, true}) {
    TempDir work;
    SettingsStore store(work.path, work.path / "Rime", [](bool) {});
    if (alsoWhole)
      QObject::connect(&store.draft(), &AppearanceDraft::changed, &store,
                       [&store] { emit store.changed(QStringLiteral("appearance")); });
    std::string failure;
    try {
      selfcheck::checkAppearanceObservationOn(store);
    } catch (const selfcheck::CheckFailure& e) {
      failure = e.what();
    }
    EXPECT_EQ(failure, alsoWhole ? "外观编辑应通知预览，不应刷新整个设置窗口" : "") << alsoWhole;
  }
}

TEST(SelfCheckRules, AStoreThatSavesItsStaleMappingOverTheSyncedOneFails) {
  TempDir work;
  std::vector<SettingsBridge::EmojiEntry> edited;
  selfcheck::MappingEditor careless;
  careless.setEntries = [&](std::vector<SettingsBridge::EmojiEntry> e) { edited = std::move(e); };
  careless.save = [&] { SettingsBridge::saveEmojiEntries(work.path, edited); };
  careless.refused = [] { return false; };
  careless.entries = [&] { return edited; };
  careless.reload = [&] { edited = SettingsBridge::loadEmojiEntries(work.path); };
  try {
    selfcheck::checkMappingSyncOn(careless, work.path);
    FAIL() << "the stale save passed";
  } catch (const selfcheck::CheckFailure& e) {
    EXPECT_STREQ(e.what(), "旧编辑内容覆盖了同步映射");
  }
  const auto onDisk = SettingsBridge::loadEmojiEntries(work.path);
  ASSERT_EQ(onDisk.size(), 1u);
  EXPECT_EQ(onDisk[0].key, "a");
}

TEST(SelfCheckRules, MenuCommandsMatchExactlyAndQuitMustReachTheApplication) {
  struct Case {
    const char* what;
    void (*spoil)(MainMenu&, SettingsAppDelegate&);
    std::string failure;
  } cases[] = {
      {"as installed", [](MainMenu&, SettingsAppDelegate&) {}, ""},
      {"quit aimed at the delegate",
       [](MainMenu& menu, SettingsAppDelegate& delegate) {
         menu.find("q", "terminate:", Command)->target = &delegate;
       },
       "⌘Q 未到达退出命令"},
      {"undo with shift too",
       [](MainMenu& menu, SettingsAppDelegate&) {
         menu.find("z", "undo:", Command)->spec.modifiers = Command | Shift;
       },
       "Missing command: undo:"},
  };
  for (const Case& c : cases) {
    SettingsAppDelegate delegate;
    SettingsApplication application;
    QMainWindow window;
    MainMenu* menu = delegate.installMainMenu(window.menuBar(), &application);
    c.spoil(*menu, delegate);
    QObject* before = menu->find("q", "terminate:", Command)->target;
    EXPECT_EQ(checkSettingsMenu(*menu, &application, window), c.failure) << c.what;
    // the check puts the quit item's own target back
    EXPECT_EQ(menu->find("q", "terminate:", Command)->target, before) << c.what;
  }
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  installPanelAppearance();
  Notifications::setPoster([](const std::string&, const std::string&) { return true; });
  testing::InitGoogleTest(&argc, argv);
  return zavo::run_all_tests();
}

// ---- the theme archive check against a misbehaving export
#include <nlohmann/json.hpp>

#include "settings/selfcheck/theme_checks.h"
#include "settings/store/settings_bridge.h"
#include "settings/themes/theme_archive.h"

namespace {

namespace TA = ThemeArchiveFormat;

std::string themeArchiveFailure(const selfcheck::ThemeExport& exportArchive) {
  setenv("ZAVO_THEME_FIXTURES", ZAVO_SELFCHECK_THEME_FIXTURES, 1);
  TempDir work;
  try {
    selfcheck::checkThemeArchive(work.path, exportArchive);
  } catch (const selfcheck::CheckFailure& e) {
    return e.what();
  }
  return "passed";
}

bool unsafe(const nlohmann::json& appearance) {
  return appearance.value("backgroundSource", std::string()).find("..") != std::string::npos;
}

TEST(ThemeArchiveCheck, TheArchiveWriterPasses) {
  EXPECT_EQ(themeArchiveFailure(TA::exportArchive), "passed");
}

TEST(ThemeArchiveCheck, AnExportTakingAPathOutOfTheFolderFails) {
  // writes the archive without the unsafe name instead of refusing it
  auto accepting = [](nlohmann::json a, const fs::path& from, const fs::path& to, const std::string& author) {
    if (unsafe(a)) a["backgroundSource"] = "";
    TA::exportArchive(a, from, to, author);
  };
  EXPECT_EQ(themeArchiveFailure(accepting), "外观包：接受了越界文件名");
}

TEST(ThemeArchiveCheck, ARefusalThatRewritesTheInstalledAppearanceFails) {
  auto rewriting = [](const nlohmann::json& a, const fs::path& from, const fs::path& to,
                      const std::string& author) {
    if (unsafe(a)) {
      nlohmann::json changed = a;
      changed["fontSize"] = 26;
      zavo::settings::writeFileAtomically(from / "appearance.json", changed.dump());
    }
    TA::exportArchive(a, from, to, author);
  };
  EXPECT_EQ(themeArchiveFailure(rewriting), "外观包：错误修改原配置");
}

TEST(ThemeArchiveCheck, WithoutFixturesItIsSkippedAndSaysWhy) {
  unsetenv("ZAVO_THEME_FIXTURES");
  TempDir work;
  try {
    selfcheck::checkThemeArchive(work.path);
    FAIL() << "passed";
  } catch (const selfcheck::SkippedCheck& e) {
    EXPECT_STREQ(e.what(), "没有准备好的外观包（ZAVO_THEME_FIXTURES 未设置）");
  }
  EXPECT_TRUE(fs::is_empty(work.path));  // it made nothing
}

}  // namespace

// ---- the library checks of the gallery sync on libraries that cannot pass
#include "settings/themes/theme_library_store.h"

namespace {

TEST(GalleryLibraryChecks, AnEmptyLibraryFailsBothWithOneLineEach) {
  TempDir user;
  zavo::settings::ThemeLibraryStore library(user.path);
  library.refresh();
  std::ostringstream out;
  EXPECT_EQ(selfcheck::checkExportAndTamper(library, out), 1);
  EXPECT_EQ(out.str(), "✗ 导出：没有官方外观可测\n");
  out.str("");
  EXPECT_EQ(selfcheck::checkSkinsPrune(library, user.path, out), 1);
  EXPECT_EQ(out.str(), "✗ 回收：外观不足两个\n");
  EXPECT_FALSE(fs::exists(user.path / "apply-test"));
}

TEST(GalleryLibraryChecks, TheSyncRefusesTheUserDataDirectoryAndABadAddress) {
  TempDir home;
  setenv("XDG_DATA_HOME", home.path.c_str(), 1);
  const fs::path user = defaultUserDataDir();
  fs::create_directories(user);
  std::ostringstream out, err;
  EXPECT_EQ(selfcheck::runGallerySync("http://127.0.0.1:9/catalog.json", user / ".", out, err), 2);
  EXPECT_NE(err.str().find("is the user data directory"), std::string::npos) << err.str();
  EXPECT_TRUE(fs::is_empty(user));
  err.str("");
  EXPECT_EQ(selfcheck::runGallerySync("not an address", home.path / "other", out, err), 2);
  EXPECT_EQ(err.str(), "地址无效\n");
  EXPECT_EQ(out.str(), "");
  EXPECT_FALSE(fs::exists(home.path / "other"));
}

TEST(GalleryLibraryChecks, SizesPrintAsThePlatformPrintsThem) {
  EXPECT_EQ(selfcheck::sizeText(44, 34), "(44.0, 34.0)");
  EXPECT_EQ(selfcheck::sizeText(6, 4), "(6.0, 4.0)");
  EXPECT_EQ(selfcheck::sizeText(6.5, 0.25), "(6.5, 0.25)");
}

}  // namespace

// ---- the gallery sync's verdicts on a loopback catalog that cannot pass
#include <QBuffer>
#include <fstream>
#include <QImage>

#include "platform/http/testing/loopback_server.h"
#include "settings/gallery/theme_verification.h"

namespace {

std::string pngOf(int w, int h, QColor c) {
  QImage image(w, h, QImage::Format_RGBA8888);
  image.fill(c);
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return bytes.toStdString();
}

std::string readAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(GallerySync, EveryThemeIsTriedAndEachWrongVerdictCounts) {
  SettingsCore::useLibrary(ZAVO_TEST_CORE);
  TempDir src, user;
  zavo::settings::ensureDirectory(src.path / "skins");
  zavo::settings::writeFileAtomically(src.path / "skins" / "bg.png", pngOf(200, 40, QColor(30, 60, 90)));
  zavo::settings::writeFileAtomically(src.path / "skins" / "w.png", pngOf(24, 24, QColor(200, 90, 40)));
  zavo::testing::LoopbackServer server;
  nlohmann::json themes = nlohmann::json::array();
  struct Entry {
    const char* id;
    bool animated;
    bool served;
  } entries[] = {{"still", true, true}, {"plain", false, true}, {"missing", false, false}};
  for (const Entry& e : entries) {
    nlohmann::json a = {{"zavoThemeVersion", 1}, {"decorationsEnabled", true}, {"frameMode", "whole"},
                        {"backgroundImage", "bg.png"}, {"widgetImage", "w.png"},
                        {"framePieces", nlohmann::json::object()}, {"panelBackgroundHex", e.animated ? "#101010" : "#F0F0F0"}};
    const fs::path zip = src.path / (std::string(e.id) + ".zip");
    TA::exportArchive(a, src.path, zip, "Zavo");
    const std::string bytes = readAll(zip);
    if (e.served) server.serve(std::string("/p/") + e.id + ".zip", bytes);
    themes.push_back({{"id", e.id}, {"name", std::string("主题") + e.id}, {"author", "Zavo"},
                      {"version", "1.0.0"}, {"animated", e.animated},
                      {"package", {{"path", std::string("p/") + e.id + ".zip"}, {"size", bytes.size()},
                                   {"sha256", zavo::settings::ThemeVerification::sha256Hex(bytes)}}}});
  }
  server.serve("/catalog.json", nlohmann::json{{"schemaVersion", 1}, {"themes", themes}}.dump());

  std::ostringstream out, err;
  EXPECT_EQ(selfcheck::runGallerySync(server.url("/catalog.json"), user.path, out, err), 1);
  std::vector<std::string> lines;
  std::istringstream in(out.str());
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), 6u) << out.str();
  EXPECT_EQ(lines[0].rfind("✗ still 主题still 安装前=notInstalled 来源=gallery 版本=1.0.0 更新后同一项=true "
                           "官方标识=false 动态=false 作者=", 0), 0u) << lines[0];
  EXPECT_EQ(lines[1].rfind("✓ plain ", 0), 0u) << lines[1];
  EXPECT_EQ(lines[2].rfind("✗ missing 下载失败：", 0), 0u) << lines[2];
  EXPECT_EQ(lines[3], "1/3 通过");
  EXPECT_EQ(lines[4], "✗ 导出：没有官方外观可测");
  EXPECT_EQ(lines[5].rfind("✓ 来回应用 50 次后 skins/ 有 ", 0), 0u) << lines[5];
}

TEST(GallerySync, ACatalogThatDoesNotLoadEndsWithItsPhase) {
  SettingsCore::useLibrary(ZAVO_TEST_CORE);
  TempDir user;
  zavo::testing::LoopbackServer server;  // no catalog: 404
  std::ostringstream out, err;
  EXPECT_EQ(selfcheck::runGallerySync(server.url("/catalog.json"), user.path, out, err), 1);
  EXPECT_EQ(err.str().rfind("索引读取失败：failed(\"", 0), 0u) << err.str();
  EXPECT_EQ(out.str(), "");
}

}  // namespace

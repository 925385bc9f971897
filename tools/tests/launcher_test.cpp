/*
 * Checks how addresses become arguments and how the delegate finds and starts the settings
 * program. The second test takes one delegate through nothing installed, a shared copy, a user's
 * copy beside it and a failing start; each stage builds on the folders and records of the one
 * before, so their order matters. Recording callbacks stand in for the wait, the start and the
 * alert.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "tools/launcher/launcher.h"

namespace fs = std::filesystem;

TEST(Launcher, AddressesNamingSetupPassSetup) {
  // Either the host or the whole trimmed path has to be setup. x/setup/more has a longer path and
  // x/Setup differs in case, so both give no argument.
  const std::vector<std::pair<std::string, bool>> rows = {
      {"zavo-settings://setup", true},   {"zavo-settings://x/setup/", true},
      {"other://setup/path", true},      {"zavo-settings:///setup", true},
      {"zavo-settings://about", false},  {"zavo-settings://x/setup/more", false},
      {"zavo-settings://x/Setup", false},
  };
  for (const auto& [address, setup] : rows) {
    EXPECT_EQ(zavo::tools::launcherArguments({address}),
              setup ? std::vector<std::string>{"--setup"} : std::vector<std::string>{})
        << address;
  }
  // An address that does not match is passed over and does not end the search.
  EXPECT_EQ(zavo::tools::launcherArguments({"zavo-settings://about", "zavo-settings://setup"}),
            std::vector<std::string>{"--setup"});
}

TEST(Launcher, OpensTheUsersCopyFirstAndAlertsWhenNoneIsInstalled) {
  const fs::path root = fs::temp_directory_path() / ("zavo-launcher-" + std::to_string(getpid()));
  fs::remove_all(root);
  const fs::path user = root / "user", shared = root / "shared";
  auto install = [](const fs::path& base) {
    fs::path app = base / "Zavo.app/Contents/Helpers/ZavoSettings.app/Contents";
    fs::create_directories(app);
    std::ofstream(app / "Info.plist") << "<plist/>";
  };
  std::vector<double> slept;
  std::vector<std::pair<fs::path, std::vector<std::string>>> opened;
  std::vector<std::string> alerts;
  zavo::tools::LauncherDelegate d;
  // The order is the priority: the user's folder is searched before the shared one.
  d.bases = {user, shared};
  d.sleep = [&](double s) { slept.push_back(s); };
  d.open = [&](const fs::path& p, const std::vector<std::string>& a) {
    opened.emplace_back(p, a);
    return std::string();
  };
  d.alert = [&](const std::string& m, const std::string&) { alerts.push_back(m); };
  d.log = [](const std::string&) {};

  EXPECT_EQ(d.run({}), 1);
  EXPECT_EQ(alerts, std::vector<std::string>{"未找到 Zavo 输入法"});
  EXPECT_TRUE(opened.empty());

  install(shared);
  EXPECT_EQ(d.run({"zavo-settings://setup"}), 0);
  // The run without an installed copy opened nothing, so this is the first entry.
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0].first,
            shared / "Zavo.app/Contents/Helpers/ZavoSettings.app/Contents/MacOS/ZavoSettings");
  EXPECT_EQ(opened[0].second, std::vector<std::string>{"--setup"});

  install(user);
  // The very first run had waited too, so its entry is dropped before the wait is counted.
  slept.clear();
  EXPECT_EQ(d.run({}), 0);
  EXPECT_EQ(slept, std::vector<double>{0.3});
  // rfind from position 0 finds the text only at the very start, so 0 means the path lies under
  // the user's folder.
  EXPECT_EQ(opened.back().first.string().rfind(user.string(), 0), 0u);
  EXPECT_TRUE(opened.back().second.empty());

  std::vector<std::string> logged;
  d.log = [&](const std::string& l) { logged.push_back(l); };
  d.open = [](const fs::path&, const std::vector<std::string>&) { return std::string("denied"); };
  EXPECT_EQ(d.run({"x://y"}), 1);
  EXPECT_EQ(logged, std::vector<std::string>{"Zavo settings launcher: denied"});
  fs::remove_all(root);
}

// The installer's commands against the file-backed input source registry: the outcomes a
// real desktop cannot be made to produce on demand.
#include <gtest/gtest.h>

#include <fstream>

#include "tools/installer/installer.h"

namespace fs = std::filesystem;
using zavo::tools::InputSourceInstaller;

namespace {

const std::string kMode = zavo::platform::kInputModeID;
const std::string kParent = "tovakri.zavo.inputmethod.Zavo";

// One temporary install: a bundle tree, a registry file and an installer context pointing at them.
// The context holds a raw pointer to sources and callbacks that capture this, so a Staged has to
// stay where it was made and outlive every use of ctx.
struct Staged {
  fs::path root;
  fs::path registry;
  std::unique_ptr<zavo::platform::InputSources> sources;
  // A second object over the same registry file. It plays the other process that checks whether a
  // change really reached the file.
  std::unique_ptr<zavo::platform::InputSources> fresh;
  std::vector<std::vector<std::string>> opened;
  InputSourceInstaller ctx;

  explicit Staged(const std::vector<std::string>& registryLines, bool withBundle = true) {
    // The process id keeps parallel test runs apart and the counter keeps the objects of one run
    // apart: the first two in process 4711 end in 4711-0 and 4711-1. Leftovers of an earlier
    // process with the same id are cleared next.
    root = fs::temp_directory_path() / ("zavo-installer-" + std::to_string(getpid()) + "-" +
                                        std::to_string(counter++));
    fs::remove_all(root);
    const fs::path helpers = root / "Zavo.app/Contents/Helpers";
    fs::create_directories(helpers);
    // Without the plist the Zavo.app folder still exists, because Helpers was made inside it. That
    // is the damaged bundle, not an absent one.
    if (withBundle) std::ofstream(root / "Zavo.app/Contents/Info.plist") << "<plist/>";
    registry = root / "registry";
    std::ofstream out(registry);
    for (const auto& line : registryLines) out << line << '\n';
    // Closing flushes the lines, so both registry objects made below find the whole file.
    out.close();
    sources = zavo::platform::make_file_input_sources(registry);
    fresh = zavo::platform::make_file_input_sources(registry);
    ctx = zavo::tools::make_installer(helpers, root / "data/Zavo");
    ctx.sources = sources.get();
    ctx.isEnabledInFreshProcess = [this] {
      for (const auto& id : fresh->enabledSources()) {
        if (id == kMode) return true;
      }
      return false;
    };
    // Records the arguments and reports success without starting anything. The size of opened is
    // therefore the number of times the settings program would have started.
    ctx.startSettings = [this](const std::vector<std::string>& args, std::string*) {
      opened.push_back(args);
      return 0;
    };
    ctx.pollSeconds = 0.05;
  }
  ~Staged() { fs::remove_all(root); }
  static inline int counter = 0;
};

// Returns what the command printed and hands its status back through the pointer. It takes only
// commands with the context as sole parameter, so the tests of uninstall, which also needs a
// choice, capture the output themselves.
std::string run(int (*command)(InputSourceInstaller&), InputSourceInstaller& ctx, int* status) {
  testing::internal::CaptureStdout();
  *status = command(ctx);
  return testing::internal::GetCapturedStdout();
}

}  // namespace

// Runs install and then finish on the same staged folder for each row. The marks that install
// leaves on disk are what tells finish that this was a first install.
TEST(InstallerMarkers, InstallAndFinishFollowTheObservedOutcome) {
  struct Row {
    const char* name;
    std::vector<std::string> registry;
    int installStatus;
    std::vector<std::string> installLines;
    bool selected;  // finish selects the mode at once
  };
  const std::string dnf = "macOS did not add " + kMode +
                          " to the enabled list; the setup guide will ask the user to add it";
  // The registry lines script how the desktop behaves. With none, the mode is missing after
  // registration and install gives 1. With appears and refuses, enabling reports 0 but the mode
  // stays off the list, so install again gives 1. In the last row the two enable lines form one
  // search text, so the parent has to be enabled directly before the mode.
  const std::vector<Row> rows = {
      {"source never appears", {}, 1,
       {"register ", kMode + " did not appear after registration"}, false},
      {"mode never reaches the list", {"appears " + kMode, "refuses " + kMode}, 1,
       {"enable " + kMode + ": 0", dnf}, false},
      {"first install", {"appears " + kParent, "appears " + kMode}, 0,
       {"enable " + kParent + ": 0\nZavo installer: enable " + kMode + ": 0",
        kMode + " enabled"}, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Staged s(row.registry);
    int status = -1;
    std::string out = run(zavo::tools::install, s.ctx, &status);
    EXPECT_EQ(status, row.installStatus) << out;
    for (const auto& line : row.installLines) EXPECT_NE(out.find(line), std::string::npos) << out;
    // The mark is expected after a failed install too, so that finish still opens the setup guide.
    EXPECT_TRUE(fs::exists(s.ctx.firstEnableURL));

    // A value inherited from the shell running the tests would keep the guide closed.
    unsetenv("COMMAND_LINE_INSTALL");
    out = run(zavo::tools::finish, s.ctx, &status);
    // finish succeeds even when the mode could not be selected; the leftover request below carries
    // that outcome.
    EXPECT_EQ(status, 0);
    EXPECT_FALSE(fs::exists(s.ctx.firstEnableURL));
    // a selection not carried out stays pending for the setup guide
    EXPECT_EQ(fs::exists(s.ctx.selectURL), !row.selected) << out;
    EXPECT_EQ(s.sources->currentSource() == kMode, row.selected) << out;
    if (row.selected) {
      EXPECT_NE(out.find("Zavo installer: " + kMode + " selected\n"), std::string::npos);
    }
    // ASSERT ends the test here, before opened[0] could read from an empty vector.
    ASSERT_EQ(s.opened.size(), 1u);
    EXPECT_EQ(s.opened[0], std::vector<std::string>{"--setup"});
    EXPECT_NE(out.find("opened the setup guide [\"--setup\"]: 0"), std::string::npos) << out;
  }
}

// The mode is on the enabled list from the start, so install has to leave the list alone and
// finish has to treat the run as an upgrade.
TEST(InstallerMarkers, UpgradeKeepsSourcesAndDropsAnOldRequest) {
  Staged s({"installed " + kMode, "enabled keyboard-us", "enabled " + kMode});
  // The request file is planted by hand, as if an earlier install had never got to select the
  // mode. Its folder comes first, because an ofstream does not create missing folders.
  fs::create_directories(s.ctx.selectURL.parent_path());
  std::ofstream(s.ctx.selectURL).close();
  int status = -1;
  std::string out = run(zavo::tools::install, s.ctx, &status);
  EXPECT_EQ(status, 0);
  // Comparing the whole output, not a fragment, also proves that no register or enable line was
  // printed.
  EXPECT_EQ(out, "Zavo installer: " + kMode +
                     " is already in the enabled list; keeping the user's input sources\n");
  EXPECT_FALSE(fs::exists(s.ctx.selectURL));
  EXPECT_FALSE(fs::exists(s.ctx.firstEnableURL));
  // Order matters in this comparison: keyboard-us has to stay ahead of the mode.
  EXPECT_EQ(s.sources->enabledSources(), (std::vector<std::string>{"keyboard-us", kMode}));

  unsetenv("COMMAND_LINE_INSTALL");
  out = run(zavo::tools::finish, s.ctx, &status);
  EXPECT_NE(out.find("upgrade; keeping the current input source"), std::string::npos);
  ASSERT_EQ(s.opened.size(), 1u);
  // An upgrade opens the settings program without arguments, where a first install passes --setup.
  EXPECT_TRUE(s.opened[0].empty());
  EXPECT_NE(out.find("opened the setup guide []: 0"), std::string::npos) << out;
  // once the guide's model step was seen an upgrade opens nothing
  std::ofstream(s.ctx.introURL).close();
  run(zavo::tools::finish, s.ctx, &status);
  // Still the single start of the finish before; the last one added nothing.
  EXPECT_EQ(s.opened.size(), 1u);
}

TEST(InstallerMarkers, MissingBundleAndCommandLineInstall) {
  Staged missing({"appears " + kMode}, false);
  int status = -1;
  std::string out = run(zavo::tools::install, missing.ctx, &status);
  EXPECT_EQ(status, 1);
  // the folder is there: a damaged bundle, for install and uninstall alike
  const std::string damaged = "Zavo installer: " + missing.ctx.bundleURL.string() +
                              " is damaged: Contents/Info.plist is missing; unpack the release "
                              "archive again and run its install.sh\n";
  EXPECT_EQ(out, damaged);
  EXPECT_FALSE(missing.sources->hasSource(kMode));  // nothing registered
  testing::internal::CaptureStdout();
  // Even the choice that removes the most is refused on a damaged bundle, and the folder is still
  // there afterwards.
  EXPECT_EQ(zavo::tools::uninstall(missing.ctx, zavo::tools::UserData::remove), 1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), damaged);
  EXPECT_TRUE(fs::exists(missing.ctx.bundleURL));

  // A second, intact stage takes the command line case, since the first one has no plist to
  // install from.
  Staged s({"appears " + kMode});
  run(zavo::tools::install, s.ctx, &status);
  ASSERT_EQ(status, 0);
  // The variable is set to an empty text on purpose: being present is enough, whatever its value.
  setenv("COMMAND_LINE_INSTALL", "", 1);
  out = run(zavo::tools::finish, s.ctx, &status);
  // Cleared right after the call, before any check, so the setting does not leak into tests that
  // run later in this process.
  unsetenv("COMMAND_LINE_INSTALL");
  EXPECT_NE(out.find("command line install; not opening the setup guide"), std::string::npos);
  EXPECT_TRUE(s.opened.empty());
  // Only the guide is left out; the mode is still selected.
  EXPECT_EQ(s.sources->currentSource(), kMode);
}

TEST(InstallerMarkers, SelectIfRequestedConsumesTheRequest) {
  Staged s({"installed " + kMode, "enabled " + kMode, "current keyboard-us"});
  // Without a request file the call does nothing, although the mode is enabled and could be
  // selected.
  EXPECT_FALSE(zavo::tools::selectIfRequestedByInstaller(s.ctx));
  fs::create_directories(s.ctx.selectURL.parent_path());
  std::ofstream(s.ctx.selectURL).close();
  testing::internal::CaptureStdout();
  EXPECT_TRUE(zavo::tools::selectIfRequestedByInstaller(s.ctx));
  // The first call used up the request, so the second returns false. The exact output below shows
  // that it printed nothing either.
  EXPECT_FALSE(zavo::tools::selectIfRequestedByInstaller(s.ctx));
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Zavo installer: select " + kMode + ": 0\nZavo installer: " + kMode + " selected\n");

  // a mode that cannot be selected reports what stays current
  Staged t({"installed " + kMode, "current keyboard-us"});
  fs::create_directories(t.ctx.selectURL.parent_path());
  std::ofstream(t.ctx.selectURL).close();
  testing::internal::CaptureStdout();
  // Here the mode is installed but not on the enabled list, so selecting it does not take effect
  // and keyboard-us stays current.
  EXPECT_FALSE(zavo::tools::selectIfRequestedByInstaller(t.ctx));
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("current input source is still keyboard-us\n"), std::string::npos) << out;
  // A failed attempt uses up the request as well, so a later call will not try again.
  EXPECT_FALSE(fs::exists(t.ctx.selectURL));
}

TEST(InstallerMarkers, ModeFromInfoPlistOrBuiltIn) {
  const fs::path dir = fs::temp_directory_path() / ("zavo-mode-" + std::to_string(getpid()));
  fs::create_directories(dir / "Contents");
  // There is no Info.plist yet, only the folder, so the built-in mode is the answer.
  EXPECT_EQ(zavo::tools::read_mode_id(dir), kMode);
  std::ofstream(dir / "Contents/Info.plist")
      << "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>ComponentInputModeDict</key>"
         "<dict><key>tsVisibleInputModeOrderedArrayKey</key><array><string>a.b.C.Hant</string>"
         "</array></dict></dict></plist>";
  // The first string of the visible mode array takes the place of the built-in mode.
  EXPECT_EQ(zavo::tools::read_mode_id(dir), "a.b.C.Hant");
  std::ofstream(dir / "Contents/Info.plist")
      << "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>ComponentInputModeDict</key>"
         "<dict><key>tsVisibleInputModeOrderedArrayKey</key><array/></dict></dict></plist>";
  // An array without entries counts like a missing file and leads back to the built-in mode.
  EXPECT_EQ(zavo::tools::read_mode_id(dir), kMode);
  fs::remove_all(dir);
  EXPECT_EQ(zavo::tools::parent_id(kMode), kParent);
  // The result is wrapped in double quotes, and inner quotes and the dollar sign get a backslash.
  // The space and the Chinese characters pass unchanged.
  EXPECT_EQ(zavo::tools::desktop_exec_quote("/a b/设置 \"x\"$"), "\"/a b/设置 \\\"x\\\"\\$\"");
}

#ifdef ZAVO_BUILD_BUNDLE
// The installer finds the mode in the bundle the build assembles, not through its fallback.
TEST(InstallerMarkers, AssembledBundleNamesTheMode) {
  const fs::path plist = fs::path(ZAVO_BUILD_BUNDLE) / "Contents/Info.plist";
  // The test can run before the bundle is assembled; that is reported as skipped, not as a
  // failure.
  if (!fs::exists(plist)) GTEST_SKIP() << "no assembled bundle";
  std::ifstream in(plist);
  const std::string text((std::istreambuf_iterator<char>(in)), {});
  // read_mode_id also gives kMode when the key is absent, so its result alone could not tell the
  // bundle's own entry from the fallback. The key has to be looked for in the text first.
  EXPECT_NE(text.find("<key>ComponentInputModeDict</key>"), std::string::npos);
  EXPECT_EQ(zavo::tools::read_mode_id(ZAVO_BUILD_BUNDLE), kMode);
}
#endif

// The launcher entry is in place in every row; the exit status tells whether a step failed.
TEST(InstallerLauncher, ARefreshThatFailsFailsTheStepAMissingToolDoesNot) {
  struct Row {
    int refresh;  // update-desktop-database's status, -1 when it is not installed
    int status;
    const char* line;
  };
  // Refresh status 0 and a missing tool (-1) both end in 0, while a tool that ran and returned 2
  // turns the step into 1.
  for (const Row& row : {Row{0, 0, ": 0\n"}, Row{-1, 0, "update-desktop-database is not installed"},
                         Row{2, 1, "update-desktop-database failed for "}}) {
    SCOPED_TRACE(row.refresh);
    // No source is scripted, because the launcher step runs here without an install before it.
    Staged s({});
    const fs::path launcher = s.ctx.helpersURL / "ZavoSettingsLauncher.app/Contents";
    fs::create_directories(launcher);
    std::ofstream(launcher / "Info.plist")
        << "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>CFBundleIdentifier</key>"
           "<string>tovakri.zavo.test.launcher</string></dict></plist>";
    // Both application folders are moved under the temporary root, so the test does not write a
    // menu entry into the account that runs it.
    s.ctx.systemApplications = s.root / "shared";
    s.ctx.userApplications = s.root / "user";
    s.ctx.registerApplications = [&](const fs::path&) { return row.refresh; };
    int status = -1;
    std::string out = run(zavo::tools::installLauncher, s.ctx, &status);
    EXPECT_EQ(status, row.status) << out;
    EXPECT_NE(out.find(row.line), std::string::npos) << out;
    // Checked for the failing row too: the entry stays in place although the refresh returned 2.
    EXPECT_TRUE(fs::exists(s.root / "user/zavo-settings.desktop")) << out;
  }
}

// Uninstalling undoes every step of the install: the source is off the enabled list and the
// desktop's registry, and the launcher, the login entry, the runtime copy, the marks and the
// caches are gone with the bundle; the user's words, settings and themes stay unless asked.
TEST(InstallerUninstall, EveryInstalledFileGoesTheUsersDataOnlyWhenAsked) {
  using zavo::tools::UserData;
  struct Row {
    UserData choice;
    bool answer;  // what a person asked answers
    bool dataGoes;
  };
  // The answers of the first and last row contradict their choice on purpose. keep leaves the data
  // though the answer would be yes, and remove deletes it though the answer would be no, so only
  // ask may depend on the answer.
  for (const Row& row : {Row{UserData::keep, true, false}, Row{UserData::ask, false, false},
                         Row{UserData::ask, true, true}, Row{UserData::remove, false, true}}) {
    // Puts choice and answer into one number, so a failure names its row: the two ask rows differ
    // by one.
    SCOPED_TRACE(static_cast<int>(row.choice) * 10 + row.answer);
    Staged s({"appears " + kMode});
    const fs::path launcher = s.ctx.helpersURL / "ZavoSettingsLauncher.app/Contents";
    fs::create_directories(launcher);
    std::ofstream(launcher / "Info.plist")
        << "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>CFBundleIdentifier</key>"
           "<string>tovakri.zavo.test.launcher</string></dict></plist>";
    s.ctx.systemApplications = s.root / "shared";
    s.ctx.userApplications = s.root / "user";
    s.ctx.autostartFolder = s.root / "autostart";
    s.ctx.registerApplications = [](const fs::path&) { return 0; };
    int status = -1;
    run(zavo::tools::install, s.ctx, &status);
    ASSERT_EQ(status, 0);
    run(zavo::tools::installLauncher, s.ctx, &status);
    ASSERT_EQ(status, 0);
    // what the programs made meanwhile, and someone else's entry beside the launcher's
    const fs::path words = s.ctx.userDataDir / "rime_ice.userdb/words", other = s.root / "user/other.desktop";
    // One file for each place uninstall has to decide about. words and the runtime copy both lie
    // under userDataDir, so keeping the user's data still means deleting part of that folder.
    for (const fs::path& f : {words, s.ctx.userDataDir / "runtime/abc/Frameworks/lib.so",
                              s.root / "cache/r8/x", s.root / "config/Zavo/ZavoSettings.conf", other}) {
      fs::create_directories(f.parent_path());
      std::ofstream(f) << "x";
    }
    std::ofstream(s.ctx.enableAtLoginURL) << "";
    std::ofstream(s.ctx.autostartFolder / "zavo-input-source.desktop") << "";
    // The cache and preference folders are pointed into the temporary root before uninstall runs,
    // because it deletes what they name.
    s.ctx.cacheFolders = {s.root / "cache/r8"};
    s.ctx.preferences = {s.root / "config/Zavo"};
    bool stopped = false, asked = false;
    // The assignment is also the return value: it notes the call and reports the process as ended.
    s.ctx.stopInputMethod = [&] { return stopped = true; };
    s.ctx.askRemoveUserData = [&](const std::vector<fs::path>& places) {
      // the question names everything yes removes
      EXPECT_EQ(places, (std::vector<fs::path>{s.ctx.userDataDir, s.root / "config/Zavo"}));
      // The comma notes that the question was asked and then returns the answer of this row.
      return asked = true, row.answer;
    };
    testing::internal::CaptureStdout();
    status = zavo::tools::uninstall(s.ctx, row.choice);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(status, 0) << out;
    EXPECT_TRUE(stopped);
    // keep and remove must not ask at all.
    EXPECT_EQ(asked, row.choice == UserData::ask);
    // Read through the second registry object, so the removal has to be in the file and not just
    // in the object that made it.
    EXPECT_TRUE(s.fresh->enabledSources().empty());
    EXPECT_FALSE(s.fresh->hasSource(kMode));
    for (const fs::path& gone : {s.ctx.bundleURL, s.root / "user/zavo-settings.desktop",
                                 s.ctx.autostartFolder / "zavo-input-source.desktop",
                                 s.ctx.enableAtLoginURL, s.ctx.userDataDir / "runtime",
                                 s.root / "cache/r8"})
      EXPECT_FALSE(fs::exists(gone)) << gone << "\n" << out;
    // The other program's entry shares the folder with the launcher's, so clearing the whole
    // folder would fail here.
    EXPECT_TRUE(fs::exists(other));
    // words exists exactly when the data was to stay. With remove or a yes it goes, with keep or a
    // no it survives the removal of runtime beside it.
    EXPECT_EQ(fs::exists(words), !row.dataGoes) << out;
    EXPECT_EQ(fs::exists(s.root / "config/Zavo/ZavoSettings.conf"), !row.dataGoes) << out;
    if (!row.dataGoes)
      EXPECT_NE(out.find("kept your words, settings and themes in " + s.ctx.userDataDir.string()),
                std::string::npos) << out;
  }
}

// Run from another copy (the unpacked archive), uninstall takes nothing of the installed
// bundle apart, nor itself: it names the installed one and how to remove it. A process it
// could not end fails it, the rest still removed.
TEST(InstallerUninstall, AnotherCopyRefusesAProcessLeftFails) {
  Staged s({"appears " + kMode});
  int status = -1;
  run(zavo::tools::install, s.ctx, &status);
  ASSERT_EQ(status, 0);
  // A second bundle with its own plist plays the installed one, while the context still belongs to
  // the copy at the root.
  const fs::path installed = s.root / "lib/Zavo.app";
  fs::create_directories(installed / "Contents");
  std::ofstream(installed / "Contents/Info.plist") << "<plist/>";
  s.ctx.installedBundleURL = installed;
  bool stopped = false;
  s.ctx.stopInputMethod = [&] { return stopped = true; };
  testing::internal::CaptureStdout();
  status = zavo::tools::uninstall(s.ctx, zavo::tools::UserData::remove);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(status, 1);
  // The full text is compared, so the refusal has to be the only output and has to name the
  // installed path and the command to run.
  EXPECT_EQ(out, "Zavo installer: this is not the installed Zavo; nothing was removed. Zavo is "
                 "installed at " + installed.string() + "; to remove it, run: \"" +
                 (installed / "Contents/Helpers/zavo-input-source").string() + "\" uninstall\n");
  // The refusal comes before the first step: the input method was not stopped, and the source and
  // the bundle are still there.
  EXPECT_FALSE(stopped);
  EXPECT_TRUE(s.fresh->hasSource(kMode));
  EXPECT_TRUE(fs::exists(s.ctx.bundleURL / "Contents/Info.plist"));

  // the same bundle under the installed name is no other copy
  s.ctx.installedBundleURL = s.ctx.bundleURL;
  // Reports a process that could not be ended. The status becomes 1, yet the bundle and the source
  // are gone afterwards.
  s.ctx.stopInputMethod = [] { return false; };
  testing::internal::CaptureStdout();
  status = zavo::tools::uninstall(s.ctx, zavo::tools::UserData::keep);
  out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(status, 1) << out;
  EXPECT_FALSE(fs::exists(s.ctx.bundleURL)) << out;
  EXPECT_FALSE(s.fresh->hasSource(kMode));
}

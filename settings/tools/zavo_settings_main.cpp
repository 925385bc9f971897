// ZavoSettings: a command-line job when one is asked for, else the settings window.
#include <QApplication>
#include <cstdlib>
#include <iostream>

#include "platform/runtime/loop.h"
#include "platform/runtime/qt_loop.h"
#include "settings/appearance/install.h"
#include "settings/gallery/theme_verification.h"
#include "settings/selfcheck/notes_check.h"
#include "settings/selfcheck/self_check.h"
#include "settings/selfcheck/theme_checks.h"
#include "settings/shell/settings_instance.h"
#include "settings/shell/zavo_settings_app.h"
#include "settings/store/services.h"
#include "settings/themes/theme_archive.h"

// Runs in two stages: a command-line job, if runModes finds one, ends the process with its status;
// otherwise the process claims the single settings window and either hands its request over or
// opens the window itself.
int main(int argc, char** argv) {
  // Copied before any QApplication exists, because its constructor takes the options Qt recognises
  // out of argc and argv.
  std::vector<std::string> args(argv, argv + argc);
  // Every mode reads the program's preferences (the gallery's catalog and signing key).
  zavo::settings::nameSettingsProgram();
  {
    // The jobs run without a window: offscreen, and nothing goes out on the bus.
    zavo::settings::ModeServices services;
    // Each windowless job makes its own QApplication inside its lambda. Qt allows one at a time,
    // so none is made until a job is really chosen, and it is gone again when the job returns.
    services.selfCheck = [&](const std::filesystem::path& dir, std::ostream& out,
                             std::ostream& err) {
      // Qt picks its platform plugin while QApplication is constructed, so this must come first.
      // The final 1 replaces a value already in the environment.
      setenv("QT_QPA_PLATFORM", "offscreen", 1);
      // what the check says is its lines alone: Qt's notes on the offscreen windows are none
      qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
      // QApplication keeps a reference to argc, which is why the lambda captures main's own
      // variable by reference instead of a copy.
      QApplication app(argc, argv);
      zavo::settings::installPanelAppearance();
      // This poster drops both strings and answers true, so the code under check goes on as if the
      // notification had been posted.
      zavo::settings::Notifications::setPoster(
          [](const std::string&, const std::string&) { return true; });
      return zavo::settings::selfcheck::runSelfCheck(dir, out, err);
    };
    // Set up like the self-check, but Qt's message handler is left alone, so its notes still
    // appear.
    services.renderUpdatePreview = [&](const std::filesystem::path& output) {
      setenv("QT_QPA_PLATFORM", "offscreen", 1);
      QApplication app(argc, argv);
      zavo::settings::installPanelAppearance();
      zavo::settings::Notifications::setPoster(
          [](const std::string&, const std::string&) { return true; });
      return zavo::settings::selfcheck::renderUpdatePreview(output);
    };
    services.gallerySync = [&](const std::string& catalog, const std::filesystem::path& dir,
                               std::ostream& out, std::ostream& err) {
      setenv("QT_QPA_PLATFORM", "offscreen", 1);
      QApplication app(argc, argv);
      zavo::settings::installPanelAppearance();
      zavo::settings::Notifications::setPoster(
          [](const std::string&, const std::string&) { return true; });
      return zavo::settings::selfcheck::runGallerySync(catalog, dir, out, err);
    };
    // The error stream is left unnamed because the bench is given only the output stream.
    services.galleryBench = [&](const std::filesystem::path& dir, std::ostream& out, std::ostream&) {
      setenv("QT_QPA_PLATFORM", "offscreen", 1);
      QApplication app(argc, argv);
      zavo::settings::installPanelAppearance();
      zavo::settings::Notifications::setPoster(
          [](const std::string&, const std::string&) { return true; });
      return zavo::settings::selfcheck::runGalleryBench(dir, out);
    };
    // Carries an archive from the theme code's own type over to the one the modes use. The
    // settings and digest are moved out of the local result, while the images are copied element
    // by element into the other container.
    services.themeDigest.read = [](const std::filesystem::path& archive) {
      zavo::settings::ThemeArchiveFormat::Contents read =
          zavo::settings::ThemeArchiveFormat::read(archive);
      zavo::settings::ThemeArchiveContents contents;
      contents.settings = std::move(read.settings);
      contents.images.assign(read.images.begin(), read.images.end());
      contents.packageDigest = std::move(read.packageDigest);
      return contents;
    };
    // The way back: the contents are rebuilt as the theme code's type, which then does the
    // installing. The caller's contents are const, so everything is copied.
    services.themeDigest.install = [](const zavo::settings::ThemeArchiveContents& contents,
                                      const std::filesystem::path& folder) {
      zavo::settings::ThemeArchiveFormat::Contents installed;
      installed.settings = contents.settings;
      installed.images.insert(contents.images.begin(), contents.images.end());
      installed.install(folder, contents.settings);
    };
    services.themeDigest.contentDigest = [](const nlohmann::json& settings,
                                            const std::filesystem::path& folder) {
      return zavo::settings::ThemeVerification::contentDigest(settings, folder);
    };
    // An empty result means that no job was asked for, and the start goes on to the window. A
    // job's status counts even when it is 0, since the test is whether there is a value.
    if (auto status = zavo::settings::runModes(args, services, std::cout, std::cerr)) return *status;
  }
  QApplication app(argc, argv);
  // A settings program already running shows its window, with what this start asks for,
  // instead of a second one.
  zavo::settings::SettingsInstance instance;
  QString why;
  // The claim needs the QApplication above, since arguments() reads from it. mid(1) drops the
  // program name, leaving only what this start asks for.
  switch (instance.claim(QCoreApplication::arguments().mid(1), &why)) {
    case zavo::settings::SettingsInstance::Claim::forwarded:
      return 0;
    // No second window is opened here: the reason goes to stderr and to tellNotAnswering, and the
    // status is 1.
    case zavo::settings::SettingsInstance::Claim::failed:
      std::cerr << "ZavoSettings: a settings window is open but does not answer: "
                << why.toStdString() << "\n";
      zavo::settings::SettingsInstance::tellNotAnswering(why);
      return 1;
    // Both cases open the window; nothing further down tells them apart.
    case zavo::settings::SettingsInstance::Claim::owner:
    case zavo::settings::SettingsInstance::Claim::unguarded:
      break;
  }
  // The main loop is registered by address, so it has to live as long as its users. Declared
  // before the delegate, it is destroyed after it.
  zavo::platform::QtMainLoop loop;
  zavo::platform::set_main_loop(&loop);
  zavo::settings::SettingsAppDelegate delegate;
  // Set before launching and before exec, so a later start's request already has somewhere to go
  // once events are handled.
  instance.setRequestHandler(
      [&delegate](const QStringList& request) { delegate.openRequest(request); });
  // The delegate is asked once, here; a later change in its answer would not reach Qt.
  app.setQuitOnLastWindowClosed(delegate.applicationShouldTerminateAfterLastWindowClosed());
  delegate.applicationDidFinishLaunching(zavo::settings::defaultUserDataDir(),
                                         zavo::settings::defaultRimeDir());
  return app.exec();
}

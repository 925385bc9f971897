// ZavoSettings: a command-line job when one is asked for, else the settings window.
#include <QApplication>
#include <iostream>

#include "platform/runtime/loop.h"
#include "platform/runtime/qt_loop.h"
#include "settings/shell/zavo_settings_app.h"
#include "settings/store/services.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  {
    // The jobs run without a window; the routines they call come with later pages.
    if (auto status = zavo::settings::runModes(args, {}, std::cout, std::cerr)) return *status;
  }
  QApplication app(argc, argv);
  app.setApplicationName(QStringLiteral("ZavoSettings"));
  zavo::platform::QtMainLoop loop;
  zavo::platform::set_main_loop(&loop);
  zavo::settings::SettingsAppDelegate delegate;
  app.setQuitOnLastWindowClosed(delegate.applicationShouldTerminateAfterLastWindowClosed());
  delegate.applicationDidFinishLaunching(zavo::settings::defaultUserDataDir(),
                                         zavo::settings::defaultRimeDir());
  return app.exec();
}

// Runs one check of the settings program's self-check, or the round trip of its own steps, in a
// work directory, the way `ZavoSettings --check-settings` runs it: offscreen, nothing posted.
//   zavo-selfcheck-run [--core LIB] NAME DIR      NAME: "settings round trip" or a check's name
#include <QApplication>

#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "settings/appearance/install.h"
#include "settings/core/settings_core.h"
#include "settings/selfcheck/self_check.h"
#include "settings/store/services.h"
#include "settings/store/settings_bridge.h"

using namespace zavo::settings;

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() >= 2 && args[0] == "--core") {
    SettingsCore::useLibrary(args[1]);
    args.erase(args.begin(), args.begin() + 2);
  }
  if (args.size() != 2) {
    std::cerr << "usage: zavo-selfcheck-run [--core LIB] NAME DIR\n";
    return 2;
  }
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication app(argc, argv);
  nameSettingsProgram();  // the program's preferences
  installPanelAppearance();
  Notifications::setPoster([](const std::string&, const std::string&) { return true; });
  const std::string& name = args[0];
  try {
    if (name == "settings round trip") {
      std::cout << selfcheck::checkSettingsRoundTrip(args[1]) << " fields\n";
      return 0;
    }
    const selfcheck::Check* check = selfcheck::findCheck(name);
    if (!check) {
      std::cerr << "no check named " << name << "\n";
      return 2;
    }
    if (!check->run) {
      std::cerr << name << " is not built yet\n";
      return 1;
    }
    check->run(args[1]);
    std::cout << name << ": passed\n";
    return 0;
  } catch (const selfcheck::BareFailure& e) {
    std::cerr << e.what() << "\n";
  } catch (const std::exception& e) {
    std::cerr << "ZavoSettings self-check failed: " << errorDescription(e) << "\n";
  }
  return 1;
}

/*
 * Turns the addresses given at the start into arguments for the settings program, finds that
 * program under the configured folders and starts it through the delegate's callbacks. run chooses
 * the arguments and openSettings looks up the bundle. A missing bundle goes to alert and a failed
 * start goes to log; both end in status 1.
 */
#include "tools/launcher/launcher.h"

#include <QUrl>

namespace zavo::tools {
namespace fs = std::filesystem;

std::vector<std::string> launcherArguments(const std::vector<std::string>& addresses) {
  for (const auto& address : addresses) {
    const QUrl url(QString::fromStdString(address));
    QString path = url.path();
    while (path.startsWith('/')) path.remove(0, 1);
    while (path.endsWith('/')) path.chop(1);
    if (url.host() == "setup" || path == "setup") return {"--setup"};
  }
  return {};
}

std::optional<fs::path> settingsAppURL(const std::vector<fs::path>& bases) {
  for (const auto& base : bases) {
    fs::path candidate = base / "Zavo.app/Contents/Helpers/ZavoSettings.app";
    // With an error_code exists does not throw, so a folder that cannot be read counts as not
    // installed and the search goes on.
    std::error_code ec;
    if (fs::exists(candidate / "Contents/Info.plist", ec)) return candidate;
  }
  return std::nullopt;
}

int LauncherDelegate::openSettings(const std::vector<std::string>& arguments) {
  auto app = settingsAppURL(bases);
  if (!app) {
    alert("未找到 Zavo 输入法", "Zavo 设置随输入法一起安装。请重新安装 Zavo 输入法。");
    return 1;
  }
  std::string error = open(*app / "Contents/MacOS/ZavoSettings", arguments);
  if (!error.empty()) {
    log("Zavo settings launcher: " + error);
    return 1;
  }
  return 0;
}

int LauncherDelegate::run(const std::vector<std::string>& addresses) {
  // On this desktop the address arrives with the start, so the delayed default start only
  // runs when there is none.
  if (addresses.empty()) {
    sleep(0.3);
    return openSettings({});
  }
  return openSettings(launcherArguments(addresses));
}

}  // namespace zavo::tools

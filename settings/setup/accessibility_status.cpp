/*
 * Reads the accessibility answer the input method leaves in a file, and asks a running input
 * method to request trust. Nothing here waits for the outcome: request() only posts a notice, and
 * a changed answer shows up at a later read(). When request() returns false, the setup guide opens
 * the desktop settings instead.
 */
#include "settings/setup/accessibility_status.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QProcess>

#include "platform/bundle/bundle.h"
#include "settings/store/services.h"
#include "settings/store/settings_bridge.h"

namespace zavo::settings::AccessibilityStatus {
namespace fs = std::filesystem;

std::optional<bool> read(const fs::path& userDataDir) {
  auto text = readFile(userDataDir / "zavo_ax_status.txt", 4096);
  if (!text || !validUtf8(*text)) return std::nullopt;
  std::string t = trimmed(*text);
  if (t == "1") return true;
  if (t == "0") return false;
  return std::nullopt;
}

namespace {

// A program runs from <name>.app/Contents/MacOS/<exe>; its bundle names it.
bool runs(const std::string& bundleID) {
  std::error_code ec;
  const uid_t me = getuid();
  for (fs::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
    const std::string pid = it->path().filename().string();
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    struct stat st {};
    // A process may end between the listing and this call; a failed stat just skips it.
    if (::stat(it->path().c_str(), &st) != 0 || st.st_uid != me) continue;
    std::error_code link;
    fs::path exe = fs::read_symlink(it->path() / "exe", link);
    if (link || exe.parent_path().filename() != "MacOS") continue;
    // Three levels up from the executable's folder entry: /opt/Zavo.app/Contents/MacOS/Zavo gives
    // /opt/Zavo.app.
    fs::path bundle = exe.parent_path().parent_path().parent_path();
    if (platform::Bundle(bundle).identifier() == bundleID) return true;
  }
  return false;
}

}  // namespace

bool request(const std::string& inputBundleID) {
  if (inputBundleID.empty() || !runs(inputBundleID)) return false;
  Notifications::post(kRequestNotification);
  return true;
}

void openSettings() {
  QProcess::startDetached(QStringLiteral("gnome-control-center"), {QStringLiteral("universal-access")});
}

}  // namespace zavo::settings::AccessibilityStatus

#pragma once

#include <string>

namespace zavo::frontend {

// Names of the notifications the settings program and "--reload"/"--sync" send.
namespace ZavoNotifications {
inline const std::string deploy = "tovakri.zavo.inputmethod.Zavo.deploy";
inline const std::string sync = "tovakri.zavo.inputmethod.Zavo.sync";
inline const std::string settingsChanged = "tovakri.zavo.inputmethod.Zavo.settingsChanged";
inline const std::string requestAccessibility = "tovakri.zavo.inputmethod.Zavo.requestAccessibility";
inline const std::string appearanceChanged = "tovakri.zavo.inputmethod.Zavo.appearanceChanged";
}  // namespace ZavoNotifications

namespace ZavoApp {
// Observes the change notifications (deploy, sync, settings, appearance; they need the
// session bus), the frontmost application and the selected input source.
void observeHostChanges();
// What those observers do (asynchronously, on the main loop).
void frontmostApplicationChanged();
void selectedInputSourceChanged(const std::string& sourceID);
void appearanceChanged();
// What the deploy notification does with its user information (a JSON object text).
void handleDeployNotification(const std::string& user_info);
// One full deploy 0.6 s after the last call, retried every 0.3 s while another one runs.
void scheduleFuzzyDeploy();
}  // namespace ZavoApp

}  // namespace zavo::frontend

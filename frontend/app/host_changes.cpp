/*
 * Turns notifications from outside into work on the input method: deploys, syncs, reloaded
 * settings or appearance, and ending the active session when the user moves to another application
 * or input source. observeHostChanges registers the handlers, and those touching the controller or
 * panel post their work to the main loop. Deploys for changed fuzzy pairs take a delayed path of
 * their own, where a generation counter drops superseded requests.
 */
#include "frontend/app/host_changes.h"

#include <memory>
#include <nlohmann/json.hpp>
#include <vector>

#include "frontend/app/startup.h"
#include "frontend/app/zavo_app.h"
#include "frontend/controller/input_controller.h"
#include "frontend/sync/device_sync.h"
#include "platform/imk/host_focus.h"
#include "platform/notify/notify.h"
#include "platform/runtime/loop.h"

namespace zavo::frontend::ZavoApp {
namespace {

// Owns the observations for the rest of the process, since nothing removes them from the list.
std::vector<std::unique_ptr<platform::Observation>>& observations() {
  static std::vector<std::unique_ptr<platform::Observation>> list;
  return list;
}

uint64_t g_fuzzy_generation = 0;

void notice(const std::string& text, double seconds) {
  if (auto controller = activeController()) controller->showNotice(text, seconds);
}

// The retries belong to the core they started on: a swapped or released core ends them.
void fuzzyDeployStep(uint64_t generation, std::weak_ptr<CoreHandle> started) {
  if (generation != g_fuzzy_generation) return;  // a newer call replaced this one
  auto& core = state().core;
  if (!core || core != started.lock()) return;
  // Busy can show in two ways: a deploy seen running beforehand, or the core answering BUSY to the
  // call. Both lead to another try in 300 ms, and only other failures reach the user.
  bool busy = core->deploy_state() == ZAVO_DEPLOY_RUNNING;
  ZavoStatus status = ZAVO_STATUS_OK;
  if (!busy) {
    status = core->api().zavo_core_deploy(core->raw(), true);
    busy = status == ZAVO_STATUS_BUSY;
  }
  if (busy) {
    platform::main_loop().post_after(platform::Millis(300), [generation, started] {
      fuzzyDeployStep(generation, started);
    });
    return;
  }
  if (status != ZAVO_STATUS_OK) notice("部署失败，请检查日志", 2.5);
}

}  // namespace

void scheduleFuzzyDeploy() {
  // Each call outdates the earlier ones. With calls at 0 s and 0.3 s, the step at 0.6 s finds a
  // newer generation and returns, and the one at 0.9 s deploys.
  uint64_t generation = ++g_fuzzy_generation;
  std::weak_ptr<CoreHandle> started = state().core;
  // An empty weak pointer looks the same as an expired one, so this flag records whether there was
  // no core yet or one that has since gone.
  const bool hadCore = state().core != nullptr;
  platform::main_loop().post_after(platform::Millis(600), [generation, started, hadCore] {
    // Without a core at the request, the first core there is the one to deploy.
    fuzzyDeployStep(generation, hadCore ? started : std::weak_ptr<CoreHandle>(state().core));
  });
}

void handleDeployNotification(const std::string& user_info) {
  bool fuzzy = false;
  // With exceptions off, malformed text gives a discarded value and ends in the ordinary deploy
  // below.
  auto json = nlohmann::json::parse(user_info, nullptr, false);
  if (!json.is_discarded() && json.is_object()) {
    auto it = json.find("fuzzyPairsChanged");
    // The type is checked first because get<bool>() throws on other types; a 1 or "true" counts as
    // not set.
    fuzzy = it != json.end() && it->is_boolean() && it->get<bool>();
  }
  if (fuzzy) scheduleFuzzyDeploy();
  else requestDeploy(true);
}

void frontmostApplicationChanged() {
  platform::main_loop().post([] {
    auto active = activeController();
    if (!active || !active->appID) return;
    auto front = platform::HostFocus::frontmost();
    // An unknown frontmost application, or one without an identifier, counts as a different one
    // and ends the session too.
    if (!front || !front->bundleIdentifier || *front->bundleIdentifier != *active->appID)
      active->finish(false);
  });
}

void selectedInputSourceChanged(const std::string& sourceID) {
  platform::main_loop().post([sourceID] {
    const std::string bundle = kBundleIdentifier;
    if (sourceID.empty()) return;
    // The added dot limits the prefix match to sources below this bundle; an identifier that
    // merely begins with the same letters still ends the session.
    if (sourceID == bundle || sourceID.rfind(bundle + ".", 0) == 0) return;
    if (auto active = activeController()) active->finish(false);
  });
}

void appearanceChanged() {
  platform::main_loop().post([] {
    const auto& dir = state().userDataURL;
    panel().reloadAppearance(dir ? *dir : userDataDirectory());
  });
}

void observeHostChanges() {
  platform::HostFocus::observeActivation(frontmostApplicationChanged);
  platform::HostFocus::observeSelectedSource(selectedInputSourceChanged);
  auto& list = observations();
  auto add = [&list](const std::string& name, std::function<void(const std::string&)> handler) {
    if (auto observation = platform::DistributedCenter::observe(name, std::move(handler)))
      list.push_back(std::move(observation));
    else
      logger().error("Cannot observe %s", name.c_str());
  };
  add(ZavoNotifications::deploy, [](const std::string& info) { handleDeployNotification(info); });
  add(ZavoNotifications::sync, [](const std::string&) { requestSync(); });
  add(ZavoNotifications::settingsChanged, [](const std::string&) { reloadSettings(); });
  add(ZavoNotifications::appearanceChanged, [](const std::string&) { appearanceChanged(); });
}

}  // namespace zavo::frontend::ZavoApp

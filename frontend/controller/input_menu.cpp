#include <sstream>

#include "frontend/app/zavo_app.h"
#include "frontend/controller/input_controller.h"
#include "frontend/sync/device_sync.h"
#include "frontend/updates/update_notifier.h"

namespace zavo::frontend {

using platform::Menu;
using platform::MenuItem;

std::string ZavoInputController::aiStatusLabel(const std::optional<ZavoAiStatus>& status) {
  if (!status) return "AI 重排：未初始化";
  switch (status->state) {
    case ZAVO_AI_OFF: return "AI 重排：已关闭";
    case ZAVO_AI_UNAVAILABLE: return "AI 重排：未找到模型";
    case ZAVO_AI_LOADING: return "AI 重排：加载中";
    case ZAVO_AI_READY: return "AI 重排：已就绪";
    case ZAVO_AI_TRIPPED:
      return status->trip_reason == ZAVO_TRIP_STALLED ? "AI 重排：推理无响应" : "AI 重排：已熔断";
    case ZAVO_AI_PAUSED: return "AI 重排：忙时暂停";
    default: return "AI 重排：未知状态";
  }
}

std::optional<bool> ZavoInputController::option(const char* name) const {
  if (!session) return std::nullopt;
  return session->get_option(name);
}

Menu ZavoInputController::menu() { return buildMenu(); }

Menu ZavoInputController::buildMenu() {
  Menu menu;
  auto item = [&menu](std::string title, std::string action, bool enabled) {
    menu.push_back(MenuItem{false, std::move(title), std::move(action), enabled});
  };
  auto separator = [&menu] { menu.push_back(MenuItem{true, "", "", false}); };
  const auto& core = ZavoApp::state().core;

  if (auto release = UpdateNotifier::shared().availableRelease()) {
    item("有新版本 v" + release->version.description() + "…", "openUpdate", true);
    separator();
  }
  const bool withSession = session != nullptr;
  bool ascii = option("ascii_mode").value_or(snapshot && (*snapshot)->ascii_mode);
  item(ascii ? "切换为中文输入" : "切换为英文输入", "toggleAsciiMode", withSession);
  bool traditional = option("traditionalization").value_or(false);
  item(traditional ? "切换为简体中文" : "切换为繁体中文", "toggleTraditionalization", withSession);
  bool punct = option("ascii_punct").value_or(snapshot && (*snapshot)->ascii_punct);
  item(punct ? "切换为中文标点" : "切换为英文标点", "toggleAsciiPunct", withSession);
  separator();

  std::optional<ZavoAiStatus> ai = core ? core->ai_status() : std::nullopt;
  item(aiStatusLabel(ai), "", false);
  if (ai) {
    if (ai->state == ZAVO_AI_OFF) {
      item("开启 AI 重排", "toggleAI", core != nullptr);
    } else if (ai->state == ZAVO_AI_TRIPPED) {
      if (ai->trip_reason == ZAVO_TRIP_STALLED) item("AI 推理无响应", "restoreAI", false);
      else item("恢复 AI 重排", "restoreAI", true);
    } else {
      item("关闭 AI 重排", "toggleAI", core != nullptr);
    }
  }
  separator();
  item("Zavo 设置…", "openSettings", true);
  separator();
  const bool deploying = core && core->deploy_state() == ZAVO_DEPLOY_RUNNING;
  item(deploying ? "正在重新部署…" : "重新部署", "triggerDeploy", core && !deploying);
  item("同步用户数据", "triggerSync", core && !deploying);
  item("打开用户数据目录", "openUserDataDir", ZavoApp::state().userDataURL.has_value());
  return menu;
}

void ZavoInputController::performMenuAction(const std::string& action) {
  if (action == "openUpdate") openUpdate();
  else if (action == "toggleAsciiMode") toggleAsciiMode();
  else if (action == "toggleTraditionalization") toggleTraditionalization();
  else if (action == "toggleAsciiPunct") toggleAsciiPunct();
  else if (action == "toggleAI") toggleAI();
  else if (action == "restoreAI") restoreAI();
  else if (action == "openSettings") openSettings();
  else if (action == "triggerDeploy") triggerDeploy();
  else if (action == "triggerSync") triggerSync();
  else if (action == "openUserDataDir") openUserDataDir();
}

void ZavoInputController::toggleOption(const char* name, bool fallback, const char* whenTrue,
                                       const char* whenFalse) {
  if (!session) return;
  const bool old = option(name).value_or(fallback);
  if (auto next = session->set_option(name, !old)) {
    if (auto client = host.lock()) apply(next, client, true);
  }
  showNotice(old ? whenTrue : whenFalse, 1.0);
}

void ZavoInputController::toggleAsciiMode() {
  toggleOption("ascii_mode", snapshot && (*snapshot)->ascii_mode, "中文模式", "英文模式");
}

void ZavoInputController::toggleTraditionalization() {
  toggleOption("traditionalization", false, "简体中文", "繁体中文");
}

void ZavoInputController::toggleAsciiPunct() {
  toggleOption("ascii_punct", snapshot && (*snapshot)->ascii_punct, "中文标点", "英文标点");
}

void ZavoInputController::toggleAI() {
  const auto& core = ZavoApp::state().core;
  if (!core) return;
  auto status = core->ai_status();
  if (!status) return;
  const bool enable = status->state == ZAVO_AI_OFF;
  (void)core->api().zavo_core_ai_set_enabled(core->raw(), enable);
  if (session) {
    if (auto next = session->set_option("ai_rerank", enable)) {
      if (auto client = host.lock()) apply(next, client, true);
    }
  }
  showNotice(enable ? "AI 重排已开启" : "AI 重排已关闭", 1.2);
}

void ZavoInputController::restoreAI() {
  if (const auto& core = ZavoApp::state().core)
    (void)core->api().zavo_core_ai_reset_breaker(core->raw());
  showNotice("已恢复 AI 重排", 1.2);
}

void ZavoInputController::openUpdate() { ZavoApp::openSettingsApp(true); }
void ZavoInputController::openSettings() { ZavoApp::openSettingsApp(false); }
void ZavoInputController::triggerDeploy() { ZavoApp::requestDeploy(true); }
void ZavoInputController::triggerSync() { ZavoApp::requestSync(); }

void ZavoInputController::openUserDataDir() {
  const auto& app = ZavoApp::state();
  if (app.userDataURL && app.openFolder) app.openFolder(*app.userDataURL);
}

}  // namespace zavo::frontend

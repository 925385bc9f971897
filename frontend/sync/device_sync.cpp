#include "frontend/sync/device_sync.h"

#include "frontend/app/zavo_app.h"
#include "frontend/controller/input_controller.h"

namespace zavo::frontend {

DeviceSync& DeviceSync::shared() {
  static DeviceSync sync;
  return sync;
}

void DeviceSync::attach(const std::shared_ptr<CoreHandle>& core,
                        const std::filesystem::path& support) {
  core_ = core;
  support_ = support;
}

void DeviceSync::stop(std::function<void()> completion) {
  core_.reset();
  if (stop_override_) return stop_override_(std::move(completion));
  if (completion) completion();
}

void ZavoApp::requestSync() {
  auto& core = state().core;
  if (!core) return;
  ZavoStatus status = core->api().zavo_core_sync_user_data(core->raw());
  auto controller = activeController();
  if (!controller) return;
  if (status == ZAVO_STATUS_OK) controller->showNotice("正在同步用户数据…", 1.5);
  else if (status == ZAVO_STATUS_BUSY) controller->showNotice("正在部署或同步，请稍后再试", 1.5);
  else controller->showNotice("同步失败", 1.8);
}

}  // namespace zavo::frontend

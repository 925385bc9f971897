#include "frontend/controller/input_controller.h"

#include "frontend/app/core_swap.h"
#include "frontend/app/zavo_app.h"

namespace zavo::frontend {

ZavoInputController::ZavoInputController(std::string client)
    : platform::ImkController(std::move(client)) {}

ZavoInputController::~ZavoInputController() = default;

void ZavoInputController::start() { CoreSwap::addController(shared_from_this()); }

void ZavoInputController::finish(bool commit) {
  if (!session || !snapshot || !(*snapshot)->composing) return;
  if (auto next = session->command(commit ? ZAVO_CMD_COMMIT : ZAVO_CMD_CLEAR, 0))
    snapshot = std::move(next);
}

void ZavoInputController::showNotice(const std::string& text, double seconds) {
  lastNotice = text;
  lastNoticeSeconds = seconds;
}

void ZavoInputController::refreshAfterLateResult(int32_t serial) {
  if (!session) return;
  if (auto next = session->command(ZAVO_CMD_REFRESH, serial)) snapshot = std::move(next);
}

void ZavoInputController::releaseForSwap() {
  finish(true);
  snapshot.reset();
  session.reset();
}

}  // namespace zavo::frontend

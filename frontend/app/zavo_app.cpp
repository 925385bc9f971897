/*
 * Keeps the program-wide state and turns events of the core into actions on the active controller.
 * An event enters through coreEventTrampoline, is posted to the main loop and is handled there by
 * handleCoreEvent, so the state needs no lock. Values read from the schema are cached:
 * resetSchemaCache drops them after a deploy or a settings reload, and cursorSwapEnabled fetches
 * its value again on demand. The controller is held weakly, so each use has to lock it and cope
 * with its absence.
 */
#include "frontend/app/zavo_app.h"

#include <signal.h>

#include <charconv>
#include <chrono>
#include <cstdio>

#include "frontend/controller/input_controller.h"
#include "frontend/panel/badge_glyph.h"
#include "platform/runtime/loop.h"

namespace zavo::frontend {
namespace fs = std::filesystem;

namespace ZavoApp {
namespace {

State& mutable_state() {
  static State s;
  return s;
}

// Whether the badge text has a scalar other than the built-in marks ◇ ◈ ❖ and U+FE0E.
bool hasCustomScalar(const std::string& text) {
  size_t i = 0;
  while (i < text.size()) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    // The lead byte gives the length; a stray byte counts as one. For ◇, the bytes E2 97 87, E2 >>
    // 4 is 14, so the length is 3; the mask 0x0F leaves 2, and adding six bits twice gives 0x97,
    // then 0x25C7.
    size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
    // A sequence cut off at the end is shortened so that the inner loop never reads past the text.
    if (i + len > text.size()) len = text.size() - i;
    uint32_t cp = len == 1 ? c : (c & (0x7F >> len));
    for (size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    if (cp != 0x25C7 && cp != 0x25C8 && cp != 0x2756 && cp != 0xFE0E) return true;
    i += len;
  }
  return false;
}

void notice(const std::string& text, double seconds) {
  if (auto controller = activeController()) controller->showNotice(text, seconds);
}

}  // namespace

State& state() { return mutable_state(); }

void initFromBundle(const platform::Bundle& bundle) {
  State& s = state();
  s.bundlePath = bundle.path();
  s.launchInfo = bundle.info();
  if (const std::string* v = platform::info_string(s.launchInfo, "CFBundleShortVersionString"))
    s.runningVersion = *v;
}

void resetForTesting() { mutable_state() = State(); }

std::string logSubsystem() {
  if (auto id = platform::Bundle::main().identifier()) return *id;
  return "Zavo";
}

const platform::Logger& logger() {
  static const platform::Logger log(logSubsystem(), "app");
  return log;
}

// Returns an empty pointer once the controller is gone. The result keeps it alive for as long as
// the caller holds it.
std::shared_ptr<ZavoInputController> activeController() { return state().active.lock(); }

CandidatePanel& panel() {
  // The panel is built on first use, which for a normal start lies after the Qt application
  // exists.
  auto& p = state().panel;
  if (!p) p = std::make_unique<CandidatePanel>();
  return *p;
}

double uptime() {
  if (!platform::has_main_loop()) return 0;
  return std::chrono::duration<double>(platform::main_loop().now()).count();
}

bool accessibilityTrusted() {
  auto& f = state().accessibilityTrusted;
  return f ? f() : false;
}

extern "C" void coreEventTrampoline(void*, ZavoEventType type, const ZavoSession*,
                                    const char* detail) {
  std::optional<std::string> copy;
  // The posted task runs after this callback has returned, so it must own its text instead of
  // keeping the core's pointer.
  if (detail) copy = std::string(detail);
  if (!platform::has_main_loop()) return;
  platform::main_loop().post([type, copy = std::move(copy)] { handleCoreEvent(type, copy); });
}

// Keys typed while librime maintained are typed once it serves again (5 s of asking is far
// longer than librime takes from announcing the end to leaving maintenance).
void resumeHeldKeys() {
  if (auto controller = activeController()) controller->resumeHeldKeys(50);
}

void handleCoreEvent(ZavoEventType type, const std::optional<std::string>& detail) {
  switch (type) {
    case ZAVO_EVENT_DEPLOY_START:
      logger().info("Rime deploy started");
      notice("正在重新部署…", 1.5);
      break;
    case ZAVO_EVENT_DEPLOY_SUCCESS:
      logger().info("Rime deploy succeeded");
      // The cache is dropped before the controller syncs, so a lookup made during the sync reads
      // the newly deployed schema.
      resetSchemaCache();
      if (auto controller = activeController()) controller->syncCursorSwap();
      resumeHeldKeys();
      notice("部署完成", 1.5);
      break;
    case ZAVO_EVENT_DEPLOY_FAILURE:
      // The message stays out of the log, like any private value.
      logger().error("Rime deploy failed: %s", detail ? "<private>" : "-");
      resumeHeldKeys();
      notice("部署失败，请检查日志", 2.5);
      break;
    case ZAVO_EVENT_AI_STATE:
      aiStateChanged();
      break;
    case ZAVO_EVENT_LATE_RESULT: {
      if (!detail || detail->empty()) break;
      int32_t serial = 0;
      const char* begin = detail->data();
      const char* end = begin + detail->size();
      // from_chars accepts a minus but no plus, so one plus is skipped. "+12" gives 12, while
      // "+-3" keeps its plus and is rejected below.
      if (*begin == '+' && end - begin > 1 && begin[1] != '-') ++begin;  // one sign at most
      auto [ptr, ec] = std::from_chars(begin, end, serial);
      // The whole text must be one number that fits 32 bits; "12a" or an overflowing value is
      // ignored.
      if (begin == end || ec != std::errc() || ptr != end) break;
      if (auto controller = activeController()) controller->refreshAfterLateResult(serial);
      break;
    }
    case ZAVO_EVENT_SYNC_SUCCESS:
      resumeHeldKeys();
      notice("已同步用户数据", 1.5);
      break;
    case ZAVO_EVENT_SYNC_FAILURE:
      resumeHeldKeys();
      notice("用户数据同步失败，请检查日志", 2.5);
      break;
    default:
      break;
  }
}

void aiStateChanged() {
  State& s = state();
  if (!s.core) return;
  auto status = s.core->ai_status();
  if (!status) return;
  // Only a change of state goes on from here, so repeated events for a paused AI show the notice
  // once.
  if (s.lastAIState && *s.lastAIState == status->state) return;
  s.lastAIState = status->state;
  if (status->state == ZAVO_AI_PAUSED) notice("AI 重排已暂停", 1.6);
}

bool cursorSwapEnabled() {
  State& s = state();
  if (s.cursorSwapSetting) return *s.cursorSwapSetting;
  if (!s.core) return true;
  bool value = s.core->schema_bool("zavo_fix/cursor_swap").value_or(true);
  // During a deploy the schema may still change, so the value is returned but not kept. A missing
  // key counts as true.
  if (s.core->deploy_state() != ZAVO_DEPLOY_RUNNING) s.cursorSwapSetting = value;
  return value;
}

void reloadSettings() {
  State& s = state();
  if (s.core) (void)s.core->api().zavo_core_reload_settings(s.core->raw());
  resetSchemaCache();
  if (auto controller = activeController()) controller->syncCursorSwap();
}

void requestDeploy(bool fullCheck) {
  State& s = state();
  if (!s.core) return;
  // Only the busy answer is shown here; progress and outcome arrive later as deploy events.
  if (s.core->api().zavo_core_deploy(s.core->raw(), fullCheck) == ZAVO_STATUS_BUSY)
    notice("正在部署中，请稍候", 1.2);
}

void resetSchemaCache() {
  State& s = state();
  s.cursorSwapSetting.reset();
  std::vector<std::string> marks;
  if (s.core) {
    for (const char* key : {"llm_rerank/badge", "llm_rerank/badge2"}) {
      auto text = s.core->schema_string(key);
      if (text && hasCustomScalar(*text)) marks.push_back(*text);
    }
  }
  // The list is replaced as a whole, so marks of the former schema vanish, and without a core it
  // becomes empty.
  BadgeGlyph::customMarks() = std::move(marks);
}

}  // namespace ZavoApp

}  // namespace zavo::frontend

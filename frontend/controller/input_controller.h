#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "frontend/ax/host_context_reader.h"
#include "frontend/caret/caret_tracking.h"
#include "frontend/controller/inline_composition.h"
#include "frontend/controller/rime_key_translator.h"
#include "frontend/core/core_handle.h"
#include "frontend/panel/candidate_panel.h"
#include "platform/imk/imk_server.h"
#include "platform/log/signpost.h"

namespace zavo::frontend {

// The controller of one host client: turns its events into core sessions, marked text,
// commits and the candidate panel. Everything runs on the main loop.
class ZavoInputController : public platform::ImkController,
                            public std::enable_shared_from_this<ZavoInputController> {
 public:
  using Client = std::shared_ptr<platform::TextClient>;

  explicit ZavoInputController(std::string client);
  ~ZavoInputController() override;

  // Input-method entry points.
  void activateServer(const Client& sender) override;
  void inputControllerWillClose() override;
  void hidePalettes() override;
  void commitComposition(const Client& sender) override;
  bool handle(const platform::InputEvent& event, const Client& sender) override;
  platform::Menu menu() override;
  void performMenuAction(const std::string& action) override;
  static constexpr uint64_t recognizedEvents() { return 5122; }

  // Lifecycle and privacy.
  void start(const Client& client);
  virtual void finish(bool commit);
  bool updatePrivacy();
  void run(int32_t command, int32_t value);
  void noteHostEdit(int32_t kind);
  void clearMarkedText();
  // What the core swap does before it releases the core.
  virtual void releaseForSwap();

  // Snapshots, the panel and notices.
  void apply(const std::shared_ptr<Snapshot>& next, const Client& client, bool updatePanel);
  void updatePanel(const Client& client);
  virtual void showNotice(const std::string& message, double duration);
  virtual void refreshAfterLateResult(int32_t value);
  // After a deploy or sync: the core types the keys it held meanwhile once librime serves
  // again, which may be a little after the end is announced; asked up to `tries` more times.
  virtual void resumeHeldKeys(int tries);

  // Menu actions.
  platform::Menu buildMenu();
  static std::string aiStatusLabel(const std::optional<ZavoAiStatus>& status);
  void openUpdate();
  void toggleAsciiMode();
  void toggleTraditionalization();
  void toggleAsciiPunct();
  void toggleAI();
  void restoreAI();
  void openSettings();
  void triggerDeploy();
  void triggerSync();
  void openUserDataDir();

  // Host reader, caret observer and cursor swap.
  void startReader();
  void stopReader();
  virtual void syncCursorSwap();
  void startCaretObserver();
  void caretMoved(int64_t caret);
  void scheduleSwap();
  void showSwap(const CursorSwapper::Offer& offer, const Client& client);

  // Event handling.
  bool handleEvent(const platform::InputEvent& event, const Client& client);
  bool handleClick(const platform::InputEvent& event, const Client& client);

  // The highlight attributes for a style; none lets the presenter underline.
  virtual std::optional<platform::MarkStyle> markForStyle(int style) { return std::nullopt; }

  std::weak_ptr<platform::TextClient> host;
  std::optional<std::string> appID;
  std::shared_ptr<SessionHandle> session;
  std::unique_ptr<HostContextReader> reader;
  uint64_t generation = 0;
  uint64_t activation;
  std::shared_ptr<Snapshot> snapshot;
  std::optional<CandidatePage> candidates;
  RimeKeyTranslator keys;
  InlinePresenter inlinePresenter;
  bool secure = false;
  std::optional<platform::Rect> anchor;
  std::optional<std::string> statusMessage;
  double statusUntil = 0;
  bool applying = false;
  CursorSwapper swapper;
  std::unique_ptr<CaretObserver> caretObserver;

 private:
  bool isActive() const;
  void enterPrivate();
  void leavePrivate();
  std::optional<bool> option(const char* name) const;
  void toggleOption(const char* name, bool fallback, const char* whenTrue, const char* whenFalse);
  void cancelOfferAndHide();
  const platform::Signposter& signposter() const;
};

// Fresh activation identifiers.
uint64_t nextActivation();

// Keeps the process marked busy while the user types; ends 15 s after the last key.
namespace InputActivity {
void touch();
void end();
bool active();
}  // namespace InputActivity

}  // namespace zavo::frontend

#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "frontend/core/core_handle.h"
#include "platform/imk/imk_server.h"

namespace zavo::frontend {

// The controller of one host client. This is the part the program's start-up, core swap and
// core events rely on; key handling, the panel, the caret observer, the host context reader
// and the cursor swapper join it with the input controller proper.
class ZavoInputController : public platform::ImkController,
                            public std::enable_shared_from_this<ZavoInputController> {
 public:
  explicit ZavoInputController(std::string client);
  ~ZavoInputController() override;

  // Starts serving the client: registers with the core swap.
  void start();

  // Ends the composition, committing it when `commit` is true.
  virtual void finish(bool commit);
  virtual void showNotice(const std::string& text, double seconds);
  virtual void syncCursorSwap() {}
  virtual void refreshAfterLateResult(int32_t serial);
  // Drops everything that holds the current core (before a core swap).
  virtual void releaseForSwap();

  std::shared_ptr<SessionHandle> session;
  std::shared_ptr<Snapshot> snapshot;
  std::optional<std::string> clientAppId;
  // The last notice shown, for the panel to pick up.
  std::optional<std::string> lastNotice;
  double lastNoticeSeconds = 0;
  uint64_t hostGeneration = 0;
};

}  // namespace zavo::frontend

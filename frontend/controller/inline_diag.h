#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/include/zavo_core.h"
#include "platform/imk/text_client.h"

namespace zavo::frontend {

// Records, while "input_log.enabled" exists in the user data directory, how insertions into
// the host went. Lengths, ranges and key codes only: never typed or host text.
namespace InlineDiag {

inline constexpr size_t kRingLimit = 60;
inline constexpr uintmax_t kRotateBytes = 1'048'576;

struct State {
  std::deque<std::string> ring;
  double checkedAt = -1000;
  bool enabled = false;
};
State& state();

using Inserter = std::function<void(const std::string& text, platform::TextRange replacement)>;

bool isEnabled();
void note(const ZavoSnapshot& snapshot);
Inserter insert(const std::shared_ptr<platform::TextClient>& client,
                const std::optional<std::string>& appID, int64_t frontMarked);
void write(const std::string& text, const std::string& name);

// The event being handled (the application's current event), or none.
void setCurrentEvent(const platform::InputEvent* event);

}  // namespace InlineDiag

}  // namespace zavo::frontend

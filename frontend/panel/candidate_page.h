#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/include/zavo_core.h"
#include "platform/imk/text_client.h"
#include "platform/ui/geometry.h"

namespace zavo::frontend {

// One page of candidates as the panel shows it.
struct CandidatePage {
  struct Row {
    std::string text;
    std::optional<std::string> comment;
    std::optional<std::string> label;
    bool operator==(const Row&) const = default;
  };
  std::vector<Row> rows;
  int32_t highlighted = -1;
  uint32_t number = 0;
  bool last = true;
  bool operator==(const CandidatePage&) const = default;

  // A snapshot that breaks the core's promise (no candidate array, a null text) gives rows
  // only for what it holds, instead of reading through a null pointer.
  static CandidatePage fromSnapshot(const ZavoSnapshot& snapshot);
};

inline ui::Rect toUi(const platform::Rect& r) { return {r.x, r.y, r.width, r.height}; }
inline platform::Rect toPlatform(const ui::Rect& r) { return {r.x, r.y, r.width, r.height}; }

namespace PanelPlacement {
// The screen whose frame holds the anchor's midpoint, else the first it touches, else the
// nearest one it lies less than that screen's size beyond; none for an anchor that is not
// finite, has a negative size, or is zero by zero.
std::optional<size_t> screenIndex(const ui::Rect& anchor, const std::vector<ui::Rect>& frames);
std::optional<size_t> screenIndex(const platform::Rect& anchor, const std::vector<platform::Rect>& frames);
}  // namespace PanelPlacement

}  // namespace zavo::frontend

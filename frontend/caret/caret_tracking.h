#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "frontend/panel/candidate_panel.h"
#include "platform/imk/text_client.h"

namespace zavo::frontend {

// What the controller uses of caret tracking. The tracker, the observer and the swapper's
// queries join with the caret-tracking work; until then no observer can be created, so no
// offer is ever made, and the controller's side runs unchanged.
class CaretTracker {
 public:
  void stop() { stopped = true; }
  void setPaused(bool value) { paused = value; }
  void noteInput() { ++inputGeneration; }

  bool stopped = false;
  bool paused = false;
  uint64_t inputGeneration = 0;
};

class CaretObserver {
 public:
  using Moved = std::function<void(int64_t caret)>;
  using FocusChanged = std::function<void()>;
  // None while no caret observation is available on this system.
  static std::unique_ptr<CaretObserver> create(int64_t pid, Moved moved, FocusChanged focus);

  CaretTracker tracker;
  Moved moved;
  FocusChanged focusChanged;
};

class CursorSwapper {
 public:
  struct Offer {
    int64_t caret = 0;
    std::vector<std::string> options;
    std::vector<platform::TextRange> ranges;
    std::vector<std::string> originals;
    uint64_t epoch = 0;
    std::optional<platform::Rect> anchor;
  };

  std::optional<Offer> offer;
  std::optional<int64_t> pendingCaret;
  uint64_t token = 0;
  bool querying = false;

  void cancel();
  void schedule(CaretObserver* observer, std::function<void(const Offer&)> show);
  bool choose(size_t index, CaretObserver* observer);
  static CandidatePage page(const Offer& offer);
  static std::optional<size_t> digitIndex(const platform::InputEvent& event);
  static bool movesCaret(const platform::InputEvent& event);
  static bool unsupported(const std::optional<std::string>& bundleID);
};

}  // namespace zavo::frontend

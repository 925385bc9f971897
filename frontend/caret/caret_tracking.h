#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "frontend/caret/caret_tracker.h"
#include "frontend/core/core_handle.h"
#include "frontend/panel/candidate_panel.h"
#include "platform/ax/ax_provider.h"
#include "platform/imk/text_client.h"

namespace zavo::frontend {

// The caret source over the accessibility provider, for the focused element of one process.
// Password fields are never watched.
class AxCaretSource : public CaretSource {
 public:
  AxCaretSource(int64_t pid, platform::ax::Provider& provider);
  ~AxCaretSource() override;
  CaretProbe<Unit> start() override;
  CaretProbe<Unit> refocus() override;
  CaretProbe<AxRange> selection() override;
  CaretProbe<int64_t> length() override;
  CaretProbe<std::u16string> text(AxRange range) override;
  CaretProbe<AxRect> bounds(AxRange range) override;
  CaretProbe<Unit> select(AxRange range) override;
  CaretProbe<Unit> insert(const std::u16string& text) override;
  void stop() override;

 private:
  int64_t pid_;
  platform::ax::Provider& provider_;
  uint64_t watch_ = 0;
  platform::ax::Element focused_;
};

// The main-loop face of caret tracking for one host process.
class CaretObserver {
 public:
  using Moved = std::function<void(int64_t caret)>;
  using FocusChanged = std::function<void()>;
  // None without accessibility.
  static std::unique_ptr<CaretObserver> create(int64_t pid, Moved moved, FocusChanged focus);
  CaretObserver(std::shared_ptr<CaretSource> source, CaretExecutor& executor, Moved moved,
                FocusChanged focus, CaretTracker::Clock clock = {});
  ~CaretObserver();

  // Answers arrive on the main loop.
  void context(std::optional<CaretTracker::Ticket> ticket, int64_t before, int64_t after,
               std::function<void(CaretTracker::ContextResult)> done);
  void place(std::optional<CaretTracker::Ticket> ticket, uint64_t epoch, int64_t caret,
             std::function<void(CaretTracker::Placement)> done);
  void replace(uint64_t epoch, int64_t caret, AxRange range, const std::u16string& original,
               const std::u16string& with,
               std::function<void(CaretTracker::ReplaceResult)> done = {});
  static void contextOf(const std::shared_ptr<CaretTracker>& tracker,
                        std::optional<CaretTracker::Ticket> ticket, int64_t before, int64_t after,
                        std::function<void(CaretTracker::ContextResult)> done);
  static void placeOf(const std::shared_ptr<CaretTracker>& tracker,
                      std::optional<CaretTracker::Ticket> ticket, uint64_t epoch, int64_t caret,
                      std::function<void(CaretTracker::Placement)> done);
  // Accessibility rectangles count y down from the top; the panel's count it up from the
  // bottom of the first screen (height 0 without screens).
  static platform::Rect cocoaRect(const AxRect& r, const std::vector<platform::Rect>& screens);

  std::shared_ptr<CaretTracker> tracker;
};

class CursorSwapper {
 public:
  struct Offer {
    int64_t caret = 0;
    std::vector<CoreHandle::SwapOption> options;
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

  // The text sent to the core for a context: `before` and `after` joined with stray surrogate
  // halves dropped at the ends; `cursor` in scalars; `offset` the UTF-16 offset of the text.
  struct Query {
    std::u32string scalars;
    int32_t cursor = 0;
    int64_t offset = 0;
  };
  // None unless the scalar at the caret is a CJK unified ideograph.
  static std::optional<Query> query(const CaretTracker::Context& context);
  // The offer for the core's options, none when any option's range is invalid.
  static std::optional<Offer> build(const CaretTracker::Context& context, const Query& q,
                                    const std::vector<CoreHandle::SwapOption>& options);

 private:
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace zavo::frontend

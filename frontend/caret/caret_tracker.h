#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/ax/ax_provider.h"

namespace zavo::frontend {

using platform::ax::AxRange;
using platform::ax::AxRect;

struct Unit {};

// The outcome of one source call: unsupported is not a failure, failed is counted.
template <typename T>
struct CaretProbe {
  enum Kind { kValue, kUnsupported, kFailed } kind = kUnsupported;
  std::optional<T> value;
  static CaretProbe of(T v) { return {kValue, std::move(v)}; }
  static CaretProbe unsupported() { return {kUnsupported, std::nullopt}; }
  static CaretProbe failed() { return {kFailed, std::nullopt}; }
  bool isValue() const { return kind == kValue; }
};

enum class CaretEvent { kFocusChanged, kSelectionChanged };

// Where the caret of one host is read from. Every call is made on the tracker's executor.
class CaretSource {
 public:
  virtual ~CaretSource() = default;
  std::function<void(CaretEvent)> onEvent;
  virtual CaretProbe<Unit> start() = 0;
  virtual CaretProbe<Unit> refocus() = 0;
  virtual CaretProbe<AxRange> selection() = 0;
  virtual CaretProbe<int64_t> length() = 0;
  virtual CaretProbe<std::u16string> text(AxRange range) = 0;
  virtual CaretProbe<AxRect> bounds(AxRange range) = 0;
  virtual CaretProbe<Unit> select(AxRange range) = 0;
  virtual CaretProbe<Unit> insert(const std::u16string& text) = 0;
  virtual void stop() = 0;
};

using CaretExecutor = platform::ax::Worker;

struct CaretStats {
  int64_t notifications = 0, coalesced = 0, skippedForInput = 0, queries = 0, failures = 0,
          suspensions = 0, contextReads = 0, moves = 0, discarded = 0, writes = 0, replaced = 0,
          abandoned = 0, restored = 0, expired = 0;
  uint64_t slowestMs = 0;
  bool operator==(const CaretStats&) const = default;
};

// Follows the caret of one host's focused text element. All work runs on the executor; only
// `Shared` is touched from other threads.
class CaretTracker : public std::enable_shared_from_this<CaretTracker> {
 public:
  enum class Focus { kPending, kTimedOut, kUnsupported, kReady };
  enum class Step { kStart, kRefocus, kCaret, kSelection, kLength, kText, kBounds, kSelect, kInsert };

  struct Ticket {
    uint64_t generation = 0;
    uint64_t deadline = 0;
  };
  struct Context {
    uint64_t epoch = 0;
    int64_t caret = 0;
    std::u16string before;
    std::u16string after;
  };
  struct ContextResult {
    enum Kind { kContext, kNoField, kSkipped } kind = kSkipped;
    Context context;
  };
  struct Placement {
    enum Kind { kPlaced, kMoved } kind = kMoved;
    std::optional<AxRect> rect;
  };
  enum class ReplaceResult { kReplaced, kSkipped, kFailed };
  struct WriteCheck {
    uint64_t epoch = 0, generation = 0, deadline = 0;
  };
  struct Baseline {
    int64_t caret = 0;
    int64_t start = 0;
    std::u16string text;
  };

  using Clock = std::function<uint64_t()>;
  static uint64_t uptimeMs();

  CaretTracker(std::shared_ptr<CaretSource> source, CaretExecutor& executor,
               uint64_t inputWindowMs, Clock now, std::function<void(int64_t)> moved,
               std::function<void()> focusChanged);

  void start();
  void stop();
  void setPaused(bool paused);
  void noteInput();
  void readContext(std::optional<Ticket> ticket, int64_t before, int64_t after,
                   std::function<void(ContextResult)> done);
  void place(std::optional<Ticket> ticket, uint64_t epoch, int64_t caret,
             std::function<void(Placement)> done);
  void replace(uint64_t epoch, int64_t caret, AxRange range, std::u16string original,
               std::u16string word, uint64_t withinMs, std::function<void(ReplaceResult)> done);

  // Thread-safe views of the shared record.
  CaretStats stats() const;
  uint64_t inputGeneration() const;
  bool stopped() const;
  uint64_t now() const { return now_(); }
  void countContextRead();
  // Executor-only state, for tests.
  Focus focusState() const { return focus_; }
  bool suspended() const { return suspended_; }
  const std::optional<Baseline>& baseline() const { return baseline_; }
  uint64_t epoch() const { return epoch_; }

 private:
  struct ContextRequest {
    std::optional<Ticket> ticket;
    int64_t before = 0, after = 0;
    std::function<void(ContextResult)> done;
  };
  struct PlaceRequest {
    std::optional<Ticket> ticket;
    uint64_t epoch = 0;
    int64_t caret = 0;
    std::function<void(Placement)> done;
  };

  template <typename T>
  CaretProbe<T> probe(Step step, bool force, const std::function<CaretProbe<T>()>& body);
  CaretProbe<int64_t> caretProbe(bool force = false);
  void registerSource(bool retry);
  void schedulePass();
  template <typename Request>
  void submit(std::optional<Request> CaretTracker::*slot, Request request);
  void scheduleRefresh(uint64_t ms);
  void receive(CaretEvent event);
  void pass();
  void follow();
  std::optional<Baseline> snapshot();
  void refresh();
  void selectionChanged();
  bool ticketGood(const std::optional<Ticket>& t);
  void serveContext(ContextRequest request);
  void servePlace(PlaceRequest request);
  void finishContextRequest();
  ReplaceResult write(AxRange range, int64_t caret, const std::u16string& original,
                      const std::u16string& word, const WriteCheck& check);
  bool valid(const WriteCheck& check);
  bool owns(const WriteCheck& check);
  void restore(int64_t caret);
  void restoreIfOwned(const WriteCheck& check, AxRange range, const std::u16string& original,
                      int64_t caret);
  bool isStopped() const;

  std::shared_ptr<CaretSource> source_;
  CaretExecutor& executor_;
  uint64_t inputWindow_;
  Clock now_;
  std::function<void(int64_t)> moved_;
  std::function<void()> focusChanged_;

  struct Shared {
    bool stopped = false;
    bool paused = false;
    uint64_t lastInput = 0;
    uint64_t inputGeneration = 0;
    uint64_t epoch = 0;
    CaretStats stats;
  };
  mutable std::mutex lock_;
  Shared shared_;

  Focus focus_ = Focus::kPending;
  bool sawFailure_ = false;
  bool focusRetried_ = false;
  uint64_t epoch_ = 0;
  std::optional<Baseline> baseline_;
  bool focusPending_ = false, selectionPending_ = false, passScheduled_ = false,
       refreshScheduled_ = false;
  int failureRun_ = 0;
  std::map<Step, int> stepFailures_;
  bool suspended_ = false;
  std::optional<ContextRequest> contextRequest_;
  std::optional<PlaceRequest> placeRequest_;
};

}  // namespace zavo::frontend

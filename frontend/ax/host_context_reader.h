#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "frontend/core/core_handle.h"
#include "platform/ax/ax_provider.h"

namespace zavo::frontend {

// Estimates of the host's text that the reader makes between reads.
namespace HostTextEstimate {
// The text without its last character when that is one scalar; the empty text stays empty.
std::optional<std::u16string> deleteBackward(const std::u16string& text);
// base + text, whole characters dropped from the front until at most `limit` UTF-16 units.
std::u16string commit(const std::u16string& base, const std::u16string& text, size_t limit);
}  // namespace HostTextEstimate

struct HostSnapshotState {
  std::optional<std::u16string> text;
  std::optional<bool> collapsed;
  bool readable = false;
  uint64_t published = 0;
  std::deque<std::u16string> pendingBases;
  uint64_t pendingUntil = 0;

  bool accept(const std::optional<std::pair<std::u16string, bool>>& sample, bool sameFocus,
              uint64_t now);
  using Transform = std::function<std::optional<std::u16string>(const std::u16string&,
                                                                 std::optional<bool>)>;
  std::optional<std::u16string> estimate(uint64_t now, uint64_t window, const Transform& transform);
  void pushBase(const std::u16string& base);
};

// Supplies the core with the text before the host's caret: read through accessibility every
// 220 ms off the main thread, estimated after our own commits and deletions in between. Every
// change carries a generation; the core keeps only the newest. The text itself is never
// logged.
class HostContextReader {
 public:
  struct Base {
    uint64_t generation = 0;
    uint64_t published = 0;
  };
  enum class SampleKind { kUnavailable, kSecureField, kFieldText };
  struct Sample {
    SampleKind kind = SampleKind::kUnavailable;
    std::optional<std::u16string> text;
    bool collapsed = false;
  };
  // What publication hands on: the text (none for unknown) and its generation.
  using Publish = std::function<void(const std::optional<std::string>& text, uint64_t generation)>;
  using Clock = std::function<uint64_t()>;  // monotonic nanoseconds

  static constexpr uint64_t kPeriodMs = 220;
  static constexpr uint64_t kRereadMs = 45;
  static constexpr int64_t kWindow = 160;
  static constexpr uint64_t kStaleNs = 600'000'000;
  static constexpr size_t kPendingLimit = 16;

  HostContextReader(std::shared_ptr<SessionHandle> session, int64_t pid, uint64_t generation,
                    std::function<void()> privacyChanged);
  HostContextReader(Publish publish, int64_t pid, uint64_t generation,
                    std::function<void()> privacyChanged, platform::ax::Provider& provider,
                    platform::ax::Worker& worker, Clock clock);
  ~HostContextReader();

  void setReadText(bool read);
  std::optional<Base> currentBase() const;
  void appendCommit(const std::string& text, std::optional<Base> base);
  bool fieldIsSecure() const;
  void invalidate();
  bool deleteForward();
  bool deleteBackward();
  uint64_t stop();

  // For tests and diagnostics.
  std::optional<std::u16string> knownText() const;
  uint64_t generation() const;
  void sampleNow();

 private:
  template <typename Edit>
  bool estimateDelete(Edit edit);
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

}  // namespace zavo::frontend

#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace zavo::platform::ax {

// How one accessibility call ended. A hung host costs at most the call timeout.
enum class AxError {
  kOk,
  kGone,         // the element or application no longer exists
  kTimedOut,     // no answer within kCallTimeoutMs
  kUnsupported,  // the element does not offer this (or the value has the wrong type)
  kFailure,      // the host reported a general failure
};

inline constexpr int kCallTimeoutMs = 50;

template <typename T>
struct AxResult {
  AxError error = AxError::kUnsupported;
  std::optional<T> value;
  bool ok() const { return error == AxError::kOk && value.has_value(); }
  static AxResult of(T v) { return {AxError::kOk, std::move(v)}; }
  static AxResult fail(AxError e) { return {e, std::nullopt}; }
};

// UTF-16 offsets, as the text interfaces count them.
struct AxRange {
  int64_t location = 0;
  int64_t length = 0;
  bool operator==(const AxRange& o) const { return location == o.location && length == o.length; }
};

// Screen coordinates, origin at the top left, y downwards.
struct AxRect {
  double x = 0, y = 0, width = 0, height = 0;
  bool operator==(const AxRect& o) const {
    return x == o.x && y == o.y && width == o.width && height == o.height;
  }
};

// An accessible object of some host; compared by identity.
class AxElement {
 public:
  virtual ~AxElement() = default;
  virtual bool same(const AxElement& other) const = 0;
};
using Element = std::shared_ptr<AxElement>;

inline bool sameElement(const Element& a, const Element& b) {
  return a && b && a->same(*b);
}

enum class AxEvent { kFocusChanged, kSelectionChanged };

// The operations the caret work and the host context reader need. Every call runs on the
// accessibility worker (worker()), never on the key path.
class Provider {
 public:
  using Listener = std::function<void(AxEvent, const Element& source)>;
  virtual ~Provider() = default;

  // Whether accessibility is available to this process at all.
  virtual bool trusted() = 0;
  // Whether the desktop reports secure input (text entry is private everywhere).
  virtual bool secureInput() = 0;
  // The focused element, if it belongs to process `pid`. A pid of 0 (the input-method
  // backend did not learn the client's process) takes the element that last got keyboard
  // focus, which is the client typing to us.
  virtual AxResult<Element> focusedElement(int64_t pid) = 0;
  // True for password fields.
  virtual AxResult<bool> isSecure(const Element& e) = 0;
  virtual AxResult<AxRange> selection(const Element& e) = 0;
  virtual AxResult<int64_t> length(const Element& e) = 0;
  virtual AxResult<std::u16string> text(const Element& e, AxRange range) = 0;
  virtual AxResult<AxRect> bounds(const Element& e, AxRange range) = 0;
  virtual AxError setSelection(const Element& e, AxRange range) = 0;
  // Replaces the selected text with `text`.
  virtual AxError insert(const Element& e, const std::u16string& text) = 0;

  // Focus changes within process `pid` and selection/caret changes of any element of it
  // arrive on the worker until unwatch(token). Returns 0 when events are not available.
  virtual uint64_t watch(int64_t pid, Listener listener) = 0;
  virtual void unwatch(uint64_t token) = 0;
};

// The one thread every accessibility call of the process runs on, with timers.
class Worker {
 public:
  virtual ~Worker() = default;
  virtual void run(std::function<void()> task) = 0;
  virtual void runAfter(uint64_t ms, std::function<void()> task) = 0;
  virtual bool onWorker() const = 0;
};

// The process's provider: AT-SPI where built, else one that supports nothing.
Provider& provider();
Worker& worker();
// Tests put in their own; null restores the default.
void setProviderForTesting(std::shared_ptr<Provider> provider);

std::string toUtf8(const std::u16string& s);
std::u16string toUtf16(const std::string& s);

}  // namespace zavo::platform::ax

#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/ax/ax_provider.h"

namespace zavo::platform::ax {

// One text field of a fake host.
class FakeField : public AxElement, public std::enable_shared_from_this<FakeField> {
 public:
  bool same(const AxElement& other) const override { return &other == this; }
  int64_t pid = 1;
  std::u16string text;
  AxRange sel;
  bool secure = false;
  bool editable = true;
  AxRect caretRect{100, 200, 2, 16};
};

// A provider over fake fields; an operation can be made to fail with a chosen error.
class FakeProvider : public Provider {
 public:
  bool trusted() override;
  bool secureInput() override;
  AxResult<Element> focusedElement(int64_t pid) override;
  AxResult<bool> isSecure(const Element& e) override;
  AxResult<AxRange> selection(const Element& e) override;
  AxResult<int64_t> length(const Element& e) override;
  AxResult<std::u16string> text(const Element& e, AxRange range) override;
  AxResult<AxRect> bounds(const Element& e, AxRange range) override;
  AxError setSelection(const Element& e, AxRange range) override;
  AxError insert(const Element& e, const std::u16string& text) override;
  uint64_t watch(int64_t pid, Listener listener) override;
  void unwatch(uint64_t token) override;

  // Test side (any thread).
  void focus(std::shared_ptr<FakeField> field);
  void fire(AxEvent event);
  void failing(const std::string& op, AxError error);  // "" error kOk clears
  int calls(const std::string& op);
  // Runs before every call with the operation name (e.g. to change the field mid-read).
  std::function<void(const std::string&)> onCall;

  bool trustedValue = true;
  bool secureValue = false;
  std::shared_ptr<FakeField> focused;

 private:
  AxError enter(const std::string& op);
  FakeField* field(const Element& e);
  std::recursive_mutex mutex_;
  std::map<std::string, AxError> failing_;
  std::map<std::string, int> calls_;
  std::map<uint64_t, std::pair<int64_t, Listener>> listeners_;
  uint64_t next_ = 0;
};

// A worker that runs tasks only when the test says so, on a clock the test moves.
class ManualWorker : public Worker {
 public:
  void run(std::function<void()> task) override;
  void runAfter(uint64_t ms, std::function<void()> task) override;
  bool onWorker() const override { return true; }
  // Runs everything due now, including what those tasks post.
  size_t drain();
  // Moves the clock by `ms`, running due timers in order.
  void advance(uint64_t ms);
  uint64_t now() const { return now_; }
  size_t pending() const { return queue_.size() + timers_.size(); }

 private:
  std::vector<std::function<void()>> queue_;
  std::multimap<std::pair<uint64_t, uint64_t>, std::function<void()>> timers_;
  uint64_t now_ = 0;
  uint64_t seq_ = 0;
};

}  // namespace zavo::platform::ax

#include "core/native/components.h"

#include <rime/common.h>
#include <rime/component.h>
#include <rime/context.h>
#include <rime/engine.h>
#include <rime/key_event.h>
#include <rime/filter.h>
#include <rime/processor.h>
#include <rime/registry.h>
#include <rime/translator.h>

#include <mutex>
#include <unordered_map>

namespace zavo::input::native {
namespace {

class SlotFilter : public rime::Filter {
 public:
  explicit SlotFilter(const rime::Ticket& ticket) : rime::Filter(ticket) {}
  rime::an<rime::Translation> Apply(rime::an<rime::Translation> translation,
                                    rime::CandidateList* candidates) override {
    return translation;
  }
};

// Engines whose schema lists the slot processor; lets the host adapter reach the engine behind a
// session (librime's session does not expose it). Each engine is kept with its context, taken
// when the processor is made, so a lookup never reads another session's engine, which may be
// going away on another thread.
struct Engines {
  std::mutex mutex;
  std::unordered_multimap<rime::Context*, rime::Engine*> live;
  // Paging librime was asked for (a key binder binding sends Page_Up or Page_Down): the native
  // session pages its merged list instead; -1 back, +1 forward.
  std::unordered_map<rime::Context*, int> paging;
};
Engines& engines() {
  static Engines* instance = new Engines;
  return *instance;
}

class SlotProcessor : public rime::Processor {
 public:
  explicit SlotProcessor(const rime::Ticket& ticket) : rime::Processor(ticket) {
    if (engine_ && engine_->context()) {
      context_ = engine_->context();
      std::lock_guard lock(engines().mutex);
      engines().live.emplace(context_, engine_);
    }
  }
  ~SlotProcessor() override {
    if (!context_) return;
    std::lock_guard lock(engines().mutex);
    engines().paging.erase(context_);
    auto [begin, end] = engines().live.equal_range(context_);
    for (auto it = begin; it != end; ++it)
      if (it->second == engine_) {
        engines().live.erase(it);
        break;
      }
  }
  rime::ProcessResult ProcessKeyEvent(const rime::KeyEvent& key_event) override {
    constexpr int kPageUp = 0xff55, kPageDown = 0xff56;
    const int code = key_event.keycode();
    if (!context_ || key_event.release() || key_event.modifier() != 0 ||
        (code != kPageUp && code != kPageDown) || !context_->HasMenu())
      return rime::kNoop;
    std::lock_guard lock(engines().mutex);
    engines().paging[context_] = code == kPageUp ? -1 : 1;
    return rime::kAccepted;
  }

 private:
  rime::Context* context_ = nullptr;
};

class SlotTranslator : public rime::Translator {
 public:
  explicit SlotTranslator(const rime::Ticket& ticket) : rime::Translator(ticket) {}
  rime::an<rime::Translation> Query(const std::string& input,
                                    const rime::Segment& segment) override {
    return nullptr;
  }
};

template <typename T>
void register_missing(rime::Registry& registry, const char* name) {
  if (!registry.Find(name)) registry.Register(name, new rime::Component<T>);
}

}  // namespace

// librime empties its registry when it finalises, so a core created again in the same
// process (a core swap) must register again: the registry itself says what is missing.
void register_components() {
  auto& registry = rime::Registry::instance();
  register_missing<SlotFilter>(registry, "zavo_native_slot");
  register_missing<SlotProcessor>(registry, "zavo_native_processor");
  register_missing<SlotTranslator>(registry, "zavo_native_translator");
}

void register_rime_components() { register_components(); }

rime::Engine* engine_of_context(rime::Context* ctx) {
  if (!ctx) return nullptr;
  std::lock_guard lock(engines().mutex);
  auto it = engines().live.find(ctx);
  return it == engines().live.end() ? nullptr : it->second;
}

int take_page_request(rime::Context* ctx) {
  if (!ctx) return 0;
  std::lock_guard lock(engines().mutex);
  auto it = engines().paging.find(ctx);
  if (it == engines().paging.end()) return 0;
  const int direction = it->second;
  engines().paging.erase(it);
  return direction;
}

}  // namespace zavo::input::native

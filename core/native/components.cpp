#include "core/native/components.h"

#include <rime/common.h>
#include <rime/component.h>
#include <rime/engine.h>
#include <rime/filter.h>
#include <rime/processor.h>
#include <rime/registry.h>
#include <rime/translator.h>

#include <mutex>
#include <unordered_set>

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
// session (librime's session does not expose it).
struct Engines {
  std::mutex mutex;
  std::unordered_multiset<rime::Engine*> live;
};
Engines& engines() {
  static Engines* instance = new Engines;
  return *instance;
}

class SlotProcessor : public rime::Processor {
 public:
  explicit SlotProcessor(const rime::Ticket& ticket) : rime::Processor(ticket) {
    if (engine_) {
      std::lock_guard lock(engines().mutex);
      engines().live.insert(engine_);
    }
  }
  ~SlotProcessor() override {
    if (engine_) {
      std::lock_guard lock(engines().mutex);
      auto it = engines().live.find(engine_);
      if (it != engines().live.end()) engines().live.erase(it);
    }
  }
  rime::ProcessResult ProcessKeyEvent(const rime::KeyEvent& key_event) override {
    return rime::kNoop;
  }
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
  for (rime::Engine* engine : engines().live)
    if (engine->context() == ctx) return engine;
  return nullptr;
}

}  // namespace zavo::input::native

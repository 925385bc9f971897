#include "core/native/components.h"

#include <rime/common.h>
#include <rime/component.h>
#include <rime/filter.h>
#include <rime/processor.h>
#include <rime/registry.h>
#include <rime/translator.h>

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

class SlotProcessor : public rime::Processor {
 public:
  explicit SlotProcessor(const rime::Ticket& ticket) : rime::Processor(ticket) {}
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

}  // namespace zavo::input::native

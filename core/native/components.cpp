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

bool registered = false;

}  // namespace

void register_components() {
  if (registered) return;
  registered = true;
  auto& registry = rime::Registry::instance();
  registry.Register("zavo_native_slot", new rime::Component<SlotFilter>);
  registry.Register("zavo_native_processor", new rime::Component<SlotProcessor>);
  registry.Register("zavo_native_translator", new rime::Component<SlotTranslator>);
}

void register_rime_components() { register_components(); }

}  // namespace zavo::input::native

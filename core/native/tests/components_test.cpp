/*
 * Registers the native slots with librime's component registry, finds each one by name, and drives
 * it through librime's own interfaces to show that it leaves input unchanged. Registration,
 * lookup, use and clearing run in that order, twice over, because the registry is one per process
 * and outlives a single round.
 */
#include "core/native/components.h"

#include <gtest/gtest.h>
#include <rime/component.h>
#include <rime/filter.h>
#include <rime/key_event.h>
#include <rime/processor.h>
#include <rime/registry.h>
#include <rime/segmentation.h>
#include <rime/ticket.h>
#include <rime/translation.h>
#include <rime/translator.h>

namespace zavo::input::native {
namespace {

TEST(Components, SlotsDoNothingAndComeBackAfterTheRegistryIsCleared) {
  auto& registry = rime::Registry::instance();
  // The second round starts from a cleared registry, so registration that ran just once per
  // process would fail the lookups here.
  for (int round = 0; round < 2; ++round) {
    register_components();
    register_components();  // idempotent
    auto* processor = dynamic_cast<rime::Processor::Component*>(registry.Find("zavo_native_processor"));
    auto* translator =
        dynamic_cast<rime::Translator::Component*>(registry.Find("zavo_native_translator"));
    auto* filter = dynamic_cast<rime::Filter::Component*>(registry.Find("zavo_native_slot"));
    ASSERT_TRUE(processor && translator && filter);

    // One ticket with a null engine builds all three slots, so creating them must not need an
    // engine.
    rime::Ticket ticket(nullptr, "filters", "zavo_native_slot@filter:x");
    std::unique_ptr<rime::Processor> p(processor->Create(ticket));
    EXPECT_EQ(p->ProcessKeyEvent(rime::KeyEvent('a', 0)), rime::kNoop);
    std::unique_ptr<rime::Translator> t(translator->Create(ticket));
    EXPECT_EQ(t->Query("ni", rime::Segment(0, 2)), nullptr);
    std::unique_ptr<rime::Filter> f(filter->Create(ticket));
    auto translation = rime::New<rime::FifoTranslation>();
    // Compares pointers: the filter must hand back the very translation it was given, not a
    // wrapper or an equal copy.
    EXPECT_EQ(f->Apply(translation, nullptr), translation);

    // What librime does when it finalises.
    registry.Clear();
    EXPECT_EQ(registry.Find("zavo_native_slot"), nullptr);
  }
}

}  // namespace
}  // namespace zavo::input::native

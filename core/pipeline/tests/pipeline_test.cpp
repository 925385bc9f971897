/*
 * These tests drive a Pipeline with fake sources, translators and filters and check what reaches
 * its output. Each one sets up tools, calls begin with a source and then fill with the number of
 * entries wanted; fill returns how many the output holds. Together they pin where translated items
 * enter, how far the menu is read, the order in which filters run, and what begin, reconfigure and
 * clear_tools reset.
 */
#include "core/pipeline/pipeline.h"

#include <gtest/gtest.h>

#include "core/pipeline/tests/fakes.h"

using namespace zavo::pipeline;
using namespace zavo::pipeline::testing;
using Texts = std::vector<std::string>;

namespace {

// At file scope, so it outlives each pipeline that is started with it.
const InputView kView{"ni hao", "nihao", 1};

// A translator of order n puts its items in after n menu candidates. With order 1 and the menu A,
// B, C, D, asking for 3 gives A, T, B. Equal orders keep the order in which the translators were
// added, and an order past the end of the menu still delivers its items, last.
TEST(Pipeline, TranslatorItemsEnterAfterTheirOrder) {
    struct Row {
        const char* name;
        std::vector<std::pair<Texts, int>> translators;  // items, order
        Texts menu;
        size_t ask;
        Texts expected;
    };
    const Row rows[] = {
        {"order 1 after the first", {{{"T"}, 1}}, {"A", "B", "C", "D"}, 3, {"A", "T", "B"}},
        {"order 0 before the first", {{{"T"}, 0}}, {"A", "B"}, 2, {"T", "A"}},
        {"negative order counts as 0", {{{"T"}, -4}}, {"A"}, 1, {"T"}},
        {"equal order keeps schema order",
         {{{"X1", "X2"}, 1}, {{"Y"}, 1}},
         {"A", "B"},
         5,
         {"A", "X1", "X2", "Y", "B"}},
        {"stable across orders", {{{"late"}, 2}, {{"early"}, 0}}, {"A", "B", "C"}, 5,
         {"early", "A", "B", "late", "C"}},
        {"order beyond the menu goes last", {{{"T"}, 5}}, {"A", "B"}, 10, {"A", "B", "T"}},
        {"empty menu", {{{"T"}, 3}}, {}, 4, {"T"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Pipeline p;
        for (const auto& [items, order] : row.translators) {
            p.translators.push_back(std::make_unique<FixedTranslator>(items, order));
        }
        VectorSource menu(row.menu);
        p.begin(kView, &menu);
        // The count to expect is not always `ask`: the row that asks for 10 has two menu texts and
        // one translated item, so it gets 3.
        EXPECT_EQ(p.fill(row.ask), row.expected.size());
        EXPECT_EQ(texts(p.output), row.expected);
    }
}

// Asking for 10 reads A, B and the end of the menu, and then T enters although its order 5 was not
// reached.
TEST(Pipeline, ExhaustionStopsPulling) {
    Pipeline p;
    p.translators.push_back(std::make_unique<FixedTranslator>(Texts{"T"}, 5));
    VectorSource menu({"A", "B"});
    p.begin(kView, &menu);
    EXPECT_EQ(p.fill(10), 3u);
    EXPECT_TRUE(p.exhausted);
    // Counts menu candidates only, so T is not included.
    EXPECT_EQ(p.pulled, 2u);
    const int calls = menu.calls;
    EXPECT_EQ(p.fill(20), 3u);
    // Once exhausted, a larger request must not touch the source again.
    EXPECT_EQ(menu.calls, calls);
}

// The source is read lazily: two wanted entries cost exactly two calls, with no look ahead. The
// second fill goes on from there, and its number is the total size wanted, not an addition.
TEST(Pipeline, PullsOnlyAsFarAsAsked) {
    Pipeline p;
    VectorSource menu({"A", "B", "C", "D"});
    p.begin(kView, &menu);
    EXPECT_EQ(p.fill(2), 2u);
    EXPECT_EQ(menu.calls, 2);
    EXPECT_FALSE(p.exhausted);
    EXPECT_EQ(p.fill(3), 3u);
    EXPECT_EQ(texts(p.output), (Texts{"A", "B", "C"}));
}

TEST(Pipeline, FiltersRunInSchemaOrderAndFlushDownstream) {
    Pipeline p;
    // The pipeline owns the filter from the next line on; the raw pointer stays good for reading
    // the counters as long as `p` keeps its tools.
    auto* hold = new HoldAllFilter;
    p.filters.emplace_back(hold);
    auto* tag = new TagFilter("+t");
    p.filters.emplace_back(tag);
    p.translators.push_back(std::make_unique<FixedTranslator>(Texts{"X"}, 1));
    VectorSource menu({"A", "B", "C"});
    p.begin(kView, &menu);
    // Nothing leaves the holding filter until the menu is used up.
    EXPECT_EQ(p.fill(1), 4u);
    // Three candidates and the call that found the end.
    EXPECT_EQ(menu.calls, 4);
    EXPECT_TRUE(p.exhausted);
    // What the first filter flushed passed through the second one.
    EXPECT_EQ(texts(p.output), (Texts{"A+t", "X+t", "B+t", "C+t"}));
    EXPECT_EQ(hold->flushes, 1);
    EXPECT_EQ(tag->flushes, 1);
    // At most one flush per input, however often the caller asks again.
    EXPECT_EQ(p.fill(10), 4u);
    EXPECT_EQ(hold->flushes, 1);
    // Origin and index survive holding and flushing: X is still a translator's item, and B at
    // place 2 still has its menu index 1.
    EXPECT_EQ(p.output[1].origin, kOriginTranslator);
    EXPECT_EQ(p.output[2].index, 1);
}

// A filter that declines the input gets no further calls for it, neither reset nor flush, and
// stays out of active_filters.
TEST(Pipeline, InactiveFilterIsSkipped) {
    Pipeline p;
    auto* off = new TagFilter("-off", false);
    auto* on = new TagFilter("-on");
    p.filters.emplace_back(off);
    p.filters.emplace_back(on);
    VectorSource menu({"A"});
    p.begin(kView, &menu);
    p.fill(5);
    EXPECT_EQ(texts(p.output), (Texts{"A-on"}));
    EXPECT_EQ(off->resets + off->pushes + off->flushes, 0);
    EXPECT_EQ(on->resets, 1);
    EXPECT_EQ(on->flushes, 1);
    EXPECT_EQ(p.active_filters.size(), 1u);
}

// An item can be put in at a chosen filter. From the top "x" passes both and becomes "x12", from
// position 1 "y" meets only the second, and a position past the last filter leads straight to the
// output.
TEST(Pipeline, PushUpstreamPassesEveryActiveFilter) {
    Pipeline p;
    p.filters.push_back(std::make_unique<TagFilter>("1"));
    p.filters.push_back(std::make_unique<TagFilter>("2"));
    VectorSource menu({});
    p.begin(kView, &menu);
    p.push_upstream(make_item("x"));
    p.push_from(1, make_item("y"));
    p.push_from(7, make_item("z"));
    EXPECT_EQ(texts(p.output), (Texts{"x12", "y2", "z"}));
}

// The second begin has to drop the output, the count and the exhausted flag of the first input, or
// the old A and B would show up beside C. The translator refuses the input, so its "no" never
// appears.
TEST(Pipeline, BeginRestartsAndRejectingTranslatorsAddNothing) {
    Pipeline p;
    p.translators.push_back(std::make_unique<FixedTranslator>(Texts{"no"}, 0, false));
    VectorSource first({"A", "B"});
    p.begin(kView, &first);
    p.fill(10);
    ASSERT_TRUE(p.exhausted);
    VectorSource second({"C"});
    p.begin(kView, &second);
    EXPECT_FALSE(p.exhausted);
    EXPECT_EQ(p.pulled, 0u);
    EXPECT_EQ(p.fill(10), 1u);
    EXPECT_EQ(texts(p.output), (Texts{"C"}));
}

// Repeating generation 3 configures nothing again; only the change to 4 does, once for each tool.
TEST(Pipeline, ReconfigureOncePerGeneration) {
    Pipeline p;
    auto* f = new TagFilter("");
    auto* t = new FixedTranslator({}, 0);
    p.filters.emplace_back(f);
    p.translators.emplace_back(t);
    NullHost host;
    p.reconfigure(host, 3);
    p.reconfigure(host, 3);
    EXPECT_EQ(f->configured, 1);
    EXPECT_EQ(t->configured, 1);
    p.reconfigure(host, 4);
    EXPECT_EQ(f->configured, 2);
    EXPECT_EQ(t->configured, 2);
    EXPECT_EQ(p.generation, 4u);
    EXPECT_TRUE(p.configured);
}

// After clear_tools the entry already produced still counts, but the old menu is not read any
// further, even though more is asked for.
TEST(Pipeline, ClearToolsStopsPulling) {
    Pipeline p;
    p.filters.push_back(std::make_unique<TagFilter>("!"));
    VectorSource menu({"A", "B", "C"});
    p.begin(kView, &menu);
    p.fill(1);
    p.clear_tools();
    EXPECT_TRUE(p.filters.empty());
    EXPECT_FALSE(p.configured);
    const int calls = menu.calls;
    EXPECT_EQ(p.fill(5), 1u);
    EXPECT_EQ(menu.calls, calls);
    // Without a source nothing is pulled either.
    Pipeline fresh;
    // Here begin was never called, so fill has to cope with having no source at all.
    EXPECT_EQ(fresh.fill(3), 0u);
}

}  // namespace

namespace {

// Throws on the first item with the given text, then passes everything on.
class ThrowOnceFilter : public Filter {
public:
    explicit ThrowOnceFilter(std::string text) : text_(std::move(text)) {}
    const char* name() const override { return "throw_once"; }
    void push(Item&& item, Sink& out) override {
        if (!thrown_ && item.text == text_) {
            // Set before the throw, so that a second item with the same text would pass.
            thrown_ = true;
            throw std::runtime_error("filter failed");
        }
        out.push(std::move(item));
    }

private:
    std::string text_;
    bool thrown_ = false;
};

// T has order 0 and so reaches the filter first, where it throws out of fill. If the pipeline kept
// its place on that item, the next fill would push it again, perhaps with its text already moved
// away, and an extra entry would stand before A.
TEST(Pipeline, FilterFailingOnATranslatedItemNeverSeesItAgainEmpty) {
    Pipeline p;
    p.filters.push_back(std::make_unique<ThrowOnceFilter>("T"));
    p.translators.push_back(std::make_unique<FixedTranslator>(Texts{"T"}, 0));
    VectorSource menu({"A", "B"});
    p.begin(kView, &menu);
    EXPECT_THROW(p.fill(3), std::runtime_error);
    // The failed item is gone; asking again goes on with the menu.
    p.fill(3);
    // Two entries although 3 were asked for: the failed item is neither retried nor replaced.
    EXPECT_EQ(texts(p.output), (Texts{"A", "B"}));
}

}  // namespace

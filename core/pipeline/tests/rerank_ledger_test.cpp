/*
 * These tests check the round trip through a RerankLedger: record stores an item and gives out a
 * candidate whose index is its place in the ledger, and resolve uses that index to find the full
 * entry again. They pin which fields come from the ledger, which from the reranked candidate, and
 * what becomes of candidates with an index the ledger does not know.
 */
#include "core/pipeline/rerank_ledger.h"

#include <gtest/gtest.h>

#include "core/pipeline/tests/fakes.h"

using namespace zavo::pipeline;
using zavo::logic::Cand;
using zavo::pipeline::testing::make_item;

namespace {

TEST(RerankLedger, RecordsAndResolvesInRerankedOrder) {
    RerankLedger ledger;
    Item a = make_item("A", 7);
    a.comment = "ca";
    a.modified = true;
    Item b = make_item("B", -1, kOriginTranslator);
    Item c = make_item("C", 3, kOriginWrapped);
    c.genuine_text = "genuine";
    c.pinned = true;

    Cand ca = ledger.record(std::move(a));
    Cand cb = ledger.record(std::move(b));
    Cand cc = ledger.record(std::move(c));
    // Indexes count up from 0 in the order of recording, whatever menu index the item had: A had 7
    // and gets 0.
    EXPECT_EQ(ca.index, 0);
    EXPECT_EQ(cb.index, 1);
    EXPECT_EQ(cc.index, 2);
    EXPECT_EQ(ca.text, "A");
    EXPECT_TRUE(ca.modified);
    EXPECT_TRUE(cc.pinned);
    // The entry keeps the menu position the reranker never sees.
    EXPECT_EQ(ledger.entries[0].source_index, 7);
    EXPECT_EQ(ledger.entries[0].cand.index, 7);

    // Leaves out B and swaps the others, so the result must follow the given list and not the
    // ledger.
    auto out = ledger.resolve({cc, ca});
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].cand.text, "C");
    EXPECT_EQ(out[0].source_index, 3);
    EXPECT_EQ(out[0].origin, kOriginWrapped);
    EXPECT_EQ(out[0].genuine_text, "genuine");
    EXPECT_EQ(out[1].cand.text, "A");
    EXPECT_EQ(out[1].cand.index, 7);
    EXPECT_TRUE(out[1].extra_text.empty());

    // A repeated index yields two copies; resolving leaves the ledger alone.
    EXPECT_EQ(ledger.resolve({cb, cb}).size(), 2u);
    EXPECT_EQ(ledger.entries.size(), 3u);
    EXPECT_TRUE(ledger.resolve({}).empty());
}

// The same changed candidate is resolved twice and only the modified flag differs. Without it the
// old comment stays; with it the new comment is taken, while the changed text and quality are
// still ignored.
TEST(RerankLedger, OnlyAModifiedCommentReachesTheEntry) {
    RerankLedger ledger;
    Item item = make_item("A", 0);
    item.comment = "old";
    item.quality = 2.5;
    Cand c = ledger.record(std::move(item));

    c.comment = "new";
    c.text = "changed";
    c.quality = 9;
    c.modified = false;
    EXPECT_EQ(ledger.resolve({c})[0].cand.comment, "old");
    c.modified = true;
    Entry e = ledger.resolve({c})[0];
    EXPECT_EQ(e.cand.comment, "new");
    EXPECT_EQ(e.cand.text, "A");
    EXPECT_EQ(e.cand.quality, 2.5);
}

// The ledger holds one entry, so 0 is the only known index. The values tried are a negative one,
// the first past the end and one far beyond.
TEST(RerankLedger, UnknownIndexesAreRerankerCandidates) {
    RerankLedger ledger;
    ledger.record(make_item("A", 0));
    for (int32_t index : {-1, 1, 99}) {
        SCOPED_TRACE(index);
        Cand made;
        made.text = "gen";
        made.comment = "✨";
        made.index = index;
        Entry e = ledger.resolve({made})[0];
        EXPECT_EQ(e.cand.text, "gen");
        EXPECT_EQ(e.cand.comment, "✨");
        // Whatever index the reranker gave, the entry gets -1, so it cannot be taken for a menu
        // position.
        EXPECT_EQ(e.cand.index, -1);
        EXPECT_EQ(e.source_index, -1);
        EXPECT_EQ(e.origin, kOriginReranker);
        EXPECT_TRUE(e.genuine_text.empty());
    }
}

}  // namespace

/*
 * Trees are built from short token sequences and checked for node count, links, depth, recorded
 * ends and decode count. Nodes are mostly looked up by their token path from node 0, so the tests
 * don't depend on the order in which nodes are numbered. The last test compares pointers to tell a
 * reused tree from a newly built one.
 */
#include "core/support/prefix_tree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

using zavo::PrefixTree;
using Seqs = std::vector<std::vector<int32_t>>;

namespace {

// Node index of the path of tokens from the root, or -1.
int find_path(const PrefixTree& t, const std::vector<int32_t>& path) {
    int cur = 0;
    for (int32_t tok : path) {
        int next = -1;
        for (int c : t.nodes()[cur].children) {
            // Siblings in a shared tree have distinct tokens. In an unshared one the last match
            // would win, so this helper is used on shared trees only.
            if (t.nodes()[c].token == tok) next = c;
        }
        if (next < 0) return -1;
        cur = next;
    }
    return cur;
}

TEST(PrefixTree, SharedPrefixes) {
    PrefixTree t(Seqs{{5, 6}, {5, 7}, {5}}, 32, true);
    ASSERT_EQ(t.nodes().size(), 4u);
    // Below the root only node 5 has children, which gives 1; the leaves 6 and 7 add nothing.
    EXPECT_EQ(t.decode_count(), 1);
    EXPECT_EQ(t.max_depth(), 2);
    const auto& root = t.nodes()[0];
    EXPECT_EQ(root.parent, -1);
    EXPECT_EQ(root.depth, 0);
    int five = find_path(t, {5});
    ASSERT_GT(five, 0);
    // ends holds the indexes of the sequences that finish at a node; {5} is sequence 2.
    EXPECT_EQ(t.nodes()[five].ends, std::vector<int32_t>{2});
    EXPECT_EQ(t.nodes()[five].children.size(), 2u);
    int seven = find_path(t, {5, 7});
    EXPECT_EQ(t.nodes()[seven].parent, five);
    EXPECT_EQ(t.nodes()[seven].depth, 2);
    EXPECT_EQ(t.nodes()[seven].ends, std::vector<int32_t>{1});
}

TEST(PrefixTree, UnsharedChains) {
    PrefixTree t(Seqs{{5, 6}, {5, 7}, {5}}, 32, false);
    // The root plus chains of 2, 2 and 1 nodes.
    EXPECT_EQ(t.nodes().size(), 6u);
    EXPECT_EQ(t.decode_count(), 2);
    EXPECT_EQ(t.nodes()[0].children.size(), 3u);
}

TEST(PrefixTree, LimitEmptyAndDegenerate) {
    PrefixTree cut(Seqs{{1, 2, 3}, {1, 4}, {2}}, 1, true);
    EXPECT_EQ(cut.nodes().size(), 3u);
    EXPECT_EQ(cut.max_depth(), 1);
    // Cut to one token, sequences 0 and 1 both finish at node 1, so their indexes gather there.
    EXPECT_EQ(cut.nodes()[find_path(cut, {1})].ends, (std::vector<int32_t>{0, 1}));
    EXPECT_EQ(cut.decode_count(), 0);

    PrefixTree empty(Seqs{{}, {3}}, 32, true);
    EXPECT_EQ(empty.nodes()[0].ends, std::vector<int32_t>{0});

    PrefixTree none(Seqs{{1, 2}}, 0, true);
    EXPECT_EQ(none.nodes().size(), 1u);
    EXPECT_EQ(none.nodes()[0].ends, std::vector<int32_t>{0});
    EXPECT_EQ(none.decode_count(), 0);
}

// The hashed lookup (64 sequences and up) must build the same tree as the linear one.
TEST(PrefixTree, HashedLookupMatchesLinear) {
    Seqs seqs;
    // The fourth token lies past the limit of 3 used below. Prefixes of length 1 repeat every 7
    // sequences and those of length 2 every 91, so there is something to share.
    for (int i = 0; i < 200; ++i) seqs.push_back({i % 7, i % 13, -(i % 5), i});
    Seqs small(seqs.begin(), seqs.begin() + 63);
    for (const Seqs* s : {&small, &seqs}) {
        PrefixTree t(*s, 3, true);
        // Every distinct prefix of length 1..3 is one node.
        std::set<std::vector<int32_t>> prefixes;
        for (const auto& q : *s) {
            for (size_t n = 1; n <= 3; ++n) prefixes.insert({q.begin(), q.begin() + n});
        }
        EXPECT_EQ(t.nodes().size(), prefixes.size() + 1);
        for (size_t i = 0; i < s->size(); ++i) {
            int node = find_path(t, {(*s)[i].begin(), (*s)[i].begin() + 3});
            ASSERT_GT(node, 0);
            const auto& ends = t.nodes()[node].ends;
            EXPECT_NE(std::find(ends.begin(), ends.end(), static_cast<int32_t>(i)), ends.end());
        }
    }
}

TEST(SharedWordTree, CachesLargeSetsOnly) {
    Seqs big;
    for (int i = 0; i < 20000; ++i) big.push_back({i / 100, i % 100});
    auto a = zavo::shared_word_tree(big, 8);
    auto b = zavo::shared_word_tree(big, 8);
    EXPECT_EQ(a.get(), b.get());
    EXPECT_NE(zavo::shared_word_tree(big, 1).get(), a.get());
    // {199, 99} becomes {199, 12345}: the number of sequences and nodes stays the same, so only
    // the tokens tell the two sets apart.
    big[19999][1] = 12345;
    auto c = zavo::shared_word_tree(big, 8);
    EXPECT_NE(c.get(), a.get());
    EXPECT_EQ(c->nodes().size(), a->nodes().size());
    EXPECT_GT(find_path(*c, {199, 12345}), 0);
    EXPECT_LT(find_path(*c, {199, 99}), 0);

    Seqs small(big.begin(), big.begin() + 19999);
    // 19999 sequences is one fewer than the set reused above. Both results live until the
    // comparison ends, so equal addresses could not come from freed memory.
    EXPECT_NE(zavo::shared_word_tree(small, 8).get(), zavo::shared_word_tree(small, 8).get());
}

}  // namespace

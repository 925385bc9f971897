/*
 * These tests check the key format, the eviction order of the cache and the flattened index, value
 * pairs of top_k_flat, all with literal values.
 */
#include "core/support/result_cache.h"

#include <gtest/gtest.h>

using zavo::ResultCache;

TEST(ResultCache, Keys) {
    // The literals are split because a hex escape would otherwise take the following "ab" or "c"
    // as more digits.
    EXPECT_EQ(ResultCache::make_key({2, 17}, {"ab", "c"}), "2,17,\x1f" "ab\x1f" "c");
    EXPECT_EQ(ResultCache::make_key({}, {}), "");
    EXPECT_EQ(ResultCache::make_key({}, {""}), "\x1f");
    EXPECT_EQ(ResultCache::make_key({-3}, {}), "-3,");
}

TEST(ResultCache, EvictsLeastRecentlyUsed) {
    ResultCache cache(64);
    for (int i = 0; i < 64; ++i) cache.put("k" + std::to_string(i), {double(i)});
    std::vector<double> out;
    ASSERT_TRUE(cache.get("k0", &out));  // protects k0
    EXPECT_EQ(out, std::vector<double>{0});
    // k0 was just read, so k1 is now the oldest and makes room.
    cache.put("k64", {64});
    EXPECT_EQ(cache.size(), 64u);
    EXPECT_TRUE(cache.get("k0", &out));
    EXPECT_FALSE(cache.get("k1", &out));
    EXPECT_EQ(out, std::vector<double>{0});  // a miss leaves the output alone

    // Replacing an entry makes it the most recent.
    cache.put("k2", {2.5});
    // These 62 keys push out k3 to k64. Had the put not refreshed k2, it would have gone first.
    for (int i = 65; i < 65 + 62; ++i) cache.put("k" + std::to_string(i), {1});
    EXPECT_TRUE(cache.get("k2", &out));
    EXPECT_EQ(out, std::vector<double>{2.5});

    cache.clear();
    EXPECT_EQ(cache.size(), 0u);
    EXPECT_FALSE(cache.get("k2", &out));
}

TEST(TopK, FlatPairsOfValidValues) {
    const std::vector<double> v = {0.5, -1e30, 3.0, -2.0, 1.0};
    EXPECT_EQ(zavo::top_k_flat(v, 2), (std::vector<double>{2, 3.0, 4, 1.0}));
    EXPECT_EQ(zavo::top_k_flat(v, 10), (std::vector<double>{2, 3.0, 4, 1.0, 0, 0.5, 3, -2.0}));
    EXPECT_TRUE(zavo::top_k_flat(v, 0).empty());
    EXPECT_TRUE(zavo::top_k_flat(v, -3).empty());
    // The bound is exclusive: -5e29 itself is dropped.
    EXPECT_TRUE(zavo::top_k_flat({-5e29, -1e30}, 5).empty());
    EXPECT_TRUE(zavo::top_k_flat({}, 5).empty());
}

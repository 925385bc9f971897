/*
 * Pins lua_sort to the exact arrangement it produces, not just to a sorted result: where equal
 * items end up is part of the contract tested here. Random input then checks that ordinary
 * predicates sort and that inconsistent ones still lose no element.
 */
#include "core/logic/lua_sort.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>

namespace zavo::logic {
namespace {

std::string sorted_with(std::string s, bool (*less)(char, char)) {
  std::vector<char> v(s.begin(), s.end());
  lua_sort(v, less);
  return std::string(v.begin(), v.end());
}

TEST(LuaSort, TiesLandWhereTheStepsPutThem) {
  // When nothing is ever less, all pairs tie, so the output shows purely which swaps the algorithm
  // makes. A different pivot choice or scan order would change these strings.
  auto never = [](char, char) { return false; };
  EXPECT_EQ(sorted_with("ABCD", never), "ACBD");
  EXPECT_EQ(sorted_with("ABCDE", never), "ADCBE");
  EXPECT_EQ(sorted_with("ABCDEF", never), "ADECBF");
  EXPECT_EQ(sorted_with("ABCDEFG", never), "AEFDBCG");
  EXPECT_EQ(sorted_with("ABCDEFGH", never), "AEFGDBCH");
}

TEST(LuaSort, SmallInputs) {
  int calls = 0;
  std::vector<int> empty, one{7}, two{1, 2};
  auto count = [&](int x, int y) {
    ++calls;
    return x > y;
  };
  lua_sort(empty, count);
  lua_sort(one, count);
  EXPECT_EQ(calls, 0);
  lua_sort(two, count);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(two, (std::vector<int>{2, 1}));
}

TEST(LuaSort, UnstableOnEqualKeys) {
  std::vector<std::pair<int, char>> v{{1, 'a'}, {2, 'b'}, {1, 'c'}, {2, 'd'}, {1, 'e'}};
  lua_sort(v, [](const auto& x, const auto& y) { return x.first > y.first; });
  // A stable sort would put b before d.
  std::vector<std::pair<int, char>> want{{2, 'd'}, {2, 'b'}, {1, 'a'}, {1, 'c'}, {1, 'e'}};
  EXPECT_EQ(v, want);
}

TEST(LuaSort, SortsAndPermutesWhateverThePredicate) {
  std::mt19937 rng(7);
  for (int n : {3, 4, 9, 33, 200}) {
    std::vector<int> v(n);
    // With 17 possible values, the runs of 33 and 200 are certain to contain duplicates.
    for (auto& x : v) x = static_cast<int>(rng() % 17);
    auto sorted = v;
    lua_sort(sorted, [](int x, int y) { return x < y; });
    EXPECT_TRUE(std::is_sorted(sorted.begin(), sorted.end()));
    // A predicate that is no order (<=) must still give a permutation and stay in bounds.
    auto odd = v;
    lua_sort(odd, [](int x, int y) { return x <= y; });
    // Sorting both sides leaves a pure comparison of contents.
    std::sort(odd.begin(), odd.end());
    std::sort(v.begin(), v.end());
    EXPECT_EQ(odd, v);
    auto always = v;
    lua_sort(always, [](int, int) { return true; });
    std::sort(always.begin(), always.end());
    EXPECT_EQ(always, v);
  }
}

}  // namespace
}  // namespace zavo::logic

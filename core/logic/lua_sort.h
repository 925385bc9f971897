#pragma once

// The one sort behind every final order of the reranking logic. It follows the table sort of the
// scripting filter the reranking was tuned on, step by step (median of three, middle pivot, no
// randomisation), because menus depend on where ties end up. Not stable; never replace it by a
// library sort.

#include <cstddef>
#include <utility>
#include <vector>

namespace zavo::logic {

namespace lua_sort_detail {

// Positions are 1-based: a(k) is v[k - 1].
template <typename T, typename Less>
void sort_range(std::vector<T>& v, Less& less, size_t lo, size_t up) {
  auto a = [&v](size_t k) -> T& { return v[k - 1]; };
  auto swap_at = [&](size_t x, size_t y) { std::swap(a(x), a(y)); };
  while (lo < up) {
    if (less(a(up), a(lo))) swap_at(lo, up);
    if (up - lo == 1) return;
    size_t p = (lo + up) / 2;
    if (less(a(p), a(lo))) {
      swap_at(p, lo);
    } else if (less(a(up), a(p))) {
      swap_at(p, up);
    }
    if (up - lo == 2) return;
    swap_at(p, up - 1);
    const T pivot = a(up - 1);
    size_t i = lo, j = up - 1, k = 0;
    for (;;) {
      ++i;
      bool ran_out = false;
      while (less(a(i), pivot)) {
        ++i;
        // Only a predicate that is no strict order gets here; stay inside the range.
        if (i == up) {
          ran_out = true;
          break;
        }
      }
      if (ran_out) {
        k = up - 1;
        break;
      }
      for (;;) {
        --j;
        if (j < i || !less(pivot, a(j))) break;
      }
      if (j < i) {
        swap_at(up - 1, i);
        k = i;
        break;
      }
      swap_at(i, j);
    }
    // Recurse into the smaller part, loop on the larger one.
    if (k - lo < up - k) {
      if (k > lo) sort_range(v, less, lo, k - 1);
      lo = k + 1;
    } else {
      sort_range(v, less, k + 1, up);
      up = k - 1;
    }
  }
}

}  // namespace lua_sort_detail

// Sorts v in place; less(x, y) is true when x goes before y.
template <typename T, typename Less>
void lua_sort(std::vector<T>& v, Less less) {
  if (v.size() < 2) return;
  lua_sort_detail::sort_range(v, less, 1, v.size());
}

}  // namespace zavo::logic

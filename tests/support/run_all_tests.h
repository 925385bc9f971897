// How every gtest binary ends its run; a binary with a main of its own returns run_all_tests().
#pragma once

#include <gtest/gtest.h>

#include <cstdio>

namespace zavo {

// What a run returns when every test it chose skipped: ctest then reports a skip, not a pass.
inline constexpr int kAllSkipped = 77;

// RUN_ALL_TESTS(), except that a run that chose tests and skipped every one returns kAllSkipped,
// and one that chose no test fails: an entry whose filter no longer matches has checked nothing.
inline int run_all_tests() {
  const int rc = RUN_ALL_TESTS();
  const ::testing::UnitTest& run = *::testing::UnitTest::GetInstance();
  if (rc == 0 && run.test_to_run_count() == 0 && !GTEST_FLAG_GET(list_tests)) {
    std::fprintf(stderr, "no test matches the filter \"%s\"\n", GTEST_FLAG_GET(filter).c_str());
    return 1;
  }
  if (rc == 0 && run.test_to_run_count() > 0 && run.skipped_test_count() == run.test_to_run_count())
    return kAllSkipped;
  return rc;
}

}  // namespace zavo

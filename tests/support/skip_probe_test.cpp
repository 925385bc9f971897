// A binary for checking the shared main's exit codes: one test of each outcome, picked by filter.
#include <gtest/gtest.h>

TEST(Probe, Skips) { GTEST_SKIP() << "nothing to check here"; }
TEST(Probe, Passes) { SUCCEED(); }
TEST(Probe, Fails) { ADD_FAILURE() << "as asked"; }
TEST(Probe, SkipsAfterAFailure) {
  ADD_FAILURE() << "as asked";
  GTEST_SKIP();
}

#include "platform/sys/thread_waits.h"

#include <gtest/gtest.h>

namespace {

// main() ran the call before the tests: started without a policy the program came back with
// the passive one; started with one of the user's, it kept it.
TEST(ThreadWaits, TheProgramRunsWithAWaitPolicy) {
  const char* spin = getenv("GOMP_SPINCOUNT");
  const char* policy = getenv("OMP_WAIT_POLICY");
  if (spin) {
    EXPECT_EQ(policy, nullptr);
    EXPECT_STREQ(spin, "5");
  } else {
    ASSERT_NE(policy, nullptr);
    EXPECT_STREQ(policy, "PASSIVE");
  }
}

}  // namespace

int main(int argc, char** argv) {
  zavo::platform::sys::use_passive_thread_waits(argv);
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}

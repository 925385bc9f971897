#include "platform/sys/thread_waits.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/run_all_tests.h"

namespace {

// main() ran the call before the tests: started without a setting the program came back with
// the short spin count; started with one of the user's, it kept it.
TEST(ThreadWaits, TheProgramRunsWithABoundedSpin) {
  const char* spin = getenv("GOMP_SPINCOUNT");
  const char* policy = getenv("OMP_WAIT_POLICY");
  ASSERT_NE(spin, nullptr);
  if (std::string(spin) == "5") {
    EXPECT_EQ(policy, nullptr);  // the user's own count
  } else {
    EXPECT_STREQ(spin, zavo::platform::sys::kModelThreadSpins);
  }
}

}  // namespace

int main(int argc, char** argv) {
  zavo::platform::sys::use_short_thread_spins(argv);
  testing::InitGoogleTest(&argc, argv);
  return zavo::run_all_tests();
}

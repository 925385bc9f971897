// The main of the gtest binaries: gtest's own, with a skip code for a run that only skipped.
#include "tests/support/run_all_tests.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  return zavo::run_all_tests();
}

#include <gtest/gtest.h>
TEST(TwoDevices, Placeholder) {}

#include <gtest/gtest.h>

#include <cstring>

#include "core/api/tests/harness.h"
#include "core/include/zavo_core.h"

namespace zavo::test {
namespace {

// A created core is reachable from device sync: a handle builds, names an identity and stops.
TEST(SyncLink, CoreReachesDeviceSync) {
  CoreHarness h;
  ZavoSync* sync = nullptr;
  ASSERT_EQ(zavo_sync_create(h.core(), "desk", "linux", nullptr, nullptr, &sync), ZAVO_STATUS_OK);
  ASSERT_NE(sync, nullptr);
  char* json = nullptr;
  ASSERT_EQ(zavo_sync_identity_json(sync, &json), ZAVO_STATUS_OK);
  ASSERT_NE(json, nullptr);
  EXPECT_NE(std::strstr(json, "\"name\":\"desk\""), nullptr) << json;
  zavo_string_free(json);
  zavo_sync_destroy(sync);
}

}  // namespace
}  // namespace zavo::test

/*
 * Checks how long cached_filter_config keeps serving a loaded FilterConfig: until
 * RuntimeOverrides::notify_changed makes it look again or reset_configs drops it. The fixture's
 * host supplies the schema values and the user directory. The cached state outlives a test, so the
 * fixture resets it before and after.
 */
#include "core/logic/filter_config_cache.h"

#include <gtest/gtest.h>

#include <fstream>

#include "core/logic/overrides.h"
#include "core/logic/shared.h"
#include "core/logic/tests/fakes.h"

namespace zavo::logic {
namespace {

class ConfigCacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_configs();
    host_.user = dir_.path();
    host_.cfg.ints["llm_rerank/gen_k"] = 4;
    host_.cfg.strings["translator/dictionary"] = "rime_ice";
  }
  void TearDown() override { reset_configs(); }
  fakes::TempDir dir_;
  fakes::FakeHost host_;
};

TEST_F(ConfigCacheTest, CachedUntilSomethingMoves) {
  EXPECT_EQ(cached_filter_config(host_).gen_k, 4);
  EXPECT_EQ(shared().dictionary, "rime_ice");
  // Planted as a marker: once changed values are loaded, the check below expects it to be gone.
  shared().cache = FilterCache{};
  // A redeploy changed the schema: the cache alone would keep the old value.
  host_.cfg.ints["llm_rerank/gen_k"] = 6;
  EXPECT_EQ(cached_filter_config(host_).gen_k, 4);
  RuntimeOverrides::notify_changed();
  EXPECT_EQ(cached_filter_config(host_).gen_k, 6);
  EXPECT_FALSE(shared().cache.has_value());

  host_.cfg.ints["llm_rerank/gen_k"] = 8;
  reset_configs();
  EXPECT_EQ(cached_filter_config(host_).gen_k, 8);
}

TEST_F(ConfigCacheTest, OverridesReachTheFilter) {
  const FilterConfig& first = cached_filter_config(host_);
  EXPECT_EQ(first.gen_k, 4);
  // This file takes precedence over the schema's 4 after the notification.
  std::ofstream(dir_.file("zavo_settings.yaml")) << "patch:\n  llm_rerank/gen_k: 9\n";
  RuntimeOverrides::notify_changed();
  EXPECT_EQ(cached_filter_config(host_).gen_k, 9);
  // Another schema has its own entry.
  host_.schema = "other";
  // With the schema's numbers gone, 9 shows that the override reaches the new schema's entry too.
  host_.cfg.ints.clear();
  EXPECT_EQ(cached_filter_config(host_).gen_k, 9);
  host_.schema = "rime_ice";
  EXPECT_EQ(cached_filter_config(host_).gen_k, 9);
}

}  // namespace
}  // namespace zavo::logic

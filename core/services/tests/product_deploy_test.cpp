// The settings patch over the product's own schema and the Debian pinyin table, once that schema
// pulls the patch in.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <rime_api.h>

#include "core/include/zavo_settings.h"
#include "core/services/tests/temp_dir.h"

using zavo::input::testing::TempDir;

TEST(ProductDeploy, FuzzyPairReachesTheProductSchema) {
  const std::string data = std::string(ZAVO_SOURCE_DIR) + "/data";
  const std::string table = "/usr/share/rime-data/pinyin_simp.dict.yaml";
  TempDir shared, user;
  // The product data and the system table may be absent on a machine, so a missing file skips the
  // test instead of failing it.
  for (const char* f : {"default.yaml", "rime_ice.schema.yaml", "rime_ice.dict.yaml"}) {
    if (!std::filesystem::exists(data + "/" + f)) GTEST_SKIP() << "no " << f << " in data/";
    std::filesystem::copy_file(data + "/" + f, shared.file(f));
  }
  // Without this reference librime would not apply the settings file, and the checks on the
  // algebra could not hold.
  if (shared.read("rime_ice.schema.yaml").find("zavo_settings:/patch") == std::string::npos)
    GTEST_SKIP() << "the product schema does not pull in zavo_settings.yaml yet";
  if (!std::filesystem::exists(table)) GTEST_SKIP() << "no " << table;
  std::filesystem::copy_file(table, shared.file("pinyin_simp.dict.yaml"));

  char* err = nullptr;
  // The settings must be on disk before deploy(), which reads them while it builds the schema.
  ASSERT_EQ(zavo_settings_write_json(user.path().c_str(),
                                     "{\"llm_rerank/unified/fp\":true,\"zavo_fuzzy/nl\":true}", &err),
            0u);
  RimeApi* rime = rime_get_api();
  ASSERT_NE(rime, nullptr);
  std::string log_dir = user.file("log");
  std::filesystem::create_directories(log_dir);
  RIME_STRUCT(RimeTraits, traits);
  traits.shared_data_dir = shared.path().c_str();
  traits.user_data_dir = user.path().c_str();
  traits.app_name = "rime.zavo-settings-test";
  traits.min_log_level = 2;
  traits.log_dir = log_dir.c_str();
  rime->setup(&traits);
  rime->initialize(&traits);
  rime->deployer_initialize(&traits);
  ASSERT_TRUE(rime->deploy());
  RimeConfig config = {nullptr};
  ASSERT_TRUE(rime->schema_open("rime_ice", &config));
  std::vector<std::string> algebra;
  size_t n = rime->config_list_size(&config, "speller/algebra");
  for (size_t i = 0; i < n; ++i) {
    const char* r = rime->config_get_cstring(&config, ("speller/algebra/@" + std::to_string(i)).c_str());
    algebra.emplace_back(r ? r : "");
  }
  // At least three entries mean that a rule besides the two fuzzy ones is present, and the
  // subtraction below cannot wrap around.
  ASSERT_GE(algebra.size(), 3u);
  // The single nl switch yields two rules at the end of the list, one for each direction: the
  // first lets lan be typed as nan, the second the reverse.
  EXPECT_EQ(algebra[algebra.size() - 2], "derive/^l/n/");
  EXPECT_EQ(algebra.back(), "derive/^n/l/");
  Bool on = False;
  // Only zavo_fuzzy/nl was written; the enabling flag has to come along with it.
  EXPECT_TRUE(rime->config_get_bool(&config, "zavo_fuzzy/enabled", &on));
  EXPECT_TRUE(on);
  rime->config_close(&config);
  rime->finalize();
}

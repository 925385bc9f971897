// A setting written through the settings entry point reaches the deployed product schema: only
// the C interface, over the assembled shared data of this build.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "core/api/tests/harness.h"
#include "core/include/zavo_core.h"

namespace zavo::test {
namespace {

std::string build_shared() { return std::string(ZAVO_BINARY_DIR) + "/shared"; }

std::string config_json(ZavoCore* core, const char* key) {
  char* json = nullptr;
  EXPECT_EQ(zavo_core_config_get_json(core, "rime_ice.schema", key, &json), ZAVO_STATUS_OK) << key;
  std::string text = json ? json : "";
  zavo_string_free(json);
  return text;
}

TEST(SettingsDeploy, FuzzyPairReachesTheDeployedSchema) {
  for (const char* f : {"rime_ice.schema.yaml", "rime_ice.dict.yaml", "pinyin_simp.dict.yaml"})
    if (!std::filesystem::exists(build_shared() + "/" + f))
      GTEST_SKIP() << "no " << f << " in the assembled shared data";
  CoreHarness h(build_shared());
  ASSERT_NE(h.core(), nullptr);
  ASSERT_EQ(zavo_core_deploy_state(h.core()), ZAVO_DEPLOY_IDLE);
  // Before the change the schema's own algebra has no l/n rule.
  EXPECT_EQ(config_json(h.core(), "speller/algebra").find("derive/^l/n/"), std::string::npos);

  char* err = nullptr;
  ASSERT_EQ(zavo_settings_write_json(h.user().str().c_str(),
                                     R"({"llm_rerank/unified/fp":true,"zavo_fuzzy/nl":true})",
                                     &err),
            ZAVO_STATUS_OK)
      << (err ? err : "");
  zavo_string_free(err);
  ASSERT_TRUE(std::filesystem::exists(h.user().path() / "zavo_settings.yaml"));

  h.recorder().clear();
  ASSERT_EQ(zavo_core_deploy(h.core(), true), ZAVO_STATUS_OK);
  ASSERT_TRUE(h.recorder().wait_for(ZAVO_EVENT_DEPLOY_SUCCESS));
  h.wait_idle();
  EXPECT_EQ(h.recorder().count(ZAVO_EVENT_DEPLOY_FAILURE), 0);
  EXPECT_EQ(zavo_core_deploy_state(h.core()), ZAVO_DEPLOY_IDLE);

  // The patch appends the pair to the schema's own rules, in order.
  const std::string algebra = config_json(h.core(), "speller/algebra");
  const auto own = algebra.find("abbrev/^([a-z]).+$/$1/");
  const auto ln = algebra.find("derive/^l/n/");
  const auto nl = algebra.find("derive/^n/l/");
  EXPECT_NE(own, std::string::npos) << algebra;
  ASSERT_NE(ln, std::string::npos) << algebra;
  ASSERT_NE(nl, std::string::npos) << algebra;
  EXPECT_LT(own, ln);
  EXPECT_LT(ln, nl);
  EXPECT_NE(config_json(h.core(), "zavo_fuzzy").find("true"), std::string::npos);

  // And the engine uses it: "lihao" now offers what "nihao" does.
  ZavoSession* session = nullptr;
  ASSERT_EQ(zavo_session_create(h.core(), &session), ZAVO_STATUS_OK);
  Snap snap;
  ZavoHostInfo host{};
  host.struct_size = sizeof host;
  host.app_id = "settings.deploy.test";
  ASSERT_EQ(zavo_session_activate(session, &host, snap.out()), ZAVO_STATUS_OK);
  type(session, "lihao", snap);
  bool found = false;
  for (uint32_t i = 0; snap.s && i < snap->candidate_count; ++i)
    found = found || std::string(snap->candidates[i].text) == "你好";
  EXPECT_TRUE(found);
  zavo_session_destroy(session);
}

// A shuangpin layout replaces the schema's algebra and points the punctuator at the V-symbols
// file that the shared data carries.
TEST(SettingsDeploy, ShuangpinLayoutDeploysWithItsSymbols) {
  for (const char* f : {"rime_ice.schema.yaml", "symbols_caps_v.yaml", "pinyin_simp.dict.yaml"})
    if (!std::filesystem::exists(build_shared() + "/" + f))
      GTEST_SKIP() << "no " << f << " in the assembled shared data";
  CoreHarness h(build_shared());
  ASSERT_NE(h.core(), nullptr);
  char* err = nullptr;
  ASSERT_EQ(zavo_settings_write_json(
                h.user().str().c_str(),
                R"({"llm_rerank/unified/fp":true,"zavo_fuzzy/nl":true,"zavo_shuangpin/scheme":1})",
                &err),
            ZAVO_STATUS_OK)
      << (err ? err : "");
  zavo_string_free(err);
  h.recorder().clear();
  ASSERT_EQ(zavo_core_deploy(h.core(), false), ZAVO_STATUS_OK);
  ASSERT_TRUE(h.recorder().wait_for(ZAVO_EVENT_DEPLOY_SUCCESS));
  h.wait_idle();
  const std::string algebra = config_json(h.core(), "speller/algebra");
  EXPECT_EQ(algebra.rfind(R"(["derive/^l/n/","derive/^n/l/",)", 0), 0u) << algebra;
  EXPECT_EQ(algebra.find("abbrev/^([a-z]).+$/$1/"), std::string::npos) << algebra;
  EXPECT_NE(config_json(h.core(), "punctuator/symbols").find("\"V1\""), std::string::npos);
}

}  // namespace
}  // namespace zavo::test

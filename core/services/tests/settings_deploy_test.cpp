// The settings patch as librime sees it: a real deployment over a small schema.
#include <gtest/gtest.h>

#include <sys/time.h>

#include <filesystem>
#include <string>
#include <vector>

#include <rime_api.h>

#include "core/include/zavo_settings.h"
#include "core/logic/shuangpin/schemes.h"
#include "core/services/settings/writer.h"
#include "core/services/tests/temp_dir.h"

using zavo::input::testing::TempDir;

namespace {

// Holds one librime instance with one shared and one user directory for the whole suite, since the
// engine is set up once per process. Files written by a test therefore stay for later deployments.
class SettingsDeploy : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    rime_ = rime_get_api();
    ASSERT_NE(rime_, nullptr);
    shared_ = new TempDir;
    user_ = new TempDir;
    for (const char* f : {"rime_ice.schema.yaml", "rime_ice.dict.yaml", "default.yaml",
                          "symbols_caps_v.yaml"}) {
      std::filesystem::copy_file(std::string(ZAVO_SOURCE_DIR) + "/core/services/tests/data/" + f,
                                 shared_->file(f));
    }
    log_dir_ = user_->file("log");
    // The directories and the log path are kept in static members because traits only carries
    // pointers to their characters.
    std::filesystem::create_directories(log_dir_);
    RIME_STRUCT(RimeTraits, traits);
    traits.shared_data_dir = shared_->path().c_str();
    traits.user_data_dir = user_->path().c_str();
    traits.app_name = "rime.zavo-settings-test";
    traits.distribution_name = "Zavo";
    traits.distribution_code_name = "zavo";
    traits.distribution_version = "0";
    traits.min_log_level = 2;
    traits.log_dir = log_dir_.c_str();
    rime_->setup(&traits);
    rime_->initialize(&traits);
    rime_->deployer_initialize(&traits);  // the deployment tasks
  }

  static void TearDownTestSuite() {
    // The engine is shut down first, while the directories it works in still exist.
    rime_->finalize();
    delete user_;
    delete shared_;
  }

  // Deploys and opens the built schema configuration.
  bool deploy(RimeConfig* config) {
    if (!rime_->deploy()) return false;
    // On success the configuration is open, and the caller has to close it before it is opened
    // again.
    return rime_->schema_open("rime_ice", config);
  }

  // Reads a list entry by entry through paths such as speller/algebra/@0. An absent list gives an
  // empty vector, and an entry without a string gives a marker that differs from an empty string.
  static std::vector<std::string> list(RimeConfig* config, const std::string& key) {
    std::vector<std::string> out;
    size_t n = rime_->config_list_size(config, key.c_str());
    for (size_t i = 0; i < n; ++i) {
      const char* s = rime_->config_get_cstring(config, (key + "/@" + std::to_string(i)).c_str());
      out.emplace_back(s ? s : "<null>");
    }
    return out;
  }

  // librime rebuilds what changed by whole-second timestamps; move the file clearly ahead.
  static void touch_ahead(const std::string& path, int seconds) {
    struct timeval now;
    gettimeofday(&now, nullptr);
    struct timeval times[2] = {{now.tv_sec + seconds, 0}, {now.tv_sec + seconds, 0}};
    utimes(path.c_str(), times);
  }

  static RimeApi* rime_;
  static TempDir* shared_;
  static TempDir* user_;
  static std::string log_dir_;
};

RimeApi* SettingsDeploy::rime_ = nullptr;
TempDir* SettingsDeploy::shared_ = nullptr;
TempDir* SettingsDeploy::user_ = nullptr;
std::string SettingsDeploy::log_dir_;

TEST_F(SettingsDeploy, PatchFilesReachTheBuiltSchema) {
  // Sets a value that the settings also set, and a page size that they do not, to show both the
  // order of the two patches and that the custom file still applies.
  user_->write("rime_ice.custom.yaml", "patch:\n  llm_rerank/max_candidates: 7\n  menu/page_size: 6\n");
  char* err = nullptr;
  ASSERT_EQ(zavo_settings_write_json(user_->path().c_str(),
                                     "{\"llm_rerank/unified/fp\":true,\"zavo_fuzzy/nl\":true,"
                                     "\"llm_rerank/max_candidates\":12}",
                                     &err),
            0u);
  // Comes before the deployment, because a patch has an effect only while the schema is being
  // built.
  ASSERT_TRUE(zavo::input::settings::sync_grammar_patch(user_->path(), shared_->path()));
  RimeConfig config = {nullptr};
  ASSERT_TRUE(deploy(&config));
  // The fuzzy rules are appended after the erase and abbrev rules, which keep their places.
  EXPECT_EQ(list(&config, "speller/algebra"),
            (std::vector<std::string>{"erase/^xx$/", "abbrev/^([a-z]).+$/$1/", "derive/^l/n/",
                                      "derive/^n/l/"}));
  Bool on = False;
  EXPECT_TRUE(rime_->config_get_bool(&config, "zavo_fuzzy/enabled", &on));
  EXPECT_TRUE(on);
  double penalty = 0;
  EXPECT_TRUE(rime_->config_get_double(&config, "llm_rerank/unified/fp", &penalty));
  // The setting was written as true, yet the schema holds a number: the writer turns this switch
  // into the value 2.0.
  EXPECT_EQ(penalty, 2.0);
  int max = 0;
  EXPECT_TRUE(rime_->config_get_int(&config, "llm_rerank/max_candidates", &max));
  EXPECT_EQ(max, 12);  // the settings patch comes after the custom file
  int page = 0;
  EXPECT_TRUE(rime_->config_get_int(&config, "menu/page_size", &page));
  EXPECT_EQ(page, 6);
  // Starts as True so that a False afterwards can only come from the configuration; the flag above
  // starts as False for the same reason.
  Bool suggestions = True;
  EXPECT_TRUE(rime_->config_get_bool(&config, "translator/contextual_suggestions", &suggestions));
  EXPECT_FALSE(suggestions);
  const char* language = rime_->config_get_cstring(&config, "grammar/language");
  EXPECT_STREQ(language, "");
  rime_->config_close(&config);

  // This write names the scheme alone, but the fuzzy rules are expected again below, so a write
  // must keep the settings stored earlier.
  ASSERT_EQ(zavo_settings_write_json(user_->path().c_str(), "{\"zavo_shuangpin/scheme\":1}", &err),
            0u);
  // Both deployments can fall within one second, and the second one would then keep the schema
  // built by the first.
  touch_ahead(user_->file("zavo_settings.yaml"), 5);
  ASSERT_TRUE(deploy(&config));
  // The setting counts from 1 and the table from 0, so scheme 1 is the entry at index 0.
  const auto& flypy = zavo::logic::shuangpin::kSchemes[0];
  // Algebra rules run in order. The fuzzy pair must come first, while syllables are still spelled
  // in pinyin; after the scheme's rules have rewritten them to key codes, a leading l or n would
  // no longer mean the same. The former erase and abbrev rules are gone, as the scheme brings its
  // own list.
  std::vector<std::string> algebra{"derive/^l/n/", "derive/^n/l/"};
  algebra.insert(algebra.end(), flypy.algebra, flypy.algebra + flypy.algebra_count);
  EXPECT_EQ(list(&config, "speller/algebra"), algebra);
  EXPECT_EQ(list(&config, "translator/preedit_format"),
            std::vector<std::string>(flypy.preedit, flypy.preedit + flypy.preedit_count));
  const char* alphabet = rime_->config_get_cstring(&config, "speller/alphabet");
  // The string belongs to the open configuration, so it is compared before config_close.
  EXPECT_STREQ(alphabet, flypy.alphabet);
  // The built schema also records by name which scheme it was compiled for.
  EXPECT_EQ(list(&config, "zavo_shuangpin/compiled"), std::vector<std::string>{"flypy"});
  EXPECT_EQ(list(&config, "punctuator/symbols/fh"), (std::vector<std::string>{"©", "®"}));
  const char* date = rime_->config_get_cstring(&config, "date_translator/date");
  EXPECT_STREQ(date, "date");
  rime_->config_close(&config);
}

}  // namespace

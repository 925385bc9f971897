// The C interface's argument checks, handshake and core-level answers.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "core/api/core.h"
#include "core/api/rime_core.h"
#include "core/api/tests/harness.h"
#include "core/pipeline/engine/engine.h"

namespace zavo::test {
namespace {

TEST(Handshake, VersionsAndRecordSizes) {
  ZavoBuildInfo info{};
  info.struct_size = 40;
  // A wrong version is refused, yet the record is filled, so a caller can read which version the
  // core speaks.
  EXPECT_EQ(zavo_core_handshake(2, &info), ZAVO_STATUS_ABI_MISMATCH);
  EXPECT_EQ(info.abi_version, 1u);
  EXPECT_STREQ(info.core_version, "0.1.0");

  unsigned char raw[40];
  // The 0xAB fill shows which bytes a call writes; a refused record of 33 bytes must keep the
  // pattern past the first four, which hold the size set here.
  std::memset(raw, 0xAB, sizeof raw);
  auto* small = reinterpret_cast<ZavoBuildInfo*>(raw);
  small->struct_size = 33;
  EXPECT_EQ(zavo_core_handshake(1, small), ZAVO_STATUS_INVALID_ARGUMENT);
  for (size_t i = 4; i < sizeof raw; ++i) ASSERT_EQ(raw[i], 0xAB) << i;

  // One byte more than the refused 33 is enough: a record may be shorter than the 40 bytes of this
  // buffer and still be filled.
  small->struct_size = 34;
  EXPECT_EQ(zavo_core_handshake(1, small), ZAVO_STATUS_OK);
  EXPECT_TRUE(small->has_rime);
  EXPECT_TRUE(small->has_ai);
  ASSERT_NE(small->librime_version, nullptr);
  EXPECT_STREQ(small->librime_version, zavo::input::rime_build_version());
  EXPECT_EQ(std::strlen(small->git_commit), 12u);

  // Without a record the call is a plain version check.
  EXPECT_EQ(zavo_core_handshake(1, nullptr), ZAVO_STATUS_OK);
}

TEST(Interface, NullHandlesAndArguments) {
  EXPECT_EQ(zavo_core_deploy_state(nullptr), ZAVO_DEPLOY_IDLE);
  EXPECT_FALSE(zavo_core_is_maintaining(nullptr));
  EXPECT_EQ(zavo_core_deploy(nullptr, false), ZAVO_STATUS_INVALID_ARGUMENT);
  EXPECT_EQ(zavo_core_sync_user_data(nullptr), ZAVO_STATUS_INVALID_ARGUMENT);
  EXPECT_EQ(zavo_core_reload_settings(nullptr), ZAVO_STATUS_INVALID_ARGUMENT);
  // A non-null start value gives the check its meaning: a refused call must still set its output
  // to null, so that a caller is not left with a stale pointer to use or free.
  char* json = reinterpret_cast<char*>(1);
  EXPECT_EQ(zavo_core_diagnostics_json(nullptr, &json), ZAVO_STATUS_INVALID_ARGUMENT);
  EXPECT_EQ(json, nullptr);
  json = reinterpret_cast<char*>(1);
  EXPECT_EQ(zavo_core_config_get_json(nullptr, "default", nullptr, &json),
            ZAVO_STATUS_INVALID_ARGUMENT);
  EXPECT_EQ(json, nullptr);
  EXPECT_EQ(zavo_core_schema_list_json(nullptr, nullptr), ZAVO_STATUS_INVALID_ARGUMENT);
  ZavoSession* session = reinterpret_cast<ZavoSession*>(1);
  EXPECT_EQ(zavo_session_create(nullptr, &session), ZAVO_STATUS_INVALID_ARGUMENT);
  EXPECT_EQ(session, nullptr);
  const ZavoSnapshot* snap = reinterpret_cast<const ZavoSnapshot*>(1);
  EXPECT_EQ(zavo_session_process_key(nullptr, 'a', 0, &snap), ZAVO_STATUS_INVALID_ARGUMENT);
  EXPECT_EQ(snap, nullptr);
  EXPECT_EQ(zavo_session_command(nullptr, 1, 0, nullptr), ZAVO_STATUS_INVALID_ARGUMENT);
  // These return nothing; that the test gets past them shows null is accepted, which Snap relies
  // on when it releases an empty snapshot.
  zavo_session_destroy(nullptr);
  zavo_core_destroy(nullptr);
  zavo_string_free(nullptr);
  zavo_snapshot_release(nullptr);
}

TEST(Interface, CreateChecksTheRecordBeforeTouchingAnything) {
  TempDir tmp;
  const std::string user = (tmp.path() / "user").string();
  const std::string shared = fixture_shared();
  ZavoCoreConfig config{};
  // A size the core does not accept, with both folders given, so the size alone is the reason for
  // the refusal.
  config.struct_size = 80;
  config.shared_data_dir = shared.c_str();
  config.user_data_dir = user.c_str();
  ZavoCore* core = reinterpret_cast<ZavoCore*>(1);
  EXPECT_EQ(zavo_core_create(&config, &core), ZAVO_STATUS_INVALID_ARGUMENT);
  EXPECT_EQ(core, nullptr);
  // user lies below the temporary folder and was not created beforehand; a refused record must not
  // make it appear.
  EXPECT_FALSE(std::filesystem::exists(user));
  config.struct_size = sizeof config;
  config.user_data_dir = nullptr;
  EXPECT_EQ(zavo_core_create(&config, &core), ZAVO_STATUS_INVALID_ARGUMENT);
  EXPECT_EQ(zavo_core_create(&config, nullptr), ZAVO_STATUS_INVALID_ARGUMENT);
}

TEST(Interface, FailedLibrimeStartLeavesNoEngineEnabled) {
  TempDir tmp;
  const std::string user = tmp.str(), shared = fixture_shared();
  ZavoCoreConfig config{};
  config.struct_size = sizeof config;
  config.shared_data_dir = shared.c_str();
  config.user_data_dir = user.c_str();
  zavo::input::rime_api_hide_for_test(true);
  ZavoCore* core = nullptr;
  const ZavoStatus status = zavo_core_create(&config, &core);
  // Undone before the first check: the switch takes no core, so it would otherwise carry over into
  // later tests in this process.
  zavo::input::rime_api_hide_for_test(false);
  EXPECT_EQ(status, ZAVO_STATUS_INTERNAL);
  EXPECT_EQ(core, nullptr);
  // The breaker had allowed the engine when it started; that is undone.
  EXPECT_FALSE(zavo::shared_engine().enabled());
}

TEST(Interface, CoreLevelAnswers) {
  CoreHarness h;
  // The breaker's files go to the user folder when no state folder is given.
  EXPECT_TRUE(std::filesystem::is_directory(h.user().path()));

  unsigned char raw[48];
  std::memset(raw, 0xCD, sizeof raw);
  auto* status = reinterpret_cast<ZavoAiStatus*>(raw);
  // The buffer has 48 bytes but the record claims 32, so bytes 32 to 47 must keep the 0xCD fill; a
  // claim of 16 is refused below.
  status->struct_size = 32;
  ASSERT_EQ(zavo_core_ai_get_status(h.core(), status), ZAVO_STATUS_OK);
  for (size_t i = 32; i < sizeof raw; ++i) ASSERT_EQ(raw[i], 0xCD) << i;
  EXPECT_EQ(status->state, ZAVO_AI_UNAVAILABLE);  // no model is configured
  status->struct_size = 16;
  EXPECT_EQ(zavo_core_ai_get_status(h.core(), status), ZAVO_STATUS_INVALID_ARGUMENT);

  EXPECT_TRUE(zavo::shared_engine().enabled());
  EXPECT_EQ(zavo_core_ai_set_enabled(h.core(), false), ZAVO_STATUS_OK);
  EXPECT_FALSE(zavo::shared_engine().enabled());
  ASSERT_TRUE(h.recorder().wait_for(ZAVO_EVENT_AI_STATE));
  EXPECT_EQ(zavo_core_ai_set_enabled(h.core(), true), ZAVO_STATUS_OK);
  EXPECT_EQ(zavo_core_ai_reset_breaker(h.core()), ZAVO_STATUS_OK);
  EXPECT_EQ(zavo_core_reload_settings(h.core()), ZAVO_STATUS_OK);

  char* json = nullptr;
  ASSERT_EQ(zavo_core_diagnostics_json(h.core(), &json), ZAVO_STATUS_OK);
  const std::string diag(json);
  zavo_string_free(json);
  // rfind from 0 is a prefix test: the breaker's part must come first, with the engine's after it.
  EXPECT_EQ(diag.rfind("{\"breaker\":{", 0), 0u) << diag;
  EXPECT_NE(diag.find(",\"engine\":{\"loaded\":false,"), std::string::npos) << diag;
  // the front end keeps a core whose engine worker was detached
  EXPECT_NE(diag.find(",\"worker_detached\":false}}"), std::string::npos) << diag;
  EXPECT_EQ(diag.back(), '}');

  char* text = reinterpret_cast<char*>(1);
  // A negative position is an error, while one past the end, tried next, is an ordinary call
  // without options.
  EXPECT_EQ(zavo_core_cursor_swap(h.core(), "你好", -1, &text), ZAVO_STATUS_INVALID_ARGUMENT);
  EXPECT_EQ(text, nullptr);
  // a Latin letter, the end and beyond: no options, an empty text
  for (int32_t pos : {0, 4, 9}) {
    // Positions count characters, not bytes: in "ab你好" 0 is the letter a and 4 the end, though the
    // text takes 8 bytes in UTF-8.
    ASSERT_EQ(zavo_core_cursor_swap(h.core(), "ab你好", pos, &text), ZAVO_STATUS_OK) << pos;
    // No options still gives a string that has to be freed, unlike the null of a refused call.
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "");
    zavo_string_free(text);
  }
  zavo_core_cursor_swap_cancel(h.core());
  zavo_core_cursor_swap_cancel(nullptr);
  EXPECT_EQ(zavo_core_deleted_word_restore_json(h.core(), "d", nullptr, "t", &json),
            ZAVO_STATUS_INVALID_ARGUMENT);
}

TEST(Interface, ReloadSettingsPicksUpTheCrashBreakerSwitch) {
  CoreHarness h;
  EXPECT_FALSE(h.core()->breaker->policy().crash_trip);
  char* error = nullptr;
  // Writes the setting into the user folder while the core runs; the core keeps its old policy
  // until the reload.
  ASSERT_EQ(zavo_settings_write_json(h.user().str().c_str(), "{\"zavo_ai/crash_breaker\":true}",
                                     &error),
            ZAVO_STATUS_OK)
      << (error ? error : "");
  zavo_string_free(error);
  EXPECT_FALSE(h.core()->breaker->policy().crash_trip);  // read again only on request
  ASSERT_EQ(zavo_core_reload_settings(h.core()), ZAVO_STATUS_OK);
  EXPECT_TRUE(h.core()->breaker->policy().crash_trip);
}

TEST(Interface, AiStatusFollowsTheBreaker) {
  TempDir user;
  // Written before the core is created, since the crash breaker is off by default and the core
  // reads the switch at its start.
  ASSERT_EQ(zavo_settings_write_json(user.str().c_str(), "{\"zavo_ai/crash_breaker\":true}",
                                     nullptr),
            ZAVO_STATUS_OK);
  // The temporary stream closes at the end of the statement, so the record is on disk before the
  // core is created. The last three values come back in the status: crashes=3 as
  // consecutive_crashes, trip=1 as trip_reason, tripped_at=123 as tripped_at_unix_ms.
  std::ofstream(user.path() / "zavo_ai_breaker.txt")
      << "build=" << zavo::input::build_identifier() << "\ncrashes=3\ntrip=1\ntripped_at=123\n";
  const std::string shared = fixture_shared(), dir = user.str();
  ZavoCoreConfig config{};
  config.struct_size = sizeof config;
  config.shared_data_dir = shared.c_str();
  config.user_data_dir = dir.c_str();
  ZavoCore* core = nullptr;
  ASSERT_EQ(zavo_core_create(&config, &core), ZAVO_STATUS_OK);
  ZavoAiStatus status{};
  status.struct_size = sizeof status;
  ASSERT_EQ(zavo_core_ai_get_status(core, &status), ZAVO_STATUS_OK);
  EXPECT_EQ(status.state, ZAVO_AI_TRIPPED);
  EXPECT_EQ(status.trip_reason, 1);
  EXPECT_EQ(status.consecutive_crashes, 3u);
  EXPECT_EQ(status.tripped_at_unix_ms, 123);
  EXPECT_FALSE(zavo::shared_engine().enabled());  // a crash trip withdraws the allowance
  // Lifts the trip in the running core, without a restart: reason and time go back to 0.
  ASSERT_EQ(zavo_core_ai_reset_breaker(core), ZAVO_STATUS_OK);
  ASSERT_EQ(zavo_core_ai_get_status(core, &status), ZAVO_STATUS_OK);
  EXPECT_EQ(status.trip_reason, 0);
  EXPECT_EQ(status.tripped_at_unix_ms, 0);
  EXPECT_EQ(status.state, ZAVO_AI_UNAVAILABLE);  // allowed again, but no model is configured
  EXPECT_TRUE(zavo::shared_engine().enabled());
  zavo_core_destroy(core);
}

TEST(Interface, ConfigAndSchemaQueries) {
  CoreHarness h;
  // Turns a null result into an empty string, so after a failed query out is empty and not what
  // the query before it left.
  auto get = [&](const char* id, const char* key, std::string& out) {
    char* json = nullptr;
    const ZavoStatus st = zavo_core_config_get_json(h.core(), id, key, &json);
    out = json ? json : "";
    zavo_string_free(json);
    return st;
  };
  std::string out;
  struct Case {
    const char* key;
    const char* json;
  };
  // Scalars come back with the JSON type of their value: 5 and true bare, abc in quotes.
  for (const Case& c : {Case{"number", "5"}, Case{"ratio", "5.5"}, Case{"flag", "true"},
                        Case{"word", "\"abc\""}, Case{"menu/page_size", nullptr}}) {
    if (!c.json) continue;
    ASSERT_EQ(get("zavo_test.schema", c.key, out), ZAVO_STATUS_OK) << c.key;
    EXPECT_EQ(out, c.json) << c.key;
  }
  ASSERT_EQ(get("zavo_test.schema", "speller/algebra", out), ZAVO_STATUS_OK);
  EXPECT_EQ(out, "[\"abbrev/^([a-z]).+$/$1/\"]");
  ASSERT_EQ(get("zavo_test.schema", "schema", out), ZAVO_STATUS_OK);
  EXPECT_EQ(out.front(), '{');
  EXPECT_NE(out.find("\"schema_id\":\"zavo_test\""), std::string::npos) << out;
  // A key that is not there is a failure, not an invalid argument; the ids refused below get the
  // latter.
  EXPECT_EQ(get("zavo_test.schema", "no/such/key", out), ZAVO_STATUS_FAILED);
  EXPECT_EQ(out, "");

  ASSERT_EQ(get("default", "menu", out), ZAVO_STATUS_OK);  // the deployed configuration
  EXPECT_EQ(out, "{\"page_size\":5}");
  // Too deep parts are null; the rest is kept.
  ASSERT_EQ(get("zavo_test.schema", "deep", out), ZAVO_STATUS_OK);
  EXPECT_EQ(out.find("\"x\""), std::string::npos);
  EXPECT_NE(out.find("{\"a\":null}"), std::string::npos) << out;
  // Ids name files librime opens: nothing outside its folders.
  for (const char* id : {"../default", "a/b", "..", "build\\x", ""})
    EXPECT_EQ(get(id, nullptr, out), ZAVO_STATUS_INVALID_ARGUMENT) << id;

  // A runtime override of the default schema answers first.
  {
    // The block closes the stream, so the override is on disk before the query; no deploy or
    // reload comes in between, so the running core has to pick the file up by itself.
    std::ofstream overrides(h.user().path() / "zavo_settings.yaml");
    overrides << "patch:\n  llm_rerank/max_candidates: 7\n";
  }
  ASSERT_EQ(get("rime_ice.schema", "llm_rerank/max_candidates", out), ZAVO_STATUS_OK);
  EXPECT_EQ(out, "7");

  char* json = nullptr;
  ASSERT_EQ(zavo_core_schema_list_json(h.core(), &json), ZAVO_STATUS_OK);
  const std::string list(json);
  zavo_string_free(json);
  // Only the start of the list is fixed: zavo_test must be the first entry, and others may follow.
  EXPECT_EQ(list.rfind("[{\"id\":\"zavo_test\",\"name\":\"测试拼音\"}", 0), 0u) << list;
}

}  // namespace
}  // namespace zavo::test

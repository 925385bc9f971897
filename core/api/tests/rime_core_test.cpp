// The librime core state's notification handling and maintenance bookkeeping.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <future>
#include <thread>

#include "core/api/core.h"
#include "core/api/data_services.h"
#include "core/api/session.h"
#include "core/api/tests/harness.h"

namespace zavo::test {
namespace {

using zavo::input::on_rime_notification;
using zavo::input::RimeCoreState;
using zavo::input::UserSyncResult;

TEST(RimeCore, NotificationsBecomeEvents) {
  CoreHarness h;
  RimeCoreState* rime = h.core()->rime.get();
  ZavoSession* session = nullptr;
  ASSERT_EQ(zavo_session_create(h.core(), &session), ZAVO_STATUS_OK);
  const uint64_t id = session->rime->session_id;
  ASSERT_NE(id, 0u);
  h.recorder().clear();

  on_rime_notification(rime, id, "option", "_zavo_refresh");
  on_rime_notification(rime, id, "option", "!_zavo_refresh");
  on_rime_notification(rime, id, "option", "ascii_mode");
  on_rime_notification(rime, 987654321, "schema", "zavo_test/测试拼音");
  on_rime_notification(rime, 0, "schema", nullptr);
  on_rime_notification(rime, id, "unknown", "x");
  on_rime_notification(nullptr, id, "option", "ascii_mode");
  on_rime_notification(rime, id, nullptr, "ascii_mode");
  ASSERT_TRUE(h.recorder().wait_for(ZAVO_EVENT_SCHEMA, 2));
  auto events = h.recorder().events();
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0].type, ZAVO_EVENT_OPTION);
  EXPECT_EQ(events[0].text, "ascii_mode");
  EXPECT_EQ(events[0].session, session);
  EXPECT_EQ(events[1].session, nullptr);  // a librime session the core does not know
  EXPECT_EQ(events[1].text, "zavo_test/测试拼音");
  EXPECT_FALSE(events[2].has_text);

  h.recorder().clear();
  on_rime_notification(rime, 0, "deploy", "start");
  EXPECT_EQ(zavo_core_deploy_state(h.core()), ZAVO_DEPLOY_RUNNING);
  on_rime_notification(rime, 0, "deploy", "failure");
  EXPECT_EQ(zavo_core_deploy_state(h.core()), ZAVO_DEPLOY_FAILED);
  on_rime_notification(rime, 0, "deploy", "success");
  EXPECT_EQ(zavo_core_deploy_state(h.core()), ZAVO_DEPLOY_IDLE);
  ASSERT_TRUE(h.recorder().wait_for(ZAVO_EVENT_DEPLOY_SUCCESS));
  events = h.recorder().events();
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[1].type, ZAVO_EVENT_DEPLOY_FAILURE);
  EXPECT_EQ(events[1].text, "failure");
  zavo_session_destroy(session);
}

TEST(RimeCore, SyncEndsWithItsOwnEvents) {
  CoreHarness h;
  RimeCoreState* rime = h.core()->rime.get();
  auto sync = std::make_shared<UserSyncResult>();
  rime->pending_sync.store(sync);
  h.recorder().clear();
  on_rime_notification(rime, 0, "deploy", "start");  // ignored while a sync is pending
  on_rime_notification(rime, 0, "deploy", "success");
  EXPECT_EQ(sync->result.load(), 0);
  EXPECT_EQ(rime->pending_sync.load(), nullptr);
  ASSERT_TRUE(h.recorder().wait_for(ZAVO_EVENT_SYNC_SUCCESS));
  EXPECT_EQ(h.recorder().count(ZAVO_EVENT_DEPLOY_START), 0);
}

TEST(RimeCore, DeployDuringSyncEndsTheSyncAsFailed) {
  CoreHarness h;
  RimeCoreState* rime = h.core()->rime.get();
  // A sync whose end librime never reports (the deploy takes over the maintenance).
  auto sync = std::make_shared<UserSyncResult>();
  rime->pending_sync.store(sync);
  h.recorder().clear();
  ASSERT_EQ(zavo_core_deploy(h.core(), false), ZAVO_STATUS_OK);
  EXPECT_EQ(sync->result.load(), 5);  // the waiting caller learns it failed
  ASSERT_TRUE(h.recorder().wait_for(ZAVO_EVENT_SYNC_FAILURE));
  h.wait_idle();
}

TEST(RimeCore, UserDataSyncRunsAndReports) {
  CoreHarness h;
  h.recorder().clear();
  ASSERT_EQ(zavo_core_sync_user_data(h.core()), ZAVO_STATUS_OK);
  ASSERT_TRUE(h.recorder().wait_for(ZAVO_EVENT_SYNC_SUCCESS));
  h.wait_idle();
  EXPECT_EQ(h.recorder().count(ZAVO_EVENT_DEPLOY_SUCCESS), 0);
}

TEST(RimeCore, ShutdownJoinsVerificationWithoutHoldingItsLock) {
  CoreHarness h;
  RimeCoreState* rime = h.core()->rime.get();
  std::atomic<int> pending{1};
  std::atomic<bool> reentered{false}, shutting_down{false};
  zavo::input::services::DictsHooks hooks;
  hooks.read_pending = [&](const std::string&) { return pending.fetch_sub(1) > 0; };
  // While verifying, librime's notification thread asks to start the next verification; it
  // needs the verification lock, and verification waits for it, as it waits for maintenance.
  hooks.verify_after_deploy = [&](const std::string&) {
    while (!shutting_down) std::this_thread::yield();
    std::thread notifier([&] { zavo::input::start_user_dicts_verify(rime); });
    notifier.join();
    reentered = true;
    return 0;
  };
  zavo::input::services::set_dicts_hooks_for_test(hooks);
  zavo::input::start_user_dicts_verify(rime);
  shutting_down = true;
  zavo::input::rime_core_shutdown(rime);  // hangs if it joins under the lock
  zavo::input::services::set_dicts_hooks_for_test({});
  EXPECT_TRUE(reentered);
}

// A verification that asks for a full deploy (as a failed probe does) during shutdown: the
// deploy's notification comes while shutdown waits for librime's maintenance. No verification
// may then run against a finalised librime, where its probe session would fail and roll back a
// good install.
TEST(RimeCore, NoVerificationOutlivesLibrime) {
  CoreHarness h;
  RimeCoreState* rime = h.core()->rime.get();
  RimeApi* api = zavo::input::rime_api();
  ASSERT_NE(api, nullptr);
  std::atomic<int> runs{0};
  std::atomic<bool> shutting_down{false}, saw_finalised{false};
  zavo::input::services::DictsHooks hooks;
  hooks.read_pending = [](const std::string&) { return true; };
  hooks.verify_after_deploy = [&](const std::string&) {
    if (runs.fetch_add(1) == 0) {
      while (!shutting_down) std::this_thread::yield();
      return 2;  // a full deploy, started as shutdown joins this thread
    }
    // A later verification probes librime for a while, as the real one does.
    for (int i = 0; i < 100 && !saw_finalised; ++i) {
      const RimeSessionId probe = api->create_session();
      if (probe) api->destroy_session(probe);
      else if (!api->is_maintenance_mode()) saw_finalised = true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return 0;
  };
  zavo::input::services::set_dicts_hooks_for_test(hooks);
  zavo::input::start_user_dicts_verify(rime);
  shutting_down = true;
  zavo::input::rime_core_shutdown(rime);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // a straggler would show now
  zavo::input::services::set_dicts_hooks_for_test({});
  EXPECT_GE(runs.load(), 1);
  EXPECT_FALSE(saw_finalised);
}

// A source rewritten after the last build but inside that build's second must still look
// changed to librime's whole-second timestamps; other sources keep their times.
TEST(RimeCore, SourcesRewrittenInTheBuildsSecondMoveToTheNextSecond) {
  namespace fs = std::filesystem;
  using std::chrono::seconds;
  TempDir user;
  fs::create_directories(user.path() / "build");
  auto touch = [](const fs::path& p, fs::file_time_type t) {
    std::FILE* f = std::fopen(p.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs("patch: {}\n", f);
    std::fclose(f);
    fs::last_write_time(p, t);
  };
  const auto base = std::chrono::floor<seconds>(fs::file_time_type::clock::now()) - seconds(100);
  using std::chrono::milliseconds;
  touch(user.path() / "build" / "rime_ice.schema.yaml", base + milliseconds(300));
  touch(user.path() / "build" / "default.yaml", base + milliseconds(100));
  // The deployment went on compiling into the next second.
  touch(user.path() / "build" / "rime_ice.table.bin", base + milliseconds(1100));
  touch(user.path() / "user.yaml", base + milliseconds(1200));
  struct Case {
    const char* name;
    fs::file_time_type mtime;
    fs::file_time_type expected;
  } cases[] = {
      {"same_second_as_build.yaml", base + milliseconds(700), base + milliseconds(2500)},
      {"same_second_as_end.yaml", base + milliseconds(1300), base + milliseconds(2500)},
      {"before_build.yaml", base + milliseconds(200), base + milliseconds(200)},
      {"later_second.yaml", base + milliseconds(2200), base + milliseconds(2200)},
  };
  for (const auto& c : cases) touch(user.path() / c.name, c.mtime);
  touch(user.path() / "same_second_as_build.txt", base + milliseconds(700));

  EXPECT_EQ(zavo::input::nudge_sources_written_since_build(user.str()), 2);
  for (const auto& c : cases)
    EXPECT_EQ(fs::last_write_time(user.path() / c.name), c.expected) << c.name;
  EXPECT_EQ(fs::last_write_time(user.path() / "same_second_as_build.txt"),
            base + milliseconds(700));
  EXPECT_EQ(fs::last_write_time(user.path() / "user.yaml"), base + milliseconds(1200));
  // Nothing built yet: nothing to compare with.
  TempDir fresh;
  touch(fresh.path() / "zavo_settings.yaml", base + milliseconds(700));
  EXPECT_EQ(zavo::input::nudge_sources_written_since_build(fresh.str()), 0);
}

// A source moved past the build before keeps the second librime recorded for it: rewritten again
// within that second (a start right after a killed one), it moves on past it.
TEST(RimeCore, SourcesRewrittenInTheirRecordedSecondMoveOn) {
  namespace fs = std::filesystem;
  using std::chrono::milliseconds;
  using std::chrono::seconds;
  TempDir user;
  fs::create_directories(user.path() / "build");
  const auto base = std::chrono::floor<seconds>(fs::file_time_type::clock::now()) - seconds(100);
  const long long recorded =
      std::chrono::duration_cast<seconds>(
          std::chrono::file_clock::to_sys(base + seconds(2)).time_since_epoch())
          .count();
  auto write = [](const fs::path& p, const std::string& text, fs::file_time_type t) {
    std::FILE* f = std::fopen(p.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs(text.c_str(), f);
    std::fclose(f);
    fs::last_write_time(p, t);
  };
  write(user.path() / "build" / "rime_ice.schema.yaml",
        "__build_info:\n  rime_version: 1.13.1\n  timestamps:\n    zavo_dicts: " +
            std::to_string(recorded) + "\n    other: " + std::to_string(recorded - 1) +
            "\nschema: {}\n",
        base + milliseconds(300));
  write(user.path() / "zavo_dicts.yaml", "patch: {}\n", base + milliseconds(2700));
  write(user.path() / "unrecorded.yaml", "patch: {}\n", base + milliseconds(2700));
  // Rewritten in the build's second, it would move into the recorded second: one more.
  write(user.path() / "other.yaml", "patch: {}\n", base + milliseconds(700));
  EXPECT_EQ(zavo::input::nudge_sources_written_since_build(user.str()), 2);
  EXPECT_EQ(fs::last_write_time(user.path() / "zavo_dicts.yaml"), base + milliseconds(3500));
  EXPECT_EQ(fs::last_write_time(user.path() / "unrecorded.yaml"), base + milliseconds(2700));
  EXPECT_EQ(fs::last_write_time(user.path() / "other.yaml"), base + milliseconds(2500));
}

// Another program holds the settings folder's lock and does not let go (a settings program
// stopped in a debugger, say): a start waits for it a little, then goes on with the settings on
// disk. A clean start here is back in about 2 s.
TEST(RimeCore, StartsWhileAnotherProcessHoldsTheSettingsLock) {
  TempDir user;
  int held[2], release[2];
  ASSERT_EQ(::pipe(held), 0);
  ASSERT_EQ(::pipe(release), 0);
  const pid_t holder = ::fork();
  ASSERT_GE(holder, 0);
  if (holder == 0) {
    ::close(release[1]);
    const int fd = ::open(user.str().c_str(), O_RDONLY | O_DIRECTORY);
    char ok = fd >= 0 && ::flock(fd, LOCK_EX) == 0;
    if (::write(held[1], &ok, 1) == 1) (void)!::read(release[0], &ok, 1);  // until the test lets go
    ::_exit(0);
  }
  ::close(held[1]);
  ::close(release[0]);
  char ok = 0;
  ASSERT_EQ(::read(held[0], &ok, 1), 1);
  ::close(held[0]);
  ASSERT_TRUE(ok);

  Recorder recorder;
  const std::string shared = fixture_shared(), dir = user.str();
  ZavoCoreConfig config{};
  config.struct_size = sizeof config;
  config.shared_data_dir = shared.c_str();
  config.user_data_dir = dir.c_str();
  config.event_callback = &Recorder::callback;
  config.event_user_data = &recorder;
  ZavoCore* core = nullptr;
  const auto began = std::chrono::steady_clock::now();
  auto start = std::async(std::launch::async, [&] { return zavo_core_create(&config, &core); });
  const bool back = start.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  // Let go either way, so that a start that waits for good ends too.
  ::close(release[1]);
  int status = 0;
  ::waitpid(holder, &status, 0);
  EXPECT_TRUE(back) << "the start still waits for the lock after " << seconds << " s";
  EXPECT_EQ(start.get(), ZAVO_STATUS_OK);
  for (int i = 0; i < 3000 && (zavo_core_deploy_state(core) == ZAVO_DEPLOY_RUNNING || zavo_core_is_maintaining(core)); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  zavo_core_destroy(core);
}

}  // namespace
}  // namespace zavo::test

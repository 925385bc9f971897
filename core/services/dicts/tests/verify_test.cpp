// Deploy verification against a scripted librime interface.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <csignal>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "core/services/dicts/pipeline.h"
#include "core/services/dicts/text.h"
#include "core/services/dicts/verify.h"
#include "core/services/tests/temp_dir.h"
#include "platform/sys/testing/file_size_limit.h"

namespace d = zavo::input::dicts;
using zavo::input::testing::TempDir;

namespace {

// What the scripted librime answers; one test at a time uses it.
struct Script {
  int maintenance_polls = 0;  // answers "yes" this many times
  RimeSessionId session = 42;
  bool schema_ok = true;
  std::map<std::string, std::vector<std::string>> candidates;  // key sequence -> texts
  std::string keys;
  std::string selected;
  int open = 0;
  bool probe_seen_during_lookup = false;
  int begun = 0, ended = 0;
} g;

Bool fake_maint() { return g.maintenance_polls-- > 0 ? True : False; }
RimeSessionId fake_create() {
  if (g.session) ++g.open;
  return g.session;
}
Bool fake_destroy(RimeSessionId) {
  --g.open;
  return True;
}
Bool fake_select(RimeSessionId, const char* id) {
  g.selected = id;
  return g.schema_ok ? True : False;
}
void fake_clear(RimeSessionId) { g.keys.clear(); }
Bool fake_keys(RimeSessionId s, const char* k) {
  g.keys += k;
  g.probe_seen_during_lookup = d::is_probe_session(s);
  return True;
}
Bool fake_begin(RimeSessionId, RimeCandidateListIterator* it) {
  ++g.begun;
  std::memset(it, 0, sizeof *it);
  it->ptr = &g.candidates[g.keys];
  it->index = -1;
  return True;
}
Bool fake_next(RimeCandidateListIterator* it) {
  auto* list = static_cast<std::vector<std::string>*>(it->ptr);
  if (++it->index >= static_cast<int>(list->size())) return False;
  it->candidate.text = (*list)[it->index].data();
  return True;
}
void fake_end(RimeCandidateListIterator*) { ++g.ended; }

// A disk with bytes free and no inode left, for the folders under this path (none when empty).
std::string g_inodeless;

}  // namespace

// What the file system answers, as the row says: statvfs of a folder on the inodeless disk has
// its bytes and no inode free.
extern "C" int statvfs(const char* path, struct statvfs* out) {
  using Real = int (*)(const char*, struct statvfs*);
  static const Real real = reinterpret_cast<Real>(::dlsym(RTLD_NEXT, "statvfs"));
  const int rc = real(path, out);
  if (rc == 0 && !g_inodeless.empty() && std::string(path).rfind(g_inodeless, 0) == 0) {
    out->f_files = std::max<fsfilcnt_t>(out->f_files, 1000);
    out->f_ffree = out->f_favail = 0;
  }
  return rc;
}

namespace {

RimeApi make_api() {
  RimeApi api;
  std::memset(&api, 0, sizeof api);
  api.is_maintenance_mode = fake_maint;
  api.create_session = fake_create;
  api.destroy_session = fake_destroy;
  api.select_schema = fake_select;
  api.clear_composition = fake_clear;
  api.simulate_key_sequence = fake_keys;
  api.candidate_list_begin = fake_begin;
  api.candidate_list_next = fake_next;
  api.candidate_list_end = fake_end;
  return api;
}

std::vector<std::string> filler(int n) {
  std::vector<std::string> v;
  for (int i = 0; i < n; ++i) v.push_back("c" + std::to_string(i));
  return v;
}

struct Dir : TempDir {
  d::Pending p;
  // A candidate with two samples, installed, and its compiled table written.
  void install(int entries = 1, const std::string& signature = "s1") {
    write("zavo_dicts/next.txt", "signature=" + signature + "\nentries=" + std::to_string(entries) +
                                     "\nsample=中国\tzhongguo\nsample=你好\tnihao\n");
    write("zavo_dicts/next.dict.yaml", "# signature: " + signature + "\n---\nname: zavo_ud\n...\n");
    ASSERT_TRUE(d::install_next(path(), &p));
    if (!p.pack.empty()) write("build/" + p.pack + ".table.bin", "Rime::Table" + std::string(60, 'x'));
  }
  d::VerifyResult verify(bool with_api = true) {
    RimeApi api = make_api();
    std::mutex mu;
    return d::detail::verify_after_deploy(with_api ? &api : nullptr, path(), "zavo", &mu, 0);
  }
  std::string status(const char* key) { return d::read_kv(file("zavo_dicts/status.txt"))[key]; }
};

}  // namespace

TEST(Verify, NothingToDo) {
  g = Script{};
  Dir u;
  EXPECT_EQ(u.verify(), d::VerifyResult::none);
  u.install();
  EXPECT_EQ(u.verify(false), d::VerifyResult::none);
  EXPECT_TRUE(u.exists("zavo_dicts/pending.txt"));
  EXPECT_STREQ(d::verify_result_name(d::VerifyResult::none), "none");
  EXPECT_STREQ(d::verify_result_name(static_cast<d::VerifyResult>(9)), "none");
}

TEST(Verify, SecondSampleWithinTheFirstHundredCommits) {
  g = Script{};
  g.maintenance_polls = 3;
  auto list = filler(99);
  list.push_back("你好");
  g.candidates["nihao"] = list;
  Dir u;
  u.install();
  EXPECT_EQ(u.verify(), d::VerifyResult::committed);
  EXPECT_EQ(g.selected, "zavo");
  EXPECT_EQ(g.open, 0);
  EXPECT_EQ(g.begun, g.ended);
  EXPECT_TRUE(g.probe_seen_during_lookup);
  EXPECT_FALSE(d::is_probe_session(42));
  EXPECT_FALSE(d::is_probe_session(0));
  EXPECT_EQ(u.status("state"), "ok");
  EXPECT_EQ(d::read_kv(u.file("zavo_dicts/active.txt"))["pack"], "zavo_ud_1");
}

TEST(Verify, EmptyCandidateCommitsWithoutProbe) {
  g = Script{};
  g.session = 0;  // a probe would fail
  Dir u;
  u.install(0);
  EXPECT_EQ(u.verify(), d::VerifyResult::committed);
}

TEST(Verify, FailuresRollBack) {
  // A probe without a session and librime busy past the wait go by themselves: nothing is
  // recorded, and the next start installs the list again.
  struct Case {
    const char* reason;
    void (*setup)(Dir&);
    bool passing = false;
  } cases[] = {
      {"lookup_failed",
       [](Dir&) {
         auto list = filler(100);
         list.push_back("你好");  // 101st does not count
         g.candidates["nihao"] = list;
       }},
      {"session_failed", [](Dir&) { g.session = 0; }, true},
      {"schema_failed", [](Dir&) { g.schema_ok = false; }},
      {"maintenance_timeout", [](Dir&) { g.maintenance_polls = 5000; }, true},
      {"table_missing", [](Dir& u) { std::filesystem::remove(u.file("build/zavo_ud_1.table.bin")); }},
  };
  for (const auto& c : cases) {
    g = Script{};
    Dir u;
    u.install();
    c.setup(u);
    d::VerifyResult r = u.verify();
    EXPECT_EQ(r, d::VerifyResult::rolled_back) << c.reason;
    EXPECT_STREQ(d::verify_result_name(r), "rolled_back");
    EXPECT_EQ(u.status("message"), c.reason);
    EXPECT_EQ(u.read("zavo_dicts/full_check.txt"), std::string(c.reason) + "\n");
    EXPECT_EQ(d::read_kv(u.file("zavo_dicts/failed.txt"))["signature"], c.passing ? "" : "s1")
        << c.reason;
    EXPECT_FALSE(u.exists("zavo_ud_1.dict.yaml")) << c.reason;
    EXPECT_FALSE(u.exists("zavo_dicts/pending.txt"));
    EXPECT_EQ(g.open, 0) << c.reason;
    EXPECT_EQ(d::is_probe_session(42), false);
    EXPECT_TRUE(d::consume_full_check(u.path()));
    EXPECT_FALSE(d::consume_full_check(u.path()));
    // Neither is tried again by this process's next deploy (the one the roll-back asks for).
    EXPECT_FALSE(d::install_next(u.path(), nullptr)) << c.reason;
  }
}

// A list whose build failed on a disk with bytes free and no inode left is short of room, not
// broken: rolled back whole, recorded with the room it needs, and tried again once that is there
// (at once here: the bytes are).
TEST(Verify, ABuildFailedOnADiskWithoutInodesIsShortOfRoom) {
  g = Script{};
  Dir u;
  u.install();
  std::filesystem::remove(u.file("build/zavo_ud_1.table.bin"));
  g_inodeless = u.path();
  const d::VerifyResult r = u.verify();
  g_inodeless.clear();
  EXPECT_EQ(r, d::VerifyResult::rolled_back);
  EXPECT_EQ(u.status("state"), "failed");
  EXPECT_EQ(u.status("message"), "table_missing");
  EXPECT_NE(d::read_kv(u.file("zavo_dicts/failed.txt"))["room"], "") << u.read("zavo_dicts/failed.txt");
  EXPECT_FALSE(u.exists("zavo_ud_1.dict.yaml"));
  EXPECT_FALSE(u.exists("zavo_dicts/pending.txt"));
  EXPECT_TRUE(d::install_next(u.path(), nullptr)) << "not tried again once there is room";
}

// A pending installation another process holds is under way there: this one neither rolls it
// back as interrupted, nor installs over it, nor checks it. Once that process is gone, it was
// interrupted.
TEST(Verify, AnotherProcessesInstallIsLeftToIt) {
  g = Script{};
  g.candidates["nihao"] = {"你好"};
  Dir u;
  u.write("zavo_dicts/next.txt", "signature=s1\nentries=1\nsample=你好\tnihao\n");
  u.write("zavo_dicts/next.dict.yaml", "# signature: s1\n---\nname: zavo_ud\n...\n");
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t other = ::fork();
  if (other == 0) {
    const char c = d::install_next(u.path(), nullptr) ? '1' : '0';
    if (::write(ready[1], &c, 1) != 1) ::_exit(1);
    for (;;) ::pause();
  }
  char got = 0;
  ASSERT_EQ(::read(ready[0], &got, 1), 1);
  ::close(ready[0]);
  ::close(ready[1]);
  ASSERT_EQ(got, '1');
  const std::string pending = u.read("zavo_dicts/pending.txt");
  EXPECT_FALSE(d::claim_install(u.path()));
  EXPECT_FALSE(d::recover(u.path()));
  EXPECT_FALSE(d::install_next(u.path(), nullptr));
  EXPECT_FALSE(d::prepare(u.path()));
  EXPECT_EQ(u.verify(), d::VerifyResult::none);
  EXPECT_EQ(u.read("zavo_dicts/pending.txt"), pending);
  EXPECT_FALSE(u.exists("zavo_dicts/failed.txt"));
  ::kill(other, SIGKILL);
  ::waitpid(other, nullptr, 0);
  EXPECT_TRUE(d::prepare(u.path()));
  EXPECT_EQ(u.status("state"), "building");
}

// A claim made in another pid namespace names a pid that means nothing here: a fresh one holds
// every install of this process, whatever runs under that pid here, and the log says who holds
// it. One its maker has not renewed for a while is a gone process's, and goes (it held for an
// hour before).
TEST(Verify, AnotherNamespacesClaimHoldsWhileFreshAndGoesOnceNotRenewed) {
  Dir u;
  long pid = 4000000;
  while (::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) --pid;
  u.write("zavo_dicts/install.claim", "pid=" + std::to_string(pid) + "\nstart=1\nns=pid:[1]\n");
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(d::claim_install(u.path()));
  const std::string said = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(said.find("held by process " + std::to_string(pid) + " of another pid namespace"),
            std::string::npos) << said;
  const auto unrenewed = std::filesystem::file_time_type::clock::now() - std::chrono::minutes(2);
  std::filesystem::last_write_time(u.file("zavo_dicts/install.claim"), unrenewed);
  EXPECT_TRUE(d::claim_install(u.path()));
  d::release_install(u.path());
}

TEST(Verify, FailureWithoutRemovedPackIsFailed) {
  g = Script{};
  g.maintenance_polls = 5000;
  Dir u;
  u.install(0);
  EXPECT_EQ(u.verify(), d::VerifyResult::failed);
  EXPECT_FALSE(u.exists("zavo_dicts/full_check.txt"));
}

TEST(Prepare, RecoversInstallsAndHonoursTheMarker) {
  Dir u;
  u.write("zavo_dicts/full_check.txt", "lookup_failed\n");
  EXPECT_TRUE(d::prepare(u.path()));
  EXPECT_FALSE(u.exists("zavo_dicts/full_check.txt"));
  EXPECT_FALSE(d::prepare(u.path()));

  u.install();
  const std::string crashed = "signature=" + u.p.signature + "\n";
  // An installation cut short by a kill (a logout, a quit) is rolled back and tried again at once,
  // however often; one whose own work crashed the process three times in a row is refused (the
  // build itself may be what takes the process down). A start cut short otherwise in between
  // starts the count again.
  for (const bool crash : {false, false, false, false, true, true, false, true, true}) {
    if (crash) u.write("zavo_dicts/crashed.txt", crashed);
    EXPECT_TRUE(d::prepare(u.path()));
    EXPECT_TRUE(u.exists("zavo_dicts/pending.txt"));
    EXPECT_EQ(u.status("state"), "building");
    EXPECT_FALSE(u.exists("zavo_dicts/crashed.txt"));
  }
  // A crash record of another candidate counts nothing.
  u.write("zavo_dicts/crashed.txt", "signature=other\n");
  EXPECT_TRUE(d::prepare(u.path()));
  u.write("zavo_dicts/crashed.txt", crashed);
  EXPECT_TRUE(d::prepare(u.path()));
  u.write("zavo_dicts/crashed.txt", crashed);
  EXPECT_TRUE(d::prepare(u.path()));
  u.write("zavo_dicts/crashed.txt", crashed);
  EXPECT_FALSE(d::prepare(u.path()));
  EXPECT_EQ(u.status("message"), "interrupted");
  EXPECT_FALSE(u.exists("zavo_dicts/pending.txt"));
  d::forget_failure(u.path());
  EXPECT_TRUE(d::prepare(u.path()));
  EXPECT_TRUE(u.exists("zavo_dicts/pending.txt"));
}

// A crash reporter's handler, set after the installation's: it calls the one it found.
struct sigaction g_found;
void chained_handler(int sig) { g_found.sa_handler(sig); }

// A fatal signal while an installation's work runs leaves the record the next start counts; the
// process still dies of it.
TEST(Prepare, ACrashDuringTheInstallLeavesItsRecord) {
  Dir u;
  u.install();
  EXPECT_EXIT(
      {
        d::recover(u.path());
        d::install_next(u.path(), nullptr);
        std::raise(SIGSEGV);
      },
      ::testing::KilledBySignal(SIGSEGV), "");
  EXPECT_EQ(u.read("zavo_dicts/crashed.txt"), "signature=" + u.p.signature + "\n");
  // A rollback or a commit disarms it: a later crash is not the installation's.
  std::filesystem::remove(u.file("zavo_dicts/crashed.txt"));
  EXPECT_EXIT(
      {
        d::recover(u.path());
        d::install_next(u.path(), nullptr);
        d::rollback_pending(u.path(), "x");
        std::raise(SIGSEGV);
      },
      ::testing::KilledBySignal(SIGSEGV), "");
  EXPECT_FALSE(u.exists("zavo_dicts/crashed.txt"));
  // A handler set after it, through one disarming and the next installation's arming, still
  // leads to the record and to the end of the process.
  EXPECT_EXIT(
      {
        u.install(1, "s2");
        struct sigaction reporter {};
        reporter.sa_handler = chained_handler;
        sigemptyset(&reporter.sa_mask);
        ::sigaction(SIGSEGV, &reporter, &g_found);
        d::rollback_pending(u.path(), "x");
        u.install(1, "s3");
        std::raise(SIGSEGV);
      },
      ::testing::KilledBySignal(SIGSEGV), "");
  EXPECT_EQ(u.read("zavo_dicts/crashed.txt"), "signature=s3\n");
}

TEST(Verify, StopEndsTheWaitAndKeepsThePendingBuild) {
  g = Script{};
  g.maintenance_polls = 1000000;
  Dir u;
  u.install();
  RimeApi api = make_api();
  std::mutex mu;
  std::atomic<bool> stop{true};
  EXPECT_EQ(d::detail::verify_after_deploy(&api, u.path(), "zavo", &mu, 1000, &stop),
            d::VerifyResult::none);
  EXPECT_TRUE(u.exists("zavo_dicts/pending.txt"));  // the next start recovers it
}

// A kill between the steps of a checked list's commit (active.txt written, then pending.txt
// removed, then the state written) or of a roll-back (pending.txt removed, then failed.txt and
// the state written): the next start's state is true of the list in use.
TEST(Verify, AKillBetweenTheCommitsStepsLeavesATrueStateAtTheNextStart) {
  enum class Kill { after_active, after_pending_removed, rollback_after_failed };
  for (const Kill kill : {Kill::after_active, Kill::after_pending_removed, Kill::rollback_after_failed}) {
    SCOPED_TRACE(static_cast<int>(kill));
    g = Script{};
    Dir u;
    u.write("zavo_dicts/active.txt", "gen=1\npack=zavo_ud_1\nsignature=old\nentries=1\n");
    u.install(1, "s2");
    ASSERT_EQ(u.p.pack, "zavo_ud_2");
    if (kill == Kill::rollback_after_failed) {
      u.write("zavo_dicts/failed.txt", "signature=s2\n");
    } else {
      u.write("zavo_dicts/active.txt", "gen=2\npack=zavo_ud_2\nsignature=s2\nentries=1\n");
    }
    if (kill != Kill::after_active) std::filesystem::remove(u.file("zavo_dicts/pending.txt"));
    ASSERT_EQ(u.status("state"), "building");
    d::release_install(u.path());  // the killed process's
    d::prepare(u.path());
    if (kill == Kill::rollback_after_failed) {
      // the list in use is the one before, not the one asked for, and nothing builds
      EXPECT_EQ(u.status("state"), "failed");
    } else {
      EXPECT_EQ(u.status("state"), "ok");
      EXPECT_FALSE(u.exists("zavo_dicts/pending.txt"));
      EXPECT_EQ(d::read_kv(u.file("zavo_dicts/active.txt"))["signature"], "s2");
    }
    d::release_install(u.path());
  }
}

TEST(Verify, UnwrittenActiveStateKeepsThePreviousPack) {
  g = Script{};
  g.candidates["nihao"] = {"你好"};
  Dir u;
  u.write("zavo_dicts/active.txt", "gen=1\npack=zavo_ud_1\nsignature=old\nentries=1\n");
  u.write("zavo_ud_1.dict.yaml", "old pack");
  // The new state is long enough not to fit on the disk where the failure's status still does.
  u.install(1, std::string(200, 's'));
  {
    const zavo::sys::testing::FileSizeLimit full(128);
    EXPECT_EQ(u.verify(), d::VerifyResult::failed);
  }
  EXPECT_TRUE(u.exists("zavo_ud_1.dict.yaml"));
  EXPECT_NE(u.read("zavo_dicts/active.txt").find("pack=zavo_ud_1"), std::string::npos);
  EXPECT_EQ(u.status("state"), "failed");
}

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

#include <sys/socket.h>

#include "core/include/zavo_sync.h"
#include "core/sync/desktop_host.h"
#include "core/sync/session.h"
#include "core/sync/tcp_transport.h"
#include "core/sync/tests/temp_dir.h"

extern "C" void zavo_string_free(char* s) { free(s); }

namespace zavo::input::sync {
namespace {

using testing::read_text;
using testing::TempDir;
using testing::write_text;

const DesktopHostTiming kFast{std::chrono::milliseconds(300), std::chrono::milliseconds(1),
                                  std::chrono::milliseconds(1)};

struct FakeCore {
    std::atomic<int> busy_answers{0};  // start_user_sync answers 3 this many times
    int start_result = 0;
    int final_status = 0;
    bool stuck = false;  // maintenance never ends
    std::atomic<int> starts{0};
    std::atomic<int> cold_reloads{0};

    CoreLink link(const std::string& dir) {
        CoreLink l;
        l.user_dir = dir;
        l.start_user_sync = [this](std::shared_ptr<const std::atomic<std::int32_t>>* status) {
            ++starts;
            if (busy_answers > 0) {
                --busy_answers;
                return 3;
            }
            if (start_result == 0) *status = std::make_shared<std::atomic<std::int32_t>>(final_status);
            return start_result;
        };
        l.is_maintaining = [this] { return stuck; };
        l.update_cold_words = [this](const std::function<bool()>& step) {
            if (step()) ++cold_reloads;
        };
        return l;
    }
};

TEST(DesktopHost, LibrimeSyncOutcomes) {
    struct Row {
        const char* name;
        int busy, start, status;
        bool stuck;
        bool ok;
        std::string error;
    } rows[] = {
        {"busy then started", 3, 0, 0, false, true, ""},
        {"busy throughout", 1000000, 0, 0, false, false, "输入法一直在部署"},
        {"refused", 0, 8, 0, false, false, "Rime 同步失败"},
        {"never ends", 0, 0, 0, true, false, "Rime 同步超时"},
        {"never reported", 0, 0, 3, false, false, "Rime 未能完成用户词库同步，请检查日志"},
        {"reported failure", 0, 0, 5, false, false, "Rime 未能完成用户词库同步，请检查日志"},
    };
    for (const Row& r : rows) {
        TempDir d;
        write_text(d.file("installation.yaml"), "installation_id: desk\n");
        FakeCore core;
        core.busy_answers = r.busy;
        core.start_result = r.start;
        core.final_status = r.status;
        core.stuck = r.stuck;
        auto host = make_desktop_host(core.link(d.path()), kFast);
        std::string out = "stale", err;
        EXPECT_EQ(host->export_userdb(&out, &err), r.ok) << r.name;
        // A handle being destroyed ends the same wait at once.
        if (r.busy > 0 || r.stuck) {
            DesktopHostTiming slow{std::chrono::hours(1), std::chrono::milliseconds(1),
                                   std::chrono::milliseconds(1), [] { return true; }};
            core.busy_answers = r.busy;
            std::string e2;
            EXPECT_FALSE(make_desktop_host(core.link(d.path()), slow)->export_userdb(&out, &e2)) << r.name;
            EXPECT_EQ(e2, "同步已停止") << r.name;
        }
        EXPECT_EQ(err, r.error) << r.name;
        // A new installation has no snapshot yet: nothing to send.
        if (r.ok) {
            EXPECT_EQ(out, "") << r.name;
        }
    }
}

TEST(DesktopHost, MainDictionaryAskedAtEachExchange) {
    TempDir d;
    FakeCore core;
    CoreLink link = core.link(d.path());
    std::string current = "first";
    link.current_main_dict = [&current] { return current; };
    auto host = make_desktop_host(std::move(link), kFast);
    std::string err;
    for (const char* name : {"first", "second"}) {
        current = name;
        const std::string snapshot =
            std::string("#@/db_name\t") + name + "\n#@/db_type\tuserdb\nni\t你\tc=1\n";
        ASSERT_TRUE(host->import_userdb("zv0011", snapshot, &err)) << name << err;
        EXPECT_TRUE(std::filesystem::exists(d.file(std::string("sync/zv0011/") + name + ".userdb.txt")))
            << name;
    }
}

// A peer forgotten as its snapshot is imported: before librime's sync nothing is staged or
// merged, and librime's sync is not called for it, whether the forget came before the stage,
// while the snapshot was staged or once it was staged; during the sync, what was staged goes, so
// that no later sync of librime's merges it again.
TEST(DesktopHost, AForgottenPeersSnapshotIsNotLeftForLibrimesSync) {
    const std::string snapshot = "#@/db_name\trime_ice\n#@/db_type\tuserdb\nni\t你\tc=1\n";
    enum class When { before, stage, staged, sync };
    for (const When when : {When::before, When::stage, When::staged, When::sync}) {
        SCOPED_TRACE(static_cast<int>(when));
        TempDir d;
        write_text(d.file("installation.yaml"), "installation_id: desk\n");
        FakeCore core;
        std::atomic<bool> forgotten{when == When::before};
        CoreLink link = core.link(d.path());
        link.start_user_sync = [&, start = link.start_user_sync](std::shared_ptr<const std::atomic<std::int32_t>>* status) {
            forgotten = true;
            return start(status);
        };
        // Forgotten once the stage has put the peer's snapshot in its folder, and from then on.
        const auto asked = [&] {
            std::error_code ec;
            if (when == When::stage && !std::filesystem::is_empty(d.file("sync/zv0011"), ec) && !ec) forgotten = true;
            // Between the stage's end, the snapshot in its place, and librime's sync.
            if (when == When::staged && std::filesystem::exists(d.file("sync/zv0011/rime_ice.userdb.txt"))) forgotten = true;
            return forgotten.load();
        };
        auto host = make_desktop_host(std::move(link), kFast);
        std::string err;
        EXPECT_FALSE(host->import_userdb("zv0011", snapshot, &err, asked));
        EXPECT_EQ(err, "已解除与这台设备的配对，同步已停止");
        EXPECT_EQ(core.starts, when == When::sync ? 1 : 0);
        EXPECT_FALSE(std::filesystem::exists(d.file("sync/zv0011")));
    }
}

// A forget or a stop while a large snapshot is being staged ends the staging there: nothing is
// staged, librime's sync never starts, and the session is told why.
TEST(DesktopHost, AForgetOrAStopDuringStagingEndsIt) {
    std::string snapshot = "#@/db_name\trime_ice\n#@/db_type\tuserdb\n";
    for (int i = 0; i < 60000; ++i) snapshot += "k" + std::to_string(i) + "\t词\tc=1\n";
    for (const bool forget : {true, false}) {
        TempDir d;
        write_text(d.file("installation.yaml"), "installation_id: desk\n");
        FakeCore core;
        // Asked once before the staging; from the third time on, the staging is under way.
        int asked = 0;
        const auto ends = [&] { return ++asked > 2; };
        DesktopHostTiming timing = kFast;
        if (!forget) timing.cancelled = ends;
        auto host = make_desktop_host(core.link(d.path()), timing);
        std::string err;
        EXPECT_FALSE(host->import_userdb("zv0011", snapshot, &err, [&] { return forget && ends(); })) << forget;
        EXPECT_EQ(err, forget ? "已解除与这台设备的配对，同步已停止" : "同步已停止") << forget;
        EXPECT_EQ(core.starts, 0) << forget;
        EXPECT_FALSE(std::filesystem::exists(d.file("sync/zv0011/rime_ice.userdb.txt"))) << forget;
    }
}

// A peer's record merged past half the read limit, with no export between: librime's sync of
// the merge stamps every word of this device's with the newest tick, the word committed since
// the last sync among them. Noted before the stage, the user's uses stay known: at the next
// export past the limit the word committed since stays, and the own words cut are the oldest.
TEST(DesktopHost, APeersRecordPastHalfTheLimitKeepsTheUsersNewestWords) {
    TempDir d;
    write_text(d.file("installation.yaml"), "installation_id: desk\n");
    const std::string own_path = d.file("sync/desk/rime_ice.userdb.txt");
    auto head = [](int tick) { return "#@/db_name\trime_ice\n#@/db_type\tuserdb\n#@/tick\t" + std::to_string(tick) + "\n"; };
    auto entry = [](const std::string& code, int commits, int tick) {
        return code + " \t字\tc=" + std::to_string(commits) + " d=1 t=" + std::to_string(tick) + "\n";
    };
    // The user's words, their last uses in no order of their keys.
    constexpr int kWords = 120;
    auto own = [&](int stamp) {
        std::string s;
        for (int i = 0; i < kWords; ++i) s += entry("own" + std::to_string(1000 + i), 2, stamp > 0 ? stamp : 1 + (i * 73) % kWords);
        return s;
    };
    std::string peer_words;
    for (int i = 0; i < 8; ++i) peer_words += entry("peer" + std::to_string(i), 1, 5);
    const std::string last_sync = head(kWords) + own(0);
    write_text(own_path, last_sync);
    FakeCore core;
    CoreLink link = core.link(d.path());
    link.main_dict = "rime_ice";
    // Past half the limit, within it; the merge takes it past.
    link.snapshot_limit = std::int64_t(last_sync.size()) + 20;
    ASSERT_GT(std::int64_t(last_sync.size()), link.snapshot_limit / 2);
    // librime's sync: this device's words and the peer's merged, every one stamped anew, and 手机,
    // committed since the last sync, below the stamp.
    int syncs = 0;
    link.start_user_sync = [&, start = link.start_user_sync](std::shared_ptr<const std::atomic<std::int32_t>>* status) {
        const int stamp = 300 + syncs++;
        std::string merged = head(stamp) + own(stamp) + entry("shouji", 1, 250);
        for (int i = 0; i < 8; ++i) merged += entry("peer" + std::to_string(i), 1, stamp);
        write_text(own_path, merged);
        return start(status);
    };
    auto host = make_desktop_host(std::move(link), kFast);
    std::string err;
    // Merged in part: the peer's words do not all fit.
    host->import_userdb("zv0011", head(10) + peer_words, &err);
    ASSERT_EQ(syncs, 1) << err;
    std::string out;
    host->export_userdb(&out, &err);
    ASSERT_FALSE(out.empty()) << err;
    EXPECT_NE(out.find("\nshouji \t"), std::string::npos) << "the word committed since is cut";
    // The own words cut are the oldest: those kept are used here later than those cut.
    int oldest_kept = kWords + 1, newest_cut = 0, cut = 0;
    for (int i = 0; i < kWords; ++i) {
        const int use = 1 + (i * 73) % kWords;
        if (out.find("\nown" + std::to_string(1000 + i) + " \t") != std::string::npos) {
            oldest_kept = std::min(oldest_kept, use);
        } else {
            newest_cut = std::max(newest_cut, use);
            ++cut;
        }
    }
    EXPECT_GT(cut, 0) << out;
    EXPECT_LT(newest_cut, oldest_kept) << out;
}

// An own snapshot past half the read limit may be cut at a later export once a merge has grown
// it: each export notes the use of its words first, from half the limit on.
TEST(DesktopHost, AnExportPastHalfTheLimitNotesTheUsersWords) {
    std::string own = "#@/db_name\trime_ice\n#@/db_type\tuserdb\n#@/tick\t10\n";
    for (int i = 0; i < 100; ++i) own += "own" + std::to_string(i) + " \t字\tc=1 d=1 t=" + std::to_string(1 + i) + "\n";
    const struct {
        const char* what;
        std::int64_t limit;
        bool noted;
    } rows[] = {
        {"within half the limit", std::int64_t(own.size()) * 2 + 1, false},
        {"past half the limit", std::int64_t(own.size()) * 2 - 1, true},
        {"at the limit", std::int64_t(own.size()), true},
    };
    for (const auto& row : rows) {
        TempDir d;
        write_text(d.file("installation.yaml"), "installation_id: desk\n");
        write_text(d.file("sync/desk/rime_ice.userdb.txt"), own);
        FakeCore core;
        CoreLink link = core.link(d.path());
        link.main_dict = "rime_ice";
        link.snapshot_limit = row.limit;
        auto host = make_desktop_host(std::move(link), kFast);
        std::string out, err;
        ASSERT_TRUE(host->export_userdb(&out, &err)) << row.what << err;
        EXPECT_EQ(out, own) << row.what;
        EXPECT_EQ(std::filesystem::exists(d.file("zavo_sync/rime_ice.own_use")), row.noted) << row.what;
    }
}

TEST(DesktopHost, ColdImportReloadsOnlyWhenRulesChange) {
    TempDir d;
    FakeCore core;
    write_text(d.file("zavo/cold_word_drop.tsv"), "drop\tw\n");
    auto host = make_desktop_host(core.link(d.path()), kFast);
    std::string out, err;
    ASSERT_TRUE(host->export_cold(&out, &err));
    // Only a dead row's time changes: success, no reload.
    ASSERT_TRUE(host->import_cold("zv01", "# x\n0\t1\tdrop\tother\n", &err));
    EXPECT_EQ(core.cold_reloads, 0);
    ASSERT_TRUE(host->import_cold("zv01", "1\t1\tdrop\tnew\n", &err));
    EXPECT_EQ(core.cold_reloads, 1);
    EXPECT_EQ(read_text(d.file("zavo/cold_word_drop.tsv")), "drop\tnew\ndrop\tw\n");
    EXPECT_TRUE(host->import_recent("5\tword\n", &err));
    EXPECT_TRUE(host->import_recent("5\tword\n", &err));

    // A store that never runs the step is a failure with a message, not a silent one.
    CoreLink refusing = core.link(d.path());
    refusing.update_cold_words = [](const std::function<bool()>&) {};
    auto stuck = make_desktop_host(std::move(refusing), kFast);
    err.clear();
    EXPECT_FALSE(stuck->import_cold("zv01", "1\t1\tdrop\tmore\n", &err));
    EXPECT_EQ(err, "写不进小黑屋词表");
}

TEST(DesktopHost, ConfigImport) {
    TempDir d;
    FakeCore core;
    auto host = make_desktop_host(core.link(d.path()), kFast);
    std::string applied = "unchanged", err;
    ASSERT_TRUE(host->import_config("{}", &applied, &err)) << err;
    EXPECT_EQ(applied, "[]");
    applied = "unchanged";
    EXPECT_FALSE(host->import_config("not json", &applied, &err));
    EXPECT_EQ(err, "写不进设置");
    EXPECT_EQ(applied, "unchanged");
}

// The C interface over a registered core link.
struct CApi : ::testing::Test {
    TempDir dir;
    FakeCore core;
    ZavoCore* fake = reinterpret_cast<ZavoCore*>(&core);
    void SetUp() override {
        set_core_link_provider([this](ZavoCore* c) -> std::optional<CoreLink> {
            if (c != fake) return std::nullopt;
            return core.link(dir.path());
        });
    }
    void TearDown() override { set_core_link_provider(nullptr); }
};

struct Collected {
    std::mutex mu;
    std::condition_variable cv;
    std::string name, json;
};

void on_event(void* user, const char* name, const char* json) {
    auto* c = static_cast<Collected*>(user);
    std::lock_guard l(c->mu);
    c->name = name;
    c->json = json;
    c->cv.notify_all();
}

TEST_F(CApi, ArgumentsAndResults) {
    ZavoSync* s = reinterpret_cast<ZavoSync*>(1);
    EXPECT_EQ(zavo_sync_create(fake, "n", "p", nullptr, nullptr, nullptr), 1u);
    EXPECT_EQ(zavo_sync_create(nullptr, "n", "p", nullptr, nullptr, &s), 1u);
    EXPECT_EQ(s, nullptr);
    int other = 0;
    EXPECT_EQ(zavo_sync_create(reinterpret_cast<ZavoCore*>(&other), "n", "p", nullptr, nullptr, &s), 8u);
    EXPECT_EQ(s, nullptr);

    Collected events;
    ASSERT_EQ(zavo_sync_create(fake, nullptr, nullptr, on_event, &events, &s), 0u);
    char* text = nullptr;
    ASSERT_EQ(zavo_sync_identity_json(s, &text), 0u);
    std::string id_json = text;
    zavo_string_free(text);
    EXPECT_NE(id_json.find("\"name\":\"\",\"platform\":\"\",\"port\":0"), std::string::npos) << id_json;
    ASSERT_EQ(zavo_sync_peers_json(s, &text), 0u);
    EXPECT_STREQ(text, "[]");
    zavo_string_free(text);
    EXPECT_EQ(zavo_sync_identity_json(s, nullptr), 1u);

    EXPECT_EQ(zavo_sync_start(s, 65536, nullptr), 1u);
    EXPECT_EQ(zavo_sync_start(s, -1, nullptr), 1u);
    EXPECT_EQ(zavo_sync_pair(s, "127.0.0.1", 0, false), 1u);
    EXPECT_EQ(zavo_sync_pair(s, nullptr, 5, false), 1u);
    EXPECT_EQ(zavo_sync_now(s, "zv0000000000000000", "h", 0), 1u);
    EXPECT_EQ(zavo_sync_now(s, "zv0000000000000000", "", 0), 4u);
    EXPECT_EQ(zavo_sync_confirm(s, "zv0000000000000000", true), 4u);
    EXPECT_EQ(zavo_sync_set_peer(s, "zv0000000000000000", "{}"), 6u);
    EXPECT_EQ(zavo_sync_set_peer(s, "zv0000000000000000", nullptr), 1u);
    EXPECT_EQ(zavo_sync_forget(s, "zv0000000000000000"), 0u);
    for (const char* bad_id : {"", "zv000000000000000", "zv0000000000000000a", "zv000000000000000G",
                               "ZV0000000000000000", "zv000000000000000A"}) {
        EXPECT_EQ(zavo_sync_pair_device(s, "127.0.0.1", 5, false, bad_id), 1u) << bad_id;
    }
    EXPECT_EQ(zavo_sync_pair_device(s, "127.0.0.1", 5, false, nullptr), 1u);
    EXPECT_EQ(zavo_sync_pair_device(s, "127.0.0.1", 0, false, "zv0123456789abcdef"), 1u);
    EXPECT_EQ(zavo_sync_open_pairing(nullptr, 60), 1u);
    EXPECT_EQ(zavo_sync_open_pairing(s, -1), 1u);
    EXPECT_EQ(zavo_sync_open_pairing(s, 601), 1u);
    EXPECT_EQ(zavo_sync_open_pairing(s, 600), 0u);
    EXPECT_EQ(zavo_sync_open_pairing(s, 0), 0u);

    // Nothing listens on port 1 of the loopback: the failure arrives as an event.
    EXPECT_EQ(zavo_sync_pair(s, "127.0.0.1", 1, false), 0u);
    {
        std::unique_lock l(events.mu);
        events.cv.wait_for(l, std::chrono::seconds(20), [&] { return !events.name.empty(); });
        EXPECT_EQ(events.name, "pair_failed");
        EXPECT_NE(events.json.find("\"peer\":\"\""), std::string::npos);
    }
    zavo_sync_destroy(s);
    zavo_sync_destroy(nullptr);
}

}  // namespace
}  // namespace zavo::input::sync

namespace zavo::input::sync {
namespace {

// Two devices' real files merged through their data hosts over one session.
TEST(DesktopHost, SessionMergesFilesBothWays) {
    TempDir da, db;
    FakeCore ca, cb;
    write_text(da.file("zavo/cold_word_drop.tsv"), "drop\t甲\n");
    write_text(db.file("zavo/cold_word_drop.tsv"), "hide\t乙\tyi\n");
    write_text(da.file("recent_words.tsv"), "100\t早\n");
    write_text(db.file("recent_words.tsv"), "200\t晚\n");
    write_text(da.file("emoji_custom.txt"), "xiao\t😀\n");
    write_text(db.file("emoji_custom.txt"), "# mine\nku\t😢\n");
    auto ha = make_desktop_host(ca.link(da.path()), kFast);
    auto hb = make_desktop_host(cb.link(db.path()), kFast);

    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    TcpStream sa(fds[0]), sb(fds[1]);
    Key k1{}, k2{};
    k1[1] = 7;
    k2[1] = 9;
    SecureChannel cha(sa, k1, k2), chb(sb, k2, k1);
    SessionPrefs pa, pb;
    pa.userdb = pb.userdb = false;
    pa.host = true;
    SessionResult rb;
    std::thread t([&] { rb = run_session(chb, false, *hb, "zva", pb); });
    SessionResult ra = run_session(cha, true, *ha, "zvb", pa);
    t.join();
    EXPECT_TRUE(ra.ok) << ra.error;
    EXPECT_TRUE(rb.ok) << rb.error;
    EXPECT_EQ(read_text(da.file("zavo/cold_word_drop.tsv")), "drop\t甲\nhide\t乙\tyi\n");
    EXPECT_EQ(read_text(db.file("zavo/cold_word_drop.tsv")), "drop\t甲\nhide\t乙\tyi\n");
    EXPECT_EQ(read_text(da.file("recent_words.tsv")), "100\t早\n200\t晚\n");
    EXPECT_EQ(read_text(db.file("recent_words.tsv")), "100\t早\n200\t晚\n");
    EXPECT_EQ(read_text(da.file("emoji_custom.txt")), "xiao\t😀\nku\t😢\n");
    EXPECT_EQ(read_text(db.file("emoji_custom.txt")), "# mine\nku\t😢\nxiao\t😀\n");
    EXPECT_EQ(rb.config_applied, "[]");
    EXPECT_TRUE(rb.config_received);
}

}  // namespace
}  // namespace zavo::input::sync

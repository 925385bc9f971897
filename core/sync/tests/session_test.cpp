/*
 * Drives run_session at both ends of a local socket pair and checks what each host was handed and
 * what each SessionResult reports. For two-sided tests, run puts the responder on its own thread
 * and the initiator on the caller's, and hands back both results once the two have finished. Where
 * the reaction to odd input is wanted, a thread writes raw records in the responder's place.
 * ForgettingHost raises a flag in the middle of a host operation, and the session learns of it
 * through the forgotten callback in its preferences.
 */
#include <gtest/gtest.h>

#include <sys/socket.h>

#include <atomic>
#include <memory>
#include <thread>

#include "core/sync/session.h"
#include "core/sync/tcp_transport.h"
#include "core/sync/tests/fake_host.h"
#include "core/sync/tests/temp_dir.h"

namespace zavo::input::sync {
namespace {

using testing::FakeHost;
using testing::TempDir;

// Two ends of one connection with matching channel keys.
struct Link {
    // Members are destroyed in reverse order, so both channels go before the streams they were
    // built on. Keep the streams declared first.
    std::unique_ptr<TcpStream> a, b;
    std::unique_ptr<SecureChannel> ca, cb;
    Link() {
        int fds[2];
        EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
        a = std::make_unique<TcpStream>(fds[0]);
        b = std::make_unique<TcpStream>(fds[1]);
        a->set_timeout(5000);
        b->set_timeout(5000);
        Key k1{}, k2{};
        k1[0] = 1;
        k2[0] = 2;
        // The two ends mirror each other: the key ca takes first is the one cb takes second. k1
        // and k2 differ in their first byte, so the order counts.
        ca = std::make_unique<SecureChannel>(*a, k1, k2);
        cb = std::make_unique<SecureChannel>(*b, k2, k1);
    }
};

struct Pair {
    // ri is the initiator's result, rr the responder's.
    SessionResult ri, rr;
};

// `close_responder`: the responder's end closes once its session returns, as the service does.
Pair run(FakeHost& hi, SessionPrefs pi, FakeHost& hr, SessionPrefs pr, bool close_responder = false) {
    Link link;
    Pair out;
    // Each session waits for records from the other, so they cannot run one after the other on a
    // single thread. The thread writes only out.rr and the caller only out.ri, and neither is read
    // until after the join, so no lock is needed.
    std::thread t([&] {
        out.rr = run_session(*link.cb, false, hr, "zvresponder", pr);
        if (close_responder) link.b->close();
    });
    out.ri = run_session(*link.ca, true, hi, "zvinitiator", pi);
    // A side that failed early stops talking; close it so the other does not wait.
    link.a->close();
    // The thread holds link and out by reference, so it has to end before they leave scope.
    t.join();
    return out;
}

// Two-sided tests give this to one side. OptionsAndRolesDecideWhatMoves gives it to both, to bring
// about the mismatch note.
SessionPrefs host_prefs() {
    SessionPrefs p;
    p.host = true;
    return p;
}

// Large records wait in the spool folder and reach the host intact; nothing is left there.
TEST(Session, LargeRecordsAreSpooledAndArriveIntact) {
    TempDir spool;
    FakeHost a, b;
    // Running numbers ("0,1,2,...") rather than one repeated character, so a chunk lost, doubled
    // or out of order would change the text compared below.
    for (int i = 0; a.userdb.size() < 3 * kSpoolThreshold; ++i) a.userdb += std::to_string(i) + ",";
    a.cold = std::string(kSpoolThreshold + 7, 'c');
    a.mapping = "small";
    b.mapping = "";
    SessionPrefs pb;
    pb.spool_dir = spool.path();
    Pair r = run(a, host_prefs(), b, pb);
    EXPECT_TRUE(r.rr.ok) << r.rr.error;
    EXPECT_EQ(b.got_userdb, a.userdb);
    EXPECT_EQ(b.got_cold, a.cold);
    EXPECT_EQ(b.got_mapping, "small");
    EXPECT_EQ(r.rr.have, snapshot_hash(a.userdb));
    // Meaningful only because run has joined both sessions by now: no record can still be on its
    // way through the folder.
    EXPECT_TRUE(std::filesystem::is_empty(spool.path()));
}

TEST(Session, FullExchangeHostToClient) {
    FakeHost a, b;
    a.userdb = "snapA";
    a.cold = "coldA";
    a.recent = "recentA";
    a.mapping = "mapA";
    a.config = "{\"k\":1}";
    b.userdb = "snapB";
    b.mapping = "";
    std::vector<std::string> stages;
    SessionPrefs pa = host_prefs();
    pa.port = 47321;
    pa.hostname = "a.local";
    pa.progress = [&](const std::string& s) { stages.push_back(s); };
    SessionPrefs pb;
    pb.port = 70000;
    Pair r = run(a, pa, b, pb);
    EXPECT_TRUE(r.ri.ok) << r.ri.error;
    EXPECT_TRUE(r.rr.ok) << r.rr.error;
    // Compares the whole list, so a stage that is missing, repeated or out of order fails.
    EXPECT_EQ(stages, (std::vector<std::string>{"prepare", "transfer", "merge", "wait"}));
    EXPECT_EQ(b.got_userdb, "snapA");
    EXPECT_EQ(b.got_cold, "coldA");
    EXPECT_EQ(b.got_recent, "recentA");
    EXPECT_EQ(b.got_mapping, "mapA");
    EXPECT_EQ(b.got_config, "{\"k\":1}");
    // The id passed to run_session names the peer as the host sees it: b's own session was started
    // with "zvresponder", so that is what b is handed.
    EXPECT_EQ(b.got_peer, "zvresponder");
    EXPECT_EQ(a.got_userdb, "snapB");
    EXPECT_EQ(a.got_config, "");
    EXPECT_TRUE(r.ri.config_sent);
    EXPECT_TRUE(r.rr.config_received);
    EXPECT_EQ(r.rr.config_applied, "[\"a\"]");
    EXPECT_EQ(r.ri.config_applied, "[]");
    EXPECT_EQ(r.rr.have, snapshot_hash("snapA"));
    EXPECT_EQ(r.rr.port, 47321);
    EXPECT_EQ(r.rr.hostname, "a.local");
    EXPECT_EQ(r.ri.port, 0);  // 70000 is not a port
    EXPECT_FALSE(r.ri.cold_received);  // b had nothing to send
}

TEST(Session, UnchangedSnapshotNotResent) {
    FakeHost a, b;
    a.userdb = "snapA";
    SessionPrefs pb;
    // b claims to hold the snapshot with this hash already. It equals the hash of a's userdb, so a
    // leaves that record out, and b must still report the same hash afterwards.
    pb.have = snapshot_hash("snapA");
    Pair r = run(a, host_prefs(), b, pb);
    EXPECT_TRUE(r.ri.ok);
    EXPECT_TRUE(r.rr.ok);
    EXPECT_FALSE(r.ri.userdb_sent);
    EXPECT_FALSE(r.rr.userdb_received);
    EXPECT_EQ(r.rr.have, pb.have);
}

TEST(Session, OptionsAndRolesDecideWhatMoves) {
    FakeHost a, b;
    a.recent = "r";
    a.config = "{}";
    SessionPrefs pb = host_prefs();
    // Switched off at the receiving end only, yet a must not send its recent record. The clash of
    // two hosts, by contrast, yields a note and leaves the session ok.
    pb.recent = false;
    Pair r = run(a, host_prefs(), b, pb);
    EXPECT_TRUE(r.ri.ok);
    EXPECT_EQ(r.ri.note, "两台设备的主机设置对不上，没有同步配置，请重新配对");
    EXPECT_FALSE(r.ri.recent_sent);
    EXPECT_FALSE(r.ri.config_sent);
    EXPECT_EQ(b.got_recent, "");
}

TEST(Session, ExportAndImportFailures) {
    {
        FakeHost a, b;
        // Records go in a fixed order: userdb went before the failure and arrives, while recent
        // and mapping come after it and are skipped.
        a.fail_op = "export_cold";
        a.userdb = "u";
        a.recent = "r";
        Pair r = run(a, SessionPrefs{}, b, host_prefs());
        EXPECT_EQ(r.ri.error, "导出小黑屋失败：坏了");
        EXPECT_FALSE(r.ri.ok);
        EXPECT_EQ(b.got_userdb, "u");
        EXPECT_EQ(b.got_recent, "");
        // Mapping was skipped after the failure, so b gets none.
        EXPECT_EQ(r.rr.error, "对方未发送候选映射");
    }
    {
        // The peer's mapping export failed: it sends no 'M'.
        FakeHost a, b;
        b.fail_op = "export_mapping";
        Pair r = run(a, SessionPrefs{}, b, host_prefs());
        EXPECT_EQ(r.ri.error, "对方未发送候选映射");
        EXPECT_EQ(r.rr.error, "导出候选映射失败：坏了");
    }
    {
        FakeHost a, b;
        a.userdb = "u";
        // The side that failed reports the cause. The sender hears only that the peer could not
        // write, so having sent everything is not enough for a clean result.
        b.fail_op = "import_userdb";
        Pair r = run(a, SessionPrefs{}, b, host_prefs());
        EXPECT_EQ(r.rr.error, "合并词典失败：坏了");
        EXPECT_EQ(r.ri.error, "对方没能写入");
    }
}

// n counts copies, not bytes. 忙 takes three bytes in UTF-8, so "ab" and 340 copies make 1022
// bytes, and one more copy would make 1025.
std::string repeat(const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

// What a hostile or confused peer sends first, answered by a responder that is honest.
TEST(Session, BadFirstRecords) {
    // An empty 'Z' or 'X' payload gets a default text, and a given one is shown instead. An
    // oversized 'Z' does not set busy, since it is refused before its content counts.
    struct Row {
        std::uint8_t type;
        std::string payload;
        std::string error;
        bool busy, unpaired;
    } rows[] = {
        {'Z', "", "对方正在和别的设备同步，请稍后再试", true, false},
        {'X', "", "对方已解除配对", false, true},
        {'X', "走开", "走开", false, true},
        {'H', "{not json", "对方的消息不对", false, false},
        {'Q', "{}", "对方的消息不对", false, false},
        // A long busy text is kept short, cut before a character; one past the opening's own
        // frame is refused before it is read, and so is an opening as long.
        {'Z', "ab" + repeat("忙", 10000), "ab" + repeat("忙", 340), true, false},
        {'Z', "忙" + std::string(kOpeningFrame, 'a'), "对方的开场消息过长", false, false},
        {'H', "{\"userdb\":true,\"x\":\"" + std::string(60 << 20, 'a') + "\"}", "对方的开场消息过长", false, false},
    };
    for (const Row& row : rows) {
        Link link;
        std::thread t([&] {
            std::uint8_t ty;
            std::string p;
            // The initiator speaks first, so its opening is read before the row's record goes out
            // as the answer.
            link.cb->recv(&ty, &p);
            link.cb->send(row.type, row.payload);
        });
        FakeHost a;
        SessionResult r = run_session(*link.ca, true, a, "zvx", SessionPrefs{});
        // The thread may still be blocked sending a payload the session refused to read. Closing
        // this end releases it, so this comes before the join.
        link.a->close();
        t.join();
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.error, row.error);
        EXPECT_EQ(r.busy, row.busy);
        EXPECT_EQ(r.unpaired, row.unpaired);
    }
}

TEST(Session, EndlessTransferRecordsRefused) {
    Link link;
    std::thread t([&] {
        std::uint8_t ty;
        std::string p;
        link.cb->recv(&ty, &p);
        link.cb->send('H', "{\"userdb\":true,\"cold\":true,\"recent\":true,\"mapping\":true}");
        // Stops as soon as a send fails. The count of 40 has to stay above the number of records a
        // session accepts, or the refusal would not come.
        for (int i = 0; i < 40 && link.cb->send('B', "x"); ++i) {
        }
    });
    FakeHost a;
    SessionResult r = run_session(*link.ca, true, a, "zvx", SessionPrefs{});
    link.a->close();
    t.join();
    EXPECT_EQ(r.error, "对方发来的记录超过一次同步能有的数目，同步已中断");
}

constexpr char kForgotten[] = "已解除与这台设备的配对，同步已停止";

// A host whose device is forgotten while it does `at` (an operation's name), as a forget that
// comes at that moment would.
struct ForgettingHost : FakeHost {
    using FakeHost::import_userdb;
    std::string at;
    std::atomic<bool> forgotten{false};
    // Called before the base operation, which therefore still completes: the forget takes effect
    // from the next record on.
    void reached(const char* op) {
        if (at == op) forgotten = true;
    }
    bool import_userdb(const std::string& peer, const std::string& s, std::string* e) override {
        reached("import_userdb");
        return FakeHost::import_userdb(peer, s, e);
    }
    bool import_cold(const std::string& peer, const std::string& p, std::string* e) override {
        reached("import_cold");
        return FakeHost::import_cold(peer, p, e);
    }
    bool import_recent(const std::string& p, std::string* e) override {
        reached("import_recent");
        return FakeHost::import_recent(p, e);
    }
    bool import_mapping(const std::string& peer, const std::string& p, std::string* e) override {
        reached("import_mapping");
        return FakeHost::import_mapping(peer, p, e);
    }
    std::string export_config() override {
        reached("export_config");
        return FakeHost::export_config();
    }
    // The callback captures this, so the host must outlive the session using these preferences.
    SessionPrefs prefs(SessionPrefs p) {
        p.forgotten = [this] { return forgotten.load(); };
        return p;
    }
};

// A device forgotten while one of its records is merged: none of those after it is merged.
TEST(Session, ADeviceForgottenAsItsRecordsAreMergedHasNothingMergedAfterTheForget) {
    // Must stay in the order the session merges, and match merged below, since indexes are
    // compared. With forget_at 1, userdb and cold are filled while recent, mapping and config stay
    // empty. Config comes last and is empty in every round.
    const char* ops[] = {"import_userdb", "import_cold", "import_recent", "import_mapping"};
    for (std::size_t forget_at = 0; forget_at < std::size(ops); ++forget_at) {
        FakeHost a;
        a.userdb = "snapA";
        a.cold = "coldA";
        a.recent = "recentA";
        a.mapping = "mapA";
        a.config = "{\"k\":1}";
        ForgettingHost b;
        b.at = ops[forget_at];
        Pair r = run(a, host_prefs(), b, b.prefs({}), true);
        const std::string* merged[] = {&b.got_userdb, &b.got_cold, &b.got_recent, &b.got_mapping, &b.got_config};
        for (std::size_t i = 0; i < std::size(merged); ++i) {
            EXPECT_EQ(merged[i]->empty(), i > forget_at) << "forgotten at " << ops[forget_at] << ", record " << i;
        }
        EXPECT_FALSE(r.rr.ok) << ops[forget_at];
        EXPECT_EQ(r.rr.error, kForgotten) << ops[forget_at];
    }
}

// Forgotten between two records it sends, the stream left up: no record goes after the forget.
TEST(Session, ADeviceForgottenMidSendIsSentNoRecordAfterTheForget) {
    ForgettingHost a;
    // The flag rises while config is being exported, after userdb and mapping went out. The config
    // text is then ready but must not be sent, so the flag has to be asked again between export
    // and send.
    a.at = "export_config";
    a.userdb = "snapA";
    a.mapping = "mapA";
    a.config = "{\"k\":1}";
    FakeHost b;
    Pair r = run(a, a.prefs(host_prefs()), b, {});
    EXPECT_TRUE(a.forgotten);
    EXPECT_EQ(b.got_userdb, "snapA");
    EXPECT_EQ(b.got_mapping, "mapA");
    EXPECT_EQ(b.got_config, "");
    EXPECT_FALSE(r.ri.config_sent);
    EXPECT_FALSE(r.rr.config_received);
    EXPECT_EQ(r.ri.error, kForgotten);
}

}  // namespace
}  // namespace zavo::input::sync

// Records in pieces across sessions that end early: what the receiver keeps, what it refuses, and
// what the sender continues from.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "core/sync/habits.h"
#include "core/sync/mapping_sync.h"
#include "core/sync/session.h"
#include "core/sync/tcp_transport.h"
#include "core/sync/tests/fake_host.h"
#include "core/sync/tests/stand_in.h"
#include "core/sync/tests/temp_dir.h"
#include "core/sync/atomic_file.h"

namespace zavo::input::sync {
namespace {

namespace fs = std::filesystem;
using testing::FakeHost;
using testing::read_text;
using testing::TempDir;
using testing::write_text;

constexpr char kSender[] = "zvsender", kReceiver[] = "zvreceiver";
constexpr char kOpening[] =
    "{\"userdb\":true,\"cold\":true,\"recent\":true,\"mapping\":true,\"host\":false,\"config\":false,"
    "\"port\":0,\"have\":\"\",\"pieces\":true,\"records\":true}";

struct Link {
    std::unique_ptr<TcpStream> a, b;
    std::unique_ptr<SecureChannel> ca, cb;
    Link() {
        int fds[2];
        EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
        a = std::make_unique<TcpStream>(fds[0]);
        b = std::make_unique<TcpStream>(fds[1]);
        a->set_timeout(10000);
        b->set_timeout(10000);
        Key k1{}, k2{};
        k1[0] = 1;
        k2[0] = 2;
        ca = std::make_unique<SecureChannel>(*a, k1, k2);
        cb = std::make_unique<SecureChannel>(*b, k2, k1);
    }
};

SessionPrefs prefs_in(const TempDir& dir) {
    SessionPrefs p;
    p.mapping = false;
    p.resume_dir = dir.file("resume");
    p.spool_dir = dir.file("spool");
    return p;
}

// A dictionary snapshot of `n` words, one of them `word` when given.
std::string dictionary(int n, const std::string& word = {}) {
    std::string s = "#@/db_name\trime_ice\n#@/db_type\tuserdb\n#@/tick\t9\n";
    for (int i = 0; i < n; ++i) s += "ci " + std::to_string(i) + " \t词" + std::to_string(i) + "\tc=1 d=1 t=9\n";
    if (!word.empty()) s += "shou ji \t" + word + "\tc=3 d=1 t=9\n";
    return s;
}

// A mapping document of `n` present pairs.
std::string mappings(int n) {
    std::string s = "mapping-v1\n";
    for (int i = 0; i < n; ++i) s += "1\t1\t0\tkey" + std::to_string(i) + "\tcandidate" + std::to_string(i) + "\n";
    return s;
}

// The receiving device's session as responder, against a peer that plays `peer` as initiator on
// the other end (after its opening has been read and answered).
SessionResult receive_from(FakeHost& host, const SessionPrefs& prefs, const std::function<void(SecureChannel&)>& peer,
                           const std::string& opening = kOpening) {
    Link link;
    std::thread t([&] {
        std::uint8_t type = 0;
        std::string payload;
        if (link.ca->send('H', opening) && link.ca->recv(&type, &payload)) peer(*link.ca);
        link.a->close();
    });
    SessionResult r = run_session(*link.cb, false, host, kSender, prefs);
    link.b->close();
    t.join();
    return r;
}

std::string spec(const std::string& record, std::size_t from, char kind) {
    std::string s = snapshot_hash(record) + " " + std::to_string(record.size()) + " " + std::to_string(from);
    if (kind != 'U') s += std::string(" ") + kind;
    return s;
}

// Sends the record's pieces from `from` up to `until` (its end when 0), while the other side reads.
bool send_pieces(SecureChannel& ch, const std::string& record, std::size_t from, char kind, std::size_t until = 0) {
    if (!ch.send('W', spec(record, from, kind))) return false;
    if (until == 0) until = record.size();
    for (std::size_t at = from; at < until; at += kPieceBytes) {
        if (!ch.send('w', record.substr(at, kPieceBytes))) return false;
    }
    return true;
}

std::string& got(FakeHost& h, char kind) {
    return kind == 'U' ? h.got_userdb : kind == 'M' ? h.got_mapping : kind == 'R' ? h.got_recent : h.got_cold;
}

// Reads this side's records and ends the session well.
void ends_well(SecureChannel& ch) {
    std::uint8_t t = 0;
    std::string p;
    ch.send('E', "");
    while (ch.recv(&t, &p) && t != 'E') {
    }
    ch.send('D', "1");
    ch.recv(&t, &p);
}

// A session `sender` starts whose receiver takes two pieces of its snapshot and breaks the link.
void cut_after_two_pieces(FakeHost& sender, const SessionPrefs& ps) {
    Link link;
    std::thread t([&] {
        std::uint8_t type = 0;
        std::string payload;
        link.cb->recv(&type, &payload);
        link.cb->send('H', kOpening);
        for (int i = 0; i < 3; ++i) link.cb->recv(&type, &payload);
        link.b->close();
    });
    run_session(*link.ca, true, sender, kReceiver, ps);
    t.join();
}

// A whole session `sender` starts with `receiver`: the sender's result, then the receiver's.
std::pair<SessionResult, SessionResult> whole_session(FakeHost& sender, const SessionPrefs& ps, FakeHost& receiver,
                                                      const SessionPrefs& pr) {
    Link link;
    SessionResult rr;
    std::thread t([&] { rr = run_session(*link.cb, false, receiver, kSender, pr); });
    const SessionResult rs = run_session(*link.ca, true, sender, kReceiver, ps);
    link.a->close();
    t.join();
    return {rs, rr};
}

// What the receiver in `dir` keeps of `sent` after such a cut.
void keep_two_pieces(const TempDir& dir, const std::string& sent) {
    const std::string head = "zavo-resume 1 " + snapshot_hash(sent) + " " + std::to_string(sent.size()) + "\n";
    write_text(dir.file("resume/") + kSender + ".in", head + sent.substr(0, 2 * kPieceBytes));
}

// A peer that sends `record` in pieces, reads this side's records and ends the session well.
std::function<void(SecureChannel&)> sends_and_ends(const std::string& record, char kind) {
    return [record, kind](SecureChannel& ch) {
        send_pieces(ch, record, 0, kind);
        ends_well(ch);
    };
}

// The last piece came, then the session was cut before its end: the record is merged all the
// same, whatever its kind, and nothing stays kept for it.
TEST(Resume, ARecordThatArrivedWholeIsMergedWhenTheSessionIsCutAfterIt) {
    const std::string dict = dictionary(6000);
    std::string cold = "# alive\tts\tkind\tword\tcode\n";
    for (int i = 0; cold.size() < 3 * kPieceBytes; ++i) cold += "1\t5\tdrop\tword" + std::to_string(i) + "\n";
    const std::pair<char, std::string> rows[] = {{'U', dict}, {'M', mappings(5000)}, {'B', cold}};
    for (const auto& [kind, record] : rows) {
        TempDir dir;
        FakeHost host;
        host.mapping = "mapping-v1\n";
        SessionPrefs prefs = prefs_in(dir);
        prefs.mapping = true;
        const SessionResult r = receive_from(host, prefs, [&](SecureChannel& ch) { send_pieces(ch, record, 0, kind); });
        EXPECT_FALSE(r.ok) << kind;
        EXPECT_TRUE(got(host, kind) == record) << kind << ": " << r.error;
        for (const auto& f : fs::directory_iterator(dir.file("resume"))) EXPECT_NE(f.path().extension(), ".in") << kind;
    }
}

// A whole record on disk, its merge never run (the program ended first): the next session merges
// it though the peer sends nothing of it again; damaged there, it is refused.
TEST(Resume, AWholeRecordKeptFromAnEndedSessionIsMergedNextUnlessDamaged) {
    const std::string dict = dictionary(4000);
    for (bool damaged : {false, true}) {
        TempDir dir;
        fs::create_directories(dir.file("resume"));
        std::string kept = "zavo-resume 1 " + snapshot_hash(dict) + " " + std::to_string(dict.size()) + "\n" + dict;
        if (damaged) kept[kept.size() / 2] ^= 1;
        write_text(dir.file("resume/") + kSender + ".in", kept);
        FakeHost host;
        const SessionResult r = receive_from(host, prefs_in(dir), ends_well);
        EXPECT_TRUE(host.got_userdb == (damaged ? "" : dict)) << damaged;
        EXPECT_EQ(r.ok, !damaged) << r.error;
        EXPECT_TRUE(fs::is_empty(dir.file("resume"))) << damaged;
    }
}

// Part of a record kept from a cut session, and a second session that goes on with it: bytes
// damaged between the two, or a peer going on from another offset, are refused at once and the
// part kept goes.
TEST(Resume, APartKeptIsCheckedWhenTheRecordGoesOn) {
    const std::string dict = dictionary(12000);
    ASSERT_GT(dict.size(), 4 * kPieceBytes);
    enum class Next { goes_on, damaged, wrong_offset };
    struct Row {
        const char* what;
        Next next;
        const char* error;
    };
    const Row rows[] = {{"goes on", Next::goes_on, ""},
                        {"damaged between sessions", Next::damaged, "续传的词典数据和对方说的不符，下次同步从头传"},
                        {"a wrong offset", Next::wrong_offset, "对方续传的位置和本机收到的不符，下次同步从头传"}};
    for (const Row& row : rows) {
        TempDir dir;
        FakeHost host;
        const std::string in = dir.file("resume/") + kSender + ".in";
        receive_from(host, prefs_in(dir), [&](SecureChannel& ch) { send_pieces(ch, dict, 0, 'U', 2 * kPieceBytes); });
        ASSERT_EQ(fs::file_size(in) - (read_text(in).find('\n') + 1), 2 * kPieceBytes) << row.what;
        if (row.next == Next::damaged) {
            std::string text = read_text(in);
            text[text.size() - 100] ^= 1;
            write_text(in, text);
        }
        const std::size_t from = row.next == Next::wrong_offset ? kPieceBytes : 2 * kPieceBytes;
        const SessionResult r = receive_from(host, prefs_in(dir), [&](SecureChannel& ch) {
            send_pieces(ch, dict, from, 'U');
            ch.send('E', "");
        });
        if (row.next == Next::goes_on) {
            EXPECT_TRUE(host.got_userdb == dict) << row.what;
        } else {
            EXPECT_EQ(r.error, row.error) << row.what;
            EXPECT_TRUE(host.got_userdb.empty()) << row.what;
        }
        EXPECT_FALSE(fs::exists(in)) << row.what;
    }
}

// A peer that announces a record and sends none of it, or not all of it, has not sent it; an
// announcement past its size is refused; more records than any session has are named as such.
TEST(Resume, ARecordAnnouncedAndNotSentIsNotOk) {
    const std::string dict = dictionary(4000);
    struct Row {
        const char* what;
        std::function<void(SecureChannel&)> peer;
        const char* error;
    };
    const Row rows[] = {
        {"no piece", [&](SecureChannel& ch) { ch.send('W', spec(dict, 0, 'U')) && ch.send('E', ""); }, "对方宣布的数据没有发完"},
        {"one piece",
         [&](SecureChannel& ch) { ch.send('W', spec(dict, 0, 'M')) && ch.send('w', dict.substr(0, kPieceBytes)) && ch.send('E', ""); },
         "对方宣布的数据没有发完"},
        {"a second announced before the first ends",
         [&](SecureChannel& ch) { ch.send('W', spec(dict, 0, 'U')) && ch.send('W', spec(dict, 0, 'M')); }, "对方宣布的数据没有发完"},
        // Read only when it is as short as an announcement is.
        {"a long announcement",
         [&](SecureChannel& ch) { ch.send('W', spec(dict, 0, 'U') + std::string(1000, ' ')) && ch.send('E', ""); },
         "对方的消息不对"},
        {"seventeen records",
         [&](SecureChannel& ch) {
             for (int i = 0; i < 20 && ch.send('B', "x"); ++i) {
             }
         },
         "对方发来的记录超过一次同步能有的数目，同步已中断"},
    };
    for (const Row& row : rows) {
        TempDir dir;
        FakeHost host;
        const SessionResult r = receive_from(host, prefs_in(dir), row.peer);
        EXPECT_FALSE(r.ok) << row.what;
        EXPECT_EQ(r.error, row.error) << row.what;
        EXPECT_TRUE(host.got_userdb.empty()) << row.what;
    }
}

// Forgotten while a record goes in pieces: no piece is begun after the forget. The socket's
// buffers are smaller than a piece, so that the one under way when the forget comes is the last
// the sender can have begun.
TEST(Resume, ADeviceForgottenMidRecordIsSentNoPieceAfterTheForget) {
    const std::string dict = dictionary(40000);
    ASSERT_GT(dict.size(), 8 * kPieceBytes);
    TempDir dir;
    FakeHost sender;
    sender.userdb = dict;
    std::atomic<bool> forgotten{false};
    SessionPrefs ps = prefs_in(dir);
    ps.forgotten = [&] { return forgotten.load(); };
    Link link;
    for (int fd : {link.a->fd, link.b->fd}) {
        const int small = 4096;
        ASSERT_EQ(::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &small, sizeof small), 0);
        ASSERT_EQ(::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small), 0);
    }
    int pieces = 0;
    std::string announced;
    std::thread t([&] {
        std::uint8_t type = 0;
        std::string payload;
        link.cb->recv(&type, &payload);
        link.cb->send('H', kOpening);
        while (link.cb->recv(&type, &payload)) {
            if (type == 'W') announced = payload;
            if (type != 'w') continue;
            // The forget comes as the first piece is read.
            if (++pieces == 1) forgotten = true;
        }
    });
    const SessionResult r = run_session(*link.ca, true, sender, kReceiver, ps);
    link.a->close();
    t.join();
    EXPECT_EQ(announced, spec(dict, 0, 'U'));
    EXPECT_GE(pieces, 1);
    EXPECT_LE(pieces, 2) << "pieces were begun after the forget";
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, "已解除与这台设备的配对，同步已停止");
}

// A record past its kind's limit and well within the session's is refused, whole or in
// pieces, and nothing of it merged: whole, with the kind's message at its merge; announced in
// pieces, at once.
TEST(Resume, ARecordPastItsKindsLimitIsRefusedWholeOrInPieces) {
    const std::string opening =
        "{\"userdb\":true,\"cold\":true,\"recent\":true,\"mapping\":true,\"host\":true,\"config\":true,"
        "\"port\":0,\"have\":\"\",\"pieces\":true,\"records\":true}";
    const struct {
        char kind;
        std::size_t cap;
        const char* whole_error;
    } kinds[] = {{'B', kMaxColdPayloadBytes, "合并小黑屋失败：对方发来的数据过大"},
                 {'R', kMaxRecentPayloadBytes, "合并最近用词失败：对方发来的数据过大"},
                 {'M', kMaxMappingPayloadBytes, "合并候选映射失败：对方发来的数据过大"},
                 {'C', kMaxConfigPayloadBytes, "导入配置失败：对方发来的数据过大"}};
    for (const auto& k : kinds) {
        ASSERT_LT(k.cap + 1, kMaxSessionBytes / 2);
        const std::string record(k.cap + 1, 'x');
        for (const bool in_pieces : {false, true}) {
            SCOPED_TRACE(std::string(1, k.kind) + (in_pieces ? " in pieces" : " whole"));
            TempDir dir;
            FakeHost host;
            SessionPrefs prefs = prefs_in(dir);
            prefs.mapping = true;
            const SessionResult r = receive_from(
                host, prefs,
                [&](SecureChannel& ch) {
                    if (in_pieces ? send_pieces(ch, record, 0, k.kind) : ch.send(std::uint8_t(k.kind), record)) ends_well(ch);
                },
                opening);
            EXPECT_FALSE(r.ok);
            EXPECT_EQ(r.error, in_pieces ? "对方发来的数据过大" : k.whole_error);
            EXPECT_TRUE(host.got_cold.empty() && host.got_recent.empty() && host.got_mapping.empty() &&
                        host.got_config.empty());
            EXPECT_FALSE(fs::exists(dir.file("resume/") + kSender + "." + k.kind + ".in"));
        }
    }
}

// The budget of a session counts the pieces: 64 MiB of them and 40 MiB of other records end it
// at 96 MiB.
TEST(Resume, PiecesCountInTheSessionBudget) {
    std::string big(std::size_t(64) << 20, 'x');
    const std::string other(std::size_t(10) << 20, 'y');
    TempDir dir;
    FakeHost host;
    const SessionResult r = receive_from(host, prefs_in(dir), [&](SecureChannel& ch) {
        if (!ch.send('W', spec(big, 0, 'U'))) return;
        for (std::size_t at = 0; at < big.size(); at += kPieceBytes) {
            if (!ch.send('w', big.substr(at, kPieceBytes))) return;
        }
        std::string().swap(big);
        for (int i = 0; i < 4 && ch.send('R', other); ++i) {
        }
        ch.send('E', "");
    });
    EXPECT_EQ(r.error.rfind("对方发来的数据超过一次同步的上限", 0), 0u) << r.error;
}

// Device sync's files are regular files or nothing: a FIFO in place of what is kept for a peer
// neither hangs the session nor stops it.
TEST(Resume, AFifoInTheResumeFolderNeitherHangsNorStopsTheSession) {
    TempDir dir;
    fs::create_directories(dir.file("resume"));
    const std::string in = dir.file("resume/") + kSender + ".in", out = dir.file("resume/") + kSender + ".out";
    ASSERT_EQ(::mkfifo(in.c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo(out.c_str(), 0600), 0);
    FakeHost host;
    host.userdb = dictionary(3000);
    const std::string dict = dictionary(4000);
    auto session = std::async(std::launch::async, [&] {
        return receive_from(host, prefs_in(dir), sends_and_ends(dict, 'U'));
    });
    const bool ended = session.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    if (!ended) {
        // Lets a reader or writer stuck on a FIFO go, so that the failure ends.
        for (const std::string& f : {in, out}) ::close(::open(f.c_str(), O_RDWR | O_NONBLOCK));
    }
    ASSERT_TRUE(ended);
    const SessionResult r = session.get();
    EXPECT_TRUE(r.ok) << r.error;
    EXPECT_TRUE(host.got_userdb == dict);
}

// A send cut midway, then a change on the sending side: the next session goes on from the copy
// kept of what was sent while the change only adds, and starts anew with what the user has once
// a word was deleted; no copy on disk holds that word afterwards.
TEST(Resume, ASendGoesOnFromItsCopyOnlyWhileNothingWasDeleted) {
    // Larger than the socket takes at once, so that the cut leaves part of it unsent.
    const std::string before = dictionary(40000, "手机");
    struct Row {
        const char* what;
        std::string after;
        bool goes_on;
    };
    const Row rows[] = {{"a word added", dictionary(40001, "手机"), true},
                        {"a word deleted", dictionary(40000), false},
                        {"a word removed by its count", dictionary(40000) + "shou ji \t手机\tc=-3 d=1 t=9\n", false}};
    for (const Row& row : rows) {
        TempDir sender_dir, receiver_dir;
        FakeHost sender, receiver;
        sender.userdb = before;
        SessionPrefs ps = prefs_in(sender_dir), pr = prefs_in(receiver_dir);
        cut_after_two_pieces(sender, ps);
        ASSERT_TRUE(fs::exists(sender_dir.file("resume/") + kReceiver + ".out")) << row.what;
        keep_two_pieces(receiver_dir, before);
        sender.userdb = row.after;
        {
            // A session with another device first: its export shows the deletion, and the copy
            // that holds the deleted word goes at once.
            Link other;
            FakeHost third;
            SessionPrefs plain;
            plain.mapping = false;
            std::thread t([&] { run_session(*other.cb, false, third, kSender, plain); });
            run_session(*other.ca, true, sender, "zvthird", ps);
            other.a->close();
            t.join();
            EXPECT_EQ(fs::exists(sender_dir.file("resume/") + kReceiver + ".out"), row.goes_on) << row.what;
        }
        const auto [rs, rr] = whole_session(sender, ps, receiver, pr);
        EXPECT_TRUE(rs.ok && rr.ok) << row.what << ": " << rs.error << " / " << rr.error;
        EXPECT_TRUE(receiver.got_userdb == (row.goes_on ? before : row.after)) << row.what;
        if (!row.goes_on) EXPECT_EQ(receiver.got_userdb.find("手机\tc=3"), std::string::npos) << row.what;
        EXPECT_TRUE(fs::is_empty(sender_dir.file("resume"))) << row.what;
    }
}

// Forgetting a device removes all that was kept for it, both ways and of every kind.
TEST(Resume, ForgettingRemovesWhatWasKeptBothWays) {
    TempDir dir;
    const std::string resume = dir.file("resume");
    for (const char* name : {".in", ".out", ".M.in", ".M.out", ".have"}) write_text(resume + "/" + kSender + name, "x");
    write_text(resume + "/zvother.out", "x");
    forget_resume(resume, kSender);
    EXPECT_EQ(std::distance(fs::directory_iterator(resume), fs::directory_iterator()), 1);
    EXPECT_TRUE(fs::exists(resume + "/zvother.out"));
}

// The folder itself is sync's own: a file in its place is set aside, a FIFO or a link goes, and
// nothing is written through the link; the session goes on and ends ok.
TEST(Resume, AnythingButAFolderInPlaceOfTheResumeFolderGoesAndTheSessionEndsOk) {
    using testing::Stand;
    for (Stand s : {Stand::file, Stand::fifo, Stand::link_to_folder, Stand::dangling_link}) {
        TempDir dir, elsewhere;
        testing::stand(dir.file("resume"), s, elsewhere.path());
        FakeHost host;
        host.userdb = dictionary(3000);
        const std::string dict = dictionary(6000);
        auto session = std::async(std::launch::async, [&] {
            return receive_from(host, prefs_in(dir), sends_and_ends(dict, 'U'));
        });
        const bool ended = session.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
        if (!ended && s == Stand::fifo) ::close(::open(dir.file("resume").c_str(), O_RDWR | O_NONBLOCK));
        ASSERT_TRUE(ended) << testing::name_of(s);
        const SessionResult r = session.get();
        EXPECT_TRUE(r.ok) << testing::name_of(s) << ": " << r.error;
        EXPECT_TRUE(host.got_userdb == dict) << testing::name_of(s);
        EXPECT_TRUE(testing::is_folder(dir.file("resume"))) << testing::name_of(s);
        EXPECT_TRUE(testing::untouched(elsewhere.path(), s)) << testing::name_of(s);
        if (s == Stand::file) {
            std::string aside;
            for (const auto& f : fs::directory_iterator(dir.path()))
                if (f.path().filename().string().rfind("resume.set-aside-", 0) == 0) aside = f.path();
            EXPECT_EQ(read_text(aside), "kept");
        }
    }
}

// However often something stands where a file of a peer's is kept, a few copies set aside stay,
// the newest, and none once the device is forgotten.
TEST(Resume, SetAsideCopiesAreBoundedAndGoWithTheDevice) {
    TempDir dir;
    const std::string resume = dir.file("resume");
    const std::string in = resume + "/" + kSender + ".in";
    write_text(resume + "/zvother.in.set-aside-1-1/kept.txt", "other");
    for (int i = 0; i < 101; ++i) {
        write_text(in + "/kept.txt", std::to_string(i));
        ASSERT_TRUE(clear_for_file(in)) << i;
        ASSERT_FALSE(fs::exists(in)) << i;
    }
    std::vector<std::string> kept;
    for (const auto& f : fs::directory_iterator(resume)) {
        if (is_set_aside_of(f.path().filename().string(), std::string(kSender) + ".in")) kept.push_back(read_text(f.path() / "kept.txt"));
    }
    std::sort(kept.begin(), kept.end());
    EXPECT_EQ(kept, (std::vector<std::string>{"100", "98", "99"}));
    forget_resume(resume, kSender);
    EXPECT_EQ(std::distance(fs::directory_iterator(resume), fs::directory_iterator()), 1);
    EXPECT_EQ(read_text(resume + "/zvother.in.set-aside-1-1/kept.txt"), "other");
}

// A FIFO with a writer held open in place of what names the records merged from the peer: read
// as it is, it would block the session for good.
TEST(Resume, AFifoWithAWriterInPlaceOfHaveDoesNotBlockTheSession) {
    TempDir dir;
    fs::create_directories(dir.file("resume"));
    const std::string have = dir.file("resume/") + kSender + ".have";
    ASSERT_EQ(::mkfifo(have.c_str(), 0600), 0);
    const int writer = ::open(have.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(writer, 0);
    FakeHost host;
    const std::string dict = dictionary(4000);
    auto session = std::async(std::launch::async, [&] { return receive_from(host, prefs_in(dir), sends_and_ends(dict, 'U')); });
    const bool ended = session.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    // Lets a reader stuck on the FIFO go, so that a failure ends.
    ::close(writer);
    ASSERT_TRUE(ended);
    const SessionResult r = session.get();
    EXPECT_TRUE(r.ok) << r.error;
    EXPECT_TRUE(host.got_userdb == dict);
}

// A folder where a session keeps a file of the peer's (each kind's record as it arrives, the
// copy of what is sent, what names the records merged): set aside with what it holds, and the
// session goes on and ends ok.
TEST(Resume, AFolderInPlaceOfAKeptFileIsSetAsideAndTheSessionEndsOk) {
    std::string cold = "# alive\tts\tkind\tword\tcode\n";
    for (int i = 0; cold.size() < 3 * kPieceBytes; ++i) cold += "1\t5\tdrop\tword" + std::to_string(i) + "\n";
    std::string recent;
    for (int i = 0; recent.size() < 3 * kPieceBytes; ++i) recent += std::to_string(1'600'000'000 + i) + "\t词" + std::to_string(i) + "\n";
    const struct {
        const char* name;
        char kind;
        std::string record;
    } rows[] = {
        {".in", 'U', dictionary(6000)}, {".B.in", 'B', cold},   {".R.in", 'R', recent},
        {".M.in", 'M', mappings(5000)}, {".out", 'U', dictionary(6000)}, {".have", 'M', mappings(5000)},
    };
    for (const auto& row : rows) {
        TempDir dir;
        const std::string path = dir.file("resume/") + kSender + row.name;
        write_text(path + "/kept.txt", "kept");
        FakeHost host;
        // Large enough to go in pieces, so that its copy is kept while it is sent.
        host.userdb = dictionary(3000);
        host.mapping = "mapping-v1\n";
        SessionPrefs prefs = prefs_in(dir);
        prefs.mapping = row.kind == 'M';
        const SessionResult r = receive_from(host, prefs, sends_and_ends(row.record, row.kind));
        EXPECT_TRUE(r.ok) << row.name << ": " << r.error;
        EXPECT_TRUE(got(host, row.kind) == row.record) << row.name;
        EXPECT_FALSE(fs::is_directory(path)) << row.name;
        std::string aside;
        for (const auto& f : fs::directory_iterator(dir.file("resume"))) {
            if (f.path().filename().string().rfind(std::string(kSender) + row.name + ".set-aside-", 0) == 0) aside = f.path();
        }
        EXPECT_EQ(read_text(aside + "/kept.txt"), "kept") << row.name;
    }
}

// The copy kept of a send cut midway holds a word the user has since deleted, and it is there
// again only after this session's export (which drops such copies) and before the send resumes:
// the send starts anew, and the deleted word is not sent.
TEST(Resume, ACopyThatWentStaleAfterTheExportIsNotResumedFrom) {
    const std::string before = dictionary(40000, "手机"), after = dictionary(40000);
    TempDir sender_dir, receiver_dir;
    FakeHost sender, receiver;
    sender.userdb = before;
    SessionPrefs ps = prefs_in(sender_dir), pr = prefs_in(receiver_dir);
    const std::string out = sender_dir.file("resume/") + kReceiver + ".out";
    cut_after_two_pieces(sender, ps);
    const std::string copy = read_text(out);
    ASSERT_FALSE(copy.empty());
    keep_two_pieces(receiver_dir, before);
    sender.userdb = after;
    ps.progress = [&](const std::string& stage) {
        if (stage == "transfer") write_text(out, copy);
    };
    const auto [rs, rr] = whole_session(sender, ps, receiver, pr);
    EXPECT_TRUE(rs.ok && rr.ok) << rs.error << " / " << rr.error;
    EXPECT_TRUE(receiver.got_userdb == after);
    EXPECT_EQ(receiver.got_userdb.find("手机"), std::string::npos);
}

}  // namespace
}  // namespace zavo::input::sync

#include "core/sync/store.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <thread>
#include <vector>

#include "core/sync/atomic_file.h"
#include "core/sync/peer_time.h"
#include "core/sync/tests/stand_in.h"
#include "core/sync/tests/temp_dir.h"
#include "platform/sys/testing/file_size_limit.h"

namespace zavo::input::sync {
namespace {

using testing::read_text;
using testing::TempDir;
using testing::write_text;

Key key_n(int n) {
    Key k{};
    k[0] = std::uint8_t(n);
    k[31] = 0x5a;
    return k;
}

// A paired row of `cols` columns for the key key_n(n), extra columns filled with `tail`.
std::string row(int n, const std::vector<std::string>& tail = {},
                const std::string& role = "client", const std::string& userdb = "1") {
    Key k = key_n(n);
    std::string r = device_id_of(k) + "\tname" + std::to_string(n) + "\tlinux\t" + to_hex(k) +
                    "\t" + userdb + "\t" + role + "\t 12\t-7x\t1\terr\thave";
    for (const std::string& t : tail) r += "\t" + t;
    return r;
}

TEST(PeerFile, RowsAndTheirColumns) {
    struct Case {
        const char* what;
        std::string line;
        bool loads;
        std::function<void(const Peer&)> check;
    };
    const Key k1 = key_n(1);
    Case cases[] = {
        {"11 columns take the defaults", row(1), true,
         [](const Peer& p) {
             EXPECT_EQ(p.name, "name1");
             EXPECT_EQ(p.paired_ms, 12);
             EXPECT_EQ(p.last_ms, -7);
             EXPECT_TRUE(p.last_ok);
             EXPECT_EQ(p.have, "have");
             EXPECT_TRUE(p.addr.empty() && p.hostname.empty());
             EXPECT_TRUE(p.cold && p.recent && p.mapping && p.userdb);
             EXPECT_FALSE(p.host);
         }},
        {"13 columns take cold only", row(1, {"1.2.3.4:5", "0"}), true,
         [](const Peer& p) {
             EXPECT_EQ(p.addr, "1.2.3.4:5");
             EXPECT_FALSE(p.cold);
             EXPECT_TRUE(p.recent && p.mapping);
         }},
        {"15 columns take hostname, mapping stays", row(1, {"a", "1", "0", "mac.local"}), true,
         [](const Peer& p) {
             EXPECT_EQ(p.hostname, "mac.local");
             EXPECT_FALSE(p.recent);
             EXPECT_TRUE(p.mapping);
         }},
        {"extra columns are ignored", row(1, {"a", "1", "1", "h", "0", "more", "x"}), true,
         [](const Peer& p) { EXPECT_FALSE(p.mapping); }},
        {"only exact 1 and 0 are recognised", row(1, {"a", "false"}, "host-off", "true"), true,
         [](const Peer& p) {
             EXPECT_FALSE(p.userdb);
             EXPECT_TRUE(p.cold);
             EXPECT_TRUE(p.host);
             EXPECT_FALSE(p.config);
         }},
        {"no pub: an unpaired row", device_id_of(k1) + "\tn\tp\t\t0\thost\t0\t0\t0\t\t", true,
         [](const Peer& p) {
             EXPECT_FALSE(p.pub);
             EXPECT_TRUE(p.host && p.config);
         }},
        {"ten columns", device_id_of(k1) + "\tn\tp\t\t0\thost\t0\t0\t0\t", false, nullptr},
        {"pub of another id", device_id_of(key_n(2)) + row(1).substr(18), false, nullptr},
        {"pub not hex",
         device_id_of(k1) + "\tn\tp\t" + std::string(64, 'z') + "\t1\tclient\t0\t0\t0\t\t", false,
         nullptr},
        {"pub too short",
         device_id_of(k1) + "\tn\tp\t" + to_hex(k1).substr(2) + "\t1\tclient\t0\t0\t0\t\t", false,
         nullptr},
        {"role with a capital", row(1, {}, "Host"), false, nullptr},
        {"unknown role", row(1, {}, "server"), false, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto peers = Store::parse("# header\n\n" + c.line + "\n");
        ASSERT_EQ(peers.size(), c.loads ? 1u : 0u);
        if (c.check) c.check(peers[0]);
    }
}

TEST(PeerFile, WindowsLineEndsAndRoundTrip) {
    std::string text = row(1, {"x:1"}) + "\r\n" + row(2) + "\r\n";
    auto peers = Store::parse(text);
    ASSERT_EQ(peers.size(), 2u);
    EXPECT_EQ(peers, Store::parse(row(1, {"x:1"}) + "\n" + row(2)));
    peers[0].name = "a\tb\nc\rd";
    std::string saved = Store::serialize(peers);
    EXPECT_EQ(saved.substr(0, saved.find('\n') + 1),
              "# id\tname\tplatform\tpub\tuserdb\trole\tpaired_ms\tlast_ms\tlast_ok\tlast_error"
              "\thave\taddr\tcold\trecent\thostname\tmapping\n");
    auto again = Store::parse(saved);
    ASSERT_EQ(again.size(), 2u);
    EXPECT_EQ(again[0].name, "a b c d");
    std::size_t line2 = saved.find('\n') + 1;
    std::string first = saved.substr(line2, saved.find('\n', line2) - line2);
    EXPECT_EQ(std::count(first.begin(), first.end(), '\t'), 15);
}

class StoreTest : public ::testing::Test {
protected:
    TempDir tmp;
    Store store{tmp.path()};
    std::string peers_file() const { return store.dir() + "/peers.tsv"; }
};

TEST_F(StoreTest, PutFindUpdateRemove) {
    EXPECT_TRUE(store.peers().empty());
    Peer p;
    p.pub = key_n(1);
    p.id = device_id_of(*p.pub);
    p.name = "laptop";
    ASSERT_TRUE(store.put(p));
    ASSERT_TRUE(store.find(p.id));
    EXPECT_EQ(store.find(p.id)->name, "laptop");

    // update with a wrong expected key neither calls fn nor writes.
    std::string before = read_text(peers_file());
    Key wrong = key_n(9);
    bool called = false;
    EXPECT_FALSE(store.update(
        p.id, [&](Peer&) { return called = true; }, &wrong));
    EXPECT_FALSE(called);
    EXPECT_FALSE(store.update(p.id, [](Peer& q) {
        q.name = "changed";
        return false;
    }));
    EXPECT_EQ(read_text(peers_file()), before);
    EXPECT_TRUE(store.update(
        p.id,
        [](Peer& q) {
            q.have = "h1";
            return true;
        },
        &*p.pub));
    EXPECT_EQ(store.find(p.id)->have, "h1");

    ASSERT_TRUE(store.remove(p.id));
    EXPECT_FALSE(store.find(p.id));
    auto any = store.find_any(p.id);
    ASSERT_TRUE(any);
    EXPECT_FALSE(any->pub);
    EXPECT_TRUE(any->have.empty());
    EXPECT_EQ(any->name, "laptop");
    EXPECT_FALSE(store.update(p.id, [](Peer&) { return true; }));

    // Nothing paired under the id: true, and the file is not rewritten (a rewrite renames a
    // new file into place, which changes the inode).
    struct stat st_before, st_after;
    ASSERT_EQ(stat(peers_file().c_str(), &st_before), 0);
    EXPECT_TRUE(store.remove(p.id));
    ASSERT_EQ(stat(peers_file().c_str(), &st_after), 0);
    EXPECT_EQ(st_after.st_ino, st_before.st_ino);
}

TEST_F(StoreTest, UnreadablePeerFileIsNeverOverwritten) {
    // Larger than any list we load: every reader sees no peers, but a put must not replace
    // the file with a list of one and lose every pairing in it. The user is told once.
    int told = 0;
    store.on_peers_unreadable = [&] { ++told; };
    std::string big = row(6) + "\n" + std::string(16 << 20, '#');
    write_text(peers_file(), big);
    EXPECT_TRUE(store.peers().empty());
    EXPECT_TRUE(store.peers().empty());
    EXPECT_EQ(told, 1);
    Peer p;
    p.pub = key_n(7);
    p.id = device_id_of(*p.pub);
    EXPECT_FALSE(store.put(p));
    EXPECT_EQ(std::filesystem::file_size(peers_file()), big.size());
    EXPECT_TRUE(store.remove(device_id_of(key_n(6))));
    EXPECT_EQ(std::filesystem::file_size(peers_file()), big.size());
}

// Whatever but a file stands in place of the trust list holds no pairing this device can read:
// it goes (a folder set aside), is never read or written through, the user is told that the
// devices pair again, and a new pairing is kept.
TEST(Store, AnythingButAFileInPlaceOfTheTrustListGoesAndTheUserIsTold) {
    using testing::Stand;
    for (Stand s : {Stand::fifo, Stand::folder, Stand::link_to_folder, Stand::dangling_link}) {
        TempDir tmp, elsewhere;
        Store store{tmp.path()};
        int told = 0;
        store.on_peers_lost = [&] { ++told; };
        const std::string path = store.dir() + "/peers.tsv";
        testing::stand(path, s, elsewhere.path(), row(5) + "\n");
        EXPECT_TRUE(store.peers().empty()) << testing::name_of(s);
        EXPECT_EQ(told, 1) << testing::name_of(s);
        Peer p;
        p.pub = key_n(8);
        p.id = device_id_of(*p.pub);
        ASSERT_TRUE(store.put(p)) << testing::name_of(s);
        EXPECT_TRUE(store.find(p.id)) << testing::name_of(s);
        EXPECT_EQ(told, 1) << testing::name_of(s);
        EXPECT_TRUE(testing::is_file(path)) << testing::name_of(s);
        EXPECT_TRUE(testing::untouched(elsewhere.path(), s, row(5) + "\n")) << testing::name_of(s);
    }
}

// A trust list the user keeps elsewhere through a link is read and written through it: every
// pairing stays, the link stays a link, and nobody is told of a loss.
TEST(Store, ATrustListKeptAsALinkToAFileIsReadAndWrittenThroughIt) {
    TempDir tmp, elsewhere;
    Store store{tmp.path()};
    int told = 0;
    store.on_peers_lost = [&] { ++told; };
    store.on_peers_unreadable = [&] { ++told; };
    const std::string path = store.dir() + "/peers.tsv";
    testing::stand(path, testing::Stand::link_to_file, elsewhere.path(), row(5) + "\n");
    ASSERT_EQ(store.peers().size(), 1u);
    Peer p;
    p.pub = key_n(8);
    p.id = device_id_of(*p.pub);
    ASSERT_TRUE(store.put(p));
    EXPECT_TRUE(std::filesystem::is_symlink(path));
    const auto kept = Store::parse(read_text(elsewhere.path() + "/target"));
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_EQ(kept[0].id, device_id_of(key_n(5)));
    EXPECT_EQ(kept[1].id, p.id);
    EXPECT_EQ(store.peers().size(), 2u);
    EXPECT_EQ(told, 0);
}

// Whatever a peer said is kept short, cut before a character, so that no text of a peer can make
// the list too large to read back; and a list that would be too large all the same is not
// written: the one there stays readable.
TEST_F(StoreTest, TheListIsNeverWrittenLargerThanItsReaderTakes) {
    Peer p;
    p.pub = key_n(7);
    p.id = device_id_of(*p.pub);
    p.name = "名" + std::string(20 << 20, 'n');
    p.last_error = "ab";
    while (p.last_error.size() < (20 << 20)) p.last_error += "忙";
    p.hostname = std::string(20 << 20, 'h');
    p.have = std::string(20 << 20, '0');
    ASSERT_TRUE(store.put(p));
    const auto back = store.find(p.id);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->name, "名" + std::string(kPeerTextBytes - 3, 'n'));
    EXPECT_EQ(back->last_error, p.last_error.substr(0, kPeerTextBytes - 2));  // 忙 would pass the cut
    EXPECT_EQ(back->hostname.size(), kPeerTextBytes);
    EXPECT_EQ(back->have.size(), kPeerTextBytes);
    EXPECT_LT(std::filesystem::file_size(peers_file()), std::uintmax_t(8 * kPeerTextBytes));

    // A list just within the read limit, of peers that said all they could, takes no more.
    std::vector<Peer> many;
    const std::size_t head = Store::serialize({}).size();
    Peer big = *back;
    big.platform = big.addr = big.name;
    for (int n = 1;; ++n) {
        Peer q = big;
        Key k{};
        k[0] = std::uint8_t(n);
        k[1] = std::uint8_t(n >> 8);
        q.pub = k;
        q.id = device_id_of(k);
        many.push_back(q);
        const std::size_t row_bytes = Store::serialize({q}).size() - head;
        if (head + (many.size() + 1) * row_bytes > std::size_t(16 << 20)) break;
    }
    const std::string full = Store::serialize(many);
    ASSERT_LE(full.size(), std::size_t(16 << 20));
    write_text(peers_file(), full);
    ASSERT_EQ(store.peers().size(), many.size());
    EXPECT_FALSE(store.put(big));
    EXPECT_EQ(read_text(peers_file()), full);
    EXPECT_EQ(store.peers().size(), many.size());
}

TEST_F(StoreTest, PutOverwritesDuplicatesAndDropsBadRows) {
    Key k = key_n(3);
    std::string id = device_id_of(k);
    std::string bad = device_id_of(key_n(4)) + row(3).substr(18);  // pub of another id
    write_text(peers_file(), row(3) + "\n" + bad + "\n" + row(3) + "\n");
    Peer p;
    p.id = id;
    p.pub = k;
    p.name = "new";
    ASSERT_TRUE(store.put(p));
    auto raw = Store::parse(read_text(peers_file()));
    ASSERT_EQ(raw.size(), 2u);
    EXPECT_EQ(raw[0].name, "new");
    EXPECT_EQ(raw[1].name, "new");
    EXPECT_EQ(read_text(peers_file()).find(device_id_of(key_n(4))), std::string::npos);
}

// A writer killed before its rename left a temporary file readable by others: the new key
// written through it is private all the same.
TEST_F(StoreTest, IdentityIsPrivateOverALeftoverTemporaryFile) {
    const std::string path = store.dir() + "/identity.key";
    std::filesystem::create_directories(store.dir());
    write_text(path + ".tmp", "a stale copy");
    ASSERT_EQ(::chmod((path + ".tmp").c_str(), 0644), 0);
    KeyPair a;
    ASSERT_TRUE(store.identity(&a));
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(read_text(path), to_hex(a.secret) + "\n");
}

// What writers killed before their rename left goes at start, in this version's names and in
// an older version's fixed "<name>.tmp"; a temporary file a live writer holds stays, and so
// does everything else.
TEST_F(StoreTest, DeadTemporaryFilesAreSweptHeldOnesStay) {
    const std::string d = store.dir();
    std::filesystem::create_directories(d + "/sub");
    const std::vector<std::string> dead = {"identity.key.tmp", "peers.tsv.tmp.41.0", "sub/x.sync-new",
                                           "sub/y.sync-new.7.3"};
    const std::vector<std::string> kept = {"held.tmp.42.0", "peers.tsv", "notes.tmpl", ".tmp"};
    for (const auto& names : {dead, kept}) {
        for (const std::string& n : names) write_text(d + "/" + n, "x");
    }
    const int held = ::open((d + "/held.tmp.42.0").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    EXPECT_EQ(remove_dead_temps(d), int(dead.size()));
    ::close(held);
    for (const std::string& n : dead) EXPECT_FALSE(std::filesystem::exists(d + "/" + n)) << n;
    for (const std::string& n : kept) EXPECT_TRUE(std::filesystem::exists(d + "/" + n)) << n;
}

TEST_F(StoreTest, IdentityCreatedPrivateAndReloaded) {
    KeyPair a;
    ASSERT_TRUE(store.identity(&a));
    const std::string path = store.dir() + "/identity.key";
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    std::string text = read_text(path);
    EXPECT_EQ(text.size(), 65u);
    EXPECT_EQ(text, to_hex(a.secret) + "\n");
    EXPECT_EQ(a.pub, public_of(a.secret));

    write_text(path, to_hex(a.secret) + " \r\n");
    KeyPair b;
    ASSERT_TRUE(store.identity(&b));
    EXPECT_EQ(b.secret, a.secret);

}

TEST_F(StoreTest, MalformedIdentityIsKeptAsideUntilTheUserStartsOver) {
    KeyPair a;
    ASSERT_TRUE(store.identity(&a));
    const std::string path = store.dir() + "/identity.key";
    const std::string bad = " " + to_hex(a.secret) + "\n";
    write_text(path, bad);

    KeyPair kp;
    kp.secret[0] = 42;
    std::string aside;
    EXPECT_FALSE(store.identity(&kp, &aside));
    EXPECT_EQ(kp.secret[0], 42);
    ASSERT_EQ(aside.rfind("identity.key.bad-", 0), 0u) << aside;
    EXPECT_EQ(read_text(store.dir() + "/" + aside), bad);
    EXPECT_FALSE(std::filesystem::exists(path));
    // A later start does not quietly make a new identity either.
    std::string again;
    EXPECT_FALSE(store.identity(&kp, &again));
    EXPECT_EQ(again, aside);
    // A second bad key within the same second is kept beside the first, and is the one shown.
    write_text(path, "second bad key\n");
    std::string second;
    EXPECT_FALSE(store.identity(&kp, &second));
    EXPECT_NE(second, aside);
    EXPECT_EQ(read_text(store.dir() + "/" + aside), bad);
    EXPECT_EQ(read_text(store.dir() + "/" + second), "second bad key\n");
    EXPECT_FALSE(store.identity(&kp, &again));
    EXPECT_EQ(again, second);

    KeyPair fresh;
    ASSERT_TRUE(store.new_identity(&fresh));
    EXPECT_NE(fresh.secret, a.secret);
    KeyPair loaded;
    ASSERT_TRUE(store.identity(&loaded, &again));
    EXPECT_EQ(loaded.secret, fresh.secret);
    EXPECT_TRUE(again.empty());
    EXPECT_TRUE(std::filesystem::exists(store.dir() + "/" + aside));  // never deleted
}

TEST_F(StoreTest, UnreadableIdentityIsAnErrorNotReplaced) {
    const std::string path = store.dir() + "/identity.key";
    std::filesystem::create_directories(path + "/inside");  // exists, cannot be read as a file
    KeyPair kp;
    kp.secret[0] = 42;
    EXPECT_FALSE(store.identity(&kp));
    EXPECT_EQ(kp.secret[0], 42);
    EXPECT_TRUE(std::filesystem::is_directory(path + "/inside"));
}

TEST_F(StoreTest, FailedWriteKeepsTheOldFile) {
    Peer p;
    p.pub = key_n(5);
    p.id = device_id_of(*p.pub);
    ASSERT_TRUE(store.put(p));
    std::string before = read_text(peers_file());
    p.name = "other";
    {
        const zavo::sys::testing::FileSizeLimit full;  // the write cannot land a byte
        EXPECT_FALSE(store.put(p));
    }
    EXPECT_EQ(read_text(peers_file()), before);
}

TEST_F(StoreTest, ConcurrentPutsAllLand) {
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 5; ++i) {
                Peer p;
                p.pub = key_n(t * 10 + i);
                p.id = device_id_of(*p.pub);
                EXPECT_TRUE(store.put(p));
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(store.peers().size(), 20u);
}

TEST(PeerTime, FutureAndNegativeStampsAreBounded) {
    const std::int64_t now = 1'700'000'000'000;
    EXPECT_EQ(bound_peer_ms(now - 5, now), now - 5);
    EXPECT_EQ(bound_peer_ms(now + kPeerClockSkewMs, now), now + kPeerClockSkewMs);
    EXPECT_EQ(bound_peer_ms(INT64_MAX, now), now + kPeerClockSkewMs);
    EXPECT_EQ(bound_peer_ms(-1, now), 0);
}

}  // namespace
}  // namespace zavo::input::sync

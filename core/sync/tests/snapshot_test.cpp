#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <set>

#include "core/sync/installation.h"
#include "core/sync/peer_taught.h"
#include "core/sync/sync_log.h"
#include "core/sync/tests/colliding_strings.h"
#include "core/sync/tests/stand_in.h"
#include "core/sync/tests/temp_dir.h"
#include "core/sync/userdb_snapshot.h"
#include "platform/sys/testing/file_size_limit.h"

namespace zavo::input::sync {
namespace {

using testing::read_text;
using testing::TempDir;
using testing::write_text;

TEST(Installation, ValueForms) {
    struct Row {
        std::string yaml;
        std::string id;
    } rows[] = {
        {"installation_id: abc\n", "abc"},
        {"installation_id:abc", "abc"},
        {"installation_id: \"abc\"\r\n", "abc"},
        {"installation_id: 'a\\b'\n", "a\\b"},
        {"installation_id: \"a\\\"b\"\n", "a\"b"},
        {"installation_id: \"ab\\\"\n", "ab\\"},
        {"installation_id: \"\n", "\""},
        {"  installation_id: abc\n", ""},
        {"installation_id_x: abc\n", ""},
        {"x: 1\ninstallation_id: first\ninstallation_id: second\n", "first"},
        {"installation_id:\t \n", ""},
    };
    for (const Row& r : rows) {
        TempDir dir;
        write_text(dir.file("installation.yaml"), r.yaml);
        EXPECT_EQ(installation_id(dir.path()), r.id) << r.yaml;
    }
}

TEST(Installation, SyncDirAndSizeLimit) {
    TempDir dir;
    EXPECT_EQ(installation_id(dir.path()), "");
    EXPECT_EQ(sync_dir(dir.path()), dir.path() + "/sync");
    EXPECT_EQ(sync_dir(dir.path() + "/"), dir.path() + "/sync");
    write_text(dir.file("installation.yaml"), "sync_dir: rel/dir\n");
    EXPECT_EQ(sync_dir(dir.path()), "rel/dir");
    write_text(dir.file("installation.yaml"), "sync_dir: ''\n");
    EXPECT_EQ(sync_dir(dir.path()), dir.path() + "/sync");

    std::string line = "installation_id: big\n";
    std::string yaml = line + std::string((1 << 20) - line.size(), '#');
    write_text(dir.file("installation.yaml"), yaml);
    EXPECT_EQ(installation_id(dir.path()), "big");
    write_text(dir.file("installation.yaml"), yaml + "#");
    EXPECT_EQ(installation_id(dir.path()), "");
}

const std::string kSnapshot = "#@/db_name\tpeer_dict\n#@/db_type\tuserdb\nni hao\t你好\tc=3\n";

class SnapshotTest : public ::testing::Test {
protected:
    void SetUp() override {
        write_text(dir.file("installation.yaml"), "installation_id: local-1\n");
    }
    std::string staged(const std::string& peer) {
        return read_text(dir.path() + "/sync/" + peer + "/rime_ice.userdb.txt");
    }
    TempDir dir;
};

TEST_F(SnapshotTest, StagesNormalisedSnapshot) {
    std::string error = "stale";
    std::string crlf = "#@/db_name\tother\r\n#@/db_type\tuserdb\r\nni\t你\tc=1";
    ASSERT_EQ(stage_peer_snapshot(dir.path(), "zv0011", "rime_ice", crlf, &error), 0);
    EXPECT_EQ(error, "");
    // An entry is staged as the three fields librime reads.
    EXPECT_EQ(staged("zv0011"), "#@/db_name\trime_ice\n#@/db_type\tuserdb\nni\t你\tc=1 d=0 t=0\n");
    EXPECT_FALSE(std::filesystem::exists(dir.path() + "/sync/zv0011/rime_ice.userdb.txt.tmp"));

    // Carriage returns are gone before the split: a stray one after the last line feed adds
    // no empty line, one inside a line simply vanishes (and "ab", no entry to librime, goes).
    ASSERT_EQ(stage_peer_snapshot(dir.path(), "zv0011", "rime_ice", kSnapshot + "a\rb\n\r", &error),
              0);
    EXPECT_EQ(staged("zv0011"),
              "#@/db_name\trime_ice\n#@/db_type\tuserdb\nni hao\t你好\tc=3 d=0 t=0\n");
    std::string out;
    ASSERT_TRUE(normalize_snapshot(kSnapshot + "\r\r", "d", &out, &error));
    EXPECT_EQ(out, "#@/db_name\td\n#@/db_type\tuserdb\nni hao\t你好\tc=3\n");
}

TEST_F(SnapshotTest, Refusals) {
    struct Case {
        std::string peer;
        std::string text;
        int code;
        std::string error;
    } cases[] = {
        {"", kSnapshot, 1, "设备 id 不合法"},
        {std::string(129, 'a'), kSnapshot, 1, "设备 id 不合法"},
        {"zv.1", kSnapshot, 1, "设备 id 不合法"},
        {"../x", kSnapshot, 1, "设备 id 不合法"},
        {"local-1", kSnapshot, 1, "不能用本机的 id"},
        {"zv1", "#@/db_name\tx\n#@/db_type\ttabledb\n", 6, "不是 Rime 用户词典快照"},
        {"zv1", "#@/db_name\tx\n#@/db_type\tuserdb\n#@/db_type\tother\n", 6,
         "不是 Rime 用户词典快照"},
        {"zv1", "#@/db_type\tuserdb\n", 6, "不是 Rime 用户词典快照"},
        // Exactly two lines of one key as librime reads them, however they are spelt.
        {"zv1", "#@/db_name\tx\n#@/db_type\tuserdb\nni\t你\tc=1\nni \t你\tc=2\n", 6, "词典快照里有重复的词条"},
        {"zv1", "#@/db_name\tx\n#@/db_type\tuserdb\nni\t你\tc=1\r\nni\t你\r\n", 6, "词典快照里有重复的词条"},
        {"zv1", "#@/db_name\tx\n#@/db_type\tuserdb\n# no comment\n#n\t你\tc=1\n#n \t你\n", 6, "词典快照里有重复的词条"},
        {"zv2", "#@/db_name\tx\n#@/db_type\tuserdb\nni\t你\tc=1\nni\t尼\tc=1\n#n\t你\n", 0, ""},
    };
    for (const Case& c : cases) {
        std::string error;
        EXPECT_EQ(stage_peer_snapshot(dir.path(), c.peer, "rime_ice", c.text, &error), c.code)
            << c.peer;
        EXPECT_EQ(error, c.error) << c.peer;
    }
    std::string error;
    EXPECT_EQ(stage_peer_snapshot(dir.path(), "zv1", "bad name", kSnapshot, &error), 6);
    EXPECT_EQ(error, "词典名不合法");
    EXPECT_FALSE(std::filesystem::exists(dir.path() + "/sync/zv1"));
}

TEST_F(SnapshotTest, SizeLimitIsInclusive) {
    std::string head = "#@/db_name\tx\n#@/db_type\tuserdb\n";
    std::string exact = head + std::string(kSnapshotLimit - head.size(), 'a');
    std::string error;
    EXPECT_EQ(stage_peer_snapshot(dir.path(), "zv2", "rime_ice", exact, &error), 0) << error;
    EXPECT_EQ(stage_peer_snapshot(dir.path(), "zv2", "rime_ice", exact + "a", &error), 1);
    EXPECT_EQ(error, "快照过大");
}

TEST_F(SnapshotTest, FailedWriteKeepsThePreviousSnapshot) {
    std::string error;
    ASSERT_EQ(stage_peer_snapshot(dir.path(), "zv3", "rime_ice", kSnapshot, &error), 0);
    std::string before = staged("zv3");
    {
        const zavo::sys::testing::FileSizeLimit full;
        EXPECT_EQ(stage_peer_snapshot(dir.path(), "zv3", "rime_ice", kSnapshot + "more\n", &error), 5);
    }
    EXPECT_EQ(error, "写不进同步目录");
    EXPECT_EQ(staged("zv3"), before);
}

// A peer's keys that share one value of the standard library's string hash: staging tells
// them apart by a hash of its own (a peer that chose them makes it do no more work than other
// keys would), takes them all, and still refuses a key sent twice.
TEST_F(SnapshotTest, KeysSharingOneStandardHashAreToldApartAndATwiceSentOneIsStillRefused) {
    const std::vector<std::string> middles = testing::colliding_middles("ab \twxyz", "", 3000);
    std::string text = "#@/db_name\tx\n#@/db_type\tuserdb\n";
    std::set<std::size_t> standard;
    std::set<std::uint64_t> own;
    for (const std::string& m : middles) {
        const std::string key = "ab \twxyz" + m;  // as librime merges it
        standard.insert(std::hash<std::string>()(key));
        own.insert(snapshot_key_hash(key));
        text += "ab\twxyz" + m + "\tc=1 d=1 t=1\n";
    }
    ASSERT_EQ(standard.size(), 1u) << "the keys must collide for the test to mean anything";
    EXPECT_EQ(own.size(), middles.size());
    std::string error;
    ASSERT_EQ(stage_peer_snapshot(dir.path(), "zv5", "rime_ice", text, &error), 0) << error;
    const std::string got = staged("zv5");
    EXPECT_EQ(std::count(got.begin(), got.end(), '\n'), std::ptrdiff_t(middles.size() + 2));
    EXPECT_EQ(stage_peer_snapshot(dir.path(), "zv6", "rime_ice", text + "ab \twxyz" + middles[1234] + "\tc=2\n", &error), 6);
    EXPECT_EQ(error, "词典快照里有重复的词条");
}

// A forget or a stop during a long staging ends it there, whichever step it is in, and the
// snapshot staged before stays.
TEST_F(SnapshotTest, AStopDuringStagingEndsItAndKeepsWhatWasStaged) {
    std::string text = "#@/db_name\tx\n#@/db_type\tuserdb\n";
    for (int i = 0; i < 80000; ++i) text += "k" + std::to_string(i) + "\t词" + std::to_string(i) + "\tc=1\n";
    std::string error;
    ASSERT_EQ(stage_peer_snapshot(dir.path(), "zv7", "rime_ice", kSnapshot, &error), 0);
    const std::string before = staged("zv7");
    // Counted from the first question; each count is a point in another step of the staging.
    for (int after : {1, 5, 12, 25, 40}) {
        int asked = 0;
        const std::function<bool()> stop = [&] { return ++asked > after; };
        EXPECT_EQ(stage_peer_snapshot(dir.path(), "zv7", "rime_ice", text, &error, kSnapshotLimit, nullptr, stop), 9)
            << after;
        EXPECT_EQ(error, "同步已停止");
        EXPECT_EQ(staged("zv7"), before);
    }
    int asked = 0;
    const std::function<bool()> never = [&] { return ++asked < 0; };
    ASSERT_EQ(stage_peer_snapshot(dir.path(), "zv7", "rime_ice", text, &error, kSnapshotLimit, nullptr, never), 0);
    EXPECT_GT(asked, 40) << "asked too rarely to stop within moments";
}

// A peer's folder is a real one: a file in its place is set aside, a FIFO or a link goes, and the
// snapshot is never staged through the link; forgetting the device takes what was set aside.
TEST_F(SnapshotTest, AnythingButAFolderInPlaceOfAPeersFolderGoesAndNothingIsStagedThroughIt) {
    using testing::Stand;
    for (Stand s : {Stand::file, Stand::fifo, Stand::link_to_folder, Stand::dangling_link}) {
        TempDir elsewhere;
        const std::string folder = dir.path() + "/sync/zv8";
        testing::stand(folder, s, elsewhere.path());
        std::string error;
        ASSERT_EQ(stage_peer_snapshot(dir.path(), "zv8", "rime_ice", kSnapshot, &error), 0) << testing::name_of(s) << ": " << error;
        EXPECT_TRUE(testing::is_folder(folder)) << testing::name_of(s);
        EXPECT_NE(staged("zv8").find("你好"), std::string::npos) << testing::name_of(s);
        EXPECT_TRUE(testing::untouched(elsewhere.path(), s)) << testing::name_of(s);
        remove_peer_snapshot(dir.path(), "zv8");
        for (const auto& f : std::filesystem::directory_iterator(dir.path() + "/sync"))
            EXPECT_NE(f.path().filename().string().rfind("zv8", 0), 0u) << testing::name_of(s) << ": " << f.path();
    }
}

TEST_F(SnapshotTest, RemoveAndReadOwn) {
    std::string error;
    ASSERT_EQ(stage_peer_snapshot(dir.path(), "zv4", "rime_ice", kSnapshot, &error), 0);
    remove_peer_snapshot(dir.path(), "zv4");
    EXPECT_FALSE(std::filesystem::exists(dir.path() + "/sync/zv4"));
    remove_peer_snapshot(dir.path(), "zv4");  // nothing there: nothing happens

    write_text(dir.path() + "/sync/local-1/rime_ice.userdb.txt", "own");
    remove_peer_snapshot(dir.path(), "local-1");  // never the own folder
    remove_peer_snapshot(dir.path(), "..");
    std::string out;
    EXPECT_EQ(read_own_snapshot(dir.path(), "rime_ice", &out), 0);
    EXPECT_EQ(out, "own");
    EXPECT_EQ(read_own_snapshot(dir.path(), "other", &out), 4);
    EXPECT_EQ(read_own_snapshot(dir.path(), "bad/name", &out), 3);
    std::filesystem::remove(dir.file("installation.yaml"));
    EXPECT_EQ(read_own_snapshot(dir.path(), "rime_ice", &out), 3);
}

}  // namespace
}  // namespace zavo::input::sync

namespace zavo::input::sync {
namespace {

// Staging leaves out, the oldest first, the entries this device lacks until the snapshot
// librime will write here fits the limit; the entries it holds always stay.
TEST_F(SnapshotTest, StagingCutsTheOldestNewEntriesToFitTheLimit) {
    const std::string head = "#@/db_name\trime_ice\n#@/db_type\tuserdb\n#@/tick\t100\n";
    std::string own = head;
    for (int i = 0; i < 20; ++i) own += "own" + std::to_string(i) + " \t字\tc=1 d=1 t=1\n";
    write_text(dir.path() + "/sync/local-1/rime_ice.userdb.txt", own);
    std::string peer = head;
    for (int i = 0; i < 20; ++i) peer += "own" + std::to_string(i) + " \t字\tc=2 d=1 t=1\n";
    const std::string pad(250, 'x');
    // Two new entries at tick 9 in this order, then an older and a newer one.
    for (const char* e : {"b9", "a9"}) peer += e + pad + " \t字\tc=1 d=1 t=9\n";
    peer += "old" + pad + " \t字\tc=1 d=1 t=2\nnew" + pad + " \t字\tc=1 d=1 t=50\n";
    // The limit takes the snapshot as received, and librime's merge of about two of the new
    // entries (which are long) into this device's own.
    const std::int64_t limit = std::int64_t(peer.size());
    std::string error;
    ASSERT_EQ(stage_peer_snapshot(dir.path(), "zv5", "rime_ice", peer, &error, limit), 7);
    const std::string kept = staged("zv5");
    for (int i = 0; i < 20; ++i) EXPECT_NE(kept.find("own" + std::to_string(i) + " \t字\tc=2"), std::string::npos) << i;
    EXPECT_NE(kept.find("new" + pad), std::string::npos) << kept;
    EXPECT_NE(kept.find("b9" + pad), std::string::npos) << kept;
    EXPECT_EQ(kept.find("a9" + pad), std::string::npos) << kept;
    EXPECT_EQ(kept.find("old" + pad), std::string::npos) << kept;
    EXPECT_EQ(error, "对方的词典超出本机能存的大小，较旧的 2 个词条没有合并");
    // With room for all, nothing is cut.
    EXPECT_EQ(stage_peer_snapshot(dir.path(), "zv5", "rime_ice", peer, &error, limit + 1000), 0) << error;
    EXPECT_NE(staged("zv5").find("old" + pad), std::string::npos);
}

}  // namespace
}  // namespace zavo::input::sync

namespace zavo::input::sync {
namespace {

const std::string kHead = "#@/db_name\trime_ice\n#@/db_type\tuserdb\n#@/tick\t100\n";

std::string entry(const std::string& code, int commits, int tick) {
    return code + " \t字\tc=" + std::to_string(commits) + " d=1 t=" + std::to_string(tick) + "\n";
}

// 200 words of the user's own, used twice each, at ticks 1..200 or all stamped at `stamp`.
std::string own_words(int stamp) {
    std::string s;
    for (int i = 1; i <= 200; ++i) s += entry("own" + std::to_string(1000 + i), 2, stamp > 0 ? stamp : i);
    return s;
}

// Read past `limit`, the own snapshot keeps 手机 and leaves out the oldest of own_words, in order.
void expect_oldest_own_words_cut(const std::string& user_dir, std::int64_t limit) {
    std::string out;
    SnapshotCut cut;
    ASSERT_EQ(read_own_snapshot(user_dir, "rime_ice", &out, limit, &cut), 0);
    EXPECT_NE(out.find("\nshouji \t"), std::string::npos);
    ASSERT_GT(cut.left_out, 0u);
    for (int i = 1; i <= 200; ++i) {
        const bool kept = out.find("\nown" + std::to_string(1000 + i) + " \t") != std::string::npos;
        EXPECT_EQ(kept, i > int(cut.left_out)) << i;
    }
}

// Past its read limit, the own snapshot is read without the entries peers taught this device
// first, then without the user's own, the oldest first and, at one tick, the least used first.
TEST_F(SnapshotTest, AnExportPastTheLimitLeavesOutPeersWordsThenTheOldestOwn) {
    struct Row {
        const char* what;
        std::string own;           // the user's own words, in file order
        std::string taught;        // staged by a peer before librime merged them
        std::int64_t over;         // bytes past the limit
        std::vector<std::string> gone, kept;
        std::size_t own_left_out;
    };
    std::string distinct, same_tick, newer_taught;
    for (int i = 1; i <= 20; ++i) distinct += entry("own" + std::to_string(100 + i), 1, i);
    for (int i = 1; i <= 20; ++i) same_tick += entry("use" + std::to_string(100 + i), 21 - i, 7);
    for (int i = 1; i <= 4; ++i) newer_taught += entry("peer" + std::to_string(100 + i), 9, 90);
    const std::int64_t line = std::int64_t(entry("own101", 1, 1).size());
    const Row rows[] = {
        {"distinct ticks", distinct, "", 3 * line - 5, {"own101", "own102", "own103"}, {"own104", "own120"}, 3},
        {"one tick, by use and not by file order", same_tick, "", 2 * line - 5, {"use120", "use119"}, {"use101", "use118"}, 2},
        {"a peer's newer words go before the oldest own", distinct, newer_taught, 4 * line + 2,
         {"peer101", "peer102", "peer103", "peer104"}, {"own101", "own120"}, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        TempDir d;
        write_text(d.file("installation.yaml"), "installation_id: local-1\n");
        const std::string own_path = d.path() + "/sync/local-1/rime_ice.userdb.txt";
        write_text(own_path, kHead + r.own);
        std::string error;
        if (!r.taught.empty()) {
            ASSERT_EQ(stage_peer_snapshot(d.path(), "zv6", "rime_ice", kHead + r.taught, &error), 0) << error;
        }
        // librime's merge, as far as the cut sees it.
        const std::string merged = kHead + r.own + r.taught;
        write_text(own_path, merged);
        const std::int64_t limit = std::int64_t(merged.size()) - r.over;
        std::string out;
        SnapshotCut cut;
        ASSERT_EQ(read_own_snapshot(d.path(), "rime_ice", &out, limit, &cut), 0);
        EXPECT_LE(std::int64_t(out.size()), limit);
        EXPECT_EQ(cut.left_out, r.gone.size());
        EXPECT_EQ(cut.own_left_out, r.own_left_out);
        for (const std::string& g : r.gone) EXPECT_EQ(out.find("\n" + g + " \t"), std::string::npos) << g;
        for (const std::string& k : r.kept) EXPECT_NE(out.find("\n" + k + " \t"), std::string::npos) << k;
    }
}

// The staging estimate takes librime's merge as up to 18 bytes longer a line: a merge that
// lengthens every staged line by 13 to 18 bytes still leaves the own snapshot whole.
TEST_F(SnapshotTest, AMergeThatLengthensLinesWithinTheEstimateLeavesTheOwnSnapshotWhole) {
    const std::string own_path = dir.path() + "/sync/local-1/rime_ice.userdb.txt";
    std::string own = kHead;
    for (int i = 0; i < 600; ++i) own += entry("own" + std::to_string(i), 1, 1);
    std::string peer = kHead;
    for (int i = 0; i < 400; ++i) peer += entry("new" + std::to_string(1000 + i), 1, 50);
    for (int grow : {13, 18}) {
        SCOPED_TRACE(grow);
        write_text(own_path, own);
        const std::int64_t limit = std::int64_t(own.size() + peer.size() / 2);
        std::string error;
        ASSERT_EQ(stage_peer_snapshot(dir.path(), "zv7", "rime_ice", peer, &error, limit), 7);
        // librime writes each staged entry back `grow` bytes longer.
        std::string merged = own;
        const std::string staged_text = staged("zv7");
        std::size_t at = staged_text.find("\nnew");
        while (at != std::string::npos) {
            const std::size_t end = staged_text.find('\n', at + 1);
            merged += staged_text.substr(at + 1, end - at - 1) + " x=" + std::string(grow - 3, '9') + "\n";
            at = staged_text.find("\nnew", end);
        }
        write_text(own_path, merged);
        std::string out;
        SnapshotCut cut;
        ASSERT_EQ(read_own_snapshot(dir.path(), "rime_ice", &out, limit, &cut), 0);
        EXPECT_EQ(cut.left_out, 0u) << merged.size() << " bytes merged, limit " << limit;
        EXPECT_TRUE(out == merged);
    }
}

}  // namespace
}  // namespace zavo::input::sync

namespace zavo::input::sync {
namespace {

// A word the user commits here is the user's own, whoever sent it first; what the stage's own
// cut left out was never merged and was taught by nobody.
TEST_F(SnapshotTest, WordsCommittedHereAreTheUsersWhoeverSentThemFirst) {
    const std::string own_path = dir.path() + "/sync/local-1/rime_ice.userdb.txt";
    std::string own;
    for (int i = 1; i <= 20; ++i) own += entry("own" + std::to_string(100 + i), 1, i);
    const std::string pad(250, 'x');
    struct Row {
        const char* what;
        std::string peer;     // staged first, with the stage's limit
        std::int64_t stage_limit;
        std::string merged;   // what the dictionary holds afterwards (the user's commits included)
        std::int64_t over;    // bytes past the export's limit
        std::vector<std::string> kept;
    };
    const std::string sent = entry("diannao", 1, 30) + entry("shouji", 1, 30) + entry("dianhua", 1, 30) + entry("peer4", 1, 30);
    // Committed five times each here once librime had merged them; peer4 left as it came.
    const std::string committed = entry("diannao", 6, 130) + entry("shouji", 6, 131) + entry("dianhua", 6, 132) + entry("peer4", 1, 30);
    const std::string cut_peer = entry("b9" + pad, 1, 9) + entry("a9" + pad, 1, 9) + entry("old" + pad, 1, 2) + entry("new" + pad, 1, 50);
    // Past the limit by the peer's words the user never used and a little of an own word.
    const std::int64_t own_line = std::int64_t(entry("own101", 1, 1).size());
    const std::int64_t peer_lines = std::int64_t((entry("b9" + pad, 1, 9) + entry("new" + pad, 1, 50)).size());
    const Row rows[] = {
        {"first sent by a peer", sent, kSnapshotLimit, committed, std::int64_t(entry("peer4", 1, 30).size()) + own_line - 5,
         {"diannao", "shouji", "dianhua"}},
        // The stage keeps new and b9 only; the user then types a9 here once.
        {"left out by the stage's cut", cut_peer, std::int64_t((kHead + cut_peer).size() + own.size() / 2),
         entry("b9" + pad, 1, 9) + entry("new" + pad, 1, 50) + entry("a9" + pad, 1, 140), peer_lines + own_line - 5,
         {"a9" + pad}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        std::filesystem::remove_all(dir.path() + "/sync");
        std::filesystem::remove_all(dir.path() + "/zavo_sync");
        write_text(own_path, kHead + own);
        std::string error;
        const int staged_code = stage_peer_snapshot(dir.path(), "zv8", "rime_ice", kHead + r.peer, &error, r.stage_limit);
        ASSERT_TRUE(staged_code == 0 || staged_code == 7) << error;
        const std::string merged = kHead + own + r.merged;
        write_text(own_path, merged);
        const std::int64_t limit = std::int64_t(merged.size()) - r.over;
        std::string out;
        SnapshotCut cut;
        ASSERT_EQ(read_own_snapshot(dir.path(), "rime_ice", &out, limit, &cut), 0);
        for (const std::string& k : r.kept) EXPECT_NE(out.find("\n" + k + " \t"), std::string::npos) << k;
        // What went past the peer's words is the user's oldest.
        EXPECT_EQ(out.find("\nown101 \t"), std::string::npos);
        EXPECT_EQ(cut.own_left_out, 1u);
    }
}

// The record of what peers taught is bounded whatever a peer sends; one that cannot be read is
// damage: told, begun anew, and the tick allowance stays spent.
TEST_F(SnapshotTest, TheRecordOfWhatPeersTaughtIsBoundedAndItsDamageTold) {
    const std::string own_path = dir.path() + "/sync/local-1/rime_ice.userdb.txt";
    const std::string record = dir.path() + "/zavo_sync/rime_ice.peer_taught";
    constexpr std::int64_t kLimit = 64 << 10;
    const std::size_t bound = PeerTaught::max_keys_for(kLimit);
    std::vector<std::string> logged;
    set_sync_log_sink([&](const std::string& l) { logged.push_back(l); });
    // A peer's snapshot of many tiny keys: the record keeps no more than its bound, and reads back.
    write_text(own_path, kHead + entry("own1", 1, 1));
    std::string tiny = kHead;
    for (std::size_t i = 0; i < 4 * bound; ++i) tiny += "k" + std::to_string(i) + "\tx\n";
    std::string error;
    const int first = stage_peer_snapshot(dir.path(), "zv9", "rime_ice", tiny, &error, kLimit);
    EXPECT_TRUE(first == 0 || first == 7) << error;
    EXPECT_LE(std::filesystem::file_size(record), 128 + 16 * bound);
    EXPECT_FALSE(PeerTaught(dir.path(), "rime_ice", 0, bound).damaged());

    const std::string head1 = "zavo-peer-taught 1 0 0 ";
    // A record of the first form, as earlier builds wrote it, still reads.
    const std::uint64_t key = PeerTaught::digest("ta \t字");
    write_text(record, head1 + "1\n" + std::string(reinterpret_cast<const char*>(&key), 8));
    EXPECT_FALSE(PeerTaught(dir.path(), "rime_ice", 0, bound).damaged());
    EXPECT_TRUE(PeerTaught(dir.path(), "rime_ice", 0, bound).taught(key, 5));
    const struct {
        const char* what;
        std::string text;
    } damaged[] = {
        {"a forged count", head1 + "2305843009213693952\n"},
        {"cut short", head1 + "3\n" + std::string(20, 'k')},
        {"past its bound", head1 + std::to_string(bound + 1) + "\n" + std::string(8 * (bound + 1), 'k')},
    };
    const std::string ahead = "#@/db_name\trime_ice\n#@/db_type\tuserdb\n#@/tick\t" + std::to_string(100 + (1 << 20)) + "\n";
    for (const auto& d : damaged) {
        SCOPED_TRACE(d.what);
        logged.clear();
        write_text(own_path, kHead + entry("own1", 1, 1));
        write_text(record, d.text);
        EXPECT_EQ(stage_peer_snapshot(dir.path(), "zv9", "rime_ice", ahead + entry("ta", 1, 1), &error, kLimit), 8);
        EXPECT_EQ(error, "本机记录其他设备同步来的词条的文件已损坏，已重新记录");
        EXPECT_FALSE(logged.empty());
        // No lead given back: the staged tick is this device's, give or take the seconds passed.
        EXPECT_NE(staged("zv9").find("#@/tick\t10"), std::string::npos) << staged("zv9").substr(0, 80);
        EXPECT_FALSE(PeerTaught(dir.path(), "rime_ice", 0, bound).damaged());
    }
    set_sync_log_sink(nullptr);
}

// A snapshot without an entry leaves librime's tick where it is, and spends nothing of the lead.
TEST_F(SnapshotTest, PushesWithoutEntriesSpendNoLead) {
    write_text(dir.path() + "/sync/local-1/rime_ice.userdb.txt", kHead + entry("own1", 1, 1));
    const std::string ahead = "#@/db_name\trime_ice\n#@/db_type\tuserdb\n#@/tick\t" + std::to_string(100 + (1 << 20)) + "\n";
    std::string error;
    for (int i = 0; i < 10; ++i) ASSERT_EQ(stage_peer_snapshot(dir.path(), "zv10", "rime_ice", ahead, &error), 0) << error;
    EXPECT_GE(PeerTaught(dir.path(), "rime_ice", 0).lead_left(0), PeerTaught::kMaxLead);
}

}  // namespace
}  // namespace zavo::input::sync

namespace zavo::input::sync {
namespace {

// librime stamps every entry it merges with the newest tick: the user's words that a peer also
// holds then look newer than those learned here since. Past the limit the cut goes by the use
// here, so the words committed most recently stay.
TEST_F(SnapshotTest, PastTheLimitTheWordsCommittedHereMostRecentlyStay) {
    const std::string own_path = dir.path() + "/sync/local-1/rime_ice.userdb.txt";
    std::string shared, learned, shared_stamped;
    for (int i = 1; i <= 10; ++i) shared += entry("old" + std::to_string(100 + i), 2, i);
    for (int i = 1; i <= 6; ++i) learned += entry("new" + std::to_string(100 + i), 1, 50 + i);
    write_text(own_path, kHead + shared + learned);
    // A peer that holds the older words too: librime's merge gives them its stamp.
    const std::string peer = "#@/db_name\trime_ice\n#@/db_type\tuserdb\n#@/tick\t120\n" + shared;
    std::string error;
    ASSERT_EQ(stage_peer_snapshot(dir.path(), "zv11", "rime_ice", peer, &error), 0) << error;
    for (int i = 1; i <= 10; ++i) shared_stamped += entry("old" + std::to_string(100 + i), 2, 120);
    // Then one of the older words committed here again.
    const std::string merged = "#@/db_name\trime_ice\n#@/db_type\tuserdb\n#@/tick\t121\n" +
                               entry("old101", 3, 121) + shared_stamped.substr(entry("old101", 2, 120).size()) + learned;
    write_text(own_path, merged);
    const std::int64_t line = std::int64_t(entry("old102", 2, 120).size());
    std::string out;
    SnapshotCut cut;
    ASSERT_EQ(read_own_snapshot(dir.path(), "rime_ice", &out, std::int64_t(merged.size()) - 3 * line + 5, &cut), 0);
    EXPECT_EQ(cut.left_out, 3u);
    for (int i = 1; i <= 6; ++i) EXPECT_NE(out.find("\nnew" + std::to_string(100 + i) + " \t"), std::string::npos) << i;
    EXPECT_NE(out.find("\nold101 \t"), std::string::npos);
    for (const char* gone : {"old102", "old103", "old104"}) EXPECT_EQ(out.find(std::string("\n") + gone + " \t"), std::string::npos) << gone;
}

}  // namespace
}  // namespace zavo::input::sync

namespace zavo::input::sync {
namespace {

// A word a peer taught that the user then removed is forgotten by the record: learned here
// afterwards, it is the user's own.
TEST_F(SnapshotTest, AWordTaughtRemovedThenLearnedHereIsTheUsers) {
    const std::string own_path = dir.path() + "/sync/local-1/rime_ice.userdb.txt";
    std::string own;
    for (int i = 1; i <= 10; ++i) own += entry("own" + std::to_string(100 + i), 1, i);
    write_text(own_path, kHead + own);
    std::string error;
    ASSERT_EQ(stage_peer_snapshot(dir.path(), "zv12", "rime_ice", kHead + entry("taught", 1, 5), &error), 0) << error;
    // Merged, then removed by the user: the next stage finds it gone.
    write_text(own_path, kHead + own);
    ASSERT_EQ(stage_peer_snapshot(dir.path(), "zv12", "rime_ice", kHead + entry("own101", 1, 1), &error), 0) << error;
    const std::string merged = kHead + own + entry("taught", 1, 150);
    write_text(own_path, merged);
    std::string out;
    SnapshotCut cut;
    const std::int64_t line = std::int64_t(entry("own101", 1, 1).size());
    ASSERT_EQ(read_own_snapshot(dir.path(), "rime_ice", &out, std::int64_t(merged.size()) - line + 5, &cut), 0);
    EXPECT_NE(out.find("\ntaught \t"), std::string::npos);
    EXPECT_EQ(cut.own_left_out, 1u);
}

}  // namespace
}  // namespace zavo::input::sync

namespace zavo::input::sync {
namespace {

// Every later librime sync merges the staged snapshots again and stamps their entries anew, past
// the tick of a word the user committed since: past the limit that word still stays, and what
// goes is the user's word used longest ago.
TEST_F(SnapshotTest, AWordCommittedSinceTheLastExportStaysPastTheLimit) {
    const std::string own_path = dir.path() + "/sync/local-1/rime_ice.userdb.txt";
    auto head = [](int tick) { return "#@/db_name\trime_ice\n#@/db_type\tuserdb\n#@/tick\t" + std::to_string(tick) + "\n"; };
    auto shared = [](int tick) {
        std::string s;
        for (int i = 1; i <= 10; ++i) s += entry("old" + std::to_string(100 + i), 2, tick > 0 ? tick : i);
        return s;
    };
    write_text(own_path, head(100) + shared(0));
    std::string error;
    ASSERT_EQ(stage_peer_snapshot(dir.path(), "zv13", "rime_ice", head(120) + shared(0), &error), 0) << error;
    // Merged, then 手机 committed here, then merged again by a later sync.
    const std::string merged = head(122) + shared(122) + entry("shouji", 1, 121);
    write_text(own_path, merged);
    std::string out;
    SnapshotCut cut;
    const std::int64_t line = std::int64_t(entry("old101", 2, 122).size());
    ASSERT_EQ(read_own_snapshot(dir.path(), "rime_ice", &out, std::int64_t(merged.size()) - line + 5, &cut), 0);
    EXPECT_NE(out.find("\nshouji \t"), std::string::npos);
    EXPECT_EQ(out.find("\nold101 \t"), std::string::npos);
    EXPECT_EQ(cut.left_out, 1u);
}

// librime's sync merges this device's own snapshot back too, stamping every entry past the tick
// of a word the user committed since. Noted before that sync, the user's words keep their order,
// also past the record's bound: the word committed since stays, and those cut are the oldest.
TEST_F(SnapshotTest, TheUsersOwnWordsKeepTheirOrderWhenLibrimeStampsThemAll) {
    const std::string own_path = dir.path() + "/sync/local-1/rime_ice.userdb.txt";
    constexpr std::int64_t kLimit = 64 * 64;  // a record of 64 keys
    write_text(own_path, kHead + own_words(0));
    ASSERT_TRUE(note_own_uses(dir.path(), "rime_ice", kLimit));
    // librime's sync: every entry stamped, and 手机, committed since, below the stamp.
    const std::string merged = kHead + own_words(300) + entry("shouji", 1, 250);
    write_text(own_path, merged);
    expect_oldest_own_words_cut(dir.path(), kLimit);
}

// The record of uses as an earlier note stored it, in whatever order and of either form, is read
// by the next note: the words it held keep their uses past a merge that stamps them all.
TEST_F(SnapshotTest, TheRecordOfUsesIsReadInAnyOrderAndEitherForm) {
    const std::string own_path = dir.path() + "/sync/local-1/rime_ice.userdb.txt";
    const std::string record_path = dir.path() + "/zavo_sync/rime_ice.own_use";
    constexpr std::int64_t kLimit = 64 * 64;  // a record of 64 keys
    // The stored keys, 32 bytes each after the first line, as each row leaves them.
    struct Row {
        const char* what;
        std::function<std::string(const std::string& head, std::vector<std::string> keys)> stored;
    };
    const Row rows[] = {
        {"as written", [](const std::string& head, std::vector<std::string> keys) {
             std::string s = head;
             for (const std::string& k : keys) s += k;
             return s;
         }},
        {"in another order", [](const std::string& head, std::vector<std::string> keys) {
             std::string s = head;
             std::reverse(keys.begin(), keys.end());
             for (const std::string& k : keys) s += k;
             return s;
         }},
        {"of the first form, without counts", [](const std::string&, std::vector<std::string> keys) {
             std::string s = "zavo-own-use 1 " + std::to_string(keys.size()) + "\n";
             for (const std::string& k : keys) s += k.substr(0, 24);
             return s;
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        std::filesystem::remove_all(dir.path() + "/zavo_sync");
        write_text(own_path, kHead + own_words(0));
        ASSERT_TRUE(note_own_uses(dir.path(), "rime_ice", kLimit));
        const std::string record = read_text(record_path);
        const std::size_t body = record.find('\n') + 1;
        ASSERT_EQ((record.size() - body) % 32, 0u);
        std::vector<std::string> keys;
        for (std::size_t at = body; at < record.size(); at += 32) keys.push_back(record.substr(at, 32));
        write_text(record_path, row.stored(record.substr(0, body), keys));
        // A sync stamps every word at the tick the record notes, then 手机 is committed, and the
        // next sync's note reads the record stored as the row has it, before librime stamps all.
        write_text(own_path, kHead + own_words(100) + entry("shouji", 1, 95));
        ASSERT_TRUE(note_own_uses(dir.path(), "rime_ice", kLimit));
        write_text(own_path, kHead + own_words(300) + entry("shouji", 1, 300));
        expect_oldest_own_words_cut(dir.path(), kLimit);
    }
}

// What the record of what peers taught makes of a key brought twice: its largest count is the
// peers' (a smaller one later leaves it a peer's), and a count the user committed here beyond it
// makes it the user's even when a peer then brings that count back.
TEST_F(SnapshotTest, AKeyBroughtAgainIsJudgedByTheLargestCountPeersBrought) {
    const std::string own_path = dir.path() + "/sync/local-1/rime_ice.userdb.txt";
    std::string own;
    for (int i = 1; i <= 10; ++i) own += entry("own" + std::to_string(100 + i), 1, i);
    struct Row {
        const char* what;
        int first, here, second;  // the count first brought, then the one here, then the one brought again
        bool users;
    };
    const Row rows[] = {{"brought with 5, then 2", 5, 5, 2, false}, {"brought with 1, committed to 6, brought with 6", 1, 6, 6, true}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        std::filesystem::remove_all(dir.path() + "/sync");
        std::filesystem::remove_all(dir.path() + "/zavo_sync");
        write_text(own_path, kHead + own);
        std::string error;
        ASSERT_EQ(stage_peer_snapshot(dir.path(), "zv14", "rime_ice", kHead + entry("peerk", r.first, 50), &error), 0) << error;
        write_text(own_path, kHead + own + entry("peerk", r.here, 130));
        ASSERT_EQ(stage_peer_snapshot(dir.path(), "zv14", "rime_ice", kHead + entry("peerk", r.second, 50), &error), 0) << error;
        const std::string merged = kHead + own + entry("peerk", std::max(r.here, r.second), 131);
        write_text(own_path, merged);
        std::string out;
        SnapshotCut cut;
        const std::int64_t line = std::int64_t(entry("own101", 1, 1).size());
        ASSERT_EQ(read_own_snapshot(dir.path(), "rime_ice", &out, std::int64_t(merged.size()) - line + 5, &cut), 0);
        EXPECT_EQ(out.find("\npeerk \t") != std::string::npos, r.users);
        EXPECT_EQ(cut.own_left_out, r.users ? 1u : 0u);
    }
}

}  // namespace
}  // namespace zavo::input::sync

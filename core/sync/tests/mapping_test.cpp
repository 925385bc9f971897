#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/sync/crypto.h"
#include "core/sync/mapping_sync.h"
#include "core/sync/peer_history.h"
#include "core/sync/sync_log.h"
#include "core/sync/tests/stand_in.h"
#include "core/sync/tests/temp_dir.h"

namespace zavo::input::sync {
namespace {

using testing::read_text;
using testing::TempDir;
using testing::write_text;

std::string map_file(const TempDir& d) { return d.file("emoji_custom.txt"); }
std::string state_file(const TempDir& d) { return d.file("zavo_sync/mapping_state.tsv"); }
std::string pending_file(const TempDir& d) { return d.file("zavo_sync/mapping_pending.tsv"); }

TEST(MappingSync, FirstExportAndIdempotence) {
    TempDir d;
    write_text(map_file(d), "# 注释\nxiao\t😀 😃\nku\t😢\t😭\n");
    std::string out, err;
    ASSERT_TRUE(export_mapping(d.path(), &out, &err)) << err;
    EXPECT_EQ(out,
              "mapping-v1\n1\t1\t0\tku\t😢\n1\t1\t1\tku\t😭\n1\t1\t0\txiao\t😀\n1\t1\t1\txiao\t😃\n");
    EXPECT_EQ(read_text(state_file(d)), out);
    EXPECT_EQ(read_text(map_file(d)), "# 注释\nxiao\t😀 😃\nku\t😢\t😭\n");
    auto mtime = std::filesystem::last_write_time(state_file(d));
    std::filesystem::last_write_time(state_file(d), mtime - std::chrono::hours(1));
    std::string again;
    ASSERT_TRUE(export_mapping(d.path(), &again, &err));
    EXPECT_EQ(again, out);
    EXPECT_EQ(std::filesystem::last_write_time(state_file(d)), mtime - std::chrono::hours(1));

    TempDir empty;
    ASSERT_TRUE(export_mapping(empty.path(), &out, &err));
    EXPECT_EQ(read_text(state_file(empty)), "mapping-v1\n");
}

// A key's candidates count once each, at their first place, across the key's lines too.
TEST(MappingSync, RepeatedCandidatesKeepTheirFirstPlace) {
    TempDir d;
    write_text(map_file(d), "xiao\t😀 😃 😀\nku\t😢\nxiao\t😃 😄 😀\n");
    std::string out, err;
    ASSERT_TRUE(export_mapping(d.path(), &out, &err)) << err;
    EXPECT_EQ(out, "mapping-v1\n1\t1\t0\tku\t😢\n1\t1\t0\txiao\t😀\n1\t1\t1\txiao\t😃\n"
                   "1\t1\t2\txiao\t😄\n");
}

TEST(MappingSync, ReorderRemovalAndNewKeysTravel) {
    TempDir a, b;
    write_text(map_file(a), "k\tx y z\nonly\tq\n");
    write_text(map_file(b), "k\tx y z\r\nonly\tq\n# tail\r\r\n\r\n");
    std::string doc, err;
    ASSERT_TRUE(export_mapping(a.path(), &doc, &err));
    ASSERT_TRUE(merge_mapping(b.path(), doc, &err)) << err;
    // a reorders k, removes z and its last candidate of "only", adds a key.
    write_text(map_file(a), "k\ty x\nnew\t★\n");
    ASSERT_TRUE(export_mapping(a.path(), &doc, &err));
    ASSERT_TRUE(merge_mapping(b.path(), doc, &err)) << err;
    // Key lines take the normal form and CR LF becomes LF, but a comment ending in more than
    // one carriage return keeps them all.
    EXPECT_EQ(read_text(map_file(b)), "k\ty x\n# tail\r\r\n\nnew\t★\n");
    EXPECT_FALSE(std::filesystem::exists(pending_file(b)));
    // Back the other way, nothing changes on a.
    ASSERT_TRUE(export_mapping(b.path(), &doc, &err));
    ASSERT_TRUE(merge_mapping(a.path(), doc, &err));
    EXPECT_EQ(read_text(map_file(a)), "k\ty x\nnew\t★\n");
}

TEST(MappingSync, InvalidLocalLinesBlockWithoutWriting) {
    const std::string bad[] = {"  \tx\n", "ok\tv\n\tx\n", " #k\tx\n", "k\ta\rb\n",
                               std::string("k\ta\0b\n", 6)};
    for (const std::string& text : bad) {
        TempDir d;
        write_text(map_file(d), text);
        std::string out, err;
        EXPECT_FALSE(export_mapping(d.path(), &out, &err)) << text;
        EXPECT_EQ(err, "无法读取候选映射或同步记录");
        EXPECT_FALSE(std::filesystem::exists(state_file(d)));
    }
    TempDir raw;
    write_text(map_file(raw), "no tab here\n# k\tv\n\n");
    std::string out, err;
    EXPECT_TRUE(export_mapping(raw.path(), &out, &err));
}

TEST(MappingSync, HostilePeerDocumentsRefused) {
    const std::string big_version = std::to_string((std::int64_t(1) << 62) + 1);
    const std::string rows[] = {
        "",
        "mapping-v1",
        "mapping-v1\n1\t1\t0\tk\tv",
        "mapping-v1\n\n",
        "mapping-v2\n1\t1\t0\tk\tv\n",
        "mapping-v1\n1\t1\t0\tk\ta b\n",
        "mapping-v1\n0\t1\t0\tk\tv\n",
        "mapping-v1\n1\t0\t0\tk\tv\n",
        "mapping-v1\n1\t1\t-1\tk\tv\n",
        "mapping-v1\n1\t1\t99999999999\tk\tv\n",
        "mapping-v1\n1\t1\t0\t#k\tv\n",
        "mapping-v1\n1\t1\t0\t k\tv\n",
        "mapping-v1\n1\t1\t0\tk \tv\n",
        "mapping-v1\n1\t1\t0\t\tv\n",
        "mapping-v1\n1\t1\t0\tk\t\n",
        "mapping-v1\n1\t1\t0\tk\tv\n1\t1\t0\tk\tv\n",
        "mapping-v1\n" + big_version + "\t1\t0\tk\tv\n",
        "mapping-v1\n1\t1\t0 k\tv\n",
    };
    for (const std::string& doc : rows) {
        TempDir d;
        write_text(map_file(d), "k\tlocal\n");
        std::string err;
        EXPECT_FALSE(merge_mapping(d.path(), doc, &err)) << doc;
        EXPECT_EQ(err, "对方的候选映射格式错误") << doc;
        EXPECT_EQ(read_text(map_file(d)), "k\tlocal\n");
        EXPECT_FALSE(std::filesystem::exists(state_file(d)));
    }
}

// The state and its pending copy are sync's own: whatever but a file stands in their place goes
// (a folder set aside), is never read or written through, and the export goes on.
TEST(MappingSync, AnythingButAFileInPlaceOfTheStateGoesAndTheExportGoesOn) {
    using testing::Stand;
    for (const char* name : {"mapping_state.tsv", "mapping_pending.tsv"}) {
        for (Stand s : {Stand::fifo, Stand::folder, Stand::link_to_file, Stand::link_to_folder, Stand::dangling_link}) {
            TempDir d, elsewhere;
            write_text(map_file(d), "xiao\t😀\n");
            testing::stand(d.file(std::string("zavo_sync/") + name), s, elsewhere.path(), "mapping-v1\n9\t9\t0\tku\t😢\n");
            std::string out, err;
            ASSERT_TRUE(export_mapping(d.path(), &out, &err)) << name << ", " << testing::name_of(s) << ": " << err;
            EXPECT_EQ(out, "mapping-v1\n1\t1\t0\txiao\t😀\n") << name << ", " << testing::name_of(s);
            EXPECT_TRUE(testing::is_file(state_file(d))) << name << ", " << testing::name_of(s);
            EXPECT_TRUE(testing::untouched(elsewhere.path(), s, "mapping-v1\n9\t9\t0\tku\t😢\n"))
                << name << ", " << testing::name_of(s);
        }
    }
}

TEST(MappingSync, PendingFileRecovery) {
    // The new mapping file was written, the state was not: the pending state is installed.
    TempDir d;
    const std::string map = "k\tv\n";
    const std::string state = "mapping-v1\n1\t1\t0\tk\tv\n";
    write_text(map_file(d), map);
    write_text(state_file(d), "mapping-v1\n");
    write_text(pending_file(d), to_hex(blake2b(map, 32)) + "\n" + state);
    std::string out, err;
    ASSERT_TRUE(export_mapping(d.path(), &out, &err)) << err;
    EXPECT_EQ(out, state);
    EXPECT_FALSE(std::filesystem::exists(pending_file(d)));

    // The mapping file never got the update: the pending file is dropped.
    TempDir e;
    write_text(map_file(e), map);
    write_text(pending_file(e), std::string(64, '0') + "\nmapping-v1\n2\t1\t0\tk\tv\n");
    ASSERT_TRUE(export_mapping(e.path(), &out, &err));
    EXPECT_EQ(out, state);
    EXPECT_EQ(read_text(map_file(e)), map);
    EXPECT_FALSE(std::filesystem::exists(pending_file(e)));
}

// A pair a device of ours may hold but we do not take is left out; the rest still merges,
// so one odd pair does not block every later sync.
TEST(MappingSync, PeerPairsNotTakenAreLeftOut) {
    const std::string rows[] = {
        "1\t1\t0\tk\x1b\tv\n",
        "1\t1\t0\tk\t" + std::string(2000, 'v') + "\n",
        "1\t1\t0\t" + std::string(2000, 'k') + "\tv\n",
    };
    for (const std::string& odd : rows) {
        TempDir d;
        write_text(map_file(d), "k\tlocal\n");
        std::string err;
        ASSERT_TRUE(merge_mapping(d.path(), "mapping-v1\n" + odd + "1\t1\t1\tk\tnew\n", &err))
            << odd << err;
        EXPECT_EQ(read_text(map_file(d)), "k\tlocal new\n") << odd;
        // Read twice is still a malformed document.
        EXPECT_FALSE(merge_mapping(d.path(), "mapping-v1\n" + odd + odd, &err)) << odd;
        EXPECT_EQ(err, "对方的候选映射格式错误");
    }
}

// A peer's merge counts what it adds and takes away by the candidates themselves, whatever order
// either device keeps them in.
TEST(MappingSync, AMergeCountsWhatItAddsAndRemovesInAnyOrder) {
    TempDir a, b;
    write_text(map_file(a), "k\te d c b a\n");
    write_text(map_file(b), "k\te d c b a\n");
    std::string doc, err;
    ASSERT_TRUE(export_mapping(a.path(), &doc, &err)) << err;
    ASSERT_TRUE(merge_mapping(b.path(), doc, &err, "zvpeer")) << err;
    // The session completed: the peer has seen all of b's mappings.
    std::string mine;
    ASSERT_TRUE(export_mapping(b.path(), &mine, &err)) << err;
    ASSERT_TRUE(note_peer_seen(b.path(), "zvpeer", {0, mapping_top_version(mine)}));
    write_text(map_file(a), "k\tf e c a\n");
    ASSERT_TRUE(export_mapping(a.path(), &doc, &err)) << err;
    std::vector<std::string> log;
    set_sync_log_sink([&](const std::string& line) { log.push_back(line); });
    const bool merged = merge_mapping(b.path(), doc, &err, "zvpeer");
    set_sync_log_sink(nullptr);
    ASSERT_TRUE(merged) << err;
    EXPECT_EQ(read_text(map_file(b)), "k\tf e c a\n");
    ASSERT_FALSE(log.empty());
    EXPECT_NE(log.back().find("1 mappings added, 2 removed"), std::string::npos) << log.back();
}

TEST(MappingSync, PeerCannotGrowBeyondLimit) {
    TempDir d;
    write_text(map_file(d), "");
    std::string doc = "mapping-v1\n";
    for (std::size_t i = 0; i <= kMaxMappingRecords; ++i) doc += "1\t1\t0\tk" + std::to_string(i) + "\tv\n";
    std::string err;
    EXPECT_FALSE(merge_mapping(d.path(), doc, &err));
    EXPECT_EQ(err, "对方的候选映射格式错误");
    EXPECT_EQ(read_text(map_file(d)), "");
}


// A merge that would grow the files past their limit is refused before anything is written.
TEST(MappingSync, MergePastTheFileLimitChangesNothing) {
    TempDir d;
    std::string mine;
    for (int i = 0; i < 60000; ++i) mine += "k" + std::to_string(i) + "\t" + std::string(150, 'x') + "\n";
    write_text(map_file(d), mine);
    std::string out, err;
    ASSERT_TRUE(export_mapping(d.path(), &out, &err)) << err;
    const std::string state = read_text(state_file(d));
    std::string peer = "mapping-v1\n";
    for (int i = 0; peer.size() < kMaxMappingPayloadBytes - 1024; ++i) {
        peer += "1\t1\t0\tp" + std::to_string(i) + "\t" + std::string(180, 'y') + "\n";
    }
    EXPECT_FALSE(merge_mapping(d.path(), peer, &err));
    EXPECT_EQ(err, "合并后的候选映射超过上限，没有合并");
    EXPECT_EQ(read_text(map_file(d)), mine);
    EXPECT_EQ(read_text(state_file(d)), state);
    EXPECT_FALSE(std::filesystem::exists(pending_file(d)));
}

}  // namespace
}  // namespace zavo::input::sync

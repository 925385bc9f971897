/*
 * Checks how cold-word rules and recent words are exported for a peer and merged back from one,
 * and how old removal records are shed. The cold-word tests write the rule file, and some a state
 * file too, in a temporary directory, call export or merge with a chosen clock value, and check
 * the returned text, the files and the changed flag. Export stamps the current rules into the
 * state; merge takes a peer's state text and brings both local files up to date. Recent words have
 * one file and no state beside it.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "core/sync/habits.h"
#include "core/sync/shed_removals.h"
#include "core/sync/sync_log.h"
#include "core/sync/tests/stand_in.h"
#include "core/sync/tests/temp_dir.h"
#include "platform/sys/testing/file_size_limit.h"

namespace zavo::input::sync {
namespace {

using testing::read_text;
using testing::TempDir;
using testing::write_text;

constexpr std::int64_t kNow = 1'700'000'000'000;
const std::string kHeader = "# alive\tts\tkind\tword\tcode\n";

// The first file holds the user's rules; the second has a row per known rule, led by 1 for present
// or 0 for removed. A removal survives only as such a 0 row, since its line is gone from the rule
// file.
std::string drop_file(const TempDir& d) { return d.file("zavo/cold_word_drop.tsv"); }
std::string state_file(const TempDir& d) { return d.file("zavo_sync/cold_state.tsv"); }

TEST(ColdState, FirstExportStampsEveryRule) {
    TempDir d;
    // Five lines give three rules: the third field of a drop is ignored, a hide without a code is
    // skipped, and the repeated drop counts once.
    write_text(drop_file(d), "drop\t坏词\textra\nhide\t词\tci\nhide\tnocode\npin\t好\thao\ndrop\t坏词\n");
    std::string out, err;
    ASSERT_TRUE(export_cold_state(d.path(), &out, &err, kNow));
    const std::string ts = std::to_string(kNow);
    EXPECT_EQ(out, kHeader + "1\t" + ts + "\tdrop\t坏词\n1\t" + ts + "\thide\t词\tci\n1\t" + ts +
                       "\tpin\t好\thao\n");
    EXPECT_EQ(read_text(state_file(d)), out);
}

// A rule whose line ends in CRs is the rule without them, in the drop file and in the state alike,
// so that exports settle: nothing is re-stamped, and no fresh tombstone beats a peer's rule.
TEST(ColdState, ARuleEndingInCarriageReturnsSettles) {
    TempDir d;
    write_text(drop_file(d), "drop\tx\r\r\nhide\t词\tci\r\r\ndrop\ty\r\textra\nhide\tz\r\tzi\r\textra\n");
    std::string first, second;
    ASSERT_TRUE(export_cold_state(d.path(), &first, nullptr, kNow));
    const std::string ts = std::to_string(kNow);
    // z comes before 词, though the file has them the other way round: by bytes, 0x7a sorts before
    // 0xe8, the first UTF-8 byte of 词.
    EXPECT_EQ(first, kHeader + "1\t" + ts + "\tdrop\tx\n1\t" + ts + "\tdrop\ty\n1\t" + ts +
                         "\thide\tz\tzi\n1\t" + ts + "\thide\t词\tci\n");
    ASSERT_TRUE(export_cold_state(d.path(), &second, nullptr, kNow + 1000));
    EXPECT_EQ(second, first);
}

TEST(ColdState, EmptyExportWritesNothing) {
    TempDir d;
    write_text(drop_file(d), "");
    // Starts non-empty to show that the export clears it: with no rules and no known removals
    // there is not even a header line.
    std::string out = "x";
    ASSERT_TRUE(export_cold_state(d.path(), &out, nullptr, kNow));
    EXPECT_EQ(out, "");
    EXPECT_FALSE(std::filesystem::exists(state_file(d)));
}

TEST(ColdState, RemovalTravelsAndTiesGoToAlive) {
    TempDir a, b;
    write_text(drop_file(a), "drop\tx\ndrop\ty\n");
    write_text(drop_file(b), "drop\tx\ndrop\ty\n");
    std::string out;
    // Both devices first stamp x and y at kNow. Without this export on a, y would leave no trace
    // once its line goes, and there would be no removal to send.
    ASSERT_TRUE(export_cold_state(a.path(), &out, nullptr, kNow));
    ASSERT_TRUE(export_cold_state(b.path(), &out, nullptr, kNow));
    // a removes y later; b merges a's state and loses y.
    write_text(drop_file(a), "drop\tx\n");
    ASSERT_TRUE(export_cold_state(a.path(), &out, nullptr, kNow + 5));
    bool changed = false;
    // a's removal of y carries kNow + 5 and beats b's stamp of kNow. Merging at kNow + 6 keeps
    // that stamp behind the clock, so it is not capped.
    ASSERT_TRUE(merge_cold_state(b.path(), out, &changed, nullptr, kNow + 6));
    EXPECT_TRUE(changed);
    EXPECT_EQ(read_text(drop_file(b)), "drop\tx\n");

    // Same ts, alive against dead: alive wins.
    TempDir c;
    write_text(drop_file(c), "");
    write_text(state_file(c), kHeader + "0\t100\tdrop\tz\n");
    ASSERT_TRUE(merge_cold_state(c.path(), kHeader + "1\t100\tdrop\tz\n", &changed, nullptr, kNow));
    // z is dead and not local, so the refresh leaves its ts at 100.
    EXPECT_TRUE(changed);
    EXPECT_EQ(read_text(drop_file(c)), "drop\tz\n");
}

TEST(ColdState, PinsReceivedFirstThenLocal) {
    TempDir d;
    // The local pins stand as b, a and stay so behind the received ones; a merge that sorted the
    // whole file would fail here.
    write_text(drop_file(d), "pin\tb\tk\npin\ta\tk\n");
    std::string peer = kHeader + "1\t50\tpin\tc\tk\n1\t60\tpin\td\tj\n";
    bool changed = false;
    ASSERT_TRUE(merge_cold_state(d.path(), peer, &changed, nullptr, kNow));
    EXPECT_TRUE(changed);
    EXPECT_EQ(read_text(drop_file(d)), "pin\td\tj\npin\tc\tk\npin\tb\tk\npin\ta\tk\n");
}

TEST(ColdState, DeadTimestampOnlyChangeKeepsDropFile) {
    TempDir d;
    write_text(drop_file(d), "hide\tw\tc\n");
    const std::string t10 = std::to_string(kNow - 20), t20 = std::to_string(kNow - 10);
    write_text(state_file(d), kHeader + "0\t" + t10 + "\tdrop\tgone\n1\t" + t10 + "\thide\tw\tc\n");
    // Starts true, so the check below proves that the merge itself sets it to false: only the
    // stamp of a removed rule moves, from kNow - 20 to kNow - 10.
    bool changed = true;
    ASSERT_TRUE(merge_cold_state(d.path(), kHeader + "0\t" + t20 + "\tdrop\tgone\n", &changed, nullptr, kNow));
    EXPECT_FALSE(changed);
    EXPECT_EQ(read_text(drop_file(d)), "hide\tw\tc\n");
    EXPECT_NE(read_text(state_file(d)).find("0\t" + t20 + "\tdrop\tgone\n"), std::string::npos);
}

TEST(ColdState, HostilePeerRowsNeverReachLocalFiles) {
    // One peer text per row. A bad row is skipped and the merge still returns true. The last case
    // is milder: a drop with a surplus code is taken and only the code is left out.
    struct Row {
        const char* name;
        std::string peer;
        std::string drop_after;  // expected drop-word file
    } rows[] = {
        {"not a state", "garbage\n\x01\x02", "drop\tkeep\n"},
        {"unknown kind", kHeader + "1\t5\tevil\tw\n", "drop\tkeep\n"},
        {"empty word", kHeader + "1\t5\tdrop\t\n", "drop\tkeep\n"},
        {"pin without code", kHeader + "1\t5\tpin\tw\n", "drop\tkeep\n"},
        {"control byte in word", kHeader + "1\t5\tdrop\ta\rb\n", "drop\tkeep\n"},
        {"overlong word", kHeader + "1\t5\tdrop\t" + std::string(5000, 'a') + "\n", "drop\tkeep\n"},
        {"alive written 01", kHeader + "01\t5\tdrop\tw\n", "drop\tkeep\n"},
        {"drop carries code", kHeader + "1\t5\tdrop\tw\tcode\n", "drop\tkeep\ndrop\tw\n"},
    };
    for (const Row& r : rows) {
        TempDir d;
        write_text(drop_file(d), "drop\tkeep\n");
        std::string out;
        ASSERT_TRUE(export_cold_state(d.path(), &out, nullptr, kNow + 3600'000)) << r.name;
        bool changed = false;
        std::string err;
        EXPECT_TRUE(merge_cold_state(d.path(), r.peer, &changed, &err, kNow + 3600'000)) << r.name;
        EXPECT_EQ(read_text(drop_file(d)), r.drop_after) << r.name;
    }
}

TEST(ColdState, FutureTimestampIsCappedInState) {
    TempDir d;
    write_text(drop_file(d), "");
    // The stamp is far ahead of kNow and is stored as kNow. Stored as sent, it would stay newer
    // than any stamp taken from the clock for a very long time.
    ASSERT_TRUE(merge_cold_state(d.path(), kHeader + "1\t9000000000000000\tdrop\tw\n", nullptr,
                                 nullptr, kNow));
    EXPECT_EQ(read_text(state_file(d)), kHeader + "1\t" + std::to_string(kNow) + "\tdrop\tw\n");
}

TEST(ColdState, OldTombstonesExpire) {
    TempDir d;
    write_text(drop_file(d), "drop\tlive\n");
    constexpr std::int64_t kDay = 24 * 3600 * 1000;
    const std::string old = std::to_string(kNow - 181 * kDay), recent = std::to_string(kNow - 179 * kDay);
    // The tombstone of 181 days goes and the one of 179 stays. The live rule is as old as the
    // first, but age removes only tombstones, and its stamp is kept.
    write_text(state_file(d), kHeader + "0\t" + old + "\tdrop\tgone\n0\t" + recent +
                                  "\tdrop\tlately\n1\t" + old + "\tdrop\tlive\n");
    std::string out;
    ASSERT_TRUE(export_cold_state(d.path(), &out, nullptr, kNow));
    EXPECT_EQ(out, kHeader + "0\t" + recent + "\tdrop\tlately\n1\t" + old + "\tdrop\tlive\n");
}

TEST(ColdState, OversizedPeerAndUnreadableFilesChangeNothing) {
    TempDir d;
    write_text(drop_file(d), "drop\tkeep\n");
    std::string err;
    // Over the limit by the 26 bytes of the header line. The refusal comes before anything local
    // is written, hence no state file.
    std::string huge = kHeader + std::string(kMaxColdPayloadBytes, 'a');
    EXPECT_FALSE(merge_cold_state(d.path(), huge, nullptr, &err, kNow));
    EXPECT_EQ(err, "对方的小黑屋数据过大");
    EXPECT_FALSE(std::filesystem::exists(state_file(d)));

    // A drop-word file we cannot read must not be taken as "every rule removed".
    std::filesystem::remove(drop_file(d));
    // A folder under the file's name exists but cannot be read as text, which sets this case apart
    // from a rule file that is present and empty.
    std::filesystem::create_directories(drop_file(d));
    std::string out;
    EXPECT_FALSE(export_cold_state(d.path(), &out, &err, kNow));
    EXPECT_EQ(err, "读不到小黑屋词表");
    EXPECT_FALSE(std::filesystem::exists(state_file(d)));
}

// The state is sync's own: whatever but a file stands in its place goes (a folder set aside), is
// never read or written through, and the export goes on from the rules as they are.
TEST(ColdState, AnythingButAFileInPlaceOfTheStateGoesAndTheExportGoesOn) {
    using testing::Stand;
    for (Stand s : {Stand::fifo, Stand::folder, Stand::link_to_file, Stand::link_to_folder, Stand::dangling_link}) {
        TempDir d, elsewhere;
        write_text(drop_file(d), "drop\tkeep\n");
        // The text names a rule, other, that the rule file lacks. Had the export read through a
        // link, other would turn up in its output, as a live rule or as a tombstone.
        testing::stand(state_file(d), s, elsewhere.path(), "# alive\tts\tkind\tword\tcode\n1\t5\tdrop\tother\t\n");
        std::string out, err;
        ASSERT_TRUE(export_cold_state(d.path(), &out, &err, kNow)) << testing::name_of(s) << ": " << err;
        EXPECT_NE(out.find("\tkeep\n"), std::string::npos) << testing::name_of(s);
        EXPECT_EQ(out.find("other"), std::string::npos) << testing::name_of(s);
        EXPECT_TRUE(testing::is_file(state_file(d))) << testing::name_of(s);
        EXPECT_TRUE(testing::untouched(elsewhere.path(), s, "# alive\tts\tkind\tword\tcode\n1\t5\tdrop\tother\t\n"))
            << testing::name_of(s);
    }
}

TEST(ColdState, WriteFailureReported) {
    TempDir d;
    write_text(drop_file(d), "drop\tw\n");
    std::string out, err;
    {
        // Created after the rule file is written, so that the write that fails is the export's
        // own, and gone before the temporary directory is.
        const zavo::sys::testing::FileSizeLimit full;
        EXPECT_FALSE(export_cold_state(d.path(), &out, &err, kNow));
    }
    EXPECT_EQ(err, "写不进小黑屋同步状态");
}

TEST(ColdState, PeerCannotGrowStateWithoutBound) {
    TempDir d;
    write_text(drop_file(d), "");
    std::string peer = kHeader;
    for (std::size_t i = 0; i < kMaxColdEntries + 50; ++i) peer += "1\t1\tdrop\tw" + std::to_string(i) + "\n";
    // A payload over the byte limit would be refused as a whole, and the cut by entry count would
    // never be reached.
    ASSERT_LE(peer.size(), kMaxColdPayloadBytes);
    ASSERT_TRUE(merge_cold_state(d.path(), peer, nullptr, nullptr, kNow));
    std::string state = read_text(state_file(d));
    // One short of the cap (with the header line): room is left for the user's next rule.
    EXPECT_EQ(std::count(state.begin(), state.end(), '\n'), std::ptrdiff_t(kMaxColdEntries));
}

// Short live rules, far under the byte cap, count against the entry cap too: past it the export
// is refused and nothing is written.
TEST(ColdState, LiveRulesPastTheEntryCapAreRefused) {
    // Exactly kMaxColdEntries rules pass; one more is refused as a whole, where a peer's surplus
    // rows are cut instead.
    for (const std::size_t rules : {kMaxColdEntries, kMaxColdEntries + 1}) {
        SCOPED_TRACE(rules);
        TempDir d;
        std::string drop;
        for (std::size_t i = 0; i < rules; ++i) drop += "drop\tw" + std::to_string(i) + "\n";
        write_text(drop_file(d), drop);
        std::string out, err;
        const bool within = rules <= kMaxColdEntries;
        EXPECT_EQ(export_cold_state(d.path(), &out, &err, kNow), within);
        if (within) {
            EXPECT_LT(out.size(), kMaxColdFileBytes / 4);
            EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), std::ptrdiff_t(rules + 1));
        } else {
            EXPECT_EQ(err, "小黑屋的规则太多，超过了同步上限，请删掉一些后再同步");
            EXPECT_FALSE(std::filesystem::exists(state_file(d)));
        }
    }
}

// Recent words.

std::string recent_file(const TempDir& d) { return d.file("recent_words.tsv"); }

TEST(RecentWords, ExportKeepsNewestOldestFirst) {
    TempDir d;
    std::string text;
    // Written newest first, the reverse of the export's order. Of the stamps 1 to 5000 the newest
    // 3000 are kept, which begin at 5000 - 3000 + 1 = 2001.
    for (int i = 5000; i >= 1; --i) text += std::to_string(i) + "\tw\n";
    write_text(recent_file(d), text);
    std::string out;
    ASSERT_TRUE(export_recent_words(d.path(), &out, nullptr));
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 3000);
    EXPECT_EQ(out.substr(0, 7), "2001\tw\n");
    EXPECT_EQ(out.substr(out.size() - 7), "5000\tw\n");
    EXPECT_EQ(read_text(recent_file(d)), text);

    TempDir none;
    // No file at all counts as no words: the call succeeds and clears what the string held.
    out = "x";
    ASSERT_TRUE(export_recent_words(none.path(), &out, nullptr));
    EXPECT_EQ(out, "");
}

TEST(RecentWords, MergeUnionAndNoRewriteWhenNothingNew) {
    TempDir d;
    write_text(recent_file(d), "30\tb\n10\ta\n10\ta\n");
    bool changed = true;
    // Adds nothing: the out-of-order file stays as it is.
    ASSERT_TRUE(merge_recent_words(d.path(), "10\ta\n30\tb\n", &changed, nullptr, kNow));
    EXPECT_FALSE(changed);
    EXPECT_EQ(read_text(recent_file(d)), "30\tb\n10\ta\n10\ta\n");
    // Only c is new. The result is sorted by stamp, and 10 a stays at two copies, the larger of
    // two here and one from the peer, not their sum.
    ASSERT_TRUE(merge_recent_words(d.path(), "20\tc\n10\ta\n", &changed, nullptr, kNow));
    EXPECT_TRUE(changed);
    EXPECT_EQ(read_text(recent_file(d)), "10\ta\n10\ta\n20\tc\n30\tb\n");
}

TEST(RecentWords, HostilePeerLines) {
    // Stamps in this file are seconds while the clock argument is milliseconds: kNow / 1000 =
    // 1,700,000,000 is taken, and 1,700,000,001 is ahead of the clock and skipped. Bad lines are
    // left out and the merge still returns true.
    struct Row {
        const char* name;
        std::string peer;
        std::string file_after;
    } rows[] = {
        {"negative", "-5\tx\n", "1\tl\n"},
        {"leading blank", " 5\tx\n", "1\tl\n"},
        {"tab in word", "5\tx\ty\n", "1\tl\n"},
        {"digits only", "5\n", "1\tl\n"},
        {"empty word", "5\t\n", "1\tl\n"},
        {"control byte", "5\tx\x1b[2J\n", "1\tl\n"},
        {"overlong word", "5\t" + std::string(2000, 'x') + "\n", "1\tl\n"},
        {"crlf accepted", "5\tx\r\n", "1\tl\n5\tx\n"},
        {"far future skipped", "99999999999999999999\tx\n", "1\tl\n"},
        {"ahead of the clock skipped", std::to_string((kNow + 1'000) / 1000) + "\tx\n", "1\tl\n"},
        {"at the clock taken", std::to_string(kNow / 1000) + "\tx\n",
         "1\tl\n" + std::to_string(kNow / 1000) + "\tx\n"},
    };
    for (const Row& r : rows) {
        TempDir d;
        write_text(recent_file(d), "1\tl\n");
        ASSERT_TRUE(merge_recent_words(d.path(), r.peer, nullptr, nullptr, kNow)) << r.name;
        EXPECT_EQ(read_text(recent_file(d)), r.file_after) << r.name;
    }
}

TEST(RecentWords, LimitCountsLocalRowsAndPeerRepeats) {
    TempDir d;
    std::string local;
    // 2999 rows, stamped 1000 to 3998, leave room for one of the peer's two within the 3000. The
    // newer, 5 p, takes it and lands on top as the oldest row left; 4 q is dropped.
    for (int i = 0; i < 2999; ++i) local += std::to_string(1000 + i) + "\tl\n";
    write_text(recent_file(d), local);
    bool changed = false;
    ASSERT_TRUE(merge_recent_words(d.path(), "5\tp\n4\tq\n", &changed, nullptr, kNow));
    EXPECT_TRUE(changed);
    EXPECT_EQ(read_text(recent_file(d)), "5\tp\n" + local);

    // One row repeated by a peer cannot flood the file.
    TempDir e;
    std::string flood;
    for (int i = 0; i < 10000; ++i) flood += "7\tz\n";
    ASSERT_TRUE(merge_recent_words(e.path(), flood, nullptr, nullptr, kNow));
    std::string after = read_text(recent_file(e));
    EXPECT_EQ(std::count(after.begin(), after.end(), '\n'), 3000);

    std::string err;
    EXPECT_FALSE(merge_recent_words(e.path(), std::string(kMaxRecentPayloadBytes + 1, '1'), nullptr,
                                    &err, kNow));
    EXPECT_EQ(err, "对方的最近用词过大");
}

// Removal records go oldest first, ties in key order, and only until the state fits; records
// that are not removals stay even where the state cannot fit without them.
TEST(ShedOldestRemovals, OldestGoUntilTheStateFits) {
    // age is read as a point in time, not a duration: the smallest value is the oldest, so 3 goes
    // before 5 and 9.
    struct Rec {
        bool removed;
        int age;
    };
    const std::map<int, Rec> start = {{1, {true, 5}}, {2, {false, 1}}, {3, {true, 3}}, {4, {true, 3}}, {5, {true, 9}}};
    // Caps are bytes, then records. For 34 bytes, 54 falls to 44 and then 34 as keys 3 and 4 go;
    // for four records only key 3 goes. In the last row key 2 alone still takes 14 bytes against a
    // cap of 5, yet it is kept.
    struct Row {
        const char* name;
        StateCaps caps;
        std::vector<int> kept;
        std::vector<std::string> log;
    };
    const auto line = [](int n) {
        return "test state: " + std::to_string(n) + " oldest removals forgotten to stay within the sync limit";
    };
    // 4 bytes empty, 10 a record: 54 in all.
    const Row rows[] = {
        {"within both caps", {54, 5}, {1, 2, 3, 4, 5}, {}},
        {"over the bytes", {34, 5}, {1, 2, 5}, {line(2)}},
        {"over the count", {100, 4}, {1, 2, 4, 5}, {line(1)}},
        {"over without the removals", {5, 5}, {2}, {line(4)}},
    };
    for (const Row& r : rows) {
        std::map<int, Rec> state = start;
        std::vector<std::string> log;
        set_sync_log_sink([&](const std::string& l) { log.push_back(l); });
        shed_oldest_removals(
            &state, "test", 4, r.caps, [](int, const Rec&) { return std::size_t(10); },
            [](const Rec& e) { return e.removed; }, [](const Rec& e) { return e.age; });
        // The sink is set globally and holds a reference to this round's log, so it has to be
        // taken down before log goes out of scope.
        set_sync_log_sink(nullptr);
        std::vector<int> kept;
        for (const auto& [k, _] : state) kept.push_back(k);
        EXPECT_EQ(kept, r.kept) << r.name;
        EXPECT_EQ(log, r.log) << r.name;
    }
}

}  // namespace
}  // namespace zavo::input::sync

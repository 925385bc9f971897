/*
 * Exports and merges the list of recently used words, a text file with one "seconds, tab, word"
 * row per line. Both paths take the habits lock, parse rows into a vector and order them by time
 * and then word. A merge counts how often each row occurs on each side and keeps the larger count,
 * so merging the same document again adds nothing. The file is rewritten only when the result
 * differs from what was parsed.
 */
#include <algorithm>
#include <cstdint>
#include <limits>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/sync/habits.h"
#include "core/sync/habits_io.h"
#include "core/sync/peer_time.h"

namespace zavo::input::sync {

using namespace habits_detail;

namespace {

constexpr char kWriteFailed[] = "写不进最近用词";
constexpr char kReadFailed[] = "读不到最近用词";
constexpr char kPeerTooLarge[] = "对方的最近用词过大";

// Ordered by time first, so the newest rows are at the end. The word breaks ties, which gives
// equal sets of rows the same order on every device.
struct RecentRow {
    std::int64_t value = 0;  // seconds since the epoch
    std::string word;
    bool operator<(const RecentRow& o) const {
        return value != o.value ? value < o.value : word < o.word;
    }
    bool operator==(const RecentRow& o) const = default;
};

// Rows of a peer stamped after `max_value` are skipped; a peer's words are checked for size
// and control bytes.
std::vector<RecentRow> parse_recent(std::string_view text, bool from_peer, std::int64_t max_value) {
    std::vector<RecentRow> rows;
    for_each_line(text, [&](std::string_view line) {
        std::size_t i = 0;
        std::int64_t v = 0;
        bool saturated = false;
        // Digits past the int64 range pin the value at the maximum instead of wrapping.
        // "9223372036854775808" becomes INT64_MAX, which a peer's row does not survive, being
        // later than max_value.
        while (i < line.size() && line[i] >= '0' && line[i] <= '9') {
            int d = line[i] - '0';
            if (saturated || v > (std::numeric_limits<std::int64_t>::max() - d) / 10) {
                saturated = true;
                v = std::numeric_limits<std::int64_t>::max();
            } else {
                v = v * 10 + d;
            }
            ++i;
        }
        // A row needs at least one digit, a tab and a non-empty word. Anything else is skipped and
        // the remaining lines are still read.
        if (i == 0 || i >= line.size() || line[i] != '\t' || i + 1 >= line.size()) return true;
        std::string_view word = line.substr(i + 1);
        if (word.find('\t') != std::string_view::npos) return true;
        if (from_peer) {
            // A row stamped ahead of our clock is left for a later sync: capping it would make
            // a new row each time, and a peer could keep its words newest for ever.
            if (!clean_peer_field(word, kMaxHabitFieldBytes) || v > max_value) return true;
        }
        rows.push_back({v, std::string(word)});
        return true;
    });
    return rows;
}

std::string serialize_rows(const std::vector<RecentRow>& rows) {
    std::string out;
    out.reserve(rows.size() * 24);
    for (const RecentRow& r : rows) {
        out += std::to_string(r.value);
        out += '\t';
        out += r.word;
        out += '\n';
    }
    return out;
}

std::string recent_path(const std::string& user_dir) { return user_dir + "/recent_words.tsv"; }

}  // namespace

bool export_recent_words(const std::string& user_dir, std::string* out, std::string* /*error*/) {
    if (!out) return false;
    std::lock_guard lock(habits_mutex());
    std::string text;
    // A missing or unreadable file is exported as an empty list and counts as success, so the peer
    // simply gets no rows.
    if (user_dir.empty() || read_file_text(recent_path(user_dir), &text) != ReadResult::ok) {
        out->clear();
        return true;
    }
    std::vector<RecentRow> rows = parse_recent(text, false, 0);
    std::stable_sort(rows.begin(), rows.end());
    // Sorted oldest first, so cutting from the front leaves the kRecentLimit newest rows.
    if (rows.size() > kRecentLimit) rows.erase(rows.begin(), rows.end() - kRecentLimit);
    *out = serialize_rows(rows);
    return true;
}

bool merge_recent_words(const std::string& user_dir, const std::string& peer_text, bool* changed,
                        std::string* error, std::int64_t now_ms) {
    if (changed) *changed = false;
    std::lock_guard lock(habits_mutex());
    now_ms = resolve_now(now_ms);
    if (user_dir.empty()) {
        if (error) *error = kReadFailed;
        return false;
    }
    if (peer_text.size() > kMaxRecentPayloadBytes) {
        if (error) *error = kPeerTooLarge;
        return false;
    }
    std::string text;
    ReadResult r = read_file_text(recent_path(user_dir), &text);
    // Rewriting a file we could not read would throw its rows away.
    if (r != ReadResult::ok && r != ReadResult::missing) {
        if (error) *error = kReadFailed;
        return false;
    }
    std::vector<RecentRow> local = parse_recent(text, false, 0);
    std::stable_sort(local.begin(), local.end());
    // Bounding the largest possible stamp gives the latest time a peer may use, here our own
    // clock. It is divided into seconds because the rows count seconds: 1700000000999 ms becomes
    // 1700000000.
    const std::int64_t max_value = bound_peer_ms(std::numeric_limits<std::int64_t>::max(), now_ms) / 1000;
    std::vector<RecentRow> peer = parse_recent(peer_text, true, max_value);

    struct Counts {
        std::size_t local = 0, peer = 0;
    };
    // Keyed by the whole row, so the same word at two times is two entries. The map's order is
    // that of the sorted local list, which makes the comparison further down meaningful.
    std::map<RecentRow, Counts> counts;
    for (RecentRow& row : local) ++counts[row].local;
    for (RecentRow& row : peer) ++counts[std::move(row)].peer;
    std::size_t total = 0;
    // Walks from the newest row to the oldest, so the room under the limit goes to the newest rows
    // first.
    for (auto it = counts.rbegin(); it != counts.rend(); ++it) {
        Counts& c = it->second;
        // A peer's repeats of one row cannot push the file past the limit either.
        if (c.peer > c.local) {
            std::size_t room = total >= kRecentLimit ? 0 : kRecentLimit - total;
            // The peer can only add to the local count, and only as far as room allows. With room
            // 2, local 1 and peer 5, the result is 3. With no room the local count stands, so
            // local rows are never dropped here, even when they alone exceed the limit.
            c.peer = std::max(c.local, std::min(c.peer, c.local + room));
        }
        total += std::max(c.local, c.peer);
    }
    std::vector<RecentRow> merged;
    merged.reserve(std::min(total, local.size() + kRecentLimit + 1));
    for (const auto& [row, c] : counts) {
        for (std::size_t n = std::max(c.local, c.peer); n > 0; --n) merged.push_back(row);
    }
    // Nothing new came in, so the file is left alone and changed stays false.
    if (merged == local) return true;
    if (!write_file_atomic(recent_path(user_dir), serialize_rows(merged), false)) {
        if (error) *error = kWriteFailed;
        return false;
    }
    if (changed) *changed = true;
    return true;
}

}  // namespace zavo::input::sync

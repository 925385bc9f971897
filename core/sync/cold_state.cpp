#include <algorithm>
#include <cstdint>
#include <limits>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/sync/habits.h"
#include "core/sync/habits_io.h"
#include "core/sync/peer_history.h"
#include "core/sync/peer_time.h"
#include "core/sync/shed_removals.h"
#include "core/sync/sync_log.h"

namespace zavo::input::sync {

using namespace habits_detail;

std::mutex& habits_mutex() {
    static std::mutex m;
    return m;
}

namespace {

constexpr char kStateWriteFailed[] = "写不进小黑屋同步状态";
constexpr char kDropWriteFailed[] = "写不进小黑屋词表";
constexpr char kStateReadFailed[] = "读不到小黑屋同步状态";
constexpr char kDropReadFailed[] = "读不到小黑屋词表";
constexpr char kPeerTooLarge[] = "对方的小黑屋数据过大";
constexpr char kMergeTooLarge[] = "合并后的小黑屋数据超过上限，没有合并";
constexpr char kExportTooLarge[] = "小黑屋的规则太多，超过了同步上限，请删掉一些后再同步";
constexpr char kBackupFailed[] = "写不进小黑屋词表的备份";
// A removal older than this has reached every device that syncs at all; its tombstone goes.
constexpr std::int64_t kTombstoneKeepMs = 180ll * 24 * 3600 * 1000;

struct ColdKey {
    std::string kind, word, code;
    // std::string compares as unsigned bytes, a prefix first.
    bool operator<(const ColdKey& o) const {
        return std::tie(kind, word, code) < std::tie(o.kind, o.word, o.code);
    }
    bool operator==(const ColdKey& o) const = default;
};

struct ColdEntry {
    bool alive = false;
    std::int64_t ts = 0;
};

using ColdState = std::map<ColdKey, ColdEntry>;

bool valid_kind(std::string_view k) {
    return k == "drop" || k == "hide" || k == "reduce" || k == "pin";
}

// Leading blanks and a sign allowed, stops at the first other byte, saturates.
std::int64_t parse_ts(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
    bool neg = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) neg = s[i++] == '-';
    std::int64_t v = 0;
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
        int d = s[i] - '0';
        if (!neg) {
            if (v > (std::numeric_limits<std::int64_t>::max() - d) / 10) {
                return std::numeric_limits<std::int64_t>::max();
            }
            v = v * 10 + d;
        } else {
            if (v < (std::numeric_limits<std::int64_t>::min() + d) / 10) {
                return std::numeric_limits<std::int64_t>::min();
            }
            v = v * 10 - d;
        }
    }
    return v;
}

// The later change wins; on a tie, alive beats dead.
bool wins_over(const ColdEntry& incoming, const ColdEntry& existing) {
    return incoming.ts > existing.ts ||
           (incoming.ts == existing.ts && incoming.alive && !existing.alive);
}

// The state and the drop file are read alike: no field ends in a CR. The files place the fields
// differently (a word is the last field of a "drop" line in the state, not always in the drop
// file), and a CR at a line's end is taken as part of the line end when the line is read back; a
// rule whose field ended in one would be written as "x\r" and read as "x", a different rule, on
// every export.
std::string_view without_trailing_cr(std::string_view line) {
    while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return line;
}

// A peer's text is bounded in distinct keys, its fields are checked and its times capped.
ColdState parse_cold_state(std::string_view text, bool from_peer, std::int64_t now_ms) {
    ColdState state;
    for_each_line(text, [&](std::string_view line) {
        line = without_trailing_cr(line);
        if (line.empty() || line[0] == '#') return true;
        auto f = split_tab(line);
        if (f.size() < 4) return true;
        f[3] = without_trailing_cr(f[3]);
        if (!valid_kind(f[2]) || f[3].empty()) return true;
        std::string_view code = f.size() >= 5 ? without_trailing_cr(f[4]) : std::string_view();
        if (f[2] == "drop") code = {};
        else if (code.empty()) return true;
        ColdEntry e{f[0] == "1", parse_ts(f[1])};
        if (from_peer) {
            if (!clean_peer_field(f[3], kMaxHabitFieldBytes) ||
                !clean_peer_field(code, kMaxHabitFieldBytes) ||
                f[3].size() + code.size() > kMaxColdEntryBytes) {
                return true;
            }
            e.ts = bound_peer_ms(e.ts, now_ms);
        }
        ColdKey key{std::string(f[2]), std::string(f[3]), std::string(code)};
        auto it = state.find(key);
        if (it == state.end()) {
            if (from_peer && state.size() >= kMaxColdEntries) return false;
            state.emplace(std::move(key), e);
        } else if (wins_over(e, it->second)) {
            it->second = e;
        }
        return true;
    });
    return state;
}

std::string serialize_cold_state(const ColdState& state) {
    std::string out = "# alive\tts\tkind\tword\tcode\n";
    for (const auto& [k, e] : state) {
        out += e.alive ? "1\t" : "0\t";
        out += std::to_string(e.ts);
        out += '\t';
        out += k.kind;
        out += '\t';
        out += k.word;
        if (!k.code.empty()) {
            out += '\t';
            out += k.code;
        }
        out += '\n';
    }
    return out;
}

std::size_t digits(std::int64_t v) {
    std::size_t n = v < 0 ? 2 : 1;
    for (std::uint64_t u = v < 0 ? 0 - std::uint64_t(v) : std::uint64_t(v); u >= 10; u /= 10) ++n;
    return n;
}

// What serialize_cold_state writes for one entry.
std::size_t line_bytes(const ColdKey& k, const ColdEntry& e) {
    return 2 + digits(e.ts) + 1 + k.kind.size() + 1 + k.word.size() + (k.code.empty() ? 0 : 1 + k.code.size()) + 1;
}

constexpr StateCaps kColdCaps{kMaxColdFileBytes, kMaxColdEntries};
// What a peer's merge may grow the state to.
constexpr StateCaps kColdMergeCaps{kMaxColdFileBytes - kColdEditRoom, kMaxColdEntries - 1};

// Keeps the state within what every peer takes in one record, written or received alike: the
// oldest tombstones go first. Live rules are never shed here.
void shed_tombstones(ColdState* state, StateCaps caps = kColdCaps) {
    shed_oldest_removals(
        state, "cold-word", serialize_cold_state({}).size(), caps, line_bytes,
        [](const ColdEntry& e) { return !e.alive; }, [](const ColdEntry& e) { return e.ts; });
}

std::vector<ColdKey> parse_drop_file(std::string_view text) {
    std::vector<ColdKey> keys;
    std::set<ColdKey> seen;
    for_each_line(text, [&](std::string_view line) {
        auto f = split_tab(without_trailing_cr(line));
        for (auto& field : f) field = without_trailing_cr(field);
        if (f.size() < 2 || !valid_kind(f[0]) || f[1].empty()) return true;
        ColdKey key{std::string(f[0]), std::string(f[1]), {}};
        if (f[0] != "drop") {
            if (f.size() < 3 || f[2].empty()) return true;
            key.code = std::string(f[2]);
        }
        if (seen.insert(key).second) keys.push_back(std::move(key));
        return true;
    });
    return keys;
}

std::string serialize_live_cold(const ColdState& state, const std::vector<ColdKey>& local) {
    std::string out;
    for (const char* kind : {"drop", "hide", "reduce"}) {
        for (const auto& [k, e] : state) {
            if (!e.alive || k.kind != kind) continue;
            out += k.kind;
            out += '\t';
            out += k.word;
            if (k.kind != "drop") {
                out += '\t';
                out += k.code;
            }
            out += '\n';
        }
    }
    std::map<std::string, std::vector<const ColdKey*>> local_pins;
    std::set<ColdKey> local_set(local.begin(), local.end());
    for (const ColdKey& k : local) {
        if (k.kind != "pin") continue;
        auto it = state.find(k);
        if (it != state.end() && it->second.alive) local_pins[k.code].push_back(&it->first);
    }
    std::map<std::string, std::vector<std::pair<const ColdKey*, std::int64_t>>> received;
    for (const auto& [k, e] : state) {
        if (k.kind == "pin" && e.alive && !local_set.count(k)) received[k.code].push_back({&k, e.ts});
    }
    std::set<std::string> codes;
    for (const auto& [c, _] : local_pins) codes.insert(c);
    for (auto& [c, v] : received) {
        codes.insert(c);
        std::stable_sort(v.begin(), v.end(), [](const auto& a, const auto& b) {
            if (a.second != b.second) return a.second > b.second;
            return *a.first < *b.first;
        });
    }
    auto pin_line = [&](const ColdKey& k) {
        out += "pin\t";
        out += k.word;
        out += '\t';
        out += k.code;
        out += '\n';
    };
    for (const std::string& c : codes) {
        if (auto it = received.find(c); it != received.end()) {
            for (const auto& [k, _] : it->second) pin_line(*k);
        }
        if (auto it = local_pins.find(c); it != local_pins.end()) {
            for (const ColdKey* k : it->second) pin_line(*k);
        }
    }
    return out;
}

std::string state_path(const std::string& user_dir) { return user_dir + "/zavo_sync/cold_state.tsv"; }
std::string drop_path(const std::string& user_dir) { return user_dir + "/zavo/cold_word_drop.tsv"; }

void set_error(std::string* error, const char* msg) {
    if (error) *error = msg;
}

// Folds the drop-word file into the state. A file that exists but cannot be read fails the
// refresh: taking it as empty would mark every rule dead and spread that to the peers.
bool refresh_local_cold_state(const std::string& user_dir, std::int64_t now_ms, ColdState* state,
                              std::vector<ColdKey>* keys, std::string* error) {
    std::string text;
    // The state is sync's own: anything but a file in its place goes, and the state begins anew.
    ReadResult r = read_own_file(state_path(user_dir), &text, kMaxLocalFileBytes);
    if (r != ReadResult::ok && r != ReadResult::missing) {
        set_error(error, kStateReadFailed);
        return false;
    }
    *state = parse_cold_state(text, false, now_ms);
    r = read_file_text(drop_path(user_dir), &text);
    if (r != ReadResult::ok && r != ReadResult::missing) {
        set_error(error, kDropReadFailed);
        return false;
    }
    std::vector<ColdKey> local = parse_drop_file(r == ReadResult::ok ? text : std::string());
    std::set<ColdKey> local_set(local.begin(), local.end());
    // A local edit is stamped after whatever the entry holds, so it wins even over a stamp
    // that a peer (or a clock set back) left at or ahead of now.
    auto stamp = [now_ms](const ColdEntry& e) {
        return e.ts < now_ms || e.ts == INT64_MAX ? now_ms : e.ts + 1;
    };
    for (const ColdKey& k : local) {
        ColdEntry& e = (*state)[k];
        if (!e.alive) e = {true, stamp(e)};
    }
    for (auto it = state->begin(); it != state->end();) {
        ColdEntry& e = it->second;
        if (e.alive && !local_set.count(it->first)) e = {false, stamp(e)};
        if (!e.alive && e.ts < now_ms - kTombstoneKeepMs) {
            it = state->erase(it);
        } else {
            ++it;
        }
    }
    shed_tombstones(state);
    if (keys) *keys = std::move(local);
    return true;
}

}  // namespace

bool export_cold_state(const std::string& user_dir, std::string* out, std::string* error,
                       std::int64_t now_ms) {
    if (!out) return false;
    std::lock_guard lock(habits_mutex());
    now_ms = resolve_now(now_ms);
    if (user_dir.empty()) {
        set_error(error, kDropReadFailed);
        return false;
    }
    ColdState state;
    if (!refresh_local_cold_state(user_dir, now_ms, &state, nullptr, error)) return false;
    if (state.empty()) {
        out->clear();
        return true;
    }
    std::string text = serialize_cold_state(state);
    // Live rules are never shed: a state that no peer would take is refused here, before it is
    // written, so that removing rules is all it takes to sync again.
    if (text.size() > kMaxColdFileBytes || state.size() > kMaxColdEntries) {
        set_error(error, kExportTooLarge);
        return false;
    }
    if (!write_file_atomic(state_path(user_dir), text, false)) {
        set_error(error, kStateWriteFailed);
        return false;
    }
    *out = std::move(text);
    return true;
}

bool merge_cold_state(const std::string& user_dir, const std::string& peer_text, bool* changed,
                      std::string* error, std::int64_t now_ms, const std::string& peer_id) {
    if (changed) *changed = false;
    std::lock_guard lock(habits_mutex());
    now_ms = resolve_now(now_ms);
    if (user_dir.empty()) {
        set_error(error, kDropReadFailed);
        return false;
    }
    if (peer_text.size() > kMaxColdPayloadBytes) {
        set_error(error, kPeerTooLarge);
        return false;
    }
    ColdState state;
    std::vector<ColdKey> local;
    if (!refresh_local_cold_state(user_dir, now_ms, &state, &local, error)) return false;
    const std::string before = serialize_live_cold(state, local);
    const std::size_t state_before = serialize_cold_state(state).size(), count_before = state.size();

    // Rules changed here after the last session this peer completed are news to it: it
    // cannot have removed them.
    PeerSeen seen;
    const bool guarded = !peer_id.empty();
    if (guarded && !read_peer_seen(user_dir, peer_id, &seen)) seen = {};
    ColdState peer = parse_cold_state(peer_text, true, now_ms);
    std::size_t added = 0, removed = 0, kept = 0;
    for (const auto& [k, e] : peer) {
        auto it = state.find(k);
        if (it == state.end()) {
            // A removal of a rule this device never had changes nothing here; and a peer
            // cannot make the state grow without bound.
            if (e.alive && state.size() < kColdMergeCaps.max_records) {
                state.emplace(k, e);
                ++added;
            }
        } else if (wins_over(e, it->second)) {
            if (it->second.alive && !e.alive && guarded && it->second.ts > seen.cold_ms) {
                ++kept;
                continue;
            }
            if (it->second.alive != e.alive) ++(e.alive ? added : removed);
            it->second = e;
        }
    }
    shed_tombstones(&state, kColdMergeCaps);
    const std::string after = serialize_live_cold(state, local);
    const std::string state_text = serialize_cold_state(state);
    // Checked before anything is written: a refused merge leaves both files as they were. A
    // merge that grows the state may not take the room of the user's next edit.
    const bool crowds = (state_text.size() > kColdMergeCaps.max_bytes && state_text.size() > state_before) ||
                        (state.size() > kColdMergeCaps.max_records && state.size() > count_before);
    if (crowds || state_text.size() > kMaxColdFileBytes || after.size() > kMaxColdFileBytes) {
        set_error(error, kMergeTooLarge);
        return false;
    }
    if (after != before && removed > 0) {
        // One generation back, so that a merge that took rules away can be undone.
        std::string old_drop;
        ReadResult r = read_file_text(drop_path(user_dir), &old_drop);
        if ((r != ReadResult::ok && r != ReadResult::missing) ||
            !write_file_atomic(drop_path(user_dir) + ".bak", old_drop, false) ||
            (guarded && !keep_peer_backup(user_dir, peer_id, "cold_word_drop.tsv", old_drop))) {
            set_error(error, kBackupFailed);
            return false;
        }
    }
    if (!state.empty() && !write_file_atomic(state_path(user_dir), state_text, false)) {
        set_error(error, kStateWriteFailed);
        return false;
    }
    if (after != before) {
        if (!write_file_atomic(drop_path(user_dir), after, false)) {
            set_error(error, kDropWriteFailed);
            return false;
        }
        if (changed) *changed = true;
    }
    sync_log("cold-word merge: %zu rules added, %zu removed, %zu changed here since the last sync kept%s",
             added, removed, kept,
             after != before && removed > 0 ? ", previous file kept as cold_word_drop.tsv.bak" : "");
    return true;
}

std::int64_t cold_state_top(const std::string& state_text) {
    std::int64_t top = 0;
    for (const auto& [_, e] : parse_cold_state(state_text, false, 0)) top = std::max(top, e.ts);
    return top;
}

}  // namespace zavo::input::sync

#include "core/sync/mapping_sync.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/sync/atomic_file.h"
#include "core/sync/crypto.h"
#include "core/sync/peer_history.h"
#include "core/sync/shed_removals.h"
#include "core/sync/sync_log.h"

namespace zavo::input::sync {

std::mutex& mapping_mutex() {
    static std::mutex m;
    return m;
}

namespace {

constexpr char kReadFailed[] = "无法读取候选映射或同步记录";
constexpr char kSaveFailed[] = "无法保存候选映射或同步记录";
constexpr char kPeerMalformed[] = "对方的候选映射格式错误";
constexpr char kMergeTooLarge[] = "合并后的候选映射超过上限，没有合并";
constexpr char kExportTooLarge[] = "候选映射太多，超过了同步上限，请删掉一些后再同步";
constexpr std::int64_t kMaxLocalFileBytes = 64ll << 20;
constexpr std::int64_t kMaxVersion = 9223372036854775805LL;

struct Entry {
    std::int64_t version = 0;
    std::int64_t order_version = 0;
    std::int32_t position = 0;
};

using Pair = std::pair<std::string, std::string>;
using State = std::map<Pair, Entry>;
using Mapping = std::map<std::string, std::vector<std::string>>;

struct Line {
    bool is_key = false;
    std::string text;  // the key, or the raw line
};

struct Document {
    std::vector<Line> lines;

    std::string render(Mapping visible) const {
        std::string out;
        auto write_key = [&](const std::string& key, const std::vector<std::string>& cands) {
            out += key;
            out += '\t';
            for (std::size_t i = 0; i < cands.size(); ++i) {
                if (i) out += ' ';
                out += cands[i];
            }
            out += '\n';
        };
        for (const Line& l : lines) {
            if (!l.is_key) {
                out += l.text;
                out += '\n';
                continue;
            }
            auto it = visible.find(l.text);
            if (it == visible.end()) continue;
            write_key(it->first, it->second);
            visible.erase(it);
        }
        for (const auto& [k, c] : visible) write_key(k, c);
        return out;
    }
};

bool is_ws(char c) {
    return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r' || c == '\n';
}

template <typename F>
void split_lines(std::string_view text, F&& f) {
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t nl = text.find('\n', pos);
        if (nl == std::string_view::npos) nl = text.size();
        f(text.substr(pos, nl - pos));
        pos = nl + 1;
    }
}

bool parse_mapping_file(std::string_view text, Document* doc, Mapping* local) {
    bool ok = true;
    // Candidates already in each key's list: one key may hold a hundred thousand of them.
    // Hashed with this process's own key: a peer cannot choose candidates that share a bucket.
    std::unordered_map<std::string, std::unordered_set<std::string, ProcessHash>, ProcessHash> seen;
    split_lines(text, [&](std::string_view raw) {
        if (!ok) return;
        std::string_view line = raw;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        std::size_t tab = line.find('\t');
        if (line.empty() || line[0] == '#' || tab == std::string_view::npos) {
            // A line feed alone ends the line when it is written back; a line whose own text
            // ends in a carriage return keeps its whole ending, or each rewrite would take one
            // more carriage return off it.
            const bool own = !line.empty() && line.back() == '\r';
            doc->lines.push_back({false, std::string(own ? raw : line)});
            return;
        }
        if (line.find('\0') != std::string_view::npos || line.find('\r') != std::string_view::npos) {
            ok = false;
            return;
        }
        std::string_view key = line.substr(0, tab);
        auto trim_byte = [](char c) { return c == ' ' || c == '\v' || c == '\f'; };
        while (!key.empty() && trim_byte(key.front())) key.remove_prefix(1);
        while (!key.empty() && trim_byte(key.back())) key.remove_suffix(1);
        if (key.empty() || key[0] == '#') {
            ok = false;
            return;
        }
        std::vector<std::string> cands;
        std::string_view rest = line.substr(tab + 1);
        std::size_t i = 0;
        while (i < rest.size()) {
            while (i < rest.size() && is_ws(rest[i])) ++i;
            std::size_t start = i;
            while (i < rest.size() && !is_ws(rest[i])) ++i;
            if (i > start) cands.emplace_back(rest.substr(start, i - start));
        }
        std::string k(key);
        auto it = local->find(k);
        if (it == local->end() || it->second.empty()) doc->lines.push_back({true, k});
        if (cands.empty()) return;
        std::vector<std::string>& list = (*local)[k];
        auto [known, fresh] = seen.try_emplace(k);
        if (fresh) known->second.insert(list.begin(), list.end());
        for (std::string& c : cands) {
            if (known->second.insert(c).second) list.push_back(std::move(c));
        }
    });
    return ok;
}

// Optional whitespace, an optional sign and digits; false on no digits or overflow.
template <typename T>
bool read_int(std::string_view s, std::size_t* i, T* out) {
    while (*i < s.size() && is_ws(s[*i])) ++*i;
    bool neg = false;
    if (*i < s.size() && (s[*i] == '+' || s[*i] == '-')) neg = s[(*i)++] == '-';
    std::size_t start = *i;
    __int128 v = 0;
    while (*i < s.size() && s[*i] >= '0' && s[*i] <= '9') {
        v = v * 10 + (s[*i] - '0');
        if (v > __int128(std::numeric_limits<T>::max()) + 1) return false;
        ++*i;
    }
    if (*i == start) return false;
    if (neg) v = -v;
    if (v > std::numeric_limits<T>::max() || v < std::numeric_limits<T>::min()) return false;
    *out = static_cast<T>(v);
    return true;
}

// A peer's document is also bounded in records, field sizes, control bytes and versions.
bool decode(std::string_view text, State* state, bool from_peer) {
    state->clear();
    constexpr std::string_view kHead = "mapping-v1\n";
    if (from_peer && text.size() > kMaxMappingPayloadBytes) return false;
    if (text.substr(0, kHead.size()) != kHead || text.back() != '\n') return false;
    bool ok = true;
    std::set<Pair> skipped;
    split_lines(text.substr(kHead.size()), [&](std::string_view line) {
        if (!ok) return;
        ok = false;
        Entry e;
        std::size_t i = 0;
        if (!read_int(line, &i, &e.version) || !read_int(line, &i, &e.order_version) ||
            !read_int(line, &i, &e.position)) {
            return;
        }
        if (i >= line.size() || line[i] != '\t') return;
        std::string_view rest = line.substr(i + 1);
        std::size_t tab = rest.find('\t');
        if (tab == std::string_view::npos) return;
        std::string_view key = rest.substr(0, tab), cand = rest.substr(tab + 1);
        const std::int64_t max_version = from_peer ? kMaxPeerMappingVersion : kMaxVersion;
        if (e.version < 1 || e.version > max_version || e.order_version < 1 ||
            e.order_version > max_version || e.position < 0) {
            return;
        }
        if (line.find('\0') != std::string_view::npos) return;
        if (key.empty() || key[0] == ' ' || key[0] == '#' || key.back() == ' ' ||
            key.find_first_of("\v\f\r") != std::string_view::npos) {
            return;
        }
        if (cand.empty() || cand.find_first_of("\t\v\f\r ") != std::string_view::npos) return;
        if (from_peer) {
            if (state->size() >= kMaxMappingRecords) return;
            // A pair we will not take (overlong, control bytes) is left out, not the whole
            // document: a device of ours may legitimately hold one, and refusing the document
            // would block every later sync with it.
            bool take = key.size() <= kMaxMappingFieldBytes && cand.size() <= kMaxMappingFieldBytes;
            for (std::string_view f : {key, cand}) {
                for (unsigned char c : f) {
                    if (c < 0x20 || c == 0x7f) take = false;
                }
            }
            if (!take) {
                ok = skipped.insert(Pair(key, cand)).second && !state->count(Pair(key, cand));
                return;
            }
        }
        if (!state->emplace(Pair(key, cand), e).second) return;
        ok = true;
    });
    if (!ok) state->clear();
    return ok;
}

std::string encode(const State& state) {
    std::string out = "mapping-v1\n";
    for (const auto& [p, e] : state) {
        out += std::to_string(e.version);
        out += '\t';
        out += std::to_string(e.order_version);
        out += '\t';
        out += std::to_string(e.position);
        out += '\t';
        out += p.first;
        out += '\t';
        out += p.second;
        out += '\n';
    }
    return out;
}

std::size_t record_bytes(const Pair& p, const Entry& e) {
    return std::to_string(e.version).size() + std::to_string(e.order_version).size() +
           std::to_string(e.position).size() + p.first.size() + p.second.size() + 5;
}

constexpr StateCaps kMappingCaps{kMaxMappingFileBytes, kMaxMappingRecords};
// What a peer's merge may grow the state to.
constexpr StateCaps kMappingMergeCaps{kMaxMappingFileBytes - kMappingEditRoom, kMaxMappingRecords - 1};

// Keeps the state within what every peer takes, written or received alike: removed mappings
// are bounded like the cold-word tombstones, the oldest (lowest version) going first. Present
// mappings are never shed here.
void shed_removed(State* state, StateCaps caps = kMappingCaps) {
    shed_oldest_removals(
        state, "candidate-mapping", encode({}).size(), caps, record_bytes,
        [](const Entry& e) { return e.version % 2 == 0; }, [](const Entry& e) { return e.version; });
}

Mapping visible(const State& state) {
    std::map<std::string, std::vector<std::pair<std::int32_t, std::string>>> tmp;
    for (const auto& [p, e] : state) {
        if (e.version % 2 != 0) tmp[p.first].push_back({e.position, p.second});
    }
    Mapping out;
    for (auto& [k, v] : tmp) {
        std::sort(v.begin(), v.end());
        std::vector<std::string>& list = out[k];
        for (auto& [_, c] : v) list.push_back(std::move(c));
    }
    return out;
}

bool read(const std::string& path, std::string* out) {
    out->clear();
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return errno == ENOENT;
    if (!S_ISREG(st.st_mode)) return false;
    ReadResult r = read_whole_file(path, out, kMaxLocalFileBytes);
    return r == ReadResult::ok || r == ReadResult::missing;
}

bool replace(const std::string& path, const std::string& text) {
    return write_file_atomic(path, text, false, ".sync-new");
}

// The user's own mapping file, which they may keep as a link: written through it, never cleared.
bool replace_mapping(const std::string& path, const std::string& text) {
    return zavo::sys::replace_file(path, text, {.tag = ".sync-new", .through_links = true});
}

bool remove_file(const std::string& path) { return ::unlink(path.c_str()) == 0 || errno == ENOENT; }

std::string digest_hex(const std::string& text) { return to_hex(blake2b(text, 32)); }

// `peer_id` names where the peer document came from (empty: no peer, or one not to guard).
bool sync_file(const std::string& user_dir, const State& peer, const std::string& peer_id,
               std::string* out, std::string* error) {
    std::lock_guard lock(mapping_mutex());
    std::string scratch;
    if (!error) error = &scratch;
    *error = kReadFailed;
    if (user_dir.empty()) return false;
    const std::string map_path = user_dir + "/emoji_custom.txt";
    const std::string state_path = user_dir + "/zavo_sync/mapping_state.tsv";
    const std::string pending_path = user_dir + "/zavo_sync/mapping_pending.tsv";
    std::string map_text, state_text, pending_text;
    // The state and its pending copy are sync's own: anything but a file in their place goes.
    const auto read_own = [](const std::string& path, std::string* out) {
        const ReadResult r = read_own_file(path, out, kMaxLocalFileBytes);
        return r == ReadResult::ok || r == ReadResult::missing;
    };
    if (!read(map_path, &map_text) || !read_own(state_path, &state_text) || !read_own(pending_path, &pending_text)) {
        return false;
    }
    Document doc;
    Mapping local;
    if (!parse_mapping_file(map_text, &doc, &local)) return false;

    if (!pending_text.empty()) {
        const std::string mark = digest_hex(map_text) + "\n";
        if (pending_text.compare(0, mark.size(), mark) == 0 && pending_text.size() >= mark.size()) {
            state_text = pending_text.substr(mark.size());
            if (!replace(state_path, state_text)) return false;
        }
        if (!remove_file(pending_path)) return false;
    }
    State state;
    if (!state_text.empty() && !decode(state_text, &state, false)) return false;

    // Local changes since the last run. Each is numbered above every stored version, so it
    // wins over whatever a peer left here, however far ahead that peer claimed to be.
    std::int64_t top_version = 0, top_order = 0;
    for (const auto& [p, e] : state) {
        top_version = std::max(top_version, e.version);
        top_order = std::max(top_order, e.order_version);
    }
    // The smallest version above every stored one that says present (odd) or removed (even).
    auto next_version = [&](bool present) {
        if (top_version >= kMaxVersion - 1) return top_version;
        std::int64_t v = top_version + 1;
        return (v % 2 != 0) == present ? v : v + 1;
    };
    const std::int64_t next_order = top_order >= kMaxVersion ? top_order : top_order + 1;
    const Mapping before = visible(state);
    std::set<Pair> local_pairs;
    for (const auto& [key, cands] : local) {
        auto vit = before.find(key);
        const bool differs = vit == before.end() || vit->second != cands;
        for (std::size_t i = 0; i < cands.size(); ++i) {
            Pair p(key, cands[i]);
            local_pairs.insert(p);
            Entry& e = state[p];
            if (e.version % 2 == 0) e.version = next_version(true);
            const auto pos = static_cast<std::int32_t>(std::min<std::size_t>(i, INT32_MAX));
            if (differs && (e.order_version == 0 || e.position != pos)) {
                e.order_version = next_order;
                e.position = pos;
            }
        }
    }
    for (auto& [p, e] : state) {
        if (e.version % 2 != 0 && !local_pairs.count(p)) e.version = next_version(false);
    }
    // The peer's changes, its versions at most one step ahead of ours.
    std::int64_t local_top = 0, local_top_order = 0;
    for (const auto& [p, e] : state) {
        local_top = std::max(local_top, e.version);
        local_top_order = std::max(local_top_order, e.order_version);
    }
    // Mappings changed here after the last session this peer completed are news to it: it
    // cannot have removed them.
    PeerSeen seen;
    const bool guarded = !peer_id.empty();
    if (guarded && !read_peer_seen(user_dir, peer_id, &seen)) seen = {};
    std::size_t kept = 0;
    const std::size_t bytes_before = peer.empty() ? 0 : encode(state).size(), count_before = state.size();
    auto bounded = [](std::int64_t v, std::int64_t top, bool keep_parity) {
        if (top > kMaxVersion - kMaxMappingVersionStep || v <= top + kMaxMappingVersionStep) return v;
        std::int64_t b = top + kMaxMappingVersionStep;
        if (keep_parity && (b % 2) != (v % 2)) --b;
        return b;
    };
    for (auto [p, pe] : peer) {
        pe.version = bounded(pe.version, local_top, true);
        pe.order_version = bounded(pe.order_version, local_top_order, false);
        auto it = state.find(p);
        Entry le = it == state.end() ? Entry{} : it->second;
        const bool take = le.version < pe.version ||
                          (le.version == pe.version && le.order_version < pe.order_version) ||
                          (le.version == pe.version && le.order_version == pe.order_version &&
                           le.position > pe.position);
        if (!take) continue;
        if (it == state.end()) {
            // A removal of a pair this device never had changes nothing here.
            if (pe.version % 2 != 0 && state.size() < kMappingMergeCaps.max_records) state.emplace(p, pe);
            continue;
        }
        if (guarded && le.version % 2 != 0 && pe.version % 2 == 0 && le.version > seen.mapping_version) {
            ++kept;
            continue;
        }
        it->second = pe;
    }

    shed_removed(&state, peer.empty() ? kMappingCaps : kMappingMergeCaps);
    const std::string new_state = encode(state);
    // Present mappings are never shed: a state that no peer would take is not written.
    if (peer.empty() && (new_state.size() > kMaxMappingFileBytes || state.size() > kMaxMappingRecords)) {
        *error = kExportTooLarge;
        return false;
    }
    *error = kSaveFailed;
    std::size_t added = 0, removed = 0;
    if (new_state != state_text) {
        const Mapping after = visible(state);
        if (!peer.empty()) {
            // One key may hold a hundred thousand candidates: looked up in a sorted copy.
            auto count_missing = [](const Mapping& from, const Mapping& in) {
                std::size_t n = 0;
                std::vector<std::string_view> there;
                for (const auto& [k, cands] : from) {
                    auto it = in.find(k);
                    there.clear();
                    if (it != in.end()) there.assign(it->second.begin(), it->second.end());
                    std::sort(there.begin(), there.end());
                    for (const std::string& c : cands) {
                        if (!std::binary_search(there.begin(), there.end(), std::string_view(c))) ++n;
                    }
                }
                return n;
            };
            removed = count_missing(local, after);
            added = count_missing(after, local);
        }
        const std::string new_map = after == local ? std::string() : doc.render(after);
        // A merge may not grow either file past what this device can read back; checked
        // before anything is written, so a refused merge changes nothing.
        // Nor may a merge that grows the state take the room of the user's next edit.
        const bool crowds =
            (new_state.size() > kMappingMergeCaps.max_bytes && new_state.size() > bytes_before) ||
            (state.size() > kMappingMergeCaps.max_records && state.size() > count_before);
        if (!peer.empty() &&
            (crowds || new_state.size() > kMaxMappingFileBytes || new_map.size() > kMaxMappingFileBytes)) {
            *error = kMergeTooLarge;
            return false;
        }
        if (after == local) {
            if (!replace(state_path, new_state)) return false;
        } else {
            // One generation back before a merge takes mappings away.
            if (removed > 0 && (!replace(map_path + ".bak", map_text) ||
                                (guarded && !keep_peer_backup(user_dir, peer_id, "emoji_custom.txt",
                                                              map_text)))) {
                return false;
            }
            if (!replace(pending_path, digest_hex(new_map) + "\n" + new_state)) return false;
            std::string again;
            // Someone edited the mapping file meanwhile: do not overwrite the edit.
            if (!read(map_path, &again) || again != map_text) return false;
            if (!replace_mapping(map_path, new_map) || !replace(state_path, new_state) ||
                !remove_file(pending_path)) {
                return false;
            }
        }
    }
    if (!peer.empty()) {
        sync_log("candidate-mapping merge: %zu mappings added, %zu removed, %zu changed here since "
                 "the last sync kept%s",
                 added, removed, kept, removed > 0 ? ", previous file kept as emoji_custom.txt.bak" : "");
    }
    if (out) *out = new_state;
    error->clear();
    return true;
}

}  // namespace

bool export_mapping(const std::string& user_dir, std::string* out, std::string* error) {
    return sync_file(user_dir, State{}, {}, out, error);
}

bool merge_mapping(const std::string& user_dir, const std::string& peer_document, std::string* error,
                   const std::string& peer_id) {
    State peer;
    if (peer_document.empty() || !decode(peer_document, &peer, true)) {
        if (error) *error = kPeerMalformed;
        return false;
    }
    return sync_file(user_dir, peer, peer_id, nullptr, error);
}

std::int64_t mapping_top_version(const std::string& document) {
    State state;
    if (document.empty() || !decode(document, &state, false)) return 0;
    std::int64_t top = 0;
    for (const auto& [_, e] : state) top = std::max(top, e.version);
    return top;
}

}  // namespace zavo::input::sync

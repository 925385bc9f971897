#include "core/sync/userdb_snapshot.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string_view>
#include <system_error>
#include <tuple>
#include <type_traits>
#include <vector>

#include "core/sync/atomic_file.h"
#include "core/sync/crypto.h"
#include "core/sync/installation.h"
#include "core/sync/peer_taught.h"
#include "core/sync/sync_log.h"
#include "platform/sys/replace_file.h"

namespace zavo::input::sync {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kNameLine = "#@/db_name\t";
constexpr std::string_view kTypeLine = "#@/db_type\t";

bool set_error(std::string* error, const char* message) {
    if (error) *error = message;
    return false;
}

std::string snapshot_path(const std::string& user_dir, const std::string& folder,
                          const std::string& dict) {
    return (fs::path(sync_dir(user_dir)) / folder / (dict + ".userdb.txt")).string();
}

// Empty when this installation's id or `dict` is not a safe name.
std::string own_snapshot_path(const std::string& user_dir, const std::string& dict) {
    const std::string id = installation_id(user_dir);
    if (!valid_name(id) || !valid_name(dict)) return {};
    return snapshot_path(user_dir, id, dict);
}

constexpr std::string_view kTickLine = "#@/tick\t";

// What librime 1.13.1 makes of a snapshot line: its text reader trims the right end, skips
// comments until a "# no comment" line, reads "#@key\tvalue" metadata and takes the first three
// tab-separated fields of an entry; an entry's value is split at single spaces, and c=, d= and t=
// go through stoi, stod and stoul in order until one throws. We bound exactly what it reads.
struct RimeValue {
    int commits = 0;
    double dee = 0.0;
    std::uint64_t tick = 0;
    bool dee_nan = false;  // librime reads a weight of "nan" as its largest, 10000
};

void split_into(std::string_view s, char sep, std::vector<std::string_view>* out) {
    out->clear();
    for (;;) {
        const std::size_t at = s.find(sep);
        out->push_back(s.substr(0, at));
        if (at == std::string_view::npos) return;
        s.remove_prefix(at + 1);
    }
}

std::vector<std::string_view> split(std::string_view s, char sep) {
    std::vector<std::string_view> out;
    split_into(s, sep, &out);
    return out;
}

RimeValue unpack(std::string_view value) {
    RimeValue v;
    thread_local std::vector<std::string_view> parts;
    split_into(value, ' ', &parts);
    for (std::string_view kv : parts) {
        const std::size_t eq = kv.find('=');
        if (eq == std::string_view::npos) continue;
        const std::string_view k = kv.substr(0, eq);
        if (k != "c" && k != "d" && k != "t") continue;
        // Short values, as every value librime writes is, need no allocation of their own.
        thread_local std::string text;
        text.assign(kv.substr(eq + 1));
        try {
            if (k == "c") {
                v.commits = std::stoi(text);
            } else if (k == "d") {
                const double d = std::stod(text);
                v.dee = std::min(10000.0, d);
                v.dee_nan = std::isnan(d);
            } else if (k == "t") {
                v.tick = std::stoul(text);
            }
        } catch (...) {
            break;
        }
    }
    return v;
}

std::string_view trim_right(std::string_view l) {
    while (!l.empty() && std::strchr(" \t\n\v\f\r", l.back()) && l.back() != '\0') l.remove_suffix(1);
    return l;
}

enum class LineKind { skip, meta, tick, entry, refused };

// Walks the lines as librime's reader does. For an entry, `fields` holds what it reads (code,
// word and value) and `key` the key it merges under; for a tick line, `tick` the tick it takes.
struct RimeLine {
    LineKind kind = LineKind::skip;
    std::string_view raw;
    std::vector<std::string_view> fields;
    std::string key;
    bool tick_ok = false;
    std::uint64_t tick = 0;
};

// Reads lines in order; the state is whether comments are still on.
class RimeReader {
public:
    // `comments`: a line beginning with '#' is a comment until "# no comment".
    explicit RimeReader(bool comments = true) : comments_(comments) {}
    RimeLine read(std::string_view raw) {
        RimeLine r;
        read_into(raw, &r);
        return r;
    }
    // The same into `r`, whose buffers are used again: a large dictionary is read a line at a time.
    void read_into(std::string_view raw, RimeLine* line) {
        RimeLine& r = *line;
        r.kind = LineKind::skip;
        r.fields.clear();
        r.key.clear();
        r.tick_ok = false;
        r.tick = 0;
        r.raw = raw;
        const std::string_view l = trim_right(raw);
        if (l.empty()) {
            r.kind = LineKind::skip;
        } else if (comments_ && l[0] == '#') {
            r.kind = LineKind::skip;
            if (l.substr(0, 2) == "#@") {
                const auto row = split(l.substr(2), '\t');
                r.kind = LineKind::meta;
                if (row.size() == 2 && row[0] == "/tick") {
                    r.kind = LineKind::tick;
                    try {
                        r.tick = std::stoul(std::string(row[1]));
                        r.tick_ok = true;
                    } catch (...) {
                    }
                }
            } else if (l == "# no comment") {
                comments_ = false;
            }
        } else {
            std::vector<std::string_view>& row = r.fields;
            split_into(l, '\t', &row);
            r.kind = LineKind::refused;
            if (row.size() >= 2 && !row[0].empty() && !row[1].empty()) {
                r.kind = LineKind::entry;
                r.key.assign(row[0]);
                if (r.key.back() != ' ') r.key.push_back(' ');
                r.key.append("\t").append(row[1]);
                row.resize(3);
            } else {
                row.clear();
            }
        }
    }

private:
    bool comments_ = true;
};

// The lines of a peer's snapshot as staged: carriage returns dropped (a last piece made only of
// them is the empty piece after the final line feed, not a line) and the name line naming `dict`.
// `f` may take where the line begins in `text` too.
template <typename F>
void each_normalized_line(std::string_view text, const std::string& dict, F&& f) {
    std::string line;
    const std::string name_line = std::string(kNameLine) + dict;
    const char* const begin = text.data();
    while (!text.empty()) {
        const std::size_t at = std::size_t(text.data() - begin);
        const std::size_t nl = text.find('\n');
        const std::string_view raw = text.substr(0, nl);
        text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
        std::string_view l = raw;
        if (raw.find('\r') != std::string_view::npos) {
            line.clear();
            for (char c : raw) {
                if (c != '\r') line.push_back(c);
            }
            l = line;
        }
        if (nl == std::string_view::npos && l.empty()) break;
        const std::string_view shown = l.substr(0, kNameLine.size()) == kNameLine ? std::string_view(name_line) : l;
        if constexpr (std::is_invocable_v<F, std::string_view, std::size_t>) {
            f(shown, at);
        } else {
            f(shown);
        }
    }
}

std::int64_t capped_tick(std::uint64_t tick) {
    return std::int64_t(std::min<std::uint64_t>(tick, std::uint64_t(1) << 62));
}

// The lines of a file, a buffer at a time: a large snapshot is never held whole. False when it
// is missing or not a regular file (a FIFO there must not hang us).
template <typename F>
bool each_raw_file_line(const std::string& path, F&& f) {
    const int fd = open_regular(path, O_RDONLY, 0, true);
    if (fd < 0) return false;
    std::string buf, carry;
    buf.resize(1 << 20);
    for (;;) {
        const ssize_t n = ::read(fd, buf.data(), buf.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        std::string_view chunk(buf.data(), std::size_t(n));
        for (std::size_t nl; (nl = chunk.find('\n')) != std::string_view::npos;) {
            if (carry.empty()) {
                f(chunk.substr(0, nl));
            } else {
                carry.append(chunk.substr(0, nl));
                f(std::string_view(carry));
                carry.clear();
            }
            chunk.remove_prefix(nl + 1);
        }
        carry.append(chunk);
    }
    if (!carry.empty()) f(std::string_view(carry));
    ::close(fd);
    return true;
}

// A file read line by line as librime reads it.
template <typename F>
bool each_file_line(const std::string& path, F&& f) {
    RimeReader reader;
    RimeLine line;
    return each_raw_file_line(path, [&](std::string_view l) {
        reader.read_into(l, &line);
        f(static_cast<const RimeLine&>(line));
    });
}

// The number of line feeds in a file, so that a table of its lines is sized once.
std::size_t count_lines(const std::string& path) {
    std::size_t n = 0;
    each_raw_file_line(path, [&](std::string_view) { ++n; });
    return n;
}

std::size_t key_hash(std::string_view key) { return std::size_t(process_hash(key)); }

// Asked every few thousand lines of a long reading: once it says stop, it stays stopped.
class Halt {
public:
    explicit Halt(const std::function<bool()>& stop) : stop_(stop) {}
    bool operator()() {
        if (!stopped_ && stop_ && ++calls_ % 4096 == 0) stopped_ = stop_();
        return stopped_;
    }
    bool now() {
        if (!stopped_ && stop_) stopped_ = stop_();
        return stopped_;
    }

private:
    const std::function<bool()>& stop_;
    std::uint32_t calls_ = 0;
    bool stopped_ = false;
};

std::int64_t wall_now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

constexpr std::int64_t kMaxPeerCommits = std::int64_t(1) << 20;
// How far one session may raise a count above what this device holds for that entry.
constexpr std::int64_t kMaxCountStep = std::int64_t(1) << 10;
// What librime may add to a line when it merges it: every merged entry takes the newest tick, a
// decayed weight prints with more digits (such as d=9.9091e-305), and a code gets its trailing
// space. Only an estimate: the export cuts what librime actually wrote.
constexpr std::int64_t kMergedLineSlack = 18;

// As librime packs a value (a stream's default six significant digits are printf's %g).
std::string pack(const RimeValue& v) {
    char buf[96];
    const int n = std::snprintf(buf, sizeof buf, "c=%d d=%g t=%llu", v.commits, v.dee,
                                static_cast<unsigned long long>(v.tick));
    return std::string(buf, std::size_t(std::max(n, 0)));
}

// Per entry key, by hash (the peer chose its keys itself; a collision lets it do no more than it
// could for either key), one number, and the line's length. When a key has several lines the
// last one counts, as librime keeps only the last.
struct KeyTable {
    struct Row {
        std::size_t hash;
        std::int32_t count;
        std::uint32_t bytes;
    };
    std::vector<Row> rows;

    void add(const RimeLine& r) {
        const std::int32_t c = unpack(r.fields[2]).commits;
        rows.push_back({key_hash(r.key), c, std::uint32_t(std::min<std::size_t>(r.raw.size() + 1, UINT32_MAX))});
    }
    void seal() {
        std::stable_sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) { return a.hash < b.hash; });
        // Where the rows of each leading bits of the hash begin: the hashes are this process's own,
        // spread evenly whatever keys a peer chose, so that a lookup searches a row or two, not
        // the whole table.
        shift_ = 64;
        while (shift_ > 44 && (std::size_t(1) << (64 - shift_)) < rows.size()) --shift_;
        starts_.assign((std::size_t(1) << (64 - shift_)) + 1, 0);
        std::size_t at = 0;
        for (std::size_t b = 0; b + 1 < starts_.size(); ++b) {
            while (at < rows.size() && bucket(rows[at].hash) < b) ++at;
            starts_[b] = std::uint32_t(at);
        }
        starts_.back() = std::uint32_t(rows.size());
    }
    const Row* find(std::size_t h) const {
        const std::size_t b = bucket(h);
        const auto first = rows.begin() + std::ptrdiff_t(starts_[b]), last = rows.begin() + std::ptrdiff_t(starts_[b + 1]);
        auto it = std::upper_bound(first, last, h, [](std::size_t v, const Row& r) { return v < r.hash; });
        return it == first || std::prev(it)->hash != h ? nullptr : &*std::prev(it);
    }

private:
    std::size_t bucket(std::size_t h) const { return shift_ >= 64 ? 0 : std::size_t(std::uint64_t(h) >> shift_); }
    unsigned shift_ = 64;
    std::vector<std::uint32_t> starts_{0, 0};
};

// What this peer showed last time: its tick and its count for each entry, so that the previous
// text need not be held while the new one is bounded.
struct Shown {
    std::int64_t tick = 0;
    KeyTable counts;

    explicit Shown(const std::string& path) {
        counts.rows.reserve(count_lines(path));
        std::uint64_t t = 0;
        each_file_line(path, [&](const RimeLine& r) {
            if (r.kind == LineKind::tick && r.tick_ok) t = r.tick;
            if (r.kind == LineKind::entry) counts.add(r);
        });
        tick = capped_tick(t);
        counts.seal();
    }
    std::int64_t may_remove(std::size_t h) const {
        const KeyTable::Row* row = counts.find(h);
        if (!row) return 1;
        const std::int64_t c = row->count;
        return std::max<std::int64_t>(c < 0 ? -c : c, 1);
    }
};

// This device's own snapshot as librime last wrote it: its tick (from the metadata before the
// first entry), its size and each entry's count.
struct Own {
    std::int64_t tick = 0;
    std::int64_t bytes = 0;
    KeyTable entries;
    std::vector<PeerTaught::Use> held;  // sorted by digest, for the record of what peers taught
    std::vector<std::pair<std::uint64_t, std::uint64_t>> ticks;  // digest and tick, sorted

    explicit Own(const std::string& path) {
        if (path.empty()) return;
        entries.rows.reserve(count_lines(path));
        std::uint64_t t = 0;
        bool head = true;
        each_file_line(path, [&](const RimeLine& r) {
            bytes += std::int64_t(r.raw.size()) + 1;
            if (r.kind == LineKind::entry || r.kind == LineKind::refused) head = false;
            if (head && r.kind == LineKind::tick && r.tick_ok) t = r.tick;
            if (r.kind == LineKind::entry) {
                entries.add(r);
                ticks.emplace_back(PeerTaught::digest(r.key), unpack(r.fields[2]).tick);
                held.push_back({ticks.back().first,
                                std::uint32_t(std::min<std::int64_t>(std::abs(std::int64_t(unpack(r.fields[2]).commits)), UINT32_MAX))});
            }
        });
        tick = capped_tick(t);
        entries.seal();
        std::sort(held.begin(), held.end(), [](const auto& a, const auto& b) { return a.digest < b.digest; });
        std::sort(ticks.begin(), ticks.end());
    }
    std::uint32_t uses_of(std::uint64_t digest) const {
        const auto it = std::lower_bound(held.begin(), held.end(), digest,
                                         [](const PeerTaught::Use& u, std::uint64_t d) { return u.digest < d; });
        return it != held.end() && it->digest == digest ? it->uses : 0;
    }
    std::uint64_t tick_of(std::uint64_t digest) const {
        const auto it = std::lower_bound(ticks.begin(), ticks.end(), std::pair{digest, std::uint64_t(0)});
        return it != ticks.end() && it->first == digest ? it->second : 0;
    }
};

// What librime would make of a peer's snapshot as staged: whether it is one, and its tick.
struct Scan {
    bool named = false, userdb = false;
    std::int64_t tick = 0;
};

// With `hashes`, the hash of each entry's key too.
Scan scan_snapshot(std::string_view text, const std::string& dict, std::vector<std::size_t>* hashes = nullptr,
                   Halt* halt = nullptr) {
    Scan scan;
    RimeReader reader;
    RimeLine line;
    std::uint64_t tick = 0;
    if (hashes) hashes->reserve(std::size_t(std::count(text.begin(), text.end(), '\n')) + 1);
    each_normalized_line(text, dict, [&](std::string_view l) {
        if (halt && (*halt)()) return;
        if (l.substr(0, kTypeLine.size()) == kTypeLine) scan.userdb = l.substr(kTypeLine.size()) == "userdb";
        if (l.substr(0, kNameLine.size()) == kNameLine) scan.named = true;
        reader.read_into(l, &line);
        const RimeLine& r = line;
        if (r.kind == LineKind::tick && r.tick_ok) tick = r.tick;
        if (hashes && r.kind == LineKind::entry) hashes->push_back(key_hash(r.key));
    });
    scan.tick = capped_tick(tick);
    return scan;
}

// False with the message unless `text` is a user dictionary snapshot to stage as `dict`.
bool check_snapshot(std::string_view text, const std::string& dict, Scan* scan, std::string* error,
                    std::vector<std::size_t>* hashes = nullptr, Halt* halt = nullptr) {
    if (!valid_name(dict)) return set_error(error, "词典名不合法");
    *scan = scan_snapshot(text, dict, hashes, halt);
    if (!scan->named || !scan->userdb) return set_error(error, "不是 Rime 用户词典快照");
    return true;
}

template <typename F>
void each_peer_line(std::string_view text, const std::string& dict, F&& f) {
    RimeReader reader;
    RimeLine line;
    each_normalized_line(text, dict, [&](std::string_view l) {
        reader.read_into(l, &line);
        f(static_cast<const RimeLine&>(line));
    });
}

// True when two entry lines of `text` are one key to librime (which keeps only the last), given
// the hashes of its keys; read again only when two hashes are equal. Sorted, not hashed again:
// whatever keys a peer chose, the cost stays that of sorting them. Of the lines that share a
// hash only where each begins is held, and the keys of one hash at a time.
bool has_repeated_key(std::string_view text, const std::string& dict, std::vector<std::size_t> hashes, Halt& halt) {
    std::sort(hashes.begin(), hashes.end());
    std::vector<std::size_t> twice;
    std::size_t lines = 0;  // entries whose hash another shares
    for (std::size_t i = 1; i < hashes.size(); ++i) {
        if (hashes[i] != hashes[i - 1]) continue;
        if (twice.empty() || twice.back() != hashes[i]) {
            twice.push_back(hashes[i]);
            lines += 2;
        } else {
            ++lines;
        }
    }
    std::vector<std::size_t>().swap(hashes);
    if (twice.empty()) return false;
    // A snapshot comes in one frame, far below 4 GiB: where a line begins fits 32 bits.
    if (text.size() > UINT32_MAX) return true;
    // Which shared hash (its place in `twice`) and where the line begins.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> shared;
    shared.reserve(lines);
    {
        RimeReader reader;
        RimeLine line;
        each_normalized_line(text, dict, [&](std::string_view l, std::size_t at) {
            if (halt()) return;
            reader.read_into(l, &line);
            if (line.kind != LineKind::entry) return;
            const std::size_t h = key_hash(line.key);
            const auto it = std::lower_bound(twice.begin(), twice.end(), h);
            if (it != twice.end() && *it == h) {
                shared.emplace_back(std::uint32_t(it - twice.begin()), std::uint32_t(at));
            }
        });
    }
    std::vector<std::size_t>().swap(twice);
    if (halt.now()) return false;
    std::sort(shared.begin(), shared.end());
    // The key of an entry line read again where it begins; the reader takes it as an entry
    // whatever its first byte, as it was taken the first time.
    RimeReader again(false);
    RimeLine line;
    std::string plain;
    const auto key_at = [&](std::uint32_t at) {
        std::string_view raw = text.substr(at);
        raw = raw.substr(0, raw.find('\n'));
        if (raw.find('\r') != std::string_view::npos) {
            plain.clear();
            for (char c : raw) {
                if (c != '\r') plain.push_back(c);
            }
            raw = plain;
        }
        again.read_into(raw, &line);
        return line.key;
    };
    std::vector<std::string> keys;
    for (std::size_t from = 0; from < shared.size();) {
        std::size_t to = from;
        keys.clear();
        for (; to < shared.size() && shared[to].first == shared[from].first; ++to) keys.push_back(key_at(shared[to].second));
        from = to;
        std::sort(keys.begin(), keys.end());
        for (std::size_t i = 1; i < keys.size(); ++i) {
            if (keys[i] == keys[i - 1]) return true;
        }
    }
    return false;
}

// A peer's counts and ticks brought within what a device could have made: its tick no further
// ahead than what is left of the lead peers may take in all (a peer pushing it a little each
// session would otherwise lengthen every line without end), no entry newer than that tick, no count above it nor more than
// kMaxCountStep above what this device holds, a weight that is a finite number, and a removal
// (a negative count, which librime lets win when its size is the larger) no larger than the
// count this peer showed for that entry last time, so that a peer cannot remove what it never
// saw in use. Each entry is written back as the three fields librime reads, holding the bounded
// values; a line it would refuse as an entry is dropped.
class Bounder {
public:
    Bounder(std::int64_t their_tick, const Own& own, const Shown& shown, std::int64_t lead_left)
        : tick_cap_(std::max(own.tick, shown.tick) + std::min(lead_left, PeerTaught::kMaxLead)),
          tick_(std::min(their_tick, tick_cap_)),
          own_(own),
          shown_(shown) {}

    // How far this snapshot moves the device's tick.
    std::int64_t lead() const { return std::max<std::int64_t>(0, tick_ - own_.tick); }
    // The tick librime gives every entry it merges from this snapshot.
    std::uint64_t stamp() const { return std::uint64_t(std::max(tick_, own_.tick)); }

    // The line staged for `r` (with its line feed); `fresh` tells whether this device lacks it.
    std::string line(const RimeLine& r, bool* fresh, std::uint64_t* tick, std::uint32_t* own_bytes,
                     std::uint32_t* uses = nullptr, std::uint32_t* held_uses = nullptr) const {
        switch (r.kind) {
        case LineKind::skip:
        case LineKind::meta:
            return std::string(r.raw) + "\n";
        case LineKind::tick:
            return std::string(kTickLine) + std::to_string(tick_) + "\n";
        case LineKind::refused:
            return {};
        case LineKind::entry:
            break;
        }
        const std::size_t h = key_hash(r.key);
        const KeyTable::Row* held = own_.entries.find(h);
        *fresh = held == nullptr;
        *own_bytes = held ? held->bytes : 0;
        const std::int64_t held_count = held ? std::abs(std::int64_t(held->count)) : 0;
        if (held_uses) *held_uses = std::uint32_t(held_count);
        RimeValue v = unpack(r.fields[2]);
        v.commits = int(std::clamp<std::int64_t>(
            v.commits, -shown_.may_remove(h), std::min({tick_cap_, kMaxPeerCommits, held_count + kMaxCountStep})));
        v.tick = std::min<std::uint64_t>(v.tick, std::uint64_t(tick_));
        if (v.dee_nan || !std::isfinite(v.dee) || v.dee < 0) v.dee = 0;
        *tick = v.tick;
        if (uses) *uses = std::uint32_t(std::abs(v.commits));
        std::string out;
        out.append(r.fields[0]).append("\t").append(r.fields[1]).append("\t").append(pack(v)).push_back('\n');
        return out;
    }

private:
    std::int64_t tick_cap_, tick_;
    const Own& own_;
    const Shown& shown_;
};

// When the user last used each key here, for the keys librime's merges stamped: a merged entry
// takes the newest tick, and every later sync merges the staged snapshots again, so that its tick
// says nothing of the user's use until the user commits it again. A commit adds to its count,
// which a merge raises no further than the count staged: a count above the one the merge left
// is the user's own use, and its tick then is. Kept in <user_dir>/zavo_sync/<dict>.own_use as a
// line and, for each key, its digest, the tick of its last use here, the merge's stamp and the
// count the merge left (an earlier form has no count: its stamp tells instead), by digest.
class OwnUse {
public:
    // `streamed`: only for `save`, which then reads a record in digest order from its file as it
    // merges it, never holding it whole; one in another order is read into the table all the same.
    OwnUse(const std::string& user_dir, const std::string& dict, std::size_t max_keys, bool streamed = false)
        : path_(user_dir + "/zavo_sync/" + dict + ".own_use"), max_keys_(max_keys) {
        const int fd = open_regular(path_, O_RDONLY);
        if (fd < 0 && errno == ENOENT) return;
        char head[64] = {};
        unsigned long long count = 0, body = 0;
        struct stat st;
        const ssize_t got = fd < 0 ? -1 : ::pread(fd, head, sizeof head - 1, 0);
        const char* nl = got > 0 ? static_cast<const char*>(std::memchr(head, '\n', std::size_t(got))) : nullptr;
        bool ok = nl && ::fstat(fd, &st) == 0 && std::sscanf(head, "zavo-own-use %d %llu", &version_, &count) == 2 &&
                  (version_ == 1 || version_ == 2) && count <= max_keys_ &&
                  !__builtin_mul_overflow(count, width(), &body) &&
                  std::uint64_t(st.st_size) == std::uint64_t(nl - head) + 1 + body;
        if (ok && streamed) {
            fd_ = fd;
            count_ = std::size_t(count);
            body_at_ = std::uint64_t(nl - head) + 1;
            // Read once to see that it is in order; out of order, it is read whole below.
            std::uint64_t last = 0;
            bool first = true, sorted = true;
            ok = each_stored([&](const Key& k) {
                sorted = sorted && (first || k.digest > last);
                first = false;
                last = k.digest;
            });
            if (ok && sorted) return;
            fd_ = -1;
        }
        if (ok) {
            keys_.resize(count);
            ok = read_at(fd, reinterpret_cast<char*>(keys_.data()), body, std::uint64_t(nl - head) + 1);
        }
        if (fd >= 0) ::close(fd);
        if (!ok) {
            keys_.clear();
            // Only an order among the user's words: without it the ticks are taken as they are.
            sync_log("the record of the use of %s here could not be read; begun anew", dict.c_str());
            return;
        }
        if (version_ == 1) {
            // 24 bytes a key, without its count: spread out from the last.
            const char* base = reinterpret_cast<const char*>(keys_.data());
            for (std::size_t i = keys_.size(); i-- > 0;) {
                Key k;
                std::memcpy(&k, base + i * 24, 24);
                k.count = kUnknown;
                keys_[i] = k;
            }
        }
        std::sort(keys_.begin(), keys_.end(), [](const Key& a, const Key& b) { return a.digest < b.digest; });
    }
    ~OwnUse() {
        if (fd_ >= 0) ::close(fd_);
    }
    OwnUse(const OwnUse&) = delete;
    OwnUse& operator=(const OwnUse&) = delete;

    // When the user last used the key here, given its tick and count now.
    std::uint64_t used(std::uint64_t digest, std::uint64_t tick, std::int64_t count) const {
        const auto it = std::lower_bound(keys_.begin(), keys_.end(), digest,
                                         [](const Key& k, std::uint64_t d) { return k.digest < d; });
        if (it == keys_.end() || it->digest != digest) return tick;
        return used(*it, tick, count);
    }

    // A key a merge is about to stamp: its tick and count here before it, and the count the
    // merge leaves.
    struct Stamped {
        std::uint64_t digest, tick;
        std::uint32_t count, merged_count;  // sizes: a removal counts as its count
        // Sorted by digest, once per digest; of one digest twice (a key twice in a file) the
        // least by the rest, whatever their order.
        static void sort_unique(std::vector<Stamped>& keys) {
            std::sort(keys.begin(), keys.end(), [](const Stamped& a, const Stamped& b) {
                return std::tie(a.digest, a.tick, a.count, a.merged_count) < std::tie(b.digest, b.tick, b.count, b.merged_count);
            });
            keys.erase(std::unique(keys.begin(), keys.end(), [](const Stamped& a, const Stamped& b) { return a.digest == b.digest; }),
                       keys.end());
        }
    };
    // `stamped(f)` calls f with each key stamped now, in digest order, once per digest, as often
    // as it is called. `held`: the dictionary's keys now, sorted by digest; a key gone from it is
    // forgotten, so that the word learned anew later is the user's use. Without `held`, the keys
    // stamped are all the dictionary holds.
    // Written as it is merged, the keys stamped now in place of what they had: neither the
    // merged record nor its text is held whole, nor the record before it when streamed. The
    // last use of the record.
    template <typename Stamps>
    bool save(const Stamps& stamped, std::uint64_t stamp, const std::vector<PeerTaught::Use>* held) {
        bool ok = true;
        // Calls `f` with each key of the merged record, in digest order.
        const auto each = [&](auto&& f) {
            std::size_t h = 0;
            const auto in_held = [&](std::uint64_t d) {
                while (h < held->size() && (*held)[h].digest < d) ++h;
                return h < held->size() && (*held)[h].digest == d;
            };
            std::vector<Key> chunk;
            std::size_t next = 0, from = 0;
            const Key* r = nullptr;
            const auto advance = [&] {
                if (fd_ < 0) {
                    r = next < keys_.size() ? &keys_[next++] : nullptr;
                    return;
                }
                if (next == chunk.size()) {
                    ok = ok && read_stored(from, &chunk);
                    from += chunk.size();
                    next = 0;
                }
                r = next < chunk.size() ? &chunk[next++] : nullptr;
            };
            advance();
            // What the record held and the stamp does not replace, below `s` (all of it past the
            // last): kept while the dictionary holds it.
            const auto pass = [&](const Stamped* s) {
                for (; r && (!s || r->digest < s->digest); advance()) {
                    if (held && in_held(r->digest)) f(*r);
                }
            };
            stamped([&](const Stamped& s) {
                pass(&s);
                std::uint64_t last = s.tick;
                if (r && r->digest == s.digest) {
                    if (!held || in_held(s.digest)) last = used(*r, s.tick, s.count);
                    advance();
                }
                f(Key{s.digest, last, stamp, s.merged_count});
            });
            pass(nullptr);
        };
        // Past the bound the keys used here most recently go: not in the record, they are judged
        // by their stamps, the newest ticks, as they would be by their uses. Kept: those used
        // before the bound's use, and of those used at it the first by digest. The bound is found
        // a few bits at a time, each a reading of the merge: no copy of the uses is held.
        std::size_t total = 0;
        std::uint64_t low = UINT64_MAX, high = 0;
        each([&](const Key& k) {
            ++total;
            low = std::min(low, k.used);
            high = std::max(high, k.used);
        });
        if (!ok) return false;
        std::uint64_t bound = UINT64_MAX;
        std::size_t at_bound = total;
        if (total > max_keys_) {
            // The max_keys_-th smallest use: `rank` among those whose bits above `shift` are `prefix`'s.
            std::uint64_t prefix = 0;
            std::size_t rank = max_keys_, below = 0;
            const std::uint64_t spread = high - low;
            int shift = spread == 0 ? 0 : ((63 - __builtin_clzll(spread)) / 16) * 16;
            std::vector<std::size_t> counts(1 << 16);
            for (bool top = true;; top = false, shift -= 16) {
                std::fill(counts.begin(), counts.end(), 0);
                each([&](const Key& k) {
                    const std::uint64_t v = k.used - low;
                    if (!top && (v >> (shift + 16)) != (prefix >> (shift + 16))) return;
                    ++counts[(v >> shift) & 0xFFFF];
                });
                if (!ok) return false;
                std::size_t b = 0;
                for (; counts[b] < rank; ++b) {
                    rank -= counts[b];
                    below += counts[b];
                }
                prefix |= std::uint64_t(b) << shift;
                if (shift == 0) break;
            }
            bound = low + prefix;
            at_bound = max_keys_ - below;
            total = max_keys_;
        }
        const auto fill = [&](int fd) {
            std::string buf = "zavo-own-use 2 " + std::to_string(total) + "\n";
            bool written = true;
            std::size_t ties = at_bound;
            each([&](const Key& k) {
                if (k.used > bound || (k.used == bound && ties == 0)) return;
                if (k.used == bound) --ties;
                buf.append(reinterpret_cast<const char*>(&k), sizeof k);
                if (buf.size() >= (1 << 20)) {
                    written = written && zavo::sys::write_all(fd, buf);
                    buf.clear();
                }
            });
            return ok && written && zavo::sys::write_all(fd, buf);
        };
        clear_for_file(path_);
        return zavo::sys::replace_file_with(path_, fill, {.make_folders = true});
    }

private:
    static constexpr std::uint64_t kUnknown = UINT64_MAX;
    struct Key {
        std::uint64_t digest, used, stamp, count;
    };
    static std::uint64_t used(const Key& k, std::uint64_t tick, std::int64_t count) {
        const bool unused = k.count == kUnknown ? tick <= k.stamp : std::uint64_t(std::abs(count)) <= k.count;
        return unused ? k.used : tick;
    }
    std::size_t width() const { return version_ == 1 ? 24 : sizeof(Key); }
    // The stored keys from the `from`th on, a chunk of them; empty past the last.
    bool read_stored(std::size_t from, std::vector<Key>* out) const {
        const std::size_t n = std::min<std::size_t>(count_ - std::min(from, count_), 1 << 15);
        out->resize(n);
        if (n == 0) return true;
        char* const at = reinterpret_cast<char*>(out->data());
        if (!read_at(fd_, at, n * width(), body_at_ + from * width())) return false;
        if (version_ == 1) {
            for (std::size_t i = n; i-- > 0;) {
                Key k;
                std::memcpy(&k, at + i * 24, 24);
                k.count = kUnknown;
                (*out)[i] = k;
            }
        }
        return true;
    }
    template <typename F>
    bool each_stored(F&& f) const {
        std::vector<Key> chunk;
        for (std::size_t from = 0;; from += chunk.size()) {
            if (!read_stored(from, &chunk)) return false;
            if (chunk.empty()) return true;
            for (const Key& k : chunk) f(k);
        }
    }

    std::string path_;
    std::size_t max_keys_;
    int version_ = 0;
    std::vector<Key> keys_;
    // Streamed: the record's file, its keys and where they begin.
    int fd_ = -1;
    std::size_t count_ = 0;
    std::uint64_t body_at_ = 0;
};

// The keys a merge stamps, spilled to files without names by the leading bits of their digests
// and each part sorted there: a large dictionary's keys go to OwnUse::save in digest order
// without being held whole.
class StampedSpill {
public:
    // `bytes`: about the size of the text the keys come from.
    StampedSpill(const std::string& dir, std::int64_t bytes) {
        std::size_t parts = 1;
        while (parts < 256 && std::int64_t(parts) * (2 << 20) < bytes) parts *= 2;
        shift_ = 64 - __builtin_ctzll(parts);
        parts_.resize(parts);
        for (Part& p : parts_) {
            p.fd = open_spool(dir);
            ok_ = ok_ && p.fd >= 0;
        }
    }
    ~StampedSpill() {
        for (Part& p : parts_) {
            if (p.fd >= 0) ::close(p.fd);
        }
    }
    StampedSpill(const StampedSpill&) = delete;
    StampedSpill& operator=(const StampedSpill&) = delete;

    void add(const OwnUse::Stamped& s) {
        Part& p = parts_[shift_ >= 64 ? 0 : std::size_t(s.digest >> shift_)];
        p.pending.push_back(s);
        if (p.pending.size() == 1024) flush(p);
    }
    // Each part in digest order, once per digest. False when
    // the spill failed.
    bool seal() {
        std::vector<OwnUse::Stamped> keys;
        for (Part& p : parts_) {
            flush(p);
            if (!ok_) return false;
            keys.resize(p.count);
            ok_ = read_at(p.fd, reinterpret_cast<char*>(keys.data()), keys.size() * sizeof keys[0], 0);
            OwnUse::Stamped::sort_unique(keys);
            p.count = keys.size();
            ok_ = ok_ && ::lseek(p.fd, 0, SEEK_SET) == 0 &&
                  zavo::sys::write_all(p.fd, std::string_view(reinterpret_cast<const char*>(keys.data()),
                                                               keys.size() * sizeof keys[0]));
        }
        return ok_;
    }
    std::size_t size() const {
        std::size_t n = 0;
        for (const Part& p : parts_) n += p.count + p.pending.size();
        return n;
    }
    // After seal: f with each key in digest order.
    template <typename F>
    void operator()(F&& f) const {
        std::vector<OwnUse::Stamped> chunk;
        for (const Part& p : parts_) {
            for (std::size_t from = 0; ok_ && from < p.count; from += chunk.size()) {
                chunk.resize(std::min<std::size_t>(p.count - from, 1 << 14));
                if (!read_at(p.fd, reinterpret_cast<char*>(chunk.data()), chunk.size() * sizeof chunk[0], from * sizeof chunk[0])) {
                    ok_ = false;
                    return;
                }
                for (const auto& s : chunk) f(s);
            }
        }
    }
    bool ok() const { return ok_; }

private:
    struct Part {
        int fd = -1;
        std::size_t count = 0;  // written
        std::vector<OwnUse::Stamped> pending;
    };
    void flush(Part& p) {
        if (p.pending.empty()) return;
        ok_ = ok_ && zavo::sys::write_all(p.fd, std::string_view(reinterpret_cast<const char*>(p.pending.data()),
                                                                 p.pending.size() * sizeof p.pending[0]));
        p.count += p.pending.size();
        p.pending.clear();
    }
    unsigned shift_ = 64;
    std::vector<Part> parts_;
    mutable bool ok_ = true;
};

// An entry this device lacks, as the cut sees it: newest first, then in the snapshot's order.
struct Fresh {
    std::uint64_t tick;
    std::uint32_t index;
    std::uint32_t bytes;
    bool before(const Fresh& o) const { return tick != o.tick ? tick > o.tick : index < o.index; }
};

// librime's merge may write this device's snapshot past what it reads back; entries go until it
// fits, the metadata stays. What peers taught go first (those of the peer staged longest ago
// first, then the oldest), the user's own words last (those used here longest ago first, by
// their ticks before librime's merges stamped them). Ties go by use and then by digest, never by
// file order, which a peer chooses through its keys.
bool cut_own_snapshot(const std::string& user_dir, const std::string& dict, const std::string& own_path,
                      std::int64_t limit, std::string* out, SnapshotCut* cut) {
    // Key hash and when the newest peer holding it was staged.
    std::vector<std::pair<std::size_t, std::int64_t>> peer_keys;
    std::error_code ec;
    for (const auto& folder : fs::directory_iterator(sync_dir(user_dir), ec)) {
        const std::string path = (folder.path() / (dict + ".userdb.txt")).string();
        if (path == own_path) continue;
        const auto staged = fs::last_write_time(path, ec);
        if (ec) continue;
        const std::int64_t at = staged.time_since_epoch().count();
        each_file_line(path, [&](const RimeLine& r) {
            if (r.kind == LineKind::entry) peer_keys.emplace_back(key_hash(r.key), at);
        });
    }
    std::sort(peer_keys.begin(), peer_keys.end());
    const PeerTaught record(user_dir, dict, wall_now_ms(), PeerTaught::max_keys_for(limit));
    const OwnUse use(user_dir, dict, PeerTaught::max_keys_for(limit));
    struct Row {
        bool taught;
        std::int64_t staged;
        std::uint64_t tick;
        std::uint32_t uses;
        std::uint64_t digest;
        std::uint32_t bytes;
    };
    std::vector<Row> rows;
    rows.reserve(count_lines(own_path));
    std::int64_t total = 0;
    const bool read = each_file_line(own_path, [&](const RimeLine& r) {
        total += std::int64_t(r.raw.size()) + 1;
        if (r.kind != LineKind::entry) return;
        const std::uint64_t digest = PeerTaught::digest(r.key);
        const RimeValue v = unpack(r.fields[2]);
        const bool taught = record.taught(digest, v.commits);
        std::int64_t staged = 0;
        if (taught) {
            const std::size_t h = key_hash(r.key);
            auto it = std::upper_bound(peer_keys.begin(), peer_keys.end(), h,
                                       [](std::size_t v, const auto& e) { return v < e.first; });
            if (it != peer_keys.begin() && std::prev(it)->first == h) staged = std::prev(it)->second;
        }
        rows.push_back({taught, staged, use.used(digest, v.tick, v.commits), std::uint32_t(std::min<std::int64_t>(std::abs(std::int64_t(v.commits)), UINT32_MAX)),
                        digest, std::uint32_t(std::min<std::size_t>(r.raw.size() + 1, UINT32_MAX))});
    });
    std::vector<std::pair<std::size_t, std::int64_t>>().swap(peer_keys);
    if (!read) return false;
    std::vector<std::uint32_t> order(rows.size());
    for (std::uint32_t i = 0; i < order.size(); ++i) order[i] = i;
    std::sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
        const Row& x = rows[a];
        const Row& y = rows[b];
        if (x.taught != y.taught) return x.taught;
        if (x.staged != y.staged) return x.staged < y.staged;
        if (x.tick != y.tick) return x.tick < y.tick;
        if (x.uses != y.uses) return x.uses < y.uses;
        return x.digest < y.digest;
    });
    std::vector<bool> shed(rows.size(), false);
    SnapshotCut counted;
    for (std::uint32_t i : order) {
        if (total <= limit) break;
        shed[i] = true;
        total -= rows[i].bytes;
        ++counted.left_out;
        if (!rows[i].taught) ++counted.own_left_out;
    }
    if (total > limit) return false;
    std::string text;
    text.reserve(std::size_t(total));
    std::size_t index = 0;
    each_file_line(own_path, [&](const RimeLine& r) {
        if (r.kind == LineKind::entry && index < shed.size() && shed[index++]) return;
        text.append(r.raw).push_back('\n');
    });
    // Written again between the two readings: not this export's to guess.
    if (index != rows.size() || std::int64_t(text.size()) > limit) return false;
    *out = std::move(text);
    if (cut) *cut = counted;
    return true;
}

}  // namespace

std::uint64_t snapshot_key_hash(std::string_view key) { return key_hash(key); }

bool valid_name(const std::string& name) {
    if (name.empty() || name.size() > 128) return false;
    for (char c : name) {
        bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                  c == '_' || c == '-';
        if (!ok) return false;
    }
    return true;
}

bool normalize_snapshot(const std::string& text, const std::string& dict, std::string* out,
                        std::string* error) {
    Scan scan;
    if (!check_snapshot(text, dict, &scan, error)) return false;
    std::string result;
    result.reserve(text.size() + 32);
    each_normalized_line(text, dict, [&](std::string_view l) { result.append(l).push_back('\n'); });
    *out = std::move(result);
    return true;
}

int stage_peer_snapshot(const std::string& user_dir, const std::string& peer_id,
                        const std::string& dict, const std::string& snapshot, std::string* error,
                        std::int64_t limit, std::size_t* left_out, const std::function<bool()>& stop) {
    if (error) error->clear();
    if (left_out) *left_out = 0;
    if (!valid_name(peer_id)) return set_error(error, "设备 id 不合法"), 1;
    if (peer_id == installation_id(user_dir)) return set_error(error, "不能用本机的 id"), 1;
    if (std::int64_t(snapshot.size()) > limit) return set_error(error, "快照过大"), 1;
    Halt halt(stop);
    constexpr char kStopped[] = "同步已停止";
    Scan scan;
    std::vector<std::size_t> hashes;
    const bool valid = check_snapshot(snapshot, dict, &scan, error, &hashes, &halt);
    if (halt.now()) return set_error(error, kStopped), 9;
    if (!valid) return 6;
    // librime keeps the last line of a key, which a bound judged line by line would not see.
    const bool repeated = has_repeated_key(snapshot, dict, std::move(hashes), halt);
    if (halt.now()) return set_error(error, kStopped), 9;
    if (repeated) return set_error(error, "词典快照里有重复的词条"), 6;
    const std::string path = snapshot_path(user_dir, peer_id, dict);
    const Own own(own_snapshot_path(user_dir, dict));
    const Shown shown(path);
    if (halt.now()) return set_error(error, kStopped), 9;
    const std::int64_t now = wall_now_ms();
    PeerTaught record(user_dir, dict, now, PeerTaught::max_keys_for(limit));
    const bool damaged = record.damaged();
    const Bounder bounder(scan.tick, own, shown, record.lead_left(now));

    // What librime will write as this device's snapshot after merging this one: the snapshot as
    // it is, each entry it lacks added, each it has grown by no more than the staged line. It
    // must stay readable here: entries this device lacks go, the oldest first, until it fits.
    // An own snapshot already past the limit is cut at export; it leaves the newest of a peer's
    // entries (a new device's few words among them) room still, within twice the limit.
    std::int64_t estimate = own.bytes;
    if (own.bytes > limit && own.bytes < 2 * limit) estimate = limit - limit / 8;
    // One reading builds each line once for the estimate; the cut then only marks what it
    // leaves out. Only the entries this device lacks are held here, and not beside the records
    // below: those are noted as the staged text is written, of what the cut leaves in.
    std::vector<Fresh> fresh;
    // Sized once: growing by doubling would hold the old table and the new at once. Pages a
    // table of fewer fresh entries leaves untouched take no memory.
    fresh.reserve(std::size_t(std::count(snapshot.begin(), snapshot.end(), '\n')) + 1);
    std::uint32_t entries = 0;
    {
        std::uint32_t index = 0;
        each_peer_line(snapshot, dict, [&](const RimeLine& r) {
            if (halt()) return;
            bool is_fresh = false;
            std::uint64_t tick = 0;
            std::uint32_t held = 0;
            const std::int64_t bytes = std::int64_t(bounder.line(r, &is_fresh, &tick, &held).size());
            if (r.kind != LineKind::entry) {
                estimate += bytes;
                return;
            }
            estimate += (is_fresh ? bytes : std::max<std::int64_t>(0, bytes - held)) + kMergedLineSlack;
            if (is_fresh) fresh.push_back({tick, index, std::uint32_t(bytes)});
            ++index;
        });
        entries = index;
    }
    if (halt.now()) return set_error(error, kStopped), 9;
    std::size_t dropped = 0;
    const bool cut = estimate > limit;
    // By entry, those the cut leaves out.
    std::vector<bool> left(cut ? entries : 0, false);
    if (cut) {
        std::sort(fresh.begin(), fresh.end(), [](const Fresh& a, const Fresh& b) { return a.before(b); });
        for (const Fresh& f : fresh) estimate -= f.bytes + kMergedLineSlack;
        std::size_t kept = 0;
        for (; kept < fresh.size() && estimate + fresh[kept].bytes + kMergedLineSlack <= limit; ++kept) {
            estimate += fresh[kept].bytes + kMergedLineSlack;
        }
        dropped = fresh.size() - kept;
        for (std::size_t i = kept; i < fresh.size(); ++i) left[fresh[i].index] = true;
    }
    std::vector<Fresh>().swap(fresh);

    // Written as it is made, a buffer at a time: the staged text is never held whole. What this
    // peer brought and librime will merge is known as a peer's before it can; what the cut
    // leaves out never was. Without an entry, librime's merge leaves the tick as it is. Both
    // records are saved before the staged text takes its place, so that no merge of it comes
    // before them.
    bool saved = true;
    const auto fill = [&](int fd) {
        std::vector<PeerTaught::Use> brought;
        std::vector<OwnUse::Stamped> stamped;
        // Large enough for an export to be cut, the own snapshot has each of its words noted
        // too, as before every other sync of librime's: one reading, one record written.
        const bool own_noted = own.bytes > limit / 2;
        brought.reserve(entries - dropped);
        stamped.reserve(entries - dropped);
        std::string buf;
        bool ok = true;
        std::uint32_t index = 0;
        each_peer_line(snapshot, dict, [&](const RimeLine& r) {
            if (halt()) return;
            if (r.kind == LineKind::entry && cut && left[index++]) return;
            bool is_fresh = false;
            std::uint64_t tick = 0;
            std::uint32_t held = 0, uses = 0;
            std::uint32_t count = 0;  // what this device holds of it
            buf += bounder.line(r, &is_fresh, &tick, &held, &uses, &count);
            if (r.kind == LineKind::entry) {
                const std::uint64_t digest = PeerTaught::digest(r.key);
                brought.push_back({digest, uses});
                stamped.push_back({digest, own.tick_of(digest), count, std::max(count, uses)});
            }
            if (buf.size() >= (1 << 20)) {
                ok = ok && zavo::sys::write_all(fd, buf);
                buf.clear();
            }
        });
        // Stopped: the staged snapshot before stays as it was.
        if (!ok || halt.now() || !zavo::sys::write_all(fd, buf)) return false;
        std::string().swap(buf);
        // So is when the user last used what the merge stamps: the peer's keys, and with them
        // the own snapshot's others, read from the table the stage holds of it.
        OwnUse::Stamped::sort_unique(stamped);
        const auto each_stamped = [&](auto&& f) {
            if (!own_noted) {
                for (const OwnUse::Stamped& s : stamped) f(s);
                return;
            }
            std::size_t i = 0;
            for (std::size_t j = 0; j < own.ticks.size(); ++j) {
                const auto& [digest, tick] = own.ticks[j];
                if (j > 0 && own.ticks[j - 1].first == digest) continue;
                for (; i < stamped.size() && stamped[i].digest < digest; ++i) f(stamped[i]);
                if (i < stamped.size() && stamped[i].digest == digest) continue;
                const std::uint32_t count = j < own.held.size() && own.held[j].digest == digest ? own.held[j].uses : own.uses_of(digest);
                f(OwnUse::Stamped{digest, tick, count, count});
            }
            for (; i < stamped.size(); ++i) f(stamped[i]);
        };
        if ((!stamped.empty() || (own_noted && !own.ticks.empty())) &&
            !OwnUse(user_dir, dict, PeerTaught::max_keys_for(limit), true).save(each_stamped, bounder.stamp(), &own.held)) {
            return saved = false;
        }
        std::vector<OwnUse::Stamped>().swap(stamped);
        const std::int64_t lead = brought.empty() ? 0 : bounder.lead();
        return saved = record.save(own.held, std::move(brought), lead);
    };
    // The peer's folder is one, never a link whose target would take the snapshot.
    if (!make_real_folder(fs::path(path).parent_path().string())) return set_error(error, "写不进同步目录"), 5;
    clear_for_file(path);
    if (!zavo::sys::replace_file_with(path, fill, {.make_folders = true}) || !saved) {
        if (halt.now()) return set_error(error, kStopped), 9;
        return set_error(error, "写不进同步目录"), 5;
    }
    constexpr char kDamaged[] = "本机记录其他设备同步来的词条的文件已损坏，已重新记录";
    if (dropped > 0) {
        if (left_out) *left_out = dropped;
        if (error) {
            *error = "对方的词典超出本机能存的大小，较旧的 " + std::to_string(dropped) + " 个词条没有合并";
            if (damaged) *error += std::string("；") + kDamaged;
        }
        return 7;
    }
    if (damaged) return set_error(error, kDamaged), 8;
    return 0;
}

bool note_own_uses(const std::string& user_dir, const std::string& dict, std::int64_t limit) {
    const std::string path = own_snapshot_path(user_dir, dict);
    std::error_code ec;
    // Smaller, no export is cut before the next sync has been noted.
    const std::int64_t bytes = path.empty() ? 0 : std::int64_t(fs::file_size(path, ec));
    if (path.empty() || ec || bytes <= limit / 2) return true;
    StampedSpill stamped(user_dir + "/zavo_sync", bytes);
    if (!stamped.ok()) return false;
    std::uint64_t tick = 0;
    bool head = true;
    each_file_line(path, [&](const RimeLine& r) {
        if (r.kind == LineKind::entry || r.kind == LineKind::refused) head = false;
        if (head && r.kind == LineKind::tick && r.tick_ok) tick = r.tick;
        if (r.kind != LineKind::entry) return;
        const RimeValue v = unpack(r.fields[2]);
        const std::uint64_t digest = PeerTaught::digest(r.key);
        const std::uint32_t count = std::uint32_t(std::min<std::int64_t>(std::abs(std::int64_t(v.commits)), UINT32_MAX));
        stamped.add({digest, v.tick, count, count});
    });
    if (stamped.size() == 0) return true;
    if (!stamped.seal()) return false;
    return OwnUse(user_dir, dict, PeerTaught::max_keys_for(limit), true).save(stamped, capped_tick(tick), nullptr) &&
           stamped.ok();
}

void remove_peer_snapshot(const std::string& user_dir, const std::string& peer_id) {
    if (!valid_name(peer_id) || peer_id == installation_id(user_dir)) return;
    std::error_code ec;
    const fs::path dir = sync_dir(user_dir);
    fs::remove_all(dir / peer_id, ec);
    // And what was set aside in the place of its folder.
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        if (is_set_aside_of(it->path().filename().string(), peer_id)) {
            std::error_code gone;
            fs::remove_all(it->path(), gone);
        }
    }
}

int read_own_snapshot(const std::string& user_dir, const std::string& dict, std::string* out,
                      std::int64_t limit, SnapshotCut* cut) {
    if (cut) *cut = {};
    const std::string path = own_snapshot_path(user_dir, dict);
    if (path.empty()) return 3;
    std::error_code ec;
    if (!fs::exists(fs::status(path, ec))) return 4;
    const ReadResult read = read_whole_file(path, out, limit);
    if (read == ReadResult::ok) return 0;
    if (read == ReadResult::too_large && cut_own_snapshot(user_dir, dict, path, limit, out, cut)) return 0;
    return 5;
}

}  // namespace zavo::input::sync

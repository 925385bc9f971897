#include "core/sync/userdb_snapshot.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string_view>
#include <system_error>
#include <vector>

#include "core/sync/atomic_file.h"
#include "core/sync/installation.h"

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

std::vector<std::string_view> split(std::string_view s, char sep) {
    std::vector<std::string_view> out;
    for (;;) {
        const std::size_t at = s.find(sep);
        out.push_back(s.substr(0, at));
        if (at == std::string_view::npos) return out;
        s.remove_prefix(at + 1);
    }
}

RimeValue unpack(std::string_view value) {
    RimeValue v;
    for (std::string_view kv : split(value, ' ')) {
        const std::size_t eq = kv.find('=');
        if (eq == std::string_view::npos) continue;
        const std::string_view k = kv.substr(0, eq);
        const std::string text(kv.substr(eq + 1));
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
    RimeLine read(std::string_view raw) {
        RimeLine r;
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
            auto row = split(l, '\t');
            r.kind = LineKind::refused;
            if (row.size() >= 2 && !row[0].empty() && !row[1].empty()) {
                r.kind = LineKind::entry;
                r.key.assign(row[0]);
                if (r.key.back() != ' ') r.key.push_back(' ');
                r.key.append("\t").append(row[1]);
                row.resize(3);
                r.fields = std::move(row);
            }
        }
        return r;
    }

private:
    bool comments_ = true;
};

template <typename F>
void each_line(std::string_view text, F&& f) {
    while (!text.empty()) {
        const std::size_t nl = text.find('\n');
        f(text.substr(0, nl));
        text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    }
}

template <typename F>
void each_rime_line(std::string_view text, F&& f) {
    RimeReader reader;
    each_line(text, [&](std::string_view l) { f(reader.read(l)); });
}

// The lines of a peer's snapshot as staged: carriage returns dropped (a last piece made only of
// them is the empty piece after the final line feed, not a line) and the name line naming `dict`.
template <typename F>
void each_normalized_line(std::string_view text, const std::string& dict, F&& f) {
    std::string line;
    const std::string name_line = std::string(kNameLine) + dict;
    while (!text.empty()) {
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
        f(l.substr(0, kNameLine.size()) == kNameLine ? std::string_view(name_line) : l);
    }
}

std::int64_t tick_of(std::string_view text) {
    std::uint64_t tick = 0;
    each_rime_line(text, [&](const RimeLine& r) {
        if (r.kind == LineKind::tick && r.tick_ok) tick = r.tick;
    });
    return std::int64_t(std::min<std::uint64_t>(tick, std::uint64_t(1) << 62));
}

// How far a peer's tick may lead both this device's and the one it sent last time.
constexpr std::int64_t kMaxTickLead = std::int64_t(1) << 20;
constexpr std::int64_t kMaxPeerCommits = std::int64_t(1) << 20;

// As librime packs a value (a stream's default six significant digits are printf's %g).
std::string pack(const RimeValue& v) {
    char buf[96];
    const int n = std::snprintf(buf, sizeof buf, "c=%d d=%g t=%llu", v.commits, v.dee,
                                static_cast<unsigned long long>(v.tick));
    return std::string(buf, std::size_t(std::max(n, 0)));
}

// What this peer showed last time: its tick and, per entry key (by hash, since the peer chose
// those keys itself and a collision lets it remove no more than it could show), the largest
// count it gave, so that the previous text need not be held while the new one is bounded.
struct Shown {
    std::int64_t tick = 0;
    std::vector<std::pair<std::size_t, std::int64_t>> counts;  // sorted by hash

    explicit Shown(std::string_view previous) : tick(tick_of(previous)) {
        each_rime_line(previous, [&](const RimeLine& r) {
            if (r.kind != LineKind::entry) return;
            const std::int64_t c = unpack(r.fields[2]).commits;
            counts.emplace_back(std::hash<std::string>()(r.key), c < 0 ? -c : c);
        });
        std::sort(counts.begin(), counts.end());
    }
    std::int64_t may_remove(const std::string& key) const {
        const std::size_t h = std::hash<std::string>()(key);
        auto it = std::upper_bound(counts.begin(), counts.end(), std::make_pair(h, INT64_MAX));
        if (it == counts.begin() || std::prev(it)->first != h) return 1;
        return std::max<std::int64_t>(std::prev(it)->second, 1);
    }
};

// What librime would make of a peer's snapshot as staged: whether it is one, and its tick.
struct Scan {
    bool named = false, userdb = false;
    std::int64_t tick = 0;
};

Scan scan_snapshot(std::string_view text, const std::string& dict) {
    Scan scan;
    RimeReader reader;
    std::uint64_t tick = 0;
    each_normalized_line(text, dict, [&](std::string_view l) {
        if (l.substr(0, kTypeLine.size()) == kTypeLine) scan.userdb = l.substr(kTypeLine.size()) == "userdb";
        if (l.substr(0, kNameLine.size()) == kNameLine) scan.named = true;
        const RimeLine r = reader.read(l);
        if (r.kind == LineKind::tick && r.tick_ok) tick = r.tick;
    });
    scan.tick = std::int64_t(std::min<std::uint64_t>(tick, std::uint64_t(1) << 62));
    return scan;
}

// False with the message unless `text` is a user dictionary snapshot to stage as `dict`.
bool check_snapshot(std::string_view text, const std::string& dict, Scan* scan, std::string* error) {
    if (!valid_name(dict)) return set_error(error, "词典名不合法");
    *scan = scan_snapshot(text, dict);
    if (!scan->named || !scan->userdb) return set_error(error, "不是 Rime 用户词典快照");
    return true;
}

// A peer's counts and ticks brought within what a device could have made: its tick no further
// than kMaxTickLead ahead, no entry newer than that tick, no count above it, a weight that is a
// finite number, and a removal (a negative count, which librime lets win when its size is the
// larger) no larger than the count this peer showed for that entry last time, so that a peer
// cannot remove what it never saw in use. Each entry is written back as the three fields librime
// reads, holding the bounded values; a line it would refuse as an entry is dropped. One pass
// over the received text, normalised on the way: a large snapshot is not copied first.
std::string bound_snapshot(std::string_view text, const std::string& dict, std::int64_t their_tick,
                           std::int64_t own_tick, const Shown& shown) {
    const std::int64_t tick_cap = std::max(own_tick, shown.tick) + kMaxTickLead;
    const std::int64_t tick = std::min(their_tick, tick_cap);
    std::string out;
    out.reserve(text.size());
    RimeReader reader;
    each_normalized_line(text, dict, [&](std::string_view l) {
        const RimeLine r = reader.read(l);
        switch (r.kind) {
        case LineKind::skip:
        case LineKind::meta:
            out.append(r.raw).push_back('\n');
            return;
        case LineKind::tick:
            out.append(kTickLine).append(std::to_string(tick)).push_back('\n');
            return;
        case LineKind::refused:
            return;
        case LineKind::entry:
            break;
        }
        RimeValue v = unpack(r.fields[2]);
        v.commits = int(std::clamp<std::int64_t>(v.commits, -shown.may_remove(r.key),
                                                 std::min(tick_cap, kMaxPeerCommits)));
        v.tick = std::min<std::uint64_t>(v.tick, std::uint64_t(tick));
        if (v.dee_nan || !std::isfinite(v.dee) || v.dee < 0) v.dee = 0;
        out.append(r.fields[0]).append("\t").append(r.fields[1]).append("\t").append(pack(v));
        out.push_back('\n');
    });
    return out;
}

// This device's own tick: librime writes its metadata first, so the head of the file is enough.
std::int64_t own_tick(const std::string& user_dir, const std::string& dict) {
    const std::string path = own_snapshot_path(user_dir, dict);
    if (path.empty()) return 0;
    std::ifstream in(path, std::ios::binary);
    std::string head(64 << 10, '\0');
    in.read(head.data(), std::streamsize(head.size()));
    head.resize(std::size_t(in.gcount()));
    const std::size_t nl = head.rfind('\n');
    head.resize(nl == std::string::npos ? 0 : nl + 1);
    // The metadata lines before the first entry.
    std::size_t end = 0;
    for (std::string_view rest(head); !rest.empty();) {
        const std::size_t nl = rest.find('\n');
        const std::string_view line = trim_right(rest.substr(0, nl));
        if (!line.empty() && (line[0] != '#' || line == "# no comment")) break;
        end += nl + 1;
        rest.remove_prefix(nl + 1);
    }
    head.resize(end);
    return tick_of(head);
}

}  // namespace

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
                        const std::string& dict, const std::string& snapshot, std::string* error) {
    if (error) error->clear();
    if (!valid_name(peer_id)) return set_error(error, "设备 id 不合法"), 1;
    if (peer_id == installation_id(user_dir)) return set_error(error, "不能用本机的 id"), 1;
    if (std::int64_t(snapshot.size()) > kSnapshotLimit) return set_error(error, "快照过大"), 1;
    Scan scan;
    if (!check_snapshot(snapshot, dict, &scan, error)) return 6;
    const std::string path = snapshot_path(user_dir, peer_id, dict);
    std::string staged;
    {
        // The previous text goes before the new one is built.
        std::optional<Shown> shown;
        {
            std::string previous;
            if (read_whole_file(path, &previous, kSnapshotLimit) != ReadResult::ok) previous.clear();
            shown.emplace(previous);
        }
        staged = bound_snapshot(snapshot, dict, scan.tick, own_tick(user_dir, dict), *shown);
    }
    if (!write_file_atomic(path, staged, false)) {
        return set_error(error, "写不进同步目录"), 5;
    }
    return 0;
}

void remove_peer_snapshot(const std::string& user_dir, const std::string& peer_id) {
    if (!valid_name(peer_id) || peer_id == installation_id(user_dir)) return;
    std::error_code ec;
    fs::remove_all(fs::path(sync_dir(user_dir)) / peer_id, ec);
}

int read_own_snapshot(const std::string& user_dir, const std::string& dict, std::string* out) {
    const std::string path = own_snapshot_path(user_dir, dict);
    if (path.empty()) return 3;
    std::error_code ec;
    if (!fs::exists(fs::status(path, ec))) return 4;
    return read_whole_file(path, out, kSnapshotLimit) == ReadResult::ok ? 0 : 5;
}

}  // namespace zavo::input::sync

#include "core/sync/userdb_snapshot.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <string_view>
#include <system_error>
#include <unordered_map>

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

constexpr std::string_view kTickLine = "#@/tick\t";

// librime reads a count with stoi and a tick with stoul; anything else we leave as it was.
bool parse_signed(std::string_view s, std::int64_t* out) {
    std::size_t i = 0;
    bool neg = false;
    if (i < s.size() && (s[i] == '-' || s[i] == '+')) neg = s[i++] == '-';
    if (i == s.size()) return false;
    std::int64_t v = 0;
    for (; i < s.size(); ++i) {
        if (s[i] < '0' || s[i] > '9') return false;
        v = std::min<std::int64_t>(v * 10 + (s[i] - '0'), std::int64_t(1) << 62);
    }
    *out = neg ? -v : v;
    return true;
}

// The entry lines "code\tword\tc=.. d=.. t=..": the value field, or empty for other lines.
std::string_view entry_value(std::string_view line, std::string_view* key) {
    if (line.empty() || line[0] == '#') return {};
    const std::size_t tab = line.rfind('\t');
    if (tab == std::string_view::npos || line.find('\t') == tab) return {};
    *key = line.substr(0, tab);
    return line.substr(tab + 1);
}

template <typename F>
void each_line(std::string_view text, F&& f) {
    while (!text.empty()) {
        const std::size_t nl = text.find('\n');
        f(text.substr(0, nl));
        text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    }
}

std::int64_t tick_of(std::string_view text) {
    std::int64_t tick = 0;
    each_line(text, [&](std::string_view l) {
        std::int64_t v = 0;
        if (l.substr(0, kTickLine.size()) == kTickLine && parse_signed(l.substr(kTickLine.size()), &v)) {
            tick = std::max<std::int64_t>(v, 0);
        }
    });
    return tick;
}

// How far a peer's tick may lead both this device's and the one it sent last time.
constexpr std::int64_t kMaxTickLead = std::int64_t(1) << 20;
constexpr std::int64_t kMaxPeerCommits = std::int64_t(1) << 20;

// A peer's counts and ticks brought within what a device could have made: its tick no further
// than kMaxTickLead ahead, no entry newer than that tick, no count above it, a weight that is a
// finite number, and a removal (a negative count, which librime lets win when its size is the
// larger) no larger than the count this peer showed for that entry last time, so that a peer
// cannot remove what it never saw in use.
std::string bound_snapshot(std::string_view text, std::int64_t own_tick, std::string_view previous) {
    std::unordered_map<std::string_view, std::int64_t> shown;
    each_line(previous, [&](std::string_view l) {
        std::string_view key;
        std::string_view value = entry_value(l, &key);
        std::size_t c = value.find("c=");
        std::int64_t v = 0;
        if (c != std::string_view::npos && (c == 0 || value[c - 1] == ' ') &&
            parse_signed(value.substr(c + 2, value.find(' ', c) - c - 2), &v)) {
            shown[key] = v < 0 ? -v : v;
        }
    });
    const std::int64_t tick_cap = std::max(own_tick, tick_of(previous)) + kMaxTickLead;
    const std::int64_t tick = std::min(tick_of(text), tick_cap);
    std::string out;
    out.reserve(text.size());
    each_line(text, [&](std::string_view l) {
        if (l.substr(0, kTickLine.size()) == kTickLine) {
            out.append(kTickLine).append(std::to_string(tick)).push_back('\n');
            return;
        }
        std::string_view key;
        std::string_view value = entry_value(l, &key);
        if (value.empty()) {
            out.append(l).push_back('\n');
            return;
        }
        out.append(l.substr(0, l.size() - value.size()));
        bool first = true;
        for (std::size_t pos = 0; pos <= value.size();) {
            std::size_t sp = value.find(' ', pos);
            if (sp == std::string_view::npos) sp = value.size();
            std::string_view tok = value.substr(pos, sp - pos);
            pos = sp + 1;
            if (tok.empty()) continue;
            if (!first) out.push_back(' ');
            first = false;
            std::int64_t v = 0;
            const std::string_view body = tok.size() > 2 ? tok.substr(2) : std::string_view();
            if (tok.substr(0, 2) == "c=" && parse_signed(body, &v)) {
                auto it = shown.find(key);
                const std::int64_t may_remove = it == shown.end() ? 1 : std::max<std::int64_t>(it->second, 1);
                v = std::clamp(v, -may_remove, std::min(tick_cap, kMaxPeerCommits));
                out.append("c=").append(std::to_string(v));
            } else if (tok.substr(0, 2) == "t=" && parse_signed(body, &v)) {
                out.append("t=").append(std::to_string(std::clamp<std::int64_t>(v, 0, tick)));
            } else if (tok.substr(0, 2) == "d=") {
                const std::string d(body);
                char* end = nullptr;
                const double w = std::strtod(d.c_str(), &end);
                const bool fine = !d.empty() && end == d.c_str() + d.size() && std::isfinite(w) && w >= 0;
                out.append(fine ? tok : std::string_view("d=0"));
            } else {
                out.append(tok);
            }
        }
        out.push_back('\n');
    });
    return out;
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
    if (!valid_name(dict)) return set_error(error, "词典名不合法");
    std::string result;
    result.reserve(text.size() + 32);
    bool named = false;
    bool userdb = false;
    std::string_view rest(text);
    std::string line;
    while (!rest.empty()) {
        std::size_t nl = rest.find('\n');
        std::string_view raw = rest.substr(0, nl);
        rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
        line.clear();
        for (char c : raw) {
            if (c != '\r') line.push_back(c);
        }
        // Carriage returns count as removed before the split: a last piece made only of them
        // is the empty piece after the final line feed, not a line.
        if (nl == std::string_view::npos && line.empty()) break;
        std::string_view l(line);
        if (l.substr(0, kTypeLine.size()) == kTypeLine) {
            userdb = l.substr(kTypeLine.size()) == "userdb";
        }
        if (l.substr(0, kNameLine.size()) == kNameLine) {
            result.append(kNameLine).append(dict).push_back('\n');
            named = true;
            continue;
        }
        result.append(l).push_back('\n');
    }
    if (!named || !userdb) return set_error(error, "不是 Rime 用户词典快照");
    *out = std::move(result);
    return true;
}

int stage_peer_snapshot(const std::string& user_dir, const std::string& peer_id,
                        const std::string& dict, const std::string& snapshot, std::string* error) {
    if (error) error->clear();
    if (!valid_name(peer_id)) return set_error(error, "设备 id 不合法"), 1;
    if (peer_id == installation_id(user_dir)) return set_error(error, "不能用本机的 id"), 1;
    if (std::int64_t(snapshot.size()) > kSnapshotLimit) return set_error(error, "快照过大"), 1;
    std::string normalized;
    if (!normalize_snapshot(snapshot, dict, &normalized, error)) return 6;
    std::string own, previous;
    if (read_own_snapshot(user_dir, dict, &own) != 0) own.clear();
    const std::string path = snapshot_path(user_dir, peer_id, dict);
    if (read_whole_file(path, &previous, kSnapshotLimit) != ReadResult::ok) previous.clear();
    normalized = bound_snapshot(normalized, tick_of(own), previous);
    if (!write_file_atomic(path, normalized, false)) {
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
    const std::string id = installation_id(user_dir);
    if (!valid_name(id) || !valid_name(dict)) return 3;
    const std::string path = snapshot_path(user_dir, id, dict);
    std::error_code ec;
    if (!fs::exists(fs::status(path, ec))) return 4;
    return read_whole_file(path, out, kSnapshotLimit) == ReadResult::ok ? 0 : 5;
}

}  // namespace zavo::input::sync

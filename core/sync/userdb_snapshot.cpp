#include "core/sync/userdb_snapshot.h"

#include <filesystem>
#include <string_view>
#include <system_error>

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
    if (!write_file_atomic(snapshot_path(user_dir, peer_id, dict), normalized, false)) {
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

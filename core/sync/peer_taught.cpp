#include "core/sync/peer_taught.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "core/sync/atomic_file.h"
#include "core/sync/crypto.h"

namespace zavo::input::sync {
namespace {

constexpr char kMagic[] = "zavo-peer-taught 1";
// Far more than a record of 64 MiB of snapshot lines needs.
constexpr std::int64_t kMaxRecordBytes = std::int64_t(64) << 20;

}  // namespace

PeerTaught::PeerTaught(const std::string& user_dir, const std::string& dict, std::int64_t now_ms)
    : path_(user_dir + "/zavo_sync/" + dict + ".peer_taught"), since_ms_(now_ms) {
    std::string text;
    if (read_whole_file(path_, &text, kMaxRecordBytes) != ReadResult::ok) return;
    const std::size_t nl = text.find('\n');
    long long since = 0, granted = 0;
    unsigned long long count = 0;
    char magic[32] = {};
    if (nl == std::string::npos ||
        std::sscanf(text.c_str(), "%31[^ ] 1 %lld %lld %llu", magic, &since, &granted, &count) != 4 ||
        text.compare(0, sizeof kMagic - 1, kMagic) != 0 || text.size() - nl - 1 != count * 8) {
        return;
    }
    since_ms_ = since;
    granted_ = std::max<long long>(granted, 0);
    keys_.resize(count);
    std::memcpy(keys_.data(), text.data() + nl + 1, count * 8);
    std::sort(keys_.begin(), keys_.end());
}

std::uint64_t PeerTaught::digest(std::string_view key) {
    const std::string d = blake2b(key, 8);
    std::uint64_t v = 0;
    std::memcpy(&v, d.data(), 8);
    return v;
}

bool PeerTaught::taught(std::uint64_t digest) const {
    return std::binary_search(keys_.begin(), keys_.end(), digest);
}

std::int64_t PeerTaught::lead_left(std::int64_t now_ms) const {
    const std::int64_t aged = std::max<std::int64_t>(0, now_ms - since_ms_) / kMsPerLeadTick;
    return std::max<std::int64_t>(0, kMaxLead + aged - granted_);
}

bool PeerTaught::save(const std::vector<std::uint64_t>& held, std::vector<std::uint64_t> fresh, std::int64_t lead) {
    std::vector<std::uint64_t> kept;
    kept.reserve(keys_.size() + fresh.size());
    std::set_intersection(keys_.begin(), keys_.end(), held.begin(), held.end(), std::back_inserter(kept));
    std::sort(fresh.begin(), fresh.end());
    std::vector<std::uint64_t> merged;
    merged.reserve(kept.size() + fresh.size());
    std::set_union(kept.begin(), kept.end(), fresh.begin(), fresh.end(), std::back_inserter(merged));
    const std::int64_t granted = granted_ + std::max<std::int64_t>(lead, 0);
    char head[96];
    std::snprintf(head, sizeof head, "%s %lld %lld %llu\n", kMagic, static_cast<long long>(since_ms_),
                  static_cast<long long>(granted), static_cast<unsigned long long>(merged.size()));
    std::string text(head);
    text.append(reinterpret_cast<const char*>(merged.data()), merged.size() * 8);
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(path_).parent_path(), ec);
    if (!write_file_atomic(path_, text, false)) return false;
    keys_ = std::move(merged);
    granted_ = granted;
    return true;
}

}  // namespace zavo::input::sync

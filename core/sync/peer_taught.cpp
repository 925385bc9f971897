/*
 * Holds a digest-sorted list of keys that came from peers, with the tick lead already granted, and
 * mirrors it in one file: a text header line followed by fixed-size binary entries. The
 * constructor loads the file, taught and lead_left answer from memory, and save works out the next
 * list from the dictionary's present keys and a peer's entries. Lookups are binary searches, so
 * each list must be in digest order when it is searched. The members change only after the file
 * has been written.
 */
#include "core/sync/peer_taught.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "core/sync/atomic_file.h"
#include "core/sync/crypto.h"
#include "core/sync/crypto_backend.h"
#include "core/sync/sync_log.h"

namespace zavo::input::sync {
namespace {

constexpr char kMagic[] = "zavo-peer-taught";
constexpr std::size_t kEntryBytes = 16;
constexpr std::int64_t kMaxHeadBytes = 128;

bool by_digest(const PeerTaught::Use& a, const PeerTaught::Use& b) { return a.digest < b.digest; }

}  // namespace

// One key for each 64 bytes of limit, held between 64 and kMaxKeys. A limit of 1 MiB gives 16384
// keys; a zero or negative limit gives 64.
std::size_t PeerTaught::max_keys_for(std::int64_t limit) {
    return std::clamp<std::size_t>(std::size_t(std::max<std::int64_t>(limit, 0) / 64), 64, kMaxKeys);
}

PeerTaught::PeerTaught(const std::string& user_dir, const std::string& dict, std::int64_t now_ms,
                       std::size_t max_keys)
    : path_(user_dir + "/zavo_sync/" + dict + ".peer_taught"), max_keys_(max_keys), since_ms_(now_ms) {
    std::string text;
    // The read limit is the longest header plus kMaxKeys full entries, whatever max_keys is; the
    // tighter bound is applied to the count below.
    const ReadResult read = read_whole_file(path_, &text, kMaxHeadBytes + std::int64_t(kMaxKeys * kEntryBytes));
    if (read == ReadResult::missing) return;
    const std::size_t nl = text.find('\n');
    long long since = 0, granted = 0;
    unsigned long long count = 0, seq = 0;
    int version = 0;
    char magic[32] = {};
    bool ok = read == ReadResult::ok && nl != std::string::npos && nl < std::size_t(kMaxHeadBytes) &&
              std::sscanf(text.c_str(), "%31s %d %lld %lld", magic, &version, &since, &granted) == 4 &&
              std::strcmp(magic, kMagic) == 0;
    // The first form: no seq, 8 bytes a key and no count.
    ok = ok && (version == 1 ? std::sscanf(text.c_str(), "%*s %*d %*lld %*lld %llu", &count) == 1
                             : version == 2 && std::sscanf(text.c_str(), "%*s %*d %*lld %*lld %llu %llu", &seq, &count) == 2);
    // Entry width follows the version. A version 2 file with count 3 must have exactly 48 bytes
    // after the newline, and a version 1 file 24.
    const std::size_t each = version == 1 ? 8 : kEntryBytes;
    unsigned long long body = 0;
    // A count that does not fit the file is damage, not a wrapped product.
    ok = ok && count <= max_keys_ && !__builtin_mul_overflow(count, each, &body) && body == text.size() - nl - 1 &&
         seq <= UINT32_MAX;
    if (!ok) {
        damaged_ = true;
        // With the whole lead marked as granted and since_ms_ at now, lead_left starts at 0 and
        // regains one tick every kMsPerLeadTick.
        granted_ = kMaxLead;
        sync_log("the record of what peers taught %s could not be read; begun anew with no lead left", dict.c_str());
        return;
    }
    since_ms_ = since;
    granted_ = std::max<long long>(granted, 0);
    seq_ = std::uint32_t(seq);
    keys_.resize(count);
    const char* p = text.data() + nl + 1;
    for (Key& k : keys_) {
        std::memcpy(&k.digest, p, 8);
        k.uses = kUnknown;
        k.seq = 0;
        if (version == 2) {
            std::memcpy(&k.uses, p + 8, 4);
            std::memcpy(&k.seq, p + 12, 4);
        }
        p += each;
    }
    // taught and save search by digest, so the order is restored here and does not depend on the
    // file.
    std::sort(keys_.begin(), keys_.end(), [](const Key& a, const Key& b) { return a.digest < b.digest; });
}

std::uint64_t PeerTaught::digest(std::string_view key) {
    // Once for every word of a large dictionary: straight into the value, nothing allocated.
    std::uint8_t d[8];
    crypto_blake2b(d, sizeof d, reinterpret_cast<const std::uint8_t*>(key.data()), key.size());
    std::uint64_t v = 0;
    std::memcpy(&v, d, 8);
    return v;
}

// The count's sign is ignored because a removal is a negative count. With 5 recorded, -5 and 5 are
// still taught, while 6 means the user went beyond what peers brought. A key of unknown count
// matches at any use.
bool PeerTaught::taught(std::uint64_t digest, std::int64_t uses) const {
    const auto it = std::lower_bound(keys_.begin(), keys_.end(), digest,
                                     [](const Key& k, std::uint64_t d) { return k.digest < d; });
    return it != keys_.end() && it->digest == digest && (it->uses == kUnknown || std::abs(uses) <= std::int64_t(it->uses));
}

// If the full lead is granted and 40000 ms have passed since the record began, 10 ticks are left.
// A clock set back counts as no time passed, and the result never drops below 0.
std::int64_t PeerTaught::lead_left(std::int64_t now_ms) const {
    const std::int64_t aged = std::max<std::int64_t>(0, now_ms - since_ms_) / kMsPerLeadTick;
    return std::max<std::int64_t>(0, kMaxLead + aged - granted_);
}

// held must arrive sorted by digest, since it is searched as it stands; brought is a copy and is
// sorted here.
bool PeerTaught::save(const std::vector<Use>& held, std::vector<Use> brought, std::int64_t lead) {
    std::sort(brought.begin(), brought.end(), by_digest);
    auto find = [](const std::vector<Use>& v, std::uint64_t d) -> const Use* {
        const auto it = std::lower_bound(v.begin(), v.end(), Use{d, 0}, by_digest);
        return it != v.end() && it->digest == d ? &*it : nullptr;
    };
    const std::uint32_t seq = seq_ + 1;
    std::vector<Key> next;
    next.reserve(keys_.size() + brought.size());
    for (Key k : keys_) {
        const Use* here = find(held, k.digest);
        if (!here) continue;
        // A record of the first form learns what the dictionary holds now.
        if (k.uses == kUnknown) k.uses = here->uses;
        // Committed here since: the user's own, whoever sent it first.
        if (here->uses > k.uses) continue;
        // A peer bringing a higher count raises the recorded one. With 5 recorded and 8 brought,
        // later use here counts as the user's own only above 8.
        if (const Use* again = find(brought, k.digest)) k.uses = std::max(k.uses, again->uses);
        next.push_back(k);
    }
    const std::size_t old = next.size();
    for (const Use& b : brought) {
        // A key the dictionary already holds is not recorded as taught, even when the peer sends
        // it too.
        if (find(held, b.digest)) continue;
        // Only the first old elements are in digest order; those appended behind them are not, so
        // the search stops there. The iterator is looked up anew each round because push_back can
        // move the storage.
        const auto it = std::lower_bound(next.begin(), next.begin() + std::ptrdiff_t(old), b.digest,
                                         [](const Key& k, std::uint64_t d) { return k.digest < d; });
        if (it != next.begin() + std::ptrdiff_t(old) && it->digest == b.digest) continue;
        next.push_back({b.digest, b.uses, seq});
    }
    // Past the bound the oldest go first.
    if (next.size() > max_keys_) {
        // Sorting by descending seq puts the latest saves first, so the resize cuts off the
        // earliest. Digest order is restored right after.
        std::stable_sort(next.begin(), next.end(), [](const Key& a, const Key& b) { return a.seq > b.seq; });
        next.resize(max_keys_);
    }
    std::sort(next.begin(), next.end(), [](const Key& a, const Key& b) { return a.digest < b.digest; });
    // brought may name one digest twice, and both copies were appended; sorted, they are
    // neighbours and one goes.
    next.erase(std::unique(next.begin(), next.end(), [](const Key& a, const Key& b) { return a.digest == b.digest; }),
               next.end());
    const std::int64_t granted = granted_ + std::max<std::int64_t>(lead, 0);
    char head[kMaxHeadBytes];
    std::snprintf(head, sizeof head, "%s 2 %lld %lld %u %llu\n", kMagic, static_cast<long long>(since_ms_),
                  static_cast<long long>(granted), seq, static_cast<unsigned long long>(next.size()));
    std::string text(head);
    text.reserve(text.size() + next.size() * kEntryBytes);
    for (const Key& k : next) {
        // Entry layout: 8 bytes digest, 4 bytes uses, 4 bytes seq, in the machine's byte order.
        // The constructor reads the same offsets.
        char b[kEntryBytes];
        std::memcpy(b, &k.digest, 8);
        std::memcpy(b + 8, &k.uses, 4);
        std::memcpy(b + 12, &k.seq, 4);
        text.append(b, kEntryBytes);
    }
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(path_).parent_path(), ec);
    // On failure the object still matches the old file, so the granted lead and the keys stay as
    // they were.
    if (!write_file_atomic(path_, text, false)) return false;
    keys_ = std::move(next);
    granted_ = granted;
    seq_ = seq;
    damaged_ = false;
    return true;
}

}  // namespace zavo::input::sync

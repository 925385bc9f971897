#pragma once

// What peers did to one user dictionary, kept beside it because librime's snapshot does not say:
// the keys this device first had from a peer (librime gives every merged entry the newest tick,
// so neither file order nor ticks tell the user's own words from a peer's), and how far peers
// have moved its tick in all, so that no number of sessions moves it far.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zavo::input::sync {

class PeerTaught {
public:
    // A key's digest and its commit count (its size: a removal counts as its count).
    struct Use {
        std::uint64_t digest;
        std::uint32_t uses;
    };

    // Loads <user_dir>/zavo_sync/<dict>.peer_taught, keeping at most `max_keys` keys; none yet is
    // a record with no key and no lead, begun now. One that cannot be read (cut short, a count
    // that does not fit it, more keys than the bound) is damage: no key, and no lead left to
    // give until time has passed, as if peers had taken it all just now.
    PeerTaught(const std::string& user_dir, const std::string& dict, std::int64_t now_ms,
               std::size_t max_keys = kMaxKeys);

    // Stable across builds and runs: the record outlives them. 64 bits of BLAKE2b, so that a peer
    // cannot make up a key whose digest is one of the user's.
    static std::uint64_t digest(std::string_view key);

    // The bound for a dictionary read up to `limit` bytes.
    static std::size_t max_keys_for(std::int64_t limit);

    bool damaged() const { return damaged_; }
    // A key a peer taught this device, and not used here more than peers brought it.
    bool taught(std::uint64_t digest, std::int64_t uses) const;
    // How far a peer may still move the tick now: a fixed lead in all, and a little more as time
    // passes (more than anyone types on the other devices).
    std::int64_t lead_left(std::int64_t now_ms) const;

    // `held`: the dictionary's keys (sorted by digest) with their counts; `brought`: the entries a
    // peer's staged snapshot brings, with the counts staged. Keeps the keys still held and not
    // used here since beyond what peers brought, adds those brought that the dictionary lacked,
    // forgets the oldest past the bound, and counts `lead` as granted. False when the record
    // could not be written.
    bool save(const std::vector<Use>& held, std::vector<Use> brought, std::int64_t lead);

    static constexpr std::int64_t kMaxLead = std::int64_t(1) << 20;
    static constexpr std::int64_t kMsPerLeadTick = 4000;
    static constexpr std::size_t kMaxKeys = std::size_t(1) << 20;

private:
    struct Key {
        std::uint64_t digest;
        std::uint32_t uses;  // the most peers brought; kUnknown for a record of the first form
        std::uint32_t seq;   // the save that added it
    };
    static constexpr std::uint32_t kUnknown = UINT32_MAX;

    std::string path_;
    std::size_t max_keys_;
    bool damaged_ = false;
    std::int64_t since_ms_ = 0;
    std::int64_t granted_ = 0;
    std::uint32_t seq_ = 0;
    std::vector<Key> keys_;  // sorted by digest
};

}  // namespace zavo::input::sync

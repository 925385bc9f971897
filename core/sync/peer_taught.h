#pragma once

// What peers did to one user dictionary, kept beside it because librime's snapshot does not say:
// the keys this device first had from a peer (librime gives every merged entry the newest tick,
// so neither file order nor ticks tell the user's own words from a peer's), and how far peers
// have moved its tick in all, so that no number of sessions moves it far.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zavo::input::sync {

class PeerTaught {
public:
    // Loads <user_dir>/zavo_sync/<dict>.peer_taught; none yet (or unreadable) is a record with no
    // key and no lead, begun now.
    PeerTaught(const std::string& user_dir, const std::string& dict, std::int64_t now_ms);

    // Stable across builds and runs: the record outlives them. 64 bits of BLAKE2b, so that a peer
    // cannot make up a key whose digest is one of the user's.
    static std::uint64_t digest(std::string_view key);

    bool taught(std::uint64_t digest) const;
    // How far a peer may still move the tick now: a fixed lead in all, and a little more as time
    // passes (more than anyone types on the other devices).
    std::int64_t lead_left(std::int64_t now_ms) const;

    // Keeps the keys still in `held` (sorted digests of the dictionary's keys) and adds `fresh`
    // (digests a peer brought that the dictionary lacked); counts `lead` as granted. False when
    // the record could not be written.
    bool save(const std::vector<std::uint64_t>& held, std::vector<std::uint64_t> fresh, std::int64_t lead);

    static constexpr std::int64_t kMaxLead = std::int64_t(1) << 20;
    static constexpr std::int64_t kMsPerLeadTick = 4000;

private:
    std::string path_;
    std::int64_t since_ms_ = 0;
    std::int64_t granted_ = 0;
    std::vector<std::uint64_t> keys_;  // sorted
};

}  // namespace zavo::input::sync

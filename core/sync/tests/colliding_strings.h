#pragma once

// Strings a hostile peer would send: all of one length, they share one value of the standard
// library's string hash (libstdc++'s 64-bit _Hash_bytes, whose seed is fixed). Each is `head`,
// a free block of 8 bytes, a block solved so that the hash's state after it is always the
// same, then `tail`; the hashed string must begin with whole blocks up to the free one.

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace zavo::input::sync::testing {

namespace collide {

constexpr std::uint64_t kMul = (std::uint64_t(0xc6a4a793) << 32) + 0x5bd1e995;
constexpr std::uint64_t kSeed = 0xc70f6907;

constexpr std::uint64_t inverse(std::uint64_t a) {
    std::uint64_t x = a;
    for (int i = 0; i < 6; ++i) x *= 2 - a * x;
    return x;
}
constexpr std::uint64_t kInvMul = inverse(kMul);

// Its own inverse: 47 is more than half of 64.
constexpr std::uint64_t shift_mix(std::uint64_t v) { return v ^ (v >> 47); }

inline std::uint64_t load(std::string_view s) {
    std::uint64_t v = 0;
    std::memcpy(&v, s.data(), 8);
    return v;
}

// A byte a snapshot word or a mapping candidate may hold: no blank, no control byte.
inline bool usable(std::uint64_t block) {
    for (int i = 0; i < 8; ++i) {
        const unsigned char c = static_cast<unsigned char>(block >> (8 * i));
        if (c <= 0x20 || c == 0x7f) return false;
    }
    return true;
}

}  // namespace collide

// `count` distinct middles of 16 bytes: std::hash of `prefix` + middle + `suffix` is one value
// for all of them. `prefix.size()` must be a multiple of 8.
inline std::vector<std::string> colliding_middles(std::string_view prefix, std::string_view suffix,
                                                  std::size_t count) {
    using namespace collide;
    const std::size_t len = prefix.size() + 16 + suffix.size();
    std::uint64_t h = kSeed ^ (len * kMul);
    for (std::size_t at = 0; at + 8 <= prefix.size(); at += 8) {
        h ^= shift_mix(load(prefix.substr(at)) * kMul) * kMul;
        h *= kMul;
    }
    constexpr std::uint64_t kTarget = 0x0123456789abcdefULL;
    std::vector<std::string> out;
    out.reserve(count);
    for (std::uint64_t n = 0; out.size() < count; ++n) {
        // The free block: letters that spell n.
        std::uint64_t free = 0;
        for (int i = 0; i < 8; ++i) free |= std::uint64_t('a' + (n >> (4 * i)) % 16) << (8 * i);
        const std::uint64_t after = (h ^ (shift_mix(free * kMul) * kMul)) * kMul;
        const std::uint64_t mixed = (kTarget * kInvMul) ^ after;
        const std::uint64_t solved = shift_mix(mixed * kInvMul) * kInvMul;
        if (!usable(solved)) continue;
        std::string m(16, '\0');
        std::memcpy(m.data(), &free, 8);
        std::memcpy(m.data() + 8, &solved, 8);
        out.push_back(std::move(m));
    }
    return out;
}

}  // namespace zavo::input::sync::testing

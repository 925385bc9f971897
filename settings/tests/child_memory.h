#pragma once

#include <cstdint>
#include <functional>
#include <optional>

namespace zavo::settings::test {

// Runs `body` for row `row` of the current test in a fresh run of this test program and
// returns how far that process's resident memory rose above what it held before `body`, in
// bytes; nullopt when `body` did not return true. The child's address space is held to `guard`
// bytes above its start, so a regression fails instead of taking the machine's memory. In the
// child, calls for the other rows return 0 at once.
std::optional<uint64_t> childPeakGrowth(int row, const std::function<bool()>& body,
                                        uint64_t guard = 2ull << 30);

}  // namespace zavo::settings::test

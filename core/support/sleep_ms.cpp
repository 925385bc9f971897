#include "core/support/sleep_ms.h"

#include <cmath>
#include <thread>

namespace zavo {

std::chrono::nanoseconds sleep_duration(double ms) {
    if (!(ms > 0)) return std::chrono::nanoseconds::zero();
    // Past this many milliseconds the nanoseconds no longer fit a signed 64-bit count.
    if (ms >= 9.223372036e12) return std::chrono::nanoseconds::max();
    return std::chrono::nanoseconds(static_cast<int64_t>(std::ceil(ms * 1000000.0)));
}

void sleep_ms(double ms) {
    auto d = sleep_duration(ms);
    if (d.count() > 0) std::this_thread::sleep_for(d);
}

}  // namespace zavo

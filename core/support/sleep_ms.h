#pragma once

#include <chrono>

namespace zavo {

// How long sleep_ms(ms) sleeps: zero unless ms > 0 (NaN never sleeps), rounded up to the next
// whole nanosecond, saturating at the largest representable duration.
std::chrono::nanoseconds sleep_duration(double ms);

// Sleeps the calling thread for fractional milliseconds.
void sleep_ms(double ms);

}  // namespace zavo

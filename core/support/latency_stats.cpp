/*
 * Keeps running totals beside a bounded ring of recent samples and renders both as JSON. The mean
 * and maximum come from the totals, while percentiles are computed on demand from the ring, so the
 * two can cover different sets of durations.
 */
#include "core/support/latency_stats.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace zavo {
namespace {

void append_fixed2(std::string& out, double v) {
    char buf[512];  // the largest double has 309 digits before the point
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 2);
    if (ec != std::errc()) {
        out += "0.00";
        return;
    }
    out.append(buf, end);
}

}  // namespace

void LatencyStats::add(double ms) {
    if (samples.size() < kWindow) {
        samples.push_back(static_cast<float>(ms));
    } else {
        samples[pos] = static_cast<float>(ms);
    }
    // Also advances while the vector fills: the 2048th sample wraps it to 0, the oldest slot.
    pos = static_cast<uint16_t>((pos + 1) % kWindow);
    ++n;
    total += ms;
    if (ms > max) max = ms;
}

double LatencyStats::percentile(double q) const {
    if (samples.empty()) return 0;
    // nth_element reorders its input, which would break the ring's age order.
    std::vector<float> copy(samples);
    const double count = static_cast<double>(copy.size());
    // Nearest rank: q 0.5 over 5 samples gives ceil(2.5) - 1 = 2, the middle one.
    double k = std::ceil(q * count) - 1;
    if (!(k >= 0)) k = 0;  // also catches NaN
    if (k > count - 1) k = count - 1;
    auto kth = copy.begin() + static_cast<std::ptrdiff_t>(k);
    std::nth_element(copy.begin(), kth, copy.end());
    return *kth;
}

std::string LatencyStats::json() const {
    std::string out = "{\"n\":" + std::to_string(n) + ",\"mean\":";
    append_fixed2(out, n == 0 ? 0.0 : total / static_cast<double>(n));
    out += ",\"p50\":";
    append_fixed2(out, percentile(0.5));
    out += ",\"p99\":";
    append_fixed2(out, percentile(0.99));
    out += ",\"max\":";
    append_fixed2(out, max);
    out += '}';
    return out;
}

}  // namespace zavo

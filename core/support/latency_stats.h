#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zavo {

// Durations in milliseconds: mean and maximum over everything added, percentiles over the
// last 2048. No lock of its own; the owner guards it.
struct LatencyStats {
    static constexpr uint16_t kWindow = 2048;

    std::vector<float> samples;
    uint16_t pos = 0;  // next slot to overwrite once samples is full
    uint64_t n = 0;
    double total = 0;
    double max = 0;

    void add(double ms);
    double percentile(double q) const;
    // {"n":..,"mean":..,"p50":..,"p99":..,"max":..}, numbers with two decimals, any locale.
    std::string json() const;
};

}  // namespace zavo

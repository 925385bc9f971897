/*
 * Known samples go into LatencyStats and its percentiles, totals and JSON text are compared
 * exactly or nearly so; a table then checks the computed sleep durations without sleeping through
 * them.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <string>

#include "core/support/latency_stats.h"
#include "core/support/sleep_ms.h"

using zavo::LatencyStats;

TEST(LatencyStats, SmallSets) {
    LatencyStats empty;
    EXPECT_EQ(empty.json(), R"({"n":0,"mean":0.00,"p50":0.00,"p99":0.00,"max":0.00})");

    LatencyStats s;
    for (double v : {4.0, 1.0, 3.0, 2.0}) s.add(v);
    // Percentiles pick a real sample and don't interpolate: 0.5 of 4 samples is the second
    // smallest, 2.0, where a midpoint would be 2.5.
    EXPECT_EQ(s.percentile(0.5), 2.0);
    EXPECT_EQ(s.percentile(0.99), 4.0);
    EXPECT_EQ(s.percentile(0.0), 1.0);
    EXPECT_EQ(s.percentile(std::nan("")), 1.0);
    EXPECT_EQ(s.json(), R"({"n":4,"mean":2.50,"p50":2.00,"p99":4.00,"max":4.00})");
}

TEST(LatencyStats, WindowForgetsOldestForPercentilesOnly) {
    LatencyStats s;
    s.add(1000.0);
    for (int i = 0; i < 2048; ++i) s.add(1.0);
    EXPECT_EQ(s.samples.size(), 2048u);
    // The 2049th sample overwrote slot 0, which held 1000, so slot 1 is next.
    EXPECT_EQ(s.pos, 1);
    EXPECT_EQ(s.percentile(1.0), 1.0);
    EXPECT_EQ(s.n, 2049u);
    EXPECT_EQ(s.max, 1000.0);
    EXPECT_NEAR(s.total / s.n, (1000.0 + 2048.0) / 2049.0, 1e-9);
}

// Every magnitude prints as printf's "%.2f" would, not as a stand-in value.
TEST(LatencyStats, JsonPrintsLargeValuesInFull) {
    LatencyStats s;
    s.add(1e300);
    // 1e300 prints 301 digits before the point, 304 characters in all.
    char max[400];
    std::snprintf(max, sizeof max, "%.2f", 1e300);
    EXPECT_NE(s.json().find(std::string("\"max\":") + max + "}"), std::string::npos) << s.json();
}

TEST(LatencyStats, JsonIgnoresTheLocale) {
    // This locale writes a decimal comma, which would break the JSON.
    if (std::setlocale(LC_NUMERIC, "de_DE.UTF-8") == nullptr) GTEST_SKIP() << "no de_DE locale";
    LatencyStats s;
    s.add(1.5);
    EXPECT_EQ(s.json(), R"({"n":1,"mean":1.50,"p50":1.50,"p99":1.50,"max":1.50})");
    std::setlocale(LC_NUMERIC, "C");
}

TEST(SleepMs, Durations) {
    using std::chrono::nanoseconds;
    struct Row { double ms; nanoseconds expected; };
    // 0.0000001 ms is a tenth of a nanosecond and rounds up to 1; 9.3e12 ms exceeds the 64-bit
    // range and saturates.
    const Row rows[] = {
        {0.0000001, nanoseconds(1)},
        {1.5, nanoseconds(1500000)},
        {0, nanoseconds(0)},
        {-5, nanoseconds(0)},
        {std::nan(""), nanoseconds(0)},
        {9.3e12, nanoseconds::max()},
        {INFINITY, nanoseconds::max()},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.ms);
        EXPECT_EQ(zavo::sleep_duration(row.ms), row.expected);
    }
    zavo::sleep_ms(-5);  // returns at once
}

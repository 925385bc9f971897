#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <string>

namespace zavo::platform {

// The durations of one kind of signpost interval, in power-of-two buckets of nanoseconds
// (bucket 0 holds 0 and 1 ns, bucket i holds [2^i, 2^(i+1)) ns).
struct TimingHistogram {
  static constexpr size_t kBuckets = 48;
  uint64_t count = 0;
  uint64_t total_ns = 0;
  uint64_t min_ns = 0;
  uint64_t max_ns = 0;
  std::array<uint64_t, kBuckets> buckets{};

  // An upper bound of the q-quantile (0 < q <= 1): the top of the bucket that holds it, capped
  // at the largest duration seen. 0 when nothing was recorded.
  uint64_t quantile_ns(double q) const;
};

struct SignpostHistogram;

// Signpost intervals of one (subsystem, category). Each interval's duration goes into the
// process-wide histogram of its name, which benchmarks read with timing_histogram(). Nothing
// is logged, so the intervals cost a clock read and a few atomic additions.
class Signposter {
 public:
  Signposter(std::string subsystem, std::string category);

  class Interval {
   public:
    Interval(Interval&& other) noexcept;
    Interval& operator=(Interval&&) = delete;
    Interval(const Interval&) = delete;
    ~Interval() { end(); }
    // Records the duration once; later calls do nothing.
    void end();

   private:
    friend class Signposter;
    Interval(SignpostHistogram* histogram, std::chrono::steady_clock::time_point start)
        : histogram_(histogram), start_(start) {}
    SignpostHistogram* histogram_;
    std::chrono::steady_clock::time_point start_;
  };

  // Thread-safe. The name should be a fixed text: every distinct name keeps a histogram.
  Interval begin(const std::string& name) const;
  // Adds a duration measured elsewhere.
  void record(const std::string& name, std::chrono::nanoseconds duration) const;

  const std::string& subsystem() const { return subsystem_; }
  const std::string& category() const { return category_; }

 private:
  std::string subsystem_;
  std::string category_;
};

// A copy of the histogram of the named intervals (empty when none was recorded).
TimingHistogram timing_histogram(const std::string& subsystem, const std::string& category,
                                 const std::string& name);
// Empties every histogram (benchmarks, between runs).
void reset_timing_histograms();

}  // namespace zavo::platform

/*
 * Collects the durations of named intervals in process-wide histograms. begin() and record() build
 * a key, find or create its histogram under the mutex, and the duration is then added with atomics
 * alone. timing_histogram() copies the counters into a plain struct, which works out the
 * quantiles. A reset empties histograms in place, so the pointers held by open intervals stay
 * valid.
 */
#include "platform/log/signpost.h"

#include <atomic>
#include <bit>
#include <map>
#include <memory>
#include <mutex>

namespace zavo::platform {

struct SignpostHistogram {
  std::atomic<uint64_t> count{0};
  std::atomic<uint64_t> total_ns{0};
  std::atomic<uint64_t> min_ns{UINT64_MAX};
  std::atomic<uint64_t> max_ns{0};
  std::array<std::atomic<uint64_t>, TimingHistogram::kBuckets> buckets{};

  void add(uint64_t ns) {
    // The bucket is the position of the highest set bit: 1000 has bit width 10 and goes to bucket
    // 9. Zero has width 0, and subtracting 1 would wrap, so 0 and 1 are handled apart.
    size_t bucket = ns < 2 ? 0 : static_cast<size_t>(std::bit_width(ns) - 1);
    // Durations of 2^48 ns (about 78 hours) and more share the last bucket.
    if (bucket >= TimingHistogram::kBuckets) bucket = TimingHistogram::kBuckets - 1;
    buckets[bucket].fetch_add(1, std::memory_order_relaxed);
    total_ns.fetch_add(ns, std::memory_order_relaxed);
    uint64_t seen = min_ns.load(std::memory_order_relaxed);
    // A failed exchange reloads `seen`, so the loop ends once another thread has stored a value at
    // least as small.
    while (ns < seen && !min_ns.compare_exchange_weak(seen, ns, std::memory_order_relaxed)) {
    }
    seen = max_ns.load(std::memory_order_relaxed);
    while (ns > seen && !max_ns.compare_exchange_weak(seen, ns, std::memory_order_relaxed)) {
    }
    // Counted last with release order: a reader that acquires this count also sees the buckets and
    // totals behind it, as long as no reset runs meanwhile.
    count.fetch_add(1, std::memory_order_release);
  }
};

namespace {

std::string key_of(const std::string& subsystem, const std::string& category,
                   const std::string& name) {
  // The control character keeps the parts apart; without it "ab" + "c" and "a" + "bc" would share
  // a key.
  return subsystem + '\x1f' + category + '\x1f' + name;
}

std::mutex g_mutex;
// Histograms are never freed, so an interval may hold its histogram's address.
std::map<std::string, std::unique_ptr<SignpostHistogram>>& histograms() {
  // Never deleted, so intervals that end during static destruction still find their histogram.
  static auto* map = new std::map<std::string, std::unique_ptr<SignpostHistogram>>;
  return *map;
}

SignpostHistogram* histogram_for(const std::string& key) {
  std::lock_guard lock(g_mutex);
  auto& slot = histograms()[key];
  if (!slot) slot = std::make_unique<SignpostHistogram>();
  return slot.get();
}

uint64_t nanoseconds(std::chrono::steady_clock::duration d) {
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(d).count();
  return ns < 0 ? 0 : static_cast<uint64_t>(ns);
}

}  // namespace

uint64_t TimingHistogram::quantile_ns(double q) const {
  if (count == 0) return 0;
  // Written as a negation so that NaN becomes 0 too.
  if (!(q > 0)) q = 0;
  if (q > 1) q = 1;
  // The rank is rounded to the nearest sample and is at least 1: with 4 samples, q = 0.25 gives
  // rank 1.
  uint64_t rank = static_cast<uint64_t>(q * static_cast<double>(count) + 0.5);
  if (rank == 0) rank = 1;
  uint64_t seen = 0;
  for (size_t i = 0; i < kBuckets; ++i) {
    seen += buckets[i];
    if (seen >= rank) {
      // Bucket i ends at 2^(i+1) - 1. The guard avoids a shift by 64, which is undefined.
      uint64_t top = i + 1 >= 64 ? UINT64_MAX : (uint64_t{1} << (i + 1)) - 1;
      return top < max_ns ? top : max_ns;
    }
  }
  return max_ns;
}

Signposter::Signposter(std::string subsystem, std::string category)
    : subsystem_(std::move(subsystem)), category_(std::move(category)) {}

Signposter::Interval::Interval(Interval&& other) noexcept
    : histogram_(other.histogram_), start_(other.start_) {
  other.histogram_ = nullptr;
}

void Signposter::Interval::end() {
  if (!histogram_) return;
  histogram_->add(nanoseconds(std::chrono::steady_clock::now() - start_));
  histogram_ = nullptr;
}

Signposter::Interval Signposter::begin(const std::string& name) const {
  // Looked up before the clock is read, so waiting for the mutex does not count towards the
  // interval.
  SignpostHistogram* histogram = histogram_for(key_of(subsystem_, category_, name));
  return Interval(histogram, std::chrono::steady_clock::now());
}

void Signposter::record(const std::string& name, std::chrono::nanoseconds duration) const {
  histogram_for(key_of(subsystem_, category_, name))
      ->add(duration.count() < 0 ? 0 : static_cast<uint64_t>(duration.count()));
}

TimingHistogram timing_histogram(const std::string& subsystem, const std::string& category,
                                 const std::string& name) {
  TimingHistogram out;
  const SignpostHistogram* h = nullptr;
  {
    std::lock_guard lock(g_mutex);
    auto it = histograms().find(key_of(subsystem, category, name));
    if (it == histograms().end()) return out;
    h = it->second.get();
  }
  out.count = h->count.load(std::memory_order_acquire);
  out.total_ns = h->total_ns.load(std::memory_order_relaxed);
  out.max_ns = h->max_ns.load(std::memory_order_relaxed);
  uint64_t min = h->min_ns.load(std::memory_order_relaxed);
  out.min_ns = out.count == 0 || min == UINT64_MAX ? 0 : min;
  for (size_t i = 0; i < TimingHistogram::kBuckets; ++i)
    out.buckets[i] = h->buckets[i].load(std::memory_order_relaxed);
  return out;
}

void reset_timing_histograms() {
  // The lock holds the map still but does not hold back add(), so call this while nothing records.
  std::lock_guard lock(g_mutex);
  for (auto& [key, h] : histograms()) {
    h->count = 0;
    h->total_ns = 0;
    h->min_ns = UINT64_MAX;
    h->max_ns = 0;
    for (auto& b : h->buckets) b = 0;
  }
}

}  // namespace zavo::platform

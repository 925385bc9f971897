#pragma once

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

namespace zavo::bench {

// The console table, and each run's adjusted real time for the ratios after it.
class TimeReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& run : runs)
      if (!run.error_occurred) ns_[run.benchmark_name()] = run.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
  // The first run whose name starts with `prefix`; 0 when none ran.
  double time(const char* prefix) const {
    for (const auto& [name, t] : ns_)
      if (name.rfind(prefix, 0) == 0) return t;
    return 0.0;
  }

 private:
  std::map<std::string, double> ns_;
};

}  // namespace zavo::bench

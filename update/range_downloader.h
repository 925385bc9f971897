#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "update/update_clock.h"

namespace zavo::update {

// Fetches one large file as up to eight byte ranges at once, each written in place with
// positional writes. With `resumes`, per-range checkpoint files ("<dest>.range-<i>", the next
// offset as decimal text) let a later run continue. One instance serves one run().
//
//   RangeDownloader dl(url, size, /*resumes=*/true, /*requestTimeout=*/30,
//                      [](int64_t bytes) { /* any thread */ });
//   if (!dl.run(dest, cancel)) { /* no range support: fetch it whole instead */ }
class RangeDownloader {
 public:
  struct Failure : std::runtime_error {
    enum class Kind {
      response,           // a status outside 200-299 (`status`; 0 for a non-HTTP answer)
      rangeNotSupported,  // a 2xx that is not the requested 206 range of `size`
      interrupted,        // a range ended before its last byte
      incomplete,         // every range ended, yet the byte count differs from `size`
      fileWriteUnknown,   // the destination or a checkpoint could not be written
    };
    Failure(Kind k, int64_t s = 0);
    Kind kind;
    int64_t status;
  };
  using Report = std::function<void(int64_t received)>;

  RangeDownloader(std::string url, int64_t size, bool resumes, double requestTimeout,
                  Report report, UpdateClock& clock = system_update_clock());

  // True when every byte arrived; false when the server does not honour ranges (the
  // destination and every checkpoint are then removed). Throws on every other failure, and
  // with the cancellation error when `cancel` fires; the files then stay for a resume.
  bool run(const std::filesystem::path& destination, const CancelPtr& cancel = nullptr);

  // The User-Agent every range request sends; the updater's own when never set.
  void setUserAgent(std::string agent) { userAgent_ = std::move(agent); }

  // The URLs ranked by a short throughput probe of each (the first MiB), fastest first;
  // failed probes last, in input order.
  static std::vector<std::string> orderBySpeed(const std::vector<std::string>& urls);

  static constexpr int64_t kMaxSegments = 8;
  static constexpr int64_t kResumeSegment = 4 * 1024 * 1024;

 private:
  struct SegmentInterrupted;
  void fetch(int64_t start, int64_t end, const std::optional<std::filesystem::path>& checkpoint,
             const CancelPtr& cancel);
  void request(int64_t from, int64_t to, const CancelPtr& cancel);
  void save(int64_t value, const std::optional<std::filesystem::path>& checkpoint);
  static double probe(const std::string& url);

  std::string url_;
  std::string userAgent_;
  int64_t size_;
  bool resumes_;
  double requestTimeout_;
  Report report_;
  UpdateClock& clock_;
  std::mutex lock_;  // guards received_
  int64_t received_ = 0;
  int descriptor_ = -1;
};

// "bytes 0-99/1000" → {0, 99, 1000}; nothing for any other form (including "*").
struct ContentRange {
  int64_t start, end, total;
};
std::optional<ContentRange> parseContentRange(const std::string& value);

}  // namespace zavo::update

/*
 * Downloads a file of known size as byte ranges fetched in parallel, each written at its own
 * offset through one shared descriptor. run splits the size into segments and starts a thread for
 * each unfinished one; fetch retries a segment, request streams it, and save records progress for
 * a later resume. Failures travel up as exceptions, except that a server without range support
 * makes run return false after deleting its files. descriptor_ and received_ belong to the object,
 * so two calls of run on it must not overlap. orderBySpeed is separate and ranks URLs by a short
 * trial download.
 */
#include "update/range_downloader.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <numeric>
#include <thread>

#include "platform/http/http.h"
#include "platform/sys/replace_file.h"
#include "update/atomic_file.h"
#include "update/hedged.h"
#include "update/update_endpoints.h"

namespace zavo::update {
namespace {

namespace http = platform::http;
using Failure = RangeDownloader::Failure;

constexpr int64_t kSingleBelow = 8 * 1024 * 1024;
constexpr int64_t kFewBelow = 32 * 1024 * 1024;
constexpr int64_t kProbeBytes = 1024 * 1024;

std::string failure_text(Failure::Kind k, int64_t status) {
  switch (k) {
    case Failure::Kind::response: return "服务器返回 HTTP " + std::to_string(status) + "。";
    case Failure::Kind::rangeNotSupported: return "服务器不支持分段下载。";
    case Failure::Kind::interrupted: return "下载中断，请重试。";
    case Failure::Kind::incomplete: return "下载不完整，请重试。";
    case Failure::Kind::fileWriteUnknown: return "无法写入下载文件。";
  }
  return {};
}

// Accepts an optional sign and digits up to the end of the string, nothing else: "12 " and "+"
// give no value.
std::optional<int64_t> parse_decimal(const std::string& s) {
  size_t i = 0;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  if (i == s.size()) return std::nullopt;
  int64_t v = 0;
  for (; i < s.size(); ++i) {
    if (s[i] < '0' || s[i] > '9') return std::nullopt;
    const int d = s[i] - '0';
    // Tests before multiplying, so v cannot overflow. For v = 922337203685477580 the digit 7
    // passes and yields INT64_MAX, while 8 lowers the limit by one and is refused.
    if (v > (INT64_MAX - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return negative ? -v : v;
}

std::optional<int64_t> existing_length(const std::filesystem::path& p) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(p, ec)) return std::nullopt;
  const auto n = std::filesystem::file_size(p, ec);
  if (ec) return std::nullopt;
  return static_cast<int64_t>(n);
}

// An exception_ptr can be inspected only by rethrowing it. e must not be null, which the callers
// ensure by testing or setting it first.
bool is_failure(const std::exception_ptr& e, Failure::Kind kind) {
  try {
    std::rethrow_exception(e);
  } catch (const Failure& f) {
    return f.kind == kind;
  } catch (...) {
  }
  return false;
}

bool is_client_error(const std::exception_ptr& e) {
  try {
    std::rethrow_exception(e);
  } catch (const Failure& f) {
    return f.kind == Failure::Kind::response && f.status >= 400 && f.status <= 499;
  } catch (...) {
  }
  return false;
}

}  // namespace

// Carries the first byte not yet written, so that fetch can continue from there, together with the
// reason the transfer stopped.
struct RangeDownloader::SegmentInterrupted {
  int64_t position;
  std::exception_ptr cause;
};

RangeDownloader::Failure::Failure(Kind k, int64_t s)
    : std::runtime_error(failure_text(k, s)), kind(k), status(s) {}

std::optional<ContentRange> parseContentRange(const std::string& value) {
  std::vector<std::string> pieces;
  std::string cur;
  for (char c : value) {
    if (c == ' ' || c == '-' || c == '/') {
      if (!cur.empty()) pieces.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  if (!cur.empty()) pieces.push_back(cur);
  if (pieces.size() != 4 || pieces[0] != "bytes") return std::nullopt;
  auto a = parse_decimal(pieces[1]), b = parse_decimal(pieces[2]), t = parse_decimal(pieces[3]);
  if (!a || !b || !t) return std::nullopt;
  return ContentRange{*a, *b, *t};
}

RangeDownloader::RangeDownloader(std::string url, int64_t size, bool resumes,
                                 double requestTimeout, Report report, UpdateClock& clock)
    : url_(std::move(url)),
      size_(size),
      resumes_(resumes),
      requestTimeout_(requestTimeout),
      report_(std::move(report)),
      clock_(clock) {}

bool RangeDownloader::run(const std::filesystem::path& destination, const CancelPtr& cancel) {
  int64_t existing = existing_length(destination).value_or(0);
  // Without resuming, old content is truncated on opening. When resuming it must stay, because
  // checkpoints refer to bytes already in the file.
  descriptor_ = zavo::sys::open_user_file(destination.string(), O_WRONLY | O_CREAT | (resumes_ ? 0 : O_TRUNC),
                                          0644, /*follow=*/false);
  if (descriptor_ < 0) throw Failure(Failure::Kind::fileWriteUnknown);
  auto close_file = [&] {
    if (descriptor_ >= 0) ::close(descriptor_);
    // Resetting to -1 makes a second call harmless; the number could by then belong to another
    // open file.
    descriptor_ = -1;
  };
  // A leftover longer than the file would survive the resume as trailing bytes.
  if (resumes_ && existing > size_ && size_ >= 0) {
    if (::ftruncate(descriptor_, size_) != 0) {
      close_file();
      throw Failure(Failure::Kind::fileWriteUnknown);
    }
    existing = size_;
  }
  // Nothing to fetch: the (now empty) file is complete.
  if (size_ <= 0) {
    close_file();
    if (size_ < 0) throw Failure(Failure::Kind::incomplete);
    if (report_) report_(0);
    return true;
  }

  int64_t segment = kResumeSegment;
  if (!resumes_) {
    // Below 8 MiB one request is used, below 32 MiB one per full kResumeSegment, and above that
    // kMaxSegments. kResumeSegment must not exceed kSingleBelow, or count could be 0 in the
    // division below.
    const int64_t count = size_ < kSingleBelow ? 1 : size_ < kFewBelow ? size_ / kResumeSegment
                                                                        : kMaxSegments;
    // Rounded up so that count segments cover the file: 10 bytes in 3 segments gives 4, hence
    // ranges 0-3, 4-7 and 8-9.
    segment = (size_ + count - 1) / count;
  }
  struct Plan {
    int64_t start, end, cursor;
    std::filesystem::path checkpoint;
  };
  std::vector<Plan> plan;
  const int64_t segments = (size_ + segment - 1) / segment;
  for (int64_t i = 0; i < segments; ++i) {
    Plan p;
    p.start = i * segment;
    p.end = std::min(p.start + segment, size_) - 1;
    p.cursor = p.start;
    p.checkpoint = destination.string() + ".range-" + std::to_string(i);
    if (resumes_) {
      if (auto text = read_small_file(p.checkpoint, 64)) {
        // A checkpoint holds the absolute offset of the next byte. For segment 4-7, 6 resumes with
        // two bytes left and 8 means complete. A value outside the segment or beyond the file's
        // old length is ignored, and the segment starts over.
        if (auto v = parse_decimal(*text); v && *v >= p.start && *v <= p.end + 1 && *v <= existing)
          p.cursor = *v;
      }
    }
    plan.push_back(p);
  }
  {
    std::lock_guard<std::mutex> lock(lock_);
    received_ = 0;
    for (const auto& p : plan) received_ += p.cursor - p.start;
  }
  if (report_) report_(received_);

  // Up to eight segments at once, started in plan order; the first failure cancels the rest.
  auto group = child_token(cancel);
  std::mutex m;  // guards running, failure
  std::condition_variable cv;
  int running = 0;
  std::exception_ptr failure;
  std::vector<std::thread> threads;
  for (const auto& p : plan) {
    // A cursor one past the end marks a segment finished in an earlier run; its bytes are already
    // counted in received_.
    if (p.cursor > p.end) continue;
    {
      std::unique_lock<std::mutex> lk(m);
      cv.wait(lk, [&] { return running < kMaxSegments || failure; });
      if (failure) break;
      ++running;
    }
    std::optional<std::filesystem::path> checkpoint;
    if (resumes_) checkpoint = p.checkpoint;
    // p is captured by value because the loop moves on, while m, cv, running and failure are
    // captured by reference and must outlive the threads. Errors are caught because an exception
    // leaving a std::thread ends the program.
    threads.emplace_back([this, p, checkpoint, group, &m, &cv, &running, &failure] {
      std::exception_ptr error;
      try {
        fetch(p.cursor, p.end, checkpoint, group);
      } catch (...) {
        error = std::current_exception();
      }
      std::lock_guard<std::mutex> lk(m);
      --running;
      // Only the first error is kept. Those that follow are mostly the result of cancelling the
      // group and would hide the real cause.
      if (error && !failure) {
        failure = error;
        group->cancel();
      }
      cv.notify_all();
    });
  }
  for (auto& t : threads) t.join();

  if (!failure) {
    int64_t got;
    {
      std::lock_guard<std::mutex> lock(lock_);
      got = received_;
    }
    close_file();
    if (got != size_) throw Failure(Failure::Kind::incomplete);
    return true;
  }
  // The caller's own token is tested, since group is cancelled after any failure. False tells the
  // caller that ranges don't work here; the partial file and its checkpoints are removed so that
  // no later resume picks them up.
  if (is_failure(failure, Failure::Kind::rangeNotSupported) && !(cancel && cancel->cancelled())) {
    close_file();
    std::error_code ec;
    std::filesystem::remove(destination, ec);
    for (const auto& p : plan) std::filesystem::remove(p.checkpoint, ec);
    return false;
  }
  close_file();
  std::rethrow_exception(failure);
}

void RangeDownloader::fetch(int64_t start, int64_t end,
                            const std::optional<std::filesystem::path>& checkpoint,
                            const CancelPtr& cancel) {
  int64_t next = start;
  int attempt = 0;
  while (true) {
    if (cancel && cancel->cancelled()) ReleaseMirror::throwCancellation();
    try {
      request(next, end, cancel);
      // end + 1 marks the segment as complete. A Failure thrown by save is not a
      // SegmentInterrupted, so it leaves fetch without a retry.
      save(end + 1, checkpoint);
      return;
    } catch (const SegmentInterrupted& si) {
      save(si.position, checkpoint);
      next = si.position;
      if (is_failure(si.cause, Failure::Kind::rangeNotSupported)) std::rethrow_exception(si.cause);
      // Allows three retries, with sleeps of 1, 2 and 3, so at most four requests per segment. The
      // count isn't reset by progress. A 4xx status gives up at once, as repeating the same
      // request is unlikely to help.
      if (attempt <= 2 && !(cancel && cancel->cancelled()) && !is_client_error(si.cause)) {
        clock_.sleep(attempt + 1, cancel);
        ++attempt;
        continue;
      }
      std::rethrow_exception(si.cause);
    }
  }
}

void RangeDownloader::request(int64_t from, int64_t to, const CancelPtr& cancel) {
  http::Request req;
  req.url = url_;
  req.idle_timeout = requestTimeout_;
  req.total_timeout = http::deadline_for(to - from + 1);
  // Ranges are inclusive at both ends. The identity encoding matters because compressed data would
  // not match the file offsets used for writing.
  req.headers = {{"Range", "bytes=" + std::to_string(from) + "-" + std::to_string(to)},
                 {"Accept-Encoding", "identity"},
                 {"User-Agent", userAgent_.empty() ? AppUpdater::userAgent() : userAgent_}};
  req.cancel = cancel;
  int64_t position = from;
  std::exception_ptr recorded;
  auto result = http::stream(
      req,
      [&](const http::Response& r) {
        auto range = parseContentRange(r.header("Content-Range").value_or(""));
        // The reply must match the request exactly, including the total size. A plain 200 would
        // send the file from byte 0, which would then be written at offset from.
        if (r.status == 206 && range && range->start == position && range->end == to &&
            range->total == size_)
          return true;
        recorded = std::make_exception_ptr(
            r.status >= 200 && r.status <= 299 ? Failure(Failure::Kind::rangeNotSupported)
                                               : Failure(Failure::Kind::response, r.status));
        return false;
      },
      [&](const char* data, size_t length) {
        // Bytes past the range are not ours: the transfer stops once the range is complete.
        const int64_t n = std::min<int64_t>(static_cast<int64_t>(length), to - position + 1);
        if (n <= 0) return false;
        const ssize_t written = ::pwrite(descriptor_, data, static_cast<size_t>(n), position);
        if (written != n) {
          recorded = std::make_exception_ptr(Failure(Failure::Kind::fileWriteUnknown));
          return false;
        }
        // Advances only after a full write, so position never covers bytes that pwrite did not
        // confirm; a retry starts there and counts nothing twice.
        position += n;
        int64_t total;
        {
          std::lock_guard<std::mutex> lock(lock_);
          received_ += n;
          total = received_;
        }
        // Runs on the segment threads outside lock_, so report_ can be entered by several at once
        // and totals may arrive out of order.
        if (report_) report_(total);
        return position <= to;
      });
  // Completeness is judged by position and not by result, because the callback itself stops the
  // transfer after the last byte.
  if (position == to + 1) return;
  std::exception_ptr cause = recorded;
  if (!cause && result.error) cause = std::make_exception_ptr(*result.error);
  if (!cause) cause = std::make_exception_ptr(Failure(Failure::Kind::interrupted));
  throw SegmentInterrupted{position, cause};
}

void RangeDownloader::save(int64_t value, const std::optional<std::filesystem::path>& checkpoint) {
  if (!checkpoint) return;
  // Flush first, so that a checkpoint never claims bytes that are not on disk yet.
  if (::fsync(descriptor_) != 0) throw Failure(Failure::Kind::fileWriteUnknown);
  if (!write_file_atomically(*checkpoint, std::to_string(value)))
    throw Failure(Failure::Kind::fileWriteUnknown);
}

// Returns bytes per second including connection time, or -1 on failure: 1 MiB in 0.5 s gives
// 2097152.
double RangeDownloader::probe(const std::string& url) {
  http::Request req;
  req.url = url;
  req.idle_timeout = 5;
  req.total_timeout = 5;
  // The range is exactly kProbeBytes long, bytes 0 to 1048575, so the two must be changed
  // together.
  req.headers = {{"Range", "bytes=0-1048575"}, {"User-Agent", AppUpdater::userAgent()}};
  int64_t bytes = 0;
  bool capped = false;
  const auto t0 = std::chrono::steady_clock::now();
  // A server that ignores the range would send the whole file: the first MiB is enough.
  auto r = http::stream(req, [](const http::Response& resp) { return resp.status >= 200 && resp.status <= 299; },
                        [&](const char*, size_t n) {
                          bytes += static_cast<int64_t>(n);
                          if (bytes >= kProbeBytes) {
                            bytes = std::min(bytes, kProbeBytes);
                            capped = true;
                            return false;
                          }
                          return true;
                        });
  // Stopping at the cap can make the result look failed, so a capped transfer still counts as a
  // success.
  if (!r.ok() && !capped) return -1;
  if (r.response.status < 200 || r.response.status > 299) return -1;
  const double elapsed = std::max(
      0.001, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  return static_cast<double>(bytes) / elapsed;
}

std::vector<std::string> RangeDownloader::orderBySpeed(const std::vector<std::string>& urls) {
  if (urls.size() < 2) return urls;
  // Sized before the threads start, so each writes only its own element and no lock is needed.
  std::vector<double> speed(urls.size(), -1);
  std::vector<std::thread> probes;
  for (size_t i = 0; i < urls.size(); ++i)
    probes.emplace_back([&, i] { speed[i] = probe(urls[i]); });
  for (auto& t : probes) t.join();
  std::vector<size_t> order(urls.size());
  std::iota(order.begin(), order.end(), 0);
  // Speeds of -1, 500 and 900 order the URLs as third, second, first. Failed URLs stay in the list
  // at the end, and the stable sort keeps ties in the given order.
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return speed[a] > speed[b]; });
  std::vector<std::string> out;
  for (size_t i : order) out.push_back(urls[i]);
  return out;
}

}  // namespace zavo::update

// The ranged download check: a 20 MiB payload from a loopback server that serves byte ranges,
// breaks chosen segments off once, or ignores ranges; the downloader must reassemble, resume
// and fall back.
#include <QUuid>

#include <algorithm>
#include <atomic>
#include <climits>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>

#include "platform/http/testing/loopback_server.h"
#include "settings/selfcheck/self_check.h"
#include "update/range_downloader.h"

namespace zavo::settings::selfcheck {

namespace fs = std::filesystem;

namespace {

// Runs the downloader three times against a local server: undisturbed, with two segments broken
// off, and with ranges ignored. Each run resets the server state under its lock, while the route
// handler reads that state from the connection threads. The runs share one target path, so a file
// from one is still there when the next begins, and the last run expects it gone.
constexpr int64_t kPayloadSize = 20971520;

std::shared_ptr<const std::string> makePayload() {
  auto p = std::make_shared<std::string>(static_cast<size_t>(kPayloadSize), '\0');
  // Marks the start of each of the 5120 blocks of 4096 bytes; block 1 gets 31, block 9 gets 279 %
  // 256 = 23. Neighbouring blocks differ, so swapped ones show.
  for (int64_t k = 0; k < kPayloadSize / 4096; ++k)
    (*p)[static_cast<size_t>(k * 4096)] = static_cast<char>((31 * k) % 256);
  return p;
}

// The server's state, read and changed under one lock by the connection threads.
struct RangeServerState {
  std::mutex lock;
  std::shared_ptr<const std::string> payload;
  bool supportsRange = true;
  // First byte positions of the segments to break; an entry is erased when it is used.
  std::set<int64_t> dropOnce;
  long requests = 0;
};

struct Outcome {
  bool ok = true;
  // What run() returned: the checks expect true after a segmented download and false after the
  // fallback.
  bool flag = false;
  std::string error;
  std::string text() const {
    return ok ? std::string("success(") + (flag ? "true" : "false") + ")" : "failure(" + error + ")";
  }
};

std::string readWhole(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace

// Takes "bytes=first-last" with both ends included. For a size of 100, "bytes=0-99" is accepted
// and "bytes=0-100" is not.
std::optional<std::pair<int64_t, int64_t>> parseRangeHeader(const std::string& header,
                                                            int64_t size) {
  const std::string prefix = "bytes=";
  if (header.compare(0, prefix.size(), prefix) != 0) return std::nullopt;
  std::vector<std::string> pieces;
  std::string piece;
  // The added "-" closes the last piece. Empty pieces are dropped, so open forms such as
  // "bytes=5-" or "bytes=-5" yield one piece and are refused.
  for (char c : header.substr(prefix.size()) + "-") {
    if (c != '-') {
      piece += c;
      continue;
    }
    if (!piece.empty()) pieces.push_back(piece);
    piece.clear();
  }
  if (pieces.size() != 2) return std::nullopt;
  int64_t v[2];
  for (int i = 0; i < 2; ++i) {
    const std::string& t = pieces[static_cast<size_t>(i)];
    // Eighteen digits fit in 64 bits, so stoll cannot overflow.
    if (t.size() > 18 || !std::all_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; }))
      return std::nullopt;
    v[i] = std::stoll(t);
  }
  if (v[1] < v[0] || v[1] >= size) return std::nullopt;
  return std::make_pair(v[0], v[1]);
}

void checkRangeDownloader(const fs::path& work) {
  RangeServerState state;
  const auto payload = makePayload();
  testing::LoopbackServer server;
  server.route("/model.gguf", [&state](const testing::ServedRequest& req) {
    std::shared_ptr<const std::string> body;
    bool ranges = false;
    {
      std::lock_guard<std::mutex> l(state.lock);
      ++state.requests;
      // The shared pointer is copied under the lock, which is then released before the payload is
      // sliced.
      body = state.payload;
      ranges = state.supportsRange;
    }
    const int64_t size = static_cast<int64_t>(body->size());
    testing::Reply reply;
    reply.headers.emplace_back("Cache-Control", "no-store");
    const auto header = req.header("Range");
    const auto range = ranges && header ? parseRangeHeader(*header, size) : std::nullopt;
    // A missing header, a refused one and switched-off ranges all end here, with the whole
    // payload.
    if (!range) {
      reply.shared_body = body;
      return reply;
    }
    const auto [first, last] = *range;
    reply.status = 206;
    reply.headers.emplace_back("Content-Range", "bytes " + std::to_string(first) + "-" +
                                                    std::to_string(last) + "/" +
                                                    std::to_string(size));
    reply.shared_body = std::make_shared<const std::string>(
        body->substr(static_cast<size_t>(first), static_cast<size_t>(last - first + 1)));
    bool drop = false;
    {
      std::lock_guard<std::mutex> l(state.lock);
      // Testing and erasing in one locked step means that a segment is broken for one request
      // alone, even if two arrive together.
      drop = state.dropOnce.erase(first) > 0;
    }
    // For a request of bytes 0 to 8388607 the connection ends after 4194304.
    if (drop) {
      // half of the segment, then the connection goes
      reply.drop_after = (last - first + 1) / 2;
      reply.drop_times = INT_MAX;
    }
    return reply;
  });

  const fs::path target =
      work / ("range-check-" + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toStdString() + ".bin");
  struct Remove {
    fs::path p;
    ~Remove() {
      // The error_code form does not throw, which matters in a destructor, and a missing file is
      // fine.
      std::error_code ec;
      fs::remove(p, ec);
    }
  } remove{target};

  std::atomic<int64_t> lastReport{0};
  auto download = [&](bool supportsRange, std::set<int64_t> dropOnce) {
    {
      std::lock_guard<std::mutex> l(state.lock);
      state.payload = payload;
      state.supportsRange = supportsRange;
      state.dropOnce = std::move(dropOnce);
      state.requests = 0;
    }
    // Reset, or the previous run's maximum would pass for this one's.
    lastReport = 0;
    Outcome o;
    try {
      // the largest value reported; the downloader reports from its own threads
      update::RangeDownloader dl(server.url("/model.gguf"), kPayloadSize, false, 30,
                                 [&lastReport](int64_t bytes) {
                                   int64_t seen = lastReport.load();
                                   // A failed exchange reloads `seen`: with 300 to store over 100,
                                   // another thread's 200 leads to a retry, its 400 ends the loop.
                                   while (bytes > seen && !lastReport.compare_exchange_weak(seen, bytes)) {
                                   }
                                 });
      o.flag = dl.run(target);
    } catch (const std::exception& e) {
      o.ok = false;
      o.error = e.what();
    }
    return o;
  };

  Outcome o = download(true, {});
  if (!(o.ok && o.flag) || readWhole(target) != *payload || lastReport.load() != kPayloadSize)
    throw CheckFailure("ZavoSettings", "segmented download did not reassemble the file: " + o.text());

  o = download(true, {0, 8388608});
  long requests = 0;
  {
    std::lock_guard<std::mutex> l(state.lock);
    requests = state.requests;
  }
  // Correct bytes do not tell how the gaps were filled, so the exact number of requests is
  // compared too.
  if (!(o.ok && o.flag) || readWhole(target) != *payload || requests != 7)
    throw CheckFailure("ZavoSettings", "interrupted segments were not resumed: " + o.text() + ", " +
                                           std::to_string(requests) + " requests");

  o = download(false, {});
  // Falling back counts as success with the flag false, and the second run's file must no longer
  // be at the target.
  if (!(o.ok && !o.flag) || fs::exists(target))
    throw CheckFailure("ZavoSettings",
                       "server without Range support did not fall back: " + o.text());
}

}  // namespace zavo::settings::selfcheck

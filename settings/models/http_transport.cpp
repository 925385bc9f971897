/*
 * Fetches model files over HTTP, either whole, as a small in-memory body, or in ranges, and names
 * the URLs to try and their order. Each request gets its own bridge thread that passes the
 * caller's cancellation on to the HTTP client, and client errors come back through one translation
 * into Cancelled or a runtime error. URLs are built from one shared host table that is read again
 * at each call. The ranged path has a real form and a stub, chosen at build time; the stub reports
 * that ranges are unsupported, so the caller falls back to a whole download.
 */
#include "settings/models/http_transport.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <mutex>
#include <thread>

#include "platform/http/http.h"
#ifdef ZAVO_MODELS_ROUTED
#include "update/range_downloader.h"
#endif

namespace zavo::settings::models {
namespace fs = std::filesystem;
namespace http = platform::http;

#ifndef ZAVO_MODEL_HUB
// One guard covers both macros, so a build that sets ZAVO_MODEL_HUB has to set ZAVO_RELEASE_MIRROR
// as well.
#define ZAVO_MODEL_HUB "https://huggingface.co"
#define ZAVO_RELEASE_MIRROR "https://dl.zavo.invalid/"
#endif

ModelHosts& ModelHosts::current() {
  // The values follow the field order of ModelHosts. The reference handed out is mutable, and a
  // change shows in the next URL built.
  static ModelHosts hosts{ZAVO_MODEL_HUB, ZAVO_RELEASE_MIRROR, "https://api.github.com", "https://github.com", "zavo"};
  return hosts;
}

namespace {

// Carries our cancellation into the client's token for the length of one request.
struct CancelBridge {
  // Shared, because the request holds the token too.
  std::shared_ptr<http::CancelToken> token = std::make_shared<http::CancelToken>();
  std::atomic<bool> done{false};
  std::thread watcher;
  explicit CancelBridge(const CancelToken& cancel) {
    // The token and the flag are declared before the thread, so both exist when it starts. The
    // lambda keeps `this`, so a bridge has to stay where it was built; `cancel` is copied.
    watcher = std::thread([this, cancel] {
      while (!done.load()) {
        if (cancel.cancelled()) {
          token->cancel();
          return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    });
  }
  ~CancelBridge() {
    // The flag has to be set before the join, or the watcher would loop on. The join can wait out
    // one 20 ms sleep, and destroying a thread that is still joinable would end the program.
    done = true;
    watcher.join();
  }
};

std::vector<http::Header> headersWithAgent(const std::string& agent,
                                           const std::vector<std::pair<std::string, std::string>>& extra = {}) {
  // libcurl sends no User-Agent of its own, and the code host refuses requests without one.
  std::vector<http::Header> h{{"User-Agent", agent}};
  // Extra headers are appended, so they add to the User-Agent entry and do not replace it.
  for (const auto& [k, v] : extra) h.push_back({k, v});
  return h;
}

[[noreturn]] void raise(const http::Error& e, const CancelToken& cancel) {
  // Both sides must agree: a cancelled request that the caller did not cancel is reported as an
  // ordinary error.
  if (e.code == http::ErrorCode::cancelled && cancel.cancelled()) throw Cancelled();
  throw std::runtime_error(e.what());
}

}  // namespace

std::vector<std::string> HttpModelTransport::orderedModelURLs(const std::string& repo, const std::string& revision,
                                                              const std::string& remotePath,
                                                              const std::string& sha256) {
  const ModelHosts& h = ModelHosts::current();
  std::string hub = h.hub + "/" + repo + "/resolve/" + revision + "/" + remotePath;
  // The mirror is addressed by content hash alone, so repo and revision play no part in it. The
  // base has to end in "/".
  std::string mirror = h.mirror + "blob/" + sha256;
  // Just "mirror" swaps the order; "auto", "hub" and any other text put the hub first.
  if (modelRoute == "mirror") return {mirror, hub};
  return {hub, mirror};
}

std::vector<std::string> HttpModelTransport::orderBySpeed(const std::vector<std::string>& urls, const CancelToken&) {
  // The route probe belongs to the network routes; until it is wired in, the order stands.
  return urls;
}

std::vector<std::string> HttpModelTransport::orderedResourceURLs(const std::string& github, const std::string& mirror) {
  return {github, mirror};
}

HttpResult HttpModelTransport::get(const std::string& url, const fs::path& destination, int64_t maxSize,
                                   const ByteProgress& progress, const CancelToken& cancel) {
  // O_EXCL makes an existing destination an error, so the caller clears leftovers first. After a
  // failed request the file stays on disk, partly written or empty.
  int fd = ::open(destination.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0)
    throw fs::filesystem_error("cannot create the download file", destination,
                               std::error_code(errno, std::generic_category()));
  CancelBridge bridge(cancel);
  http::Request req;
  req.url = url;
  req.headers = headersWithAgent(userAgent);
  req.idle_timeout = 60;
  req.total_timeout = http::deadline_for(maxSize);
  req.cancel = bridge.token;
  int status = 0;
  int64_t written = 0;
  bool oversized = false, writeFailed = false;
  auto result = http::stream(
      req,
      [&](const http::Response& r) {
        status = static_cast<int>(r.status);
        return status == 200;  // any other answer is judged by its status, not its body
      },
      [&](const char* data, size_t size) {
        // Checked before writing: with maxSize 100 and 90 bytes written, a chunk of 20 is refused
        // whole, while a chunk of 10 still fits.
        if (written + static_cast<int64_t>(size) > maxSize) {
          oversized = true;
          return false;
        }
        size_t off = 0;
        // write() may take just part of the chunk, so the loop goes on from `off`; an interrupted
        // call is simply repeated.
        while (off < size) {
          ssize_t n = ::write(fd, data + off, size - off);
          if (n < 0) {
            if (errno == EINTR) continue;
            writeFailed = true;
            return false;
          }
          off += static_cast<size_t>(n);
        }
        written += static_cast<int64_t>(size);
        progress(written);
        return true;
      });
  ::close(fd);
  // Our own reasons for stopping come first, because a callback that returned false can also make
  // the request itself look failed.
  if (oversized) throw Failure(Failure::Kind::integrity);
  if (writeFailed) throw fs::filesystem_error("cannot write the download file", destination,
                                              std::make_error_code(std::errc::io_error));
  // A 404, for example, stops the transfer in the header callback, so it is returned here before
  // the result is checked for errors. Status 0 means that no response head arrived.
  if (status != 0 && status != 200) return {status};
  if (!result.ok()) raise(*result.error, cancel);
  return {static_cast<int>(result.response.status)};
}

ModelTransport::Small HttpModelTransport::fetchSmall(const std::string& url,
                                                     const std::vector<std::pair<std::string, std::string>>& headers,
                                                     double timeoutSeconds, const CancelToken& cancel) {
  CancelBridge bridge(cancel);
  http::Request req;
  req.url = url;
  req.headers = headersWithAgent(userAgent, headers);
  req.idle_timeout = timeoutSeconds;
  req.total_timeout = timeoutSeconds;
  // 4 << 20 is 4,194,304 bytes, the most this in-memory answer may hold.
  req.max_body_bytes = 4 << 20;
  req.cancel = bridge.token;
  auto result = http::fetch(req);
  if (!result.ok()) raise(*result.error, cancel);
  // The status is passed on unjudged, so the caller has to check it.
  return {static_cast<int>(result.response.status), std::move(result.body)};
}

#ifdef ZAVO_MODELS_ROUTED
ModelTransport::Ranged HttpModelTransport::ranged(const std::string& url, const fs::path& destination, int64_t size,
                                                  const ByteProgress& progress, const CancelToken& cancel,
                                                  bool resumes, double timeoutSeconds) {
  CancelBridge bridge(cancel);
  using RD = update::RangeDownloader;
  try {
    // Segments report from their own threads: the caller sees one call at a time, never going back.
    std::mutex serial;
    // Starting at -1 lets a first report of 0 through. Reports of 5, 9, 7 reach the caller as 5,
    // 9. The lock is held during the callback, so a slow one holds up the other segments.
    int64_t highest = -1;
    RD dl(url, size, resumes, timeoutSeconds, [&](int64_t n) {
      std::lock_guard<std::mutex> hold(serial);
      if (n <= highest) return;
      highest = n;
      if (progress) progress(n);
    });
    dl.setUserAgent(userAgent);
    return dl.run(destination, bridge.token) ? Ranged::complete : Ranged::rangesUnsupported;
  } catch (const RD::Failure& f) {
    // Asked first, since a cancelled download can surface as any kind of failure.
    if (cancel.cancelled()) throw Cancelled();
    if (f.kind == RD::Failure::Kind::response) throw Failure(Failure::Kind::response, static_cast<int>(f.status));
    if (f.kind == RD::Failure::Kind::incomplete) throw Failure(Failure::Kind::integrity);
    throw std::runtime_error(f.what());
  } catch (const Failure&) {
    throw;
  } catch (const std::exception& e) {
    if (cancel.cancelled()) throw Cancelled();
    throw std::runtime_error(e.what());
  }
}
#else
ModelTransport::Ranged HttpModelTransport::ranged(const std::string&, const fs::path& destination, int64_t,
                                                  const ByteProgress&, const CancelToken&, bool, double) {
  std::error_code ec;
  // get() refuses an existing file, so a leftover here would block the plain download that
  // follows.
  fs::remove(destination, ec);
  // The ranged downloader of the network layer takes this over; meanwhile one plain GET.
  return Ranged::rangesUnsupported;
}
#endif

}  // namespace zavo::settings::models

#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

// A small HTTP/1.1 server on 127.0.0.1 for tests (and for the fake release server). It binds a
// free port at construction and serves until destroyed; every answer closes its connection.
//
//   zavo::testing::LoopbackServer server;
//   server.serve("/latest.json", "{\"version\":\"v1.8.0\"}");              // 200, static body
//   server.serve("/big.bin", blob, {.ranges = true});                    // 206 to "Range: bytes=a-b"
//   server.serve("/flaky.bin", blob, {.ranges = true, .drop_after = 1000});  // closes mid-body once
//   server.route("/api", [](const auto& req) {                          // any answer you like
//     return zavo::testing::Reply{.status = 429};
//   });
//   http::fetch({.url = server.url("/latest.json")});
//   EXPECT_EQ(server.count("/api"), 1);
//
// Unknown paths answer 404. A HEAD request gets the headers a GET would get, without the body.
// Handlers run on the connection's own thread; several requests are served at once.
namespace zavo::testing {

struct ServedRequest {
  std::string method{};
  std::string target{};  // path with query, as sent
  std::string path{};    // without the query
  std::vector<std::pair<std::string, std::string>> headers{};
  std::optional<std::string> header(const std::string& name) const;  // case-insensitive
  // The parsed "Range: bytes=first-last" (last absent for "first-"), if the request has one.
  std::optional<std::pair<int64_t, std::optional<int64_t>>> range() const;
};

struct Reply {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers{};  // Content-Length is added
  std::string body{};
  // A large body shared between replies without copies; used instead of `body` when set.
  std::shared_ptr<const std::string> shared_body{};
  // Honour a Range request: 206 with Content-Range for a satisfiable range, 416 otherwise.
  // Without it a Range header is ignored (the whole body with `status`).
  bool ranges = false;
  // Close the connection after this many body bytes of the first `drop_times` answers.
  std::optional<int64_t> drop_after{};
  int drop_times = 1;
  // Wait before the status line, and between body pieces of `chunk_bytes`.
  int delay_ms = 0;
  int chunk_delay_ms = 0;
  int64_t chunk_bytes = 64 * 1024;
  // Announce this Content-Length instead of the real one (e.g. longer than what is sent).
  std::optional<int64_t> announced_length{};
  // After the status line, header lines of `chunk_bytes` every `chunk_delay_ms` without end
  // (the headers never finish).
  bool header_drip = false;
  // Never answer; the connection stays open until the client leaves or the server stops.
  bool hang = false;
  // A body without end and without Content-Length: after the selected bytes (or none), zero
  // bytes in pieces of `chunk_bytes` until the client leaves or the server stops.
  bool endless = false;
};

using Handler = std::function<Reply(const ServedRequest&)>;

class LoopbackServer {
 public:
  LoopbackServer();
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  int port() const { return port_; }
  // "http://127.0.0.1:<port>" followed by `path`.
  std::string url(const std::string& path = "/") const;
  std::string host_port() const;

  // Later calls for the same path replace earlier ones. Thread-safe.
  void route(const std::string& path, Handler handler);
  void serve(const std::string& path, std::string body, Reply options = {});
  void serve(const std::string& path, std::shared_ptr<const std::string> body, Reply options = {});
  void remove(const std::string& path);

  // Every request received so far, in arrival order.
  std::vector<ServedRequest> requests() const;
  int count(const std::string& path) const;
  int count(const std::string& method, const std::string& path) const;
  void clear_log();
  // Body bytes sent so far over all answers.
  int64_t bytes_sent() const { return bytes_sent_.load(); }

 private:
  void accept_loop();
  void serve_connection(int fd);
  bool wait_or_stop(int ms);

  int listen_fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<int64_t> bytes_sent_{0};
  std::thread acceptor_{};

  mutable std::mutex mutex_;  // guards everything below
  std::condition_variable stop_cv_{};
  std::map<std::string, Handler> routes_{};
  std::map<std::string, int> drops_done_{};  // per path, answers already cut short
  std::vector<ServedRequest> log_{};
  struct Worker {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::vector<Worker> workers_{};
  std::vector<int> open_fds_{};
};

// Deterministic bytes for download tests: byte i is a function of i and `seed`.
std::string pattern_bytes(int64_t size, uint32_t seed = 1);

}  // namespace zavo::testing

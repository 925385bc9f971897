#include "frontend/control/user_dict_control_server.h"

#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <system_error>
#include <thread>

#include "frontend/app/zavo_app.h"
#include "frontend/sync/device_sync.h"
#include "platform/runtime/loop.h"

namespace zavo::frontend {
namespace fs = std::filesystem;
using UserDictControlIPC::Request;
using UserDictControlIPC::Response;

namespace {

constexpr size_t kReadStep = 4096;
constexpr size_t kRequestCap = 65536;
// A cap on the connections served at once, so that no client can use up threads and
// descriptors; each has one deadline for its whole request, however its bytes are spaced.
constexpr int kMaxConnections = 32;

std::atomic<int>& liveConnections() {
  static std::atomic<int> n{0};
  return n;
}

const platform::Logger& logger() {
  static const platform::Logger log(ZavoApp::logSubsystem(), "control");
  return log;
}

void writeAll(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return;  // the client went away: the rest is dropped
    done += static_cast<size_t>(n);
  }
}

}  // namespace

UserDictControlServer& UserDictControlServer::shared() {
  static UserDictControlServer* server = new UserDictControlServer;  // serves until exit
  return *server;
}

UserDictControlServer::UserDictControlServer()
    : queue_(std::make_unique<platform::SerialQueue>("zavo.control")), allowed_(geteuid()) {}

UserDictControlServer::~UserDictControlServer() {
  // Only tests destroy a server: closing the socket ends the accept loop. The flag covers a
  // start still binding on the queue, which would otherwise block in accept for ever.
  stopping_ = true;
  int fd = listenFD_.exchange(-1);
  if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
  queue_.reset();
  if (fd >= 0) ::close(fd);
}

void UserDictControlServer::setAllowedUidForTesting(uid_t uid) { allowed_ = uid; }

bool UserDictControlServer::startedForTesting() {
  // The accept loop occupies the queue once started; an unanswered probe means serving.
  auto probe = std::make_shared<std::promise<bool>>();
  auto answer = probe->get_future();
  queue_->async([this, probe] { probe->set_value(started_); });
  if (answer.wait_for(std::chrono::milliseconds(200)) == std::future_status::ready)
    return answer.get();
  return true;
}

void UserDictControlServer::start(const fs::path& userDataDir) { start(userDataDir, controlHandler); }

void UserDictControlServer::start(const fs::path& userDataDir, Handler handler) {
  ::signal(SIGPIPE, SIG_IGN);
  queue_->async([this, userDataDir, handler = std::move(handler)] {
    if (started_) return;
    handler_ = handler;
    std::string path = UserDictControlIPC::socketPath(userDataDir).string();
    sockaddr_un addr{};
    // Linux keeps the path with its terminating zero in sun_path.
    if (path.size() > sizeof(addr.sun_path) - 1) return;
    ::unlink(path.c_str());  // a socket left by an earlier run
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return;
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.data(), path.size());
    // Until the chmod below the file may be open to others; the peer check covers that gap.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      ::close(fd);
      return;
    }
    ::chmod(path.c_str(), 0600);
    if (::listen(fd, 8) != 0) {
      ::close(fd);
      ::unlink(path.c_str());
      return;
    }
    listenFD_ = fd;
    if (stopping_) {
      int mine = fd;
      if (listenFD_.compare_exchange_strong(mine, -1)) ::close(fd);  // else the destructor closes it
      return;
    }
    started_ = true;
    acceptLoop();
  });
}

void UserDictControlServer::acceptLoop() {
  int backoffMs = 0;
  while (listenFD_ >= 0) {
    int fd = ::accept4(listenFD_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd >= 0) {
      backoffMs = 0;
      Handler handler = handler_;
      uid_t allowed = allowed_;
      int timeoutMs = timeoutMs_;
      if (liveConnections().fetch_add(1) >= kMaxConnections) {
        liveConnections().fetch_sub(1);
        ::close(fd);  // the client sees the connection close and may try again
        continue;
      }
      try {
        std::thread([fd, handler, allowed, timeoutMs] {
          serve(fd, handler, allowed, timeoutMs);
          liveConnections().fetch_sub(1);
        }).detach();
      } catch (const std::system_error&) {
        liveConnections().fetch_sub(1);
        ::close(fd);  // no thread to serve it: the client sees the connection close
        logger().error("control connection dropped: no thread");
      }
      continue;
    }
    if (errno == EINTR) continue;
    if (listenFD_ < 0 || errno == EBADF || errno == EINVAL) return;  // closed (tests)
    // Out of descriptors or an aborted connection: wait a little and keep serving.
    if (backoffMs == 0) logger().error("control accept failed (%d); retrying", errno);
    backoffMs = backoffMs == 0 ? 50 : std::min(backoffMs * 2, 1000);
    std::this_thread::sleep_for(std::chrono::milliseconds(backoffMs));
  }
}

void UserDictControlServer::serve(int fd, const Handler& handler, uid_t allowed, int timeoutMs) {
  // Only the program's own user may talk to it; checked before a byte is read.
  ucred peer{};
  socklen_t len = sizeof peer;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &len) != 0 || len != sizeof peer ||
      peer.uid != allowed) {
    logger().error("control connection from another user refused");
    ::close(fd);
    return;
  }
  timeval timeout{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);

  std::string data;
  char buffer[kReadStep];
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd p{fd, POLLIN, 0};
    if (left.count() <= 0 || ::poll(&p, 1, int(left.count())) <= 0) break;
    ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;  // end of stream, an error or the time-out
    data.append(buffer, static_cast<size_t>(n));
    if (data.find('\n') != std::string::npos) break;
    if (data.size() > kRequestCap) break;
  }

  Response response{1, UserDictControlIPC::kBadRequest};
  if (auto request = UserDictControlIPC::decodeRequest(data); request && handler)
    response = handler(*request);
  writeAll(fd, UserDictControlIPC::encode(response) + "\n");
  ::close(fd);
}

Response controlHandler(const Request& request) {
  // The current core belongs to the main loop: fetch it there. No lock is held while waiting,
  // and DeviceSync's lock is only taken after this hop, never around it; the main loop in turn
  // never waits for a control request. That keeps the order main loop -> sync lock.
  std::shared_ptr<CoreHandle> core;
  if (platform::has_main_loop()) {
    if (platform::main_loop().on_loop_thread()) {
      core = ZavoApp::state().core;
    } else {
      auto hop = std::make_shared<std::promise<std::shared_ptr<CoreHandle>>>();
      auto result = hop->get_future();
      platform::main_loop().post([hop] { hop->set_value(ZavoApp::state().core); });
      core = result.get();
    }
  }
  if (!core) return {3, UserDictControlIPC::kNoCore};
  if (request.action.rfind("sync.", 0) == 0) return DeviceSync::shared().handle(request);
  if (request.action == "user_dict.deleted.list") {
    auto [status, json] = core->deleted_words_list_json(
        request.query.value_or("").c_str(), request.offset.value_or(0), request.limit.value_or(100));
    return {static_cast<int32_t>(status), json};
  }
  if (request.action == "user_dict.deleted.restore") {
    auto [status, json] = core->restore_deleted_word_json(request.dict.value_or("").c_str(),
                                                          request.raw_code.value_or("").c_str(),
                                                          request.text.value_or("").c_str());
    return {static_cast<int32_t>(status), json};
  }
  return {4, UserDictControlIPC::kUnknownAction};
}

}  // namespace zavo::frontend

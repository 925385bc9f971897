#include "settings/control/user_dict_control_client.h"

#include <errno.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>

namespace zavo::settings::UserDictControlIPC {
namespace {

// Closes the socket on every way out.
struct Socket {
  int fd = -1;
  ~Socket() {
    if (fd >= 0) ::close(fd);
  }
};

// Another user's socket, or a link planted in the data folder, could pose as the input method.
bool ownSocketFile(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return false;
  return S_ISSOCK(st.st_mode) && st.st_uid == ::geteuid();
}

bool ownPeer(int fd) {
  ucred peer{};
  socklen_t len = sizeof peer;
  return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &len) == 0 && len == sizeof peer &&
         peer.uid == ::geteuid();
}

}  // namespace

std::string ClientError::description() const {
  return kind == Kind::unavailable ? std::string(kUnavailableText) : message;
}

SendResult send(const Request& request, const std::filesystem::path& userDataDir,
                int timeoutSec) {
  const std::string path = frontend::UserDictControlIPC::socketPath(userDataDir).string();
  if (path.size() > kMaxPathBytes) return {std::nullopt, ClientError::io(kPathTooLong)};
  if (!ownSocketFile(path)) return {std::nullopt, ClientError::unavailable()};

  Socket sock;
  sock.fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (sock.fd < 0) return {std::nullopt, ClientError::io(kCannotCreate)};

  timeval timeout{timeoutSec > 0 ? timeoutSec : 0, 0};
  ::setsockopt(sock.fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  ::setsockopt(sock.fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);

  // Linux has no length byte; the path keeps its terminating zero inside the address.
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.data(), path.size());
  const auto addrLen = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() + 1);
  int rc;
  do {
    rc = ::connect(sock.fd, reinterpret_cast<const sockaddr*>(&addr), addrLen);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0 || !ownPeer(sock.fd)) return {std::nullopt, ClientError::unavailable()};

  std::string line = frontend::UserDictControlIPC::encode(request);
  // The server ends a request at its first line feed.
  if (line.empty() || line.find('\n') != std::string::npos)
    return {std::nullopt, ClientError::io(kEncodeFailed)};
  line.push_back('\n');
  for (size_t done = 0; done < line.size();) {
    // MSG_NOSIGNAL: a server gone away is an error here, not a SIGPIPE.
    ssize_t n = ::send(sock.fd, line.data() + done, line.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return {std::nullopt, ClientError::io(kSendFailed)};
    done += static_cast<size_t>(n);
  }
  ::shutdown(sock.fd, SHUT_WR);

  std::string reply;
  char buffer[4096];
  while (reply.size() <= kReplyCap) {
    ssize_t n = ::recv(sock.fd, buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // closed, failed or timed out
    reply.append(buffer, static_cast<size_t>(n));
  }
  if (reply.empty() || reply.size() > kReplyCap) return {std::nullopt, ClientError::io(kReadFailed)};
  auto response = frontend::UserDictControlIPC::decodeResponse(reply);
  if (!response) return {std::nullopt, ClientError::io(kReadFailed)};
  return {std::move(response), std::nullopt};
}

}  // namespace zavo::settings::UserDictControlIPC

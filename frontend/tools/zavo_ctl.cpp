// zavo-ctl: sends one request line to the running input method's control socket and prints
// the result document. The exit status is the response's status (70 when there is no answer).
//   zavo-ctl '{"action":"sync.state"}'
//   zavo-ctl --socket PATH '{"action":"user_dict.deleted.list","limit":5}'
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "frontend/app/startup.h"
#include "frontend/control/user_dict_control_ipc.h"

namespace {

constexpr int kNoAnswer = 70;

int usage() {
  std::fprintf(stderr, "usage: zavo-ctl [--socket PATH] 'JSON-REQUEST'\n");
  return 64;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace zavo::frontend;
  std::string path, request;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--socket" && i + 1 < argc) path = argv[++i];
    else if (request.empty()) request = arg;
    else return usage();
  }
  if (request.empty()) return usage();
  if (path.empty()) path = UserDictControlIPC::socketPath(userDataDirectory()).string();

  sockaddr_un addr{};
  if (path.size() > sizeof(addr.sun_path) - 1) {
    std::fprintf(stderr, "zavo-ctl: socket path too long: %s\n", path.c_str());
    return kNoAnswer;
  }
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.data(), path.size());
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    std::fprintf(stderr, "zavo-ctl: cannot connect to %s: %s\n", path.c_str(), std::strerror(errno));
    return kNoAnswer;
  }
  timeval timeout{60, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  std::string line = request + "\n";
  for (size_t done = 0; done < line.size();) {
    ssize_t n = ::send(fd, line.data() + done, line.size() - done, MSG_NOSIGNAL);
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  ::shutdown(fd, SHUT_WR);
  std::string reply;
  char buffer[4096];
  for (;;) {
    ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    reply.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  auto response = UserDictControlIPC::decodeResponse(reply);
  if (!response) {
    std::fprintf(stderr, "zavo-ctl: no valid answer\n");
    return kNoAnswer;
  }
  std::printf("%s\n", response->json.c_str());
  return response->status & 0xFF;
}

#pragma once

#include <sys/types.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>

#include "frontend/control/user_dict_control_ipc.h"
#include "platform/runtime/serial_queue.h"

namespace zavo::frontend {

// Serves the control socket of the settings program: deleted words and device sync. One
// request and one response per connection, each connection on its own thread.
class UserDictControlServer {
 public:
  using Handler = std::function<UserDictControlIPC::Response(const UserDictControlIPC::Request&)>;

  static UserDictControlServer& shared();
  UserDictControlServer();
  ~UserDictControlServer();

  // Starts serving "control.sock" in `userDataDir`; returns at once. Only the first start
  // that binds takes effect.
  void start(const std::filesystem::path& userDataDir, Handler handler);
  // Start-up's form: with the program's control handler.
  void start(const std::filesystem::path& userDataDir);
  // Tests: waits until the start submitted before has run; whether it is serving.
  bool startedForTesting();
  // Tests: the peer's user id the socket accepts (normally the program's own).
  void setAllowedUidForTesting(uid_t uid);
  // Tests: the one deadline a request must arrive within (normally 10 s).
  void setRequestTimeoutForTesting(int ms) { timeoutMs_ = ms; }

  // One connection: checks the peer, reads one request within `timeoutMs` in all, answers
  // and closes `fd`.
  static void serve(int fd, const Handler& handler, uid_t allowed, int timeoutMs = 10000);

 private:
  void acceptLoop();

  std::unique_ptr<platform::SerialQueue> queue_;
  std::atomic<int> listenFD_{-1};
  std::atomic<bool> stopping_{false};
  bool started_ = false;
  Handler handler_;
  std::atomic<uid_t> allowed_;
  std::atomic<int> timeoutMs_{10000};
};

// The program's control handler: the current core from the main loop, then the action.
UserDictControlIPC::Response controlHandler(const UserDictControlIPC::Request& request);

}  // namespace zavo::frontend

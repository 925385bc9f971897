#pragma once

#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "frontend/control/user_dict_control_ipc.h"

namespace zavo::settings::test {

// A control socket that answers like the input method's server from a script: one request
// line per connection, one answer, then close. It records every request it decoded.
class ScriptedControlServer {
 public:
  using Request = frontend::UserDictControlIPC::Request;
  using Response = frontend::UserDictControlIPC::Response;
  using Script = std::function<Response(const Request&)>;

  ScriptedControlServer(const std::filesystem::path& userDataDir, Script script);
  ~ScriptedControlServer();

  // Replaces the script for the following requests.
  void setScript(Script script);
  std::vector<Request> requests();
  std::vector<std::string> actions();
  // Waits (up to two seconds) until this many requests arrived.
  bool waitFor(size_t count);

  // Holds answers to "sync.state" until release(); other actions are answered at once.
  void holdState(bool hold);

 private:
  void serve(int fd);

  int listen_ = -1;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable cv_;
  Script script_;
  std::vector<Request> requests_;
  bool hold_ = false, stopping_ = false;
  std::vector<std::thread> workers_;
};

// The answer forms of the input method.
frontend::UserDictControlIPC::Response stateAnswer(const std::string& json);
frontend::UserDictControlIPC::Response errorAnswer(int status, const std::string& message);

}  // namespace zavo::settings::test

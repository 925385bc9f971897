/*
 * Answers control requests from a script over a Unix socket in the user data folder. One thread
 * accepts connections and gives each its own worker, which reads up to the first newline, records
 * the decoded request, asks the script and writes one line back. The mutex guards the script, the
 * recorded requests and the two flags, and the condition variable signals both new requests and a
 * released hold.
 */
#include "settings/sync/tests/scripted_control_server.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <nlohmann/json.hpp>

namespace zavo::settings::test {
namespace fs = std::filesystem;
namespace ipc = frontend::UserDictControlIPC;

ScriptedControlServer::ScriptedControlServer(const fs::path& userDataDir, Script script)
    : script_(std::move(script)) {
  fs::create_directories(userDataDir);
  fs::path path = ipc::socketPath(userDataDir);
  // bind fails when the path already exists, so a socket left from an earlier server goes first.
  fs::remove(path);
  listen_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, path.c_str(), sizeof(addr.sun_path) - 1);
  if (::bind(listen_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listen_, 16) != 0) {
    ::close(listen_);
    listen_ = -1;
    return;
  }
  thread_ = std::thread([this] {
    for (;;) {
      int fd = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) return;
      std::lock_guard lock(mutex_);
      if (stopping_) {
        ::close(fd);
        return;
      }
      workers_.emplace_back([this, fd] { serve(fd); });
    }
  });
}

ScriptedControlServer::~ScriptedControlServer() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    hold_ = false;
  }
  cv_.notify_all();
  if (listen_ >= 0) {
    ::shutdown(listen_, SHUT_RDWR);
    ::close(listen_);
  }
  // The accept thread ends before the workers are joined, so nothing can append to the list during
  // the loop. Clearing the hold above lets a worker parked on "sync.state" finish.
  if (thread_.joinable()) thread_.join();
  for (auto& w : workers_) w.join();
}

void ScriptedControlServer::serve(int fd) {
  std::string line;
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) break;
    line.append(buf, static_cast<size_t>(n));
    if (line.find('\n') != std::string::npos) break;
  }
  auto request = ipc::decodeRequest(line.substr(0, line.find('\n')));
  Response response{1, R"({"error":"请求格式无效"})"};
  if (request) {
    std::unique_lock lock(mutex_);
    requests_.push_back(*request);
    cv_.notify_all();
    // The request is recorded before this wait, so waitFor counts a held poll that has no answer
    // yet.
    if (request->action == "sync.state") cv_.wait(lock, [&] { return !hold_; });
    // The copy lets the script run without the mutex, so a slow script does not block other
    // workers or setScript.
    Script script = script_;
    lock.unlock();
    response = script(*request);
  }
  std::string out = ipc::encode(response) + "\n";
  (void)::write(fd, out.data(), out.size());
  ::close(fd);
}

void ScriptedControlServer::setScript(Script script) {
  std::lock_guard lock(mutex_);
  script_ = std::move(script);
}

std::vector<ScriptedControlServer::Request> ScriptedControlServer::requests() {
  std::lock_guard lock(mutex_);
  return requests_;
}

std::vector<std::string> ScriptedControlServer::actions() {
  std::vector<std::string> out;
  for (const auto& r : requests()) out.push_back(r.action);
  return out;
}

bool ScriptedControlServer::waitFor(size_t count) {
  std::unique_lock lock(mutex_);
  return cv_.wait_for(lock, std::chrono::seconds(2), [&] { return requests_.size() >= count; });
}

void ScriptedControlServer::holdState(bool hold) {
  {
    std::lock_guard lock(mutex_);
    hold_ = hold;
  }
  cv_.notify_all();
}

frontend::UserDictControlIPC::Response stateAnswer(const std::string& json) { return {0, json}; }

frontend::UserDictControlIPC::Response errorAnswer(int status, const std::string& message) {
  return {status, nlohmann::json({{"error", message}}).dump()};
}

}  // namespace zavo::settings::test

#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace zavo::platform {
class SerialQueue;
}

namespace zavo::settings {

// Runs `zavo-input-source` with one argument, by argv (no shell), its standard output to the
// null device; the exit status, or -1 when it cannot be started.
int runInputSourceTool(const std::filesystem::path& program, const std::string& argument);
// Beside the settings program's bundle (Contents/Helpers of the input method's bundle).
std::filesystem::path defaultInputSourceTool();

// The installer calls of the guide, off the window's thread: one at a time, in the order they
// were asked for, each result handed back on the main loop.
class InputSourceWorker {
 public:
  explicit InputSourceWorker(std::filesystem::path program);
  ~InputSourceWorker();
  // `done` runs on the main loop with the exit status, unless the worker is gone by then.
  void run(const std::string& argument, std::function<void(int status)> done);

 private:
  std::filesystem::path program_;
  std::unique_ptr<platform::SerialQueue> queue_;
  std::shared_ptr<bool> alive_;
};

}  // namespace zavo::settings

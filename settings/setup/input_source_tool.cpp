/*
 * Runs the input source helper program and reports its exit status, either blocking in the calling
 * thread or through a worker. The worker queues the blocking call on its serial queue, then posts
 * the status to the main loop, where the callback runs.
 */
#include "settings/setup/input_source_tool.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "platform/bundle/bundle.h"
#include "platform/runtime/loop.h"
#include "platform/runtime/serial_queue.h"
#include "platform/runtime/signal_source.h"

extern char** environ;

namespace zavo::settings {
namespace fs = std::filesystem;

int runInputSourceTool(const fs::path& program, const std::string& argument) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  platform::child_signal_defaults(&attr);
  std::string path = program.string();
  std::string arg = argument;
  char* argv[] = {path.data(), arg.data(), nullptr};
  pid_t pid = -1;
  // posix_spawn does not search PATH, so the program has to be given as a path.
  int rc = posix_spawn(&pid, path.c_str(), &actions, &attr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return -1;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  // An exit with 3 gives 3; a helper ended by a signal gives -1, the same as a failed start.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

fs::path defaultInputSourceTool() {
  return platform::Bundle::main().path().parent_path() / "zavo-input-source";
}

InputSourceWorker::InputSourceWorker(fs::path program)
    : program_(std::move(program)),
      queue_(std::make_unique<platform::SerialQueue>("setup.installer")),
      alive_(std::make_shared<bool>(true)) {}

InputSourceWorker::~InputSourceWorker() {
  *alive_ = false;
  queue_.reset();  // runs what is queued; the results find the worker gone
}

void InputSourceWorker::run(const std::string& argument, std::function<void(int)> done) {
  std::weak_ptr<bool> alive = alive_;
  // The task holds copies of the program and argument and never touches the worker itself, so it
  // can still run while the destructor drains the queue.
  queue_->async([program = program_, argument, done = std::move(done), alive] {
    int status = runInputSourceTool(program, argument);
    platform::main_loop().post([status, done, alive] {
      auto a = alive.lock();
      if (a && *a) done(status);
    });
  });
}

}  // namespace zavo::settings

#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace zavo::synctest {

namespace fs = std::filesystem;

struct TempDir {
  TempDir();
  ~TempDir();
  fs::path path;
};

std::string read_text(const fs::path& p);
void write_text(const fs::path& p, const std::string& text);
// Waits (bounded) until the condition holds.
bool eventually(const std::function<bool()>& condition, int seconds = 20);

// Connects to a Unix socket, sends `bytes`, optionally shuts down the sending side, and reads
// until the server closes. Returns what was read; `connected` tells whether connect worked.
std::string exchange(const fs::path& socket, const std::string& bytes, bool shut_write = true,
                     bool* connected = nullptr);

// Starts `exe` with `args` and extra environment (replacing same-named variables); output to
// `log`. Returns the process id.
pid_t spawn(const fs::path& exe, const std::vector<std::string>& args,
            const std::map<std::string, std::string>& env, const fs::path& log);
// Runs to completion; its exit status and stdout.
int run(const fs::path& exe, const std::vector<std::string>& args,
        const std::map<std::string, std::string>& env, std::string* out);
int wait_exit(pid_t pid);

}  // namespace zavo::synctest

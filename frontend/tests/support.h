#pragma once

#include <dlfcn.h>

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <vector>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/bundle/bundle.h"

namespace zavo::test {

namespace fs = std::filesystem;

inline fs::path fake_core(const std::string& variant) {
  return fs::path(ZAVO_FAKE_CORE_DIR) / variant / "libzavo_input_core.so";
}

// A hook of the fake core image loaded from `library` (which must already be loaded).
template <typename F>
F* fake_hook(const fs::path& library, const char* name) {
  void* handle = dlopen(library.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (!handle) return nullptr;
  return reinterpret_cast<F*>(dlsym(handle, name));
}

struct TempDir {
  TempDir();
  ~TempDir();
  fs::path path;
};

inline std::string read_text(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void write_text(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p) << text;
}

// Starts `exe` with `args`, XDG_DATA_HOME and TMPDIR set, log lines mirrored to stderr, and
// stdout/stderr written to `out`/`err`. Returns the process id.
pid_t spawn_program(const fs::path& exe, const std::vector<std::string>& args,
                    const fs::path& xdg_data, const fs::path& tmp, const fs::path& out,
                    const fs::path& err);
// Waits for the process; its exit status, or -1 when it did not exit normally.
int wait_exit(pid_t pid);
// Waits for a condition that a child process brings about; the bound only keeps a broken
// program from hanging the test.
bool eventually(const std::function<bool()>& condition);

// A bundle under `dir` with the given core variant and identity.
fs::path make_bundle(const fs::path& dir, const std::string& variant,
                     const platform::InfoDictionary& info, bool with_exe = false);

}  // namespace zavo::test

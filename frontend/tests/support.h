#pragma once

#include <dlfcn.h>

#include <filesystem>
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

// A bundle under `dir` with the given core variant and identity.
fs::path make_bundle(const fs::path& dir, const std::string& variant,
                     const platform::InfoDictionary& info, bool with_exe = false);

}  // namespace zavo::test

#include "frontend/tests/support.h"

#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <chrono>
#include <thread>

extern char** environ;

namespace zavo::test {

TempDir::TempDir() {
  std::string pattern = (fs::temp_directory_path() / "zavo-fe-XXXXXX").string();
  if (mkdtemp(pattern.data())) path = pattern;
}

TempDir::~TempDir() {
  std::error_code ec;
  fs::permissions(path, fs::perms::owner_all, fs::perm_options::add, ec);
  fs::remove_all(path, ec);
}

pid_t spawn_program(const fs::path& exe, const std::vector<std::string>& args,
                    const fs::path& xdg_data, const fs::path& tmp, const fs::path& out,
                    const fs::path& err) {
  std::vector<std::string> env_strings;
  for (char** e = environ; *e; ++e) {
    std::string s(*e);
    if (s.rfind("XDG_DATA_HOME=", 0) == 0 || s.rfind("TMPDIR=", 0) == 0) continue;
    env_strings.push_back(s);
  }
  env_strings.push_back("XDG_DATA_HOME=" + xdg_data.string());
  env_strings.push_back("TMPDIR=" + tmp.string());
  env_strings.push_back("ZAVO_LOG_STDERR=1");
  std::vector<char*> envp;
  for (auto& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> argv_strings{exe.string()};
  argv_strings.insert(argv_strings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& s : argv_strings) argv.push_back(s.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = -1;
  posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

int wait_exit(pid_t pid) {
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool eventually(const std::function<bool()>& condition) {
  for (int i = 0; i < 2000; ++i) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return condition();
}

fs::path make_bundle(const fs::path& dir, const std::string& variant,
                     const platform::InfoDictionary& info, bool with_exe) {
  fs::path bundle = dir / "Zavo.app";
  fs::create_directories(bundle / "Contents/Frameworks");
  fs::create_directories(bundle / "Contents/SharedSupport");
  write_text(bundle / "Contents/SharedSupport/default.yaml", "schema_list: []\n");
  fs::copy_file(fake_core(variant), bundle / "Contents/Frameworks/libzavo_input_core.so",
                fs::copy_options::overwrite_existing);
  if (with_exe) {
    fs::create_directories(bundle / "Contents/MacOS");
    fs::copy_file(ZAVO_EXE, bundle / "Contents/MacOS/Zavo", fs::copy_options::overwrite_existing);
  }
  platform::write_info_plist(bundle / "Contents/Info.plist", info, nullptr);
  return bundle;
}

}  // namespace zavo::test

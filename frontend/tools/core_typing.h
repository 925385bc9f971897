#pragma once

// A core on a shared data folder and a fresh user folder, with one session, for the developer
// tools and benchmarks that type through the real core.
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "core/include/zavo_core.h"

namespace zavo::tools {

class TypingCore {
 public:
  TypingCore(const std::string& shared, const std::filesystem::path& user) : user_(user.string()) {
    ZavoBuildInfo info{};
    info.struct_size = sizeof info;
    if (zavo_core_handshake(ZAVO_ABI_VERSION, &info) != ZAVO_STATUS_OK) return;
    ZavoCoreConfig config{};
    config.struct_size = sizeof config;
    config.shared_data_dir = shared.c_str();
    config.user_data_dir = user_.c_str();
    if (zavo_core_create(&config, &core_) != ZAVO_STATUS_OK) return;
    auto until = std::chrono::steady_clock::now() + std::chrono::minutes(5);
    while ((zavo_core_deploy_state(core_) == ZAVO_DEPLOY_RUNNING || zavo_core_is_maintaining(core_)) &&
           std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (zavo_session_create(core_, &session_) != ZAVO_STATUS_OK) return;
    ZavoHostInfo host{};
    host.struct_size = sizeof host;
    host.app_id = "zavo-panel-render";
    const ZavoSnapshot* snap = nullptr;
    zavo_session_activate(session_, &host, &snap);
    zavo_snapshot_release(snap);
  }
  ~TypingCore() {
    if (session_) zavo_session_destroy(session_);
    if (core_) zavo_core_destroy(core_);
  }
  TypingCore(const TypingCore&) = delete;
  TypingCore& operator=(const TypingCore&) = delete;

  bool ok() const { return session_ != nullptr; }
  ZavoSession* session() const { return session_; }
  // Types printable ASCII keys; the snapshot after the last one (release it), or null.
  const ZavoSnapshot* type(const std::string& keys) {
    const ZavoSnapshot* last = nullptr;
    for (unsigned char c : keys) {
      if (c < 0x20 || c >= 0x7f) continue;
      if (last) zavo_snapshot_release(last);
      last = nullptr;
      if (zavo_session_process_key(session_, c, 0, &last) != ZAVO_STATUS_OK) last = nullptr;
    }
    return last;
  }
  // Clears the composition.
  void escape() {
    const ZavoSnapshot* s = nullptr;
    zavo_session_process_key(session_, 0xff1b, 0, &s);
    zavo_snapshot_release(s);
  }

 private:
  std::string user_;
  ZavoCore* core_ = nullptr;
  ZavoSession* session_ = nullptr;
};

}  // namespace zavo::tools

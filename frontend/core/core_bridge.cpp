#include "frontend/core/core_bridge.h"

#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <iostream>
#include <thread>

#include "frontend/app/core_swap.h"
#include "frontend/core/core_handle.h"

namespace zavo::frontend::CoreBridge {
namespace fs = std::filesystem;
namespace {

const char* yes_no(bool b) { return b ? "true" : "false"; }

// A private folder for the throw-away core, removed afterwards.
struct ScratchDir {
  ScratchDir() {
    std::error_code ec;
    fs::path base = fs::temp_directory_path(ec);
    if (ec) base = "/tmp";
    std::string pattern = (base / "zavo-handshake-XXXXXX").string();
    if (mkdtemp(pattern.data())) path = pattern;
  }
  ~ScratchDir() {
    std::error_code ec;
    if (!path.empty()) fs::remove_all(path, ec);
  }
  fs::path path;
};

}  // namespace

bool runHandshakeCheck(std::ostream& out) {
  std::shared_ptr<CoreLibrary> library;
  try {
    library = CoreLibrary::bundled();
  } catch (const std::exception& e) {
    out << "加载核心失败：" << e.what() << std::endl;
    return false;
  }
  ZavoBuildInfo info;
  ZavoStatus status = handshake(*library, &info);
  if (status != ZAVO_STATUS_OK) {
    out << "握手失败：status " << status << std::endl;
    if (status == ZAVO_STATUS_ABI_MISMATCH)
      std::cerr << "Zavo Input Core 的 ABI 版本与前端不一致" << std::endl;
    return false;
  }
  out << "Zavo Input Core " << (info.core_version ? info.core_version : "") << " ("
      << (info.git_commit ? info.git_commit : "") << ")，ABI " << info.abi_version << "，librime "
      << (info.librime_version ? info.librime_version : "-") << "，rime+lua "
      << yes_no(info.has_rime) << "，ai " << yes_no(info.has_ai) << std::endl;

  ScratchDir scratch;
  if (scratch.path.empty()) {
    out << "创建核心失败" << std::endl;
    return false;
  }
  auto core = CoreHandle::create(library, scratch.path.string(), scratch.path.string(), nullptr);
  if (!core) {
    out << "创建核心失败" << std::endl;
    return false;
  }
  // The throw-away core deploys first; a key typed meanwhile would be held for it, not answered.
  for (int i = 0; i < 3000 && core->deploy_state() == ZAVO_DEPLOY_RUNNING; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  auto session = SessionHandle::create(core);
  if (!session) {
    out << "创建会话失败" << std::endl;
    return false;
  }
  auto first = session->activate("com.apple.TextEdit", false);
  auto second = first ? session->process_key(97, 0) : nullptr;
  if (!first || !second) {
    out << "会话调用失败" << std::endl;
    return false;
  }
  out << "快照：serial " << (*first)->serial << " → " << (*second)->serial << "，按键已处理 "
      << yes_no((*second)->handled) << "，候选 " << (*second)->candidate_count << std::endl;
  return info.has_rime && (*first)->serial == 1 && (*second)->serial == 2 && !(*second)->handled;
}

}  // namespace zavo::frontend::CoreBridge

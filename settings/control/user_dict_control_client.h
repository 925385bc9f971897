#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "frontend/control/user_dict_control_ipc.h"

namespace zavo::settings {

// The settings program's side of the input method's control socket. The records are the
// input method's own, so both sides encode and decode them the same way.
namespace UserDictControlIPC {

using Request = frontend::UserDictControlIPC::Request;
using Response = frontend::UserDictControlIPC::Response;

// A request of `action` with every other field unset.
inline Request request(std::string action) {
  Request r;
  r.action = std::move(action);
  return r;
}

inline constexpr const char* kUnavailableText =
    "未连接到 Zavo 输入法进程，请先切换到 Zavo 输入法后再试。";
inline constexpr const char* kPathTooLong = "控制通道路径过长";
inline constexpr const char* kCannotCreate = "无法创建本地连接";
inline constexpr const char* kEncodeFailed = "请求编码失败";
inline constexpr const char* kSendFailed = "发送请求失败";
inline constexpr const char* kReadFailed = "读取输入法响应失败";
// Longest socket path accepted, in bytes (the address keeps room for its terminating zero).
inline constexpr size_t kMaxPathBytes = 103;
inline constexpr size_t kReplyCap = 8 * 1024 * 1024;

struct ClientError {
  enum class Kind { ioError, unavailable };
  Kind kind = Kind::ioError;
  std::string message;  // ioError's text

  // The text shown to the user.
  std::string description() const;
  static ClientError io(std::string message) { return {Kind::ioError, std::move(message)}; }
  static ClientError unavailable() { return {Kind::unavailable, {}}; }
};

// A response (whatever its status) or the local failure of the exchange.
struct SendResult {
  std::optional<Response> response;
  std::optional<ClientError> error;
  bool ok() const { return response.has_value(); }
};

// One exchange over "control.sock" in `userDataDir`: connect, one request line, half-close,
// read until the server closes. Blocks for up to `timeoutSec` per socket step; never call it on
// the main thread. Only a socket file owned by this user (not a link) served by a process of
// this user is talked to; anything else counts as no input method.
SendResult send(const Request& request, const std::filesystem::path& userDataDir, int timeoutSec);

}  // namespace UserDictControlIPC

}  // namespace zavo::settings

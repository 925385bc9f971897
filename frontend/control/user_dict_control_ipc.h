#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace zavo::frontend {

// The messages of the control socket: one request line in, one response line out.
namespace UserDictControlIPC {

inline constexpr const char* kSocketName = "control.sock";
inline constexpr const char* kBadRequest = R"({"error":"请求格式无效"})";
inline constexpr const char* kNoCore = R"({"error":"输入核心尚未就绪"})";
inline constexpr const char* kUnknownAction = R"({"error":"未知的控制动作"})";

struct Request {
  std::string action;
  std::optional<std::string> query;
  std::optional<int32_t> offset;
  std::optional<int32_t> limit;
  std::optional<std::string> dict;
  std::optional<std::string> raw_code;
  std::optional<std::string> text;
  std::optional<std::string> peer;
  std::optional<bool> accept;
  std::optional<std::string> prefs;
};

struct Response {
  int32_t status = 0;
  std::string json;
};

// Compact JSON; absent members are left out.
std::string encode(const Request& request);
std::string encode(const Response& response);
// One JSON object (trailing blanks allowed). Members of the wrong type, numbers outside the
// 32-bit range and invalid UTF-8 make the whole message undecodable; null counts as absent;
// unknown members are ignored.
std::optional<Request> decodeRequest(std::string_view text);
std::optional<Response> decodeResponse(std::string_view text);

// "control.sock" in the user data directory.
std::filesystem::path socketPath(const std::filesystem::path& userDataDir);

}  // namespace UserDictControlIPC

}  // namespace zavo::frontend

#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "settings/dicts/dict_network.h"

namespace zavo::settings::dicts {

inline constexpr const char* kIntegrityText = "文件校验没有通过，请重试";

// SHA-256 of a file as 64 lowercase hex digits, read in pieces; none when it cannot be read.
std::optional<std::string> sha256File(const std::filesystem::path& file, int64_t* size = nullptr);
std::string lowercase(std::string text);

// Tries the addresses in order until one succeeds; the last failure otherwise.
template <typename T>
NetResult<T> firstSuccess(const std::vector<std::string>& urls,
                          const std::function<NetResult<T>(const std::string&)>& step) {
  if (urls.empty()) return NetResult<T>::failed("没有可用的下载地址");
  NetResult<T> last;
  for (const auto& url : urls) {
    last = step(url);
    if (last.ok() || last.error.cancelled) return last;
  }
  return last;
}

// Starts the attempts one after another, each `delay` after the previous or as soon as a
// running one fails; the first success wins. All failing: the first attempt's error.
// Attempts still running when it returns finish on their own threads and are ignored.
NetResult<std::string> hedged(std::vector<std::function<NetResult<std::string>()>> attempts,
                              std::chrono::milliseconds delay);

// Unpacks a ZIP archive into `target` only after listing it: absolute names, "..", links and
// other special entries, and archives that expand past 2 GiB are refused; so is anything but
// files and folders found afterwards. False with `why` on refusal or failure.
bool safeUnzip(const std::filesystem::path& archive, const std::filesystem::path& target,
               std::string* why);

// Runs a program (no shell) and collects its standard output; the exit status, or -1 when it
// could not start.
int runTool(const std::vector<std::string>& argv, std::string* out);

}  // namespace zavo::settings::dicts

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

inline constexpr uint64_t kMaxUnpacked = 2ULL * 1024 * 1024 * 1024;

// Unpacks a ZIP archive into `target` only after listing it: absolute names, "..", duplicate
// names, links and other special entries and encrypted ones are refused. Every entry goes to
// its own name, and the bytes written are counted against `cap` as they are inflated, whatever
// sizes the archive claims; past it the unpacking stops and what it wrote is removed (nothing
// else). False with `why` on refusal or failure.
bool safeUnzip(const std::filesystem::path& archive, const std::filesystem::path& target,
               std::string* why, uint64_t cap = kMaxUnpacked);

// Runs a program (no shell) and collects its standard output; the exit status, or -1 when it
// could not start.
int runTool(const std::vector<std::string>& argv, std::string* out);
// The same, handing the output to `sink` as it comes; a sink that returns false stops the
// program, and the result is then -1.
int streamTool(const std::vector<std::string>& argv, const std::function<bool(const char*, size_t)>& sink);

}  // namespace zavo::settings::dicts

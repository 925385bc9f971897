/*
 * Fetches dictionary resources through the platform HTTP client and turns transport errors, bad
 * statuses and unusable bodies into NetResult failures with Chinese text ready to show. Small
 * answers are kept in memory, while large ones are streamed straight to a file. Both start from
 * the same prepared request, which each path then adjusts. Route order, mirror preference and
 * commit dates can be injected as functions, and each has a fallback when its function is empty.
 */
#include "settings/dicts/http_network.h"

#include <cstdio>
#include <nlohmann/json.hpp>

#include "platform/http/http.h"
#include "platform/sys/json_depth.h"
#include "update/network_routes.h"
#include "update/release_mirror.h"
#include "update/update_endpoints.h"

namespace zavo::settings::dicts {
namespace http = platform::http;
namespace fs = std::filesystem;
namespace {

constexpr const char* kBadResponse = "服务器响应错误。";
constexpr const char* kCannotParse = "无法解析服务器的响应。";

// Codes without a case of their own end in the generic default text, so a new client error code
// still gives a non-empty message.
std::string describe(const http::Error& e) {
  switch (e.code) {
    case http::ErrorCode::cancelled: return "已取消。";
    case http::ErrorCode::timed_out: return "请求超时。";
    case http::ErrorCode::bad_url:
    case http::ErrorCode::unsupported_url: return "网址无效。";
    case http::ErrorCode::cannot_find_host: return "未能找到使用指定主机名的服务器。";
    case http::ErrorCode::cannot_connect_to_host: return "未能连接到服务器。";
    case http::ErrorCode::network_connection_lost: return "网络连接已中断。";
    case http::ErrorCode::secure_connection_failed: return "无法建立与服务器的安全连接。";
    case http::ErrorCode::too_many_redirects: return "重定向次数过多。";
    case http::ErrorCode::data_length_exceeds_maximum: return "资源超出了最大大小。";
    case http::ErrorCode::bad_server_response: return kBadResponse;
    case http::ErrorCode::cannot_parse_response: return kCannotParse;
    default: return "发生了未知错误。";
  }
}

// Both timeouts start out equal; download() later replaces the total one and keeps the idle one.
http::Request request(const std::string& url, int timeoutSec) {
  http::Request r;
  r.url = url;
  r.idle_timeout = timeoutSec;
  r.total_timeout = timeoutSec;
  // Local caches are never used for these answers.
  r.headers = {{"Cache-Control", "no-cache"}, {"User-Agent", "ZavoSettings"}};
  return r;
}

}  // namespace

HttpDictNetwork::HttpDictNetwork(std::string mirrorBase, Routes routes,
                                 std::function<bool()> prefersMirror, CommitDate commitDate)
    : mirrorBase_(std::move(mirrorBase)),
      routes_(std::move(routes)),
      prefersMirror_(std::move(prefersMirror)),
      commitDate_(std::move(commitDate)) {}

std::shared_ptr<HttpDictNetwork> HttpDictNetwork::standard() {
  using update::NetworkRoutes;
  return std::make_shared<HttpDictNetwork>(
      update::ReleaseMirror::base(),
      [](const std::string& github, const std::string& mirror) {
        return NetworkRoutes::shared().orderedResourceURLs(github, mirror);
      },
      [] { return NetworkRoutes::shared().snapshot().prefersMirrorForResources(); },
      [](const std::string& sha) -> NetResult<std::string> {
        // The mirror lookup reports failure by throwing, while callers of this class expect a
        // NetResult, so both kinds of exception are converted here. Transport errors keep their
        // specific text; other standard exceptions count as an unparsable answer.
        try {
          return NetResult<std::string>::success(update::ReleaseMirror::commitDate(sha, nullptr));
        } catch (const http::Error& e) {
          return NetResult<std::string>::failed(describe(e));
        } catch (const std::exception&) {
          return NetResult<std::string>::failed(kCannotParse);
        }
      });
}

std::vector<std::string> HttpDictNetwork::orderedResourceURLs(const std::string& github,
                                                              const std::string& mirror) {
  if (routes_) return routes_(github, mirror);
  return {github, mirror};
}

NetResult<std::string> HttpDictNetwork::fetchSmall(const std::string& url, int timeoutSec,
                                                   size_t cap,
                                                   const std::map<std::string, std::string>& headers) {
  auto req = request(url, timeoutSec);
  for (const auto& [name, value] : headers) req.headers.push_back({name, value});
  // The cap is exclusive: a cap of 1024 allows a body of at most 1023 bytes. The test on zero
  // keeps the subtraction from giving -1.
  req.max_body_bytes = cap > 0 ? static_cast<int64_t>(cap) - 1 : 0;
  auto r = http::fetch(req);
  if (!r.ok()) return NetResult<std::string>::failed(describe(*r.error));
  if (r.response.status < 200 || r.response.status > 299)
    return NetResult<std::string>::failed(kBadResponse);
  return NetResult<std::string>::success(std::move(r.body));
}

NetResult<int64_t> HttpDictNetwork::download(const std::string& url, const fs::path& file,
                                             int64_t maxBytes) {
  // Opening with "wb" empties an existing file before the request is made, so a failed download
  // does not bring the old content back.
  std::FILE* out = std::fopen(file.c_str(), "wb");
  if (!out) return NetResult<int64_t>::failed("无法写入下载的文件。");
  int64_t kept = 0;
  bool over = false, writeFailed = false;
  auto req = request(url, 60);
  // Large files: a deadline that grows with the size; stalls and a drip end it sooner.
  req.total_timeout = http::deadline_for(maxBytes);
  long status = 0;
  // The status is copied out because it is needed after the stream ends; it stays 0 when no
  // response arrived.
  auto check = [&](const http::Response& r) {
    status = r.status;
    return r.status >= 200 && r.status <= 299;
  };
  auto sink = [&](const char* data, size_t size) {
    // Past the announced size nothing more is worth reading: keep one byte over for the check.
    int64_t room = maxBytes + 1 - kept;
    size_t take = static_cast<size_t>(std::min<int64_t>(room, static_cast<int64_t>(size)));
    if (std::fwrite(data, 1, take, out) != take) {
      writeFailed = true;
      return false;
    }
    kept += static_cast<int64_t>(take);
    if (kept > maxBytes) {
      over = true;
      return false;
    }
    return true;
  };
  auto r = http::stream(req, check, sink);
  // Closing flushes buffered bytes, so a full disk may show only here. It also has to happen
  // before the file is removed below.
  bool closed = std::fclose(out) == 0;
  // An oversized body is reported as success with maxBytes + 1 bytes, and the file stays. The
  // caller recognises it by comparing the count with its limit. This comes before the error checks
  // because the sink itself broke off the transfer.
  if (over) return NetResult<int64_t>::success(kept);
  std::error_code ec;
  // A refused status is tested before the stream's own error, so the user sees the server error
  // and not the text for an aborted transfer.
  if (status != 0 && (status < 200 || status > 299)) {
    fs::remove(file, ec);
    return NetResult<int64_t>::failed(kBadResponse);
  }
  if (writeFailed || !closed) {
    fs::remove(file, ec);
    return NetResult<int64_t>::failed("无法写入下载的文件。");
  }
  if (!r.ok()) {
    fs::remove(file, ec);
    return NetResult<int64_t>::failed(describe(*r.error));
  }
  return NetResult<int64_t>::success(kept);
}

// An injected lookup replaces the catalog request entirely. Otherwise the date comes from a JSON
// object whose keys are commit hashes, matched exactly as passed in.
NetResult<std::string> HttpDictNetwork::mirrorCommitDate(const std::string& sha) {
  if (commitDate_) return commitDate_(sha);
  // The path is appended directly, so mirrorBase_ must end with a slash.
  auto req = request(mirrorBase_ + "catalog/commits.json", 15);
  req.max_body_bytes = 1024 * 1024 - 1;
  auto r = http::fetch(req);
  if (!r.ok()) return NetResult<std::string>::failed(describe(*r.error));
  if (r.response.status != 200) return NetResult<std::string>::failed(kBadResponse);
  auto v = zavo::platform::parse_outside_json(r.body, false);
  if (!v.is_object()) return NetResult<std::string>::failed(kCannotParse);
  auto it = v.find(sha);
  if (it == v.end() || !it->is_string()) return NetResult<std::string>::failed(kCannotParse);
  std::string date = it->get<std::string>();
  // The empty test must come first, since back() on an empty string is undefined.
  if (date.empty() || date.back() != 'Z') return NetResult<std::string>::failed(kCannotParse);
  return NetResult<std::string>::success(date);
}

}  // namespace zavo::settings::dicts

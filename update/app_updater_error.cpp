/*
 * Turns failures of the update code into the Chinese sentences a user reads. An AppUpdaterError
 * fixes its text when it is built, from its kind and status, while a transport error gets its
 * wording from its code only once localized_description meets it.
 */
#include "update/app_updater_error.h"

#include "platform/http/http.h"
#include "update/range_downloader.h"

namespace zavo::update {
namespace {

// Only httpStatus uses the status: 404 gives "GitHub 返回 HTTP 404，请稍后重试。".
std::string message(AppUpdaterError::Kind kind, int64_t status) {
  switch (kind) {
    case AppUpdaterError::Kind::httpStatus:
      return "GitHub 返回 HTTP " + std::to_string(status) + "，请稍后重试。";
    case AppUpdaterError::Kind::integrityMismatch: return "安装包校验失败，请重新下载。";
    case AppUpdaterError::Kind::invalidPackage: return "下载的安装包不完整，请重试。";
    case AppUpdaterError::Kind::missingDigest: return "此版本没有发布校验值，无法安全下载。";
  }
  return {};
}

std::string transport_message(platform::http::ErrorCode code) {
  using platform::http::ErrorCode;
  switch (code) {
    case ErrorCode::cancelled: return "已取消。";
    case ErrorCode::timed_out: return "请求超时。";
    case ErrorCode::bad_url:
    case ErrorCode::unsupported_url: return "不支持的网址。";
    case ErrorCode::cannot_find_host: return "未能找到使用指定主机名的服务器。";
    case ErrorCode::cannot_connect_to_host: return "未能连接到服务器。";
    case ErrorCode::network_connection_lost: return "网络连接已中断。";
    case ErrorCode::secure_connection_failed: return "无法建立与服务器的安全连接。";
    case ErrorCode::too_many_redirects: return "重定向次数过多。";
    case ErrorCode::data_length_exceeds_maximum: return "服务器返回的数据过大。";
    case ErrorCode::bad_server_response: return "服务器响应错误。";
    case ErrorCode::cannot_parse_response: return "无法解析服务器响应。";
    case ErrorCode::unknown: break;
  }
  return "网络请求失败。";
}

}  // namespace

// The base class is built before the members, so the text is made from k and s, not from kind and
// status.
AppUpdaterError::AppUpdaterError(Kind k, int64_t s)
    : std::runtime_error(message(k, s)), kind(k), status(s) {}

std::string localized_description(const std::exception_ptr& error) {
  try {
    // Rethrowing a null pointer is undefined, so null skips the handlers and ends at the last
    // sentence, as does an exception not derived from std::exception.
    if (error) std::rethrow_exception(error);
  } catch (const AppUpdaterError& e) {
    return e.errorDescription();
  } catch (const platform::http::Error& e) {
    // Handlers are tried from top to bottom, so specific types stay ahead of std::exception.
    return transport_message(e.code);
  } catch (const RangeDownloader::Failure& e) {
    return e.what();
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
  }
  return "未知错误。";
}

}  // namespace zavo::update

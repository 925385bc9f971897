// The archive of an accepted release: fetched into the staging folder, checked, handed back.
#include <fcntl.h>
#include <sodium.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>

#include "platform/http/http.h"
#include "platform/sys/replace_file.h"
#include "update/app_updater.h"
#include "update/app_updater_error.h"
#include "update/hedged.h"
#include "update/network_routes.h"
#include "update/release_mirror.h"
#include "update/update_endpoints.h"

namespace zavo::update {
namespace {

namespace http = platform::http;

constexpr size_t kWriteBuffer = 65536;
constexpr int64_t kProgressStep = 131072;
// No installer comes near this; a body without a known size stops here instead of filling
// the disk.
std::atomic<int64_t> g_package_ceiling{512LL * 1024 * 1024};

// One download at a time uses the staging folder (in this process or another): the holder of
// this lock may clear the folder. The lock file sits beside the folder, whose other entries
// are removed.
class StagingLock {
 public:
  StagingLock(const std::filesystem::path& folder, const CancelPtr& cancel) {
    const auto path = folder.parent_path() / (folder.filename().string() + ".lock");
    fd_ = zavo::sys::open_user_file(path.string(), O_RDWR | O_CREAT, 0644, /*follow=*/false);
    if (fd_ < 0) throw std::runtime_error("无法写入安装包。");
    // Waits for an earlier download (a cancelled one ends within moments), but not past a cancel.
    while (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
      if (cancel && cancel->cancelled()) {
        ::close(fd_);
        ReleaseMirror::throwCancellation();
      }
      ::usleep(20000);
    }
  }
  ~StagingLock() { ::close(fd_); }
  StagingLock(const StagingLock&) = delete;
  StagingLock& operator=(const StagingLock&) = delete;

 private:
  int fd_ = -1;
};

std::string hex(const unsigned char* bytes, size_t n) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < n; ++i) {
    out += digits[bytes[i] >> 4];
    out += digits[bytes[i] & 15];
  }
  return out;
}

bool is_cancellation(const std::exception_ptr& e) { return ReleaseMirror::isCancellation(e); }

// One URL into the staging folder; throws on every failure.
std::filesystem::path download_one(const GitHubReleaseInfo& release, const std::string& url,
                                   const std::string& sha256, const AppUpdater::Progress& progress,
                                   const CancelPtr& cancel) {
  // The state file can be edited by hand: never fetch from anywhere but our own hosts.
  if (!AppUpdater::isTrustedDownloadURL(url))
    throw http::Error(http::ErrorCode::unsupported_url, "not a release host: " + url);
  const auto folder = AppUpdater::stagingFolder();
  std::filesystem::create_directories(folder);
  const std::string name = std::filesystem::path(release.assetName).filename().string();
  if (name.empty() || name == "." || name == "..") throw AppUpdaterError::invalidPackage();
  const auto package = folder / name;
  StagingLock lock(folder, cancel);
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec))
    if (entry.path().filename() != name) std::filesystem::remove_all(entry.path(), ec);
  // A partial file of this download alone, whatever else runs.
  std::string part_name = (folder / (name + ".XXXXXX.part")).string();
  const int part_fd = ::mkstemps(part_name.data(), 5);
  if (part_fd < 0) throw std::runtime_error("无法写入安装包。");
  ::fchmod(part_fd, 0644);
  const std::filesystem::path part(part_name);

  // With no size known, the ceiling bounds the body and its deadline.
  const int64_t ceiling = AppUpdater::packageCeiling();
  const int64_t bound = release.assetSize >= 1 ? std::min(release.assetSize, ceiling) : ceiling;
  http::Request req;
  req.url = url;
  req.idle_timeout = 60;
  req.total_timeout = http::deadline_for(bound);
  req.https_only_redirects = http::parse_url(url)->scheme == "https";
  req.headers = {{"User-Agent", AppUpdater::userAgent()}};
  req.cancel = cancel;

  int fd = part_fd;
  std::optional<long> bad_status;
  bool write_failed = false, too_long = false;
  int64_t total = -1, expected = -1, received = 0, reported = 0;
  crypto_hash_sha256_state hash;
  crypto_hash_sha256_init(&hash);
  std::string buffer;
  buffer.reserve(kWriteBuffer);
  auto flush = [&] {
    if (buffer.empty()) return true;
    size_t done = 0;
    while (done < buffer.size()) {
      const ssize_t n = ::write(fd, buffer.data() + done, buffer.size() - done);
      if (n <= 0) return false;
      done += static_cast<size_t>(n);
    }
    crypto_hash_sha256_update(&hash, reinterpret_cast<const unsigned char*>(buffer.data()),
                              buffer.size());
    received += static_cast<int64_t>(buffer.size());
    buffer.clear();
    return true;
  };
  auto result = http::stream(
      req,
      [&](const http::Response& r) {
        if (r.status < 200 || r.status > 299) {
          bad_status = r.status;
          return false;
        }
        const int64_t announced = r.expected_content_length();
        total = release.assetSize >= 1 ? release.assetSize : announced;
        expected = release.assetSize >= 1 ? release.assetSize : announced;
        return true;
      },
      [&](const char* data, size_t n) {
        const int64_t limit = expected >= 0 ? std::min(expected, ceiling) : ceiling;
        if (received + static_cast<int64_t>(buffer.size() + n) > limit) {
          too_long = true;  // more than announced: not the archive we were promised
          return false;
        }
        // Whole buffers of 64 KiB go to disk and into the hash, as if filled byte by byte.
        while (n > 0) {
          const size_t take = std::min(n, kWriteBuffer - buffer.size());
          buffer.append(data, take);
          data += take;
          n -= take;
          if (buffer.size() < kWriteBuffer) break;
          if (!flush()) {
            write_failed = true;
            return false;
          }
          if (received - reported >= kProgressStep) {
            if (progress) progress(received, total);
            reported = received;
          }
        }
        return true;
      });
  auto fail = [&](auto error) {
    if (fd >= 0) ::close(fd);
    std::filesystem::remove(part, ec);
    throw error;
  };
  if (bad_status) fail(AppUpdaterError::httpStatus(*bad_status));
  if (write_failed) fail(std::runtime_error("无法写入安装包。"));
  if (too_long) fail(AppUpdaterError::invalidPackage());
  if (result.error) fail(*result.error);
  if (!flush()) fail(std::runtime_error("无法写入安装包。"));
  if (progress) progress(received, total);
  ::close(fd);
  fd = -1;
  if (received == 0 || (expected >= 0 && received != expected)) fail(AppUpdaterError::invalidPackage());
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256_final(&hash, digest);
  if (hex(digest, sizeof digest) != sha256) fail(AppUpdaterError::integrityMismatch());
  std::filesystem::remove(package, ec);
  std::filesystem::rename(part, package);
  return package;
}

// Every alternate in turn; a cancellation, or a cancelled caller, stops the walk.
std::filesystem::path walk(const GitHubReleaseInfo& release, const std::string& url,
                           const std::string& sha256, const AppUpdater::Progress& progress,
                           const CancelPtr& cancel) {
  return ReleaseMirror::firstSuccess<std::filesystem::path>(
      ReleaseMirror::alternates(url),
      [&](const std::string& alt, const CancelPtr& token) {
        return download_one(release, alt, sha256, progress, token);
      },
      cancel);
}

std::optional<GitHubReleaseInfo> same_mirror_release(const GitHubReleaseInfo& release,
                                                     const CancelPtr& cancel) {
  try {
    auto mirror = AppUpdater::fetchMirrorRelease(cancel);
    if (mirror && mirror->assetName == release.assetName) return mirror;
  } catch (...) {
    if (is_cancellation(std::current_exception())) throw;
  }
  return std::nullopt;
}

}  // namespace

int64_t AppUpdater::packageCeiling() { return g_package_ceiling.load(); }

void AppUpdater::setPackageCeilingForTesting(int64_t bytes) { g_package_ceiling.store(bytes); }

std::filesystem::path AppUpdater::stagingFolder() {
  std::filesystem::path cache;
  if (const char* xdg = std::getenv("XDG_CACHE_HOME"); xdg && *xdg == '/') cache = xdg;
  else if (const char* home = std::getenv("HOME"); home && *home) cache = std::filesystem::path(home) / ".cache";
  else cache = std::filesystem::temp_directory_path();
  return cache / "tovakri.zavo.settings" / "updates";
}

std::filesystem::path AppUpdater::downloadPackage(const GitHubReleaseInfo& release,
                                                  const Progress& progress,
                                                  const CancelPtr& cancel) {
  static const int sodium_ready = sodium_init();
  (void)sodium_ready;
  // Nothing is installed unverified: a release without a digest is refused before any request.
  if (!release.assetSHA256 || !is_hex_digest(*release.assetSHA256))
    throw AppUpdaterError::missingDigest();
  const std::string& sha = *release.assetSHA256;
  const auto table = update_endpoints();
  const std::string host = url_authority(release.assetURL);
  const bool on_mirror = !host.empty() && (host == url_authority(table.download) ||
                                           host == url_authority(table.mirror));
  const bool on_code_host = !host.empty() && host == url_authority(table.codeHostWeb);
  if (on_mirror) return walk(release, release.assetURL, sha, progress, cancel);

  bool mirror_tried = false;
  if (on_code_host && NetworkRoutes::shared().snapshot().prefersMirrorForResources()) {
    if (auto mirror = same_mirror_release(release, cancel)) {
      mirror_tried = true;
      try {
        return walk(release, mirror->assetURL, sha, progress, cancel);
      } catch (...) {
        if (is_cancellation(std::current_exception())) throw;
      }
    }
  }
  std::exception_ptr direct;
  try {
    return download_one(release, release.assetURL, sha, progress, cancel);
  } catch (...) {
    direct = std::current_exception();
  }
  if (is_cancellation(direct) || mirror_tried || !on_code_host) std::rethrow_exception(direct);
  auto mirror = same_mirror_release(release, cancel);
  if (!mirror) std::rethrow_exception(direct);
  return walk(release, mirror->assetURL, sha, progress, cancel);
}

}  // namespace zavo::update

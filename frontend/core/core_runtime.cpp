#include "frontend/core/core_runtime.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <charconv>
#include <cstring>

#include "frontend/core/core_library.h"

namespace zavo::frontend {
namespace fs = std::filesystem;
namespace {

[[noreturn]] void fail(const std::string& what) { throw CoreRuntime::Error(what); }

[[noreturn]] void fail_errno(const std::string& what, int err) {
  fail(what + ": " + std::strerror(err ? err : EIO));
}

// The runtime root holds code the program maps: it must be a real folder of this user that no
// one else can write, never a link that points somewhere else.
void require_private_dir(const fs::path& dir) {
  struct stat st;
  if (lstat(dir.c_str(), &st) != 0) fail_errno("cannot inspect " + dir.string(), errno);
  if (S_ISLNK(st.st_mode)) fail(dir.string() + " is a symbolic link");
  if (!S_ISDIR(st.st_mode)) fail(dir.string() + " is not a directory");
  if (st.st_uid != geteuid()) fail(dir.string() + " belongs to another user");
  if ((st.st_mode & 0777) != 0700 && chmod(dir.c_str(), 0700) != 0)
    fail_errno("cannot restrict " + dir.string(), errno);
}

bool is_real_dir(const fs::path& p) {
  struct stat st;
  return lstat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool is_regular(const fs::path& p) {
  struct stat st;
  return lstat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// An optional sign, then decimal digits only; none on anything else or an overflow.
std::optional<int64_t> parse_decimal(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
  uint64_t magnitude = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), magnitude);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  constexpr uint64_t kMax = static_cast<uint64_t>(INT64_MAX);
  if (magnitude > kMax + (negative ? 1 : 0)) return std::nullopt;
  return negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
}

// What identifies a file's present content without reading it: any rewrite or replacement
// changes the inode, size, modification or status-change time.
std::string stat_key(const fs::path& p, struct stat* out = nullptr) {
  struct stat st;
  if (lstat(p.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
  if (out) *out = st;
  return std::to_string(st.st_dev) + " " + std::to_string(st.st_ino) + " " +
         std::to_string(st.st_size) + " " + std::to_string(st.st_mtim.tv_sec) + "." +
         std::to_string(st.st_mtim.tv_nsec) + " " + std::to_string(st.st_ctim.tv_sec) + "." +
         std::to_string(st.st_ctim.tv_nsec);
}

// File times tick coarsely, so a file written moments ago can be written again without its
// identity changing. Only a file that has been left alone for a while may be recognised by its
// identity; a newer one is checked by its digest.
constexpr time_t kSettledSeconds = 3;

bool settled(const struct stat& st) {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return now.tv_sec - std::max(st.st_mtim.tv_sec, st.st_ctim.tv_sec) >= kSettledSeconds;
}

// The marker records both libraries as they were when their digests last matched, so that a
// start with nothing changed needs no hashing.
std::string marker_text(const std::string& bundle_key, const std::string& copy_key) {
  return "bundle " + bundle_key + "\ncopy " + copy_key + "\n";
}

std::string read_small(const fs::path& p) {
  int fd = open(p.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return {};
  char buffer[1024];
  ssize_t n = read(fd, buffer, sizeof buffer);
  close(fd);
  return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
}

// A file's digest with the identity it had before it was read, so that a change during or
// after the read never matches what the marker records. `sha` is empty when the file cannot
// be read or changed while it was; `key` is empty as well for a file too new to be recognised.
struct Digest {
  std::string key;
  std::string sha;
};

Digest digest_of(const fs::path& p) {
  struct stat st;
  const std::string before = stat_key(p, &st);
  if (before.empty()) return {};
  std::string sha = sha256_file(p);
  if (sha.empty() || stat_key(p) != before) return {};
  return {settled(st) ? before : std::string(), std::move(sha)};
}

}  // namespace

std::string sha256_file(const fs::path& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  crypto_hash_sha256_state state;
  crypto_hash_sha256_init(&state);
  unsigned char buffer[1 << 16];
  for (;;) {
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      close(fd);
      return {};
    }
    crypto_hash_sha256_update(&state, buffer, static_cast<unsigned long long>(n));
  }
  close(fd);
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256_final(&state, digest);
  char hex[crypto_hash_sha256_BYTES * 2 + 1];
  sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);
  return hex;
}

bool write_file_atomic(const fs::path& path, const std::string& text) {
  fs::path tmp = path;
  tmp += ".tmp";
  int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return false;
  bool ok = true;
  size_t done = 0;
  while (ok && done < text.size()) {
    ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0) ok = errno == EINTR;
    else done += static_cast<size_t>(n);
  }
  ok = fsync(fd) == 0 && ok;
  ok = close(fd) == 0 && ok;
  if (ok && std::rename(tmp.c_str(), path.c_str()) == 0) return true;
  unlink(tmp.c_str());
  return false;
}

fs::path CoreRuntime::library() const { return directory / "Frameworks" / kCoreLibraryName; }

bool CoreRuntime::is_valid_token(const std::string& token) {
  if (token.empty() || token.size() > 64 || token[0] == '.') return false;
  for (unsigned char c : token) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '.' || c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

std::optional<CoreRuntime::BundleInfo> CoreRuntime::bundle_info(const platform::InfoDictionary& info) {
  const std::string* token = platform::info_string(info, "ZavoCoreToken");
  if (!token || !is_valid_token(*token)) return std::nullopt;
  const std::string* version = platform::info_string(info, "CFBundleShortVersionString");
  if (!version) return std::nullopt;
  BundleInfo result;
  result.version = *version;
  result.token = *token;
  if (auto it = info.find("ZavoFrontendABI"); it != info.end()) {
    if (auto* n = std::get_if<std::int64_t>(&it->second)) {
      result.frontend_abi = *n;
    } else if (auto* s = std::get_if<std::string>(&it->second)) {
      result.frontend_abi = parse_decimal(*s).value_or(0);
    }
  }
  const std::string* hash = platform::info_string(info, "ZavoFrontendHash");
  if (hash && !hash->empty()) result.frontend_hash = *hash;
  return result;
}

std::optional<CoreRuntime::BundleInfo> CoreRuntime::bundle_info(const fs::path& bundle) {
  platform::InfoDictionary info;
  if (!platform::read_info_plist(bundle / "Contents" / "Info.plist", &info, nullptr))
    return std::nullopt;
  return bundle_info(info);
}

void CoreRuntime::clone(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
  if (ec) fail("cannot copy " + from.string() + ": " + ec.message());
}

CoreRuntime CoreRuntime::prepare(const fs::path& bundle, const std::string& token,
                                 const fs::path& root) {
  if (!is_valid_token(token)) fail("invalid build token");
  std::error_code ec;
  fs::create_directories(root, ec);
  if (ec) fail("cannot create " + root.string() + ": " + ec.message());
  require_private_dir(root);

  CoreRuntime runtime{token, root / token};
  const fs::path bundle_library = bundle / "Contents" / "Frameworks" / kCoreLibraryName;
  const fs::path marker = runtime.directory / ".complete";
  const bool complete = is_real_dir(runtime.directory) && is_regular(marker);
  if (complete) {
    const std::string bundle_key = stat_key(bundle_library);
    const std::string copy_key = stat_key(runtime.library());
    if (!bundle_key.empty() && !copy_key.empty() &&
        read_small(marker) == marker_text(bundle_key, copy_key))
      return runtime;  // both files unchanged since their digests matched
  }
  const Digest bundle_digest = digest_of(bundle_library);
  if (complete && !bundle_digest.sha.empty()) {
    const Digest copy_digest = digest_of(runtime.library());
    if (copy_digest.sha == bundle_digest.sha) {
      write_file_atomic(marker, marker_text(bundle_digest.key, copy_digest.key));
      return runtime;
    }
  }

  const fs::path tmp = root / ("." + token + "." + std::to_string(getpid()) + ".tmp");
  fs::remove_all(tmp, ec);
  if (mkdir(tmp.c_str(), 0700) != 0) fail_errno("cannot create " + tmp.string(), errno);
  try {
    clone(bundle / "Contents" / "Frameworks", tmp / "Frameworks");
    if (fs::exists(bundle / "Contents" / "SharedSupport", ec))
      clone(bundle / "Contents" / "SharedSupport", tmp / "SharedSupport");
    const fs::path copied = tmp / "Frameworks" / kCoreLibraryName;
    if (!fs::exists(copied, ec))
      fail("no core library in " + (bundle / "Contents").string() + ": " + std::strerror(ENOENT));
    // The bundle may be replaced while we copy: keep only a copy of what we hashed.
    const Digest copied_digest = digest_of(copied);
    if (bundle_digest.sha.empty() || copied_digest.sha != bundle_digest.sha)
      fail("the core library changed while it was copied");
    if (!write_file_atomic(tmp / ".complete", marker_text(bundle_digest.key, copied_digest.key)))
      fail_errno("cannot mark the copy complete", errno);
    fs::remove_all(runtime.directory, ec);  // a half-made copy without the marker is replaced
    if (std::rename(tmp.c_str(), runtime.directory.c_str()) != 0)
      fail_errno("cannot move the copy into place", errno);
  } catch (...) {
    fs::remove_all(tmp, ec);
    throw;
  }
  return runtime;
}

void CoreRuntime::cleanup(const fs::path& root, const std::set<std::string>& keep) {
  if (!is_real_dir(root)) return;  // never through a link
  std::error_code ec;
  fs::directory_iterator it(root, ec);
  if (ec) return;
  for (const auto& entry : it) {
    std::string name = entry.path().filename().string();
    if (keep.count(name)) continue;
    std::error_code ignored;
    fs::remove_all(entry.path(), ignored);
  }
}

}  // namespace zavo::frontend

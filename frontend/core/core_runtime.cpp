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
#include "platform/sys/replace_file.h"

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

// The file's identity: any rewrite or replacement changes the inode, size, modification or
// status-change time.
std::string stat_key(const fs::path& p) {
  struct stat st;
  if (lstat(p.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
  return std::to_string(st.st_dev) + " " + std::to_string(st.st_ino) + " " +
         std::to_string(st.st_size) + " " + std::to_string(st.st_mtim.tv_sec) + "." +
         std::to_string(st.st_mtim.tv_nsec) + " " + std::to_string(st.st_ctim.tv_sec) + "." +
         std::to_string(st.st_ctim.tv_nsec);
}

// A regular file's SHA-256, empty when it cannot be read or changed while it was read.
std::string digest_of(const fs::path& p) {
  const std::string before = stat_key(p);
  if (before.empty()) return {};
  std::string sha = sha256_file(p);
  if (sha.empty() || stat_key(p) != before) return {};
  return sha;
}

}  // namespace

std::string sha256_file(const fs::path& path) {
  // Model files of the user folder among them: a FIFO or a device there is never read.
  const int fd = zavo::sys::open_regular(path.string(), O_RDONLY, 0, /*follow=*/true);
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
  return zavo::sys::replace_file(path.string(), text, {.mode = 0600});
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
  // The copy sits in a folder the user can write: a record of file identities could be forged
  // along with the library, so the copy is used only when its digest, taken now, is the bundle's.
  const std::string bundle_digest = digest_of(bundle_library);
  if (complete && !bundle_digest.empty() && digest_of(runtime.library()) == bundle_digest)
    return runtime;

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
    if (bundle_digest.empty() || digest_of(copied) != bundle_digest)
      fail("the core library changed while it was copied");
    if (!write_file_atomic(tmp / ".complete", "sha256 " + bundle_digest + "\n"))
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

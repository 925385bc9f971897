#include "core/logic/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <ctime>

#include "core/logic/temp_files.h"
#include "core/logic/text.h"
#include "platform/sys/replace_file.h"

namespace zavo::logic {
namespace {

constexpr int64_t kArchiveRotateBytes = 524288;
constexpr size_t kRecentLines = 64;

// Appends text with plain writes (no stdio buffer that could flush again later). A failed or
// short write is cut back to where it began, so a table never keeps half a line that the next
// append would glue onto. `start` receives the size before the append, -1 when it cannot open.
bool append_bytes(const std::string& path, const std::string& text, int64_t& start) {
  start = -1;
  // A FIFO or a device in the table's place is set aside, never waited on: a commit must return.
  int fd = zavo::sys::open_user_file(path, O_WRONLY | O_APPEND | O_CREAT, 0666);
  if (fd < 0) return false;
  off_t end = ::lseek(fd, 0, SEEK_END);
  start = static_cast<int64_t>(end);
  size_t done = 0;
  bool ok = end >= 0;
  while (ok && done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) ok = false;
    else done += static_cast<size_t>(n);
  }
  if (!ok && done > 0 && ::ftruncate(fd, end) != 0) {
    // The failure is reported either way.
  }
  // A file this append began is flushed with its folder entry, so a power cut cannot leave it
  // empty; later appends stay off the disk's queue on the key path, and a cut costs at most
  // their newest lines.
  const bool began = ok && end == 0;
  if (began && ::fdatasync(fd) != 0) ok = false;
  ok = ::close(fd) == 0 && ok;
  if (began && ok) sync_dir_of(path);
  return ok;
}

bool name_taken(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

// A rotated name that holds no earlier file (rotations within one second must not overwrite).
std::string free_name(const std::string& base, const std::string& ext) {
  std::string name = base + ext;
  for (int k = 2; k < 100 && (name_taken(name) || name_taken(name + ".gz")); ++k)
    name = base + "-" + std::to_string(k) + ext;
  return name;
}

// data in the gzip format (what the gzip program writes); false when zlib fails.
bool gzip_bytes(const std::string& data, std::string& out) {
  z_stream zs{};
  if (deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    return false;
  out.clear();
  unsigned char buf[65536];
  size_t pos = 0;
  int rc = Z_OK;
  int flush = Z_NO_FLUSH;
  while (flush != Z_FINISH && rc != Z_STREAM_ERROR) {
    size_t piece = std::min<size_t>(data.size() - pos, 1u << 20);
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data() + pos));
    zs.avail_in = static_cast<uInt>(piece);
    pos += piece;
    flush = pos == data.size() ? Z_FINISH : Z_NO_FLUSH;
    do {
      zs.next_out = buf;
      zs.avail_out = sizeof buf;
      rc = deflate(&zs, flush);
      if (rc == Z_STREAM_ERROR) break;
      out.append(reinterpret_cast<char*>(buf), sizeof buf - zs.avail_out);
    } while (zs.avail_out == 0);
  }
  deflateEnd(&zs);
  return rc == Z_STREAM_END;
}

// Writes text to a temporary file of its own beside path, flushed to the disk, and renames it over
// path. The new file gets the access rights of `mode_of` when that exists, so a user's private
// table stays private. The temporary file stays locked until renamed, which tells the start-up
// sweep it is in use.
bool write_replacing(const std::string& path, const std::string& text, const std::string& mode_of,
                     bool through_links = false) {
  zavo::sys::ReplaceOptions options;
  options.through_links = through_links;
  struct stat st;
  if (::stat(mode_of.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
    options.mode = st.st_mode & 0777;
    options.exact_mode = true;
  }
  return zavo::sys::replace_file(path, text, options);
}

bool copy_over(const std::string& from, const std::string& to) {
  std::string data;
  if (!read_file_text(from, data)) return false;
  if (!write_replacing(to, data, from)) return false;
  std::remove(from.c_str());
  return true;
}

}  // namespace

bool file_exists(const std::string& path) {
  // Looked at, never opened: a FIFO in its place holds nobody.
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && (S_ISREG(st.st_mode) || S_ISDIR(st.st_mode)) &&
         ::access(path.c_str(), R_OK) == 0;
}

int64_t file_size(const std::string& path) {
  const int fd = zavo::sys::open_user_file(path, O_RDONLY);
  if (fd < 0) return -1;
  struct stat st;
  const int64_t size = ::fstat(fd, &st) == 0 ? static_cast<int64_t>(st.st_size) : -1;
  ::close(fd);
  return size;
}

bool append_text(const std::string& path, const std::string& text, int64_t* offset) {
  int64_t start;
  bool ok = append_bytes(path, text, start);
  if (offset) *offset = start;
  return ok;
}

bool replace_file(const std::string& from, const std::string& to) {
  if (std::rename(from.c_str(), to.c_str()) == 0) return true;
  // Across file systems the move becomes a copy into the target's folder, renamed in place.
  if (errno == EXDEV) return copy_over(from, to);
  return false;
}

bool write_file_atomic(const std::string& path, const std::string& text) {
  // A file the user keeps as a link (in a dotfiles folder) is written through it.
  return write_replacing(path, text, path, /*through_links=*/true);
}

ReadStatus read_regular_file(const std::string& path, size_t limit, std::string& out) {
  out.clear();
  const int fd = zavo::sys::open_regular(path, O_RDONLY, 0, /*follow=*/true);
  if (fd < 0) {
    if (errno == ENOENT || errno == ENOTDIR) return ReadStatus::missing;
    return errno == EINVAL ? ReadStatus::not_regular : ReadStatus::error;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    ::close(fd);
    return ReadStatus::error;
  }
  const size_t cap = limit == SIZE_MAX ? limit : limit + 1;
  if (st.st_size > 0) out.reserve(std::min<size_t>(static_cast<size_t>(st.st_size), cap));
  char buf[65536];
  ReadStatus status = ReadStatus::ok;
  while (out.size() < cap) {
    const ssize_t n = ::read(fd, buf, std::min(sizeof buf, cap - out.size()));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      status = ReadStatus::error;
      break;
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  if (status == ReadStatus::ok && out.size() > limit) status = ReadStatus::too_large;
  if (status != ReadStatus::ok) out.clear();
  return status;
}

bool read_file_text(const std::string& path, std::string& out, size_t limit) {
  return read_regular_file(path, limit, out) == ReadStatus::ok;
}

bool read_lines(const std::string& path, std::vector<std::string>& out) {
  std::string data;
  if (!read_file_text(path, data)) return false;
  size_t pos = 0;
  while (pos < data.size()) {
    size_t nl = data.find('\n', pos);
    size_t end = nl == std::string::npos ? data.size() : nl;
    size_t len = end - pos;
    if (len > 0 && data[end - 1] == '\r') --len;
    out.emplace_back(data, pos, len);
    if (nl == std::string::npos) break;
    pos = nl + 1;
  }
  return true;
}

bool remove_recent_line(const std::string& path, const std::string& line) {
  if (path.empty()) return false;
  std::vector<std::string> lines;
  if (!read_lines(path, lines)) return false;
  size_t floor = lines.size() > kRecentLines ? lines.size() - kRecentLines : 0;
  size_t hit = lines.size();
  for (size_t i = lines.size(); i > floor; --i) {
    if (lines[i - 1] == line) {
      hit = i - 1;
      break;
    }
  }
  if (hit == lines.size()) return false;
  std::string text;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i == hit) continue;
    text += lines[i];
    text += '\n';
  }
  return write_file_atomic(path, text);
}

std::string dir_of(const std::string& path) {
  size_t pos = path.find_last_of("/\\");
  if (pos == std::string::npos) return ".";
  return path.substr(0, pos);
}

std::string local_stamp() {
  std::time_t t = static_cast<std::time_t>(now_sec());
  std::tm tm{};
  if (!localtime_r(&t, &tm)) return "00000000-000000";
  char buf[32];
  size_t n = std::strftime(buf, sizeof buf, "%Y%m%d-%H%M%S", &tm);
  return std::string(buf, n);
}

bool archive_append(const std::string& path, const std::vector<std::string>& lines) {
  if (lines.empty()) return true;
  if (!file_exists(dir_of(path) + "/select_corpus.enabled")) return true;
  std::string base = path;
  if (base.size() >= 4 && base.compare(base.size() - 4, 4, ".tsv") == 0) base.resize(base.size() - 4);
  std::string archive = base + ".archive.tsv";
  std::string text;
  for (const auto& l : lines) {
    text += l;
    text += '\n';
  }
  int64_t start;
  if (!append_bytes(archive, text, start)) return false;
  int64_t size = start + static_cast<int64_t>(text.size());
  if (size > kArchiveRotateBytes) {
    std::string rotated = free_name(base + ".archive-" + local_stamp(), ".tsv");
    if (std::rename(archive.c_str(), rotated.c_str()) == 0) gzip_file(rotated);
  }
  return true;
}

std::string archive_rotate(const std::string& path) {
  std::string stem = path, ext;
  size_t dot = path.rfind('.');
  if (dot != std::string::npos && dot + 1 < path.size()) {
    bool alnum = true;
    for (size_t i = dot + 1; i < path.size() && alnum; ++i) {
      char c = path[i];
      alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    }
    if (alnum) {
      stem = path.substr(0, dot);
      ext = path.substr(dot);
    }
  }
  std::string rotated = free_name(stem + ".part-" + local_stamp(), ext);
  if (std::rename(path.c_str(), rotated.c_str()) != 0) return {};
  gzip_file(rotated);
  return rotated;
}

bool gzip_file(const std::string& path) {
  std::string data, packed;
  if (!read_file_text(path, data) || !gzip_bytes(data, packed)) return false;
  // The packed copy is on the disk before the original goes.
  if (!write_replacing(path + ".gz", packed, path)) return false;
  std::remove(path.c_str());
  return true;
}

}  // namespace zavo::logic

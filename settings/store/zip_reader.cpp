#include "settings/store/zip_reader.h"

#include <archive.h>
#include <archive_entry.h>
#include <zlib.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <vector>

#include "platform/sys/replace_file.h"

namespace zavo::settings {

namespace {

uint64_t le(const std::string& b, size_t at, int bytes) {
  uint64_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = v << 8 | uint8_t(b[at + size_t(i)]);
  return v;
}

// The name a reader takes for a record with `raw` as its name and `extra` as its extra fields:
// the Unicode Path field's (0x7075) when its check of the raw name holds, else the raw one.
// Readers differ on a second such field or another version of it, so those have no name.
std::optional<std::string> readName(const std::string& raw, const std::string& extra) {
  std::optional<std::string> unicode;
  bool seen = false;
  for (size_t x = 0; x + 4 <= extra.size();) {
    const size_t id = le(extra, x, 2), length = le(extra, x + 2, 2);
    const std::string field = extra.substr(x + 4, length);
    x += 4 + length;
    if (id != 0x7075) continue;
    if (seen || field.size() < 5 || field[0] != 1) return std::nullopt;
    seen = true;
    if (le(field, 1, 4) == ::crc32(0, reinterpret_cast<const Bytef*>(raw.data()), uInt(raw.size())))
      unicode = field.substr(5);
  }
  return unicode ? unicode : raw;
}

}  // namespace

// Reads the central directory and each entry's local header name, a record at a time and no
// more records than the entry limit. The directory is found where the reader finds it: after
// the last end record, or where a 64-bit one says. An archive whose directory cannot be found,
// read whole or reconciled with that record is damaged: the reader would then read on through
// another directory or the entries' own headers, whose names nothing here has seen.
bool ZipReader::checkDirectory(const std::function<std::string(uint64_t, size_t)>& read, uint64_t size,
                               std::string* why) {
  const auto refuse = [&](std::string text) {
    if (why) *why = std::move(text);
    return false;
  };
  const auto damaged = [&](const std::string& what) { return refuse("damaged archive: " + what); };
  constexpr size_t kTail = 22 + 65535;  // the end record and the longest comment
  const uint64_t tailAt = size > kTail ? size - kTail : 0;
  const std::string tail = read(tailAt, size_t(size - tailAt));
  if (tail.size() != size - tailAt) return damaged("cannot be read");
  const size_t end = tail.size() < 22 ? std::string::npos : tail.rfind("PK\x05\x06", tail.size() - 22);
  if (end == std::string::npos) return damaged("no central directory");
  end_ = tailAt + end;
  // One disk holding every entry: a split archive's directory is not all here.
  if (le(tail, end + 4, 2) != 0 || le(tail, end + 6, 2) != 0 || le(tail, end + 8, 2) != le(tail, end + 10, 2))
    return damaged("split across disks");
  uint64_t count = le(tail, end + 10, 2), dirSize = le(tail, end + 12, 4), dirAt = le(tail, end + 16, 4);
  uint64_t dirEnd = tailAt + end;  // the directory ends where the records after it start
  bool wide = false;
  // A 64-bit archive says so in a record before the end one; 65,535 entries need none.
  const std::string locator = tailAt + end >= 20 ? read(tailAt + end - 20, 20) : std::string();
  if (locator.size() == 20 && locator.compare(0, 4, "PK\x06\x07") == 0) {
    const uint64_t recordAt = le(locator, 8, 8);
    const uint64_t locatorAt = tailAt + end - 20;
    const std::string record = recordAt <= locatorAt && locatorAt - recordAt >= 56 ? read(recordAt, 56) : std::string();
    if (record.size() < 56 || record.compare(0, 4, "PK\x06\x06") != 0) return damaged("no 64-bit end record");
    if (le(record, 16, 4) != 0 || le(record, 20, 4) != 0 || le(record, 24, 8) != le(record, 32, 8))
      return damaged("split across disks");
    count = le(record, 32, 8), dirSize = le(record, 40, 8), dirAt = le(record, 48, 8);
    dirEnd = recordAt;
    wide = true;
  }
  if (count > kMaxEntries) return refuse("archive holds more than " + std::to_string(kMaxEntries) + " entries");
  if (dirSize > dirEnd || dirAt > dirEnd - dirSize) return damaged("its directory runs past its end record");
  // Bytes before the archive (a self-extracting stub) move every offset alike; the reader
  // takes a 64-bit record's offset as it stands, so there it must be where the record says.
  const uint64_t shift = dirEnd - dirSize - dirAt;
  if (wide && shift != 0) return damaged("its directory is not where its end record says");
  for (uint64_t at = dirEnd - dirSize, n = 0; at < dirEnd; ++n) {
    if (n >= kMaxEntries) return refuse("archive holds more than " + std::to_string(kMaxEntries) + " entries");
    const std::string head = at + 46 <= dirEnd ? read(at, 46) : std::string();
    if (head.size() < 46 || head.compare(0, 4, "PK\x01\x02") != 0) return damaged("its directory holds other records");
    const size_t nameLength = le(head, 28, 2), extraLength = le(head, 30, 2), commentLength = le(head, 32, 2);
    const uint64_t next = at + 46 + nameLength + extraLength + commentLength;
    const std::string rest = next <= dirEnd ? read(at + 46, nameLength + extraLength) : std::string();
    if (rest.size() != nameLength + extraLength) return damaged("its directory runs past its end record");
    const std::string central = rest.substr(0, nameLength);
    uint64_t local = le(head, 42, 4);
    if (local == 0xffffffff) {
      // The 64-bit offset follows whichever 64-bit sizes the record also moved there.
      for (size_t x = nameLength; x + 4 <= rest.size();) {
        const size_t id = le(rest, x, 2), length = le(rest, x + 2, 2);
        if (id == 1) {
          size_t field = x + 4 + (le(head, 24, 4) == 0xffffffff ? 8 : 0) + (le(head, 20, 4) == 0xffffffff ? 8 : 0);
          if (field + 8 <= std::min(rest.size(), x + 4 + length)) local = le(rest, field, 8);
          break;
        }
        x += 4 + length;
      }
    }
    // The name libarchive writes an entry under comes from its own header, Unicode Path and
    // all; a listing of the directory shows the directory's. They must be one name.
    const std::optional<std::string> listed = readName(central, rest.substr(nameLength));
    const std::string header = local + shift < dirEnd ? read(local + shift, 30) : std::string();
    if (header.size() < 30 || header.compare(0, 4, "PK\x03\x04") != 0)
      return damaged("entry \"" + listed.value_or(central) + "\" has no header where its directory says");
    const size_t localLength = le(header, 26, 2), localExtra = le(header, 28, 2);
    const std::string localRest = read(local + shift + 30, localLength + localExtra);
    const std::string name = localRest.substr(0, localLength);
    const std::optional<std::string> written = readName(name, localRest.substr(name.size()));
    if (name != central || !listed || written != listed) {
      damage_ = "entry named \"" + listed.value_or(central) + "\" in the directory and \"" +
                written.value_or(name) + "\" in its header";
      ++records_;  // read on, so that the entries tell it
      return true;
    }
    names_.insert(*listed);
    ++records_;
    at = next;
  }
  return true;
}

// What libarchive reads: the archive up to the end record the check took, the record's comment
// left out. Its seeking reader looks for that record only near the end and reads the entries
// where the directory places them; with no other reader it never reads on from the entries'
// own headers.
struct ZipReader::Source {
  int fd = -1;
  const std::string* bytes = nullptr;
  uint64_t size = 0;
  std::string tail;  // the end record, with a comment length of 0
  uint64_t at = 0;
  std::vector<char> buffer;
};

namespace {

la_ssize_t readSource(archive* a, void* data, const void** out) {
  auto* s = static_cast<ZipReader::Source*>(data);
  if (s->at >= s->size) return 0;
  const uint64_t tailAt = s->size - s->tail.size();
  if (s->at >= tailAt) {
    *out = s->tail.data() + (s->at - tailAt);
    const size_t n = size_t(s->size - s->at);
    s->at = s->size;
    return la_ssize_t(n);
  }
  const size_t want = size_t(std::min<uint64_t>(tailAt - s->at, 1 << 16));
  if (s->bytes) {
    *out = s->bytes->data() + s->at;
    s->at += want;
    return la_ssize_t(want);
  }
  s->buffer.resize(1 << 16);
  ssize_t got;
  while ((got = ::pread(s->fd, s->buffer.data(), want, off_t(s->at))) < 0 && errno == EINTR) {
  }
  if (got <= 0) {
    archive_set_error(a, got < 0 ? errno : EIO, "the archive cannot be read to its end record");
    return ARCHIVE_FATAL;
  }
  *out = s->buffer.data();
  s->at += uint64_t(got);
  return got;
}

la_int64_t seekSource(archive*, void* data, la_int64_t offset, int whence) {
  auto* s = static_cast<ZipReader::Source*>(data);
  const int64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? int64_t(s->at) : int64_t(s->size);
  if (offset < -base) return ARCHIVE_FATAL;
  s->at = uint64_t(base + offset);
  return la_int64_t(s->at);
}

la_int64_t skipSource(archive*, void* data, la_int64_t request) {
  auto* s = static_cast<ZipReader::Source*>(data);
  const uint64_t n = request > 0 && s->at < s->size ? std::min<uint64_t>(uint64_t(request), s->size - s->at) : 0;
  s->at += n;
  return la_int64_t(n);
}

}  // namespace

ZipReader::~ZipReader() {
  if (archive_) archive_read_free(archive_);
  if (fd_ >= 0) ::close(fd_);
}

bool ZipReader::open(std::string* why) {
  // A directory of no records has nothing to read (and a bare end record is no archive to
  // libarchive's seeking reader).
  if (records_ == 0) return true;
  archive_ = archive_read_new();
  if (!archive_) {
    if (why) *why = "cannot open archive";
    return false;
  }
  // ZIP read by its directory only, and no passphrase: libarchive then refuses encrypted data
  // instead of asking.
  archive_read_support_format_zip_seekable(archive_);
  archive_read_set_callback_data(archive_, source_.get());
  archive_read_set_read_callback(archive_, readSource);
  archive_read_set_seek_callback(archive_, seekSource);
  archive_read_set_skip_callback(archive_, skipSource);
  if (archive_read_open1(archive_) == ARCHIVE_OK) return true;
  if (why) *why = archive_error_string(archive_) ? archive_error_string(archive_) : "cannot open archive";
  return false;
}

std::unique_ptr<ZipReader> ZipReader::openFile(const std::filesystem::path& path, std::string* why) {
  std::unique_ptr<ZipReader> r(new ZipReader);
  // One open serves the directory check and the reader.
  // Only a file can be read twice over, as the check and the reader each do; a FIFO is not
  // waited on.
  r->fd_ = zavo::sys::open_regular(path.string(), O_RDONLY, 0, /*follow=*/true);
  struct stat st {};
  if (r->fd_ < 0 || ::fstat(r->fd_, &st) != 0) {
    if (why) *why = errno == EINVAL ? "not a regular file" : std::strerror(errno);
    return nullptr;
  }
  const auto read = [&](uint64_t at, size_t n) {
    std::string out(n, '\0');
    size_t got = 0;
    for (ssize_t k; got < n && (k = ::pread(r->fd_, out.data() + got, n - got, off_t(at + got))) != 0;) {
      if (k < 0 && errno == EINTR) continue;
      if (k < 0) break;
      got += size_t(k);
    }
    out.resize(got);
    return out;
  };
  if (!r->checkDirectory(read, uint64_t(st.st_size), why)) return nullptr;
  r->source_ = std::make_unique<Source>();
  r->source_->fd = r->fd_;
  r->source_->size = r->end_ + 22;
  r->source_->tail = read(r->end_, 20) + std::string(2, '\0');
  if (r->source_->tail.size() != 22) {
    if (why) *why = "damaged archive: cannot be read";
    return nullptr;
  }
  if (!r->open(why)) return nullptr;
  return r;
}

std::unique_ptr<ZipReader> ZipReader::openMemory(const std::string& bytes, std::string* why) {
  std::unique_ptr<ZipReader> r(new ZipReader);
  const auto read = [&](uint64_t at, size_t n) { return at < bytes.size() ? bytes.substr(size_t(at), n) : std::string(); };
  if (!r->checkDirectory(read, bytes.size(), why)) return nullptr;
  r->source_ = std::make_unique<Source>();
  r->source_->bytes = &bytes;
  r->source_->size = r->end_ + 22;
  r->source_->tail = bytes.substr(size_t(r->end_), 20) + std::string(2, '\0');
  if (!r->open(why)) return nullptr;
  return r;
}

bool ZipReader::next(Entry* entry) {
  if (!archive_) return false;
  archive_entry* e = nullptr;
  int rc = archive_read_next_header(archive_, &e);
  if (rc == ARCHIVE_EOF) return false;
  if (rc != ARCHIVE_OK && rc != ARCHIVE_WARN) {
    const char* text = archive_error_string(archive_);
    error_ = text ? text : "damaged archive";
    return false;
  }
  // A name this locale cannot spell is taken as UTF-8; any other warning is damage (headers
  // that disagree on sizes or checksums, for one).
  // A name the two records disagree on damages the archive as a whole: which of the entries
  // it is cannot be told from here.
  entry->damage = damage_;
  if (rc == ARCHIVE_WARN && damage_.empty()) {
    const char* text = archive_error_string(archive_);
    std::string warning = text ? text : "damaged entry";
    if (!warning.starts_with("Pathname cannot be converted")) entry->damage = warning;
  }
  const char* name = archive_entry_pathname_utf8(e);
  if (!name) name = archive_entry_pathname(e);
  entry->name = name ? name : "";
  // Whatever the reader made of the headers, the name it gives is one the directory lists.
  if (entry->damage.empty() && !names_.count(entry->name))
    entry->damage = "entry named \"" + entry->name + "\" is not in the directory";
  switch (archive_entry_filetype(e)) {
    case AE_IFREG: entry->type = Entry::Type::file; break;
    case AE_IFDIR: entry->type = Entry::Type::folder; break;
    default: entry->type = Entry::Type::other; break;
  }
  const char* link = archive_entry_symlink(e);
  entry->link = link ? link : "";
  entry->encrypted = archive_entry_is_encrypted(e) != 0;
  entry->size = archive_entry_size_is_set(e) ? archive_entry_size(e) : -1;
  return true;
}

bool ZipReader::read(const std::function<bool(const char*, size_t)>& sink) {
  std::vector<char> buffer(1 << 16);
  for (;;) {
    la_ssize_t n = archive_read_data(archive_, buffer.data(), buffer.size());
    if (n == 0) return true;
    if (n < 0) {
      const char* text = archive_error_string(archive_);
      error_ = text ? text : "damaged entry";
      return false;
    }
    if (!sink(buffer.data(), size_t(n))) return false;
  }
}

}  // namespace zavo::settings

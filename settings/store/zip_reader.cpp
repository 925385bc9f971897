#include "settings/store/zip_reader.h"

#include <archive.h>
#include <archive_entry.h>

#include <vector>

namespace zavo::settings {

namespace {

archive* newReader() {
  archive* a = archive_read_new();
  // ZIP only, and no passphrase: libarchive then refuses encrypted data instead of asking.
  if (a) archive_read_support_format_zip(a);
  return a;
}

}  // namespace

ZipReader::~ZipReader() {
  if (archive_) archive_read_free(archive_);
}

bool ZipReader::open(int rc, std::string* why) {
  if (rc == ARCHIVE_OK) return true;
  if (why) *why = archive_error_string(archive_) ? archive_error_string(archive_) : "cannot open archive";
  return false;
}

std::unique_ptr<ZipReader> ZipReader::openFile(const std::filesystem::path& path, std::string* why) {
  std::unique_ptr<ZipReader> r(new ZipReader);
  r->archive_ = newReader();
  if (!r->archive_ || !r->open(archive_read_open_filename(r->archive_, path.c_str(), 1 << 16), why))
    return nullptr;
  return r;
}

std::unique_ptr<ZipReader> ZipReader::openMemory(const std::string& bytes, std::string* why) {
  std::unique_ptr<ZipReader> r(new ZipReader);
  r->archive_ = newReader();
  if (!r->archive_ || !r->open(archive_read_open_memory(r->archive_, bytes.data(), bytes.size()), why))
    return nullptr;
  return r;
}

bool ZipReader::next(Entry* entry) {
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
  entry->damage.clear();
  if (rc == ARCHIVE_WARN) {
    const char* text = archive_error_string(archive_);
    std::string warning = text ? text : "damaged entry";
    if (!warning.starts_with("Pathname cannot be converted")) entry->damage = warning;
  }
  const char* name = archive_entry_pathname_utf8(e);
  if (!name) name = archive_entry_pathname(e);
  entry->name = name ? name : "";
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

#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>

struct archive;

namespace zavo::settings {

// Reads a ZIP archive in-process, entry after entry in one pass, by the central directory it
// checked first: each entry is read where the directory places it, with the directory's sizes
// and checksum. Names are only data here; the caller checks them. No entry is ever decrypted:
// encrypted ones are flagged for refusal.
class ZipReader {
 public:
  // An archive listing more entries than this is refused as it is opened: every entry costs
  // a file and an inode, and a pack of empty ones would be small to send.
  static constexpr uint64_t kMaxEntries = 100000;

  struct Entry {
    enum class Type { file, folder, other };
    std::string name;  // as stored
    std::string link;  // a symbolic link's target
    Type type = Type::other;
    bool encrypted = false;
    int64_t size = -1;  // what the archive claims; -1 when it says nothing
    std::string damage;  // set when the archive's own records of the entry disagree
  };

  static std::unique_ptr<ZipReader> openFile(const std::filesystem::path& archive, std::string* why);
  // `bytes` must outlive the reader.
  static std::unique_ptr<ZipReader> openMemory(const std::string& bytes, std::string* why);
  ~ZipReader();

  // The next entry; false at the end (error() empty) or on a damaged archive.
  bool next(Entry* entry);
  // Inflates the current entry into `sink` piece by piece; false on damage, on an encrypted
  // entry, or when the sink returns false.
  bool read(const std::function<bool(const char*, size_t)>& sink);
  const std::string& error() const { return error_; }

  // What libarchive is handed to read.
  struct Source;

 private:
  ::archive* archive_ = nullptr;
  int fd_ = -1;  // of a file read, closed with the reader
  std::unique_ptr<Source> source_;
  std::string error_;
  // Set when the central directory and the entries' own headers disagree on a name: libarchive
  // names an entry from its own header.
  std::string damage_;
  // The names the directory lists, as a reader takes them; each entry's is checked against them.
  std::set<std::string> names_;
  uint64_t records_ = 0;
  uint64_t end_ = 0;  // where the end record the check took starts
  bool open(std::string* why);
  bool checkDirectory(const std::function<std::string(uint64_t, size_t)>& read, uint64_t size, std::string* why);
};

}  // namespace zavo::settings

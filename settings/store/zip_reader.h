#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace zavo::settings {

// Reads a ZIP archive in-process by the central directory it checked first, and by nothing
// else: each entry's data is read where the directory places it, unpacked by the method the
// directory names (stored, deflated, bzip2, LZMA, Zstandard, xz), decoded once by that method's
// own library as one stream that ends where the entry's packed bytes end, with the decoder's
// memory bounded before it starts, and held to the directory's sizes and checksum. No second reading of the
// archive's end records or of the entries' own headers decides what is read. Names are only
// data here; the caller checks them. No entry is ever decrypted: encrypted ones are flagged for
// refusal.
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
  // Back before the first entry, the directory already checked: a second pass reads no
  // record of it again.
  void rewind();
  const std::string& error() const { return error_; }

 private:
  // One entry as the checked directory gives it.
  struct Record;
  ZipReader();
  int fd_ = -1;  // of a file read, closed with the reader
  const std::string* bytes_ = nullptr;  // of an archive in memory
  uint64_t size_ = 0;
  std::vector<Record> records_;
  size_t next_ = 0;  // the record next() gives next
  std::string error_;
  // Set when the central directory and the entries' own headers disagree on a name: which of
  // the entries is meant cannot be told, so every entry carries it.
  std::string damage_;
  std::string at(uint64_t offset, size_t n) const;
  bool inflate(const Record& r, const std::function<bool(const char*, size_t)>& sink, std::string* why) const;
  bool checkDirectory(std::string* why);
};

}  // namespace zavo::settings

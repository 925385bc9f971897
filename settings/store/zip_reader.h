#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

struct archive;

namespace zavo::settings {

// Reads a ZIP archive in-process, entry after entry in one pass. Names are only data here; the
// caller checks them. No entry is ever decrypted: encrypted ones are flagged for refusal.
class ZipReader {
 public:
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

 private:
  ::archive* archive_ = nullptr;
  std::string error_;
  bool open(int rc, std::string* why);
};

}  // namespace zavo::settings

// Archives as a dictionary server or a theme file brings them: the checked unpack of a pack
// and the in-process reader under it. Whatever the bytes, nothing lands outside the target, no
// link is left behind, the bytes written stay within the cap, and a refused unpack leaves the
// file that was there before.
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "fuzz/common.h"
#include "settings/dicts/dict_transfer.h"
#include "settings/store/zip_reader.h"

namespace fs = std::filesystem;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(zavo::fuzz::text(data, size));
  zavo::fuzz::reset();
  const fs::path root = zavo::fuzz::scratch();
  const fs::path archive = root / "pack.zip", target = root / "out" / "pack";
  std::ofstream(archive, std::ios::binary) << bytes;
  fs::create_directories(target);
  std::ofstream(target / "keep.txt") << "kept";

  constexpr uint64_t cap = 1 << 20;
  std::string why;
  const bool ok = zavo::settings::dicts::safeUnzip(archive, target, &why, cap);
  uint64_t written = 0;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(root / "out", ec), end; !ec && it != end; it.increment(ec)) {
    const auto type = it->symlink_status(ec).type();
    if (type == fs::file_type::symlink) std::abort();
    if (type == fs::file_type::regular && it->path() != target / "keep.txt") written += it->file_size(ec);
  }
  if (written > cap) std::abort();
  if (!ok && !fs::is_regular_file(target / "keep.txt")) std::abort();
  for (const auto& e : fs::directory_iterator(root, ec)) {
    if (e.path() != archive && e.path() != root / "out") std::abort();  // nothing beside it
  }

  // The reader alone, every entry read to its end within a budget.
  auto reader = zavo::settings::ZipReader::openMemory(bytes, &why);
  if (!reader) return 0;
  zavo::settings::ZipReader::Entry entry;
  uint64_t left = 4 << 20;
  while (reader->next(&entry)) {
    if (entry.encrypted) continue;
    reader->read([&](const char*, size_t n) {
      if (n > left) return false;
      left -= n;
      return true;
    });
  }
  return 0;
}

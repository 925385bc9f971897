#pragma once

#include <QCoreApplication>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/notify/notify.h"

namespace zavo::settings::test {

// A fresh folder under the system's temporary folder, removed at the end.
struct TempDir {
  TempDir();
  ~TempDir();
  std::filesystem::path path;
  std::filesystem::path operator/(const std::string& name) const { return path / name; }
};

// Points the user's home and folders (HOME, XDG_CONFIG_HOME, XDG_DATA_HOME, XDG_CACHE_HOME) and
// Qt's folder of preferences at a fresh folder, and back at the end: no test writes into the
// real home. Qt takes its folder of preferences from the environment once per process, so a
// test that keeps preferences uses this rather than setting XDG_CONFIG_HOME alone.
class UserHome {
 public:
  UserHome();
  ~UserHome();
  UserHome(const UserHome&) = delete;
  UserHome& operator=(const UserHome&) = delete;
  std::filesystem::path home() const { return dir_.path; }
  std::filesystem::path config() const { return dir_.path / ".config"; }
  std::filesystem::path data() const { return dir_.path / ".local/share"; }

 private:
  TempDir dir_;
  std::vector<std::pair<const char*, std::optional<std::string>>> before_;
  QString preferences_;
};

template <class App>
App& application() {
  static int argc = 1;
  static char name[] = "settings-test";
  static char* argv[] = {name, nullptr};
  static App* app = new App(argc, argv);
  return *app;
}

void writeText(const std::filesystem::path& path, const std::string& text);

// Runs `body` in a child whose standard input and controlling terminal are a pseudo-terminal
// (nobody types into it); the child's exit status, or -1 when it is still running after a
// minute (waiting for an answer) and has been killed.
int exitOnTerminal(const std::function<int()>& body);
std::string readText(const std::filesystem::path& path);

// Records the notifications of the given names as they arrive on the session bus.
class BusRecorder {
 public:
  explicit BusRecorder(const std::vector<std::string>& names);
  // Spins the event loop until `count` notifications came in or half a second passed.
  const std::vector<std::pair<std::string, std::string>>& wait(size_t count);
  const std::vector<std::pair<std::string, std::string>>& received() const { return got_; }

 private:
  std::vector<std::unique_ptr<platform::Observation>> observations_;
  std::vector<std::pair<std::string, std::string>> got_;
};

// Spins the event loop until a notice posted now under `name` came back from the bus. The bus
// keeps one sender's notices in order, so every notice this process posted earlier, of any name,
// has then been handed out too: none of an earlier test reaches the windows of the next one.
void settleNotices(const std::string& name);

// One entry of a ZIP archive written byte by byte, stored (uncompressed) unless it says
// otherwise, with the extra fields of its own header and of its directory record as given.
struct ZipRecord {
  std::string name, data;
  std::string localExtra, centralExtra;
  bool deflated = false;  // the data written deflated
  // The method and flags each record gives: by default the data's method, and no flags.
  int localMethod = -1, centralMethod = -1;
  uint16_t localFlags = 0, centralFlags = 0;
  // When set, the bytes written in place of `data` (its sizes and checksum still `data`'s).
  std::optional<std::string> packed;
};
std::string storedZip(const std::vector<ZipRecord>& records);
// `data` packed as ZIP's method `method` packs it: 12 bzip2, 14 LZMA (behind ZIP's own small
// header), 93 Zstandard, 95 xz.
std::string packedBy(int method, const std::string& data);
// An xz stream of `data` whose block header declares the dictionary LZMA2's property byte
// `dictionary` gives (39: 3 GiB), the stream as made for a far smaller one.
std::string xzDeclaring(const std::string& data, uint8_t dictionary);
// How the 64-bit end records of zip64WithSecondSet spell themselves.
struct Zip64Ends {
  uint32_t recordDisk = 0, disks = 1;  // as the locator gives them
  uint64_t recordSize = 44;            // as the 64-bit end record gives its own
  bool narrowAgrees = true;            // the 32-bit record's directory size and offset all ones
  // The 64-bit end record's extensible data ends with a second such record, right before the
  // locator, whose directory (just before it) lists the second set.
  bool shadowed = false;
};
// A 64-bit archive whose directory lists `name` holding `good`, and after it a second header of
// that name holding `evil` (its last four bytes forged to `good`'s checksum; of its length).
// The 32-bit end record, read as it stands, puts the directory's entries at the second set: a
// reader that falls back on it (the 64-bit records spelt oddly) reads `evil`. Unless
// `narrowAgrees`, the 32-bit record gives that directory's size and offset, not all ones.
std::string zip64WithSecondSet(const std::string& name, const std::string& good, const std::string& evil,
                               const Zip64Ends& ends);
// `data` with its last four bytes replaced so that its CRC-32 is `crc`.
std::string withCrc(std::string data, uint32_t crc);
// An Info-ZIP Unicode Path extra field naming `name` for a record whose raw name is `raw`.
std::string unicodePathField(const std::string& raw, const std::string& name);
// An archive as storedZip writes it, followed by a last end record that a reader would not take
// as it stands (and would read on without it) or that places the directory elsewhere than the
// records before it say.
struct DecoyEnd {
  const char* what;
  std::string (*wrap)(const std::string& zip);
};
const std::vector<DecoyEnd>& decoyEnds();
// Archives holding `name` (with `data`) where only a reader past the directory finds it:
// "renamed", listed under a name of one letter else; "unlisted", not listed beside an entry
// that is.
std::vector<std::pair<const char*, std::string>> entriesPastTheDirectory(const std::string& name, const std::string& data);
// `records` as storedZip writes them, and before the entry `name` one of the same name that the
// directory does not list, whose stored bytes are `unlisted` followed by that entry whole: a
// reader of the entries' own headers in order reads `unlisted` (and the listed entry's bytes
// after it) as `name`, a reader of the directory the listed bytes.
std::string spanningZip(const std::vector<ZipRecord>& records, const std::string& name, const std::string& unlisted);
// `zip` (whose end record has no comment) with a comment of `length` bytes.
std::string withComment(const std::string& zip, size_t length);

// The build's real core, or the fixture.
void useRealCore();
void useFixtureCore(const char* mode);

}  // namespace zavo::settings::test

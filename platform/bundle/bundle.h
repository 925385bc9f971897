#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace zavo::platform {

// The input mode of Zavo's input source, which is also the name of its IBus engine; the
// installer, the settings program and the input method all look it up by this value.
inline constexpr const char* kInputModeID = "tovakri.zavo.inputmethod.Zavo.Hans";

// The scalar values an information dictionary holds; arrays, dictionaries, dates and data
// are left out (nothing reads them).
using InfoValue = std::variant<bool, std::int64_t, double, std::string>;
using InfoDictionary = std::map<std::string, InfoValue>;

// Reads a property list (XML or binary) whose top level is a dictionary. Files above 1 MiB,
// unreadable files and other top-level types fail with a message in `error`.
bool read_info_plist(const std::filesystem::path& path, InfoDictionary* out, std::string* error);
// Writes an XML property list through a temporary file renamed over `path`.
bool write_info_plist(const std::filesystem::path& path, const InfoDictionary& info,
                      std::string* error);

const std::string* info_string(const InfoDictionary& info, const std::string& key);

// A program bundle: <name>.app/Contents/{MacOS,Frameworks,Resources,SharedSupport,Info.plist}.
class Bundle {
 public:
  explicit Bundle(std::filesystem::path path);

  // The bundle of the running program: the executable's .app when it runs from
  // Contents/MacOS, else the executable's folder (with an empty information dictionary).
  static const Bundle& main();
  // For a tool that stands in for a bundled program: makes `path` the main bundle. Only before
  // main() is first asked.
  static void useAsMain(std::filesystem::path path);

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path contents() const { return path_ / "Contents"; }
  std::filesystem::path frameworks() const { return contents() / "Frameworks"; }
  std::filesystem::path shared_support() const { return contents() / "SharedSupport"; }
  std::filesystem::path info_plist() const { return contents() / "Info.plist"; }
  // The information dictionary as it was read when this object was made.
  const InfoDictionary& info() const { return info_; }
  std::optional<std::string> identifier() const;

 private:
  std::filesystem::path path_;
  InfoDictionary info_;
};

// Where input method bundles are installed, the user's folder first:
// ~/.local/lib/input-methods, then <prefix>/lib/input-methods. The prefix is /usr/local;
// ZAVO_LOCAL_PREFIX replaces it so that tests never touch the machine's folders.
std::filesystem::path local_prefix();
std::vector<std::filesystem::path> input_method_folders();

// The running program's executable, from /proc/self/exe.
std::filesystem::path executable_path();

}  // namespace zavo::platform

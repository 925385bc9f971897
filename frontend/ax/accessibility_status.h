#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zavo::platform {
class Observation;
}

namespace zavo::frontend {

// Keeps "zavo_ax_status.txt" equal to whether the desktop's accessibility bus is reachable
// ("1" or "0" and a line feed), checked every 2 s; a ".requestAccessibility" notice asks the
// session to start that bus and reports again.
class AccessibilityStatusReporter {
 public:
  static AccessibilityStatusReporter& shared();
  void start(const std::filesystem::path& support);
  void report();
  void stopForTesting();

  std::optional<bool> last;
  std::optional<std::filesystem::path> url;

 private:
  uint64_t timer_ = 0;
  std::unique_ptr<platform::Observation> observation_;
};

// Whether the accessibility bus of the session is running; with `start`, asks the session
// bus to start it first (it is activatable where at-spi2-core is installed).
bool accessibilityBusReachable(bool start = false);

// Lists, once per operating-system version, the code points of the Chinese and symbol blocks
// that no installed font covers, in "glyph_missing.txt".
namespace GlyphScanner {
inline constexpr std::pair<uint32_t, uint32_t> kRanges[] = {
    {0x2600, 0x27BF},  {0x2B00, 0x2BFF}, {0x3400, 0x4DBF},   {0x4E00, 0x9FFF},
    {0xF900, 0xFAFF},  {0x1F000, 0x1FAFF}, {0x20000, 0x323AF},
};
// "<name> <version>，" of /etc/os-release (or the given file).
std::string tag(const std::filesystem::path& osRelease = "/etc/os-release");
// Starts the scan on a background thread unless the file already carries the tag.
void startIfNeeded(const std::filesystem::path& support);
// The file's text for the code points that `covered` rejects.
std::string render(const std::string& tag, const std::string& isoTime,
                   bool (*covered)(uint32_t, const void*), const void* context,
                   size_t* missing = nullptr, size_t* runs = nullptr);
// Runs the scan now, with fontconfig's coverage.
void scan(const std::filesystem::path& file, const std::string& tag);
}  // namespace GlyphScanner

}  // namespace zavo::frontend

/*
 * Keeps a registry of input sources in a text file with one "key id" pair per line. Each query or
 * change reads the file afresh, and changes write the full list back, so nothing is cached between
 * calls. An id moves from "installed" to "enabled" to "current"; "appears" and "refuses" lines are
 * only read here, and steer what registering and enabling do.
 */
#include <fcntl.h>

#include <chrono>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include "platform/sys/replace_file.h"
#include "platform/tis/tis.h"

namespace zavo::platform {
namespace {

class FileInputSources : public InputSources {
 public:
  explicit FileInputSources(std::filesystem::path file) : file_(std::move(file)) {}

  int32_t registerBundle(const std::filesystem::path& bundle) override {
    auto lines = read();
    // Loops over a copy because emplace_back may reallocate lines; checking the live list keeps a
    // repeated "appears" id from being installed twice.
    for (const auto& [key, id] : std::vector(lines)) {
      if (key == "appears" && !contains(lines, "installed", id)) lines.emplace_back("installed", id);
    }
    return write(lines) ? 0 : -1;
  }
  int32_t unregisterBundle(const std::filesystem::path&) override {
    auto lines = read();
    std::set<std::string> appears;
    for (const auto& [key, id] : lines)
      if (key == "appears") appears.insert(id);
    // Only "installed" lines go; "enabled" and "current" lines for the same id stay.
    std::erase_if(lines, [&](const auto& line) { return line.first == "installed" && appears.count(line.second); });
    return write(lines) ? 0 : -1;
  }
  bool hasSource(const std::string& id) override { return contains(read(), "installed", id); }
  std::vector<std::string> enabledSources() override {
    std::vector<std::string> out;
    for (const auto& [key, id] : read()) {
      if (key == "enabled") out.push_back(id);
    }
    return out;
  }
  int32_t enable(const std::string& id) override {
    auto lines = read();
    if (!contains(lines, "installed", id)) return -50;
    // A refused id reports success yet stays out of enabledSources(), so a result of 0 doesn't
    // prove it was enabled.
    if (contains(lines, "refuses", id) || contains(lines, "enabled", id)) return 0;
    lines.emplace_back("enabled", id);
    return write(lines) ? 0 : -1;
  }
  int32_t disable(const std::string& id) override {
    auto lines = read();
    std::erase_if(lines, [&](const auto& line) {
      // Dropping "current" as well keeps a disabled source from staying selected.
      return (line.first == "enabled" || line.first == "current") && line.second == id;
    });
    return write(lines) ? 0 : -1;
  }
  int32_t select(const std::string& id) override {
    auto lines = read();
    if (!contains(lines, "enabled", id)) return -50;
    // Clears the earlier choice first, so one "current" line remains.
    std::erase_if(lines, [](const auto& line) { return line.first == "current"; });
    lines.emplace_back("current", id);
    return write(lines) ? 0 : -1;
  }
  std::optional<std::string> currentSource() override {
    for (const auto& [key, id] : read()) {
      if (key == "current") return id;
    }
    return std::nullopt;
  }
  void runFor(double seconds) override {
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  }

 private:
  using Lines = std::vector<std::pair<std::string, std::string>>;
  static bool contains(const Lines& lines, const std::string& key, const std::string& id) {
    for (const auto& line : lines) {
      if (line.first == key && line.second == id) return true;
    }
    return false;
  }
  Lines read() const {
    Lines lines;
    // A FIFO or a device in the registry's place is set aside, never waited on.
    const auto text = zavo::sys::read_at_most(zavo::sys::open_user_file(file_.string(), O_RDONLY), kMaxBytes);
    // If no text could be read, the registry counts as empty.
    std::istringstream in(text.value_or(std::string()));
    std::string line;
    while (std::getline(in, line)) {
      // Splits at the first space only: "enabled a b" gives the key "enabled" and the id "a b". A
      // line without a space is skipped, and so disappears at the next write.
      auto space = line.find(' ');
      if (space == std::string::npos) continue;
      lines.emplace_back(line.substr(0, space), line.substr(space + 1));
    }
    return lines;
  }
  bool write(const Lines& lines) const {
    // another process may read the file at any time: replace it whole
    std::string text;
    for (const auto& [key, id] : lines) text += key + ' ' + id + '\n';
    return zavo::sys::replace_file(file_.string(), text, {.mode = 0644});
  }

  // A registry of a few input sources is far smaller.
  static constexpr size_t kMaxBytes = 1 << 20;
  std::filesystem::path file_;
};

}  // namespace

std::unique_ptr<InputSources> make_file_input_sources(std::filesystem::path file) {
  return std::make_unique<FileInputSources>(std::move(file));
}

}  // namespace zavo::platform

// Writes and reads librime user databases for tests, as the engine stores them.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zavo::input::native::test {

using Records = std::vector<std::pair<std::string, std::string>>;

// A record value with this commit count, weight and tick.
std::string value(int commits, double dee = 0.5, int tick = 3);
struct Unpacked {
  int commits = 0;
  double dee = 0;
};
std::optional<Unpacked> unpack(const std::string& value);
// "<name>.userdb" in librime's user folder with these records and tick; false on failure.
bool write_dict(const std::string& name, const Records& records, const std::string& tick);
// The stored value of `key`, "<missing>" or "<closed>" when it cannot be read.
std::string fetch(const std::string& name, const std::string& key);

}  // namespace zavo::input::native::test

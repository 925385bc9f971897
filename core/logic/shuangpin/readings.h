#pragma once

// Pinyin readings of a candidate's characters, lower-case a-z without tones and
// ü written u: from a comment that shows marked pinyin, or from a reverse lookup
// of each character in the schema's main dictionary. One entry per character.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zavo::logic {
class SessionHost;
}

namespace zavo::logic::shuangpin {

using Readings = std::vector<std::vector<std::string>>;

// "nǐ hǎo" or "［nǐ hǎo］" -> ni, hao. Nothing for anything but marked or plain
// letters separated by spaces and apostrophes.
std::optional<Readings> comment_syllables(std::string_view comment);
// The readings of one character in `dictionary`'s reverse database.
std::optional<std::vector<std::string>> reverse_readings(SessionHost& host,
                                                         const std::string& dictionary,
                                                         const std::string& ch);
// Every character of `text` (at most 12) looked up; one unknown character means nothing.
std::optional<Readings> reverse_syllables(SessionHost& host, const std::string& dictionary,
                                          std::string_view text);

// The dictionary the reverse lookups use: the schema's main dictionary as last
// recorded in the shared state, "zavo" until one has been recorded. The caller holds
// the shared state's mutex, as every entry point of the native session does.
std::string reading_dictionary();
// The two lookups above in that dictionary.
std::optional<std::vector<std::string>> reverse_readings(SessionHost& host, const std::string& ch);
std::optional<Readings> reverse_syllables(SessionHost& host, std::string_view text);

}  // namespace zavo::logic::shuangpin

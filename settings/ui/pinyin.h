#pragma once

#include <string>
#include <string_view>

namespace zavo::settings::PinyinHelper {

// Non-empty and ASCII letters only.
bool isPinyinToken(std::string_view token);
// Toneless lower-case syllables joined by single spaces ("你好" → "ni hao", "绿" → "lv"); empty
// when no reading can be made.
std::string autoPinyin(const std::string& word);

}  // namespace zavo::settings::PinyinHelper

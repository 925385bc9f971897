// What the deleted-words service uses of the cold word store. Until the store is served no
// word is dropped, so there is nothing to list or restore.
#pragma once

#include <string>
#include <vector>

namespace zavo::addons {

// The globally dropped words, in the store's order.
std::vector<std::string> list_cold_dropped_words(const std::string& user_dir);
// 0 removed, 1 nothing to remove, 2 removed but writing the file failed (the word stays).
int restore_cold_dropped_word(const std::string& user_dir, const std::string& word);

}  // namespace zavo::addons

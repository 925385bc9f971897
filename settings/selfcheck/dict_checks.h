#pragma once

#include <filesystem>

namespace zavo::settings::selfcheck {

// A newer main dictionary pack from a local archive: repository addresses, a refused digest,
// the download and the core's installation into a scratch user folder.
void checkDictPackUpdate(const std::filesystem::path& work);
// A word list imported, reviewed, changed and deleted through the dictionary store against the
// installed shared data; the add-on catalog beside it.
void checkDictStore(const std::filesystem::path& work);

}  // namespace zavo::settings::selfcheck

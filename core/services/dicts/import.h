// Importing a word list in two steps: the preview reads the file, gives every word a reading
// and stages the result under a token; the commit makes the staged result a dictionary.
#pragma once

#include <string>
#include <vector>

#include "core/services/dicts/store.h"

namespace zavo::input::dicts {

inline constexpr uint64_t kImportMax = 67108864;

// Statuses of the C interface; *out stays empty where no answer is given.
int preview(const std::string& user_dir, const std::string& shared_dir, const std::string& path,
            std::string* out);
int commit(const std::string& user_dir, const std::string& shared_dir, const std::string& token,
           const std::string& options, std::string* out);

// "s" or "d", the milliseconds in hex, four random hex digits.
std::string new_id(const char* prefix);
// Finishes a commit that was cut short (its dictionary is listed, enabled as asked and
// composed) and removes temporary files of killed writes; true when one was finished.
bool finish_commit(const std::string& user_dir, const std::string& shared_dir);
// Removes staging folders last changed more than a day ago.
void cleanup_staging(const std::string& user_dir);

}  // namespace zavo::input::dicts

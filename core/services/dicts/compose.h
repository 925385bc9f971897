// The composer that merges the enabled imported dictionaries into the candidate "next.txt" and
// "next.dict.yaml" of the dictionaries directory.
#pragma once

#include <string>

namespace zavo::input::dicts {

// 0 composed; 4 the main dictionary is unusable ("main_dict_missing", "main_dict_empty" in
// *error); 5 "read_failed:<id>" or "write_failed".
int compose(const std::string& user_dir, const std::string& shared_dir, std::string* error);

// The result as callers report it: "ok" for 0, else the error text.
std::string compose_outcome(int status, const std::string& error);

}  // namespace zavo::input::dicts

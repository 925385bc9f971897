// The composer that merges the enabled imported dictionaries into the candidate `next.txt` and
// `next.dict.yaml` of the dictionaries directory.
#pragma once

#include <string>

namespace zavo::input::dicts {

// 0 on success, 5 with "write_failed" in *out when a write fails.
int compose(const std::string& user_dir, const std::string& shared_dir, std::string* out);

}  // namespace zavo::input::dicts

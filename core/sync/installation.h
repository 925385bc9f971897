#pragma once

// The two values device sync must agree on with librime's "installation.yaml": the
// installation id and the directory where user dictionary snapshots are exchanged. Only the
// one-line "key: value" form librime writes is understood; this is not a YAML parser.

#include <string>

namespace zavo::input::sync {

// Empty when the file, the key or the value is missing.
std::string installation_id(const std::string& user_dir);
// "sync_dir" unchanged when set, else <user_dir>/sync.
std::string sync_dir(const std::string& user_dir);

}  // namespace zavo::input::sync

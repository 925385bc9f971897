// librime sets a user dictionary aside ("<name>.userdb.old") and starts an empty one whenever it
// cannot open it, a full disk as much as a corrupt file. Here only corruption goes that way;
// any other failure keeps the dictionary as it is, and typing goes on without learning until
// it opens again. What was set aside all the same (by an earlier version) is merged back.
#pragma once

#include <string>

namespace zavo::input::native {

// Puts the guarded recovery in place of librime's; again after each initialisation.
void register_user_db_recovery();

// The dictionaries that could not be opened for a reason other than corruption, with the
// reason ("rime_ice: IO error: ...: No space left on device"), "; "-joined; empty when none.
std::string user_dbs_kept_unopened();

// Merges the words of every "<name>.userdb.old" in user_dir into "<name>.userdb" and removes
// it, when the disk has room for the merge. Call before librime opens the dictionaries.
// Returns how many were merged.
int merge_set_aside_user_dbs(const std::string& user_dir);

}  // namespace zavo::input::native

// librime sets a user dictionary aside ("<name>.userdb.old") and starts an empty one whenever it
// cannot open it, a full disk as much as a corrupt file. Here only damage goes that way:
// corruption, and a failure that stays while the disk has room and no other process holds it
// (which is first mended in place where it can be). A passing failure (no room, a failing
// disk, the lock of a live process) keeps the dictionary as it is, and typing goes on without
// learning until it opens again. What was set aside is merged back.
#pragma once

#include <string>

namespace zavo::input::native {

// Puts the guarded recovery in place of librime's; again after each initialisation.
void register_user_db_recovery();

// Repairs every dictionary folder in user_dir that holds records but no CURRENT (a mend killed
// between removing a broken CURRENT and writing the new one), which an open that creates a
// missing dictionary would empty. Returns how many were repaired.
int finish_cut_short_mends(const std::string& user_dir);

// Finishes cut-short mends first, then merges the words of every "<name>.userdb.old" in user_dir into "<name>.userdb" and removes
// it, when the disk has room for the merge. Call before librime opens the dictionaries.
// Returns how many were merged.
int merge_set_aside_user_dbs(const std::string& user_dir);

}  // namespace zavo::input::native

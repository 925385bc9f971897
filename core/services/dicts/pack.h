// Downloaded dictionary packs: which pack is in use, installing a checked download into the user
// data directory, and removing a download the shipped pack has made obsolete.
#pragma once

#include <map>
#include <string>

namespace zavo::input::dict_pack {

inline constexpr const char kLock[] = "dict_pack.lock";
inline constexpr const char kPackMain[] = "pack.main.yaml";
inline constexpr const char kPatch[] = "zavo_pack.yaml";

// Always 0; *out is {"pack":..,"commit":..,"bundled_commit":..,"downloaded":..}.
int status(const std::string& user_dir, const std::string& shared_dir, std::string* out);
// 0 installed (*out the status); 5 a write failed; 6 the download was refused (*out the error).
int install(const std::string& user_dir, const std::string& shared_dir,
            const std::string& download_dir, std::string* out);
// True when an installed download was removed, or an install cut short after its folder was in
// place was finished; the caller then deploys with a full check.
bool reconcile(const std::string& user_dir, const std::string& shared_dir);

namespace detail {
std::map<std::string, std::string> read_lock(const std::string& path);
bool valid_pack(const std::string& s);
bool valid_commit(const std::string& s);
// Replaces dst by src through a backup named ".<dst>.old", removed once src is in place.
bool swap_dir(const std::string& src, const std::string& dst);
// Puts back the pack folders in user_dir that a cut-short swap left only as backups, and removes
// the backups of finished ones.
void finish_swaps(const std::string& user_dir);
std::string schema_name(const std::string& shipped_patch);
}  // namespace detail

}  // namespace zavo::input::dict_pack

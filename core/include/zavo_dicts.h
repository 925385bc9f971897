/* Imported-dictionary entry points of the core; included by zavo_core.h.
 *
 * They work on the user and shared data directories passed in. Returned texts are malloc'd
 * UTF-8 owned by the caller, released with zavo_string_free. */
#ifndef ZAVO_DICTS_H_
#define ZAVO_DICTS_H_

#include <stdint.h>

#include "zavo_export.h"

#ifdef __cplusplus
extern "C" {
#endif

#if !defined(ZAVO_CORE_H_) && !defined(ZAVO_STATUS_DEFINED_)
#define ZAVO_STATUS_DEFINED_
typedef uint32_t ZavoStatus;
#endif

/* Reads a word list (text, librime dictionary or cell dictionary, at most 64 MiB), gives every
 * word a reading and stages the result. 0 *out_json the preview with its "token"; 4 the file
 * cannot be found (no text) or the main dictionary is unusable ({"error":CODE}); 5 reading the
 * file or writing the staging folder failed; 6 refused, {"error":CODE}; 1 null argument;
 * 8 internal failure. */
ZAVO_API ZavoStatus zavo_dicts_preview_json(const char* user_dir, const char* shared_dir,
                                            const char* path, char** out_json);

/* Makes a staged preview a dictionary and recomposes. options (may be null) is a flat JSON
 * object of "name", "mode", "pending", "enabled", "id". 0 *out_json {"dict":..,"compose":..};
 * 1 bad token, options or id; 4 nothing staged under the token; 5 a write failed. */
ZAVO_API ZavoStatus zavo_dicts_commit_json(const char* user_dir, const char* shared_dir,
                                           const char* token, const char* options,
                                           char** out_json);

/* Every dictionary with its counts, and the build state. 0; 1 null argument. */
ZAVO_API ZavoStatus zavo_dicts_list_json(const char* user_dir, char** out_json);

/* Renames, changes mode or pending, enables, disables or deletes a dictionary, then recomposes.
 * 0 *out_json {"compose":..}; 1 bad id or patch; 4 no such dictionary; 5 a write failed. */
ZAVO_API ZavoStatus zavo_dicts_update_json(const char* user_dir, const char* shared_dir,
                                           const char* dict_id, const char* patch,
                                           char** out_json);

/* A page of a dictionary's entries (scope: an id or "staging/<token>"); filter "all", "low",
 * "limited" or "no_reading" (null: "all"); query may be null. 0 *out_json
 * {"entries":[..],"matched":N}; 1 bad scope; 4 no entries file. */
ZAVO_API ZavoStatus zavo_dicts_entries_json(const char* user_dir, const char* scope,
                                            const char* filter, const char* query,
                                            int32_t offset, int32_t limit, char** out_json);

/* Corrects the reading of one entry of an imported dictionary. 0 saved, *out_json
 * {"reading":"..."}; 1 null argument or bad dictionary id; 4 the entries, the main dictionary or
 * the entry are missing; 5 the entries could not be written; 6 the reading does not fit the
 * word, *out_json {"error":"invalid_reading"}; 8 internal failure. */
ZAVO_API ZavoStatus zavo_dicts_set_reading_json(const char* user_dir, const char* shared_dir,
                                                const char* dict_id, const char* word,
                                                const char* old_reading, const char* new_reading,
                                                char** out_json);

/* The dictionary pack in use: {"pack":..,"commit":..,"bundled_commit":..,"downloaded":bool}.
 * 0; 1 null argument; 8 internal failure. */
ZAVO_API ZavoStatus zavo_dict_pack_status_json(const char* user_dir, const char* shared_dir,
                                               char** out_json);

/* Installs the pack unpacked in download_dir into the user data directory. 0 installed,
 * *out_json the status as above; 5 a write failed, {"error":"write_failed"}, or the user
 * dictionaries could not be composed against the pack, {"error":"compose_failed"} (the shipped
 * pack stays in use); 6 the download was
 * refused, {"error":CODE} with CODE "pack_missing_files", "pack_content_mismatch" or
 * "pack_not_bundled"; 1 null argument; 8 internal failure. */
ZAVO_API ZavoStatus zavo_dict_pack_install_json(const char* user_dir, const char* shared_dir,
                                                const char* download_dir, char** out_json);

#ifdef __cplusplus
}
#endif

#endif /* ZAVO_DICTS_H_ */

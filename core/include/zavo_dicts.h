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
 * *out_json the status as above; 5 a write failed, {"error":"write_failed"}; 6 the download was
 * refused, {"error":CODE} with CODE "pack_missing_files", "pack_content_mismatch" or
 * "pack_not_bundled"; 1 null argument; 8 internal failure. */
ZAVO_API ZavoStatus zavo_dict_pack_install_json(const char* user_dir, const char* shared_dir,
                                                const char* download_dir, char** out_json);

#ifdef __cplusplus
}
#endif

#endif /* ZAVO_DICTS_H_ */

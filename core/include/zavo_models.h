/* Model library, combinations, model catalog and migration entry points; included by
 * zavo_core.h.
 *
 * None needs a created core: they work on the directories passed in. Returned texts are
 * malloc'd UTF-8 owned by the caller, released with zavo_string_free. */
#ifndef ZAVO_MODELS_H_
#define ZAVO_MODELS_H_

#include <stddef.h>
#include <stdint.h>

#include "zavo_export.h"

#ifdef __cplusplus
extern "C" {
#endif

#if !defined(ZAVO_CORE_H_) && !defined(ZAVO_STATUS_DEFINED_)
#define ZAVO_STATUS_DEFINED_
typedef uint32_t ZavoStatus;
#endif

/* ---- model library and combinations ("lumeric") ---------------------------------------
 * 0 success; 1 a required pointer is null; 4 no such library model; 5 a file could not be
 * written or deleted; 6 refused (the error text explains); 8 internal failure.
 * library_file and models_dir of the _ex forms may be null (empty). */
ZAVO_API ZavoStatus zavo_lumeric_library_json(const char* user_dir, char** out_json);
ZAVO_API ZavoStatus zavo_lumeric_library_json_ex(const char* user_dir, const char* library_file,
                                                 const char* models_dir, char** out_json);
ZAVO_API ZavoStatus zavo_lumeric_read_json(const char* user_dir, char** out_json);
ZAVO_API ZavoStatus zavo_lumeric_read_json_ex(const char* user_dir, const char* library_file,
                                              const char* models_dir, char** out_json);
ZAVO_API ZavoStatus zavo_lumeric_write_json(const char* user_dir, const char* json,
                                            char** out_error);
ZAVO_API ZavoStatus zavo_lumeric_write_json_ex(const char* user_dir, const char* library_file,
                                               const char* models_dir, const char* json,
                                               char** out_error);
ZAVO_API ZavoStatus zavo_lumeric_remove_json(const char* user_dir, const char* id,
                                             char** out_error);
ZAVO_API ZavoStatus zavo_lumeric_remove_json_ex(const char* user_dir, const char* library_file,
                                                const char* models_dir, const char* id,
                                                char** out_error);
/* 1 when path is the model or vocabulary of an active combination slot, else 0 (1 on an
 * internal failure, so that a failure counts as a reference). */
ZAVO_API int zavo_lumeric_references(const char* user_dir, const char* path);

/* ---- model catalog ("models.json") ---------------------------------------------------
 * 0 success; 1 a required argument is null or empty; 4 no such model or not installed;
 * 5 a file could not be read, copied or written; 6 refused (size, digest, vocabulary, in
 * use); 8 internal failure. Error texts are {"code":…,"message":…}. */
ZAVO_API ZavoStatus zavo_models_catalog_json(const char* catalog_path, const char* models_dir,
                                             const char* state_dir, char** out_json);
ZAVO_API ZavoStatus zavo_models_install_staged(const char* catalog_path, const char* model_id,
                                               const char* staged_model_path,
                                               const char* staged_vocab_path,
                                               const char* models_dir, const char* state_dir,
                                               char** error_json);
ZAVO_API ZavoStatus zavo_models_activate(const char* catalog_path, const char* model_id,
                                         const char* models_dir, const char* state_dir,
                                         char** error_json);
ZAVO_API ZavoStatus zavo_models_remove(const char* catalog_path, const char* model_id,
                                       const char* models_dir, const char* state_dir,
                                       char** error_json);

/* ---- migration of an earlier front end's user dictionary snapshots -------------------
 * The third argument must not be null and is not consulted. */
ZAVO_API ZavoStatus zavo_migration_preview_json(const char* source_dir, const char* target_dir,
                                                const char* reserved, char** out_json);
ZAVO_API ZavoStatus zavo_migration_execute_json(const char* source_dir, const char* target_dir,
                                                const char* reserved, const char* staging_dir,
                                                const char* options_json, char** out_json);

#ifdef __cplusplus
}
#endif

#endif /* ZAVO_MODELS_H_ */

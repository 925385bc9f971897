/* Settings entry points of the core; included by zavo_core.h.
 *
 * None needs a created core: they work on the user data directory passed in. Returned texts
 * are malloc'd UTF-8 owned by the caller, released with zavo_string_free. Failures of a
 * refused write come back as a JSON object mapping each offending key to a message. */
#ifndef ZAVO_SETTINGS_H_
#define ZAVO_SETTINGS_H_

#include <stddef.h>
#include <stdint.h>

#include "zavo_export.h"

#ifdef __cplusplus
extern "C" {
#endif

/* zavo_core.h defines ZavoStatus before it includes this header; standing alone, this header
 * defines the same type. */
#if !defined(ZAVO_CORE_H_) && !defined(ZAVO_STATUS_DEFINED_)
#define ZAVO_STATUS_DEFINED_
typedef uint32_t ZavoStatus;
#endif

/* The settings catalogue as a JSON array. 0; 1 when out_json is null; 8 out of memory. */
ZAVO_API ZavoStatus zavo_settings_describe_json(char** out_json);

/* Every setting's current value as one JSON object. 0; 1 null argument; 4 the directory does
 * not exist; 8 internal failure. */
ZAVO_API ZavoStatus zavo_settings_read_json(const char* user_dir, char** out_json);

/* Applies a batch {"key": value-or-null, ...} (null returns the key to its default), all or
 * nothing. 0 written; 1 null argument or not a flat JSON object; 3 another program held the
 * settings too long; 4 no such directory; 5 the settings file could not be replaced; 6 refused,
 * *out_error (when given) receives the error object; 8 internal failure. With 3 and 5,
 * *out_error receives {"_": the reason in words}. out_error may be null. */
ZAVO_API ZavoStatus zavo_settings_write_json(const char* user_dir, const char* changes_json,
                                             char** out_error);

/* Validation report of a rule YAML text (the verdict is inside the report). 0; 1 null
 * argument; 8 internal failure. */
ZAVO_API ZavoStatus zavo_formula_validate_json(const char* rules_yaml, char** out_json);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* ZAVO_SETTINGS_H_ */

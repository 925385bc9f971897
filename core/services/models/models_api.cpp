// The model library, catalog and migration entry points of the C interface: thin wrappers that
// never let an exception out.
#include <cstdlib>
#include <string>

#include "core/include/zavo_core.h"
#include "core/logic/overrides.h"
#include "core/services/json/flat_json.h"
#include "core/services/models/catalog.h"
#include "core/services/models/install.h"
#include "core/services/models/lumeric.h"
#include "core/services/models/migration.h"

namespace json = zavo::input::json;
namespace lumeric = zavo::input::lumeric;
namespace models = zavo::input::models;
namespace migration = zavo::input::migration;

namespace {

// Statuses this layer gives by itself: 1 for a refused null argument, 8 for a caught exception.
// Other values, such as the 4, 5 and 6 the tests expect, come from the wrapped calls and pass
// through unchanged.
constexpr ZavoStatus kOk = 0, kInvalid = 1, kInternal = 8;

// Lets an optional argument be null: it becomes an empty string, where building a std::string
// straight from a null pointer would be undefined behaviour.
std::string str(const char* s) { return s ? std::string(s) : std::string(); }

// user_dir is converted without a null check, so callers must refuse null first; the other two may
// be null and then arrive as empty strings.
lumeric::Paths paths(const char* user_dir, const char* library_file, const char* models_dir) {
  return lumeric::Paths{user_dir, str(library_file), str(models_dir)};
}

// Runs op on an empty string and hands the C caller a copy made by json::dup, which the caller
// owns and must free. An exception from op or from the copy ends as 8 with *out_json null.
template <typename Op>
ZavoStatus listing(const char* user_dir, char** out_json, Op op) {
  // Checked on its own before the clearing, because the clearing writes through this pointer.
  if (!out_json) return kInvalid;
  *out_json = nullptr;
  // Tested after the clearing, so a null user_dir still leaves the caller a null pointer instead
  // of whatever the variable held before.
  if (!user_dir) return kInvalid;
  try {
    std::string text;
    op(text);
    *out_json = json::dup(text);
    return kOk;
  } catch (...) {
    if (*out_json) {
      std::free(*out_json);
      *out_json = nullptr;
    }
    return kInternal;
  }
}

// The status of write_json becomes the result. Error text goes out for 6, the refused values; on
// another failure, such as 5 when the file cannot be replaced, the caller gets the number alone.
ZavoStatus lumeric_write(const char* user_dir, const char* library_file, const char* models_dir,
                         const char* text, char** out_error) {
  if (out_error) *out_error = nullptr;
  if (!user_dir || !text) return kInvalid;
  try {
    std::string error;
    const int st = lumeric::write_json(paths(user_dir, library_file, models_dir), text, &error);
    if (st == 6 && out_error) *out_error = json::dup(error);
    // Announced after a stored write only: a weight of 7 gives 6 and leaves the change sequence as
    // it was, while 0.5 gives 0 and raises it by one.
    if (st == 0) zavo::logic::RuntimeOverrides::notify_changed();
    return static_cast<ZavoStatus>(st);
  } catch (...) {
    return kInternal;
  }
}

// Hands out the text for any nonzero status that comes with one, since an unknown id (4) carries a
// message just as a model in use (6) does.
ZavoStatus lumeric_remove(const char* user_dir, const char* library_file, const char* models_dir,
                          const char* id, char** out_error) {
  if (out_error) *out_error = nullptr;
  if (!user_dir || !id) return kInvalid;
  try {
    std::string error;
    const int st = lumeric::remove_json(paths(user_dir, library_file, models_dir), id, &error);
    if (st != 0 && !error.empty() && out_error) *out_error = json::dup(error);
    return static_cast<ZavoStatus>(st);
  } catch (...) {
    return kInternal;
  }
}

// op writes its error into a local string and returns the status. The text is copied out when op
// fails and wrote something; after a success *error_json stays null, so a caller can tell from the
// pointer whether there is text to free.
template <typename Op>
ZavoStatus with_error(char** error_json, Op op) {
  if (error_json) *error_json = nullptr;
  try {
    std::string error;
    const ZavoStatus st = op(&error);
    if (st != kOk && error_json && !error.empty()) *error_json = json::dup(error);
    return st;
  } catch (...) {
    if (error_json && *error_json) {
      std::free(*error_json);
      *error_json = nullptr;
    }
    return kInternal;
  }
}

}  // namespace

extern "C" {

// Passing null for both optional paths is the same as passing empty strings to the longer form,
// because paths runs them through str.
ZAVO_API ZavoStatus zavo_lumeric_library_json(const char* user_dir, char** out_json) {
  return zavo_lumeric_library_json_ex(user_dir, nullptr, nullptr, out_json);
}

// The lambda runs inside listing, after its null check, so paths gets a usable user_dir. Capturing
// by reference holds because op has finished before listing returns.
ZAVO_API ZavoStatus zavo_lumeric_library_json_ex(const char* user_dir, const char* library_file,
                                                 const char* models_dir, char** out_json) {
  return listing(user_dir, out_json, [&](std::string& text) {
    lumeric::library_json(paths(user_dir, library_file, models_dir), &text);
  });
}

ZAVO_API ZavoStatus zavo_lumeric_read_json(const char* user_dir, char** out_json) {
  return zavo_lumeric_read_json_ex(user_dir, nullptr, nullptr, out_json);
}

ZAVO_API ZavoStatus zavo_lumeric_read_json_ex(const char* user_dir, const char* library_file,
                                              const char* models_dir, char** out_json) {
  return listing(user_dir, out_json, [&](std::string& text) {
    lumeric::read_json(paths(user_dir, library_file, models_dir), &text);
  });
}

ZAVO_API ZavoStatus zavo_lumeric_write_json(const char* user_dir, const char* json,
                                            char** out_error) {
  return lumeric_write(user_dir, nullptr, nullptr, json, out_error);
}

ZAVO_API ZavoStatus zavo_lumeric_write_json_ex(const char* user_dir, const char* library_file,
                                               const char* models_dir, const char* json,
                                               char** out_error) {
  return lumeric_write(user_dir, library_file, models_dir, json, out_error);
}

ZAVO_API ZavoStatus zavo_lumeric_remove_json(const char* user_dir, const char* id,
                                             char** out_error) {
  return lumeric_remove(user_dir, nullptr, nullptr, id, out_error);
}

ZAVO_API ZavoStatus zavo_lumeric_remove_json_ex(const char* user_dir, const char* library_file,
                                                const char* models_dir, const char* id,
                                                char** out_error) {
  return lumeric_remove(user_dir, library_file, models_dir, id, out_error);
}

ZAVO_API int zavo_lumeric_references(const char* user_dir, const char* path) {
  if (!user_dir || !path) return 0;
  try {
    return lumeric::references(user_dir, path) ? 1 : 0;
  } catch (...) {
    // If the check cannot finish, the path counts as referenced; answering 0 could let a caller
    // drop a file that a combination still loads.
    return 1;
  }
}

// state_dir may be null: it is passed on as an empty string, and the listing then has an empty
// active_id.
ZAVO_API ZavoStatus zavo_models_catalog_json(const char* catalog_path, const char* models_dir,
                                             const char* state_dir, char** out_json) {
  if (!out_json) return kInvalid;
  *out_json = nullptr;
  if (!catalog_path || !models_dir) return kInvalid;
  try {
    std::string text;
    const ZavoStatus st = models::catalog_json(catalog_path, models_dir, str(state_dir), &text);
    // Returns before the copy, so a failed listing leaves *out_json null.
    if (st != kOk) return st;
    *out_json = json::dup(text);
    // A copy that came back null turns into 8, so 0 here means there is text to read.
    return *out_json ? kOk : kInternal;
  } catch (...) {
    return kInternal;
  }
}

ZAVO_API ZavoStatus zavo_models_install_staged(const char* catalog_path, const char* model_id,
                                               const char* staged_model_path,
                                               const char* staged_vocab_path,
                                               const char* models_dir, const char* state_dir,
                                               char** error_json) {
  // Cleared before the argument check, because with_error, which clears it too, is not reached
  // when an argument is refused.
  if (error_json) *error_json = nullptr;
  // staged_vocab_path and state_dir are left out because they may be null. An empty string passes
  // this check and is judged by install_staged, which answers 1 with a message; a null gives 1
  // without one.
  if (!catalog_path || !model_id || !staged_model_path || !models_dir) return kInvalid;
  return with_error(error_json, [&](std::string* e) {
    return models::install_staged(catalog_path, model_id, staged_model_path,
                                  str(staged_vocab_path), models_dir, str(state_dir), e);
  });
}

ZAVO_API ZavoStatus zavo_models_activate(const char* catalog_path, const char* model_id,
                                         const char* models_dir, const char* state_dir,
                                         char** error_json) {
  if (error_json) *error_json = nullptr;
  // Unlike an install, state_dir is required, so it goes on without str.
  if (!catalog_path || !model_id || !models_dir || !state_dir) return kInvalid;
  return with_error(error_json, [&](std::string* e) {
    return models::activate(catalog_path, model_id, models_dir, state_dir, e);
  });
}

ZAVO_API ZavoStatus zavo_models_remove(const char* catalog_path, const char* model_id,
                                       const char* models_dir, const char* state_dir,
                                       char** error_json) {
  if (error_json) *error_json = nullptr;
  if (!catalog_path || !model_id || !models_dir || !state_dir) return kInvalid;
  return with_error(error_json, [&](std::string* e) {
    return models::remove(catalog_path, model_id, models_dir, state_dir, e);
  });
}

ZAVO_API ZavoStatus zavo_migration_preview_json(const char* source_dir, const char* target_dir,
                                                const char* reserved, char** out_json) {
  if (!out_json) return kInvalid;
  *out_json = nullptr;
  // reserved must not be null, but an empty string is accepted.
  if (!source_dir || !target_dir || !reserved) return kInvalid;
  try {
    std::string text;
    const ZavoStatus st = migration::preview_json(source_dir, target_dir, reserved, &text);
    if (st != kOk) return st;
    *out_json = json::dup(text);
    return *out_json ? kOk : kInternal;
  } catch (...) {
    return kInternal;
  }
}

// options_json alone may be null and then counts as empty text, which the migration takes as its
// default options.
ZAVO_API ZavoStatus zavo_migration_execute_json(const char* source_dir, const char* target_dir,
                                                const char* reserved, const char* staging_dir,
                                                const char* options_json, char** out_json) {
  // Cleared before the combined check, so a refused call with a usable out_json still leaves it
  // null.
  if (out_json) *out_json = nullptr;
  if (!source_dir || !target_dir || !reserved || !staging_dir || !out_json) return kInvalid;
  try {
    std::string text;
    const ZavoStatus st = migration::execute_json(source_dir, target_dir, reserved, staging_dir,
                                                  str(options_json), &text);
    // Copied before the status is returned, whatever the status: a failed run has a report as
    // well, for instance status 5 with "rolled_back":true.
    if (!text.empty()) *out_json = json::dup(text);
    return st;
  } catch (...) {
    if (*out_json) {
      std::free(*out_json);
      *out_json = nullptr;
    }
    return kInternal;
  }
}

}  // extern "C"

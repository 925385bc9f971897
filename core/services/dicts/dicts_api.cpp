// The dictionary entry points of the C interface: thin wrappers that never let an exception out.
#include <string>

#include "core/include/zavo_dicts.h"
#include "core/services/dicts/import.h"
#include "core/services/dicts/listing.h"
#include "core/services/dicts/pack.h"
#include "core/services/dicts/readings.h"
#include "core/services/json/flat_json.h"

namespace dicts = zavo::input::dicts;
namespace json = zavo::input::json;

namespace {

// The two statuses this layer adds itself: a required pointer was null, or an exception or a
// failed copy stopped the call. Other values come from the operation.
constexpr ZavoStatus kInvalid = 1, kInternal = 8;

// Runs `op` and hands its JSON, when any, to the caller as a malloc'd copy.
template <typename Op>
ZavoStatus run_json(char** out_json, Op&& op) {
  // The operation runs inside the try block, including the conversion of the C strings to the
  // wrapped function's parameters, so running out of memory there is caught as well.
  try {
    std::string out;
    int rc = op(&out);
    // Tested apart from `rc`, so a failing operation can still hand over JSON that explains the
    // failure. With no text the caller's pointer stays null.
    if (!out.empty()) {
      *out_json = json::dup(out);
      // A failed copy replaces the operation's own status, although its effects on disk may
      // already have taken place.
      if (!*out_json) return kInternal;
    }
    return static_cast<ZavoStatus>(rc);
  } catch (...) {
    // An exception must not cross into C callers, so whatever was thrown becomes one status and
    // the details are lost.
    return kInternal;
  }
}

}  // namespace

extern "C" {

ZAVO_API ZavoStatus zavo_dicts_preview_json(const char* user_dir, const char* shared_dir,
                                            const char* path, char** out_json) {
  // Checked before the output pointer is cleared, because clearing writes through it. On kInvalid
  // the caller's pointer therefore keeps its old value.
  if (!user_dir || !shared_dir || !path || !out_json) return kInvalid;
  *out_json = nullptr;
  // Capturing by reference is fine here, since run_json calls the lambda before it returns.
  return run_json(out_json, [&](std::string* out) {
    return dicts::preview(user_dir, shared_dir, path, out);
  });
}

ZAVO_API ZavoStatus zavo_dicts_commit_json(const char* user_dir, const char* shared_dir,
                                           const char* token, const char* options,
                                           char** out_json) {
  if (!user_dir || !shared_dir || !token || !out_json) return kInvalid;
  *out_json = nullptr;
  return run_json(out_json, [&](std::string* out) {
    // `options` may be null and then counts as empty; a string must not be built from a null
    // pointer.
    return dicts::commit(user_dir, shared_dir, token, options ? options : "", out);
  });
}

ZAVO_API ZavoStatus zavo_dicts_list_json(const char* user_dir, char** out_json) {
  // Listing needs no shared directory, unlike most of the other calls.
  if (!user_dir || !out_json) return kInvalid;
  *out_json = nullptr;
  return run_json(out_json, [&](std::string* out) { return dicts::list(user_dir, out); });
}

ZAVO_API ZavoStatus zavo_dicts_update_json(const char* user_dir, const char* shared_dir,
                                           const char* dict_id, const char* patch,
                                           char** out_json) {
  // `patch` is required here, while the options of a commit may be left out.
  if (!user_dir || !shared_dir || !dict_id || !patch || !out_json) return kInvalid;
  *out_json = nullptr;
  return run_json(out_json, [&](std::string* out) {
    return dicts::update(user_dir, shared_dir, dict_id, patch, out);
  });
}

ZAVO_API ZavoStatus zavo_dicts_entries_json(const char* user_dir, const char* scope,
                                            const char* filter, const char* query,
                                            int32_t offset, int32_t limit, char** out_json) {
  // `filter` and `query` are missing from this check because they have defaults below.
  if (!user_dir || !scope || !out_json) return kInvalid;
  *out_json = nullptr;
  return run_json(out_json, [&](std::string* out) {
    // A null filter means "all" and a null query an empty one. Offset and limit go on unchecked,
    // so their range is up to dicts::entries.
    return dicts::entries(user_dir, scope, filter ? filter : "all", query ? query : "", offset,
                          limit, out);
  });
}

ZAVO_API ZavoStatus zavo_dicts_set_reading_json(const char* user_dir, const char* shared_dir,
                                                const char* dict_id, const char* word,
                                                const char* old_reading, const char* new_reading,
                                                char** out_json) {
  // Both readings have to be given, but an empty string passes this check and reaches
  // dicts::set_reading as it is.
  if (!user_dir || !shared_dir || !dict_id || !word || !old_reading || !new_reading || !out_json)
    return kInvalid;
  *out_json = nullptr;
  return run_json(out_json, [&](std::string* out) {
    return dicts::set_reading(user_dir, shared_dir, dict_id, word, old_reading, new_reading, out);
  });
}

ZAVO_API ZavoStatus zavo_dict_pack_status_json(const char* user_dir, const char* shared_dir,
                                               char** out_json) {
  // The pack calls follow the same pattern but go to the dict_pack namespace.
  if (!user_dir || !shared_dir || !out_json) return kInvalid;
  *out_json = nullptr;
  return run_json(out_json, [&](std::string* out) {
    return zavo::input::dict_pack::status(user_dir, shared_dir, out);
  });
}

ZAVO_API ZavoStatus zavo_dict_pack_install_json(const char* user_dir, const char* shared_dir,
                                                const char* download_dir, char** out_json) {
  // The caller chooses the download directory; null is refused and no default is put in its place.
  if (!user_dir || !shared_dir || !download_dir || !out_json) return kInvalid;
  *out_json = nullptr;
  return run_json(out_json, [&](std::string* out) {
    return zavo::input::dict_pack::install(user_dir, shared_dir, download_dir, out);
  });
}

}  // extern "C"

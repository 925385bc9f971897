// Installing a staged catalog model, activating it and removing it.
#pragma once

#include <string>

#include "core/include/zavo_core.h"

namespace zavo::input::models {

ZavoStatus install_staged(const std::string& catalog_path, const std::string& model_id,
                          const std::string& staged_model_path,
                          const std::string& staged_vocab_path, const std::string& models_dir,
                          const std::string& state_dir, std::string* error_json);
ZavoStatus activate(const std::string& catalog_path, const std::string& model_id,
                    const std::string& models_dir, const std::string& state_dir,
                    std::string* error_json);
ZavoStatus remove(const std::string& catalog_path, const std::string& model_id,
                  const std::string& models_dir, const std::string& state_dir,
                  std::string* error_json);

// Both write a temporary beside the target, flush it to disk and rename it over the target; the
// old target stays whenever they return false.
bool atomic_copy_file(const std::string& from, const std::string& to);
// Finishes the pair renames of an install killed between them, and removes the temporary
// files of one killed before them (`any_age`: however recent; otherwise those over a minute old).
void finish_installs(const std::string& models_dir, bool any_age);
bool atomic_write_text(const std::string& to, const std::string& text);
void set_error_json(std::string* out, const char* code, const char* message);

}  // namespace zavo::input::models

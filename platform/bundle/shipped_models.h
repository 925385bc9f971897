#pragma once

#include <filesystem>
#include <string>

namespace zavo::platform {

// The bundle carries its model as folders of the user's model library ("models/<id>-<revision>"
// in its shared support folder, each with "zavo.gguf" and "zavo.vocab.txt"). On a user's first
// start, one with no library selection and no model of their own in the user data folder, the
// first shipped folder is copied into the library and selected, so reranking starts with it.
// Anything already there is left alone. Returns the folder name selected, or "" when nothing
// was done; a failure leaves no partial folder and no selection behind.
std::string seed_shipped_model(const std::filesystem::path& shared_support,
                               const std::filesystem::path& user_data_dir, std::string* error = nullptr);

}  // namespace zavo::platform

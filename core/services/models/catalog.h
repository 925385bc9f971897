// The model catalog ("models.json"), the file digest every model integrity check uses, and the
// active-model state file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/include/zavo_core.h"

namespace zavo::input::models {

struct CatalogEntry {
  std::string id, title, repo, revision, file, sha256;
  uint64_t size = 0;
  std::string vocab_sha256;
  uint64_t vocab_size = 0;
  std::string top_gate;
};

struct ModelInspection {
  std::filesystem::path model_path;
  std::filesystem::path vocab_path;
  uint64_t local_size = 0;
  bool present = false;
  bool size_ok = false;
  bool vocab_ok = false;
};

// Hex SHA-256 of a whole file; size (may be null) receives the bytes read.
bool sha256_file(const std::string& path, std::string* hex, uint64_t* size);
bool parse_catalog(const std::string& catalog_path, std::vector<CatalogEntry>* out);
std::string read_active_model_id(const std::string& state_dir);
ModelInspection inspect_model(const std::filesystem::path& models_dir, const CatalogEntry& e);
bool valid_vocab(const CatalogEntry& e, const std::filesystem::path& vocab_path);
ZavoStatus catalog_json(const std::string& catalog_path, const std::string& models_dir,
                        const std::string& state_dir, std::string* out_json);
bool read_file_text(const std::string& path, std::string* out);

std::filesystem::path path_from_utf8(const std::string& s);
std::filesystem::path vocab_target_path(const std::filesystem::path& models_dir,
                                        const CatalogEntry& e);
std::filesystem::path active_state_path(const std::string& state_dir);
bool requires_vocab(const CatalogEntry& e);
bool installed(const CatalogEntry& e, const ModelInspection& m);
// Not empty, no slash or backslash, neither "." nor "..".
bool plain_file_name(std::string_view s);
// A model file must at least carry the GGUF magic: a same-size file of another kind is not a
// model, whatever the catalog or library says.
bool looks_like_gguf(const std::filesystem::path& path);
// Locale-free number reading with the C library's prefix rule (leading blanks skipped).
// `consumed` (may be null) receives how many bytes formed the number.
double parse_double_prefix(std::string_view s, size_t* consumed = nullptr);
// Truncation toward zero, saturating; NaN and negatives give 0.
uint64_t to_u64(double v);

}  // namespace zavo::input::models

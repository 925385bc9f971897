#pragma once

// Records of the joint-inference documents the core returns. They are only ever decoded:
// any missing required key or wrong JSON type fails the whole document.
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace zavo::settings::models {

struct DecodeError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The model-hub account whose repositories may be downloaded from.
inline constexpr const char* kHubAccount = "zavo";

struct LumericModel {
  std::string id, title;
  std::optional<std::string> picker_title;
  std::string note, role;
  bool available = false, owned = false;
  std::string file, vocab, repo, revision, sha256;
  int64_t size = 0;
  std::string vocab_remote, vocab_sha256;
  int64_t vocab_size = 0;

  std::string shortTitle() const;
  std::string pickerTitle() const;
  std::string pickerNote() const;
  bool canDownload() const;

  bool operator==(const LumericModel&) const = default;
  static LumericModel decode(const nlohmann::json& j);
};

struct LumericPreset {
  std::string id, name, title, a, b;
  double weight_a = 0;
  bool operator==(const LumericPreset&) const = default;
  static LumericPreset decode(const nlohmann::json& j);
};

struct LumericLibrary {
  std::string dir;
  std::vector<LumericModel> models;
  std::vector<LumericPreset> presets;
  std::optional<std::string> error;
  static LumericLibrary decode(const nlohmann::json& j);
};

struct LumericLoaded {
  std::string mode, model;
  std::optional<std::string> model_b;
  static LumericLoaded decode(const nlohmann::json& j);
};

struct LumericStatus {
  std::string state;
  std::optional<std::string> planned;
  std::optional<LumericLoaded> loaded;
  std::optional<std::string> error;
  static LumericStatus decode(const nlohmann::json& j);
};

struct LumericSelection {
  bool enabled = false;
  std::string id_a, id_b;
  double weight_a = 0;
  std::string model_a, model_b, mode, id_single, model_single;
  std::optional<LumericStatus> status;
  static LumericSelection decode(const nlohmann::json& j);
};

struct LumericCombination {
  std::string a, b;
  double weightA = 0;
  bool operator==(const LumericCombination&) const = default;
};

// The core's text as JSON; ill-formed UTF-8 becomes U+FFFD first.
nlohmann::json parseCoreText(const char* text);

// Runs `body` with a null result pointer, decodes the text it left when it returned 0, and
// frees any text it left exactly once, after decoding, whatever the outcome.
template <class Record>
std::optional<Record> lumericCall(const std::function<int32_t(char**)>& body,
                                  const std::function<void(char*)>& freeString) {
  char* out = nullptr;
  int32_t status = body(&out);
  std::optional<Record> result;
  if (status == 0 && out) {
    try {
      result = Record::decode(parseCoreText(out));
    } catch (const std::exception&) {
      result.reset();
    }
  }
  if (out) freeString(out);
  return result;
}

}  // namespace zavo::settings::models

template <>
struct std::hash<zavo::settings::models::LumericPreset> {
  size_t operator()(const zavo::settings::models::LumericPreset& p) const noexcept;
};
template <>
struct std::hash<zavo::settings::models::LumericModel> {
  size_t operator()(const zavo::settings::models::LumericModel& m) const noexcept;
};

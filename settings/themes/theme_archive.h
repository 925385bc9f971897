#pragma once

#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace zavo::settings {

// Theme archives (ZIP files made through /usr/bin/zip and read in-process), theme
// folders, and copies of an appearance's images. Appearances are the panel record's JSON form.
namespace ThemeArchiveFormat {

inline constexpr int64_t kArchiveLimit = 67108864;
inline constexpr int64_t kAppearanceLimit = 262144;
inline constexpr int64_t kSignatureLimit = 4096;
inline constexpr int64_t kImageBudget = 67108864;
inline constexpr size_t kNameLimit = 180;
inline constexpr int kFramesExamined = 240;
inline constexpr int kMaxSide = 16384;
inline constexpr int64_t kMaxPixels = 64000000;
inline constexpr int64_t kZipOutputLimit = 4096;

class Failure : public std::exception {
 public:
  enum class Kind { invalid, tooLarge, missing, corrupt };
  explicit Failure(Kind kind);
  Kind kind() const { return kind_; }
  const char* what() const noexcept override { return text_.c_str(); }

 private:
  Kind kind_;
  std::string text_;
};

struct Contents {
  nlohmann::json settings;                     // image references are local names
  std::map<std::string, std::string> images;   // local name -> bytes
  std::string author;
  std::optional<std::string> signature;
  std::optional<std::string> packageDigest;
  std::optional<std::string> rawAppearance;
  std::map<std::string, std::string> packageNames;  // local name -> archive name

  // "skins" with the images (never replacing a file) and "appearance.json"; the images
  // written are removed again when a later step fails.
  void install(const std::filesystem::path& folder,
               const std::optional<nlohmann::json>& settings = std::nullopt) const;
  // "package/appearance.json" and "package/names.json", for contents read from an archive.
  void writePackageRecord(const std::filesystem::path& folder) const;
};

Contents read(const std::filesystem::path& archive);
std::string suggestedName(const std::filesystem::path& archive);

void exportArchive(const nlohmann::json& appearance, const std::filesystem::path& from,
                   const std::filesystem::path& to, const std::string& author);
void exportOriginal(const std::filesystem::path& themeFolder, const std::filesystem::path& to,
                    const std::optional<std::string>& signature);
Contents snapshot(const nlohmann::json& appearance, const std::filesystem::path& from);
nlohmann::json cloneImages(const nlohmann::json& appearance, const std::filesystem::path& from,
                           const std::filesystem::path& into);
std::set<std::string> referencedImages(const nlohmann::json& appearance);

// Runs /usr/bin/<program> in `workDir` with exactly LC_ALL=C; its standard output, or
// Failure(tooLarge) once it passes `limit` (the child is killed and reaped), Failure(invalid)
// for a non-zero exit. Start and read errors throw std::system_error.
std::string run(const std::string& program, const std::vector<std::string>& args,
                const std::filesystem::path& workDir, int64_t limit);

using Rename = std::function<std::string(const std::string& name, const std::string& role)>;
// Clamped, without "otherBasicStyle", every image name checked and renamed.
nlohmann::json remap(const nlohmann::json& appearance, const Rename& rename);
// Letters, numbers, "-", "_" and "." only; no leading ".", no "..", at most 180 bytes.
bool validImageName(const std::string& name);

// The extension of a supported raster image after its header checks (and, unless it is an
// original, a decode of each examined frame).
std::string imageExtension(const std::string& bytes, bool original);

// The skin file rule: "skins/" + a bare name in the base folder; nullopt for an empty name,
// one with "/" or "..", or one beginning with ".".
std::optional<std::filesystem::path> skinURL(const std::filesystem::path& base,
                                             const std::string& name);
std::string newLowerUUID();

}  // namespace ThemeArchiveFormat

}  // namespace zavo::settings

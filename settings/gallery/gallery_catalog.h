#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace zavo::settings {

// The online gallery's "catalog.json".
struct GalleryCatalog {
  struct Package {
    std::string path;  // a reference resolved against the catalog's URL
    int64_t size = 0;
    std::string sha256;  // compared without regard to case
    bool operator==(const Package&) const = default;
  };
  struct Previews {
    std::optional<std::string> background, widget, frameTop;
    bool operator==(const Previews&) const = default;
  };
  struct Theme {
    std::string id;
    std::string name;
    std::string author;  // its first 40 user-perceived characters
    std::string version;
    std::string minAppVersion = "0.0.0";
    std::vector<std::string> tags;
    std::string description;
    Package package;
    std::optional<std::string> packageDigest;
    std::optional<std::string> contentDigest;
    std::optional<std::string> signature;
    Previews previews;
    std::optional<nlohmann::json> appearance;  // clamped; absent when it does not decode
    bool animated = false;
    bool operator==(const Theme&) const = default;
  };

  int64_t schemaVersion = 1;
  std::vector<Theme> themes;

  // Throws CatalogDecodeError for a document of the wrong shape and
  // OnlineGalleryError(unsupportedCatalog) for a schema version other than 1.
  static GalleryCatalog decode(const std::string& bytes);
};

inline constexpr int64_t kGalleryPackageLimit = 64ll * 1024 * 1024;

// A catalog that does not have the shape above; what() names where.
struct CatalogDecodeError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The errors of the online gallery; what() is the localized description.
class OnlineGalleryError : public std::exception {
 public:
  enum class Kind { badStatus, unsupportedCatalog, tooLarge, sizeMismatch, hashMismatch,
                    signatureMismatch };
  explicit OnlineGalleryError(Kind kind, long long code = 0);
  static OnlineGalleryError badStatus(long long code) { return OnlineGalleryError(Kind::badStatus, code); }
  Kind kind() const { return kind_; }
  long long code() const { return code_; }
  const char* what() const noexcept override { return text_.c_str(); }

 private:
  Kind kind_;
  long long code_;
  std::string text_;
};

}  // namespace zavo::settings

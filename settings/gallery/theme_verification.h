#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>

#include <nlohmann/json.hpp>

namespace zavo::settings {

// Compact JSON with every object's keys ascending (byte order of their UTF-8, which is code
// point order) and one form per number: an integral value of magnitude below 2^53 is written
// as an integer ("17", "-3", "0"), any other as the shortest text that reads back to the same
// double ("0.35", "1e-07"). Strings are UTF-8 with only '"', '\\' and control characters
// escaped ("\n", "\u001f"). nullopt for NaN, infinities or text that is not UTF-8.
std::optional<std::string> canonicalJson(const nlohmann::json& value);

// Official themes, changed themes and the digests behind both.
namespace ThemeVerification {

// Begins every package digest text (17 characters and a line feed).
inline constexpr const char kPackageDigestTag[] = "zavo-theme-pkg-v1\n";
// Hashed first in every content digest (13 characters and a line feed).
inline constexpr const char kContentDigestTag[] = "zavo-theme-v1\n";
// The counterpart of the key that signs official packages; the setting below overrides it.
inline constexpr const char kBuiltInPublicKey[] = "kY5kDi3FgFq17OS/2xDVGMuDVyUy/sh0HNNxKPMbEdo=";
// QSettings key of the official public key (Base64 of 32 bytes).
inline constexpr const char kPublicKeySetting[] = "galleryOfficialPublicKey";

std::string sha256Hex(const std::string& bytes);
// The digest official signatures cover: the tag, then "path hex\n" per file in code point
// order of the paths' composed forms.
std::string packageDigest(const std::map<std::string, std::string>& files);
// What the theme looks like, independent of its image file names; nullopt when the settings
// cannot be serialised.
std::optional<std::string> contentDigest(const nlohmann::json& settings,
                                         const std::filesystem::path& themeFolder);
// True only for a valid Ed25519 signature by the official key over the digest's text.
bool verifySignature(const std::string& signatureBase64, const std::string& digestHex);
// The official key as configured (the built-in one by default).
std::string officialPublicKey();
// Relative path -> hex digest of every regular file, hidden entries and the top "meta.json"
// left out, links never followed; nullopt when the folder or any file cannot be read.
std::optional<std::map<std::string, std::string>> folderHashes(const std::filesystem::path& folder);
// Content digests of the official themes published before signatures.
const std::set<std::string>& legacyOfficialDigests();
// Tests put their own set in place; nullptr restores the built-in one.
void setLegacyOfficialDigestsForTesting(const std::set<std::string>* digests);
// Without control and format characters, trimmed, at most 40 user-perceived characters;
// cleaning a cleaned author changes nothing.
std::string sanitizedAuthor(const std::string& author);
// A theme name from outside, shown on one line: without control characters (NUL, tabs, line
// feeds) and line or paragraph separators.
std::string sanitizedName(const std::string& name);
// The first `count` user-perceived characters.
std::string prefixGraphemes(const std::string& text, size_t count);
// Strict standard Base64 (padding required, nothing ignored); nullopt when it does not decode.
std::optional<std::string> decodeBase64(const std::string& text);
std::string encodeBase64(const std::string& bytes);

}  // namespace ThemeVerification

}  // namespace zavo::settings

/*
 * Turns theme data into repeatable SHA-256 digests, checks Ed25519 signatures over a digest's text
 * and cleans names and authors. A content digest clamps the settings, swaps image names for fixed
 * roles and hashes the canonical JSON together with the images' own digests; a package digest
 * hashes a sorted list of paths and file digests. Number forms, key order and list order are all
 * fixed, since a single differing byte gives another digest.
 */
#include "settings/gallery/theme_verification.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QSettings>
#include <algorithm>
#include <charconv>
#include <cmath>
#include <memory>
#include <mutex>
#include <vector>

#include <unicode/brkiter.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include "platform/sys/replace_file.h"
#include "settings/store/appearance_draft.h"

namespace zavo::settings {

using nlohmann::json;
namespace fs = std::filesystem;

namespace {

bool validUtf8Text(const std::string& s) {
  int32_t i = 0, n = int32_t(s.size());
  while (i < n) {
    UChar32 c;
    U8_NEXT(s.data(), i, n, c);
    if (c < 0) return false;
  }
  return true;
}

void appendString(std::string& out, const std::string& s) {
  out.push_back('"');
  // The bytes must be unsigned: as a signed char, 0xC3 would be negative, fall below 0x20 and be
  // escaped instead of passing through as part of a UTF-8 sequence.
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", c);
          out += buf;
        } else {
          out.push_back(char(c));
        }
    }
  }
  out.push_back('"');
}

bool appendNumber(std::string& out, double v) {
  if (!std::isfinite(v)) return false;
  // 17.0 becomes "17", the same text as the integer 17, and -0.0 becomes "0" because the cast
  // drops the sign. Below 2^53 the cast loses nothing.
  if (v == std::trunc(v) && std::fabs(v) < 9007199254740992.0) {
    out += std::to_string(static_cast<long long>(v));
    return true;
  }
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
  return true;
}

// Appends depth first and stops at the first value without a canonical form. `out` may then hold a
// broken-off text, which canonicalJson throws away.
bool appendCanonical(std::string& out, const json& v) {
  switch (v.type()) {
    case json::value_t::null: out += "null"; return true;
    case json::value_t::boolean: out += v.get<bool>() ? "true" : "false"; return true;
    case json::value_t::number_integer: out += std::to_string(v.get<int64_t>()); return true;
    case json::value_t::number_unsigned: out += std::to_string(v.get<uint64_t>()); return true;
    case json::value_t::number_float: return appendNumber(out, v.get<double>());
    case json::value_t::string: {
      const auto& s = v.get_ref<const std::string&>();
      if (!validUtf8Text(s)) return false;
      appendString(out, s);
      return true;
    }
    case json::value_t::array: {
      out.push_back('[');
      bool first = true;
      for (const auto& e : v) {
        if (!first) out.push_back(',');
        first = false;
        if (!appendCanonical(out, e)) return false;
      }
      out.push_back(']');
      return true;
    }
    case json::value_t::object: {
      // std::map keeps the keys in byte order already.
      out.push_back('{');
      bool first = true;
      for (auto it = v.begin(); it != v.end(); ++it) {
        if (!validUtf8Text(it.key())) return false;
        if (!first) out.push_back(',');
        first = false;
        appendString(out, it.key());
        out.push_back(':');
        if (!appendCanonical(out, it.value())) return false;
      }
      out.push_back('}');
      return true;
    }
    default: return false;
  }
}

std::string hex(const unsigned char* bytes, size_t n) {
  static const char digits[] = "0123456789abcdef";
  std::string out(n * 2, '0');
  for (size_t i = 0; i < n; ++i) {
    out[2 * i] = digits[bytes[i] >> 4];
    out[2 * i + 1] = digits[bytes[i] & 15];
  }
  return out;
}

void ensureSodium() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (sodium_init() < 0) std::abort();
  });
}

// Reads a regular file without following a link at its name; nullopt otherwise.
std::optional<std::string> readRegularFile(const fs::path& path) {
  const int fd = zavo::sys::open_regular(path.string(), O_RDONLY);
  if (fd < 0) return std::nullopt;
  struct stat st;
  std::string data;
  bool ok = ::fstat(fd, &st) == 0;
  if (ok) {
    data.reserve(size_t(st.st_size));
    char buf[65536];
    for (;;) {
      ssize_t n = ::read(fd, buf, sizeof buf);
      // A failed read discards what came before, so a partial file never gets a digest; the
      // descriptor is closed either way.
      if (n < 0) { ok = false; break; }
      if (n == 0) break;
      data.append(buf, size_t(n));
    }
  }
  ::close(fd);
  if (!ok) return std::nullopt;
  return data;
}

// The skin file rule: "skins/" + a bare name inside the theme folder.
std::optional<fs::path> skinFile(const fs::path& folder, const std::string& name) {
  // "bg.png" gives folder/skins/bg.png. "a..b.png" is refused as well, because ".." is looked for
  // anywhere in the name, not just as a whole path component.
  if (name.empty() || name.find('/') != std::string::npos ||
      name.find("..") != std::string::npos || name[0] == '.') {
    return std::nullopt;
  }
  return folder / "skins" / name;
}

// Gives the NFC form: "e" followed by U+0301 becomes the single U+00E9. If ICU fails, the text
// comes back unchanged, so the caller still has a sort key.
std::string composed(const std::string& text) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
  if (U_FAILURE(status)) return text;
  icu::UnicodeString out = nfc->normalize(icu::UnicodeString::fromUTF8(text), status);
  if (U_FAILURE(status)) return text;
  std::string bytes;
  out.toUTF8String(bytes);
  return bytes;
}

// Not owned: the set must stay alive while it is in place, and legacyOfficialDigests hands out a
// reference to it.
const std::set<std::string>* legacyOverride = nullptr;

}  // namespace

std::optional<std::string> canonicalJson(const json& value) {
  std::string out;
  if (!appendCanonical(out, value)) return std::nullopt;
  return out;
}

namespace ThemeVerification {

std::string sha256Hex(const std::string& bytes) {
  ensureSodium();
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  return hex(digest, sizeof digest);
}

// The map's values are the files' bytes, which get hashed here, not digests like those
// folderHashes returns.
std::string packageDigest(const std::map<std::string, std::string>& files) {
  std::vector<std::pair<std::string, const std::pair<const std::string, std::string>*>> order;
  order.reserve(files.size());
  // The composed path only decides the order; the text below gets the path as given. A decomposed
  // "é" starts with byte 0x65 and would sort before "f", while its composed form starts with 0xC3
  // and sorts after it. Paths with equal composed forms keep the map's order.
  for (const auto& entry : files) order.emplace_back(composed(entry.first), &entry);
  // UTF-8 byte order is code point order.
  std::stable_sort(order.begin(), order.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::string text = kPackageDigestTag;
  for (const auto& [key, entry] : order) {
    text += entry->first;
    text += ' ';
    text += sha256Hex(entry->second);
    text += '\n';
  }
  return sha256Hex(text);
}

// The order of steps matters: image names are replaced before serialising, so renaming an image
// file and its reference leaves the digest alone, and `parts` must be complete before it is
// sorted.
std::optional<std::string> contentDigest(const json& settings, const fs::path& folder) {
  auto clampedValue = AppearanceRecord::standard().decodeClamped(settings);
  if (!clampedValue || !clampedValue->is_object()) return std::nullopt;
  json copy = *clampedValue;
  copy.erase("otherBasicStyle");

  std::vector<std::pair<std::string, std::string>> parts;
  // Returns the role and records the image's digest, or returns "" and records nothing when the
  // value is no string, the name is refused or the file cannot be read. An unreadable image thus
  // digests like an unset one.
  auto take = [&](const json& value, const std::string& role) -> std::string {
    if (!value.is_string()) return "";
    auto file = skinFile(folder, value.get<std::string>());
    if (!file) return "";
    auto bytes = readRegularFile(*file);
    if (!bytes) return "";
    parts.emplace_back(role, sha256Hex(*bytes));
    return role;
  };
  static const std::pair<const char*, const char*> kSingles[] = {
      {"backgroundImage", "01-background"}, {"backgroundSource", "01-background-original"},
      {"widgetImage", "02-widget"},         {"widgetSource", "02-widget-original"},
      {"frameImage", "03-frame"},           {"frameSource", "03-frame-original"}};
  for (const auto& [field, role] : kSingles) {
    json value = copy.contains(field) ? copy[field] : json();
    copy[field] = take(value, role);
  }
  for (const char* mapKey : {"framePieces", "framePieceSources"}) {
    auto it = copy.find(mapKey);
    if (it == copy.end() || !it->is_object()) continue;
    const std::string suffix = std::string(mapKey) == "framePieceSources" ? "-original" : "";
    // Piece keys stay and their file names go: key "top" gives role "03-top" in framePieces and
    // "03-top-original" in framePieceSources.
    for (auto e = it->begin(); e != it->end(); ++e) {
      e.value() = take(e.value(), "03-" + e.key() + suffix);
    }
  }
  auto text = canonicalJson(copy);
  if (!text) return std::nullopt;

  // Pieces are gathered map by map, for example 03-left, 03-top, 03-left-original,
  // 03-top-original. Sorting gives 03-left, 03-left-original, 03-top, 03-top-original, so the
  // digest doesn't depend on the order of the loops above.
  std::stable_sort(parts.begin(), parts.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  ensureSodium();
  crypto_hash_sha256_state state;
  crypto_hash_sha256_init(&state);
  auto feed = [&](const std::string& s) {
    crypto_hash_sha256_update(&state, reinterpret_cast<const unsigned char*>(s.data()), s.size());
  };
  feed(kContentDigestTag);
  feed(*text);
  // Canonical JSON escapes line feeds, so the first raw one after it marks where the list of
  // images starts.
  for (const auto& [role, digest] : parts) feed("\n" + role + ":" + digest);
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256_final(&state, digest);
  return hex(digest, sizeof digest);
}

std::optional<std::string> decodeBase64(const std::string& text) {
  ensureSodium();
  // Four characters yield at most 3 bytes, and the extra 3 cover a remainder. "QUJD" gets 6 bytes
  // of room and the resize cuts them to 3.
  std::string out(text.size() / 4 * 3 + 3, '\0');
  size_t length = 0;
  const char* end = nullptr;
  // Given an end pointer, libsodium stops at a foreign character without reporting an error, so
  // `end` must also be compared with the end of the text.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(),
                        text.size(), nullptr, &length, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size()) {
    return std::nullopt;
  }
  out.resize(length);
  return out;
}

std::string encodeBase64(const std::string& bytes) {
  ensureSodium();
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                    bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);
  return out;
}

// Reads the setting on each call, so a changed key applies from the next check. A malformed
// override makes verifySignature return false; there is no fallback to the built-in key.
std::string officialPublicKey() {
  QSettings settings;
  return settings.value(kPublicKeySetting, QString::fromLatin1(kBuiltInPublicKey))
      .toString()
      .toStdString();
}

bool verifySignature(const std::string& signatureBase64, const std::string& digestHex) {
  auto key = decodeBase64(officialPublicKey());
  // The verify call takes bare pointers and reads fixed lengths, 32 bytes of key and 64 of
  // signature, so both sizes must be checked first.
  if (!key || key->size() != crypto_sign_PUBLICKEYBYTES) return false;
  auto signature = decodeBase64(signatureBase64);
  if (!signature || signature->size() != crypto_sign_BYTES) return false;
  return crypto_sign_verify_detached(
             reinterpret_cast<const unsigned char*>(signature->data()),
             reinterpret_cast<const unsigned char*>(digestHex.data()), digestHex.size(),
             reinterpret_cast<const unsigned char*>(key->data())) == 0;
}

std::optional<std::map<std::string, std::string>> folderHashes(const fs::path& folder) {
  std::error_code ec;
  auto status = fs::symlink_status(folder, ec);
  if (ec || !fs::is_directory(status)) return std::nullopt;
  fs::recursive_directory_iterator it(folder, fs::directory_options::none, ec), end;
  if (ec) return std::nullopt;
  std::map<std::string, std::string> out;
  for (; it != end; it.increment(ec)) {
    if (ec) return std::nullopt;
    const fs::path& path = it->path();
    if (path.filename().string().starts_with(".")) {
      // Skipping the entry alone would still visit its contents, so recursion into a hidden
      // directory is switched off too.
      if (it->is_directory(ec) && !it->is_symlink(ec)) it.disable_recursion_pending();
      continue;
    }
    auto type = it->symlink_status(ec).type();
    if (ec || type != fs::file_type::regular) continue;
    std::string relative = path.lexically_relative(folder).generic_string();
    // Compared by relative path, so "skins/meta.json" is still hashed.
    if (relative == "meta.json") continue;
    auto bytes = readRegularFile(path);
    if (!bytes) return std::nullopt;
    out[relative] = sha256Hex(*bytes);
  }
  // A failed increment turns the iterator into the end iterator and leaves the loop; without this
  // test a partial listing would pass as complete.
  if (ec) return std::nullopt;
  return out;
}

const std::set<std::string>& legacyOfficialDigests() {
  if (legacyOverride) return *legacyOverride;
  static const std::set<std::string> digests = {
      "3b1f0c5e8a7d4296b0e2c4f6a8d0b2c4e6f8a0b2c4d6e8f0a2b4c6d8e0f2a4b6",
      "5d2e1f6a9b8c7d0e3f4a5b6c7d8e9f0a1b2c3d4e5f6a7b8c9d0e1f2a3b4c5d6e",
      "7a6b5c4d3e2f1a0b9c8d7e6f5a4b3c2d1e0f9a8b7c6d5e4f3a2b1c0d9e8f7a6b",
      "9e8d7c6b5a4f3e2d1c0b9a8f7e6d5c4b3a2f1e0d9c8b7a6f5e4d3c2b1a0f9e8d",
      "c1d2e3f4a5b6c7d8e9f0a1b2c3d4e5f6a7b8c9d0e1f2a3b4c5d6e7f8a9b0c1d2"};
  return digests;
}

void setLegacyOfficialDigestsForTesting(const std::set<std::string>* digests) {
  legacyOverride = digests;
}

// Counts ICU character boundaries: "abc" with count 2 moves `end` through 0, 1, 2 and gives "ab".
// Count 0 gives "", and a text with fewer characters than `count` comes back whole, as it does
// when ICU fails.
std::string prefixGraphemes(const std::string& text, size_t count) {
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(text);
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::BreakIterator> it(
      icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
  if (U_FAILURE(status)) return text;
  it->setText(u);
  int32_t end = it->first();
  for (size_t i = 0; i < count; ++i) {
    int32_t next = it->next();
    if (next == icu::BreakIterator::DONE) return text;
    end = next;
  }
  std::string out;
  u.tempSubString(0, end).toUTF8String(out);
  return out;
}

namespace {

icu::UnicodeString withoutTypes(const std::string& text, std::initializer_list<int8_t> types) {
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(text);
  icu::UnicodeString kept;
  for (int32_t i = 0; i < u.length();) {
    UChar32 c = u.char32At(i);
    if (std::find(types.begin(), types.end(), u_charType(c)) == types.end()) kept.append(c);
    i += U16_LENGTH(c);
  }
  return kept;
}

std::string trimmedSpace(const icu::UnicodeString& text) {
  auto space = [](UChar32 c) {
    return u_hasBinaryProperty(c, UCHAR_WHITE_SPACE) || c == 0x85 || c == 0x2028 || c == 0x2029;
  };
  int32_t start = 0, stop = text.length();
  while (start < stop && space(text.char32At(start))) start += U16_LENGTH(text.char32At(start));
  // stop - 1 may land on the second half of a surrogate pair; char32At then gives the whole code
  // point and moveIndex32 steps back over both units.
  while (stop > start) {
    UChar32 c = text.char32At(stop - 1);
    if (!space(c)) break;
    stop = text.moveIndex32(stop, -1);
  }
  std::string out;
  text.tempSubString(start, stop - start).toUTF8String(out);
  return out;
}

}  // namespace

// Removal comes first, as a blank before a trailing control character would otherwise survive the
// trim; trimming before the cut keeps leading blanks from using up the 40. With 39 letters, a
// blank and more text, the cut keeps the blank and the last trim leaves 39 characters.
std::string sanitizedAuthor(const std::string& author) {
  const std::string cut =
      prefixGraphemes(trimmedSpace(withoutTypes(author, {U_CONTROL_CHAR, U_FORMAT_CHAR})), 40);
  // A cut right behind a blank would leave it at the end, and a second cleaning would differ.
  return trimmedSpace(icu::UnicodeString::fromUTF8(cut));
}

// Characters are dropped, not replaced: "a", tab, "b" becomes "ab". Unlike an author, a name keeps
// format characters and outer spaces and isn't shortened.
std::string sanitizedName(const std::string& name) {
  std::string out;
  withoutTypes(name, {U_CONTROL_CHAR, U_LINE_SEPARATOR, U_PARAGRAPH_SEPARATOR}).toUTF8String(out);
  return out;
}

}  // namespace ThemeVerification

}  // namespace zavo::settings

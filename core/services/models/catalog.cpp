/*
 * Reads the model catalogue, checks which of its models are present on disk and reports both as
 * JSON. catalog_json drives it: parse_catalog cuts the array into elements and parses them one by
 * one, inspect_model compares the files with an entry, and installed() combines the findings. File
 * names come from catalogue text, so parse_catalog admits an entry only if its id and file are
 * plain names; the path builders rely on that. The functions keep no state between calls, so each
 * report looks at the disk afresh.
 */
#include "core/services/models/catalog.h"
#include "core/services/models/install.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <memory>
#include <system_error>

#include "core/logic/files.h"
#include "core/services/json/flat_json.h"
#include "core/sync/sha256.h"
#include "platform/sys/replace_file.h"

namespace zavo::input::models {

namespace fs = std::filesystem;
namespace json = zavo::input::json;

fs::path path_from_utf8(const std::string& s) { return fs::path(s); }

bool read_file_text(const std::string& path, std::string* out) {
  // The library's small files (its catalogue, the digests kept of its models): a FIFO or a
  // device in their place is refused at once, and nothing larger than a text file is read.
  std::string text;
  // Reads into a local string, so the caller's text is replaced only after success.
  if (!zavo::logic::read_file_text(path, text)) return false;
  *out = std::move(text);
  return true;
}

// Reads the file in blocks of 64 KiB, so memory use does not grow with a model's size. hex and
// size are written only when the whole file was read.
bool sha256_file(const std::string& path, std::string* hex, uint64_t* size) {
  const int fd = zavo::sys::open_regular(path, O_RDONLY, 0, /*follow=*/true);
  if (fd < 0) return false;
  Sha256Context ctx;
  sha256_init(&ctx);
  std::unique_ptr<uint8_t[]> buf(new uint8_t[65536]);
  uint64_t total = 0;
  bool ok = true;
  for (;;) {
    const ssize_t n = ::read(fd, buf.get(), 65536);
    // A signal can interrupt read() before it delivers data; that is no failure, and the same read
    // is tried again.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ok = false;
    if (n <= 0) break;
    sha256_update(&ctx, buf.get(), static_cast<size_t>(n));
    total += static_cast<uint64_t>(n);
  }
  ::close(fd);
  if (!ok) return false;
  uint8_t digest[32];
  sha256_final(&ctx, digest);
  static const char* kHex = "0123456789abcdef";
  std::string h(64, '0');
  for (int i = 0; i < 32; ++i) {
    // Each byte gives two characters, high nibble first: 0xA7 becomes a7.
    h[2 * i] = kHex[digest[i] >> 4];
    h[2 * i + 1] = kHex[digest[i] & 15];
  }
  *hex = std::move(h);
  if (size) *size = total;
  return true;
}

double parse_double_prefix(std::string_view s, size_t* consumed) {
  size_t i = 0;
  while (i < s.size() && (s[i] == ' ' || (s[i] >= '\t' && s[i] <= '\r'))) ++i;
  size_t start = i;
  bool neg = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) neg = s[i++] == '-';
  double v = 0;
  auto [p, ec] = std::from_chars(s.data() + i, s.data() + s.size(), v);
  if (p == s.data() + i) {  // no number at all
    if (consumed) *consumed = 0;
    return 0;
  }
  if (ec == std::errc::result_out_of_range) {
    // from_chars leaves v untouched; the C library gives HUGE_VAL or 0.
    size_t j = i;
    while (j < s.size() && s[j] != 'e' && s[j] != 'E') ++j;
    bool tiny = j < s.size() && j + 1 < s.size() && s[j + 1] == '-';
    v = tiny ? 0.0 : HUGE_VAL;
  }
  (void)start;
  // The count runs from the start of s, so leading blanks and the sign are included: for " -1.5x"
  // the result is -1.5 and consumed is 5. A count of 0 is how a caller tells no number from a real
  // zero.
  if (consumed) *consumed = static_cast<size_t>(p - s.data());
  return neg ? -v : v;
}

uint64_t to_u64(double v) {
  // Written as a negation so that NaN lands here too, along with zero and negatives.
  if (!(v > 0)) return 0;
  // The literal rounds to 2 to the power 64, so the test catches every double too large for the
  // cast, whose result would be undefined. Fractions are cut off: 1.9 gives 1.
  if (v >= 18446744073709551615.0) return UINT64_MAX;
  return static_cast<uint64_t>(v);
}

// Accepts a name that stays in the folder it is joined to: no separators, no dot or dot-dot, not
// empty.
bool plain_file_name(std::string_view s) {
  return !s.empty() && s.find('/') == std::string_view::npos &&
         s.find('\\') == std::string_view::npos && s != "." && s != "..";
}

bool looks_like_gguf(const fs::path& path) {
  const int fd = zavo::sys::open_regular(path.string(), O_RDONLY, 0, /*follow=*/true);
  if (fd < 0) return false;
  char magic[4];
  ssize_t n;
  // Reading at offset 0 makes a retry after a signal start at the same place. A file under 4 bytes
  // gives a smaller n, and the test on n comes first so that unread bytes of magic are not looked
  // at.
  while ((n = ::pread(fd, magic, 4, 0)) < 0 && errno == EINTR) {
  }
  ::close(fd);
  return n == 4 && magic[0] == 'G' && magic[1] == 'G' && magic[2] == 'U' && magic[3] == 'F';
}

static std::string lower_ascii(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

bool parse_catalog(const std::string& catalog_path, std::vector<CatalogEntry>* out) {
  out->clear();
  std::string text;
  if (!read_file_text(catalog_path, &text)) return false;
  size_t key = text.find("\"models\"");
  if (key == std::string::npos) return false;
  // Steps over the eight characters of the key, its quotes included.
  size_t open = text.find('[', key + 8);
  if (open == std::string::npos) return false;
  int depth = 0;
  size_t start = std::string::npos;
  bool in_str = false, esc = false;
  // Finds the extent of each top-level element by counting braces. Braces and brackets inside
  // strings are skipped, so a title such as "a } b" does not end its element, and esc keeps an
  // escaped quote from closing the string.
  for (size_t i = open + 1; i < text.size(); ++i) {
    char c = text[i];
    if (in_str) {
      if (esc) esc = false;
      else if (c == '\\') esc = true;
      else if (c == '"') in_str = false;
      continue;
    }
    if (c == '"') {
      in_str = true;
    } else if (c == ']' && depth == 0) {
      break;
    } else if (c == '{') {
      // Only the outermost brace marks a start; an inner object stays part of its element.
      if (depth == 0) start = i;
      ++depth;
    } else if (c == '}') {
      if (depth == 1 && start != std::string::npos) {
        std::string_view elem(text.data() + start, i - start + 1);
        json::Object obj;
        // An element that does not parse is left out and the rest are still read, so one bad entry
        // does not hide the others.
        if (json::parse_flat_object(elem, &obj, nullptr)) {
          CatalogEntry e;
          for (const auto& [k, v] : obj) {
            if (v.kind == 3) {
              if (k == "id") e.id = v.text;
              else if (k == "title") e.title = v.text;
              else if (k == "repo") e.repo = v.text;
              else if (k == "revision") e.revision = v.text;
              else if (k == "file") e.file = v.text;
              else if (k == "top_gate") e.top_gate = v.text;
              else if (k == "sha256") e.sha256 = lower_ascii(v.text);
              else if (k == "vocab_sha256") e.vocab_sha256 = lower_ascii(v.text);
            } else if (v.kind == 2) {
              if (k == "size") e.size = to_u64(v.number);
              else if (k == "vocab_size") e.vocab_size = to_u64(v.number);
            }
          }
          // A missing id or file is still empty at this point and fails the same test.
          if (plain_file_name(e.id) && plain_file_name(e.file)) out->push_back(std::move(e));
        }
        depth = 0;
        start = std::string::npos;
      } else {
        --depth;
      }
    }
  }
  return true;
}

fs::path vocab_target_path(const fs::path& models_dir, const CatalogEntry& e) {
  // Named after the id, not the model file: id m1 gives m1.vocab.txt.
  return models_dir / (e.id + ".vocab.txt");
}

fs::path active_state_path(const std::string& state_dir) {
  return path_from_utf8(state_dir) / "zavo_active_model.json";
}

// Either a size or a digest in the catalogue is enough to make the vocabulary mandatory.
bool requires_vocab(const CatalogEntry& e) { return e.vocab_size != 0 || !e.vocab_sha256.empty(); }

bool installed(const CatalogEntry& e, const ModelInspection& m) {
  return m.size_ok && (!requires_vocab(e) || m.vocab_ok);
}

std::string read_active_model_id(const std::string& state_dir) {
  if (state_dir.empty()) return {};
  std::string text;
  if (!read_file_text(active_state_path(state_dir).string(), &text)) return {};
  json::Object obj;
  if (!json::parse_flat_object(text, &obj, nullptr)) return {};
  // The parser keeps one member per key, so the first match is the only one. An empty result
  // covers a missing file, broken JSON and an active_id that is not a string.
  for (const auto& [k, v] : obj)
    if (k == "active_id" && v.kind == 3) return v.text;
  return {};
}

bool valid_vocab(const CatalogEntry& e, const fs::path& vocab_path) {
  std::error_code ec;
  if (!fs::is_regular_file(vocab_path, ec)) return false;
  // The size is compared first because it is cheap; hashing follows only if a digest is given.
  // With neither known, a regular file at that path is enough.
  if (e.vocab_size != 0) {
    uint64_t sz = fs::file_size(vocab_path, ec);
    if (ec || sz != e.vocab_size) return false;
  }
  if (e.vocab_sha256.empty()) return true;
  std::string hex;
  if (!sha256_file(vocab_path.string(), &hex, nullptr)) return false;
  return hex == e.vocab_sha256;
}

ModelInspection inspect_model(const fs::path& models_dir, const CatalogEntry& e) {
  ModelInspection m;
  m.model_path = models_dir / e.file;
  m.vocab_path = vocab_target_path(models_dir, e);
  std::error_code ec;
  m.present = fs::is_regular_file(m.model_path, ec);
  if (m.present) {
    uint64_t sz = fs::file_size(m.model_path, ec);
    if (!ec) {
      m.local_size = sz;
      // Size and the four leading bytes decide; the model's own SHA-256 is not computed here, so
      // listing does not read whole models. An entry with size 0 accepts every length.
      m.size_ok = (e.size == 0 || e.size == sz) && looks_like_gguf(m.model_path);
    }
  }
  // Computed even when the entry needs no vocabulary; installed() then disregards it.
  m.vocab_ok = valid_vocab(e, m.vocab_path);
  return m;
}

ZavoStatus catalog_json(const std::string& catalog_path, const std::string& models_dir,
                        const std::string& state_dir, std::string* out_json) {
  // Runs before the argument checks and before a file is inspected, so the report describes the
  // folder as this call leaves it.
  recover_installs(models_dir);
  if (!out_json || catalog_path.empty() || models_dir.empty()) return 1;
  std::vector<CatalogEntry> entries;
  if (!parse_catalog(catalog_path, &entries)) return 5;
  const std::string active = read_active_model_id(state_dir);
  const fs::path dir = path_from_utf8(models_dir);
  std::string o = "{\"active_id\":" + json::quote(active) +
                  ",\"models_dir\":" + json::quote(models_dir) + ",\"models\":[";
  bool first = true;
  for (const auto& e : entries) {
    const ModelInspection m = inspect_model(dir, e);
    const bool inst = installed(e, m);
    if (!first) o += ',';
    first = false;
    // Sizes are written as integers because json::number picks the shortest form, which for
    // 4000000000 is 4e+09. The active flag also needs an installed model: if its file is gone the
    // flag is false, while active_id above still names it.
    o += "{\"id\":" + json::quote(e.id) + ",\"title\":" + json::quote(e.title) +
         ",\"repo\":" + json::quote(e.repo) + ",\"revision\":" + json::quote(e.revision) +
         ",\"file\":" + json::quote(e.file) + ",\"sha256\":" + json::quote(e.sha256) +
         ",\"size\":" + std::to_string(e.size) +
         ",\"vocab_sha256\":" + json::quote(e.vocab_sha256) +
         ",\"vocab_size\":" + std::to_string(e.vocab_size) +
         ",\"top_gate\":" + json::quote(e.top_gate) +
         ",\"installed\":" + (inst ? "true" : "false") +
         ",\"vocab_installed\":" + (m.vocab_ok ? "true" : "false") +
         ",\"active\":" + (inst && !active.empty() && active == e.id ? "true" : "false") +
         ",\"local_size\":" + std::to_string(m.local_size) +
         ",\"local_path\":" + json::quote(m.model_path.string()) + "}";
  }
  o += "]}";
  *out_json = std::move(o);
  return 0;
}

}  // namespace zavo::input::models

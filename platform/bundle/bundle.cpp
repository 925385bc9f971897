/*
 * Converts Info.plist files to typed maps and back with libplist, and derives bundle and install
 * paths from the running executable and the environment. Reading checks the file size, loads the
 * whole file, parses it and lets collect() copy out the scalar values; writing builds a fresh tree
 * and passes the encoded XML to replace_file. A Bundle does its one read in the constructor. The
 * main bundle is a function-local static fixed on the first call to main(), which looks at the
 * stored override before it falls back to the executable's path.
 */
#include "platform/bundle/bundle.h"

#include <plist/plist.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>

#include "platform/sys/replace_file.h"

namespace zavo::platform {
namespace fs = std::filesystem;
namespace {

// 1 << 20 is 1,048,576 bytes; a file of exactly that size still passes, since only a larger one is
// refused.
constexpr std::uintmax_t kMaxPlistBytes = 1 << 20;

void collect(plist_t dict, InfoDictionary* out) {
  plist_dict_iter it = nullptr;
  plist_dict_new_iter(dict, &it);
  if (!it) return;
  for (;;) {
    char* key = nullptr;
    plist_t value = nullptr;
    // The key is a fresh allocation that the loop must free, while the value still belongs to the
    // dictionary. A null key marks the end.
    plist_dict_next_item(dict, it, &key, &value);
    if (!key) break;
    std::string name(key);
    free(key);
    if (!value) continue;
    switch (plist_get_node_type(value)) {
      case PLIST_BOOLEAN: {
        uint8_t b = 0;
        plist_get_bool_val(value, &b);
        (*out)[name] = b != 0;
        break;
      }
      case PLIST_UINT: {
        uint64_t u = 0;
        plist_get_uint_val(value, &u);
        (*out)[name] = static_cast<std::int64_t>(u);
        break;
      }
      case PLIST_REAL: {
        double d = 0;
        plist_get_real_val(value, &d);
        (*out)[name] = d;
        break;
      }
      case PLIST_STRING: {
        char* s = nullptr;
        plist_get_string_val(value, &s);
        if (s) {
          (*out)[name] = std::string(s);
          free(s);
        }
        break;
      }
      default:
        break;
    }
  }
  free(it);
}

}  // namespace

bool read_info_plist(const fs::path& path, InfoDictionary* out, std::string* error) {
  // Cleared before any check, so every failure leaves an empty map and not the caller's old
  // entries.
  out->clear();
  std::error_code ec;
  auto size = fs::file_size(path, ec);
  if (ec) {
    if (error) *error = ec.message();
    return false;
  }
  if (size > kMaxPlistBytes) {
    if (error) *error = "property list too large";
    return false;
  }
  std::ifstream in(path, std::ios::binary);
  std::ostringstream buffer;
  buffer << in.rdbuf();
  if (!in) {
    if (error) *error = "cannot read " + path.string();
    return false;
  }
  std::string data = buffer.str();
  plist_t root = nullptr;
  plist_from_memory(data.data(), static_cast<uint32_t>(data.size()), &root);
  if (!root) {
    if (error) *error = "not a property list";
    return false;
  }
  bool ok = plist_get_node_type(root) == PLIST_DICT;
  if (ok) collect(root, out);
  else if (error) *error = "property list is not a dictionary";
  // Also reached when the root is not a dictionary, so the tree is freed either way; collect() has
  // already copied what it needs.
  plist_free(root);
  return ok;
}

bool write_info_plist(const fs::path& path, const InfoDictionary& info, std::string* error) {
  plist_t root = plist_new_dict();
  for (const auto& [key, value] : info) {
    // The branch is chosen by the stored type, so true is written as a boolean and not as the
    // integer 1.
    plist_t node = std::visit(
        [](const auto& v) -> plist_t {
          using T = std::decay_t<decltype(v)>;
          if constexpr (std::is_same_v<T, bool>) return plist_new_bool(v);
          else if constexpr (std::is_same_v<T, std::int64_t>) return plist_new_uint(v);
          else if constexpr (std::is_same_v<T, double>) return plist_new_real(v);
          else return plist_new_string(v.c_str());
        },
        value);
    // The tree takes ownership of the node, so freeing the root later frees every value.
    plist_dict_set_item(root, key.c_str(), node);
  }
  char* xml = nullptr;
  uint32_t length = 0;
  plist_to_xml(root, &xml, &length);
  plist_free(root);
  if (!xml) {
    if (error) *error = "cannot encode property list";
    return false;
  }
  const bool ok = zavo::sys::replace_file(path.string(), std::string_view(xml, length));
  plist_to_xml_free(xml);
  if (!ok) {
    if (error) *error = "cannot write " + path.string();
    return false;
  }
  return true;
}

// Null means either a missing key or a value of another type. The result points into `info` and
// lasts only as long as that entry.
const std::string* info_string(const InfoDictionary& info, const std::string& key) {
  auto it = info.find(key);
  if (it == info.end()) return nullptr;
  return std::get_if<std::string>(&it->second);
}

Bundle::Bundle(fs::path path) : path_(std::move(path)) {
  std::error_code ec;
  // No error is reported from here: a missing or unreadable file just leaves info_ empty.
  if (fs::exists(info_plist(), ec)) read_info_plist(info_plist(), &info_, nullptr);
}

std::optional<std::string> Bundle::identifier() const {
  const std::string* id = info_string(info_, "CFBundleIdentifier");
  if (!id || id->empty()) return std::nullopt;
  return *id;
}

fs::path executable_path() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::path() : exe;
}

namespace {
std::optional<fs::path>& main_override() {
  static std::optional<fs::path> path;
  return path;
}
}  // namespace

void Bundle::useAsMain(fs::path path) { main_override() = std::move(path); }

const Bundle& Bundle::main() {
  static const Bundle bundle = [] {
    if (main_override()) return Bundle(*main_override());
    fs::path exe = executable_path();
    fs::path macos = exe.parent_path();
    fs::path contents = macos.parent_path();
    // /opt/Zavo.app/Contents/MacOS/zavo gives /opt/Zavo.app, while /opt/tools/zavo fails the name
    // checks and gives /opt/tools.
    if (macos.filename() == "MacOS" && contents.filename() == "Contents")
      return Bundle(contents.parent_path());
    return Bundle(macos);
  }();
  return bundle;
}

}  // namespace zavo::platform

namespace zavo::platform {

std::filesystem::path local_prefix() {
  const char* prefix = std::getenv("ZAVO_LOCAL_PREFIX");
  // A variable that is set but empty counts as unset.
  return prefix && *prefix ? std::filesystem::path(prefix) : std::filesystem::path("/usr/local");
}

std::vector<std::filesystem::path> input_method_folders() {
  const char* home = std::getenv("HOME");
  return {std::filesystem::path(home ? home : "/") / ".local/lib/input-methods",
          local_prefix() / "lib/input-methods"};
}

}  // namespace zavo::platform

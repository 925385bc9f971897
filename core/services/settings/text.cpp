#include "core/services/settings/text.h"

#include <sys/stat.h>

#include <cstdio>
#include <string>

#include "core/logic/files.h"
#include "core/logic/text.h"
#include "platform/sys/replace_file.h"

namespace zavo::input::settings {

std::string strip(std::string_view s) { return zavo::logic::strip(s); }

std::string unquote(std::string_view s) {
  std::string t = strip(s);
  if (t.size() >= 2 && t.front() == t.back() && (t.front() == '"' || t.front() == '\'')) {
    return t.substr(1, t.size() - 2);
  }
  return t;
}

std::vector<std::string> split_lines(std::string_view text) {
  std::vector<std::string> lines;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    std::string_view line =
        text.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.emplace_back(line);
    if (nl == std::string_view::npos) break;
    pos = nl + 1;
  }
  return lines;
}

bool read_file(const std::string& path, std::string* out) {
  return zavo::logic::read_file_text(path, *out, kMaxSettingsFileBytes);
}

bool write_atomic(const std::string& path, std::string_view text) {
  // The settings program and the input method both rewrite these files: each writer gets a
  // temporary file of its own, so that two writers never interleave their bytes in one. A file
  // the user keeps as a link is written through it.
  return zavo::sys::replace_file(path, text, {.mode = 0644, .through_links = true});
}

std::string yaml_sq(std::string_view s) {
  std::string out = "'";
  for (char c : s) {
    out.push_back(c);
    if (c == '\'') out.push_back('\'');
  }
  out.push_back('\'');
  return out;
}

bool is_directory(const std::string& path) {
  struct stat st;
  return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool path_exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

std::string join_path(const std::string& dir, std::string_view name) {
  if (dir.empty() || dir.back() == '/') return dir + std::string(name);
  return dir + "/" + std::string(name);
}

}  // namespace zavo::input::settings

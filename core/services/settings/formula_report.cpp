#include "core/services/settings/formula_report.h"

#include <cstdint>

#include "core/services/json/flat_json.h"
#include "core/services/settings/text.h"

namespace zavo::input::settings {

namespace {

bool valid_utf8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    auto c = static_cast<unsigned char>(s[i]);
    size_t n;
    uint32_t cp;
    if (c < 0x80) {
      ++i;
      continue;
    } else if (c >= 0xC2 && c <= 0xDF) {
      n = 1, cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      n = 2, cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      n = 3, cp = c & 0x07;
    } else {
      return false;
    }
    if (s.size() - i <= n) return false;
    for (size_t k = 1; k <= n; ++k) {
      auto d = static_cast<unsigned char>(s[i + k]);
      if ((d & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (d & 0x3F);
    }
    if ((n == 2 && cp < 0x800) || (n == 3 && cp < 0x10000) || cp > 0x10FFFF ||
        (cp >= 0xD800 && cp <= 0xDFFF)) {
      return false;
    }
    i += n + 1;
  }
  return true;
}

std::string report(const char* code, const char* message) {
  std::string out = "{\"errors\":[";
  if (code) {
    out += "{\"code\":" + json::quote(code) + ",\"line\":0,\"message\":" + json::quote(message) +
           "}";
  }
  out += "],\"ok\":";
  out += code ? "false" : "true";
  out += ",\"previews\":[],\"stats\":{\"compiled_items\":0,\"inverse_rules\":0},\"warnings\":[]}";
  return out;
}

}  // namespace

std::string formula_report(std::string_view yaml) {
  if (yaml.size() > 1048576) return report("file_too_large", "规则文件超过 1 MiB 上限");
  if (!valid_utf8(yaml)) return report("invalid_utf8", "规则文件包含非法 UTF-8 字节序列");
  for (unsigned char c : yaml) {
    if (c == 0x7F || (c < 0x20 && c != '\t' && c != '\n' && c != '\r')) {
      return report("control_char", "规则文件包含非法控制字符");
    }
  }
  bool blank = true;
  for (const auto& line : split_lines(yaml)) {
    std::string t = strip(line);
    if (!t.empty() && t[0] != '#') blank = false;
  }
  if (blank) return report(nullptr, nullptr);
  return report("unavailable", "规则校验暂不可用");
}

}  // namespace zavo::input::settings

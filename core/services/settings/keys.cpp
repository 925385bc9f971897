#include "core/services/settings/keys.h"

#include "core/services/settings/text.h"

namespace zavo::input::settings {

namespace {

struct NamedChar {
  const char* name;
  char c;
};

constexpr NamedChar kNames[] = {
    {"space", ' '},       {"exclam", '!'},       {"quotedbl", '"'},    {"numbersign", '#'},
    {"dollar", '$'},      {"percent", '%'},      {"ampersand", '&'},   {"apostrophe", '\''},
    {"parenleft", '('},   {"parenright", ')'},   {"asterisk", '*'},    {"plus", '+'},
    {"comma", ','},       {"minus", '-'},        {"period", '.'},      {"slash", '/'},
    {"colon", ':'},       {"semicolon", ';'},    {"less", '<'},        {"equal", '='},
    {"greater", '>'},     {"question", '?'},     {"at", '@'},          {"bracketleft", '['},
    {"backslash", '\\'},  {"bracketright", ']'}, {"asciicircum", '^'}, {"underscore", '_'},
    {"grave", '`'},       {"braceleft", '{'},    {"bar", '|'},         {"braceright", '}'},
    {"asciitilde", '~'},
};

constexpr std::pair<char, char> kUnshift[] = {
    {'!', '1'}, {'"', '\''}, {'#', '3'}, {'$', '4'}, {'%', '5'}, {'&', '7'}, {'(', '9'},
    {')', '0'}, {'*', '8'},  {'+', '='}, {':', ';'}, {'<', ','}, {'>', '.'}, {'?', '/'},
    {'@', '2'}, {'^', '6'},  {'_', '-'}, {'{', '['}, {'|', '\\'}, {'}', ']'}, {'~', '`'},
};

struct Fixed {
  const char* shortcut;
  const char* use;
};

constexpr Fixed kFixed[] = {
    {"space", "上屏高亮的候选"},
    {"Return", "上屏原始输入"},
    {"Control+Return", "上屏转换后的输入"},
    {"Control+Shift+Return", "上屏注释"},
    {"BackSpace", "退格"},
    {"Control+BackSpace", "删除一个音节"},
    {"Delete", "向后删除"},
    {"Escape", "取消输入"},
    {"Tab", "移到下一个音节"},
    {"Shift+Tab", "移到上一个音节"},
    {"Alt+Left", "移到上一个音节"},
    {"Alt+Right", "移到下一个音节"},
    {"Left", "移动光标"},
    {"Right", "移动光标"},
    {"Up", "移动高亮"},
    {"Down", "移动高亮"},
    {"Page_Up", "翻页"},
    {"Page_Down", "翻页"},
    {"Home", "移动光标"},
    {"End", "移动光标"},
    {"minus", "翻页"},
    {"equal", "翻页"},
    {"apostrophe", "分隔音节"},
    {"grave", "部件辅码"},
    {"Control+space", "系统切换输入法"},
    {"F4", "方案菜单"},
};

bool is_modifier(std::string_view s) {
  return s == "Shift" || s == "Control" || s == "Alt" || s == "Super";
}

}  // namespace

bool valid_key_spec(std::string_view shortcut) {
  if (shortcut.empty() || shortcut.size() > 64) return false;
  for (unsigned char c : shortcut) {
    if (c < 0x21 || c > 0x7e || c == '"' || c == '\'' || c == '\\') return false;
  }
  size_t pos = 0;
  for (;;) {
    size_t plus = shortcut.find('+', pos);
    if (plus == std::string_view::npos) break;
    if (!is_modifier(shortcut.substr(pos, plus - pos))) return false;
    if (plus + 1 >= shortcut.size()) return false;
    pos = plus + 1;
  }
  return pos < shortcut.size();
}

std::string canonical_key(std::string_view shortcut) {
  if (shortcut.size() >= 2 && shortcut.front() == '{' && shortcut.back() == '}') {
    shortcut = shortcut.substr(1, shortcut.size() - 2);
  }
  bool ctrl = false, alt = false, shift = false, super = false;
  size_t pos = 0;
  for (;;) {
    size_t plus = shortcut.find('+', pos);
    if (plus == std::string_view::npos || plus + 1 >= shortcut.size()) break;
    std::string_view tok = shortcut.substr(pos, plus - pos);
    if (tok == "Alt") alt = true;
    else if (tok == "Control") ctrl = true;
    else if (tok == "Shift") shift = true;
    else if (tok == "Super") super = true;
    pos = plus + 1;
  }
  std::string base(shortcut.substr(pos));
  for (const auto& n : kNames) {
    if (base == n.name) {
      base = std::string(1, n.c);
      break;
    }
  }
  if (shift && base.size() == 1) {
    char& c = base[0];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    for (const auto& [from, to] : kUnshift) {
      if (c == from) {
        c = to;
        break;
      }
    }
  }
  std::string out;
  if (ctrl) out += 'C';
  if (alt) out += 'A';
  if (shift) out += 'S';
  if (super) out += 'W';
  out += '|';
  out += base;
  return out;
}

std::optional<std::string> fixed_key_use(const Field& field, std::string_view shortcut) {
  std::string canon = canonical_key(shortcut);
  size_t bar = canon.find('|');
  std::string_view mods = std::string_view(canon).substr(0, bar);
  std::string_view base = std::string_view(canon).substr(bar + 1);
  if ((mods.empty() || mods == "S") && base.size() == 1) {
    char c = base[0];
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return std::string("输入拼音");
    if (c >= '0' && c <= '9') return std::string(mods.empty() ? "选词" : "输入标点");
  }
  bool switcher = std::string_view(field.key) == "key_binder/switcher";
  for (const auto& fx : kFixed) {
    if (canonical_key(fx.shortcut) == canon) {
      if (switcher && std::string_view(fx.use) == "方案菜单") return std::nullopt;
      return std::string(fx.use);
    }
  }
  return std::nullopt;
}

KeyCheck check_key_value(const Field& field, const json::Value& v) {
  std::string label = field.label;
  if (v.kind != 3) return {false, label + " 须为快捷键字符串"};
  std::string shortcut = strip(v.text);
  if (!valid_key_spec(shortcut)) return {false, label + " 不是有效的快捷键"};
  std::string_view key = field.key;
  if (key.starts_with("key_binder/toggle_") || key == "key_binder/switcher") {
    std::string canon = canonical_key(shortcut);
    size_t bar = canon.find('|');
    std::string_view mods = std::string_view(canon).substr(0, bar);
    std::string_view base = std::string_view(canon).substr(bar + 1);
    bool has_mod = mods.find_first_of("CAW") != std::string_view::npos;
    bool fkey = (base.size() == 2 || base.size() == 3) && base[0] == 'F' && base[1] >= '0' &&
                base[1] <= '9';
    if (!has_mod && !fkey) return {false, label + " 需要带 Ctrl、Alt 等修饰键，或使用 F1～F12"};
  }
  if (auto use = fixed_key_use(field, shortcut)) {
    return {false, label + " 与“" + *use + "”的按键相同"};
  }
  return {true, shortcut};
}

}  // namespace zavo::input::settings

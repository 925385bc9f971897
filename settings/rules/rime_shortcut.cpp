/*
 * Turns a Qt key event into the notation that librime key bindings use, and that notation into the
 * symbols shown to the user. An event goes through keyPress(), which fills a ShortcutKeyPress, and
 * then rimeString(), which either spells the shortcut or refuses the press with an empty optional;
 * displayString() needs nothing but the finished string. The two halves share numeric key codes:
 * keyCodeOf() returns the numbers that nonPrintingNames() looks up, so the two tables have to
 * change together. The shortcut lists at the end are built on first use and handed out by
 * reference.
 */
#include "settings/rules/rime_shortcut.h"

#include <QKeyEvent>
#include <QString>
#include <QTextBoundaryFinder>
#include <cctype>
#include <unordered_map>
#include <xkbcommon/xkbcommon.h>

namespace zavo::settings {

namespace {

// Keys named by their code rather than by the character they produce. A code missing here, such as
// 53 or 76, sends rimeString() on to the characters.
const std::unordered_map<uint16_t, std::string>& nonPrintingNames() {
  static const std::unordered_map<uint16_t, std::string> table{
      {51, "BackSpace"}, {48, "Tab"},       {36, "Return"}, {117, "Delete"}, {115, "Home"},
      {123, "Left"},     {126, "Up"},       {124, "Right"}, {125, "Down"},   {116, "Page_Up"},
      {121, "Page_Down"}, {119, "End"},     {122, "F1"},    {120, "F2"},     {99, "F3"},
      {118, "F4"},       {96, "F5"},        {97, "F6"},     {98, "F7"},      {100, "F8"},
      {101, "F9"},       {109, "F10"},      {103, "F11"},   {111, "F12"}};
  return table;
}

// X11 names for ASCII punctuation and the space. Letters and digits are absent because they are
// their own names, so a failed lookup is a normal result.
const std::unordered_map<char, std::string>& asciiKeyNames() {
  static const std::unordered_map<char, std::string> table{
      {' ', "space"},       {'!', "exclam"},       {'"', "quotedbl"},    {'#', "numbersign"},
      {'$', "dollar"},      {'%', "percent"},      {'&', "ampersand"},   {'\'', "apostrophe"},
      {'(', "parenleft"},   {')', "parenright"},   {'*', "asterisk"},    {'+', "plus"},
      {',', "comma"},       {'-', "minus"},        {'.', "period"},      {'/', "slash"},
      {':', "colon"},       {';', "semicolon"},    {'<', "less"},        {'=', "equal"},
      {'>', "greater"},     {'?', "question"},     {'@', "at"},          {'[', "bracketleft"},
      {'\\', "backslash"},  {']', "bracketright"}, {'^', "asciicircum"}, {'_', "underscore"},
      {'`', "grave"},       {'{', "braceleft"},    {'|', "bar"},         {'}', "braceright"},
      {'~', "asciitilde"}};
  return table;
}

const std::unordered_map<std::string, std::string>& displayNames() {
  static const std::unordered_map<std::string, std::string> table{
      {"BackSpace", "退格"}, {"Delete", "⌦"},          {"Return", "回车"},
      {"Escape", "Esc"},     {"space", "空格"},        {"Page_Up", "Page Up"},
      {"Page_Down", "Page Down"}, {"Left", "←"},       {"Right", "→"},
      {"Up", "↑"},           {"Down", "↓"},            {"plus", "+"},
      {"bracketleft", "["},  {"bracketright", "]"},    {"minus", "-"},
      {"equal", "="},        {"grave", "`"},           {"comma", ","},
      {"period", "."},       {"slash", "/"},           {"backslash", "\\"},
      {"semicolon", ";"},    {"apostrophe", "'"},      {"underscore", "_"}};
  return table;
}

// Counts characters as a reader sees them: a base letter with a combining mark is one, "ab" is
// two, an empty string is zero.
size_t graphemeCountOf(const QString& s) {
  QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, s);
  size_t n = 0;
  qsizetype last = 0;
  while (finder.toNextBoundary() != -1) {
    if (finder.position() > last) ++n;
    last = finder.position();
  }
  return n;
}

}  // namespace

namespace RimeShortcutFormatter {

// Writes the modifiers in the fixed order Control, Alt, Shift, so a combination has one spelling
// whatever order the keys went down in. Ctrl and Alt with the ` key give "Control+Alt+grave". The
// result is empty when Super is held, when there is no character, or when it is not a single
// printable ASCII one.
std::optional<std::string> rimeString(const ShortcutKeyPress& press) {
  uint64_t flags = press.modifierFlags;
  if (flags & ShortcutKeyPress::command) return std::nullopt;
  bool control = flags & ShortcutKeyPress::control, option = flags & ShortcutKeyPress::option,
       shift = flags & ShortcutKeyPress::shift;
  std::string key;
  if (auto it = nonPrintingNames().find(press.keyCode); it != nonPrintingNames().end()) {
    key = it->second;
  } else {
    std::optional<std::string> chars;
    // With Ctrl held the typed text is usually a control character (Ctrl+D gives 4), which the
    // range check below would refuse, so the key's own character is used. Otherwise the typed text
    // wins, and the key's character stands in when it is missing or empty.
    if (control || option) {
      chars = press.charactersIgnoringModifiers;
    } else {
      chars = press.characters && !press.characters->empty() ? press.characters
                                                             : press.charactersIgnoringModifiers;
    }
    if (!chars || chars->empty()) return std::nullopt;
    QString q = QString::fromStdString(*chars);
    if (graphemeCountOf(q) != 1) return std::nullopt;
    // value(0) gives 0 for an empty list, which the range check refuses. Codes 32 to 126 also fit
    // a char exactly.
    char32_t first = q.toUcs4().value(0);
    if (first < 32 || first > 126) return std::nullopt;
    char c = static_cast<char>(first);
    auto named = asciiKeyNames().find(c);
    key = named != asciiKeyNames().end() ? named->second : std::string(1, c);
  }
  std::string out;
  if (control) out += "Control+";
  if (option) out += "Alt+";
  if (shift) out += "Shift+";
  return out + key;
}

// Shortens notation to symbols: "Control+Alt+grave" becomes "⌃⌥`" and "{Control+d}" becomes "⌃D".
// Outer braces and spaces go first, and if nothing else is left the result is empty. The last
// piece counts as the key, those before it as modifiers; a modifier name without a symbol adds
// nothing.
std::string displayString(const std::string& keyString) {
  size_t b = 0, e = keyString.size();
  auto trimmable = [](char c) { return c == '{' || c == '}' || c == ' '; };
  while (b < e && trimmable(keyString[b])) ++b;
  while (e > b && trimmable(keyString[e - 1])) --e;
  std::string trimmed = keyString.substr(b, e - b);
  if (trimmed.empty()) return {};
  std::vector<std::string> pieces;
  std::string cur;
  for (char c : trimmed) {
    if (c == '+') {
      if (!cur.empty()) pieces.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  if (!cur.empty()) pieces.push_back(cur);
  // A string of plus signs alone yields no pieces, and back() below needs at least one.
  if (pieces.empty()) return trimmed;
  std::string symbols;
  for (size_t i = 0; i + 1 < pieces.size(); ++i) {
    const std::string& m = pieces[i];
    if (m == "Control") symbols += "⌃";
    else if (m == "Alt") symbols += "⌥";
    else if (m == "Shift") symbols += "⇧";
    else if (m == "Super") symbols += "⌘";
  }
  const std::string& key = pieces.back();
  std::string text = key;
  if (auto it = displayNames().find(key); it != displayNames().end()) {
    text = it->second;
  } else if (key.size() == 1 && std::isalpha(static_cast<unsigned char>(key[0])) &&
             !symbols.empty()) {
    // Letters are capitalised just beside a modifier symbol: "Control+d" shows ⌃D, while a lone
    // "d" stays as it is.
    text = std::string(1, static_cast<char>(std::toupper(static_cast<unsigned char>(key[0]))));
  }
  return symbols + text;
}

namespace {

// The platform key codes the formatter names, from Qt's keys.
uint16_t keyCodeOf(int qtKey) {
  switch (qtKey) {
    case Qt::Key_Backspace: return 51;
    // Qt reports Shift+Tab as Backtab. Both lead to the same key, and Shift is added from the
    // modifiers.
    case Qt::Key_Tab:
    case Qt::Key_Backtab: return 48;
    case Qt::Key_Return: return 36;
    case Qt::Key_Enter: return 76;  // keypad Enter: no name, and its character is refused
    case Qt::Key_Delete: return 117;
    case Qt::Key_Home: return 115;
    case Qt::Key_Left: return 123;
    case Qt::Key_Up: return 126;
    case Qt::Key_Right: return 124;
    case Qt::Key_Down: return 125;
    case Qt::Key_PageUp: return 116;
    case Qt::Key_PageDown: return 121;
    case Qt::Key_End: return 119;
    // No name is listed for 53, so Escape goes on to its character 27, which rimeString() refuses.
    case Qt::Key_Escape: return 53;
    case Qt::Key_F1: return 122;
    case Qt::Key_F2: return 120;
    case Qt::Key_F3: return 99;
    case Qt::Key_F4: return 118;
    case Qt::Key_F5: return 96;
    case Qt::Key_F6: return 97;
    case Qt::Key_F7: return 98;
    case Qt::Key_F8: return 100;
    case Qt::Key_F9: return 101;
    case Qt::Key_F10: return 109;
    case Qt::Key_F11: return 103;
    case Qt::Key_F12: return 111;
    default: return 0xFFFF;
  }
}

// The symbol the key gives at its Shift level on the default layout.
std::optional<std::string> shiftLevelSymbol(uint32_t scanCode, bool shift) {
  // Context and keymap are made on the first call and kept for the life of the process, because
  // compiling a keymap is slow. If that fails, the null stays and later calls return nothing
  // without another attempt.
  static xkb_context* context = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
  static xkb_keymap* keymap =
      context ? xkb_keymap_new_from_names(context, nullptr, XKB_KEYMAP_COMPILE_NO_FLAGS) : nullptr;
  if (!keymap || scanCode == 0) return std::nullopt;
  xkb_state* state = xkb_state_new(keymap);
  if (!state) return std::nullopt;
  if (shift) {
    xkb_mod_index_t shiftIndex = xkb_keymap_mod_get_index(keymap, XKB_MOD_NAME_SHIFT);
    xkb_state_update_mask(state, 1u << shiftIndex, 0, 0, 0, 0, 0);
  }
  char buf[64] = {0};
  int n = xkb_state_key_get_utf8(state, scanCode, buf, sizeof buf);
  xkb_state_unref(state);
  if (n <= 0) return std::nullopt;
  return std::string(buf, static_cast<size_t>(n));
}

}  // namespace

// Collects what rimeString() needs. Ctrl+D arrives as key 'D' with control text and leaves with
// the control bit, keyCode 0xFFFF and "d" as the character ignoring modifiers, which gives
// "Control+d".
ShortcutKeyPress keyPress(const QKeyEvent& event) {
  ShortcutKeyPress press;
  Qt::KeyboardModifiers mods = event.modifiers();
  if (mods & Qt::ShiftModifier) press.modifierFlags |= ShortcutKeyPress::shift;
  if (mods & Qt::ControlModifier) press.modifierFlags |= ShortcutKeyPress::control;
  if (mods & Qt::AltModifier) press.modifierFlags |= ShortcutKeyPress::option;
  if (mods & Qt::MetaModifier) press.modifierFlags |= ShortcutKeyPress::command;
  if (event.nativeModifiers() & 0x2) press.modifierFlags |= ShortcutKeyPress::capsLock;  // LockMask
  press.keyCode = keyCodeOf(event.key());
  if (event.key() == Qt::Key_Enter) press.characters = std::string("\x03");
  else if (!event.text().isEmpty()) press.characters = event.text().toStdString();
  // Qt's key is the live layout's symbol at the Shift level (looked up through xkbcommon);
  // letters come upper case whatever Shift says.
  int k = event.key();
  // Qt key values in this range equal the ASCII codes. Other keys, such as a Cyrillic letter, fall
  // through to the lookup on the default layout, which can supply an ASCII symbol for the same
  // physical key.
  if (k >= 0x20 && k <= 0x7e) {
    char c = static_cast<char>(k);
    if (c >= 'A' && c <= 'Z' && !(mods & Qt::ShiftModifier)) c = static_cast<char>(c - 'A' + 'a');
    press.charactersIgnoringModifiers = std::string(1, c);
  } else if (k == Qt::Key_Enter) {
    press.charactersIgnoringModifiers = std::string("\x03");
  } else if (k == Qt::Key_Escape) {
    press.charactersIgnoringModifiers = std::string("\x1b");
  } else {
    press.charactersIgnoringModifiers =
        shiftLevelSymbol(event.nativeScanCode(), mods & Qt::ShiftModifier);
  }
  return press;
}

}  // namespace RimeShortcutFormatter

// The default shortcuts are in librime notation, not display text: "Control+Delete" means the
// forward delete key, code 117, while the backspace key would be "BackSpace".
const std::vector<EditableShortcutSpec>& editableShortcuts() {
  static const std::vector<EditableShortcutSpec> table{
      {"删词", "key_binder/drop_cand", "Control+d", "高亮的候选以后不再出现。"},
      {"隐藏", "key_binder/hide_cand", "Control+x", "高亮的候选在这个拼音下不再出现，其他拼音照常。"},
      {"降频", "key_binder/turn_down_cand", "Control+j", "高亮的候选在这个拼音下排到第 4 位以后。"},
      {"置顶", "key_binder/pin_cand", "Control+t",
       "高亮的候选在这个拼音下固定为首选，AI 排序不再改动；再按一次取消。"},
      {"删除学到的词", "key_binder/delete_candidate", "Control+Delete",
       "从用户词库删除高亮的候选，或降低它的词频。Delete 是向后删除键，不是退格键；有的笔记本键盘上要按 Fn+退格。"},
      {"以词定字（首字）", "key_binder/select_first_character", "bracketleft",
       "上屏高亮候选的第一个字。"},
      {"以词定字（末字）", "key_binder/select_last_character", "bracketright",
       "上屏高亮候选的最后一个字。"},
      {"中英标点", "key_binder/toggle_ascii_punct", "Control+Shift+3", "切换中文标点与英文标点。"},
      {"简繁切换", "key_binder/toggle_traditionalization", "Control+Shift+4", "切换简体与繁体输出。"},
      {"AI 排序开关", "key_binder/toggle_ai_rerank", "Control+Shift+5",
       "只对当前输入框临时开关 AI 排序。"},
      {"方案菜单", "key_binder/switcher", "Control+Alt+grave",
       "打开方案菜单，切换中英、全半角、简繁等。F4 也可打开。"},
  };
  return table;
}

// The key texts here are already in display form, such as "⌃退格", unlike the defaults in the table
// above. An empty help string marks a row without explanation.
const std::vector<ShortcutGroup>& readonlyShortcutGroups() {
  static const std::vector<ShortcutGroup> groups{
      {"选词与翻页",
       {{"选词", {"1–9", "0"}, "选当前页对应位置的候选。"},
        {"上屏高亮的候选", {"空格"}, ""},
        {"翻页", {"-", "=", "Page Up", "Page Down"}, "- 与 Page Up 向前，= 与 Page Down 向后。"},
        {"移动高亮", {"↑", "↓"}, ""},
        {"上屏原始输入", {"回车"}, "上屏打出的字母，不转换。"},
        {"删除一个音节", {"⌃退格"}, ""},
        {"取消输入", {"Esc"}, ""},
        {"撤销刚学的词", {"退格"}, "上屏后紧接着按退格，这次上屏不计入用户词库。"}},
       std::nullopt},
      {"输入工具",
       {{"日期与时间", {"rq", "sj", "xq", "dt", "ts"},
         "日期、时间、星期、ISO 8601 时间、时间戳。rqzh 为中文日期，rqen 为英文日期，这两个和同拼音的词一起排。"},
        {"农历", {"nl"}, "今天的农历。和同拼音的词一起排，可能要翻页。"},
        {"公历转农历", {"N20261207"}, "N 后接 8 位日期。"},
        {"计算器", {"cC1+2*3"}, "cC 后接算式。"},
        {"金额大写", {"R1234.5"}, "R 后接数字，给出数字与金额的大小写。"},
        {"Unicode", {"U62fc"}, "U 后接十六进制码位。"},
        {"UUID", {"uuid"}, ""},
        {"符号", {"v1", "vjt"}, "v 后接数字或拼音缩写，例如 vjt 是箭头。"},
        {"部件拆字", {"uUmumu"}, "uU 后接各部件的拼音，例如 uUmumu 的候选里有“林”和“相”。"},
        {"部件辅码", {"lin`m"}, "拼音后加 ` 和部件拼音的首字母，筛出含这个部件的字。"}},
       std::nullopt},
  };
  return groups;
}

}  // namespace zavo::settings

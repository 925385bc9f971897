#include "core/pipeline/addons/key_spec.h"

#include <array>
#include <utility>

namespace zavo::addons {
namespace {

struct Named {
    std::string_view name;
    uint32_t keysym;
};

constexpr Named kKeys[] = {
    {"at", 0x40},          {"Up", 0xff52},         {"F1", 0xffbe},       {"F2", 0xffbf},
    {"F3", 0xffc0},        {"F4", 0xffc1},         {"F5", 0xffc2},       {"F6", 0xffc3},
    {"F7", 0xffc4},        {"F8", 0xffc5},         {"F9", 0xffc6},       {"F10", 0xffc7},
    {"F11", 0xffc8},       {"F12", 0xffc9},        {"bar", 0x7c},        {"Tab", 0xff09},
    {"End", 0xff57},       {"plus", 0x2b},         {"less", 0x3c},       {"Home", 0xff50},
    {"Left", 0xff51},      {"Down", 0xff54},       {"space", 0x20},      {"comma", 0x2c},
    {"minus", 0x2d},       {"slash", 0x2f},        {"colon", 0x3a},      {"equal", 0x3d},
    {"grave", 0x60},       {"Right", 0xff53},      {"exclam", 0x21},     {"dollar", 0x24},
    {"period", 0x2e},      {"Return", 0xff0d},     {"Escape", 0xff1b},   {"Delete", 0xffff},
    {"percent", 0x25},     {"greater", 0x3e},      {"Page_Up", 0xff55},  {"quotedbl", 0x22},
    {"asterisk", 0x2a},    {"question", 0x3f},     {"ampersand", 0x26},  {"parenleft", 0x28},
    {"semicolon", 0x3b},   {"backslash", 0x5c},    {"braceleft", 0x7b},  {"BackSpace", 0xff08},
    {"Page_Down", 0xff56}, {"numbersign", 0x23},   {"apostrophe", 0x27}, {"parenright", 0x29},
    {"underscore", 0x5f},  {"braceright", 0x7d},   {"asciitilde", 0x7e}, {"bracketleft", 0x5b},
    {"asciicircum", 0x5e}, {"bracketright", 0x5d},
};

constexpr Named kModifiers[] = {
    {"Shift", 1u}, {"Control", 4u}, {"Alt", 8u}, {"Super", 1u << 26}, {"Release", 1u << 30},
};

constexpr std::pair<char, char> kShifted[] = {
    {'!', '1'}, {'@', '2'}, {'#', '3'}, {'$', '4'}, {'%', '5'},  {'^', '6'},  {'&', '7'},
    {'*', '8'}, {'(', '9'}, {')', '0'}, {'_', '-'}, {'+', '='},  {'{', '['},  {'}', ']'},
    {':', ';'}, {'<', ','}, {'>', '.'}, {'?', '/'}, {'|', '\\'}, {'"', '\''}, {'~', '`'},
};

}  // namespace

uint32_t keysym_from_name(std::string_view name) {
    if (name.size() == 1) {
        const unsigned char c = static_cast<unsigned char>(name[0]);
        return c >= 0x20 && c <= 0x7e ? c : 0;
    }
    for (const auto& k : kKeys) {
        if (k.name == name) return k.keysym;
    }
    return 0;
}

std::optional<KeySpec> parse_key_spec(std::string_view text) {
    if (text.empty()) return std::nullopt;
    if (text.size() > 1 && text.front() == '{' && text.back() == '}') {
        text = text.substr(1, text.size() - 2);
        if (text.empty()) return std::nullopt;
    }
    uint32_t mask = 0;
    size_t pos = 0;
    for (;;) {
        const size_t plus = text.find('+', pos);
        if (plus == std::string_view::npos) break;
        if (plus + 1 == text.size()) return std::nullopt;
        const std::string_view token = text.substr(pos, plus - pos);
        bool known = false;
        for (const auto& m : kModifiers) {
            if (m.name == token) {
                mask |= m.keysym;
                known = true;
                break;
            }
        }
        if (!known) return std::nullopt;
        pos = plus + 1;
    }
    const uint32_t keysym = keysym_from_name(text.substr(pos));
    if (keysym == 0) return std::nullopt;
    return KeySpec{keysym, mask};
}

int unshift_us(int ch) {
    if (ch >= 'A' && ch <= 'Z') return ch - 'A' + 'a';
    for (const auto& [shifted, plain] : kShifted) {
        if (ch == shifted) return plain;
    }
    return ch;
}

}  // namespace zavo::addons

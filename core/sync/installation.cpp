/*
 * Reads single values out of a small text file by scanning it line by line, without keeping
 * anything between calls. Both public functions go through the same lookup, which reopens the file
 * each time and reports every failure as an empty string.
 */
#include "core/sync/installation.h"

#include <string_view>

#include "core/sync/atomic_file.h"

namespace zavo::input::sync {
namespace {

constexpr std::int64_t kInstallationLimit = 1 << 20;

std::string join(const std::string& dir, std::string_view name) {
    // An empty dir yields the bare name, a relative path, rather than one at the filesystem root.
    if (dir.empty() || dir.back() == '/') return dir + std::string(name);
    return dir + "/" + std::string(name);
}

std::string unquote(std::string_view v) {
    if (v.size() >= 2 && v.front() == '"' && v.back() == '"') {
        std::string_view inner = v.substr(1, v.size() - 2);
        std::string out;
        for (std::size_t i = 0; i < inner.size(); ++i) {
            // A backslash is dropped and the next character kept literally, so \" gives a quote
            // and \n gives the letter n.
            if (inner[i] == '\\' && i + 1 < inner.size()) ++i;
            out.push_back(inner[i]);
        }
        return out;
    }
    if (v.size() >= 2 && v.front() == '\'' && v.back() == '\'') {
        return std::string(v.substr(1, v.size() - 2));
    }
    return std::string(v);
}

std::string installation_value(const std::string& user_dir, std::string_view key) {
    std::string text;
    if (read_whole_file(join(user_dir, "installation.yaml"), &text, kInstallationLimit) !=
        ReadResult::ok) {
        return "";
    }
    std::string_view rest(text);
    while (!rest.empty()) {
        std::size_t nl = rest.find('\n');
        std::string_view line = rest.substr(0, nl);
        // Without the npos case, nl + 1 would wrap to 0 and an unterminated last line would repeat
        // forever.
        rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
        // The length test keeps line[key.size()] in range; the colon test stops "sync_dir" from
        // matching "sync_dir_x: a". Indented keys don't match.
        if (line.size() <= key.size() || line.substr(0, key.size()) != key ||
            line[key.size()] != ':') {
            continue;
        }
        std::string_view v = line.substr(key.size() + 1);
        // Includes '\r' so that a CRLF ending cannot hide the closing quote from unquote.
        auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
        while (!v.empty() && blank(v.front())) v.remove_prefix(1);
        while (!v.empty() && blank(v.back())) v.remove_suffix(1);
        // The first matching line decides, even when its value is empty.
        return unquote(v);
    }
    return "";
}

}  // namespace

std::string installation_id(const std::string& user_dir) {
    return installation_value(user_dir, "installation_id");
}

std::string sync_dir(const std::string& user_dir) {
    std::string v = installation_value(user_dir, "sync_dir");
    // An unreadable file also ends up at this default, since the lookup doesn't tell it from an
    // unset key.
    return v.empty() ? join(user_dir, "sync") : v;
}

}  // namespace zavo::input::sync

// Reads the cold word lists the older scripting extension kept, once, when the new file is
// missing. Only the table constructors those files use are understood.
#include <cctype>
#include <filesystem>

#include "core/logic/files.h"
#include "core/pipeline/addons/cold_store.h"

namespace zavo::addons::legacy {
namespace {

// The cast matters: isspace is undefined for negative values, which UTF-8 bytes have where char is
// signed.
bool is_space(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

// Commas count as blanks, so missing, doubled and trailing separators are all accepted.
void skip_space_commas(std::string_view t, size_t& p) {
    while (p < t.size() && (is_space(t[p]) || t[p] == ',')) ++p;
}

// At "--": moves behind the next line feed (or to the end).
bool skip_comment(std::string_view t, size_t& p) {
    // compare() throws when p lies beyond the end, so callers test p against the size first.
    if (t.compare(p, 2, "--") != 0) return false;
    const size_t nl = t.find('\n', p);
    p = nl == std::string_view::npos ? t.size() : nl + 1;
    return true;
}

// With an error code, a path that cannot be examined counts as missing instead of throwing.
bool exists(const std::string& path) {
    std::error_code ec;
    return std::filesystem::exists(path, ec);
}

}  // namespace

// Joins the lines with "\n", the last one too. An unreadable file gives an empty text, in which
// the parsers find no "{" and add nothing.
std::string read_whole_file(const std::string& path) {
    std::vector<std::string> lines;
    if (!logic::read_lines(path, lines)) return {};
    std::string out;
    for (const auto& l : lines) out.append(l).push_back('\n');
    return out;
}

// Reads a quoted or [[long]] string at p, after blanks. On success p stands behind the closing
// mark. On failure only the blanks have been passed, so the caller must step forward itself or it
// would loop forever.
bool parse_lua_string(std::string_view t, size_t& p, std::string& out) {
    while (p < t.size() && is_space(t[p])) ++p;
    if (p >= t.size()) return false;
    out.clear();
    const char q = t[p];
    if (q == '"' || q == '\'') {
        size_t i = p + 1;
        while (i < t.size()) {
            const char c = t[i];
            if (c == q) {
                p = i + 1;
                return true;
            }
            if (c == '\\' && i + 1 < t.size()) {
                const char e = t[i + 1];
                // n, t and r become control characters; any other escaped character stands for
                // itself, which covers quotes and backslashes.
                out.push_back(e == 'n' ? '\n' : e == 't' ? '\t' : e == 'r' ? '\r' : e);
                i += 2;
                continue;
            }
            out.push_back(c);
            ++i;
        }
        return false;
    }
    if (t.compare(p, 2, "[[") == 0) {
        size_t b = p + 2;
        // Lua drops a line feed that directly follows the opening brackets.
        if (b < t.size() && t[b] == '\n') ++b;
        const size_t e = t.find("]]", b);
        if (e == std::string_view::npos) return false;
        out.assign(t.substr(b, e - b));
        p = e + 2;
        return true;
    }
    return false;
}

void parse_drop_lua(const std::string& path, StringSet& out) {
    const std::string text = read_whole_file(path);
    const std::string_view t = text;
    // Whatever stands before the first brace, such as "return" or an assignment, is passed over.
    size_t p = t.find('{');
    if (p == std::string_view::npos) return;
    ++p;
    std::string s;
    for (;;) {
        skip_space_commas(t, p);
        if (p >= t.size() || t[p] == '}') return;
        if (skip_comment(t, p)) continue;
        if (parse_lua_string(t, p, s)) {
            if (!s.empty()) out.insert(s);
        } else {
            // Skips one byte of anything unknown, so that the loop always advances.
            ++p;
        }
    }
}

// Reads entries of the form ["word"] = {"code", ...}. A file cut off in the middle ends the
// reading, and what was read until then stays in out.
void parse_legacy_map_lua(const std::string& path,
                          std::map<std::string, StringSet, std::less<>>& out) {
    const std::string text = read_whole_file(path);
    const std::string_view t = text;
    size_t p = t.find('{');
    if (p == std::string_view::npos) return;
    ++p;
    std::string key, value;
    for (;;) {
        skip_space_commas(t, p);
        if (p >= t.size() || t[p] == '}') return;
        if (skip_comment(t, p)) continue;
        if (t[p] != '[') {
            ++p;
            continue;
        }
        ++p;
        if (!parse_lua_string(t, p, key)) {
            ++p;
            continue;
        }
        // Goes past the closing bracket and the "=" to the brace that opens the list of codes.
        const size_t close = t.find(']', p);
        if (close == std::string_view::npos) return;
        const size_t open = t.find('{', close);
        if (open == std::string_view::npos) return;
        // A key that occurs twice adds to the same set. An empty list leaves an empty set, for
        // which saving writes no line.
        StringSet& set = out[key];
        p = open + 1;
        for (;;) {
            skip_space_commas(t, p);
            if (p >= t.size()) return;
            if (t[p] == '}') {
                ++p;
                break;
            }
            if (parse_lua_string(t, p, value)) {
                if (!value.empty()) set.insert(value);
            } else {
                ++p;
            }
        }
    }
}

// Fills the tables from whichever old files exist; reduce_freq_words.lua counts only when
// turn_down_words.lua is missing. The new file is written only if an old one was found. Once it
// exists, loading no longer comes here; if the write fails, the next load migrates again.
void migrate(const std::string& user_dir, const std::string& path, ColdWordTables& tables) {
    const std::string dir = join_path(user_dir, "lua/cold_word_drop");
    const std::string drop = join_path(dir, "drop_words.lua");
    const std::string hide = join_path(dir, "hide_words.lua");
    const std::string turn_down = join_path(dir, "turn_down_words.lua");
    const std::string reduce_freq = join_path(dir, "reduce_freq_words.lua");
    const bool had_drop = exists(drop), had_hide = exists(hide);
    if (had_drop) parse_drop_lua(drop, tables.drop);
    if (had_hide) parse_legacy_map_lua(hide, tables.hide);
    bool save = had_drop || had_hide;
    if (exists(turn_down)) {
        parse_legacy_map_lua(turn_down, tables.reduce);
        save = true;
    } else if (exists(reduce_freq)) {
        parse_legacy_map_lua(reduce_freq, tables.reduce);
        save = true;
    }
    if (save) save_store_tsv(path, tables);
}

}  // namespace zavo::addons::legacy

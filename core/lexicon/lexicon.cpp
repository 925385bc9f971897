/*
 * Decides which dictionary files make up a lexicon and in what order they load. lexicon_sources
 * lists the base tables, then asks addon_ids for the enabled add-ons and active_user_dict_pack for
 * the user's pack. Names taken from text files or directory entries pass valid_dict_id before they
 * become part of a path. Problems with the optional parts are not reported; those files are just
 * left off the list.
 */
#include "core/lexicon/lexicon.h"

#include <filesystem>
#include <set>
#include <system_error>

#include "core/support/lexicon_text.h"
#include "core/lexicon/line_reader.h"

namespace zavo {

using lexicon_detail::LineReader;

namespace fs = std::filesystem;

namespace {

bool is_regular(const fs::path& p) {
    std::error_code ec;
    return fs::is_regular_file(p, ec);  // follows symbolic links
}

// Add-on ids and pack names end up in file names, so only this narrow form is accepted.
bool valid_dict_id(const std::string& id) {
    // With no dots or separators allowed, an id cannot name another directory.
    if (id.empty() || id.size() > 40) return false;
    if (id[0] < 'a' || id[0] > 'z') return false;
    for (char c : id) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
        if (!ok) return false;
    }
    return true;
}

// The set removes repeated ids and sorts them, so the load order does not depend on the list or
// the directory order.
std::set<std::string> addon_ids(const fs::path& addon_dir) {
    std::set<std::string> ids;
    const fs::path enabled = addon_dir / "enabled.txt";
    std::error_code ec;
    // An existing enabled.txt decides alone, even when empty. Checking the link itself as well
    // means a dangling link counts as existing; it is no regular file, so no add-on is enabled and
    // the directory is not scanned.
    if (fs::exists(fs::symlink_status(enabled, ec)) || fs::exists(enabled, ec)) {
        if (!is_regular(enabled)) return ids;
        LineReader in(enabled.string());
        if (!in.is_open()) return ids;
        std::string line;
        bool overlong = false;
        while (in.next(&line, &overlong)) {
            if (overlong) continue;
            std::string id = trim(line);
            if (valid_dict_id(id)) ids.insert(std::move(id));
        }
        // A list read only in part is dropped whole, so a failed read enables nothing.
        if (in.failed()) ids.clear();
        return ids;
    }
    static const std::string kSuffix = ".dict.yaml";
    fs::directory_iterator it(addon_dir, ec);
    if (ec) return ids;
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) break;
        const std::string name = it->path().filename().string();
        // A file named just ".dict.yaml" would leave an empty id and is skipped.
        if (name.size() <= kSuffix.size() ||
            name.compare(name.size() - kSuffix.size(), kSuffix.size(), kSuffix) != 0)
            continue;
        std::string id = name.substr(0, name.size() - kSuffix.size());
        if (valid_dict_id(id)) ids.insert(std::move(id));
    }
    return ids;
}

}  // namespace

LexiconSources lexicon_sources(const std::string& base_dir, const std::string& user_dir) {
    LexiconSources out;
    // The three base tables are listed without a check; the loader skips those it cannot open.
    for (const char* name : {"/8105.dict.yaml", "/base.dict.yaml", "/ext.dict.yaml"})
        out.files.push_back(base_dir + name);
    if (is_regular(base_dir + "/extra.dict.yaml")) out.files.push_back(base_dir + "/extra.dict.yaml");

    // Without a user directory the add-ons are looked for beside the base directory: "/a/lex"
    // gives "/a/zavo_addons".
    const fs::path user = user_dir.empty() ? fs::path(base_dir).parent_path() : fs::path(user_dir);
    const fs::path addon_dir = user / "zavo_addons";
    for (const std::string& id : addon_ids(addon_dir)) {
        const fs::path file = addon_dir / (id + ".dict.yaml");
        if (is_regular(file)) out.files.push_back(file.string());
    }
    // Packs need an explicit user directory, and the pack file lies directly in it, not among the
    // add-ons.
    if (!user_dir.empty()) {
        const std::string pack = active_user_dict_pack(user_dir);
        if (!pack.empty()) {
            const fs::path file = user / (pack + ".dict.yaml");
            if (is_regular(file)) out.files.push_back(file.string());
        }
    }
    return out;
}

std::vector<std::string> lexicon_source_files(const std::string& lexicon_dir,
                                              const std::string& user_dir) {
    return lexicon_sources(lexicon_dir, user_dir).files;
}

std::string active_user_dict_pack(const std::string& user_dir) {
    if (user_dir.empty()) return {};
    LineReader in((fs::path(user_dir) / "zavo_dicts" / "active.txt").string());
    if (!in.is_open()) return {};
    std::string line;
    bool overlong = false;
    while (in.next(&line, &overlong)) {
        const std::string t = trim(line);
        // The first "pack=" line settles the result. If it is overlong or its name is invalid, as
        // in "pack= x" with the space, the answer is empty and later lines are not tried.
        if (t.rfind("pack=", 0) != 0) continue;
        if (overlong) return {};
        std::string name = t.substr(5);
        return valid_dict_id(name) ? name : std::string();
    }
    return {};
}

}  // namespace zavo

#pragma once

// The cold word marks of one user folder ("zavo/cold_word_drop.tsv"): words dropped everywhere,
// hidden or turned down for a code, pinned for an input. Read by the cold word filter, changed by
// its processor, listed and restored by the deleted-words service, replaced by device sync.

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/pipeline/entry.h"

namespace zavo::addons {

using StringSet = std::set<std::string, std::less<>>;

// Published tables are never changed: a change edits a copy and publishes the copy.
struct ColdWordTables {
    StringSet drop;
    std::map<std::string, StringSet, std::less<>> hide;
    std::map<std::string, StringSet, std::less<>> reduce;
    std::map<std::string, std::vector<std::string>, std::less<>> pin;

    bool is_hide(std::string_view word, std::string_view code) const;
    bool empty() const { return drop.empty() && hide.empty() && reduce.empty() && pin.empty(); }
    friend bool operator==(const ColdWordTables&, const ColdWordTables&) = default;
};

struct ColdWordStore {
    std::string user_dir;
    std::string path;  // empty without a user folder
    // Serialises loading and every change of the file; taken before state_lock.
    std::mutex load_lock;
    std::mutex state_lock;  // guards tables and loaded
    std::shared_ptr<const ColdWordTables> tables = std::make_shared<ColdWordTables>();
    bool loaded = false;

    std::shared_ptr<const ColdWordTables> snapshot();
    void publish(std::shared_ptr<const ColdWordTables> t);
};

// name alone for an empty base; no second slash after a base ending in one.
std::string join_path(const std::string& base, std::string_view name);
// Writes path + ".tmp" and moves it over path.
bool write_file_atomic(const std::string& path, const std::string& contents);

// The store of a user folder, shared while someone holds it; read from disk on first use or when
// forced.
std::shared_ptr<ColdWordStore> get_or_load_store(const std::string& user_dir, bool force);
// The file's tables, the legacy files' when the file is missing, empty without a path.
std::shared_ptr<ColdWordTables> load_or_migrate(ColdWordStore& store);
bool save_store_tsv(const std::string& path, const ColdWordTables& tables);
// The file's text for the tables.
std::string format_store_tsv(const ColdWordTables& tables);
// Adds the lines of the file format to tables.
void parse_store_lines(const std::vector<std::string>& lines, ColdWordTables& tables);

// True for (text, code) when the text is dropped, or hidden for the code; blanks are ignored.
using ColdWordCheck = std::function<bool(const std::string& text, const std::string& code)>;
ColdWordCheck make_cold_word_check(const std::string& user_dir);
// Removes the reranker's own candidates that the check calls cold; menu and tool entries are the
// cold word filter's.
void drop_cold_generated(std::vector<pipeline::Entry>& entries, const ColdWordCheck& check,
                         std::string_view code);

std::vector<std::string> list_cold_dropped_words(const std::string& user_dir);
// 0 removed, 1 nothing to remove, 2 removed but writing the file failed (the word stays).
int restore_cold_dropped_word(const std::string& user_dir, const std::string& word);
// Runs step under the store's file lock (device sync replaces the file there) and reloads the
// tables when it returns true.
void update_cold_word_file(const std::string& user_dir, const std::function<bool()>& step);
void reload_cold_word_store(const std::string& user_dir);

// The files the older scripting extension kept under "lua/cold_word_drop".
namespace legacy {
std::string read_whole_file(const std::string& path);
// One quoted or long-bracket string literal at pos; pos moves behind it.
bool parse_lua_string(std::string_view text, size_t& pos, std::string& out);
void parse_drop_lua(const std::string& path, StringSet& out);
void parse_legacy_map_lua(const std::string& path,
                          std::map<std::string, StringSet, std::less<>>& out);
// Fills tables from the legacy files and writes the new file when any existed.
void migrate(const std::string& user_dir, const std::string& path, ColdWordTables& tables);
}  // namespace legacy

}  // namespace zavo::addons

/*
 * Keeps per-user tables of dropped, hidden, reduced and pinned words in a tab-separated file and
 * filters generated candidates by the first two. Stores are shared per user folder through a
 * cache, and each holds an immutable snapshot of its tables. Readers take the snapshot and work
 * without a lock; a change is made on a copy, saved, and only then published. load_lock is taken
 * before state_lock: the first covers file work, the second only the exchange of the pointer. A
 * missing file is filled once from the older lists.
 */
#include "core/pipeline/addons/cold_store.h"

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "core/logic/files.h"
#include "core/logic/temp_files.h"
#include "platform/sys/replace_file.h"

namespace zavo::addons {
namespace {

// A static inside the function is created at first use, so it is ready even for callers that run
// during static initialisation.
std::mutex& cache_mutex() {
    static std::mutex m;
    return m;
}
// Weak pointers: the cache does not keep a store alive. When its last user lets go, the next
// request for that folder builds a new store and reads the file again.
std::map<std::string, std::weak_ptr<ColdWordStore>>& cache() {
    static std::map<std::string, std::weak_ptr<ColdWordStore>> c;
    return c;
}

void add_line(std::string& out, std::string_view kind, std::string_view a, std::string_view b,
              bool two) {
    out.append(kind).push_back('\t');
    out.append(a);
    // Depends on the flag, not on b being empty: a hide line with an empty code keeps its second
    // tab, without which parse_store_lines would skip it.
    if (two) {
        out.push_back('\t');
        out.append(b);
    }
    out.push_back('\n');
}

// Without a path the published tables are the current ones; otherwise the file is, so that
// changes by other processes are not lost.
std::shared_ptr<const ColdWordTables> current_tables(ColdWordStore& store) {
    if (store.path.empty()) return store.snapshot();
    return load_or_migrate(store);
}

}  // namespace

// Hiding applies to one exact code: the word still appears under its other codes.
bool ColdWordTables::is_hide(std::string_view word, std::string_view code) const {
    auto it = hide.find(word);
    return it != hide.end() && it->second.count(code) > 0;
}

// Only the pointer is copied under the lock. The tables behind it are const, so the caller can
// read them at leisure while a newer set is published.
std::shared_ptr<const ColdWordTables> ColdWordStore::snapshot() {
    std::lock_guard l(state_lock);
    return tables;
}

void ColdWordStore::publish(std::shared_ptr<const ColdWordTables> t) {
    std::lock_guard l(state_lock);
    tables = std::move(t);
    loaded = true;
}

std::string join_path(const std::string& base, std::string_view name) {
    if (base.empty()) return std::string(name);
    if (base.back() == '/' || base.back() == '\\') return base + std::string(name);
    return base + "/" + std::string(name);
}

bool write_file_atomic(const std::string& path, const std::string& contents) {
    if (path.empty()) return false;
    const std::filesystem::path parent = std::filesystem::path(path).parent_path();
    if (!parent.empty()) {
        std::error_code ec;
        // An error is ignored here because the write below then fails and reports it.
        std::filesystem::create_directories(parent, ec);
    }
    // Flushed before the rename and the folder after it: a power cut leaves the old or the new.
    return logic::write_file_atomic(path, contents);
}

// Adds to the tables, skipping lines of unknown kind or with missing fields. "drop" needs a word;
// the other kinds need a second tab, as in "hide", word, code.
void parse_store_lines(const std::vector<std::string>& lines, ColdWordTables& t) {
    for (std::string line : lines) {
        // Files edited with Windows line ends would otherwise carry the "\r" into the word or
        // code.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const size_t tab = line.find('\t');
        if (line.empty() || tab == std::string::npos) continue;
        const std::string_view kind(line.data(), tab);
        const size_t tab2 = line.find('\t', tab + 1);
        if (kind == "drop") {
            const std::string word = line.substr(
                tab + 1, tab2 == std::string::npos ? std::string::npos : tab2 - tab - 1);
            if (!word.empty()) t.drop.insert(word);
            continue;
        }
        if (kind != "hide" && kind != "reduce" && kind != "pin") continue;
        if (tab2 == std::string::npos) continue;
        const std::string word = line.substr(tab + 1, tab2 - tab - 1);
        const std::string code = line.substr(tab2 + 1);
        if (word.empty()) continue;
        if (kind == "pin") {
            if (code.empty()) continue;
            auto& list = t.pin[code];
            // The order of pinned words under a code is kept, hence a list with a search for
            // duplicates instead of a set.
            if (std::find(list.begin(), list.end(), word) == list.end()) list.push_back(word);
        } else {
            (kind == "hide" ? t.hide : t.reduce)[word].insert(code);
        }
    }
}

std::string format_store_tsv(const ColdWordTables& t) {
    std::string out;
    for (const auto& w : t.drop) add_line(out, "drop", w, {}, false);
    for (const auto& [w, codes] : t.hide)
        for (const auto& c : codes) add_line(out, "hide", w, c, true);
    for (const auto& [w, codes] : t.reduce)
        for (const auto& c : codes) add_line(out, "reduce", w, c, true);
    // The table is keyed by code, but the line has the word first, as parse_store_lines expects.
    for (const auto& [code, words] : t.pin)
        for (const auto& w : words) add_line(out, "pin", w, code, true);
    return out;
}

bool save_store_tsv(const std::string& path, const ColdWordTables& tables) {
    if (path.empty()) return false;
    return write_file_atomic(path, format_store_tsv(tables));
}

// Returns new tables and leaves publishing to the caller, which holds load_lock. An existing file,
// even an empty one, prevents migration, so a word restored by the user does not return from the
// old lists.
std::shared_ptr<ColdWordTables> load_or_migrate(ColdWordStore& store) {
    auto t = std::make_shared<ColdWordTables>();
    if (store.path.empty()) return t;
    // What a writer killed before its rename left; a living one holds it locked.
    zavo::sys::remove_dead_temps_of(store.path);
    logic::remove_unheld_temp(store.path + ".tmp");  // an older version's fixed name
    std::error_code ec;
    if (std::filesystem::exists(store.path, ec)) {
        std::vector<std::string> lines;
        if (logic::read_lines(store.path, lines)) parse_store_lines(lines, *t);
        return t;
    }
    legacy::migrate(store.user_dir, store.path, *t);
    return t;
}

// The cache lock is released before any file is read, so a slow load for one user does not hold up
// others. With force the file is read even if the store is loaded.
std::shared_ptr<ColdWordStore> get_or_load_store(const std::string& user_dir, bool force) {
    std::shared_ptr<ColdWordStore> store;
    {
        std::lock_guard l(cache_mutex());
        if (!user_dir.empty()) {
            auto it = cache().find(user_dir);
            if (it != cache().end()) store = it->second.lock();
        }
        // Without a user folder each call gets a store of its own, with no path and no place in
        // the cache.
        if (!store) {
            store = std::make_shared<ColdWordStore>();
            store->user_dir = user_dir;
            if (!user_dir.empty()) {
                store->path = join_path(user_dir, "zavo/cold_word_drop.tsv");
                cache()[user_dir] = store;
            }
        }
    }
    if (!force) {
        std::lock_guard l(store->state_lock);
        if (store->loaded) return store;
    }
    std::lock_guard load(store->load_lock);
    if (!force) {
        std::lock_guard l(store->state_lock);
        // Second look: another thread may have finished the load while this one waited for
        // load_lock.
        if (store->loaded) return store;
    }
    store->publish(load_or_migrate(*store));
    return store;
}

// The returned function keeps the store alive and takes a fresh snapshot at each call, so later
// changes apply without building a new check. Blanks are removed from text and code first: "xi
// huan" is looked up as "xihuan".
ColdWordCheck make_cold_word_check(const std::string& user_dir) {
    std::shared_ptr<ColdWordStore> store = get_or_load_store(user_dir, false);
    return [store](const std::string& text, const std::string& code) {
        const std::string t = text.find(' ') == std::string::npos ? text : [&] {
            std::string s;
            for (char c : text)
                if (c != ' ') s.push_back(c);
            return s;
        }();
        std::string c;
        for (char ch : code)
            if (ch != ' ') c.push_back(ch);
        const auto tables = store->snapshot();
        return tables->drop.count(t) > 0 || tables->is_hide(t, c);
    };
}

void drop_cold_generated(std::vector<pipeline::Entry>& entries, const ColdWordCheck& check,
                         std::string_view code) {
    if (!check) return;
    const std::string input(code);
    std::erase_if(entries, [&](const pipeline::Entry& e) {
        // Only entries the reranker made itself are tested; those with a source index or another
        // origin stay.
        if (e.origin != pipeline::kOriginReranker || e.source_index >= 0) return false;
        // The word is looked up by its genuine text where there is one, and the code is the
        // entry's own preedit before the typed input.
        const std::string& text = e.genuine_text.empty() ? e.cand.text : e.genuine_text;
        return check(text, e.cand.preedit.empty() ? input : e.cand.preedit);
    });
}

std::vector<std::string> list_cold_dropped_words(const std::string& user_dir) {
    if (user_dir.empty()) return {};
    const auto tables = get_or_load_store(user_dir, false)->snapshot();
    return {tables->drop.begin(), tables->drop.end()};
}

// Returns 0 when the word was restored, 1 when there was nothing to restore, 2 when saving failed.
// It starts from the file's current state, and on 1 and 2 still publishes what it read.
int restore_cold_dropped_word(const std::string& user_dir, const std::string& word) {
    if (user_dir.empty() || word.empty()) return 1;
    auto store = get_or_load_store(user_dir, false);
    std::lock_guard load(store->load_lock);
    std::shared_ptr<const ColdWordTables> now = current_tables(*store);
    auto copy = std::make_shared<ColdWordTables>(*now);
    if (copy->drop.erase(word) == 0) {
        store->publish(now);
        return 1;
    }
    if (!save_store_tsv(store->path, *copy)) {
        store->publish(now);
        return 2;
    }
    // Published only after the save, so memory never shows a restored word that the file still
    // drops.
    store->publish(copy);
    return 0;
}

// Runs step under load_lock, so no load or restore through the same store falls in between. The
// file is read again only if step returns true; without a user folder step just runs.
void update_cold_word_file(const std::string& user_dir, const std::function<bool()>& step) {
    if (user_dir.empty()) {
        if (step) step();
        return;
    }
    auto store = get_or_load_store(user_dir, false);
    std::lock_guard load(store->load_lock);
    if (step && step()) store->publish(load_or_migrate(*store));
}

void reload_cold_word_store(const std::string& user_dir) {
    if (!user_dir.empty()) get_or_load_store(user_dir, true);
}

}  // namespace zavo::addons

/*
 * Lists the deleted words of a librime user dictionary, restores one of them, reports a
 * dictionary's state and flushes learning that is still held back. A handle comes from
 * create_dict, db_of takes its database out, and open_shared_user_dict then borrows that database
 * if the engine already has it open or else opens it. Those handles end in dispose_read_handle,
 * which destroys them or parks them until release_idle_user_dict_handles. Whatever touches a
 * dictionary shares state with the engine and needs the librime mutex held; the scan takes that
 * lock itself.
 */
#include "core/native/user_dict.h"

#include <rime/config.h>
#include <rime/dict/db.h>
#include <rime/dict/user_db.h>
#include <rime/dict/user_dictionary.h>
#include <rime/dict/vocabulary.h>
#include <rime/registry.h>
#include <rime/schema.h>
#include <rime/ticket.h>

#include <atomic>
#include <filesystem>
#include <list>
#include <memory>

#include "core/native/signals.h"

namespace zavo::input::native {
namespace fs = std::filesystem;

namespace {

// librime offers no accessor for a user dictionary's database; an explicit instantiation may
// name the private member, so the access follows the headers compiled here.
template <typename Tag, typename Tag::type Member>
struct MemberAccess {
  friend typename Tag::type member_of(Tag) { return Member; }
};
struct UserDictDbTag {
  using type = rime::an<rime::Db> rime::UserDictionary::*;
  friend type member_of(UserDictDbTag);
};
// This instantiation is what defines member_of for the tag; the friend declaration in the tag lets
// db_of find it. If db_ changes its name or type in librime's header, the build stops here.
template struct MemberAccess<UserDictDbTag, &rime::UserDictionary::db_>;

// Records read per hold of the mutex: 5000 records take three holds, of 2048, 2048 and 904. A
// larger batch makes live sessions wait longer.
constexpr size_t kScanBatch = 2048;

// -1 means no override, 0 forces access off and 1 forces it on.
std::atomic<int> g_access_override{-1};

struct OpenedUserDict {
  std::unique_ptr<rime::UserDictionary> dict;
  rime::an<rime::Db> db;
  bool readonly = false;
  bool usable = false;
  // The database was already open when the handle was made, so its transaction may belong to the
  // engine.
  bool shared = false;
  // Also set for a database borrowed for reading, where Load was not called; tick_of therefore
  // checks shared as well.
  bool loaded = false;
};

// The database pointer is kept beside the dictionary so that release_idle_user_dict_handles can
// ask whether the transaction has ended.
struct ParkedUserDict {
  std::unique_ptr<rime::UserDictionary> dict;
  rime::an<rime::Db> db;
};

// Touched only under the core state's librime mutex; lives to the end of the process.
std::list<ParkedUserDict>& parked() {
  // Allocated and not freed, so no static destructor tears dictionaries down at exit, when
  // librime's own globals may be gone.
  static auto* list = new std::list<ParkedUserDict>;
  return *list;
}

// Gives null unless dictionary and database both carry the requested name, so a caller cannot read
// or write another dictionary by mistake.
rime::an<rime::Db> db_of(rime::UserDictionary& dict, const std::string& name) {
  rime::an<rime::Db> db = dict.*member_of(UserDictDbTag{});
  if (!db || dict.name() != name || db->name() != name) return nullptr;
  return db;
}

bool db_in_transaction(const rime::an<rime::Db>& db) {
  auto* t = dynamic_cast<rime::Transactional*>(db.get());
  return t && t->in_transaction();
}

// Builds a throwaway schema whose only settings name the dictionary, since the component reads
// them through a ticket. The ticket's "translator" must match the prefix of the two config keys.
std::unique_ptr<rime::UserDictionary> create_dict(const std::string& name) {
  auto* component = dynamic_cast<rime::UserDictionary::Component*>(
      rime::Registry::instance().Find("user_dictionary"));
  if (!component) return nullptr;
  auto* config = new rime::Config;
  config->SetString("translator/user_dict", name);
  config->SetString("translator/db_class", "userdb");
  rime::Schema schema("__zavo_userdict__", config);
  rime::Ticket ticket(&schema, "translator");
  return std::unique_ptr<rime::UserDictionary>(component->Create(ticket));
}

// On return, usable alone says whether the database may be worked on. A failure can still leave
// dict and db set, so the caller disposes of the handle in either case.
OpenedUserDict open_shared_user_dict(const std::string& user_dir, const std::string& name,
                                     OpenMode mode) {
  OpenedUserDict out;
  if (!user_dict_access_enabled() || !userdb_dir_exists(user_dir, name)) return out;
  out.dict = create_dict(name);
  if (!out.dict) return out;
  out.db = db_of(*out.dict, name);
  if (!out.db) {
    out.dict.reset();
    return out;
  }
  if (out.db->loaded()) {
    out.shared = true;
    if (mode == OpenMode::write) {
      // Learning the engine still holds is committed before a write. The restore then starts its
      // own transaction, and aborting that one cannot throw the user's learning away.
      if (db_in_transaction(out.db) && !out.dict->CommitPendingTransaction()) return out;
      if (!out.dict->Load()) return out;
    }
    out.loaded = true;
    out.usable = true;
    out.readonly = out.db->readonly();
    return out;
  }
  if (out.db->Open() && out.dict->Load()) {
    out.loaded = true;
    out.usable = true;
    out.readonly = out.db->readonly();
    return out;
  }
  out.readonly = true;
  // Reading can do without a writable database, so a failed normal open is retried read-only.
  // loaded stays false here, which makes tick_of take the tick from the metadata.
  if (mode == OpenMode::read && !out.db->loaded() && out.db->OpenReadOnly()) out.usable = true;
  return out;
}

// A borrowed database mid-transaction must not see its dictionary destroyed under it: park it.
void dispose_read_handle(OpenedUserDict& opened) {
  if (opened.dict && opened.shared && db_in_transaction(opened.db)) {
    parked().push_back({std::move(opened.dict), opened.db});
  } else {
    opened.dict.reset();
  }
  opened.db.reset();
}

std::string meta_tick(const rime::an<rime::Db>& db) {
  std::string value;
  if (!db->MetaFetch("/tick", &value)) return {};
  return value;
}

// A dictionary that loaded itself knows its tick; a borrowed one has not read it.
std::string tick_of(const OpenedUserDict& opened) {
  // Mid-transaction no tick is given: an empty string stands for unknown.
  if (db_in_transaction(opened.db)) return {};
  if (opened.loaded && !opened.shared) return std::to_string(opened.dict->tick());
  return meta_tick(opened.db);
}

bool ends_with_space(const std::string& s) { return !s.empty() && s.back() == ' '; }

}  // namespace

bool user_dict_access_enabled() {
  const int forced = g_access_override.load();
  if (forced >= 0) return forced == 1;
  return userdict_layout_supported();
}

void set_user_dict_access_for_test(std::optional<bool> enabled) {
  g_access_override.store(enabled ? (*enabled ? 1 : 0) : -1);
}

// Keeps a name to a single path component below the user folder. Two dots are refused anywhere, so
// "a..b" fails while "a.b" passes.
bool is_safe_dict_name(std::string_view name) {
  return !name.empty() && name.front() != '.' && name.find('/') == std::string_view::npos &&
         name.find('\\') == std::string_view::npos && name.find("..") == std::string_view::npos;
}

bool userdb_dir_exists(const std::string& user_dir, const std::string& name) {
  if (user_dir.empty() || !is_safe_dict_name(name)) return false;
  std::error_code ec;
  return fs::is_directory(fs::path(user_dir) / (name + ".userdb"), ec) && !ec;
}

int commit_pending_learning(const std::string& user_dir) {
  if (user_dir.empty()) return 0;
  // librime keeps one database per dictionary name; a dictionary made here for that name shares
  // it and, unlike the private access above, uses nothing but librime's public members.
  auto* component = dynamic_cast<rime::UserDictionaryComponent*>(
      rime::Registry::instance().Find("user_dictionary"));
  if (!component) return 0;
  int written = 0;
  std::error_code ec;
  for (fs::directory_iterator it(user_dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code e2;
    // Only the last extension counts: "x.userdb" gives the name "x", while a set-aside
    // "x.userdb.old" has the extension ".old" and is passed over.
    if (it->path().extension() != ".userdb" || !it->is_directory(e2)) continue;
    const std::string name = it->path().stem().string();
    if (!is_safe_dict_name(name)) continue;
    // Caught per dictionary, so one that throws does not keep the others from being written.
    try {
      std::unique_ptr<rime::UserDictionary> dict(component->Create(name, "userdb"));
      if (dict && dict->CommitPendingTransaction()) ++written;
    } catch (...) {
    }
  }
  return written;
}

void release_idle_user_dict_handles(bool force) {
  auto& list = parked();
  for (auto it = list.begin(); it != list.end();) {
    if (!force && db_in_transaction(it->db)) {
      ++it;
      continue;
    }
    it = list.erase(it);
  }
}

// Never opens a database: if the engine does not hold it, loaded stays false and the tick empty.
// exists is filled in even when access is disabled.
UserDictPeek peek_user_dict(const std::string& user_dir, const std::string& name) {
  UserDictPeek out;
  out.exists = userdb_dir_exists(user_dir, name);
  if (!out.exists || !user_dict_access_enabled()) return out;
  OpenedUserDict opened;
  try {
    opened.dict = create_dict(name);
    if (opened.dict) opened.db = db_of(*opened.dict, name);
    if (opened.db && opened.db->loaded()) {
      opened.shared = true;
      out.loaded = true;
      out.readonly = opened.db->readonly();
      out.tick = db_in_transaction(opened.db) ? std::string() : meta_tick(opened.db);
    }
  } catch (...) {
  }
  try {
    dispose_read_handle(opened);
  } catch (...) {
  }
  return out;
}

// Drops a leading marker that starts with a control character, up to and including the first
// space, then squeezes runs of blanks and trims both ends. "\x1fzh ni  hao " loses "\x1fzh " and
// becomes "ni hao". The result is for display and cannot serve as a key.
std::string normalize_display_code(std::string_view raw) {
  if (!raw.empty()) {
    const auto first = static_cast<unsigned char>(raw.front());
    if (first < 0x20 || first == 0x7f) {
      const size_t space = raw.find(' ');
      if (space != std::string_view::npos) raw.remove_prefix(space + 1);
    }
  }
  std::string out;
  out.reserve(raw.size());
  bool blank = false;
  for (const char c : raw) {
    // The cast keeps UTF-8 bytes: where char is signed they would be negative and count as blanks.
    if (static_cast<unsigned char>(c) <= 0x20) {
      blank = true;
      continue;
    }
    if (blank && !out.empty()) out.push_back(' ');
    blank = false;
    out.push_back(c);
  }
  if (blank && !out.empty()) out.push_back(' ');
  if (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

// Cancellation is asked before opening and at the start of each batch. An aborted scan keeps the
// entries found so far, so check aborted before taking the list as complete.
DeletedDictScan scan_deleted_words_in_dict(const std::string& user_dir, const std::string& name,
                                           std::mutex& lock, const std::function<bool()>& cancel) {
  DeletedDictScan out;
  out.name = name;
  std::unique_lock<std::mutex> held(lock);
  if (cancel && cancel()) {
    out.aborted = true;
    return out;
  }
  OpenedUserDict opened;
  rime::an<rime::DbAccessor> records;
  try {
    opened = open_shared_user_dict(user_dir, name, OpenMode::read);
    out.readonly = opened.readonly;
    out.readable = opened.usable;
    if (!opened.usable) {
      dispose_read_handle(opened);
      return out;
    }
    out.tick = tick_of(opened);
    // A null accessor skips the loop, giving a readable result with no entries.
    records = opened.db->QueryAll();
    held.unlock();
    std::string key, value;
    bool more = records != nullptr;
    while (more) {
      held.lock();
      if (cancel && cancel()) {
        out.aborted = true;
        break;
      }
      for (size_t n = 0; n < kScanBatch; ++n) {
        if (!records->GetNextRecord(&key, &value)) {
          more = false;
          break;
        }
        // Keys starting with \x01 are librime's metadata, such as the tick, not words.
        if (key.empty() || key.front() == '\x01') continue;
        const size_t tab = key.find('\t');
        if (tab == std::string::npos || tab == 0 || tab + 1 == key.size()) continue;
        rime::UserDbValue v;
        // A negative commit count is how librime marks a deleted word; zero and above are active.
        if (!v.Unpack(value) || v.commits >= 0) continue;
        std::string raw = key.substr(0, tab);
        std::string code = normalize_display_code(raw);
        // The stored code goes along unchanged because restore_deleted_word needs it to find the
        // record again.
        out.entries.push_back({name, std::move(code), std::move(raw), key.substr(tab + 1)});
      }
      held.unlock();
    }
    // A cancelled batch leaves the loop with the lock held, a finished one without it. The cleanup
    // below needs it either way.
    if (!held.owns_lock()) held.lock();
  } catch (...) {
    out.readable = false;
    if (!held.owns_lock()) held.lock();
  }
  try {
    // The accessor goes before the database it reads from.
    records.reset();
    dispose_read_handle(opened);
  } catch (...) {
  }
  return out;
}

// Finds the record, revives it inside a transaction, then reads it back: success is reported from
// what the database holds, not from the write calls alone.
RestoreWordResult restore_deleted_word(const std::string& user_dir, const std::string& name,
                                       const std::string& raw_code, const std::string& text) {
  RestoreWordResult out;
  if (!is_safe_dict_name(name) || raw_code.empty() || text.empty()) {
    out.status = 2;
    out.message = "词条定位参数无效";
    return out;
  }
  if (!userdb_dir_exists(user_dir, name)) {
    out.status = 2;
    out.message = "未找到对应的用户词库";
    return out;
  }
  OpenedUserDict opened;
  try {
    opened = open_shared_user_dict(user_dir, name, OpenMode::write);
    auto finish = [&](int32_t status, const char* message) {
      out.status = status;
      out.message = message;
    };
    // A lambda called on the spot, so each early return still reaches dispose_read_handle below.
    [&] {
      if (!opened.usable) return finish(3, "用户词库为只读或当前无法写入，无法恢复");
      if (opened.db->readonly() || opened.dict->readonly())
        return finish(3, "用户词库为只读，无法恢复");
      auto& db = *opened.db;
      std::string code = raw_code;
      std::string old_value;
      if (!db.Fetch(code + '\t' + text, &old_value)) {
        // The second try flips the trailing space: "ni hao" is looked up as "ni hao ", and the
        // other way round. code then holds the form that matched, which also chooses the way of
        // writing below.
        code = ends_with_space(raw_code) && raw_code.size() > 1
                   ? raw_code.substr(0, raw_code.size() - 1)
                   : raw_code + ' ';
        if (!db.Fetch(code + '\t' + text, &old_value))
          return finish(2, "词条记录不存在或已被清理");
      }
      const std::string key = code + '\t' + text;
      out.code = normalize_display_code(code);
      rime::UserDbValue old;
      if (!old.Unpack(old_value)) return finish(4, "词条记录格式异常，无法恢复");
      if (old.commits >= 0) return finish(1, "");
      if (!dynamic_cast<rime::Transactional*>(opened.db.get()) || !opened.dict->NewTransaction())
        return finish(4, "无法启动词库恢复事务");

      bool written = false;
      if (ends_with_space(code)) {
        rime::DictEntry entry;
        entry.text = text;
        entry.custom_code = code;
        written = opened.dict->UpdateEntry(entry, 1);
      } else {
        rime::UserDbValue v = old;
        // Turns the mark positive and counts one more use: -3 becomes 4. Since old.commits is at
        // most -1 here, the result is at least 2.
        v.commits = 1 - old.commits;
        // The record gets the tick the dictionary reaches once UpdateTickCount(1) has run.
        v.tick = opened.dict->tick() + 1;
        written = db.Update(key, v.Pack()) && opened.dict->UpdateTickCount(1);
      }
      // The commit stands left of && so that it runs even after a failed write and the transaction
      // does not stay open.
      written = opened.dict->CommitPendingTransaction() && written;
      if (db_in_transaction(opened.db)) {
        written = false;
        dynamic_cast<rime::Transactional*>(opened.db.get())->AbortTransaction();
      }

      std::string now;
      const bool fetched = db.Fetch(key, &now);
      rime::UserDbValue check;
      if (written && fetched && check.Unpack(now) && check.commits > 0) {
        if (ends_with_space(code)) return finish(0, "");
        // librime 1.13 has no UserDictionary::Reload; loading the database again refreshes the
        // dictionary's view the same way.
        if (opened.dict->Load()) return finish(0, "");
        return finish(4, "词条已写入，刷新词库缓存失败");
      }
      // The old record is called kept only when no transaction is open, the dictionary loads again
      // and the stored value is byte for byte the old one. Otherwise the state is reported as
      // unknown.
      if (!db_in_transaction(opened.db) && fetched && opened.dict->Load() && now == old_value)
        return finish(4, "恢复失败，原记录已保留");
      finish(4, "恢复失败，无法确认词库状态，请重新查询");
    }();
  } catch (...) {
    out.status = 4;
    out.message = "恢复词条时发生内部错误";
  }
  try {
    dispose_read_handle(opened);
  } catch (...) {
  }
  return out;
}

}  // namespace zavo::input::native

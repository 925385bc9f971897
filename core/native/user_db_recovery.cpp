#include "core/native/user_db_recovery.h"

#include <fcntl.h>
#include <leveldb/db.h>
#include <rime/deployer.h>
#include <rime/dict/db.h>
#include <rime/dict/user_db.h>
#include <rime/dict/user_db_recovery_task.h>
#include <rime/registry.h>
#include <unistd.h>

#include <sys/file.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>
#include <memory>
#include <vector>

#include "core/logic/folder_lock.h"
#include "core/logic/temp_files.h"
#include "platform/sys/replace_file.h"

namespace zavo::input::native {
namespace fs = std::filesystem;

namespace {

constexpr char kTaskName[] = "userdb_recovery_task";
constexpr char kSetAside[] = ".userdb.old";
// librime keeps a dictionary's metadata under keys that begin with this byte.
constexpr char kMetaPrefix = '\x01';

// Room for a merge or a repair: up to the records again, and librime's log besides.
bool room_for(const fs::path& dir, uint64_t records) {
  uint64_t free = 0;
  return zavo::logic::free_bytes(dir.string(), &free) && free >= 2 * records + (1u << 20);
}

// An open failure that goes by itself: the disk full or failing, or the dictionary in use by
// another live process (LevelDB's lock).
bool passing_failure(const std::string& why, const fs::path& db) {
  // ENOSPC, EDQUOT, EIO, EAGAIN (a lock held), ENOLCK (a network home whose lock service is
  // down), EACCES, EROFS.
  for (const char* text : {"No space left", "Disk quota", "Input/output error",
                           "Resource temporarily unavailable", "already held by process",
                           "No locks available", "Permission denied", "Read-only file system"})
    if (why.find(text) != std::string::npos) return true;
  return !room_for(db.parent_path(), zavo::logic::folder_bytes(db.string()));
}

// LevelDB's own lock on a dictionary (a record lock on LOCK), taken by a mend for the time it
// changes the folder: another process's open in the middle of it would find CURRENT gone and
// create an empty dictionary over the records. Not held when another process has the
// dictionary open: that one is whole, and nothing of it is changed.
class DbLock {
 public:
  explicit DbLock(const fs::path& db) {
    // Another process's open holds it for a moment even when it fails.
    for (int i = 0; i < 40; ++i) {
      fd_ = zavo::sys::open_user_file((db / "LOCK").string(), O_RDWR | O_CREAT, 0644, false);
      if (fd_ < 0) return;
      struct flock lock {};
      lock.l_type = F_WRLCK;
      lock.l_whence = SEEK_SET;
      if (::fcntl(fd_, F_SETLK, &lock) == 0) return;
      ::close(fd_);
      fd_ = -1;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    in_use_ = true;
  }
  ~DbLock() {
    if (fd_ >= 0) ::close(fd_);
  }
  DbLock(const DbLock&) = delete;
  DbLock& operator=(const DbLock&) = delete;
  bool in_use() const { return in_use_; }

 private:
  int fd_ = -1;
  bool in_use_ = false;
};

leveldb::Status try_open(const fs::path& db);

// What a mend came to: nothing to mend (or it could not be), mended (the dictionary opens
// now), or open in another process (whole, and that one's: nothing of it was changed).
enum class Mend { kNothing, kMended, kInUse };

// What LevelDB reports as an I/O error though it is damage: its lock or its pointer to the
// manifest made something other than a file, the dictionary's folder replaced by a file. Put
// right in place where the records stay. Called under the mend lock.
Mend mend_in_place(const fs::path& db) {
  std::error_code ec;
  const auto type = fs::symlink_status(db, ec).type();
  if (type != fs::file_type::directory) {
    if (type == fs::file_type::not_found) return Mend::kNothing;
    // Nothing of a dictionary is in it: kept beside for the user (an earlier one kept as well),
    // and a new one starts.
    fs::path aside = db;
    aside += ".damaged";
    for (int n = 2; fs::symlink_status(aside, ec).type() != fs::file_type::not_found; ++n) {
      aside = db;
      aside += ".damaged." + std::to_string(n);
    }
    fs::rename(db, aside, ec);
    if (ec) return Mend::kNothing;
    std::fprintf(stderr, "zavo: %s is no dictionary folder; moved to %s\n", db.filename().c_str(),
                 aside.filename().c_str());
    zavo::logic::sync_dir_of(db.string());
    return try_open(db).ok() ? Mend::kMended : Mend::kNothing;
  }
  // Looked at once: what is mended below is what was seen here.
  auto not_file = [](fs::file_type t) {
    return t != fs::file_type::not_found && t != fs::file_type::regular;
  };
  const auto current = fs::symlink_status(db / "CURRENT", ec).type();
  const bool lock_bad = not_file(fs::symlink_status(db / "LOCK", ec).type());
  const bool current_bad = not_file(current);
  if (!lock_bad && !current_bad) return Mend::kNothing;
  if (lock_bad) {
    fs::remove_all(db / "LOCK", ec);
    if (ec) return Mend::kNothing;
    std::fprintf(stderr, "zavo: %s/LOCK was no file; removed\n", db.filename().c_str());
  }
  {
    // From here to the repair the folder is LevelDB's own as another process would see it; one
    // that has it open keeps it as it is.
    DbLock lock(db);
    if (lock.in_use()) return Mend::kInUse;
    if (current_bad) {
      fs::remove_all(db / "CURRENT", ec);
      if (ec) return Mend::kNothing;
      std::fprintf(stderr, "zavo: %s/CURRENT was no file; removed\n", db.filename().c_str());
    }
    // Without CURRENT the records are found again from the tables and the log.
    if (current_bad || current == fs::file_type::not_found)
      leveldb::RepairDB(db.string(), leveldb::Options());
    zavo::logic::sync_dir_of((db / ".").string());
  }
  // Another process may open it the moment the lock goes: then it is whole, and that one's.
  const leveldb::Status status = try_open(db);
  if (status.ok()) return Mend::kMended;
  return passing_failure(status.ToString(), db) ? Mend::kInUse : Mend::kNothing;
}

leveldb::Status try_open(const fs::path& db) {
  leveldb::Options options;
  options.create_if_missing = true;
  leveldb::DB* raw = nullptr;
  const leveldb::Status status = leveldb::DB::Open(options, db.string(), &raw);
  delete raw;
  return status;
}

// Flushes every file of a dictionary's folder: what was merged must be on the disk before the
// set-aside copy goes.
void sync_folder_files(const fs::path& dir) {
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const int fd = zavo::sys::open_regular(it->path().string(), O_RDONLY);
    if (fd < 0) continue;
    ::fsync(fd);
    ::close(fd);
  }
  zavo::logic::sync_dir_of((dir / ".").string());
}

// Held while a dictionary of the folder is looked at again and mended: two processes starting
// together on one damaged dictionary would otherwise remove each other's live LOCK, or move
// what the other has just mended and opened. In zavo/, not the user folder: librime takes a
// change there for a changed source.
class MendLock {
 public:
  explicit MendLock(const fs::path& user_dir) {
    std::error_code ec;
    fs::create_directories(user_dir / "zavo", ec);
    fd_ = zavo::sys::open_user_file((user_dir / "zavo/userdb_mend.lock").string(), O_RDWR | O_CREAT, 0644, false, "zavo/userdb_mend.lock");
    // Bounded: a mend takes a second or two; a holder stopped for good must not hold this
    // start's deployer with it.
    if (fd_ < 0) return;
    // A folder that cannot be locked has no other mend to wait for.
    const int rc = zavo::sys::lock_within(fd_, LOCK_EX, std::chrono::seconds(30));
    held_ = rc == 0 || zavo::logic::lock_unsupported(rc);
  }
  ~MendLock() {
    if (fd_ >= 0) ::close(fd_);  // lets go of the lock
  }
  MendLock(const MendLock&) = delete;
  MendLock& operator=(const MendLock&) = delete;
  bool held() const { return held_; }

 private:
  int fd_ = -1;
  bool held_ = false;
};

// Opens the database as librime does to learn why it failed: only corruption is worth what
// librime's recovery does to it.
class GuardedRecovery : public rime::DeploymentTask {
 public:
  explicit GuardedRecovery(rime::an<rime::Db> db)
      : db_(db), inner_(std::make_unique<rime::UserDbRecoveryTask>(db)) {}
  bool Run(rime::Deployer* deployer) override;

 private:
  rime::an<rime::Db> db_;
  std::unique_ptr<rime::UserDbRecoveryTask> inner_;  // disables the database until it is gone
};

// Owned by librime's registry.
class GuardedRecoveryComponent : public rime::DeploymentTask::Component {
 public:
  rime::DeploymentTask* Create(rime::TaskInitializer arg) override {
    try {
      auto db = std::any_cast<rime::an<rime::Db>>(arg);
      return db ? new GuardedRecovery(db) : nullptr;  // the deployer owns the task
    } catch (const std::bad_any_cast&) {
      return nullptr;
    }
  }
};

bool GuardedRecovery::Run(rime::Deployer* deployer) {
  try {
    const fs::path path = db_->file_path();
    leveldb::Status status = try_open(path);
    if (status.ok()) {
      // It opens now (the room came back): the next load takes it as it is.
      db_->enable();
      return true;
    }
    std::string why = status.ToString();
    std::unique_ptr<MendLock> lock;
    if (status.IsCorruption() || !passing_failure(why, path)) {
      // Looked at again under the lock: another process may have mended it meanwhile.
      lock = std::make_unique<MendLock>(path.parent_path());
      status = lock->held() ? try_open(path) : leveldb::Status::IOError(path.string(),
                                                                        "the mend lock is held");
      if (status.ok()) {
        db_->enable();
        return true;
      }
      why = lock->held() ? status.ToString() : "Resource temporarily unavailable";
    }
    if (status.IsCorruption()) return inner_->Run(deployer);
    // A failure that stays while there is room and nobody else holds it is damage: learning
    // must not stop for good.
    if (!passing_failure(why, path)) {
      const Mend mend = mend_in_place(path);
      if (mend == Mend::kMended) {
        std::fprintf(stderr, "zavo: user dictionary %s was damaged (%s); mended\n",
                     db_->name().c_str(), why.c_str());
        db_->enable();
        return true;
      }
      if (mend == Mend::kInUse) {
        std::fprintf(stderr,
                     "zavo: user dictionary %s is open in another process; it is kept as it is, "
                     "and typing goes on without learning until it opens\n",
                     db_->name().c_str());
        db_->enable();
        return true;
      }
      std::fprintf(stderr, "zavo: user dictionary %s is damaged (%s); set aside\n",
                   db_->name().c_str(), why.c_str());
      return inner_->Run(deployer);
    }
    std::fprintf(stderr,
                 "zavo: user dictionary %s cannot be opened (%s); it is kept as it is, and typing "
                 "goes on without learning until it opens\n",
                 db_->name().c_str(), why.c_str());
    db_->enable();
    return true;  // nothing to rebuild: a failure here would start a repair of the build
  } catch (const std::exception& e) {
    std::fprintf(stderr, "zavo: GuardedRecovery::Run: %s\n", e.what());
  } catch (...) {
    std::fprintf(stderr, "zavo: GuardedRecovery::Run: unknown exception\n");
  }
  db_->enable();
  return true;
}

GuardedRecoveryComponent* guarded_component() {
  return dynamic_cast<GuardedRecoveryComponent*>(rime::Registry::instance().Find(kTaskName));
}

// Reads every record of the set-aside database into dest through librime's merge (the same one
// a sync uses: the larger commit count and the later tick win). False when it could not be read
// whole.
bool merge_records(const fs::path& old_path, rime::Db* dest) {
  leveldb::Options options;
  leveldb::DB* raw = nullptr;
  leveldb::Status status = leveldb::DB::Open(options, old_path.string(), &raw);
  if (status.IsCorruption()) {
    // What librime's own recovery would have salvaged.
    leveldb::RepairDB(old_path.string(), options);
    status = leveldb::DB::Open(options, old_path.string(), &raw);
  } else if (!status.ok() && !passing_failure(status.ToString(), old_path) &&
             mend_in_place(old_path) == Mend::kMended) {
    status = leveldb::DB::Open(options, old_path.string(), &raw);
  }
  if (!status.ok()) {
    std::fprintf(stderr, "zavo: %s cannot be read (%s); kept for a later start\n",
                 old_path.filename().c_str(), status.ToString().c_str());
    return false;
  }
  std::unique_ptr<leveldb::DB> old(raw);
  leveldb::ReadOptions read;
  read.fill_cache = false;
  std::unique_ptr<leveldb::Iterator> it(old->NewIterator(read));
  rime::UserDbMerger merger(dest);
  // The metadata (its tick among them) sorts first, before the records it ages.
  for (it->SeekToFirst(); it->Valid(); it->Next()) {
    const std::string key = it->key().ToString(), value = it->value().ToString();
    if (!key.empty() && key[0] == kMetaPrefix)
      merger.MetaPut(key.substr(1), value);
    else if (!merger.Put(key, value))
      return false;
  }
  if (!it->status().ok()) return false;
  merger.CloseMerge();
  return true;
}

}  // namespace

void register_user_db_recovery() {
  auto& registry = rime::Registry::instance();
  if (!guarded_component()) registry.Register(kTaskName, new GuardedRecoveryComponent);
}

int finish_cut_short_mends(const std::string& user_dir) {
  if (user_dir.empty()) return 0;
  int repaired = 0;
  // Looked at under the mend lock: another start's mend removes CURRENT before it repairs.
  std::unique_ptr<MendLock> lock;
  std::error_code ec;
  for (fs::directory_iterator it(user_dir, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path db = it->path();
    const std::string name = db.filename().string();
    std::error_code e2;
    if (name.find(".userdb") == std::string::npos ||
        it->symlink_status(e2).type() != fs::file_type::directory ||
        fs::symlink_status(db / "CURRENT", e2).type() != fs::file_type::not_found)
      continue;
    bool records = false;
    for (fs::directory_iterator f(db, e2), fe; !e2 && f != fe && !records; f.increment(e2)) {
      const std::string file = f->path().filename().string();
      const std::string ext = f->path().extension().string();
      records = file.rfind("MANIFEST-", 0) == 0 || ext == ".ldb" || ext == ".sst" || ext == ".log";
    }
    if (!records) continue;
    if (!lock) lock = std::make_unique<MendLock>(user_dir);
    if (!lock->held()) break;
    // Looked at again: the mend that held the lock may have finished it.
    if (fs::symlink_status(db / "CURRENT", e2).type() != fs::file_type::not_found) continue;
    // An open that creates a missing dictionary would make an empty one over these records; one
    // that another process holds is not repaired under it.
    DbLock held(db);
    if (held.in_use()) continue;
    const leveldb::Status status = leveldb::RepairDB(db.string(), leveldb::Options());
    std::fprintf(stderr, "zavo: %s had its records without CURRENT (a mend cut short); %s\n",
                 name.c_str(), status.ok() ? "repaired" : status.ToString().c_str());
    if (status.ok()) ++repaired;
  }
  return repaired;
}

int merge_set_aside_user_dbs(const std::string& user_dir) {
  if (user_dir.empty()) return 0;
  // Before anything opens a dictionary here, this merge's own open among them.
  finish_cut_short_mends(user_dir);
  auto* component = rime::UserDb::Require("userdb");
  if (!component) return 0;
  int merged = 0;
  std::vector<fs::path> found;
  std::error_code ec;
  for (fs::directory_iterator it(user_dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    std::error_code e2;
    if (name.size() > sizeof kSetAside - 1 &&
        name.compare(name.size() - (sizeof kSetAside - 1), sizeof kSetAside - 1, kSetAside) == 0 &&
        it->symlink_status(e2).type() == fs::file_type::directory)
      found.push_back(it->path());
  }
  for (const auto& old_path : found) {
    const std::string file = old_path.filename().string();
    const std::string dict = file.substr(0, file.size() - (sizeof kSetAside - 1));
    std::error_code e2;
    if (fs::is_empty(old_path, e2) && !e2) {
      // A kill at the end of an earlier merge: nothing is left to merge.
      fs::remove(old_path, e2);
      zavo::logic::sync_dir_of(old_path.string());
      continue;
    }
    if (!room_for(user_dir, zavo::logic::folder_bytes(old_path.string()))) {
      std::fprintf(stderr, "zavo: %s waits for room to be merged back\n", file.c_str());
      continue;
    }
    std::unique_ptr<rime::Db> dest(component->Create(dict));
    if (!dest || !dest->Open()) {
      std::fprintf(stderr, "zavo: %s cannot be merged back: %s does not open\n", file.c_str(),
                   dict.c_str());
      continue;
    }
    const bool ok = merge_records(old_path, dest.get());
    dest->Close();
    if (!ok) continue;
    sync_folder_files(fs::path(user_dir) / (dict + component->extension()));
    fs::remove_all(old_path, e2);
    zavo::logic::sync_dir_of(old_path.string());
    std::fprintf(stderr, "zavo: the words of %s were merged back into %s\n", file.c_str(),
                 dict.c_str());
    ++merged;
  }
  return merged;
}

}  // namespace zavo::input::native

#include "core/native/user_db_recovery.h"

#include <fcntl.h>
#include <leveldb/db.h>
#include <rime/deployer.h>
#include <rime/dict/db.h>
#include <rime/dict/user_db.h>
#include <rime/dict/user_db_recovery_task.h>
#include <rime/registry.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <vector>

#include "core/logic/temp_files.h"

namespace zavo::input::native {
namespace fs = std::filesystem;

namespace {

constexpr char kTaskName[] = "userdb_recovery_task";
constexpr char kSetAside[] = ".userdb.old";
// librime keeps a dictionary's metadata under keys that begin with this byte.
constexpr char kMetaPrefix = '\x01';

uint64_t free_bytes(const fs::path& dir) {
  struct statvfs st {};
  if (::statvfs(dir.c_str(), &st) != 0) return 0;
  return static_cast<uint64_t>(st.f_bavail) * st.f_frsize;
}

uint64_t folder_bytes(const fs::path& dir) {
  uint64_t total = 0;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code e2;
    if (it->is_regular_file(e2)) total += it->file_size(e2);
  }
  return total;
}

// Flushes every file of a dictionary's folder: what was merged must be on the disk before the
// set-aside copy goes.
void sync_folder_files(const fs::path& dir) {
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const int fd = ::open(it->path().c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) continue;
    ::fsync(fd);
    ::close(fd);
  }
  zavo::logic::sync_dir_of((dir / ".").string());
}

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
    leveldb::Options options;
    options.create_if_missing = true;
    leveldb::DB* raw = nullptr;
    const leveldb::Status status = leveldb::DB::Open(options, db_->file_path().string(), &raw);
    delete raw;
    if (status.ok()) {
      // It opens now (the room came back): the next load takes it as it is.
      db_->enable();
      return true;
    }
    if (status.IsCorruption()) return inner_->Run(deployer);
    const std::string why = status.ToString();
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

int merge_set_aside_user_dbs(const std::string& user_dir) {
  if (user_dir.empty()) return 0;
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
    // The merge writes up to the old records again, and librime's log besides.
    const uint64_t need = 2 * folder_bytes(old_path) + (1u << 20);
    if (free_bytes(user_dir) < need) {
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
    std::error_code e2;
    fs::remove_all(old_path, e2);
    zavo::logic::sync_dir_of(old_path.string());
    std::fprintf(stderr, "zavo: the words of %s were merged back into %s\n", file.c_str(),
                 dict.c_str());
    ++merged;
  }
  return merged;
}

}  // namespace zavo::input::native

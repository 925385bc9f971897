/*
 * Puts a catalog model and its vocabulary into the models folder, makes a model the active one,
 * and deletes one. Installing and activating both take the folder lock, then finish or sweep what
 * a killed install left, then look the model up in the catalog. An install checks the staged
 * files, copies them beside their targets, writes a journal of the renames and carries them out.
 * When no model is active yet, it goes on into activation under the same lock. Status 0 means
 * success; every other status comes with a JSON error of a code and a message.
 */
#include "core/services/models/install.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <system_error>
#include <vector>

#include "core/services/json/flat_json.h"
#include "core/services/models/catalog.h"
#include "core/services/models/lumeric.h"
#include "core/services/settings/catalogue.h"
#include "core/services/settings/writer.h"
#include "platform/sys/replace_file.h"

namespace zavo::input::models {

namespace fs = std::filesystem;
namespace json = zavo::input::json;

// Both strings go through json::quote, so a message may hold quotes or non-ASCII text. With a null
// out the error text is dropped and the caller's status code is the only sign of failure.
void set_error_json(std::string* out, const char* code, const char* message) {
  if (!out) return;
  *out = "{\"code\":" + json::quote(code) + ",\"message\":" + json::quote(message) + "}";
}

namespace {

bool write_all(int fd, const char* p, size_t n) { return zavo::sys::write_all(fd, std::string_view(p, n)); }

void sync_parent(const fs::path& p) { zavo::sys::sync_folder_of(p.string()); }

// Replaces `to` with what `fill` produces (through a temporary file of its own), or with
// `stage_only` writes it into to + ".tmp", flushed to disk, for the caller to rename later.
template <typename Fill>
bool write_via_temp(const std::string& to, Fill fill, bool stage_only = false) {
  // The replacing path leaves temporary name, flush and rename to replace_file_with. The staging
  // path below keeps the fixed name to + ".tmp", because the journal and finish_installs find the
  // file by that name.
  if (!stage_only)
    return zavo::sys::replace_file_with(to, fill, {.mode = 0644, .make_folders = true});
  // Staged under the name the install's journal records, renamed by the install.
  const fs::path target = path_from_utf8(to);
  std::error_code ec;
  // The error code is not looked at: if the folder could not be made, opening the temporary file
  // below fails and reports it.
  if (target.has_parent_path()) fs::create_directories(target.parent_path(), ec);
  const std::string tmp = to + ".tmp";
  int fd = zavo::sys::open_regular(tmp, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return false;
  // The data must be on disk before the journal names this file; otherwise a crash could leave a
  // journal that renames a half-written file over a good one.
  bool ok = fill(fd) && ::fsync(fd) == 0;
  // close comes first in the expression so that the descriptor is closed even when the fill or the
  // flush failed. A failed close counts as a failed write.
  ok = ::close(fd) == 0 && ok;
  if (!ok) {
    ::unlink(tmp.c_str());
    return false;
  }
  return true;
}

bool copy_via_temp(const std::string& from, const std::string& to, bool stage_only) {
  std::error_code ec;
  // A ".tmp" left under the same name by an earlier run is dropped first. A missing one is no
  // error here.
  fs::remove(path_from_utf8(to + ".tmp"), ec);
  // The source may be a symbolic link, hence follow; the staged target above is opened without
  // that option.
  int in = zavo::sys::open_regular(from, O_RDONLY, 0, /*follow=*/true);
  if (in < 0) return false;
  bool read_ok = true;
  bool ok = write_via_temp(
      to,
      [&](int fd) {
        std::vector<char> buf(1 << 16);
        for (;;) {
          ssize_t n = ::read(in, buf.data(), buf.size());
          if (n < 0) {
            // A signal that interrupts the read is no failure: the same read is simply tried
            // again.
            if (errno == EINTR) continue;
            read_ok = false;
            return false;
          }
          if (n == 0) return true;
          if (!write_all(fd, buf.data(), static_cast<size_t>(n))) return false;
        }
      },
      stage_only);
  ::close(in);
  // The read failure is tracked apart from the write result, so a source that breaks off midway
  // can never count as a complete copy.
  return ok && read_ok;
}

// A model and its vocabulary go in as a pair: both are staged whole, then this journal names the
// renames, then they happen. A journal found later belongs to an install that was killed between
// them: its renames are finished.
constexpr char kJournalSuffix[] = ".installing";

// Entries of the catalog and the one asked for, with the common argument checks.
struct Opening {
  ZavoStatus status = 0;
  CatalogEntry entry;
};

// Status 0 in the returned Opening means entry is filled in; 5 means the catalog could not be read
// and 4 that no entry has this id. In the last two cases error_json is already written, so callers
// just return the status. With duplicate ids the first entry wins.
Opening open_entry(const std::string& catalog_path, const std::string& model_id,
                   std::string* error_json) {
  Opening o;
  std::vector<CatalogEntry> entries;
  if (!parse_catalog(catalog_path, &entries)) {
    set_error_json(error_json, "catalog_read_failed", "无法读取模型名录 models.json");
    o.status = 5;
    return o;
  }
  for (auto& e : entries) {
    if (e.id == model_id) {
      o.entry = std::move(e);
      return o;
    }
  }
  set_error_json(error_json, "model_not_found", "模型名录中不存在指定的模型 ID");
  o.status = 4;
  return o;
}

// Held by an install or an activation for its folder, so that a reader sweeping what a killed one
// left never takes the files of one still running. Nested holds in one thread share the first.
class InstallLock {
 public:
  InstallLock(const std::string& models_dir, bool wait) {
    // flock belongs to the open file, not to the thread, so opening the lock file again and
    // waiting for it would make the thread wait for itself. install_staged calling activate is
    // such a case; the inner object only raises the depth and keeps fd_ at -1.
    if (depth_ > 0) {
      held_ = true;
      ++depth_;
      return;
    }
    fd_ = ::open((models_dir + "/.zavo_install.lock").c_str(),
                 O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    // No folder yet: nothing in it to race over.
    if (fd_ < 0) held_ = true;
    else held_ = ::flock(fd_, wait ? LOCK_EX : LOCK_EX | LOCK_NB) == 0;
    if (held_) ++depth_;
  }
  // Closing the descriptor releases the lock. A nested object has none to close, so the folder
  // stays locked until the outermost one goes.
  ~InstallLock() {
    if (held_) --depth_;
    if (fd_ >= 0) ::close(fd_);
  }
  // A copy would lower the depth and close the descriptor a second time.
  InstallLock(const InstallLock&) = delete;
  InstallLock& operator=(const InstallLock&) = delete;
  bool held() const { return held_; }

 private:
  static thread_local int depth_;
  int fd_ = -1;
  bool held_ = false;
};
thread_local int InstallLock::depth_ = 0;

// Looks at the name itself and does not follow links, so a dangling symbolic link counts as
// existing. An entry whose status cannot be read counts as absent.
bool exists_any(const fs::path& p) {
  std::error_code ec;
  fs::file_status st = fs::symlink_status(p, ec);
  return st.type() != fs::file_type::not_found && st.type() != fs::file_type::unknown &&
         st.type() != fs::file_type::none;
}

}  // namespace

bool atomic_copy_file(const std::string& from, const std::string& to) {
  return copy_via_temp(from, to, false);
}

void finish_installs(const std::string& models_dir, bool any_age) {
  if (models_dir.empty()) return;
  const fs::path dir = path_from_utf8(models_dir);
  std::error_code ec;
  std::vector<fs::path> journals, temps;
  bool temps_removed = false;
  // The names are collected first and acted on afterwards, so the folder does not change through
  // journals while it is being listed. A name must be longer than the suffix: a file called just
  // ".tmp" is left alone.
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    auto ends = [&](const std::string& t) {
      return name.size() > t.size() && name.compare(name.size() - t.size(), t.size(), t) == 0;
    };
    if (ends(kJournalSuffix)) journals.push_back(it->path());
    else if (ends(".tmp") || ends(".previous")) temps.push_back(it->path());
    // A replacing write's own temporary file: its writer holds it until the rename.
    else if (zavo::sys::is_replace_temp(name) && zavo::sys::remove_unheld_temp(it->path().string()))
      temps_removed = true;
  }
  // Journals come before the sweep below: the ".tmp" files they name are complete and must be
  // renamed into place before leftovers of that suffix are removed.
  for (const auto& j : journals) {
    std::string text;
    read_file_text(j.string(), &text);
    size_t at = 0;
    while (at < text.size()) {
      size_t nl = text.find('\n', at);
      if (nl == std::string::npos) nl = text.size();
      const std::string line = text.substr(at, nl - at);
      at = nl + 1;
      // A line is source, tab, target, for example "/m/x.gguf.tmp", a tab, then "/m/x.gguf". Lines
      // without a tab are passed over.
      const size_t tab = line.find('\t');
      if (tab == std::string::npos) continue;
      const std::string from = line.substr(0, tab), to = line.substr(tab + 1);
      // A missing source means this rename was already done before the install was killed, so the
      // journal can be replayed any number of times.
      if (exists_any(path_from_utf8(from))) std::rename(from.c_str(), to.c_str());
    }
    // The renames are flushed before the journal goes; in the other order a power cut could lose
    // both the renames and the record of them.
    sync_parent(j);
    fs::remove(j, ec);
  }
  // Left by an install killed before its journal: the old pair is untouched. A reader of the
  // catalog leaves the recent ones to an install that may be running.
  const auto now = fs::file_time_type::clock::now();
  for (const auto& t : temps) {
    const auto when = fs::last_write_time(t, ec);
    // With any_age false, a file whose time cannot be read is kept, since it may belong to a
    // running install.
    if (any_age || (!ec && now - when > std::chrono::minutes(1))) fs::remove(t, ec);
  }
  // The "." makes the models folder itself the parent of the path handed over.
  if (!journals.empty() || !temps.empty() || temps_removed) sync_parent(dir / ".");
}

void recover_installs(const std::string& models_dir) {
  if (models_dir.empty()) return;
  // Does not wait: a reader must not hang behind a long install. If the lock was free no install
  // is running and leftovers of any age can go; if not, the recent ones stay.
  InstallLock lock(models_dir, false);
  finish_installs(models_dir, lock.held());
}

bool atomic_write_text(const std::string& to, const std::string& text) {
  // The old file is never deleted to make way: a failed rename keeps it.
  return write_via_temp(to, [&](int fd) { return write_all(fd, text.data(), text.size()); });
}

ZavoStatus install_staged(const std::string& catalog_path, const std::string& model_id,
                          const std::string& staged_model_path,
                          const std::string& staged_vocab_path, const std::string& models_dir,
                          const std::string& state_dir, std::string* error_json) {
  if (catalog_path.empty() || model_id.empty() || staged_model_path.empty() ||
      models_dir.empty()) {
    set_error_json(error_json, "invalid_argument", "缺少必要的模型安装参数");
    return 1;
  }
  InstallLock lock(models_dir, true);
  // The lock is held, so all leftovers belong to dead installs. This also clears an old
  // ".previous", which would make the link call below fail.
  finish_installs(models_dir, true);
  Opening o = open_entry(catalog_path, model_id, error_json);
  if (o.status) return o.status;
  const CatalogEntry& e = o.entry;

  std::string digest;
  uint64_t size = 0;
  if (!sha256_file(staged_model_path, &digest, &size)) {
    set_error_json(error_json, "model_file_unreadable", "无法读取暂存模型文件");
    return 5;
  }
  // A size of 0 or an empty digest in the catalog means that nothing is recorded there, and that
  // check is passed over. The same holds for the vocabulary.
  if (e.size != 0 && e.size != size) {
    set_error_json(error_json, "size_mismatch", "模型文件大小与名录不符，已拒绝安装");
    return 6;
  }
  if (!e.sha256.empty() && e.sha256 != digest) {
    set_error_json(error_json, "sha256_mismatch",
                   "模型文件 SHA-256 校验失败，文件可能已损坏或被篡改");
    return 6;
  }
  if (!staged_vocab_path.empty()) {
    std::string vd;
    uint64_t vs = 0;
    if (!sha256_file(staged_vocab_path, &vd, &vs)) {
      set_error_json(error_json, "vocab_file_unreadable", "无法读取暂存词表文件");
      return 5;
    }
    if (e.vocab_size != 0 && e.vocab_size != vs) {
      set_error_json(error_json, "vocab_size_mismatch", "词表文件大小与名录不符，已拒绝安装");
      return 6;
    }
    if (!e.vocab_sha256.empty() && e.vocab_sha256 != vd) {
      set_error_json(error_json, "vocab_sha256_mismatch", "词表文件 SHA-256 校验失败");
      return 6;
    }
  }
  const fs::path dir = path_from_utf8(models_dir);
  const fs::path vocab_path = vocab_target_path(dir, e);
  const bool current_valid = valid_vocab(e, vocab_path);
  bool copy_vocab = false;
  if (!staged_vocab_path.empty()) {
    // A valid vocabulary already in place is kept only if the catalog pins it by digest. Without a
    // digest the staged one replaces it, as the two may differ unnoticed.
    copy_vocab = !(current_valid && !e.vocab_sha256.empty());
  } else if (requires_vocab(e) && !current_valid) {
    set_error_json(error_json, "vocab_required", "目标模型需要完整的词表");
    return 6;
  }
  const fs::path model_path = dir / e.file;
  const fs::path journal = dir / (e.id + kJournalSuffix);
  // Removes both staged files, whichever of them exist, and gives status 5. Once the journal is
  // written it must be removed before this runs, or a later start could finish an install that was
  // reported as failed.
  auto fail = [&](const char* code, const char* message) {
    std::error_code rec;
    fs::remove(path_from_utf8(vocab_path.string() + ".tmp"), rec);
    fs::remove(path_from_utf8(model_path.string() + ".tmp"), rec);
    set_error_json(error_json, code, message);
    return 5;
  };
  if (copy_vocab && !copy_via_temp(staged_vocab_path, vocab_path.string(), true))
    return fail("vocab_io_failed", "原子写入词表文件失败");
  // Both files are staged completely before the first rename, so a full disk is noticed while the
  // old pair is still untouched.
  if (!copy_via_temp(staged_model_path, model_path.string(), true))
    return fail("install_io_failed", "原子写入模型文件失败");
  std::string plan;
  if (copy_vocab) plan += vocab_path.string() + ".tmp\t" + vocab_path.string() + "\n";
  plan += model_path.string() + ".tmp\t" + model_path.string() + "\n";
  // From here on a killed install is completed by finish_installs; before this point it is rolled
  // back by sweeping the temporaries.
  if (!atomic_write_text(journal.string(), plan)) return fail("install_io_failed", "原子写入模型文件失败");
  // The old vocabulary stays reachable until the model is in, for a rename that fails.
  const std::string backup = vocab_path.string() + ".previous";
  std::error_code ec;
  // A hard link gives the old vocabulary a second name without copying it; the rename below then
  // replaces only the first name.
  const bool backed_up = copy_vocab && fs::is_regular_file(vocab_path, ec) &&
                         ::link(vocab_path.c_str(), backup.c_str()) == 0;
  if (copy_vocab && std::rename((vocab_path.string() + ".tmp").c_str(), vocab_path.c_str()) != 0) {
    fs::remove(journal, ec);
    if (backed_up) fs::remove(path_from_utf8(backup), ec);
    return fail("vocab_io_failed", "原子写入词表文件失败");
  }
  if (std::rename((model_path.string() + ".tmp").c_str(), model_path.c_str()) != 0) {
    bool restored = true;
    if (copy_vocab) {
      if (backed_up) {
        // Renaming the backup over the new vocabulary brings back the old pair in one step, as the
        // old model was never replaced.
        restored = std::rename(backup.c_str(), vocab_path.c_str()) == 0;
      } else {
        restored = fs::remove(vocab_path, ec) && !ec;
      }
    }
    sync_parent(vocab_path);
    fs::remove(journal, ec);
    if (!restored) return fail("vocab_restore_failed", "恢复原词表失败");
    return fail("install_io_failed", "原子写入模型文件失败");
  }
  sync_parent(model_path);
  fs::remove(journal, ec);
  if (backed_up) fs::remove(path_from_utf8(backup), ec);
  // The first installed model becomes active by itself. The activation's status is then returned
  // as the install's, so an error from here can mean that the files are in place but the model is
  // not active.
  if (!state_dir.empty() && read_active_model_id(state_dir).empty())
    return activate(catalog_path, model_id, models_dir, state_dir, error_json);
  return 0;
}

ZavoStatus activate(const std::string& catalog_path, const std::string& model_id,
                    const std::string& models_dir, const std::string& state_dir,
                    std::string* error_json) {
  if (catalog_path.empty() || model_id.empty() || models_dir.empty() || state_dir.empty()) {
    set_error_json(error_json, "invalid_argument", "缺少必要的模型切换参数");
    return 1;
  }
  InstallLock lock(models_dir, true);
  finish_installs(models_dir, true);
  Opening o = open_entry(catalog_path, model_id, error_json);
  if (o.status) return o.status;
  const CatalogEntry& e = o.entry;
  const ModelInspection m = inspect_model(path_from_utf8(models_dir), e);
  if (!m.present) {
    set_error_json(error_json, "model_not_installed", "目标模型尚未安装，无法切换");
    return 4;
  }
  if (!m.size_ok) {
    set_error_json(error_json, "model_corrupted", "已安装的模型文件大小异常");
    return 6;
  }
  // A model that needs no vocabulary is activated without one; the state file then gets an empty
  // vocab_path.
  if (requires_vocab(e) && !m.vocab_ok) {
    set_error_json(error_json, "vocab_required", "模型词表缺失或未通过校验");
    return 6;
  }
  const std::string text = "{\"active_id\":" + json::quote(e.id) +
                           ",\"model_path\":" + json::quote(m.model_path.string()) +
                           ",\"vocab_path\":" + json::quote(m.vocab_ok ? m.vocab_path.string() : "") +
                           ",\"top_gate\":" + json::quote(e.top_gate) + "}\n";
  // The state file is written only after all checks have passed, so a refused activation leaves
  // the earlier active model in force.
  if (!atomic_write_text(active_state_path(state_dir).string(), text)) {
    set_error_json(error_json, "state_write_failed", "写入激活模型状态失败");
    return 5;
  }
  if (!e.top_gate.empty()) {
    size_t used = 0;
    const double gate = parse_double_prefix(e.top_gate, &used);
    // The gate is text in the catalog and is used only if all of it is a number: "0.35" uses 4 of
    // 4 bytes and is stored, "0.35x" uses 4 of 5 and is ignored. Storing it is an extra: its
    // outcome does not change the status.
    if (used > 0 && used == e.top_gate.size()) {
      std::string scratch;
      settings::write_json(state_dir, "{\"llm_rerank/unified/top_gate\":" + json::number(gate) + "}",
                           &scratch, settings::kDesktop);
    }
  }
  return 0;
}

ZavoStatus remove(const std::string& catalog_path, const std::string& model_id,
                  const std::string& models_dir, const std::string& state_dir,
                  std::string* error_json) {
  if (catalog_path.empty() || model_id.empty() || models_dir.empty() || state_dir.empty()) {
    set_error_json(error_json, "invalid_argument", "缺少必要的模型删除参数");
    return 1;
  }
  Opening o = open_entry(catalog_path, model_id, error_json);
  if (o.status) return o.status;
  const CatalogEntry& e = o.entry;
  // The active model and files used by the combination settings are refused before anything is
  // deleted, so a refusal leaves both files in place.
  if (read_active_model_id(state_dir) == e.id) {
    set_error_json(error_json, "model_in_use", "请先停用或切换当前模型，再删除文件。");
    return 6;
  }
  const fs::path dir = path_from_utf8(models_dir);
  const fs::path model_path = dir / e.file;
  const fs::path vocab_path = vocab_target_path(dir, e);
  const bool model_exists = exists_any(model_path);
  const bool vocab_exists = exists_any(vocab_path);
  if ((model_exists && lumeric::references(state_dir, model_path.string())) ||
      (vocab_exists && lumeric::references(state_dir, vocab_path.string()))) {
    set_error_json(error_json, "model_in_use",
                   "组合推理正在使用这个模型。请先在组合推理里换掉它，再删除文件。");
    return 6;
  }
  std::error_code ec;
  // Absent files are passed over. If the vocabulary below cannot be removed after the model is
  // gone, a second call therefore skips the model and tries the vocabulary again.
  if (model_exists && (!fs::remove(model_path, ec) || ec)) {
    set_error_json(error_json, "remove_failed", "模型文件正被占用，稍后再试。");
    return 5;
  }
  if (vocab_exists && (!fs::remove(vocab_path, ec) || ec)) {
    set_error_json(error_json, "remove_failed", "模型文件正被占用，稍后再试。");
    return 5;
  }
  return 0;
}

}  // namespace zavo::input::models

#include "core/services/dicts/pack.h"

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <system_error>
#include <vector>

#include "core/logic/temp_files.h"
#include "core/services/dicts/compose.h"
#include "core/services/dicts/store.h"
#include "core/services/dicts/text.h"
#include "core/services/json/flat_json.h"
#include "platform/sys/replace_file.h"

namespace zavo::input::dict_pack {

namespace fs = std::filesystem;
namespace dicts = zavo::input::dicts;
using dicts::P;

namespace {

constexpr uint64_t kTextMax = 4194304;
// A download is outside input: its tree is bounded before anything is moved.
constexpr uint64_t kDownloadBytesMax = 4ULL << 30;
constexpr uint64_t kDownloadEntriesMax = 200000;
constexpr char kPrefix[] = "cn_dicts_";

std::string get(const std::map<std::string, std::string>& kv, const char* key) {
  auto it = kv.find(key);
  return it == kv.end() ? std::string() : it->second;
}

bool read_text(const std::string& path, std::string* out) {
  return dicts::read_file(path, out, kTextMax);
}

std::string main_dict_file() { return dicts::main_dict() + ".dict.yaml"; }

std::string error_json(const char* code) {
  return "{\"error\":" + json::quote(code) + "}";
}

bool has_download(const std::map<std::string, std::string>& lock) {
  return lock.count("bundled") && detail::valid_pack(get(lock, "pack"));
}

void remove_download(const std::string& u, const std::string& pack) {
  std::error_code ec;
  // First: a folder still carrying its lock would be taken for an install to finish.
  fs::remove(P(u) / (kPrefix + pack) / kLock, ec);
  fs::remove(P(u) / kLock, ec);
  fs::remove(P(u) / kPatch, ec);
  fs::remove(P(u) / main_dict_file(), ec);
  fs::remove_all(P(u) / (kPrefix + pack), ec);
  fs::remove_all(P(u) / (kPrefix + pack + "_cell"), ec);
}

// Only plain folders and regular files, within the bounds; a link could reach outside the
// user data directory once moved there.
bool tree_is_plain(const fs::path& dir) {
  std::error_code ec;
  uint64_t bytes = 0, entries = 0;
  fs::recursive_directory_iterator it(dir, ec), end;
  if (ec) return false;
  for (; it != end; it.increment(ec)) {
    if (ec) return false;
    fs::file_status st = it->symlink_status(ec);
    if (ec || ++entries > kDownloadEntriesMax) return false;
    if (fs::is_regular_file(st)) {
      bytes += it->file_size(ec);
      if (ec || bytes > kDownloadBytesMax) return false;
    } else if (!fs::is_directory(st)) {
      return false;
    }
  }
  return !ec;
}

bool is_plain_dir(const fs::path& p) {
  std::error_code ec;
  return fs::is_directory(fs::symlink_status(p, ec));
}

std::string status_json(const std::string& u, const std::string& s) {
  auto shipped = detail::read_lock((P(s) / kLock).string());
  auto user = detail::read_lock((P(u) / kLock).string());
  bool downloaded = has_download(user);
  const auto& in_use = downloaded ? user : shipped;
  return "{\"pack\":" + json::quote(get(in_use, "pack")) + ",\"commit\":" +
         json::quote(get(in_use, "commit")) + ",\"bundled_commit\":" +
         json::quote(get(shipped, "commit")) + ",\"downloaded\":" +
         (downloaded ? "true" : "false") + "}";
}

// The pack's main dictionary, named as the schema reads it; empty without a name line.
std::string main_dict_text(const std::string& pack_main) {
  std::string rewritten;
  bool renamed = false;
  auto lines = dicts::split(pack_main, '\n');
  if (!pack_main.empty() && pack_main.back() == '\n') lines.pop_back();
  for (const auto& line : lines) {
    if (!renamed && line.rfind("name:", 0) == 0) {
      rewritten += "name: " + dicts::main_dict() + "\n";
      renamed = true;
    } else {
      rewritten += line + "\n";
    }
  }
  return renamed ? rewritten : std::string();
}

std::string patch_text(const std::string& s, const std::string& pack_dir);

// Makes the pack folder the one in use: its main dictionary, the patch, and the lock last.
bool write_install_files(const std::string& u, const std::string& main, const std::string& patch,
                         const std::string& lock) {
  // Without creating parent folders: U is made by the caller.
  return dicts::write_atomic((P(u) / main_dict_file()).string(), main, false) &&
         dicts::write_atomic((P(u) / kPatch).string(), patch, false) &&
         dicts::write_atomic((P(u) / kLock).string(), lock, false);
}

// The pack folder carries the lock it was installed with, so that the rename making it current
// also makes its version the one on record: an install killed after that rename is finished
// here, and the lock, the status and the main dictionary name the words offered. True when one
// was finished.
bool finish_install(const std::string& u, const std::string& s) {
  std::error_code ec;
  std::string current;
  if (!read_text((P(u) / kLock).string(), &current)) current.clear();
  for (fs::directory_iterator it(P(u), ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.rfind(kPrefix, 0) != 0 || !is_plain_dir(it->path())) continue;
    const std::string pack = name.substr(sizeof kPrefix - 1);
    std::string carried, pack_main;
    if (!read_text((it->path() / kLock).string(), &carried) || carried == current) continue;
    if (get(detail::read_lock((it->path() / kLock).string()), "pack") != pack) continue;
    if (!read_text((it->path() / kPackMain).string(), &pack_main)) continue;
    const std::string main = main_dict_text(pack_main);
    if (main.empty()) continue;
    return write_install_files(u, main, patch_text(s, name), carried);
  }
  return false;
}

std::string patch_text(const std::string& s, const std::string& pack_dir) {
  std::string shipped_patch;
  std::string schema;
  if (read_text((P(s) / kPatch).string(), &shipped_patch)) schema = detail::schema_name(shipped_patch);
  std::string patch = "patch:\n";
  if (!schema.empty()) patch += "  schema/name: " + schema + "\n";
  patch += "  llm_rerank/lexicon_dir: " + pack_dir + "\n";
  return patch;
}

}  // namespace

namespace detail {

std::map<std::string, std::string> read_lock(const std::string& path) {
  std::map<std::string, std::string> kv;
  std::string text;
  if (!read_text(path, &text)) return kv;
  for (auto& line : dicts::split(text, '\n')) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    size_t tab = line.find('\t');
    if (tab == std::string::npos || tab == 0) continue;
    std::string value = line.substr(tab + 1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.pop_back();
    kv[line.substr(0, tab)] = value;
  }
  return kv;
}

bool valid_pack(const std::string& s) { return dicts::valid_name(s); }

bool valid_commit(const std::string& s) {
  if (s.size() != 40) return false;
  for (char c : s)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

// Flushes every file and folder below root, so that the folder renamed into place is whole
// after a power loss.
void sync_tree(const fs::path& root) {
  std::error_code ec;
  auto flush = [](const fs::path& p, int flags) {
    // Files as regular files only (nothing waits on a FIFO); folders as they are.
    const int fd = (flags & O_DIRECTORY) ? ::open(p.c_str(), flags | O_CLOEXEC | O_NOFOLLOW)
                                         : zavo::sys::open_regular(p.string(), flags);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
  };
  for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code e2;
    if (it->is_symlink(e2)) continue;
    if (it->is_regular_file(e2)) flush(it->path(), O_RDONLY);
    else if (it->is_directory(e2)) flush(it->path(), O_RDONLY | O_DIRECTORY);
  }
  flush(root, O_RDONLY | O_DIRECTORY);
}

fs::path backup_of(const fs::path& dir) {
  return dir.parent_path() / ("." + dir.filename().string() + ".old");
}

// A swap cut short between its two renames left the folder only under its backup name: it
// comes back. A backup beside a whole folder is a leftover of a swap that finished.
void finish_swap(const fs::path& dir) {
  std::error_code ec;
  const fs::path backup = backup_of(dir);
  if (!fs::exists(fs::symlink_status(backup, ec))) return;
  if (!fs::exists(fs::symlink_status(dir, ec))) {
    fs::rename(backup, dir, ec);
    if (!ec) zavo::logic::sync_dir_of(dir.string());
  } else {
    fs::remove_all(backup, ec);
  }
}

void finish_swaps(const std::string& user_dir) {
  std::error_code ec;
  const std::string prefix = std::string(".") + kPrefix;
  std::vector<fs::path> dirs;
  for (fs::directory_iterator it(P(user_dir), ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.size() > prefix.size() + 4 && name.rfind(prefix, 0) == 0 &&
        name.compare(name.size() - 4, 4, ".old") == 0)
      dirs.push_back(it->path().parent_path() / name.substr(1, name.size() - 5));
  }
  for (const auto& d : dirs) finish_swap(d);
  // The temporary files of an install killed while it wrote its three files (and an older
  // version's fixed name); one a writer still holds stays.
  for (const std::string& name : {main_dict_file(), std::string(kPatch), std::string(kLock)}) {
    const std::string target = (P(user_dir) / name).string();
    zavo::sys::remove_dead_temps_of(target);
    zavo::sys::remove_unheld_temp(target + ".tmp");
  }
  dicts::sweep_temps(user_dir);
}

bool swap_dir(const std::string& src, const std::string& dst) {
  std::error_code ec;
  fs::path d = P(dst);
  sync_tree(P(src));
  finish_swap(d);
  fs::path backup = backup_of(d);
  fs::remove_all(backup, ec);
  bool had = fs::exists(fs::symlink_status(d, ec));
  if (had) {
    fs::rename(d, backup, ec);
    if (ec) return false;
  }
  fs::rename(P(src), d, ec);
  if (ec) {
    ec.clear();
    fs::copy(P(src), d, fs::copy_options::recursive, ec);
    if (ec) {
      fs::remove_all(d, ec);
      if (had) fs::rename(backup, d, ec);
      return false;
    }
  }
  zavo::logic::sync_dir_of(d.string());
  fs::remove_all(backup, ec);
  return true;
}

// The first capture of `schema/name:[ \t]*([^\r\n]+)`, matched the way a backtracking search
// would: when only blanks follow the key, the capture is the last blank.
std::string schema_name(const std::string& text) {
  const std::string key = "schema/name:";
  for (size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + 1)) {
    size_t b = at + key.size(), i = b;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    size_t e = text.find_first_of("\r\n", i);
    if (e == std::string::npos) e = text.size();
    if (e > i) return text.substr(i, e - i);
    if (i > b) return text.substr(i - 1, 1);
  }
  return {};
}

}  // namespace detail

int status(const std::string& user_dir, const std::string& shared_dir, std::string* out) {
  detail::finish_swaps(user_dir);
  if (finish_install(user_dir, shared_dir)) {
    std::string ignored;
    dicts::compose(user_dir, shared_dir, &ignored);
  }
  *out = status_json(user_dir, shared_dir);
  return 0;
}

int install(const std::string& u, const std::string& s, const std::string& c, std::string* out) {
  auto refuse = [&](const char* code) {
    *out = error_json(code);
    return 6;
  };
  // Listing C: a failure to start is a missing pack; a failure while stepping throws.
  std::error_code ec;
  fs::directory_iterator list(P(c), ec);
  if (ec) return refuse("pack_missing_files");
  std::string dir_name;
  int found = 0;
  for (const auto& entry : list) {
    std::string name = entry.path().filename().string();
    if (name.rfind(kPrefix, 0) != 0 || !is_plain_dir(entry.path())) continue;
    std::error_code e2;
    if (!fs::is_regular_file(fs::symlink_status(entry.path() / kPackMain, e2))) continue;
    if (++found > 1) return refuse("pack_content_mismatch");
    dir_name = name;
  }
  const std::string pack = found ? dir_name.substr(sizeof kPrefix - 1) : std::string();
  if (!found || !detail::valid_pack(pack)) return refuse("pack_missing_files");
  const std::string pack_dir = kPrefix + pack, cell_dir = pack_dir + "_cell";
  for (const auto& entry : fs::directory_iterator(P(c))) {
    std::string name = entry.path().filename().string();
    if (name == ".DS_Store" || name == "__MACOSX") continue;
    if ((name == pack_dir || name == cell_dir) && is_plain_dir(entry.path())) continue;
    return refuse("pack_content_mismatch");
  }
  const fs::path src = P(c) / pack_dir, src_cell = P(c) / cell_dir;
  const bool has_cell = is_plain_dir(src_cell);
  if (!tree_is_plain(src) || (has_cell && !tree_is_plain(src_cell)))
    return refuse("pack_content_mismatch");
  auto lock = detail::read_lock((src / "pack.lock").string());
  if (get(lock, "pack") != pack || !detail::valid_commit(get(lock, "commit")))
    return refuse("pack_content_mismatch");
  auto shipped = detail::read_lock((P(s) / kLock).string());
  if (!shipped.count("pack") || get(shipped, "pack") != pack) return refuse("pack_not_bundled");
  std::string main_text;
  if (!read_text((src / kPackMain).string(), &main_text) ||
      main_text.find("import_tables:") == std::string::npos ||
      !fs::is_regular_file(fs::symlink_status(src / "base.dict.yaml", ec)))
    return refuse("pack_missing_files");

  const std::string rewritten = main_dict_text(main_text);
  if (rewritten.empty()) return refuse("pack_missing_files");

  const std::string patch = patch_text(s, pack_dir);
  std::string lock_text;
  for (const auto& [k, v] : lock)
    if (k != "bundled") lock_text += k + "\t" + v + "\n";
  lock_text += "bundled\t" + get(shipped, "commit") + "\n";

  fs::create_directories(P(u), ec);
  auto user_lock = detail::read_lock((P(u) / kLock).string());
  if (has_download(user_lock) && get(user_lock, "pack") != pack)
    remove_download(u, get(user_lock, "pack"));

  // The folder carries its lock into place.
  bool ok = dicts::write_atomic((src / kLock).string(), lock_text, false) &&
            detail::swap_dir(src.string(), (P(u) / pack_dir).string());
  if (ok) {
    if (has_cell) {
      ok = detail::swap_dir(src_cell.string(), (P(u) / cell_dir).string());
    } else {
      fs::remove_all(P(u) / cell_dir, ec);
    }
  }
  ok = ok && write_install_files(u, rewritten, patch, lock_text);
  if (!ok) {
    remove_download(u, pack);
    *out = error_json("write_failed");
    return 5;
  }
  // A pack whose main dictionary cannot be composed against is not installed: the shipped
  // one stays in use.
  std::string compose_error;
  if (dicts::compose(u, s, &compose_error) != 0) {
    remove_download(u, pack);
    std::string again;
    dicts::compose(u, s, &again);
    *out = error_json("compose_failed");
    return 5;
  }
  *out = status_json(u, s);
  return 0;
}

bool reconcile(const std::string& u, const std::string& s) {
  detail::finish_swaps(u);
  const bool finished = finish_install(u, s);
  auto user = detail::read_lock((P(u) / kLock).string());
  auto shipped = detail::read_lock((P(s) / kLock).string());
  const std::string commit = get(shipped, "commit");
  const bool keep =
      !has_download(user) || !detail::valid_commit(commit) ||
      (shipped.count("pack") && get(shipped, "pack") == get(user, "pack") &&
       get(user, "bundled") == commit && user.count("commit") && get(user, "commit") != commit);
  if (!keep) remove_download(u, get(user, "pack"));
  if (keep && !finished) return false;
  std::string ignored;
  dicts::compose(u, s, &ignored);
  return true;
}

}  // namespace zavo::input::dict_pack

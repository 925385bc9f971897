#include "core/services/models/migration.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <set>
#include <system_error>

#include "core/logic/files.h"
#include "core/logic/temp_files.h"
#include "core/services/json/flat_json.h"
#include "core/sync/installation.h"
#include "platform/sys/replace_file.h"

namespace zavo::input::migration {

namespace fs = std::filesystem;
namespace json = zavo::input::json;

namespace {

std::string lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

bool ends_with(const std::string& s, const std::string& suf) {
  return s.size() >= suf.size() && s.compare(s.size() - suf.size(), suf.size(), suf) == 0;
}

// Only plain files: a link in the old folder could point anywhere, and "sync" goes to peers.
bool plain_regular_file(const fs::path& p) {
  std::error_code ec;
  return fs::symlink_status(p, ec).type() == fs::file_type::regular;
}

// librime exchanges snapshots in the sync_dir of "installation.yaml" (default <dir>/sync).
fs::path sync_root(const fs::path& target_dir) {
  return fs::path(zavo::input::sync::sync_dir(target_dir.string()));
}

struct Scanner {
  fs::path old_dir, target_dir, sync;
  ScanResult* out;
  std::set<std::string> taken;

  void visit(const fs::path& file, const std::string& label) {
    const std::string name = file.filename().string();
    const std::string lname = lower(name);
    if (!ends_with(lname, ".userdb.txt")) return;
    std::string clean;
    for (char c : label) {
      const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
      clean += keep ? c : '_';
    }
    if (clean.empty()) clean = "root";
    if (!taken.insert(clean + "/" + lname).second) return;
    MigrationItem item;
    item.source = file;
    item.target = sync / ("weasel_import_" + clean) / name;
    std::error_code ec;
    fs::path rel = fs::weakly_canonical(file, ec).lexically_relative(fs::weakly_canonical(old_dir, ec));
    item.relative_path = ec || rel.empty() ? name : rel.string();
    item.size = fs::file_size(file, ec);
    if (ec) item.size = 0;  // unreadable sizes count as empty
    std::error_code ec2;
    fs::file_status st = fs::symlink_status(item.target, ec2);
    item.conflict = st.type() != fs::file_type::not_found && st.type() != fs::file_type::none;
    out->items.push_back(std::move(item));
  }
};

}  // namespace

void collect_userdb_txt(const fs::path& old_dir, const fs::path& target_dir, ScanResult* out) {
  *out = ScanResult{};
  std::error_code ec;
  if (!fs::is_directory(old_dir, ec)) return;
  Scanner s{old_dir, target_dir, sync_root(target_dir), out, {}};
  const fs::path old_sync = old_dir / "sync";
  if (fs::is_directory(fs::symlink_status(old_sync, ec))) {
    // Throws when a folder cannot be opened; the entry point reports that as an internal failure.
    fs::recursive_directory_iterator it(old_sync), end;
    for (; it != end;) {
      std::error_code tec;
      const fs::file_status st = it->symlink_status(tec);
      if (tec) break;
      if (st.type() == fs::file_type::regular) {
        std::error_code rec;
        fs::path rel = fs::relative(it->path(), old_sync, rec);
        std::string label = "root";
        if (!rec && rel.has_parent_path()) label = rel.begin()->string();
        s.visit(it->path(), label);
      }
      it.increment(ec);
      if (ec) throw fs::filesystem_error("scan", it->path(), ec);
    }
  }
  fs::directory_iterator it(old_dir, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    const std::string lname = lower(it->path().filename().string());
    std::error_code tec;
    if (fs::is_directory(it->path(), tec) && ends_with(lname, ".userdb")) {
      ++out->live_userdb_dirs;
    } else if (plain_regular_file(it->path())) {
      if (ends_with(lname, ".userdb.txt")) s.visit(it->path(), "root");
      else if (ends_with(lname, ".custom.yaml") || lname == "installation.yaml") ++out->skipped_configs;
    }
  }
  std::sort(out->items.begin(), out->items.end(),
            [](const MigrationItem& a, const MigrationItem& b) { return a.relative_path < b.relative_path; });
}

ZavoStatus preview_json(const std::string& source_dir, const std::string& target_dir,
                        const std::string&, std::string* out_json) {
  if (!out_json || source_dir.empty() || target_dir.empty()) return 1;
  std::error_code ec;
  if (!fs::is_directory(fs::path(source_dir), ec)) return 4;
  ScanResult r;
  collect_userdb_txt(source_dir, target_dir, &r);
  uint64_t bytes = 0, conflicts = 0;
  for (const auto& i : r.items) {
    bytes += i.size;
    conflicts += i.conflict;
  }
  std::string o = "{\"source_dir\":" + json::quote(source_dir) + ",\"source_readonly\":true" +
                  ",\"total_files\":" + std::to_string(r.items.size()) +
                  ",\"total_bytes\":" + std::to_string(bytes) +
                  ",\"user_dict_files\":" + std::to_string(r.items.size()) +
                  ",\"custom_config_files\":0,\"model_files\":0" +
                  ",\"conflict_files\":" + std::to_string(conflicts) +
                  ",\"live_userdb_dirs\":" + std::to_string(r.live_userdb_dirs) +
                  ",\"skipped_configs\":" + std::to_string(r.skipped_configs) +
                  ",\"needs_sync_export\":" +
                  (r.items.empty() && r.live_userdb_dirs ? "true" : "false") + ",\"items\":[";
  for (size_t i = 0; i < r.items.size() && i < 200; ++i) {
    if (i) o += ',';
    o += "{\"category\":\"user_dict\",\"relative_path\":" + json::quote(r.items[i].relative_path) +
         ",\"size\":" + std::to_string(r.items[i].size) +
         ",\"conflict\":" + (r.items[i].conflict ? "true" : "false") + "}";
  }
  o += "]}";
  *out_json = std::move(o);
  return 0;
}

namespace {

struct Planned {
  MigrationItem item;
  fs::path staged, backup;
  bool existed = false;
};

constexpr char kPlanFile[] = "plan.txt";      // "pid=<n>", then "<staged>\t<target>" per copy
constexpr char kCommitFile[] = "commit.txt";  // every staged copy is whole: they go in

// "migration-<ms>", made unique: two runs in one millisecond must not share a batch folder.
fs::path make_batch(const fs::path& staging, std::string* id) {
  static std::atomic<unsigned> seq{0};
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
  std::error_code ec;
  fs::create_directories(staging, ec);
  for (int attempt = 0; attempt < 1000; ++attempt) {
    std::string cand = "migration-" + std::to_string(ms);
    if (attempt) cand += "-" + std::to_string(::getpid()) + "-" + std::to_string(seq++);
    if (fs::create_directory(staging / cand, ec) && !ec) {
      *id = cand;
      return staging / cand;
    }
  }
  return {};
}

// Copies from to `to`, on the disk before it returns.
bool copy_synced(const fs::path& from, const fs::path& to) {
  std::string data;
  if (logic::read_regular_file(from.string(), SIZE_MAX, data) != logic::ReadStatus::ok) return false;
  const int fd = zavo::sys::open_regular(to.string(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return false;
  bool ok = logic::write_synced(fd, data);
  ok = ::close(fd) == 0 && ok;
  return ok;
}

bool rename_synced(const fs::path& from, const fs::path& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return false;
  logic::sync_dir_of(to.string());
  return true;
}

std::vector<std::pair<fs::path, fs::path>> read_plan(const fs::path& batch, long* pid) {
  std::vector<std::pair<fs::path, fs::path>> moves;
  std::vector<std::string> lines;
  *pid = 0;
  if (!logic::read_lines((batch / kPlanFile).string(), lines)) return moves;
  for (const auto& line : lines) {
    if (line.rfind("pid=", 0) == 0) *pid = std::atol(line.c_str() + 4);
    const size_t tab = line.find('\t');
    if (tab != std::string::npos) moves.emplace_back(line.substr(0, tab), line.substr(tab + 1));
  }
  return moves;
}

// A run killed part way: once its copies were all whole, the rest of them go in; before that,
// its staged copies go. Either way its batch folder goes.
void finish_batches(const fs::path& staging) {
  std::error_code ec;
  std::vector<fs::path> batches;
  for (fs::directory_iterator it(staging, ec), end; !ec && it != end; it.increment(ec))
    if (it->path().filename().string().rfind("migration-", 0) == 0) batches.push_back(it->path());
  for (const auto& batch : batches) {
    long pid = 0;
    const auto moves = read_plan(batch, &pid);
    if (pid > 0 && (pid == ::getpid() || ::kill(static_cast<pid_t>(pid), 0) == 0)) continue;
    const bool commit = fs::exists(batch / kCommitFile, ec);
    for (const auto& [staged, target] : moves) {
      if (!fs::exists(fs::symlink_status(staged, ec))) continue;
      if (!commit || !rename_synced(staged, target)) fs::remove(staged, ec);
    }
    fs::remove_all(batch, ec);
  }
}

}  // namespace

ZavoStatus execute_json(const std::string& source_dir, const std::string& target_dir,
                        const std::string&, const std::string& staging_dir,
                        const std::string& options_json, std::string* out_json) {
  if (!out_json || source_dir.empty() || target_dir.empty() || staging_dir.empty()) return 1;
  bool overwrite = false;
  if (!options_json.empty()) {
    json::Object obj;
    if (!json::parse_flat_object(options_json, &obj, nullptr)) {
      *out_json = "{\"error\":\"迁移选项 JSON 格式无效\"}";
      return 6;
    }
    for (const auto& [k, v] : obj)
      if (k == "overwrite_existing" && v.kind == 1) overwrite = v.boolean;
  }
  std::error_code ec;
  const fs::path src(source_dir), dst(target_dir);
  if (!fs::is_directory(src, ec)) {
    *out_json = "{\"error\":\"源目录不存在或不可访问\"}";
    return 4;
  }
  std::error_code e1, e2;
  if (fs::weakly_canonical(src, e1) == fs::weakly_canonical(dst, e2)) {
    *out_json = "{\"error\":\"源目录与 Zavo 目标目录相同，已取消迁移\"}";
    return 6;
  }
  finish_batches(fs::path(staging_dir));
  ScanResult r;
  collect_userdb_txt(src, dst, &r);
  std::string batch_id;
  const fs::path batch = make_batch(fs::path(staging_dir), &batch_id);
  std::vector<Planned> plan;
  auto drop_batch = [&] {
    std::error_code rec;
    for (const auto& pc : plan) fs::remove(pc.staged, rec);
    if (!batch.empty()) fs::remove_all(batch, rec);
  };
  if (batch.empty() || !fs::create_directories(batch / "backup", ec) || ec) {
    drop_batch();
    *out_json = "{\"error\":\"无法创建迁移暂存目录\"}";
    return 5;
  }
  uint64_t skipped = 0, bytes = 0;
  // Each copy is staged beside its target (renamed over it only once every copy is whole), and
  // the plan says where, so that a run killed at any point is finished or undone by the next.
  std::string plan_text = "pid=" + std::to_string(::getpid()) + "\n";
  for (size_t i = 0; i < r.items.size(); ++i) {
    const MigrationItem& item = r.items[i];
    if (item.conflict && !overwrite) {
      ++skipped;
      continue;
    }
    Planned pc{item, item.target.string() + ".migrating-" + batch_id,
               batch / "backup" / (std::to_string(i) + ".bak"), false};
    std::error_code sec;
    pc.existed = fs::exists(fs::symlink_status(item.target, sec));
    plan_text += pc.staged.string() + "\t" + item.target.string() + "\n";
    bytes += item.size;
    plan.push_back(std::move(pc));
  }
  if (!logic::write_file_atomic((batch / kPlanFile).string(), plan_text)) {
    drop_batch();
    *out_json = "{\"error\":\"无法创建迁移暂存目录\"}";
    return 5;
  }
  for (const Planned& pc : plan) {
    std::error_code aec;
    fs::create_directories(pc.item.target.parent_path(), aec);
    if (aec) {
      drop_batch();
      *out_json = "{\"error\":\"无法创建同步导入目录\"}";
      return 5;
    }
    if (!plain_regular_file(pc.item.source) || !copy_synced(pc.item.source, pc.staged)) {
      drop_batch();
      *out_json = "{\"error\":\"复制用户词频快照到暂存区失败，未修改任何目标文件\"}";
      return 5;
    }
    if (pc.existed &&
        (!fs::copy_file(pc.item.target, pc.backup, fs::copy_options::overwrite_existing, aec) || aec)) {
      drop_batch();
      *out_json = "{\"error\":\"备份已有快照失败\",\"rolled_back\":true}";
      return 5;
    }
  }
  if (!logic::write_file_atomic((batch / kCommitFile).string(), "commit\n")) {
    drop_batch();
    *out_json = "{\"error\":\"写入同步导入目录失败\"}";
    return 5;
  }
  size_t applied = 0;
  for (; applied < plan.size(); ++applied)
    if (!rename_synced(plan[applied].staged, plan[applied].item.target)) break;
  if (applied < plan.size()) {
    // Reported at once: what went in comes back out, as it was.
    for (size_t i = applied; i-- > 0;) {
      const Planned& pc = plan[i];
      std::error_code rec;
      if (!pc.existed) {
        fs::remove(pc.item.target, rec);
      } else if (copy_synced(pc.backup, pc.staged)) {
        rename_synced(pc.staged, pc.item.target);
      }
    }
    drop_batch();
    *out_json = "{\"error\":\"写入同步导入目录失败\",\"rolled_back\":true}";
    return 5;
  }
  drop_batch();
  *out_json = "{\"batch_id\":" + json::quote(batch_id) +
              ",\"copied_files\":" + std::to_string(plan.size()) +
              ",\"skipped_files\":" + std::to_string(skipped) +
              ",\"custom_config_files\":0,\"copied_bytes\":" + std::to_string(bytes) +
              ",\"sync_dir\":" + json::quote(sync_root(dst).string()) +
              ",\"source_untouched\":true}";
  return 0;
}

}  // namespace zavo::input::migration

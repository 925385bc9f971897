#include "core/logic/rerank/input_log.h"

#include <cstdio>
#include <filesystem>

#include "core/logic/files.h"
#include "core/logic/rerank/private_file.h"
#include "core/logic/shared.h"
#include "core/logic/text.h"

namespace zavo::logic {

namespace {

constexpr int64_t kRotateBytes = 2097152;

JValue cut(const char* why) {
  JValue r = JValue::object();
  r.set("k", "cut");
  r.set("why", why);
  return r;
}

// Only a part this log rotated itself may be deleted: "<dir>/input_log.part-<stamp>.jsonl".
bool own_part(const std::string& dir, const std::string& path) {
  const std::string head = dir + "/input_log.part-";
  const std::string tail = ".jsonl";
  if (path.size() <= head.size() + tail.size() || path.compare(0, head.size(), head) != 0 ||
      path.compare(path.size() - tail.size(), tail.size(), tail) != 0)
    return false;
  for (size_t i = head.size(); i < path.size() - tail.size(); ++i) {
    const char c = path[i];
    if (!((c >= '0' && c <= '9') || c == '-')) return false;
  }
  return true;
}

}  // namespace

std::unique_ptr<InputLog> InputLog::attach(const std::string& user_dir, int32_t keep_days,
                                           const std::vector<CommitRecord>& history, bool no_log) {
  if (user_dir.empty() || !file_exists(user_dir + "/input_log.enabled")) return nullptr;
  auto log = std::make_unique<InputLog>();
  log->dir_ = user_dir;
  log->path = user_dir + "/input_log.jsonl";
  log->parts_path = user_dir + "/input_log.parts";
  char sid[40];
  std::snprintf(sid, sizeof sid, "%llx%04x", static_cast<unsigned long long>(now_sec()),
                static_cast<unsigned>(random_u16()));
  log->session = sid;

  std::vector<std::string> lines;
  if (read_lines(log->parts_path, lines)) {
    std::string kept;
    const int64_t now = now_sec();
    for (const std::string& line : lines) {
      size_t i = 0;
      while (i < line.size() && line[i] >= '0' && line[i] <= '9') ++i;
      if (i == 0 || i >= line.size() || line[i] != '\t' || i > 18) continue;
      const int64_t t = std::stoll(line.substr(0, i));
      const std::string part = line.substr(i + 1);
      if (now - t > int64_t{keep_days} * 86400) {
        if (own_part(user_dir, part)) {
          std::error_code ec;
          std::filesystem::remove(part, ec);
          std::filesystem::remove(part + ".gz", ec);
        }
        continue;
      }
      kept += line + "\n";
    }
    write_file_atomic(log->parts_path, kept);
  }
  log->flush_commits(history, true, no_log);
  JValue start = JValue::object();
  start.set("k", "start");
  log->write(std::move(start), no_log);
  return log;
}

void InputLog::write(JValue record, bool no_log) {
  if (no_log) return;
  ++seq;
  record.set("v", 1);
  record.set("t", now_sec());
  record.set("q", static_cast<int64_t>(seq));
  record.set("s", session);
  create_private(path);
  int64_t before = -1;
  if (append_text(path, record.encode() + "\n", &before) && before > kRotateBytes) {
    const std::string part = archive_rotate(path);
    if (!part.empty()) {
      create_private(parts_path);
      append_text(parts_path, std::to_string(now_sec()) + "\t" + part + "\n");
    }
  }
}

void InputLog::flush_commits(const std::vector<CommitRecord>& history, bool baseline,
                             bool no_log) {
  const size_t m = std::min(commits.size(), history.size());
  size_t b = 0;
  for (size_t k = m; k >= 1; --k) {
    if (std::equal(commits.end() - static_cast<std::ptrdiff_t>(k), commits.end(), history.begin())) {
      b = k;
      break;
    }
  }
  if (!baseline) {
    for (size_t i = b; i < history.size(); ++i) {
      const CommitRecord& r = history[i];
      if (r.text.empty()) continue;
      bool valid = false;
      const bool latin = alnum_only(r.text, valid);
      if (valid && !latin) {
        ascii_noted = false;
        JValue rec = JValue::object();
        rec.set("k", "cmt");
        rec.set("w", r.text);
        rec.set("ty", r.type);
        write(std::move(rec), no_log);
      } else if (!ascii_noted) {
        ascii_noted = true;
        write(cut("ascii"), no_log);
      }
    }
  }
  commits = history;
}

bool InputLog::alnum_only(const std::string& text, bool& valid) {
  valid = utf8_len(text) != -1;
  if (!valid || has_han_wide(text)) return false;
  std::vector<uint32_t> cps;
  utf8_decode(text, cps);
  for (uint32_t c : cps) {
    if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) return true;
    if ((c >= 0xFF10 && c <= 0xFF19) || (c >= 0xFF21 && c <= 0xFF3A) ||
        (c >= 0xFF41 && c <= 0xFF5A))
      return true;
  }
  return false;
}

bool InputLog::is_nav(const std::string& k) {
  for (const char* n : {"Left", "Right", "Up", "Down", "Home", "End", "Page_Up", "Page_Down", "Tab"})
    if (k == n) return true;
  return false;
}

bool InputLog::harmless_mod(const std::string& k) {
  return k == "Control+c" || k == "Control+C" || k == "Super+c" || k == "Super+C";
}

void InputLog::on_commit(const std::vector<CommitRecord>& history, bool no_log) {
  flush_commits(history, false, no_log);
}

void InputLog::on_key(const std::vector<CommitRecord>& history, const std::string& input,
                      const std::string& key, bool ascii_mode, bool no_log) {
  flush_commits(history, false, no_log);
  if (!input.empty()) return;
  if (key == "Delete") return write(cut("delete"), no_log);
  if (key == "Return" || key == "KP_Enter") return write(cut("enter"), no_log);
  if (key == "BackSpace") {
    JValue r = JValue::object();
    r.set("k", "del");
    return write(std::move(r), no_log);
  }
  if (is_nav(key)) return write(cut("nav"), no_log);
  size_t i = 0;
  while (i < key.size() && ((key[i] >= 'a' && key[i] <= 'z') || (key[i] >= 'A' && key[i] <= 'Z'))) ++i;
  if (i > 0 && i + 1 < key.size() && key[i] == '+') {
    const std::string mod = key.substr(0, i);
    if (mod == "Control" || mod == "Super" || mod == "Alt" || mod == "Shift") {
      const std::string rest = key.substr(i + 1);
      if (is_nav(rest) || rest == "Return") return write(cut("nav"), no_log);
      if (mod == "Shift" || harmless_mod(key)) return;
      return write(cut("mod"), no_log);
    }
  }
  if (ascii_mode && !ascii_noted && (key.size() == 1 || key == "space")) {
    ascii_noted = true;
    write(cut("ascii"), no_log);
  }
}

void InputLog::on_select(const std::vector<CommitRecord>& history,
                         const std::optional<Selection>& sel, bool ai, bool no_log) {
  flush_commits(history, false, no_log);
  if (!sel || !has_han_wide(sel->text)) return;
  JValue r = JValue::object();
  r.set("k", "sel");
  r.set("in", sel->input);
  r.set("w", sel->text);
  r.set("ty", sel->type);
  r.set("i", sel->rank);
  r.set("ai", ai ? 1 : 0);
  if (sel->info) {
    r.set("top", sel->info->ft);
    r.set("orig", sel->info->of);
    if (sel->info->rp && sel->info->replayable) r.set("c", *sel->info->rp);
  }
  if (sel->late) r.set("late", 1);
  write(std::move(r), no_log);
}

void InputLog::note_reset(bool no_log, const SessionState& state) {
  JValue r = cut("click");
  int64_t hl = 0;
  for (const auto& h : state.history) hl += std::max<int32_t>(0, utf8_len(h));
  r.set("hl", hl);
  r.set("tr", state.history_mode);
  r.set("fc", shared().cache ? 1 : 0);
  r.set("pp", shared().pairs.prev(std::nullopt) ? 1 : 0);
  write(std::move(r), no_log);
}

}  // namespace zavo::logic

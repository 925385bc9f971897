// Processor lifecycle and the model configuration handed to the backend.

#include "core/logic/rerank/rerank_processor.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>

#include "core/logic/files.h"
#include "core/logic/rerank/private_file.h"
#include "core/logic/shared.h"
#include "core/logic/text.h"

namespace zavo::logic {

namespace {

// Decides when a session must hand a model configuration to the backend, builds that
// configuration, and opens the files for selection statistics. One process-wide record keeps what
// was last applied; load_llm gathers the current schema, folder, selection and signatures,
// compares them with it and calls apply_config on a difference. init does this before it opens
// files, and check_model repeats it when its cheaper test fails. Inside apply_config the base
// model is settled first, and a ready lumeric setup replaces it near the end. The record relies on
// the shared mutex.
struct Applied {
  std::optional<std::string> schema;
  // The models of a selection live in the user folder: a core on another folder (a new core in
  // the same process) applies its own even when the selection's name is the same.
  std::string user_dir;
  // Set after an apply_config that returned. schema can't stand for this, because apply_config
  // writes it before the backend is called.
  bool config_applied = false;
  std::optional<std::string> selection;
  std::string active_sig;
  std::string lumeric_sig;
  std::optional<bool> hw_accel;
  LumericCheck check;
};

Applied& applied() {
  static Applied a;
  return a;
}

// An empty string passes, since all_of over nothing is true, so callers test for empty themselves.
// Dots and slashes fail, so a name that passes can't lead to another folder.
bool name_chars(const std::string& s) {
  return std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-';
  });
}

bool lexicon_here(const std::string& dir) {
  return file_exists(dir + "/8105.dict.yaml") || file_exists(dir + "/base.dict.yaml");
}

}  // namespace

// The check isn't among the values load_llm compares, so a new one is first asked at the next
// apply_config.
void set_lumeric_check(LumericCheck check) {
  std::lock_guard lock(shared().mutex);
  applied().check = std::move(check);
}

RerankProcessor::RerankProcessor(SessionHost& h, SessionState& s, AiBackend* b)
    : host(h), state(s), backend(b) {}

RerankProcessor::~RerankProcessor() { fini(); }

void RerankProcessor::fini() { log.reset(); }

// The empty schema alone makes check_model call load_llm and load_llm apply again. user_dir,
// hw_accel and the installed check stay.
void RerankProcessor::reset_globals() {
  Applied& a = applied();
  a.schema.reset();
  a.selection.reset();
  a.config_applied = false;
  a.active_sig.clear();
  a.lumeric_sig.clear();
}

// load_llm comes first because it also has to run without a user directory, where init stops
// early.
void RerankProcessor::init() {
  load_llm();
  const std::string u = host.user_dir();
  // Without a user directory the pairs would be fixed for the process at "/recent_pairs.tsv".
  if (u.empty()) return;
  shared().pairs.init(u + (host.is_weasel() ? "\\" : "/") + "recent_pairs.tsv");
  stats_on = file_exists(u + "/select_stats.enabled");
  corpus_on = file_exists(u + "/select_corpus.enabled");
  shared().select_details = stats_on || corpus_on;
  if (stats_on || corpus_on) {
    stats_path = u + "/select_stats.tsv";
    corpus_path = u + "/select_corpus.tsv";
    replay_path = u + "/select_replay.jsonl";
    if (auto r = host.config().get_double("llm_rerank/select_anchor_rate")) anchor_rate = *r;
    base_at = now_sec();
    diag_line(std::string("init stats_on=") + (stats_on ? "true" : "false") +
              " corpus_on=" + (corpus_on ? "true" : "false"));
  }
  const int32_t days = host.config().get_int("llm_rerank/input_log_days").value_or(30);
  log = InputLog::attach(u, days, host.commit_history(), host.get_option("ai_no_log"));
  if (log) shared().select_details = true;
}

// In daemon mode the local model files aren't read: selection and signatures stay empty and hw
// stays false, so mainly the schema, the folder or an earlier failure triggers an apply.
void RerankProcessor::load_llm() {
  if (!backend) return;
  const std::string u = host.user_dir();
  const bool daemon = backend->is_daemon();
  std::optional<std::string> selection;
  std::string active_sig, lumeric_sig;
  bool hw = false;
  if (!daemon) {
    if (!u.empty()) {
      std::vector<std::string> lines;
      // A file that can't be read leaves selection unset, which means the legacy lookup. An empty
      // one becomes "disabled", which has no hyphen and so ends in apply_config without a selected
      // model.
      if (read_lines(u + "/.zavo-models/selection", lines))
        selection = lines.empty() ? std::string("disabled") : lines.front();
      std::string m, v;
      if (read_active_model(u, m, v)) active_sig = m + "|" + v;
      lumeric_sig = read_lumeric(u, nullptr).signature;
    }
    hw = read_hw_accel(host);
  }
  Applied& a = applied();
  const bool changed = !a.schema || *a.schema != host.schema_id() || !a.config_applied || a.user_dir != u ||
                       selection != a.selection || active_sig != a.active_sig ||
                       lumeric_sig != a.lumeric_sig || !a.hw_accel || *a.hw_accel != hw;
  if (changed) {
    try {
      apply_config(selection);
      a.selection = selection;
      a.user_dir = u;
      a.active_sig = active_sig;
      a.lumeric_sig = lumeric_sig;
      a.hw_accel = hw;
      a.config_applied = true;
    } catch (const std::exception& e) {
      // With the schema empty, check_model calls load_llm again, so a failed apply is retried at
      // the next check.
      a.schema.reset();
      diag_line(std::string("apply_config error: ") + e.what());
    }
  }
  wire_session();
}

// Compares just the schema and the lumeric signature. A changed selection file, active model or
// hw_accel isn't noticed here, but is picked up when load_llm runs for another reason.
void RerankProcessor::check_model() {
  const Applied& a = applied();
  if (!wired || !a.schema) return load_llm();
  if (host.schema_id() != *a.schema) return load_llm();
  if (backend && !backend->is_daemon() &&
      read_lumeric(host.user_dir(), nullptr).signature != a.lumeric_sig)
    load_llm();
}

void RerankProcessor::apply_config(const std::optional<std::string>& selection) {
  Applied& a = applied();
  a.schema = host.schema_id();
  BackendConfig bc;
  const bool daemon = backend->is_daemon();
  const std::string u = host.user_dir();
  const std::string s = host.shared_dir();
  const ConfigReader& cfg = host.config();

  if (daemon || !selection || *selection == "legacy") {
    if (!backend->has_set_enabled()) {
      std::string m = cfg.get_string("llm_rerank/student_model").value_or("");
      std::string v = cfg.get_string("llm_rerank/student_vocab").value_or("");
      if (m.empty() && v.empty() && !u.empty()) read_active_model(u, m, v);
      if (!u.empty()) {
        if (m.empty()) m = u + "/zavo.gguf";
        if (v.empty()) v = u + "/zavo.vocab.txt";
      }
      // Model and vocabulary go over as a pair. If either file is missing, model_path is tried,
      // then the model's own path, both without a vocabulary.
      if (file_exists(m) && file_exists(v)) {
        bc.model = m;
        bc.vocab = v;
      } else {
        const std::string fallback = cfg.get_string("llm_rerank/model_path").value_or("");
        if (!fallback.empty()) bc.model = fallback;
        else if (!m.empty()) bc.model = m;
      }
    }
  } else {
    const std::string& id = *selection;
    bool valid = false;
    std::string hash;
    // Splits at the rightmost hyphen whose left part is a plain name: "base-v2-0a1f" gives
    // "base-v2" and "0a1f". In "a-b.c-12" the last hyphen fails on the dot and the first leaves
    // "b.c-12", which isn't lower-case hex, so the id is invalid. The loop form ends after index 0
    // without wrapping.
    for (size_t i = id.size(); i-- > 0;) {
      if (id[i] != '-') continue;
      const std::string left = id.substr(0, i);
      if (left.empty() || !name_chars(left)) continue;
      hash = id.substr(i + 1);
      valid = !hash.empty() && std::all_of(hash.begin(), hash.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
      });
      break;
    }
    // Emptied up front, so a selection that is invalid or lacks a file gives no model here rather
    // than the legacy one.
    bc.model = std::string();
    bc.vocab = std::string();
    // The hash must also have 40 digits; 0a1f is valid hex but too short.
    if (valid && !u.empty() && hash.size() == 40) {
      const std::string dir = u + "/.zavo-models/" + id;
      const std::string m = dir + "/zavo.gguf", v = dir + "/zavo.vocab.txt";
      if (file_exists(m) && file_exists(v)) {
        bc.model = m;
        bc.vocab = v;
      }
    }
  }
  if (auto t = cfg.get_int("llm_rerank/cpu_cores")) bc.threads = *t;
  if (!backend->has_set_enabled()) {
    // Read as the filter reads them, so an override changes both together.
    shared().overrides.refresh(u, false);
    OverlayConfigReader overlay(cfg, shared().overrides.snapshot());
    // One more than the larger candidate limit: the defaults 10 and 16 give 17.
    bc.n_seq = std::max(overlay.get_int("llm_rerank/max_candidates").value_or(10),
                        overlay.get_int("llm_rerank/sentence_max_candidates").value_or(16)) +
               1;
  }
  // A cap found under the earlier configuration must not limit the new one.
  shared().score_cap_on = false;
  const auto gen = cfg.get_bool("llm_rerank/generate");
  // A missing key counts as on; only an explicit false turns generation off.
  if (!(gen && !*gen)) {
    const int32_t beam = cfg.get_int("llm_rerank/gen_beam").value_or(20);
    std::string name = cfg.get_string("llm_rerank/lexicon_dir").value_or("");
    if (name.empty() || !name_chars(name)) name = "cn_dicts";
    // The daemon gets the bare folder name, a local backend a path: the user folder first, then
    // the shared one, then the user path even though no dictionary was found there.
    if (daemon) {
      bc.lexicon_dir = name;
    } else if (!u.empty() && lexicon_here(u + "/" + name)) {
      bc.lexicon_dir = u + "/" + name;
    } else if (!s.empty() && lexicon_here(s + "/" + name)) {
      bc.lexicon_dir = s + "/" + name;
    } else if (!u.empty()) {
      bc.lexicon_dir = u + "/" + name;
    }
    if (!u.empty()) bc.user_dir = u;
    bc.gen_beam = beam;
  }
  if (auto idle = cfg.get_int("llm_rerank/idle_unload_minutes_student"))
    bc.idle_unload_sec = std::max(*idle, 0) * 60;
  if (!daemon) {
    RuntimeOverrides::Snapshot snap;
    const LumericCfg lc = read_lumeric(u, &snap);
    bool ready = false;
    if (lc.enabled) {
      // An installed check replaces the plain file tests entirely.
      if (a.check) {
        ready = a.check(u, snap);
      } else {
        ready = file_exists(lc.model_a) && file_exists(lc.vocab_a) &&
                (lc.single || (file_exists(lc.model_b) && file_exists(lc.vocab_b)));
      }
    }
    if (ready && lc.single) {
      bc.model = lc.model_a;
      bc.vocab = lc.vocab_a;
      bc.model_b = std::string();
      bc.vocab_b = std::string();
      bc.weight_a = 1.0;
    } else if (ready) {
      bc.model = lc.model_a;
      bc.vocab = lc.vocab_a;
      bc.model_b = lc.model_b;
      bc.vocab_b = lc.vocab_b;
      bc.weight_a = lc.weight_a;
      bc.schedule = lc.schedule;
    } else {
      bc.model_b = std::string();
      bc.vocab_b = std::string();
      bc.weight_a = 1.0;
    }
    bc.hw_accel = read_hw_accel(host);
  }
  backend->apply_config(bc);
}

// Both fields must be present and both files exist. The outputs are written only on success, so
// otherwise the caller keeps its own values.
bool RerankProcessor::read_active_model(const std::string& u, std::string& model,
                                        std::string& vocab) {
  std::string text;
  if (!read_file_text(u + "/zavo_active_model.json", text, 65536)) return false;
  const std::string m = active_model_field(text, "model_path");
  const std::string v = active_model_field(text, "vocab_path");
  if (m.empty() || v.empty() || !file_exists(m) || !file_exists(v)) return false;
  model = m;
  vocab = v;
  return true;
}

// A text search, not a full JSON parser: it finds the quoted key, the next colon and the next
// quote, then unescapes up to the closing quote. The text {"model_path": "C:\\m"} yields C:\m.
std::string RerankProcessor::active_model_field(const std::string& json, const std::string& key) {
  const size_t k = json.find("\"" + key + "\"");
  if (k == std::string::npos) return {};
  const size_t colon = json.find(':', k + key.size() + 2);
  if (colon == std::string::npos) return {};
  const size_t open = json.find('"', colon + 1);
  if (open == std::string::npos) return {};
  std::string out;
  for (size_t i = open + 1; i < json.size(); ++i) {
    const char c = json[i];
    if (c == '"') return out;
    if (c != '\\') {
      out.push_back(c);
      continue;
    }
    if (++i >= json.size()) return {};
    const char e = json[i];
    if (e == 'n') out.push_back('\n');
    else if (e == 'r') out.push_back('\r');
    else if (e == 't') out.push_back('\t');
    else if (e == 'u') {
      if (i + 4 < json.size()) {
        out.push_back(static_cast<char>(std::strtoul(json.substr(i + 1, 4).c_str(), nullptr, 16) & 0xFF));
        i += 4;
      }
    } else {
      out.push_back(e);
    }
  }
  // No closing quote was found, so a cut-off path isn't returned as if it were whole.
  return {};
}

// An empty signature stands for off or incomplete, so switching lumeric off also counts as a
// change in load_llm. out is filled once the enabled test has passed; earlier returns leave it
// alone.
LumericCfg RerankProcessor::read_lumeric(const std::string& u, RuntimeOverrides::Snapshot* out) {
  LumericCfg c;
  if (u.empty()) return c;
  shared().overrides.refresh(u, false);
  RuntimeOverrides::Snapshot snap = shared().overrides.snapshot();
  auto get = [&](const char* k) {
    auto it = snap.values.find(k);
    return it == snap.values.end() ? std::string() : it->second;
  };
  const std::string en = get("lumeric/enabled");
  if (en != "true" && en != "1") return c;
  if (get("lumeric/mode") == "single") {
    c.single = true;
    c.model_a = get("lumeric/model_s");
    c.vocab_a = get("lumeric/vocab_s");
    c.enabled = !c.model_a.empty() && !c.vocab_a.empty();
    if (c.enabled) c.signature = "single|" + c.model_a + "|" + c.vocab_a;
  } else {
    c.model_a = get("lumeric/model_a");
    c.vocab_a = get("lumeric/vocab_a");
    c.model_b = get("lumeric/model_b");
    c.vocab_b = get("lumeric/vocab_b");
    if (const std::string w = get("lumeric/weight_a"); !w.empty()) {
      char* end = nullptr;
      const double v = std::strtod(w.c_str(), &end);
      // Text without a leading number keeps the default 1.0, and "1.7" is clamped to 1.0.
      if (end != w.c_str()) c.weight_a = std::clamp(v, 0.0, 1.0);
    }
    if (const std::string s = get("lumeric/schedule"); !s.empty())
      c.schedule = static_cast<int32_t>(std::strtol(s.c_str(), nullptr, 10));
    c.enabled = !c.model_a.empty() && !c.vocab_a.empty() && !c.model_b.empty() && !c.vocab_b.empty();
    if (c.enabled) {
      char tail[64];
      // Weight 0.35 with schedule 2 gives "|0.3500|2". Weights that agree to four decimals share a
      // signature, so such a change alone isn't applied.
      std::snprintf(tail, sizeof tail, "|%.4f|%d", c.weight_a, c.schedule);
      c.signature = c.model_a + "|" + c.vocab_a + "|" + c.model_b + "|" + c.vocab_b + tail;
    }
  }
  if (out) *out = std::move(snap);
  return c;
}

bool RerankProcessor::read_hw_accel(const SessionHost& host) {
  const std::string u = host.user_dir();
  if (!u.empty()) shared().overrides.refresh(u, false);
  OverlayConfigReader reader(host.config(), shared().overrides.snapshot());
  const auto v = reader.get_bool("zavo_ai/hw_accel");
  return v && *v;
}

// Empty when the status holds no plain true or false, so align leaves the option alone instead of
// guessing.
std::optional<bool> RerankProcessor::daemon_enabled() {
  if (!backend) return std::nullopt;
  const std::string s = backend->status();
  size_t at = s.find("\"enabled\"");
  if (at == std::string::npos) return std::nullopt;
  at = s.find(':', at + 9);
  if (at == std::string::npos) return std::nullopt;
  ++at;
  while (at < s.size() && (s[at] == ' ' || s[at] == '\t' || s[at] == '\n' || s[at] == '\r')) ++at;
  if (s.compare(at, 4, "true") == 0) return true;
  if (s.compare(at, 5, "false") == 0) return false;
  return std::nullopt;
}

// The daemon's state wins over the session's option. False means that state isn't known, and
// wire_session then keeps the alignment pending.
bool RerankProcessor::align() {
  const auto on = daemon_enabled();
  if (!on) return false;
  if (host.get_option("ai_rerank") != *on) host.set_option("ai_rerank", *on);
  return true;
}

// Takes effect once per session. An unanswered first align stays pending, with a deadline three
// seconds away.
void RerankProcessor::wire_session() {
  if (wired) return;
  wired = true;
  if (backend && backend->has_set_enabled()) {
    align_deadline = now_sec() + 3;
    align_pending = !align();
    align_tries = 0;
    align_tick = 0;
  }
}

// Keeps the answer for a minute, so that statistics lines don't each ask the backend: a value from
// second 1000 still serves at 1060 and is renewed at 1061. A clock set back also renews it.
std::string RerankProcessor::model_kind() {
  const int64_t now = now_sec();
  if (now - model_kind_at > 60 || now < model_kind_at) {
    if (backend) {
      model_kind_text =
          backend->status().find("\"student\":true") != std::string::npos ? "s" : "-";
    }
    model_kind_at = now;
  }
  return model_kind_text;
}

void RerankProcessor::diag_line(const std::string& text) {
  const std::string u = host.user_dir();
  if (u.empty()) return;
  const std::string path = u + "/select_stats_diag.txt";
  create_private(path);
  // Holds the size ahead of this append, so the line that crosses 20480 bytes stays, and the next
  // one triggers the rotation and goes to .old with the rest.
  int64_t before = -1;
  if (append_text(path, rerank_text::now_hms("%m-%d %H:%M:%S ") + text + "\n", &before) &&
      before > 20480)
    replace_file(path, path + ".old");
}

// A failed append returns before any rotation. The corpus and replay files are archived, while the
// statistics keep one .old file.
void RerankProcessor::append_rotating(const std::string& path, const std::string& text,
                                      bool archive) {
  create_private(path);
  int64_t before = -1;
  if (!append_text(path, text, &before) || before <= 2097152) return;
  if (archive) {
    archive_rotate(path);
  } else {
    replace_file(path, path + ".old");
  }
}

}  // namespace zavo::logic

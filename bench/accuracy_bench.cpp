// First-candidate accuracy on whole phrases typed key by key through the core's C interface,
// as a user's screen shows them: librime's menu alone, then with the model, with and without
// the phrase's host context, at machine speed and at a typist's pace. Late results are taken
// the way the front end takes them (a refresh on each late-result event) until the core's
// late window has closed. Prints ratios, percentages and latency quantiles, per mode the most
// requests that ran over budget in one phrase and the longest run of breaker timeouts, and for a
// paced mode one line to set beside another build's: per-key p50/p90/p99, last key to final p99,
// how late the last refresh after the last key came, top-1 and breaker pauses. For the model
// modes, the engine's give-ups and tokens in each block of 200 phrases of a session.
//
//   accuracy_bench [--phrases FILE] [--limit N] [--paced-limit N (0: all)] [--jobs N] [--threads N]
//                  [--modes LIST] [--set "llm_rerank/KEY: VALUE"]... [--squeeze SECONDS [--cores N]]
//
// --squeeze: the workers run on N cores (3 unless told) and for their first SECONDS share them
// with busy loops pinned beside them, as at a login or under a build; the blocks after show
// whether the pace comes back.
//
// The model is the one in $ZAVO_MODELS_DIR when set, else the shipped one in data/models.
// Each mode runs in N worker processes (at most 8), each with its own user folder.

#include <sched.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/include/zavo_core.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

struct Phrase {
  std::string text, keys, context;
};

struct Mode {
  std::string name;
  bool model = false;
  bool context = false;
  int pace_ms = 0;       // 0: machine speed
  bool unbounded = false;  // the engine's long-wait switch: what the pass makes of every answer
};

const Mode kModes[] = {
    {"librime", false, false, 0},
    {"model+ctx", true, true, 0},
    {"model", true, false, 0},
    {"model+ctx@150", true, true, 150},
    {"model@150", true, false, 150},
    {"model+ctx/nobudget", true, true, 0, true},
    {"model/nobudget", true, false, 0, true},
};

// The core's late-result window and a margin: no refresh can arrive after it.
constexpr int kLateWaitMs = 430;

size_t utf8_len(const std::string& s) {
  size_t n = 0;
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

std::vector<Phrase> read_phrases(const std::string& path) {
  std::vector<Phrase> out;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    std::vector<std::string> cols;
    std::stringstream ss(line);
    std::string col;
    while (std::getline(ss, col, '\t')) cols.push_back(col);
    if (cols.size() < 2 || cols[0].empty() || cols[1].empty()) continue;
    out.push_back({cols[0], cols[1], cols.size() > 3 ? cols[3] : ""});
  }
  return out;
}

// A model named by $ZAVO_MODELS_DIR (the development model's file names) is measured first,
// else the one the project ships.
std::optional<std::pair<std::string, std::string>> find_model() {
  std::vector<std::pair<fs::path, fs::path>> pairs;
  if (const char* env = std::getenv("ZAVO_MODELS_DIR"); env && *env)
    pairs.emplace_back(fs::path(env) / "zavo-zh-char-14m.q8_0.gguf", fs::path(env) / "vocab.txt");
  const fs::path shipped = fs::path(ZAVO_SOURCE_DIR) / "data" / "models";
  pairs.emplace_back(shipped / "vantor-14m.q8_0.gguf", shipped / "vantor-14m.vocab.txt");
  for (const auto& [m, v] : pairs) {
    std::error_code ec;
    if (fs::is_regular_file(m, ec) && fs::is_regular_file(v, ec))
      return std::make_pair(m.string(), v.string());
  }
  return std::nullopt;
}

// ---- one worker: one core, one session, its share of the phrases ------------------------

struct Late {
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<int32_t> serials;
};

void on_event(void* user, ZavoEventType type, const ZavoSession*, const char* text) {
  if (type != ZAVO_EVENT_LATE_RESULT || !text) return;
  auto* late = static_cast<Late*>(user);
  std::lock_guard lock(late->mutex);
  late->serials.push_back(static_cast<int32_t>(std::strtol(text, nullptr, 10)));
  late->cv.notify_all();
}

double ms_since(Clock::time_point t) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

struct Menu {
  std::vector<std::string> texts;
  int ai_state = 0;
};

Menu menu_of(const ZavoSnapshot* s) {
  Menu m;
  if (!s) return m;
  for (uint32_t i = 0; i < s->candidate_count; ++i)
    m.texts.push_back(s->candidates[i].text ? s->candidates[i].text : "");
  m.ai_state = s->ai_state;
  return m;
}

// The breaker's numbers and the engine's over-budget count so far, read from the core's
// diagnostics.
std::map<std::string, double> breaker_totals(ZavoCore* core);

// The longest run of breaker timeouts with no answered request between them, followed key by
// key. A pause does not end a run: while it lasts nothing is asked, and the next timeout after
// it starts the next pause at once. A key after which the consecutive count is lower than its
// new timeouts allow had an answer: the run ended before the timeouts that count shows.
struct TimeoutRun {
  double consecutive = 0, timeouts = 0, pauses = 0, level = 0;
  double run = 0, longest = 0;
  void key(const std::map<std::string, double>& now) {
    auto get = [&](const char* k) {
      auto it = now.find(k);
      return it == now.end() ? 0.0 : it->second;
    };
    const double c = get("breaker.consecutive_timeouts"), t = get("breaker.total_timeouts");
    const double p = get("breaker.total_pauses") + get("breaker.total_trips");
    const double l = get("breaker.pause_level");
    const double added = t - timeouts;
    // an answer ends a pause's backoff as well
    if ((p == pauses && c < consecutive + added) || (level > 0 && l == 0)) {
      longest = std::max(longest, run + added - c);
      run = c;
    } else {
      run += added;
    }
    longest = std::max(longest, run);
    consecutive = c;
    timeouts = t;
    pauses = p;
    level = l;
  }
};

// Writes one line per phrase: len, ctx chars, top-1, top-5, final ms, paused, the breaker's
// timeouts and its pauses or trips begun during the phrase, the engine's over-budget requests in
// it, when the last refresh after the last key was taken, the model tokens computed, per-key ms list; then the breaker and engine diagnostics, the slow typo count and the
// longest run of breaker timeouts.
int run_worker(const Mode& mode, const std::vector<Phrase>& phrases, const std::string& model,
               const std::string& vocab, int threads, const std::string& patch,
               const std::string& out_path) {
  if (mode.unbounded) setenv("ZAVO_SYNC_AI", "1", 1);
  const fs::path user = fs::temp_directory_path() / ("zavo-accuracy-" + std::to_string(getpid()));
  fs::create_directories(user);
  if (mode.model) {
    std::ofstream(user / "rime_ice.custom.yaml")
        << "patch:\n  llm_rerank/student_model: \"" << model << "\"\n  llm_rerank/student_vocab: \""
        << vocab << "\"\n  llm_rerank/cpu_cores: " << threads << "\n" << patch;
  }
  Late late;
  const std::string shared = std::string(ZAVO_BINARY_DIR) + "/shared";
  const std::string user_s = user.string();
  ZavoCoreConfig config{};
  config.struct_size = sizeof config;
  config.shared_data_dir = shared.c_str();
  config.user_data_dir = user_s.c_str();
  config.event_callback = &on_event;
  config.event_user_data = &late;
  ZavoCore* core = nullptr;
  if (zavo_core_create(&config, &core) != ZAVO_STATUS_OK) return 1;
  while (zavo_core_deploy_state(core) == ZAVO_DEPLOY_RUNNING || zavo_core_is_maintaining(core))
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ZavoSession* session = nullptr;
  if (zavo_session_create(core, &session) != ZAVO_STATUS_OK) return 1;
  ZavoHostInfo host{sizeof(ZavoHostInfo), "accuracy", false};
  const ZavoSnapshot* snap = nullptr;
  zavo_session_activate(session, &host, &snap);
  zavo_snapshot_release(snap);
  auto press = [&](int32_t key) {
    const ZavoSnapshot* s = nullptr;
    zavo_session_process_key(session, key, 0, &s);
    Menu m = menu_of(s);
    zavo_snapshot_release(s);
    return m;
  };
  auto command = [&](int32_t cmd, int32_t arg, bool* handled = nullptr) {
    const ZavoSnapshot* s = nullptr;
    zavo_session_command(session, cmd, arg, &s);
    if (handled) *handled = s && s->handled;
    Menu m = menu_of(s);
    zavo_snapshot_release(s);
    return m;
  };
  if (mode.model) {
    // The engine loads on its first request.
    press('n');
    command(ZAVO_CMD_CLEAR, 0);
    for (int i = 0; i < 600; ++i) {
      ZavoAiStatus st{};
      st.struct_size = sizeof st;
      if (zavo_core_ai_get_status(core, &st) == ZAVO_STATUS_OK && st.state == ZAVO_AI_READY) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  std::ofstream out(out_path);
  uint64_t generation = 1;
  // Takes late results as the screen would until `until`; returns when the menu last changed
  // and when the core last took a refresh.
  Clock::time_point refreshed{};
  auto take_late = [&](Menu& menu, Clock::time_point until, Clock::time_point& changed) {
    std::unique_lock lock(late.mutex);
    while (true) {
      if (late.serials.empty() && !late.cv.wait_until(lock, until, [&] { return !late.serials.empty(); }))
        return;
      std::vector<int32_t> serials;
      serials.swap(late.serials);
      lock.unlock();
      for (int32_t serial : serials) {
        bool handled = false;
        Menu m = command(ZAVO_CMD_REFRESH, serial, &handled);
        if (handled) {
          refreshed = Clock::now();
          if (m.texts != menu.texts) changed = refreshed;
          menu = std::move(m);
        }
      }
      lock.lock();
    }
  };
  std::map<std::string, double> before = breaker_totals(core);
  TimeoutRun run;
  run.key(before);
  for (const Phrase& p : phrases) {
    command(ZAVO_CMD_CLEAR, 0);
    {
      std::lock_guard lock(late.mutex);
      late.serials.clear();
    }
    ZavoHostContext ctx{sizeof(ZavoHostContext), mode.context ? p.context.c_str() : "",
                        mode.context ? 1 : 0, ++generation};
    zavo_session_set_host_context(session, &ctx);
    Menu menu;
    std::vector<double> key_ms;
    Clock::time_point last_key{}, changed{};
    for (size_t i = 0; i < p.keys.size(); ++i) {
      const auto t = Clock::now();
      menu = press(static_cast<unsigned char>(p.keys[i]));
      key_ms.push_back(ms_since(t));
      last_key = t;
      if (mode.model) run.key(breaker_totals(core));
      changed = Clock::now();
      // the last key's refreshes are the final wait's, counted after the last key
      if (mode.pace_ms > 0 && i + 1 < p.keys.size())
        take_late(menu, t + std::chrono::milliseconds(mode.pace_ms), changed);
    }
    // without a model nothing comes late
    refreshed = {};
    if (mode.model) take_late(menu, last_key + std::chrono::milliseconds(kLateWaitMs), changed);
    const double final_ms = std::chrono::duration<double, std::milli>(changed - last_key).count();
    // -1: no refresh after the last key
    const double refresh_ms =
        refreshed == Clock::time_point{} ? -1 : std::chrono::duration<double, std::milli>(refreshed - last_key).count();
    const bool top1 = !menu.texts.empty() && menu.texts[0] == p.text;
    bool top5 = false;
    for (size_t i = 0; i < menu.texts.size() && i < 5; ++i) top5 = top5 || menu.texts[i] == p.text;
    if (std::getenv("ZAVO_ACCURACY_MISSES") && !top1) {
      std::string got;
      for (size_t i = 0; i < menu.texts.size() && i < 5; ++i) got += (i ? " " : "") + menu.texts[i];
      std::fprintf(stderr, "%s miss %s %s -> %s (ai %d)\n", mode.name.c_str(), p.keys.c_str(),
                   p.text.c_str(), got.c_str(), menu.ai_state);
    }
    std::map<std::string, double> after = breaker_totals(core);
    if (mode.model) run.key(after);
    const double timeouts = after["breaker.total_timeouts"] - before["breaker.total_timeouts"];
    const double offs = after["breaker.total_pauses"] - before["breaker.total_pauses"] +
                        after["breaker.total_trips"] - before["breaker.total_trips"];
    const double over = after["engine.over_budget"] - before["engine.over_budget"];
    const double tokens = after["engine.cand_tokens"] - before["engine.cand_tokens"];
    before = std::move(after);
    out << utf8_len(p.text) << '\t' << utf8_len(p.context) << '\t' << top1 << '\t' << top5 << '\t'
        << final_ms << '\t' << (menu.ai_state == ZAVO_AI_PAUSED) << '\t' << timeouts << '\t' << offs
        << '\t' << over << '\t' << refresh_ms << '\t' << tokens << '\t';
    for (size_t i = 0; i < key_ms.size(); ++i) out << (i ? "," : "") << key_ms[i];
    // flushed at once: a process the core forks must not write this line again
    out << std::endl;
  }
  command(ZAVO_CMD_CLEAR, 0);
  char* diag = nullptr;
  if (zavo_core_diagnostics_json(core, &diag) == ZAVO_STATUS_OK && diag) out << "diag\t" << diag << '\n';
  zavo_string_free(diag);
  zavo_session_destroy(session);
  zavo_core_destroy(core);
  size_t slow = 0;
  std::error_code ec;
  for (const auto& e : fs::recursive_directory_iterator(user, ec)) {
    if (e.path().filename() != "rime_llm_log.txt") continue;
    std::ifstream log(e.path());
    std::string line;
    while (std::getline(log, line)) slow += line.find("slow typo compute") != std::string::npos;
  }
  out << "slow_typo\t" << slow << '\n';
  out << "timeout_run\t" << run.longest << '\n';
  if (const char* keep = std::getenv("ZAVO_ACCURACY_KEEP"); keep && *keep)
    std::fprintf(stderr, "accuracy: kept %s\n", user.c_str());
  else
    fs::remove_all(user, ec);
  return 0;
}

// ---- the parent: forks the workers of a mode and adds up their lines --------------------

struct Row {
  int len = 0, ctx = 0;
  bool top1 = false, top5 = false, paused = false;
  double final_ms = 0;
  int timeouts = 0, offs = 0;  // the breaker's timeouts, and pauses or trips begun, in the phrase
  int over_budget = 0;         // the engine's requests over budget in the phrase
  double refresh_ms = -1;      // the last refresh the core took after the last key; -1: none
  double tokens = 0;           // the engine's candidate tokens computed in the phrase
  int worker = 0;
  size_t session = 0, index = 0;  // 1-based: in its worker's session, in the mode's set
  std::vector<double> keys;
};

// The early bursts: how soon a session's breaker first turned the model off, and how many
// timeouts it counted within each session's first phrases.
constexpr size_t kEarlyPhrases = 50;
// The blocks of a session whose give-ups and tokens are shown one by one.
constexpr size_t kBlock = 200;

double pct(size_t a, size_t b) { return b ? 100.0 * static_cast<double>(a) / static_cast<double>(b) : 0; }

double quantile(std::vector<double> v, double q) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(q * static_cast<double>(v.size())))];
}

// Every "name":number of a flat JSON object, added into `into` under "prefix.name".
void add_numbers(const std::string& json, const std::string& object, std::map<std::string, double>& into) {
  const size_t at = json.find("\"" + object + "\":{");
  if (at == std::string::npos) return;
  size_t i = at + object.size() + 4;
  while (i < json.size() && json[i] != '}') {
    const size_t q1 = json.find('"', i);
    if (q1 == std::string::npos) return;
    const size_t q2 = json.find('"', q1 + 1);
    if (q2 == std::string::npos || q2 + 1 >= json.size() || json[q2 + 1] != ':') return;
    const std::string name = json.substr(q1 + 1, q2 - q1 - 1);
    char* end = nullptr;
    const double v = std::strtod(json.c_str() + q2 + 2, &end);
    if (end != json.c_str() + q2 + 2) into[object + "." + name] += v;
    size_t next = q2 + 2;
    int depth = 0;
    while (next < json.size()) {
      const char c = json[next];
      if (c == '{' || c == '[') ++depth;
      if ((c == '}' || c == ']') && depth-- == 0) break;
      if (c == ',' && depth == 0) break;
      ++next;
    }
    i = next + (next < json.size() && json[next] == ',' ? 1 : 0);
  }
}

std::map<std::string, double> breaker_totals(ZavoCore* core) {
  std::map<std::string, double> totals;
  char* diag = nullptr;
  if (zavo_core_diagnostics_json(core, &diag) == ZAVO_STATUS_OK && diag) {
    add_numbers(diag, "breaker", totals);
    // inside the engine's "skip" object, which add_numbers leaves out
    const std::string text = diag;
    for (const char* name : {"over_budget", "cand_tokens"}) {
      const std::string key = std::string("\"") + name + "\":";
      if (const size_t at = text.find(key); at != std::string::npos)
        totals[std::string("engine.") + name] = std::strtod(text.c_str() + at + key.size(), nullptr);
    }
  }
  zavo_string_free(diag);
  return totals;
}

struct Summary {
  size_t n = 0, top1 = 0, top5 = 0;
};

// The engine's numbers that are one worker's settings or measures, not counts to add up.
bool per_worker(const std::string& name) {
  static const char* const kNames[] = {"threads", "max_candidates", "idle_unload_sec", "poll",
                                       "fusion_weight_a", "fusion_schedule", "last_load_ms"};
  return std::any_of(std::begin(kNames), std::end(kNames), [&](const char* n) { return name == n; });
}

// Adds a worker's engine counters into `counters` and returns its settings.
std::map<std::string, double> split_settings(const std::map<std::string, double>& engine,
                                             std::map<std::string, double>& counters) {
  std::map<std::string, double> own;
  for (const auto& [k, v] : engine) {
    if (per_worker(k.substr(7)))
      own[k.substr(7)] = v;
    else
      counters[k] += v;
  }
  return own;
}

void print_mode(const Mode& mode, const std::vector<Row>& rows, const std::map<std::string, double>& counters,
                const std::vector<std::map<std::string, double>>& settings, double longest_run, double wall_s) {
  std::printf("\n== %s (%zu phrases, %.0f s)\n", mode.name.c_str(), rows.size(), wall_s);
  std::map<std::string, Summary> by;
  for (const Row& r : rows) {
    const std::string keys[] = {"len " + std::to_string(r.len), "all",
                                r.ctx == 0 ? "ctx 0" : r.ctx == 1 ? "ctx 1" : "ctx 2+"};
    for (const auto& k : keys) {
      Summary& s = by[k];
      ++s.n;
      s.top1 += r.top1;
      s.top5 += r.top5;
    }
  }
  std::printf("%-8s %6s %7s %7s\n", "", "n", "top-1", "top-5");
  for (const auto& [k, s] : by)
    std::printf("%-8s %6zu %6.1f%% %6.1f%%\n", k.c_str(), s.n, pct(s.top1, s.n), pct(s.top5, s.n));
  std::vector<double> keys, finals;
  size_t paused = 0;
  for (const Row& r : rows) {
    keys.insert(keys.end(), r.keys.begin(), r.keys.end());
    finals.push_back(r.final_ms);
    paused += r.paused;
  }
  std::printf("per-key ms        p50 %6.1f  p90 %6.1f  p99 %6.1f  (%zu keys)\n", quantile(keys, 0.5),
              quantile(keys, 0.9), quantile(keys, 0.99), keys.size());
  std::printf("last key to final p50 %6.1f  p90 %6.1f  p99 %6.1f\n", quantile(finals, 0.5),
              quantile(finals, 0.9), quantile(finals, 0.99));
  std::printf("final snapshots PAUSED %zu (%.1f%%)\n", paused, pct(paused, rows.size()));
  if (mode.model) {
    const Row* first = nullptr;
    size_t early_timeouts = 0;
    std::map<int, bool> sessions_off;
    for (const Row& r : rows) {
      if (r.session <= kEarlyPhrases) early_timeouts += static_cast<size_t>(r.timeouts);
      if (r.offs <= 0) continue;
      sessions_off[r.worker] = true;
      if (!first || r.session < first->session || (r.session == first->session && r.index < first->index))
        first = &r;
    }
    if (first)
      std::printf("first pause at session phrase %zu (set phrase %zu; %zu sessions paused)", first->session,
                  first->index, sessions_off.size());
    else
      std::printf("first pause: none");
    std::printf("; breaker timeouts in each session's first %zu phrases: %zu\n", kEarlyPhrases, early_timeouts);
  }
  auto get = [&](const char* k) {
    auto it = counters.find(k);
    return it == counters.end() ? 0.0 : it->second;
  };
  if (mode.pace_ms > 0) {
    // the figures to set beside another build's, on one line
    std::vector<double> refreshes;
    size_t top1 = 0;
    for (const Row& r : rows) {
      if (r.refresh_ms >= 0) refreshes.push_back(r.refresh_ms);
      top1 += r.top1;
    }
    std::printf("paced %d ms: per-key p50/p90/p99 %.1f/%.1f/%.1f ms; last key to final p99 %.1f ms; "
                "refresh after the last key in %zu phrases, p99 %.1f max %.1f ms; top-1 %.1f%%; breaker pauses %.0f\n",
                mode.pace_ms, quantile(keys, 0.5), quantile(keys, 0.9), quantile(keys, 0.99), quantile(finals, 0.99),
                refreshes.size(), quantile(refreshes, 0.99),
                refreshes.empty() ? 0.0 : *std::max_element(refreshes.begin(), refreshes.end()), pct(top1, rows.size()),
                get("breaker.total_pauses"));
  }
  if (counters.empty()) return;
  std::printf("breaker: pauses %.0f  timeouts %.0f  trips %.0f  slow typo computes %.0f\n",
              get("breaker.total_pauses"), get("breaker.total_timeouts"), get("breaker.total_trips"),
              get("slow_typo"));
  if (mode.model) {
    int most_over = 0, over = 0;
    for (const Row& r : rows) {
      most_over = std::max(most_over, r.over_budget);
      over += r.over_budget;
    }
    std::printf("over budget: %d requests, most in one phrase %d; longest run of breaker timeouts %.0f\n", over,
                most_over, longest_run);
    // by place in the session: a slow stretch at its start shows in the first blocks only
    std::map<size_t, std::pair<double, double>> blocks;  // give-ups, tokens
    std::map<size_t, size_t> counts;
    for (const Row& r : rows) {
      const size_t b = (r.session - 1) / kBlock;
      blocks[b].first += r.over_budget;
      blocks[b].second += r.tokens;
      ++counts[b];
    }
    std::printf("per %zu session phrases: give-ups / tokens a phrase:", kBlock);
    for (const auto& [b, v] : blocks)
      std::printf("  %.0f / %.0f", v.first, v.second / static_cast<double>(counts[b]));
    std::printf("\n");
  }
  // Settings once, as each worker has them; a measure that differs between workers as its range.
  std::map<std::string, std::pair<double, double>> range;
  for (const auto& own : settings)
    for (const auto& [k, v] : own) {
      auto [it, fresh] = range.emplace(k, std::make_pair(v, v));
      if (!fresh) it->second = {std::min(it->second.first, v), std::max(it->second.second, v)};
    }
  if (!range.empty()) {
    std::printf("engine per worker:");
    for (const auto& [k, r] : range) {
      if (r.first == r.second)
        std::printf(" %s=%g", k.c_str(), r.first);
      else
        std::printf(" %s=%g..%g", k.c_str(), r.first, r.second);
    }
    std::printf("\n");
  }
  std::printf("engine, all workers:");
  int col = 0;
  for (const auto& [k, v] : counters) {
    if (k.rfind("engine.", 0) != 0 || v == 0) continue;
    std::printf("%s %s=%.0f", col++ % 6 == 0 ? "\n " : "", k.c_str() + 7, v);
  }
  std::printf("\n");
}

// Busy loops, `per_core` on each of `cores`, until ended by pid.
struct Squeeze {
  std::vector<pid_t> loops;
  std::mutex mutex;
  std::condition_variable cv;
  bool over = false;  // the run ended first
  void start(const std::vector<int>& cores, int per_core) {
    for (int cpu : cores)
      for (int i = 0; i < per_core; ++i) {
        const pid_t pid = fork();
        if (pid == 0) {
          cpu_set_t set;
          CPU_ZERO(&set);
          CPU_SET(cpu, &set);
          sched_setaffinity(0, sizeof set, &set);
          for (volatile unsigned long n = 0;; n = n + 1) {
          }
        }
        if (pid > 0) loops.push_back(pid);
      }
  }
  void end() {
    for (pid_t pid : loops) kill(pid, SIGKILL);
    for (pid_t pid : loops) waitpid(pid, nullptr, 0);
    loops.clear();
  }
};

// The first `n` cores this process may run on; it and what it forks keep to them.
std::vector<int> pin_to_cores(int n) {
  cpu_set_t allowed;
  std::vector<int> cores;
  if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return cores;
  cpu_set_t set;
  CPU_ZERO(&set);
  for (int cpu = 0; cpu < CPU_SETSIZE && static_cast<int>(cores.size()) < n; ++cpu)
    if (CPU_ISSET(cpu, &allowed)) {
      CPU_SET(cpu, &set);
      cores.push_back(cpu);
    }
  if (sched_setaffinity(0, sizeof set, &set) != 0) cores.clear();
  return cores;
}

}  // namespace

int main(int argc, char** argv) {
  // the development set lives beside the project
  std::string phrases_path = (fs::path(ZAVO_SOURCE_DIR) / ".." / "shared" / "dev" / "phrases_dev.tsv").string();
  if (const char* env = std::getenv("ZAVO_DEV_PHRASES"); env && *env) phrases_path = env;
  // The paced and unbounded modes take a first share of the phrases unless told otherwise.
  size_t limit = 0, paced_limit = 400;
  int jobs = 8;
  // Model threads per worker: the workers share the machine, one model each.
  int threads = 1;
  std::string modes_arg;
  std::string patch;  // schema settings to try, "key: value" lines
  int squeeze_s = 0, cores_n = 3;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto next = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
    if (a == "--phrases") phrases_path = next();
    else if (a == "--limit") limit = std::strtoul(next().c_str(), nullptr, 10);
    else if (a == "--paced-limit") paced_limit = std::strtoul(next().c_str(), nullptr, 10);
    else if (a == "--jobs") jobs = std::atoi(next().c_str());
    else if (a == "--modes") modes_arg = next();
    else if (a == "--threads") threads = std::max(1, std::atoi(next().c_str()));
    else if (a == "--set") patch += "  " + next() + "\n";
    else if (a == "--squeeze") squeeze_s = std::max(0, std::atoi(next().c_str()));
    else if (a == "--cores") cores_n = std::max(1, std::atoi(next().c_str()));
    // other arguments (the benchmark runner's) are not ours
  }
  jobs = std::clamp(jobs, 1, 8);
  std::vector<Phrase> phrases = read_phrases(phrases_path);
  if (phrases.empty()) {
    std::printf("accuracy: skipped (no phrases in %s; set ZAVO_DEV_PHRASES)\n", phrases_path.c_str());
    return 0;
  }
  if (limit && limit < phrases.size()) phrases.resize(limit);
  const auto model = find_model();
  std::printf("accuracy: %zu phrases from %s, %d workers, %d model thread(s) each\n", phrases.size(),
              phrases_path.c_str(), jobs, threads);
  if (model) std::printf("model: %s\n", model->first.c_str());
  else std::printf("model: none found (set ZAVO_MODELS_DIR); the model modes are skipped\n");
  if (!patch.empty()) std::printf("settings:\n%s", patch.c_str());
  // Three loops beside each worker core leave the workers about one core of three.
  constexpr int kLoopsPerCore = 3;
  Squeeze squeeze;
  std::thread squeeze_end;
  if (squeeze_s > 0) {
    const std::vector<int> cores = pin_to_cores(cores_n);
    std::string list;
    for (int c : cores) list += (list.empty() ? "" : ",") + std::to_string(c);
    std::printf("squeeze: workers on cores %s, %d busy loops on each for the first %d s\n", list.c_str(),
                kLoopsPerCore, squeeze_s);
    std::fflush(stdout);
    squeeze.start(cores, kLoopsPerCore);
    squeeze_end = std::thread([&squeeze, squeeze_s] {
      std::unique_lock lock(squeeze.mutex);
      squeeze.cv.wait_for(lock, std::chrono::seconds(squeeze_s), [&] { return squeeze.over; });
      squeeze.end();
      std::printf("squeeze: ended after %d s\n", squeeze_s);
      std::fflush(stdout);
    });
  }
  std::fflush(stdout);

  std::map<std::string, Summary> totals;
  for (const Mode& mode : kModes) {
    if (!modes_arg.empty() && ("," + modes_arg + ",").find("," + mode.name + ",") == std::string::npos)
      continue;
    if (mode.model && !model) continue;
    std::vector<Phrase> set = phrases;
    if ((mode.pace_ms || mode.unbounded) && paced_limit && paced_limit < set.size()) set.resize(paced_limit);
    const auto t0 = Clock::now();
    std::vector<std::pair<pid_t, std::string>> kids;
    for (int w = 0; w < jobs; ++w) {
      std::vector<Phrase> share;
      for (size_t i = static_cast<size_t>(w); i < set.size(); i += static_cast<size_t>(jobs)) share.push_back(set[i]);
      const std::string path = (fs::temp_directory_path() / ("zavo-accuracy-" + std::to_string(getpid()) + "-" +
                                                             std::to_string(w) + ".tsv")).string();
      std::fflush(stdout);
      const pid_t pid = fork();
      if (pid == 0)
        _exit(run_worker(mode, share, model ? model->first : "", model ? model->second : "", threads, patch, path));
      kids.emplace_back(pid, path);
    }
    std::vector<Row> rows;
    std::map<std::string, double> counters;
    std::vector<std::map<std::string, double>> settings;  // one per worker
    double longest_run = 0;
    for (size_t w = 0; w < kids.size(); ++w) {
      const auto& [pid, path] = kids[w];
      size_t session = 0;
      int status = 0;
      waitpid(pid, &status, 0);
      std::ifstream in(path);
      std::string line;
      while (std::getline(in, line)) {
        if (line.rfind("diag\t", 0) == 0) {
          add_numbers(line, "breaker", counters);
          std::map<std::string, double> engine;
          add_numbers(line, "engine", engine);
          settings.push_back(split_settings(engine, counters));
          continue;
        }
        if (line.rfind("slow_typo\t", 0) == 0) {
          counters["slow_typo"] += std::strtod(line.c_str() + 10, nullptr);
          continue;
        }
        if (line.rfind("timeout_run\t", 0) == 0) {
          longest_run = std::max(longest_run, std::strtod(line.c_str() + 12, nullptr));
          continue;
        }
        std::stringstream ss(line);
        Row r;
        std::string keys;
        ss >> r.len >> r.ctx >> r.top1 >> r.top5 >> r.final_ms >> r.paused >> r.timeouts >> r.offs >>
            r.over_budget >> r.refresh_ms >> r.tokens >> keys;
        r.worker = static_cast<int>(w);
        r.session = ++session;
        r.index = static_cast<size_t>(w) + (r.session - 1) * static_cast<size_t>(jobs) + 1;
        std::stringstream ks(keys);
        std::string k;
        while (std::getline(ks, k, ',')) r.keys.push_back(std::strtod(k.c_str(), nullptr));
        rows.push_back(std::move(r));
      }
      std::remove(path.c_str());
    }
    print_mode(mode, rows, counters, settings, longest_run,
               std::chrono::duration<double>(Clock::now() - t0).count());
    Summary& t = totals[mode.name];
    for (const Row& r : rows) {
      ++t.n;
      t.top1 += r.top1;
      t.top5 += r.top5;
    }
    std::fflush(stdout);
  }
  if (squeeze_end.joinable()) {
    {
      std::lock_guard lock(squeeze.mutex);
      squeeze.over = true;
    }
    squeeze.cv.notify_all();
    squeeze_end.join();
  }
  if (totals.count("librime") && totals["librime"].n) {
    const Summary& base = totals["librime"];
    std::printf("\ntop-1 against librime alone:");
    for (const auto& [name, s] : totals)
      if (name != "librime" && s.n == base.n)
        std::printf("  %s %+.1f points", name.c_str(), pct(s.top1, s.n) - pct(base.top1, base.n));
    std::printf("\n");
  }
  return 0;
}

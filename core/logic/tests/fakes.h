#pragma once

// Small shared fakes for the reranking logic's tests (header only, so the sub-areas can use them).

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/logic/ai_backend.h"
#include "core/logic/session_host.h"
#include "core/logic/text.h"

namespace zavo::logic::fakes {

// A fresh directory under the system's temporary folder, removed with everything in it.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "zavo-logic-XXXXXX").string();
    if (::mkdtemp(pattern.data())) path_ = pattern;
  }
  ~TempDir() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Installs a settable clock behind now_sec() and removes it again.
class FixedClock {
 public:
  explicit FixedClock(int64_t t = 1700000000) {
    set_steady_source([this] { return steady_; });
    install(t);
  }
  ~FixedClock() {
    set_clock_source({});
    set_steady_source({});
  }
  FixedClock(const FixedClock&) = delete;
  FixedClock& operator=(const FixedClock&) = delete;
  // Sets the wall clock only, as a user or a time service does; intervals go on.
  void install(int64_t t) {
    now_ = t;
    set_clock_source([this] { return now_; });
  }
  // Time passing: both clocks move.
  void advance(int64_t s) {
    now_ += s;
    steady_ += s;
  }
  int64_t now() const { return now_; }

 private:
  int64_t now_ = 0;
  int64_t steady_ = 1000;
};

// Switches LC_NUMERIC to a comma-decimal locale for its lifetime, so tests can show that numbers
// are written and read the same whatever the user's locale. Without an installed one it compiles a
// tiny one (numbers only, over its own ASCII character map, a few milliseconds) with localedef into
// its own temporary folder; ok() is false when that is impossible.
class CommaLocale {
 public:
  CommaLocale() {
    const char* cur = std::setlocale(LC_NUMERIC, nullptr);
    saved_ = cur ? cur : "C";
    for (const char* name : {"de_DE.UTF-8", "fr_FR.UTF-8", "de_DE.utf8"})
      if (std::setlocale(LC_NUMERIC, name) && comma()) return;
    if (!dir_.path().empty() && build() && load()) return;
    std::setlocale(LC_NUMERIC, saved_.c_str());
    failed_ = true;
  }
  ~CommaLocale() { std::setlocale(LC_NUMERIC, saved_.c_str()); }
  CommaLocale(const CommaLocale&) = delete;
  CommaLocale& operator=(const CommaLocale&) = delete;
  bool ok() const { return !failed_; }

 private:
  static constexpr const char* kName = "zavo_COMMA";

  static bool comma() {
    const std::lconv* lc = std::localeconv();
    return lc && lc->decimal_point && lc->decimal_point[0] == ',';
  }

  bool build() {
    std::string charmap = dir_.file("ascii.cm"), source = dir_.file("comma.src");
    std::string out = dir_.file(kName);
    if (std::FILE* f = std::fopen(charmap.c_str(), "w")) {
      std::fputs("<code_set_name> ZAVO_ASCII\n<comment_char> %\n<escape_char> /\n"
                 "<mb_cur_min> 1\n<mb_cur_max> 1\nCHARMAP\n", f);
      for (int c = 0; c < 128; ++c) std::fprintf(f, "<U%04X> /x%02x\n", c, c);
      std::fputs("END CHARMAP\n", f);
      std::fclose(f);
    }
    if (std::FILE* f = std::fopen(source.c_str(), "w")) {
      std::fputs("LC_NUMERIC\ndecimal_point \"<U002C>\"\nthousands_sep \"<U002E>\"\n"
                 "grouping 3;3\nEND LC_NUMERIC\n", f);
      std::fclose(f);
    }
    // -c: the other categories are missing on purpose.
    const char* argv[] = {"localedef", "-c", "-f", charmap.c_str(), "-i", source.c_str(),
                          out.c_str(), nullptr};
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid;
    bool started =
        posix_spawnp(&pid, "localedef", &fa, nullptr, const_cast<char**>(argv), environ) == 0;
    posix_spawn_file_actions_destroy(&fa);
    if (!started) return false;
    // Its exit status is 1 for the missing categories; what counts is whether the locale loads.
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    return std::filesystem::exists(out + "/LC_NUMERIC");
  }

  // LOCPATH is only read while the locale loads; the rest of the process keeps the system's.
  bool load() {
    const char* old = std::getenv("LOCPATH");
    std::string saved = old ? old : "";
    ::setenv("LOCPATH", dir_.path().c_str(), 1);
    bool ok = std::setlocale(LC_NUMERIC, kName) && comma();
    if (old) {
      ::setenv("LOCPATH", saved.c_str(), 1);
    } else {
      ::unsetenv("LOCPATH");
    }
    return ok;
  }

  TempDir dir_;
  std::string saved_;
  bool failed_ = false;
};

// A ConfigReader over plain maps: each getter answers only from its own typed map, so a key set
// as a string is absent for get_int, as librime's typed reads are.
class MapConfig : public ConfigReader {
 public:
  std::map<std::string, bool> bools;
  std::map<std::string, int32_t> ints;
  std::map<std::string, double> doubles;
  std::map<std::string, std::string> strings;
  std::map<std::string, std::vector<std::string>> lists;
  std::map<std::string, std::vector<std::string>> keys;

  std::optional<bool> get_bool(const std::string& p) const override { return find(bools, p); }
  std::optional<int32_t> get_int(const std::string& p) const override { return find(ints, p); }
  std::optional<double> get_double(const std::string& p) const override {
    if (auto d = find(doubles, p)) return d;
    if (auto i = find(ints, p)) return static_cast<double>(*i);
    return std::nullopt;
  }
  std::optional<std::string> get_string(const std::string& p) const override {
    return find(strings, p);
  }
  std::vector<std::string> get_list(const std::string& p) const override {
    return find(lists, p).value_or(std::vector<std::string>{});
  }
  std::vector<std::string> get_keys(const std::string& p) const override {
    return find(keys, p).value_or(std::vector<std::string>{});
  }

 private:
  template <typename M>
  static std::optional<typename M::mapped_type> find(const M& m, const std::string& p) {
    auto it = m.find(p);
    if (it == m.end()) return std::nullopt;
    return it->second;
  }
};

// A SessionHost with settable options, input, history and directories, a reverse-lookup table
// and scripted query answers (by code; unknown codes answer nothing with ran true).
class FakeHost : public SessionHost {
 public:
  std::string schema = "rime_ice";
  MapConfig cfg;
  std::set<std::string> options;
  std::map<std::string, std::string> properties;
  std::string input_code;
  std::vector<CommitRecord> history;
  std::optional<std::string> pending_commit;
  std::string confirmed;
  std::string user;
  std::string shared;
  std::map<std::string, std::string> reverse;  // "dictionary|text" -> readings
  std::map<std::string, std::vector<Cand>> queries;
  std::vector<std::string> query_log;  // codes asked, in order
  bool query_ran = true;
  std::map<std::string, std::vector<ExactDictEntry>> exact;  // "a|b" -> phrases

  std::string schema_id() const override { return schema; }
  const ConfigReader& config() const override { return cfg; }
  bool get_option(const std::string& name) const override { return options.count(name) > 0; }
  void set_option(const std::string& name, bool value) override {
    if (value) {
      options.insert(name);
    } else {
      options.erase(name);
    }
  }
  void set_property(const std::string& name, const std::string& value) override {
    properties[name] = value;
  }
  std::string input() const override { return input_code; }
  std::vector<CommitRecord> commit_history() const override { return history; }
  std::optional<std::string> commit_text() const override { return pending_commit; }
  std::string confirmed_text() const override { return confirmed; }
  std::string user_dir() const override { return user; }
  std::string shared_dir() const override { return shared; }
  std::optional<std::string> reverse_lookup(const std::string& dictionary,
                                            const std::string& text) override {
    auto it = reverse.find(dictionary + "|" + text);
    if (it == reverse.end() || it->second.empty()) return std::nullopt;
    return it->second;
  }
  std::vector<Cand> query(const std::string& code, QuerySegment, int32_t limit,
                          bool& ran) override {
    query_log.push_back(code);
    ran = query_ran;
    std::vector<Cand> out;
    auto it = queries.find(code);
    if (it == queries.end()) return out;
    for (const auto& c : it->second) {
      if (static_cast<int32_t>(out.size()) >= limit) break;
      out.push_back(c);
      out.back().index = -1;
    }
    return out;
  }
  std::vector<ExactDictEntry> lookup_exact_phrase(const std::string& a, const std::string& b,
                                                  int32_t limit) override {
    auto it = exact.find(a + "|" + b);
    if (it == exact.end()) return {};
    std::vector<ExactDictEntry> out = it->second;
    if (static_cast<int32_t>(out.size()) > limit) out.resize(limit < 0 ? 0 : limit);
    return out;
  }

  void commit(const std::string& text, const std::string& type = "phrase") {
    history.push_back(CommitRecord{text, type});
  }
};

// An AiBackend that scores texts from a table (unknown texts get `unknown`) and answers the other
// calls from queues of scripted outcomes; every call is logged by name.
class ScriptedBackend : public AiBackend {
 public:
  std::map<std::string, double> text_scores;
  double unknown = -20.0;
  bool fail_score = false;
  std::string fail_reason = "timeout";
  std::deque<GenOutcome> gens;
  std::deque<MixedOutcome> mixes;
  std::deque<TypoOutcome> typos;
  std::vector<int32_t> typo_budgets;  // the budget of each typo call
  std::deque<std::optional<std::vector<PathScore>>> lattices;
  std::map<std::string, int32_t> freqs;
  std::optional<std::string> host_context;
  bool ready = true;
  bool generate_on = true;
  std::vector<std::string> calls;
  std::vector<BackendConfig> configs;
  std::vector<std::string> prepared;
  double budget = 60.0;
  int64_t timeout_count = 0;

  bool has_generate() const override { return generate_on; }
  bool has_score_gen() const override { return false; }
  bool has_lattice() const override { return true; }
  bool has_mixed() const override { return true; }
  bool has_typo() const override { return true; }
  bool has_word_freq() const override { return true; }
  bool has_host_context() const override { return host_context.has_value(); }
  int32_t context_chars() const override { return 96; }

  ScoreOutcome score(const std::string& context, const std::vector<std::string>& cands,
                     bool extended) override {
    calls.push_back("score");
    ScoreOutcome out;
    if (fail_score) {
      out.reason = fail_reason;
      if (fail_reason == "timeout") ++timeout_count;
      return out;
    }
    out.ok = true;
    for (const auto& t : cands) {
      auto it = text_scores.find(t);
      out.scores.emplace(t, it == text_scores.end() ? unknown : it->second);
    }
    out.ranking = cands;
    std::stable_sort(out.ranking.begin(), out.ranking.end(),
                     [&](const std::string& a, const std::string& b) {
                       return out.scores[a] > out.scores[b];
                     });
    return out;
  }
  GenOutcome generate(const std::string&, const std::string&, int32_t, bool) override {
    calls.push_back("generate");
    return pop(gens, GenOutcome{false, "unsupported", {}});
  }
  std::optional<std::vector<PathScore>> lattice(const std::string&, const std::string&, int32_t,
                                                int32_t, int32_t, int32_t, bool) override {
    calls.push_back("lattice");
    return pop(lattices, std::optional<std::vector<PathScore>>{});
  }
  MixedOutcome mixed(const std::string&, const std::string&, int32_t, int32_t, int32_t,
                     const MixedOptions&, bool) override {
    calls.push_back("mixed");
    return pop(mixes, MixedOutcome{});
  }
  TypoOutcome typo(const std::string&, const std::string&, int32_t, int32_t, int32_t, int32_t budget_ms,
                   int32_t, const std::string&) override {
    calls.push_back("typo");
    typo_budgets.push_back(budget_ms);
    return pop(typos, TypoOutcome{});
  }
  std::optional<int32_t> word_freq(const std::string& text) override {
    auto it = freqs.find(text);
    if (it == freqs.end()) return std::nullopt;
    return it->second;
  }
  bool prepare(const std::string& context) override {
    calls.push_back("prepare");
    prepared.push_back(context);
    return ready;
  }
  bool is_ready() override { return ready; }
  double budget_ms() const override { return budget; }
  void set_budget_ms(double ms) override { budget = ms; }
  int64_t timeouts() const override { return timeout_count; }
  void apply_config(const BackendConfig& config) override { configs.push_back(config); }
  std::optional<std::string> llm_context() override { return host_context; }

 private:
  template <typename T>
  static T pop(std::deque<T>& q, T fallback) {
    if (q.empty()) return fallback;
    T v = std::move(q.front());
    q.pop_front();
    return v;
  }
};

}  // namespace zavo::logic::fakes

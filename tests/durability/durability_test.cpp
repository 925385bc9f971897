// Kills a child process at random points while it types and commits, rewrites settings, or
// deploys after a changed source, and checks what the next start finds: candidates, every word
// committed more than a second before the kill in the user dictionary, no temporary file of a
// dead writer, no torn file.
//
// ZAVO_DURABILITY_ROUNDS (default 10) sets the kills per kind; ZAVO_DURABILITY_SEED the seed.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <fstream>
#include <map>
#include <random>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <leveldb/db.h>
#include <sodium.h>

#include "zavo_core.h"
#include "zavo_settings.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::string read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void write_file(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
}

int rounds() {
  const char* v = std::getenv("ZAVO_DURABILITY_ROUNDS");
  const int n = v ? std::atoi(v) : 0;
  return n > 0 ? n : 10;
}

std::mt19937& rng() {
  static std::mt19937 r([] {
    const char* v = std::getenv("ZAVO_DURABILITY_SEED");
    const unsigned seed = v ? static_cast<unsigned>(std::strtoul(v, nullptr, 10))
                            : static_cast<unsigned>(now_ms());
    std::printf("seed %u\n", seed);
    return seed;
  }());
  return r;
}

struct Child {
  pid_t pid = -1;
  int out = -1;  // the child's standard output
  std::string text;
  int status = -1;  // waitpid's, once it ended
};

Child spawn(const std::vector<std::string>& args, bool quiet_stderr = false,
            const std::vector<std::pair<std::string, std::string>>& env = {}) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return {};
  const pid_t pid = ::fork();
  if (pid == 0) {
    for (const auto& [k, v] : env) ::setenv(k.c_str(), v.c_str(), 1);
    ::dup2(fds[1], 1);
    if (quiet_stderr) {
      const int null = ::open("/dev/null", O_WRONLY);
      ::dup2(null, 2);
    } else {
      ::dup2(fds[1], 2);
    }
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(fds[1]);
  Child c;
  c.pid = pid;
  c.out = fds[0];
  return c;
}

// Reads the child's output until `want` shows or the time is up.
bool read_until(Child& c, const std::string& want, std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  char buf[4096];
  while (c.text.find(want) == std::string::npos) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        until - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{c.out, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
    const ssize_t n = ::read(c.out, buf, sizeof buf);
    if (n <= 0) return c.text.find(want) != std::string::npos;
    c.text.append(buf, static_cast<size_t>(n));
  }
  return true;
}

void kill_child(Child& c) {
  ::kill(c.pid, SIGKILL);
  int status = 0;
  ::waitpid(c.pid, &status, 0);
  ::close(c.out);
}

// Runs to the end; false when it overran the limit (it is killed then) or failed.
bool run_to_end(Child& c, std::chrono::seconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  char buf[4096];
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        until - std::chrono::steady_clock::now());
    pollfd p{c.out, POLLIN, 0};
    if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) {
      kill_child(c);
      return false;
    }
    const ssize_t n = ::read(c.out, buf, sizeof buf);
    if (n <= 0) break;
    c.text.append(buf, static_cast<size_t>(n));
  }
  ::close(c.out);
  ::waitpid(c.pid, &c.status, 0);
  return WIFEXITED(c.status) && WEXITSTATUS(c.status) == 0;
}

// How a child ended, as the full-disk script reports it: "exit=<status>", a signal 128 + it.
std::string ending(const Child& c) {
  const int code = WIFSIGNALED(c.status) ? 128 + WTERMSIG(c.status) : WEXITSTATUS(c.status);
  return "exit=" + std::to_string(code) + "\n";
}

struct Counts {
  int kills = 0;
  int temps_left = 0;     // temporary files of the killed writer found right after the kill
  int unfinished = 0;     // kills that left the rebuild marker
  int words_checked = 0;  // words committed more than a second before a kill
  int repairs = 0;        // starts that rebuilt a dictionary that did not load
};

class Durability : public ::testing::Test {
 public:
  static fs::path child_path() { return ZAVO_DURABILITY_CHILD; }
  // Deploys a user folder.
  void deploy_into(const fs::path& user) {
    std::string out;
    EXPECT_GT(check(user, &out), 0u) << out;
  }

 protected:
  static std::string shared() { return ZAVO_DURABILITY_SHARED; }

 public:
  static std::string shared_dir() { return shared(); }
  std::string export_path(const fs::path& user) const { return export_of(user); }
  uint32_t check_start(const fs::path& user, std::string* output) { return check(user, output); }

 protected:

  void SetUp() override {
    root_ = fs::temp_directory_path() /
            ("zavo_durability_" + std::to_string(::getpid()) + "_" + std::to_string(now_ms()));
    fs::create_directories(root_);
  }
  void TearDown() override {
    std::error_code ec;
    if (!HasFailure()) fs::remove_all(root_, ec);
    else std::printf("kept %s\n", root_.c_str());
  }

  // A user folder that a start has deployed.
  fs::path deployed(const std::string& name) {
    const fs::path user = root_ / name;
    fs::create_directories(user);
    std::string out;
    EXPECT_GT(check(user, &out), 0u) << out;
    return user;
  }

  // Outside the user folder: a new file there would itself count as a change for librime.
  std::string export_of(const fs::path& user) const {
    return (root_ / (user.filename().string() + "_export.txt")).string();
  }

  // The next start: returns the candidates for "nihao" (0 on any failure), with its output.
  uint32_t check(const fs::path& user, std::string* output = nullptr) {
    Child c = spawn({child_path().string(), "check", shared(), user.string(), export_of(user)});
    const bool ok = run_to_end(c, std::chrono::seconds(150));
    if (output) *output = c.text;
    std::smatch m;
    static const std::regex re("candidates=([0-9]+)");
    if (!ok || !std::regex_search(c.text, m, re)) return 0;
    return static_cast<uint32_t>(std::stoul(m[1].str()));
  }

  // Temporary files of writers that are gone; fixed-name ones count once older than two
  // seconds before `since`.
  static std::vector<std::string> stale_temps(const fs::path& user, int64_t since_ms) {
    static const std::regex per_writer(R"(.*\.tmp\.[0-9]+\.[0-9]+$)");
    static const std::set<std::string> fixed = {"recent_words.tsv.tmp", "recent_pairs.tsv.tmp",
                                                "zavo_ai_breaker.txt.tmp"};
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(user)) {
      const std::string name = e.path().filename().string();
      if (std::regex_match(name, per_writer)) {
        out.push_back(name);
      } else if (fixed.count(name)) {
        struct stat st;
        if (::stat(e.path().c_str(), &st) == 0 &&
            static_cast<int64_t>(st.st_mtime) * 1000 < since_ms - 2000)
          out.push_back(name);
      }
    }
    return out;
  }

  static int temps_now(const fs::path& user) {
    static const std::regex any(R"(.*\.tmp(\.[0-9]+\.[0-9]+)?$)");
    int n = 0;
    for (const auto& e : fs::directory_iterator(user))
      if (std::regex_match(e.path().filename().string(), any)) ++n;
    return n;
  }

  // Files the core and the settings writer replace whole: each is the old or the new one.
  static void expect_whole_files(const fs::path& user) {
    char* json = nullptr;
    ASSERT_EQ(zavo_settings_read_json(user.c_str(), &json), ZAVO_STATUS_OK);
    ASSERT_NE(json, nullptr);
    EXPECT_EQ(std::string(json).find("\"error\""), std::string::npos) << json;
    zavo_string_free(json);
    for (const char* name : {"zavo_settings.yaml", "recent_words.tsv"}) {
      const fs::path p = user / name;
      if (!fs::exists(p)) continue;
      const std::string text = read_text(p);
      EXPECT_TRUE(text.empty() || text.back() == '\n') << name << " is torn";
    }
    const fs::path breaker = user / "zavo_ai_breaker.txt";
    if (fs::exists(breaker)) {
      const std::string text = read_text(breaker);
      EXPECT_NE(text.find("version=2\n"), std::string::npos) << "zavo_ai_breaker.txt is torn";
      EXPECT_NE(text.find("total_stalls="), std::string::npos) << "zavo_ai_breaker.txt is torn";
    }
  }

  // One kill: start the child, let it work for a random time, kill it, start again, look.
  void round(const fs::path& user, const std::vector<std::string>& args, int min_ms, int max_ms,
             Counts& counts, const fs::path& journal = {}) {
    Child c = spawn(args, true);
    ASSERT_TRUE(read_until(c, "ready\n", 120s)) << "the child did not start: " << c.text;
    const int wait = min_ms + static_cast<int>(rng()() % static_cast<unsigned>(max_ms - min_ms + 1));
    std::this_thread::sleep_for(std::chrono::milliseconds(wait));
    kill_child(c);
    const int64_t killed_ms = now_ms();
    ++counts.kills;
    counts.temps_left += temps_now(user);
    if (fs::exists(user / "zavo/maintenance_unfinished")) ++counts.unfinished;

    const int64_t start_ms = now_ms();
    std::string out;
    const uint32_t candidates = check(user, &out);
    EXPECT_GT(candidates, 0u) << "no candidates after a kill at " << wait << " ms:\n" << out;
    size_t repairs = 0;
    for (size_t at = out.find("does not load; rebuilding"); at != std::string::npos;
         at = out.find("does not load; rebuilding", at + 1))
      ++repairs;
    EXPECT_LE(repairs, 1u) << out;
    counts.repairs += static_cast<int>(repairs);
    const auto stale = stale_temps(user, start_ms);
    EXPECT_TRUE(stale.empty()) << "left after the next start: " << stale.front();
    expect_whole_files(user);

    if (!journal.empty()) {
      // librime's export: "<text>\t<code>\t<commits>" per learned word.
      std::set<std::string> learned;
      {
        std::istringstream rows(read_text(export_of(user)));
        std::string row;
        while (std::getline(rows, row))
          if (!row.empty() && row[0] != '#') learned.insert(row.substr(0, row.find('\t')));
      }
      std::istringstream lines(read_text(journal));
      std::string line;
      while (std::getline(lines, line)) {
        const size_t tab = line.find('\t');
        if (tab == std::string::npos) continue;  // the kill cut the journal's last line
        const int64_t at = std::stoll(line.substr(0, tab));
        const std::string word = line.substr(tab + 1);
        if (at > killed_ms - 1000) continue;
        ++counts.words_checked;
        EXPECT_TRUE(learned.count(word))
            << word << " committed " << (killed_ms - at) << " ms before the kill is not learned";
      }
    }
  }

  static void report(const char* kind, const Counts& c) {
    std::printf(
        "%s: %d kills, %d temporary files right after them, %d unfinished rebuilds, %d words "
        "checked, %d dictionary repairs\n",
        kind, c.kills, c.temps_left, c.unfinished, c.words_checked, c.repairs);
  }

  // ---- kill points ----
 public:
  // What a kill left, as the next start or call finds it.
  struct Outcome {
    std::string torn;       // a file neither old nor new, or unusable
    std::string lost;       // the old and the new state both gone, or a change refused for good
    std::string leftovers;  // what the next start or call should have cleared
  };
  struct Writer {
    std::string name;
    // Makes the old state in the folder, with what the operation needs.
    std::function<void(const fs::path&)> prepare;
    // The child's command line for the folder.
    std::function<std::vector<std::string>(const fs::path&)> command;
    // The folder whose operations count.
    std::function<fs::path(const fs::path&)> watched;
    // The next start or call, then a look.
    std::function<Outcome(const fs::path&)> next;
    int points = 0;  // kill points tried (each before and after); 0: every one up to a bound
    std::string match;  // only operations on paths holding this count
    // Renames into paths holding any of these are not ours to flush: the store of librime's user
    // dictionary keeps its own order.
    std::vector<std::string> not_ours = {".userdb/"};
    // Files the writer begins in place (a log's first append) are flushed after their first
    // write, and their folder after they were made.
    bool flushes_new_files = false;
    // With `match`: whether the flushes of folders count as well.
    bool counts_folders = true;
  };
 protected:
  struct Tally {
    int kills = 0, torn = 0, lost = 0, leftovers = 0, unreached = 0;
  };

  // Runs the child with the kill library; true when it was killed.
  bool run_killable(const Writer& w, const fs::path& dir, long at, bool after, int delay_ms,
                    const fs::path& count_file = {}, const fs::path& trace_file = {}) {
    std::vector<std::pair<std::string, std::string>> env = {
        {"LD_PRELOAD", ZAVO_DURABILITY_KILL_LIB},
        {"ZAVO_KILL_DIR", w.watched(dir).string()},
        {"ZAVO_KILL_AT", std::to_string(at)},
        {"ZAVO_KILL_AFTER", after ? "1" : "0"}};
    if (!count_file.empty()) env.emplace_back("ZAVO_KILL_COUNT", count_file.string());
    if (!trace_file.empty()) env.emplace_back("ZAVO_KILL_TRACE", trace_file.string());
    if (!w.match.empty()) env.emplace_back("ZAVO_KILL_MATCH", w.match);
    if (!w.counts_folders) env.emplace_back("ZAVO_KILL_FOLDERS", "0");
    Child c = spawn(w.command(dir), true, env);
    if (delay_ms >= 0) {
      pollfd p{c.out, POLLIN, 0};
      const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(delay_ms);
      char buf[4096];
      while (std::chrono::steady_clock::now() < until) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            until - std::chrono::steady_clock::now());
        if (::poll(&p, 1, static_cast<int>(left.count()) + 1) > 0 &&
            ::read(c.out, buf, sizeof buf) <= 0)
          break;
      }
      ::kill(c.pid, SIGKILL);
    }
    char buf[4096];
    while (::read(c.out, buf, sizeof buf) > 0) {
    }
    ::close(c.out);
    int status = 0;
    ::waitpid(c.pid, &status, 0);
    return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
  }

  // Runs the command with the kill library set to stop it (SIGSTOP) at the chosen operation on a
  // path under `watched` holding `match`, and waits until it stands there holding what it holds; pid -1 when it ended
  // or overran the limit first.
  Child stopped_at(const std::vector<std::string>& args, const fs::path& watched,
                   const std::string& match, long at, bool after, bool quiet = true) {
    Child c = spawn(args, quiet,
                    {{"LD_PRELOAD", ZAVO_DURABILITY_KILL_LIB},
                     {"ZAVO_KILL_DIR", watched.string()},
                     {"ZAVO_KILL_MATCH", match},
                     {"ZAVO_KILL_FOLDERS", "0"},
                     {"ZAVO_KILL_AT", std::to_string(at)},
                     {"ZAVO_KILL_AFTER", after ? "1" : "0"},
                     {"ZAVO_KILL_STOP", "1"}});
    return stopped(c);
  }

  // Waits until the child stands stopped (SIGSTOP); pid -1 when it ended or overran the limit first.
  Child stopped(Child c) {
    const auto until = std::chrono::steady_clock::now() + 60s;
    for (;;) {
      int status = 0;
      const pid_t r = ::waitpid(c.pid, &status, WUNTRACED | WNOHANG);
      if (r == c.pid && WIFSTOPPED(status)) return c;
      if (r == c.pid || std::chrono::steady_clock::now() > until) {
        if (r != c.pid) kill_child(c);
        else ::close(c.out);
        c.pid = -1;
        return c;
      }
      std::this_thread::sleep_for(5ms);
    }
  }

  void tally(const Writer& w, const std::string& what, const fs::path& dir, Tally& t) {
    ++t.kills;
    const Outcome o = w.next(dir);
    t.torn += !o.torn.empty();
    t.lost += !o.lost.empty();
    t.leftovers += !o.leftovers.empty();
    EXPECT_TRUE(o.torn.empty()) << w.name << ", " << what << ": torn: " << o.torn;
    EXPECT_TRUE(o.lost.empty()) << w.name << ", " << what << ": lost: " << o.lost;
    EXPECT_TRUE(o.leftovers.empty()) << w.name << ", " << what << ": left: " << o.leftovers;
    if (!HasFailure()) {
      std::error_code ec;
      fs::remove_all(dir, ec);
    }
  }

  // The power-loss order in the trace of a run: every file renamed into place was flushed after
  // its last write and before the rename, and the folder it went to after the rename. What breaks
  // it, one line each.
  static std::string power_loss_faults(const fs::path& trace, const Writer& w) {
    struct Op {
      char kind;
      std::string a, b;
    };
    std::vector<Op> ops;
    std::istringstream in(read_text(trace));
    for (std::string line; std::getline(in, line);) {
      const size_t t1 = line.find('\t');
      if (t1 != 1) continue;
      const size_t t2 = line.find('\t', 2);
      auto norm = [](const std::string& p) { return fs::path(p).lexically_normal().string(); };
      ops.push_back({line[0], norm(line.substr(2, t2 == std::string::npos ? t2 : t2 - 2)),
                     t2 == std::string::npos ? "" : norm(line.substr(t2 + 1))});
    }
    std::string faults;
    for (size_t i = 0; i < ops.size(); ++i) {
      // An unnamed file given a name: what was done to it was done to that name.
      if (ops[i].kind == 'L') {
        for (size_t j = 0; j < i; ++j)
          if (ops[j].a == ops[i].a) ops[j].a = ops[i].b;
        ops[i].kind = 'R';
      }
      if (ops[i].kind != 'R') continue;
      const std::string& from = ops[i].a;
      const std::string& to = ops[i].b;
      bool skip = false;
      for (const auto& n : w.not_ours) skip = skip || to.find(n) != std::string::npos;
      if (skip) continue;
      // The file renamed, or each file written in the folder renamed.
      std::map<std::string, std::pair<long, long>> written;  // path: last write, last flush
      for (size_t j = 0; j < i; ++j) {
        const std::string& p = ops[j].a;
        if (p != from && p.rfind(from + "/", 0) != 0) continue;
        if (ops[j].kind == 'W') written.try_emplace(p, -1, -1).first->second.first = static_cast<long>(j);
        if (ops[j].kind == 'S' && written.count(p)) written[p].second = static_cast<long>(j);
      }
      for (const auto& [p, at] : written)
        if (at.second < at.first) faults += p + " renamed into " + to + " unflushed\n";
      const std::string folder = fs::path(to).parent_path().string();
      bool folder_flushed = false;
      for (size_t j = i + 1; j < ops.size() && !folder_flushed; ++j)
        folder_flushed = ops[j].kind == 'S' && ops[j].a == folder;
      if (!folder_flushed) faults += "its folder not flushed after the rename into " + to + "\n";
    }
    for (size_t i = 0; w.flushes_new_files && i < ops.size(); ++i) {
      if (ops[i].kind != 'C') continue;
      const std::string& made = ops[i].a;
      bool renamed = false, written = false, flushed = false, folder_flushed = false;
      const std::string folder = fs::path(made).parent_path().string();
      for (size_t j = i + 1; j < ops.size(); ++j) {
        renamed = renamed || (ops[j].kind == 'R' && ops[j].a == made);
        if (ops[j].kind == 'W' && ops[j].a == made) written = true;
        if (ops[j].kind == 'S' && ops[j].a == made && written) flushed = true;
        if (ops[j].kind == 'S' && ops[j].a == folder) folder_flushed = true;
      }
      // A temporary file is held to the rename's order above.
      if (renamed || !written) continue;
      if (!flushed) faults += made + " begun unflushed\n";
      if (!folder_flushed) faults += "its folder not flushed after " + made + " was made\n";
    }
    return faults;
  }

  // Kills the writer at every chosen file operation (just before it, and just after it) and at
  // random moments, and looks at what the next start or call finds.
  void kill_table(const Writer& w) {
    const fs::path base = root_ / (w.name + "_base");
    fs::create_directories(base);
    w.prepare(base);
    auto fresh = [&](const std::string& tag) {
      const fs::path dir = root_ / (w.name + "_" + tag);
      std::error_code ec;
      fs::remove_all(dir, ec);
      // cp -a keeps the times, which librime compares with its last build.
      const std::string cmd = "cp -a '" + base.string() + "' '" + dir.string() + "'";
      EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
      return dir;
    };
    // A run that is not killed counts the operations, and must itself leave the new state.
    const fs::path counted = fresh("counted");
    const fs::path count_file = root_ / (w.name + "_count.txt");
    const fs::path trace_file = root_ / (w.name + "_trace.txt");
    const auto started = std::chrono::steady_clock::now();
    ASSERT_FALSE(run_killable(w, counted, 0, false, -1, count_file, trace_file));
    const int run_ms = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                            std::chrono::steady_clock::now() - started)
                                            .count());
    const long total = std::atol(read_text(count_file).c_str());
    ASSERT_GT(total, 0) << w.name << ": no file operation counted";
    const std::string unflushed = power_loss_faults(trace_file, w);
    EXPECT_EQ(unflushed, "") << w.name << ": a power cut could leave an empty or missing file";
    Tally unkilled;
    tally(w, "not killed", counted, unkilled);
    ASSERT_FALSE(HasFailure());

    const long wanted = w.points > 0 ? w.points * rounds() / 10 : std::min<long>(total, 40 * rounds());
    const long points = std::max<long>(1, std::min(total, wanted));
    Tally t;
    for (long i = 0; i < points && !HasFailure(); ++i) {
      const long at = points == 1 ? 1 : 1 + i * (total - 1) / (points - 1);
      for (bool after : {false, true}) {
        const std::string what = std::string(after ? "after" : "before") + " operation " +
                                 std::to_string(at) + " of " + std::to_string(total);
        const fs::path dir = fresh(std::to_string(at) + (after ? "a" : "b"));
        if (!run_killable(w, dir, at, after, -1)) {
          ++t.unreached;  // an operation count that varies from run to run
          continue;
        }
        tally(w, what, dir, t);
      }
    }
    for (int i = 0; i < std::max(1, rounds() / 2) && !HasFailure(); ++i) {
      const int delay = static_cast<int>(rng()() % static_cast<unsigned>(run_ms + 1));
      const fs::path dir = fresh("timed" + std::to_string(i));
      if (!run_killable(w, dir, 0, false, delay)) {
        ++t.unreached;
        continue;
      }
      tally(w, "killed after " + std::to_string(delay) + " ms", dir, t);
    }
    std::printf("kill points, %s: %ld operations, %d kills, %d torn, %d lost, %d leftovers, "
                "%d runs not killed, %d renames out of power-loss order\n",
                w.name.c_str(), total, t.kills, t.torn, t.lost, t.leftovers, t.unreached,
                static_cast<int>(std::count(unflushed.begin(), unflushed.end(), '\n')));
  }

 public:
  // Previews the word list in the user folder and, with options, commits it; returns the token.
  std::string import_words(const fs::path& dir, const std::string& words, const char* options) {
    const fs::path list = root_ / "import_words.txt";
    std::ofstream(list) << words;
    char* out = nullptr;
    EXPECT_EQ(zavo_dicts_preview_json(dir.c_str(), shared().c_str(), list.c_str(), &out), 0u)
        << (out ? out : "");
    std::smatch m;
    const std::string preview = out ? out : "";
    zavo_string_free(out);
    if (!std::regex_search(preview, m, std::regex("\"token\":\"([^\"]+)\""))) {
      ADD_FAILURE() << preview;
      return {};
    }
    if (options) {
      out = nullptr;
      EXPECT_EQ(zavo_dicts_commit_json(dir.c_str(), shared().c_str(), m[1].str().c_str(), options,
                                       &out),
                0u) << (out ? out : "");
      zavo_string_free(out);
    }
    return m[1].str();
  }

  // The next start of the typing core: candidates, whole files, no leftovers.
  Outcome next_start(const fs::path& user) {
    Outcome o;
    std::string out;
    if (check(user, &out) == 0) o.lost = "no candidates at the next start:\n" + out;
    const fs::path record = user / "user.yaml";
    if (fs::exists(record) && read_text(record).find("last_build_time") == std::string::npos)
      o.torn = "user.yaml lost its records";
    std::vector<std::string> left = stale_temps(user, now_ms());
    for (const char* p : {"zavo/build_aside", "zavo/maintenance_unfinished"})
      if (fs::exists(user / p)) left.push_back(p);
    for (const auto& e : fs::directory_iterator(user))
      if (e.path().filename().string().rfind(".cn_dicts_", 0) == 0)
        left.push_back(e.path().filename().string());
    for (const auto& l : left) o.leftovers += l + " ";
    return o;
  }

  // The next start's commit for nihao and a space (empty when it failed), with its output.
  std::string commit_at_next_start(const fs::path& user, std::string* output = nullptr,
                                   const std::string& shared_dir = shared()) {
    Child c = spawn({child_path().string(), "word", shared_dir, user.string()});
    run_to_end(c, std::chrono::seconds(150));
    if (output) *output = c.text + ending(c);
    std::smatch m;
    static const std::regex re("committed=([^\n]*)");
    return std::regex_search(c.text, m, re) ? m[1].str() : std::string();
  }

  // The first candidate for the letters at the next start (empty when none); with text, that
  // candidate of the first page is committed too.
  std::string first_at_next_start(const fs::path& user, const std::string& letters,
                                  const std::string& text = {}, std::string* output = nullptr,
                                  const std::string& shared_dir = shared()) {
    std::vector<std::string> args = {child_path().string(), "first", shared_dir, user.string(),
                                     letters};
    if (!text.empty()) args.push_back(text);
    Child c = spawn(args);
    run_to_end(c, std::chrono::seconds(150));
    if (output) *output = c.text + ending(c);
    std::smatch m;
    static const std::regex re("first=([^\n]*)");
    return std::regex_search(c.text, m, re) ? m[1].str() : std::string();
  }

  // Whether a test may mount a small file system of its own (in a user namespace).
  static bool private_mounts() {
    static const bool ok = std::system("unshare -Urm true >/dev/null 2>&1") == 0;
    return ok;
  }

  // Runs args with the user folder on a file system that has free_kib KiB left when they start
  // (a tmpfs mounted over it in a namespace of its own), then puts what they left back in the
  // folder, times kept. Returns their output, then "exit=<status>" (a signal gives 128 + it).
  std::string on_full_disk(const fs::path& user, int free_kib, const std::vector<std::string>& args) {
    const fs::path stage = root_ / "full_stage", out = root_ / "full_out";
    std::error_code ec;
    fs::remove_all(stage, ec);
    fs::remove_all(out, ec);
    // The filler's name starts with a dot and the folder's time is put back after it: librime
    // takes a changed user folder for changed sources.
    const std::string script =
        "set -e; u=\"$1\"; stage=\"$2\"; out=\"$3\"; free=\"$4\"; shift 4\n"
        "cp -a \"$u\" \"$stage\"\n"
        "mount -t tmpfs -o size=$(( $(du -sk \"$stage\" | cut -f1) + 4096 ))k tmpfs \"$u\"\n"
        "cp -a \"$stage/.\" \"$u/\"\n"
        "dd if=/dev/zero of=\"$u/.fill\" bs=4k 2>/dev/null || true\n"
        "if [ \"$free\" -gt 0 ]; then truncate -s -\"$free\"K \"$u/.fill\"; fi\n"
        "touch -r \"$stage\" \"$u\"\n"
        "set +e; \"$@\"; status=$?; set -e\n"
        "mkdir \"$out\"\n"
        "find \"$u\" -mindepth 1 -maxdepth 1 ! -name .fill -exec cp -a {} \"$out/\" \\;\n"
        "touch -r \"$u\" \"$out\"\n"
        "echo \"exit=$status\"\n";
    std::vector<std::string> argv = {"/usr/bin/unshare", "-Urm", "/bin/sh", "-c", script, "sh",
                                     user.string(), stage.string(), out.string(),
                                     std::to_string(free_kib)};
    argv.insert(argv.end(), args.begin(), args.end());
    Child c = spawn(argv);
    EXPECT_TRUE(run_to_end(c, std::chrono::seconds(200))) << c.text;
    if (fs::is_directory(out)) {
      fs::remove_all(user);
      fs::rename(out, user);
    } else {
      ADD_FAILURE() << "nothing came back from the full disk:\n" << c.text;
    }
    fs::remove_all(stage, ec);
    return c.text;
  }

  static int exit_of(const std::string& output) {
    std::smatch m;
    static const std::regex re("exit=([0-9]+)");
    return std::regex_search(output, m, re) ? std::stoi(m[1].str()) : -1;
  }

  // A copy of a prepared folder, times kept.
  fs::path copy_of(const fs::path& from, const std::string& name) {
    const fs::path to = root_ / name;
    std::error_code ec;
    fs::remove_all(to, ec);
    const std::string cmd = "cp -a '" + from.string() + "' '" + to.string() + "'";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
    return to;
  }

  fs::path root_;
};

TEST_F(Durability, KilledWhileTypingKeepsEveryLearnedWord) {
  const fs::path user = deployed("type");
  Counts counts;
  for (int i = 0; i < rounds() && !HasFailure(); ++i) {
    // Learning starts afresh each time, so every word checked was learned in this round.
    fs::remove_all(user / "rime_ice.userdb");
    const fs::path journal = root_ / ("journal_" + std::to_string(i));
    round(user, {child_path().string(), "type", shared(), user.string(), journal.string()}, 1200,
          4000, counts, journal);
  }
  report("typing", counts);
  EXPECT_GT(counts.words_checked, 0);
}

TEST_F(Durability, KilledWhileWritingSettingsLeavesNoTemporaryFiles) {
  const fs::path user = deployed("settings");
  Counts counts;
  for (int i = 0; i < rounds() && !HasFailure(); ++i)
    round(user, {child_path().string(), "settings", user.string()}, 0, 150, counts);
  report("settings", counts);
}

TEST_F(Durability, KilledWhileDeployingStartsWithCandidates) {
  const fs::path user = deployed("deploy");
  Counts counts;
  for (int i = 0; i < rounds() && !HasFailure(); ++i)
    round(user, {child_path().string(), "deploy", shared(), user.string()}, 0, 2500, counts);
  report("deploying", counts);
}

// The two leftovers of a killed rebuild that librime itself does not notice.
TEST_F(Durability, TornBuildIsRepairedAtTheNextStart) {
  const fs::path user = deployed("torn");
  const fs::path table = user / "build" / "rime_ice.table.bin";
  const fs::path reverse = user / "build" / "rime_ice.reverse.bin";
  ASSERT_TRUE(fs::exists(table));
  ASSERT_TRUE(fs::exists(reverse));
  const auto table_size = fs::file_size(table);
  const auto reverse_size = fs::file_size(reverse);
  // As when the kill came within the second of the last build: librime sees no change since.
  auto no_change_since_build = [&] {
    const fs::path record = user / "user.yaml";
    const std::string text = std::regex_replace(
        read_text(record), std::regex("last_build_time: *[0-9]+"),
        "last_build_time: " + std::to_string(now_ms() / 1000 + 3600));
    std::ofstream(record, std::ios::binary | std::ios::trunc) << text;
  };

  // A zero-filled table and no marker (the kill came before the marker was kept, or librime
  // tore it some other way): the start sets it aside, rebuilds once and says so.
  {
    std::ofstream(table, std::ios::binary | std::ios::trunc) << std::string(table_size * 3, '\0');
    no_change_since_build();
    std::string out;
    EXPECT_GT(check(user, &out), 0u) << out;
    EXPECT_NE(out.find("build/rime_ice.table.bin is unusable; set aside"), std::string::npos) << out;
    EXPECT_EQ(fs::file_size(table), table_size);
  }
  // A reverse dictionary cut off while librime wrote it (no format mark yet, its room still
  // reserved): only a full check looks at it, so only the marker gets it rebuilt.
  {
    {
      std::fstream f(reverse, std::ios::binary | std::ios::in | std::ios::out);
      f.write(std::string(32, '\0').data(), 32);
    }
    std::ofstream(reverse, std::ios::binary | std::ios::app) << std::string(4096, '\0');
    no_change_since_build();
    fs::create_directories(user / "zavo");
    std::ofstream(user / "zavo/maintenance_unfinished") << "started=1\n";
    std::string out;
    EXPECT_GT(check(user, &out), 0u) << out;
    EXPECT_EQ(fs::file_size(reverse), reverse_size);
    EXPECT_FALSE(fs::exists(user / "zavo/maintenance_unfinished"));
  }
}

// librime rewrites user.yaml in place: a kill left it empty, and its saved options went with it.
TEST_F(Durability, TornUserRecordComesBackAtTheNextStart) {
  const fs::path user = deployed("record");
  const fs::path record = user / "user.yaml";
  std::string text = read_text(record);
  ASSERT_NE(text.find("last_build_time"), std::string::npos) << text;
  write_file(record, text + (text.back() == '\n' ? "" : "\n") + "  option:\n    ascii_punct: true\n");
  std::string out;
  ASSERT_GT(check(user, &out), 0u) << out;
  for (const std::string torn : {std::string(), std::string(4096, '\0')}) {
    write_file(record, torn);
    ASSERT_GT(check(user, &out), 0u) << out;
    text = read_text(record);
    EXPECT_NE(text.find("ascii_punct: true"), std::string::npos) << text;
    EXPECT_NE(text.find("last_build_time"), std::string::npos) << text;
  }
}

// librime rewriting its compiled files: a kill can leave one empty or without its format mark,
// which librime itself throws on.
TEST_F(Durability, KillPointsRebuildingCompiledFiles) {
  kill_table({"compiled files",
              [&](const fs::path& dir) { EXPECT_GT(check(dir), 0u); },
              [&](const fs::path& dir) {
                return std::vector<std::string>{child_path().string(), "redeploy", shared(),
                                                dir.string()};
              },
              [](const fs::path& dir) { return dir / "build"; },
              [&](const fs::path& dir) { return next_start(dir); }, 0, ".bin"});
}

// A user patch makes the compiled schema large enough that librime writes it in several writes:
// killed between them, it leaves a prefix that still parses. The next start commits 你好. Without
// `recorded`, the folder has no record of the last build (an earlier version's, or it was lost).
Durability::Writer large_schema(Durability& t, bool recorded, int points) {
  auto repatch = [&t](const fs::path& dir) {
    return std::vector<std::string>{Durability::child_path().string(), "repatch", t.shared_dir(),
                                    dir.string()};
  };
  return {recorded ? "large schema" : "unrecorded large schema",
          [&t, repatch, recorded](const fs::path& dir) {
            t.deploy_into(dir);
            Child c = spawn(repatch(dir));
            ASSERT_TRUE(run_to_end(c, 150s)) << c.text;
            ASSERT_GT(fs::file_size(dir / "build/rime_ice.schema.yaml"), 16384u);
            if (!recorded) fs::remove(dir / "zavo/build_record.tsv");
          },
          repatch, [](const fs::path& dir) { return dir / "build"; },
          [&t](const fs::path& dir) {
            Durability::Outcome o;
            std::string out;
            const std::string text = t.commit_at_next_start(dir, &out);
            if (text != "你好") o.lost = "the next start commits \"" + text + "\":\n" + out;
            for (const char* p : {"zavo/build_aside", "zavo/maintenance_unfinished"})
              if (fs::exists(dir / p)) o.leftovers += std::string(p) + " ";
            return o;
          },
          points, "schema.yaml"};
}

TEST_F(Durability, KillPointsRewritingALargeSchema) { kill_table(large_schema(*this, true, 0)); }

// A compiled configuration written in place was, while written, a prefix any reader (another
// process's start) could take for the whole. Each rewrite of the large schema puts a new file
// in place (a new inode), never the old one cut and refilled.
TEST_F(Durability, CompiledConfigurationIsReplacedWholeAtEachWrite) {
  const fs::path user = deployed("config_whole");
  const fs::path schema = user / "build/rime_ice.schema.yaml";
  for (int write = 0; write < 3 && !HasFailure(); ++write) {
    SCOPED_TRACE("write " + std::to_string(write));
    // Held open, the old file keeps its inode: the new one cannot be given its number.
    const int old = ::open(schema.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(old, 0);
    struct stat was, now;
    ASSERT_EQ(::fstat(old, &was), 0);
    // librime tells a changed source by its time in seconds.
    std::this_thread::sleep_for(1100ms);
    Child c = spawn({child_path().string(), "repatch", shared(), user.string()});
    const bool ran = run_to_end(c, 150s);
    ::close(old);
    ASSERT_TRUE(ran) << c.text;
    ASSERT_EQ(::stat(schema.c_str(), &now), 0);
    EXPECT_NE(now.st_ino, was.st_ino) << "rewritten in place:\n" << c.text;
    EXPECT_NE(read_text(schema).find("/zv299"), std::string::npos) << c.text;
  }
}

// A compiled file cut to half its length (a restored backup, a copy cut short, not a kill): the
// next start rebuilds it before librime reads or maps it. A prism is checked even without the
// record of the last build (a backup from before it was kept). A file rewritten to its own
// length with other bytes is told by its new time and then its contents.
TEST_F(Durability, HalvedCompiledFileIsRebuiltAtTheNextStart) {
  const fs::path user = deployed("halved");
  const fs::path record = user / "zavo/build_record.tsv";
  const struct {
    const char* name;
    bool recorded;
    bool rewritten = false;  // same length, other bytes, a new time
  } cases[] = {{"rime_ice.prism.bin", true}, {"rime_ice.schema.yaml", true},
               {"rime_ice.prism.bin", false}, {"rime_ice.schema.yaml", true, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + (c.recorded ? "" : ", no record") + (c.rewritten ? ", rewritten" : ""));
    const fs::path p = user / "build" / c.name;
    ASSERT_TRUE(fs::exists(p));
    const auto size = fs::file_size(p);
    const std::string before = read_text(p);
    if (c.rewritten) {
      std::string other = before;
      const size_t at = other.find("schema_id: ");
      ASSERT_NE(at, std::string::npos);
      other[at + 11] = other[at + 11] == 'x' ? 'y' : 'x';
      write_file(p, other);
    } else {
      // As a copy keeps the file's time: only its length tells.
      const auto time = fs::last_write_time(p);
      fs::resize_file(p, size / 2);
      fs::last_write_time(p, time);
    }
    std::error_code ec;
    if (!c.recorded) fs::remove(record, ec);
    std::string out;
    EXPECT_EQ(commit_at_next_start(user, &out), "你好") << out;
    EXPECT_EQ(fs::file_size(p), size);
    if (c.rewritten) {
      EXPECT_NE(out.find(std::string("build/") + c.name + " is not what the last finished build wrote"),
                std::string::npos)
          << out;
      EXPECT_EQ(read_text(p), before);
    }
    EXPECT_FALSE(fs::exists(user / "zavo/build_aside"));
  }
}

std::map<std::string, std::string> read_kv(const fs::path& p) {
  std::map<std::string, std::string> kv;
  std::istringstream in(read_text(p));
  std::string line;
  while (std::getline(in, line)) {
    const size_t eq = line.find('=');
    if (eq != std::string::npos) kv[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return kv;
}

// A start that installs an imported dictionary, and the look at the next start: the import is
// active and nothing of the install stays.
Durability::Writer import_install(Durability& t, int points) {
  return {"import install",
          [&t](const fs::path& dir) {
            t.deploy_into(dir);
            t.import_words(dir, "赵钱孙李\tzhao qian sun li\t9\n周吴郑王\tzhou wu zheng wang\t9\n",
                           "{\"name\":\"百家姓\",\"enabled\":true}");
          },
          [&t](const fs::path& dir) {
            return std::vector<std::string>{Durability::child_path().string(), "start",
                                            t.shared_dir(), dir.string()};
          },
          [](const fs::path& dir) { return dir; },
          [&t](const fs::path& dir) {
            Durability::Outcome o = t.next_start(dir);
            const fs::path d = dir / "zavo_dicts";
            auto next = read_kv(d / "next.txt"), active = read_kv(d / "active.txt");
            if (next["signature"].empty() || active["signature"] != next["signature"])
              o.lost += "the import is not active (status " + read_text(d / "status.txt") + ") ";
            if (fs::exists(d / "pending.txt")) o.leftovers += "pending.txt ";
            // What the list's state says is true of the list in use.
            auto status = read_kv(d / "status.txt");
            if (!active["signature"].empty() && active["signature"] == next["signature"] &&
                status["state"] != "ok")
              o.torn += "the list in use reads \"" + status["state"] + ": " + status["message"] + "\" ";
            if (!active["signature"].empty() && read_kv(d / "failed.txt")["signature"] == active["signature"])
              o.torn += "failed.txt names the list in use ";
            return o;
          },
          points};
}

// Killed part way, the next start installs it again; it is never refused for good.
TEST_F(Durability, KillPointsInstallingAnImport) { kill_table(import_install(*this, 10)); }

// Kills are no crashes of the install: three in a row (a logout each time, say), each at the same
// point of the install, and the next start still installs it.
TEST_F(Durability, ThreeKillsInARowOfAnImportInstall) {
  const Writer w = import_install(*this, 0);
  const fs::path base = root_ / "thrice_base";
  fs::create_directories(base);
  w.prepare(base);
  ASSERT_FALSE(HasFailure());
  const fs::path counted = root_ / "thrice_counted";
  ASSERT_EQ(std::system(("cp -a '" + base.string() + "' '" + counted.string() + "'").c_str()), 0);
  const fs::path count_file = root_ / "thrice_count.txt";
  ASSERT_FALSE(run_killable(w, counted, 0, false, -1, count_file));
  const long total = std::atol(read_text(count_file).c_str());
  ASSERT_GT(total, 0);
  const long points = std::min<long>(total, std::max(2, rounds() / 2));
  int kills = 0;
  for (long i = 0; i < points && !HasFailure(); ++i) {
    const long at = points == 1 ? 1 : 1 + i * (total - 1) / (points - 1);
    const fs::path dir = root_ / ("thrice_" + std::to_string(at));
    ASSERT_EQ(std::system(("cp -a '" + base.string() + "' '" + dir.string() + "'").c_str()), 0);
    int killed = 0;
    for (int k = 0; k < 3; ++k) killed += run_killable(w, dir, at, false, -1);
    if (killed < 3) continue;  // an operation count that varies from run to run
    ++kills;
    const Outcome o = w.next(dir);
    EXPECT_TRUE(o.lost.empty()) << "three kills before operation " << at << " of " << total << ": "
                                << o.lost;
    EXPECT_TRUE(o.leftovers.empty()) << o.leftovers;
    if (!HasFailure()) fs::remove_all(dir);
  }
  std::printf("three kills in a row: %ld operations, %d points killed thrice\n", total, kills);
  EXPECT_GT(kills, 0);
}

// Files below dir whose names hold any of the texts.
std::string files_named(const fs::path& dir, std::initializer_list<const char*> texts) {
  std::string found;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    for (const char* t : texts)
      if (name.find(t) != std::string::npos) found += it->path().lexically_relative(dir).string() + " ";
  }
  return found;
}

// A pack install swaps the pack's folder for the downloaded one: killed between the two renames,
// the next call puts the old folder back; killed after them, the next call reports the version
// whose words are in place. A first install and an update alike.
TEST_F(Durability, KillPointsUpdatingThePack) {
  const std::string shipped(40, 'a');
  auto download = [](const fs::path& c, const std::string& commit) {
    write_file(c / "cn_dicts_ice/pack.main.yaml", "---\nname: ice_main\nimport_tables:\n  - base\n...\n");
    write_file(c / "cn_dicts_ice/base.dict.yaml", "---\nname: base\n...\n# " + commit + "\n");
    write_file(c / "cn_dicts_ice/pack.lock", "pack\tice\ncommit\t" + commit + "\n");
    write_file(c / "cn_dicts_ice_cell/cell.dict.yaml", "# " + commit + "\n");
  };
  for (const bool update : {true, false}) {
    SCOPED_TRACE(update ? "an update" : "a first install");
    kill_table({update ? "pack update" : "pack install",
                [&](const fs::path& dir) {
                  write_file(dir / "s/dict_pack.lock", "pack\tice\ncommit\t" + shipped + "\n");
                  fs::create_directories(dir / "u");
                  if (update) {
                    download(dir / "c1", std::string(40, 'b'));
                    char* out = nullptr;
                    ASSERT_EQ(zavo_dict_pack_install_json((dir / "u").c_str(), (dir / "s").c_str(),
                                                          (dir / "c1").c_str(), &out),
                              0u) << (out ? out : "");
                    zavo_string_free(out);
                  }
                  download(dir / "c", std::string(40, 'c'));
                },
                [&](const fs::path& dir) {
                  return std::vector<std::string>{child_path().string(), "pack", (dir / "u").string(),
                                                  (dir / "s").string(), (dir / "c").string()};
                },
                [](const fs::path& dir) { return dir / "u"; },
                [&, update](const fs::path& dir) {
                  Outcome o;
                  char* out = nullptr;
                  zavo_dict_pack_status_json((dir / "u").c_str(), (dir / "s").c_str(), &out);
                  const std::string status = out ? out : "";
                  zavo_string_free(out);
                  std::string offered;  // the version of the pack's words in place
                  for (const char v : {'b', 'c'})
                    if (read_text(dir / "u/cn_dicts_ice/base.dict.yaml").find(std::string(40, v)) !=
                        std::string::npos)
                      offered = std::string(40, v);
                  std::smatch m;
                  const std::string commit =
                      std::regex_search(status, m, std::regex("\"commit\":\"([0-9a-f]*)\"")) ? m[1].str() : "";
                  const bool downloaded = status.find("\"downloaded\":true") != std::string::npos;
                  const std::string in_place = offered.empty() ? shipped : offered;
                  if (commit != in_place || downloaded == offered.empty())
                    o.lost += "the status is " + status + " while the words of " + in_place + " are in place ";
                  if (update && offered.empty()) o.lost += "cn_dicts_ice/base.dict.yaml ";
                  const std::string cell = read_text(dir / "u/cn_dicts_ice_cell/cell.dict.yaml");
                  if (update && cell.find(std::string(40, 'b')) == std::string::npos &&
                      cell.find(std::string(40, 'c')) == std::string::npos)
                    o.lost += "cn_dicts_ice_cell/cell.dict.yaml ";
                  o.leftovers = files_named(dir / "u", {".old", ".tmp"});
                  return o;
                }});
    if (HasFailure()) break;
  }
}

// Migration overwrites existing snapshots: each is the old or the new one, and the next run
// finishes or undoes what a killed one began, leaving no batch behind.
TEST_F(Durability, KillPointsMigrating) {
  const std::vector<std::string> names = {"a", "b", "c"};
  kill_table({"migration",
              [&](const fs::path& dir) {
                for (const auto& n : names) {
                  write_file(dir / "old/sync/dev" / (n + ".userdb.txt"), "new " + n + "\n");
                  if (n != "c")
                    write_file(dir / "new/sync/weasel_import_dev" / (n + ".userdb.txt"), "old " + n + "\n");
                }
                fs::create_directories(dir / "stage");
              },
              [&](const fs::path& dir) {
                return std::vector<std::string>{child_path().string(), "migrate", (dir / "old").string(),
                                                (dir / "new").string(), (dir / "stage").string()};
              },
              [](const fs::path& dir) { return dir / "new"; },
              [&](const fs::path& dir) {
                Outcome o;
                auto look = [&](const char* when) {
                  for (const auto& n : names) {
                    const fs::path p = dir / "new/sync/weasel_import_dev" / (n + ".userdb.txt");
                    if (!fs::exists(p)) {
                      if (n != "c") o.lost += n + " " + when + " ";
                      continue;
                    }
                    const std::string text = read_text(p);
                    if (text != "new " + n + "\n" && text != "old " + n + "\n")
                      o.torn += n + " " + when + " holds \"" + text + "\" ";
                  }
                };
                look("after the kill");
                char* out = nullptr;
                zavo_migration_execute_json((dir / "old").c_str(), (dir / "new").c_str(), "",
                                            (dir / "stage").c_str(), "{}", &out);
                zavo_string_free(out);
                look("after the next run");
                o.leftovers = files_named(dir / "new", {".migrating", ".tmp"}) +
                              files_named(dir / "stage", {"migration-"});
                return o;
              }});
}

// A model re-install replaces the model and its vocabulary as a pair: killed between the two,
// the next call (or the next start of the core) finishes it, and no temporary file or backup
// stays. The state folder is a user folder.
Durability::Writer model_reinstall(Durability& t, std::function<void(const fs::path&)> recover,
                                   bool started, int points) {
  return {started ? "model install, next start" : "model install",
          [&t, started](const fs::path& dir) {
            write_file(dir / "models.json",
                       "{\"models\":[{\"id\":\"m\",\"file\":\"m.gguf\",\"vocab_size\":9}]}");
            write_file(dir / "old.gguf", "GGUF old model");
            write_file(dir / "old.txt", "old-vocab");
            fs::create_directories(dir / "state");
            if (started) t.deploy_into(dir / "state");
            char* err = nullptr;
            ASSERT_EQ(zavo_models_install_staged((dir / "models.json").c_str(), "m",
                                                 (dir / "old.gguf").c_str(), (dir / "old.txt").c_str(),
                                                 (dir / "models").c_str(), (dir / "state").c_str(), &err),
                      0u) << (err ? err : "");
            zavo_string_free(err);
            write_file(dir / "new.gguf", "GGUF new model");
            write_file(dir / "new.txt", "new-vocab");
          },
          [](const fs::path& dir) {
            return std::vector<std::string>{Durability::child_path().string(), "model",
                                            (dir / "models.json").string(), "m",
                                            (dir / "new.gguf").string(), (dir / "new.txt").string(),
                                            (dir / "models").string(), (dir / "state").string()};
          },
          [](const fs::path& dir) { return dir / "models"; },
          [recover](const fs::path& dir) {
            Durability::Outcome o;
            recover(dir);
            const std::string model = read_text(dir / "models/m.gguf");
            const std::string vocab = read_text(dir / "models/m.vocab.txt");
            const bool old_pair = model == "GGUF old model" && vocab == "old-vocab";
            const bool new_pair = model == "GGUF new model" && vocab == "new-vocab";
            if (!old_pair && !new_pair) o.torn = "model \"" + model + "\" with vocabulary \"" + vocab + "\"";
            o.leftovers = files_named(dir / "models", {".tmp", ".previous", ".installing"});
            return o;
          },
          points};
}

TEST_F(Durability, KillPointsReinstallingAModel) {
  kill_table(model_reinstall(*this, [](const fs::path& dir) {
    char* err = nullptr;
    zavo_models_activate((dir / "models.json").c_str(), "m", (dir / "models").c_str(),
                         (dir / "state").c_str(), &err);
    zavo_string_free(err);
  }, false, 0));
}

// The core's start finishes the pair before its reranker reads it.
TEST_F(Durability, KillPointsStartingAfterAModelReinstall) {
  kill_table(model_reinstall(*this, [this](const fs::path& dir) {
    // Each kill runs in a copy of the prepared folder: the active model must name the copy's.
    const fs::path active = dir / "state/zavo_active_model.json";
    std::string text = read_text(active);
    const std::string base = (dir.parent_path() / "model install, next start_base").string();
    for (size_t at; (at = text.find(base)) != std::string::npos;) text.replace(at, base.size(), dir.string());
    write_file(active, text);
    EXPECT_GT(check(dir / "state"), 0u);
  }, true, 6));
}

// An import commit replacing a fixed id: killed part way, the next start finishes it, so the
// dictionary is listed, enabled and composed with the old words or the new ones, and nothing
// stays aside.
TEST_F(Durability, KillPointsCommittingAnImport) {
  const char* options = "{\"id\":\"moegirl\",\"enabled\":true}";
  kill_table({"import commit",
              [&](const fs::path& dir) {
                ASSERT_GT(check(dir), 0u);
                import_words(dir, "赵钱孙李\tzhao qian sun li\t9\n", options);
                write_file(dir / "token.txt",
                           import_words(dir, "周吴郑王\tzhou wu zheng wang\t9\n", nullptr));
              },
              [&](const fs::path& dir) {
                return std::vector<std::string>{child_path().string(), "commit", dir.string(),
                                                shared(), read_text(dir / "token.txt"), options};
              },
              [](const fs::path& dir) { return dir / "zavo_dicts"; },
              [&](const fs::path& dir) {
                Outcome o = next_start(dir);
                const fs::path d = dir / "zavo_dicts";
                char* out = nullptr;
                zavo_dicts_list_json(dir.c_str(), &out);
                const std::string list = out ? out : "";
                zavo_string_free(out);
                if (list.find("{\"id\":\"moegirl\"") == std::string::npos)
                  o.lost += "moegirl is not listed ";
                else if (!std::regex_search(list, std::regex("\"id\":\"moegirl\"[^}]*\"enabled\":true")))
                  o.lost += "moegirl is not enabled ";
                const std::string entries = read_text(d / "moegirl/entries.tsv");
                const bool old_words = entries.find("赵钱孙李") != std::string::npos;
                const bool new_words = entries.find("周吴郑王") != std::string::npos;
                if (old_words == new_words) o.torn += "moegirl holds \"" + entries + "\" ";
                const std::string composed = read_text(d / "next.dict.yaml");
                if (composed.find(old_words ? "赵钱孙李" : "周吴郑王") == std::string::npos)
                  o.lost += "moegirl's words are not composed ";
                auto next = read_kv(d / "next.txt"), active = read_kv(d / "active.txt");
                if (next["signature"].empty() || active["signature"] != next["signature"])
                  o.lost += "the composed words are not active ";
                o.leftovers += files_named(d, {".tmp", "committing"});
                for (const auto& e : fs::directory_iterator(d / "staging"))
                  if (e.path().filename().string().rfind("o", 0) == 0)
                    o.leftovers += "staging/" + e.path().filename().string() + " ";
                return o;
              },
              10});
}

#ifdef ZAVO_DURABILITY_SETTINGS_TOOL
std::vector<std::string> settings_tool(const fs::path& dir, std::initializer_list<std::string> args) {
  std::vector<std::string> argv = {ZAVO_DURABILITY_SETTINGS_TOOL, "--user-dir", (dir / "u").string()};
  argv.insert(argv.end(), args);
  return argv;
}

// Settings 7, mapping "laoshi" and appearance 15 in the folder, and a backup of settings 12,
// mapping "xian" and appearance 22 in b.json.
void prepare_settings_backup(const fs::path& dir) {
  Child c = spawn(settings_tool(dir, {"set", "llm_rerank/max_candidates", "12", "save", "emoji-add",
                                      "xian", "🏯", "emoji-save", "appearance-set", "fontSize", "22",
                                      "export", (dir / "b.json").string(), "set",
                                      "llm_rerank/max_candidates", "7", "save", "emoji-add", "laoshi",
                                      "👩", "emoji-save", "appearance-set", "fontSize", "15"}));
  ASSERT_TRUE(run_to_end(c, 60s)) << c.text;
}

// Which backup the settings, the mapping and the appearance come from, as the next start of the
// store finds them: "1" the imported one, "0" the one before; "?" neither. Empty when the store
// does not start.
// The same from the settings as `got` (the settings program's "key=value" lines) holds them.
std::string parts_of(const std::string& got, const fs::path& dir) {
  const std::string emoji = read_text(dir / "u/emoji_custom.txt");
  const std::string look = read_text(dir / "u/appearance.json");
  const bool now[] = {got.find("llm_rerank/max_candidates=12") != std::string::npos,
                      emoji.find("xian") != std::string::npos && emoji.find("laoshi") == std::string::npos,
                      std::regex_search(look, std::regex("\"fontSize\": *22"))};
  const bool before[] = {got.find("llm_rerank/max_candidates=7") != std::string::npos,
                         emoji.find("laoshi") != std::string::npos,
                         std::regex_search(look, std::regex("\"fontSize\": *15"))};
  std::string parts;
  for (int i = 0; i < 3; ++i) parts += now[i] == before[i] ? '?' : now[i] ? '1' : '0';
  return parts;
}

std::string settings_parts(const fs::path& dir) {
  Child c = spawn(settings_tool(dir, {"get", "llm_rerank/max_candidates"}));
  if (!run_to_end(c, 60s)) return {};
  return parts_of(c.text, dir);
}
#endif

// A settings backup import replaces the settings, the candidate mapping and the appearance:
// killed part way, the next start of the settings store has all three from one place.
TEST_F(Durability, KillPointsImportingSettings) {
#ifndef ZAVO_DURABILITY_SETTINGS_TOOL
  GTEST_SKIP() << "the settings program is not built";
#else
  kill_table({"settings import", prepare_settings_backup,
              [&](const fs::path& dir) { return settings_tool(dir, {"import", (dir / "b.json").string()}); },
              [](const fs::path& dir) { return dir / "u"; },
              [&](const fs::path& dir) {
                Outcome o;
                const std::string parts = settings_parts(dir);
                if (parts.empty()) o.lost = "the store does not start";
                else if (parts != "111" && parts != "000")
                  o.torn = "settings, mapping, appearance: " + parts + " (1: the imported backup)";
                o.leftovers = files_named(dir / "u", {".zavo_backup_import", ".tmp", ".appearance.json."});
                return o;
              },
              20});
#endif
}

// The same kills, but the input method starts next, without the settings program: it undoes the
// import as the settings store does, and runs the settings and the mapping of one backup.
TEST_F(Durability, KillPointsStartingTheCoreAfterASettingsImport) {
#ifndef ZAVO_DURABILITY_SETTINGS_TOOL
  GTEST_SKIP() << "the settings program is not built";
#else
  kill_table({"settings import, core next",
              [&](const fs::path& dir) {
                prepare_settings_backup(dir);
                deploy_into(dir / "u");
              },
              [&](const fs::path& dir) { return settings_tool(dir, {"import", (dir / "b.json").string()}); },
              [](const fs::path& dir) { return dir / "u"; },
              [&](const fs::path& dir) {
                Outcome o;
                Child c = spawn({child_path().string(), "start", shared(), (dir / "u").string()});
                if (!run_to_end(c, 150s)) o.lost = "the core does not start: " + c.text;
                // What the core reads now, before the settings program starts.
                char* json = nullptr;
                zavo_settings_read_json((dir / "u").c_str(), &json);
                std::smatch m;
                const std::string text = json ? json : "";
                zavo_string_free(json);
                const std::string got =
                    std::regex_search(text, m, std::regex("\"llm_rerank/max_candidates\": *([0-9]+)"))
                        ? "llm_rerank/max_candidates=" + m[1].str() + "\n"
                        : std::string();
                const std::string parts = parts_of(got, dir);
                if (parts != "111" && parts != "000")
                  o.torn = "settings, mapping, appearance: " + parts + " (1: the imported backup)";
                o.leftovers = files_named(dir / "u", {".zavo_backup_import", "appearance.json.tmp."});
                return o;
              },
              20});
#endif
}

// A settings store or an input method starting in a second process while an import runs in the
// first leaves the import alone; once the import ends, or is killed, the next start finds one
// backup whole.
TEST_F(Durability, SecondProcessDuringASettingsImport) {
#ifndef ZAVO_DURABILITY_SETTINGS_TOOL
  GTEST_SKIP() << "the settings program is not built";
#else
  const struct {
    const char* folder;
    bool finishes;
    bool core;  // the second process is an input method starting, not the settings program
  } rows[] = {{"backup_finishes", true, false}, {"backup_killed", false, false},
              {"backup_core_start", true, true}};
  for (const auto& row : rows) {
    const bool finishes = row.finishes;
    SCOPED_TRACE(row.folder);
    const fs::path dir = root_ / row.folder;
    prepare_settings_backup(dir);
    ASSERT_TRUE(fs::exists(dir / "b.json"));
    if (row.core) deploy_into(dir / "u");
    // Settings and mapping written, the appearance not yet.
    Child first = stopped_at(settings_tool(dir, {"import", (dir / "b.json").string()}), dir,
                             "u/appearance.json.tmp.", 1, false);
    ASSERT_GT(first.pid, 0) << "the import never reached its appearance";
    Child second = spawn(row.core ? std::vector<std::string>{child_path().string(), "start", shared(),
                                                             (dir / "u").string()}
                                  : settings_tool(dir, {"get", "llm_rerank/max_candidates"}));
    EXPECT_TRUE(run_to_end(second, 60s)) << second.text;
    EXPECT_TRUE(fs::exists(dir / "u/.zavo_backup_import"))
        << "a second start undid an import still running";
    if (finishes) {
      ::kill(first.pid, SIGCONT);
      EXPECT_TRUE(run_to_end(first, 60s)) << first.text;
    } else {
      kill_child(first);
    }
    EXPECT_EQ(settings_parts(dir), finishes ? "111" : "000")
        << "settings, mapping, appearance (1: the imported backup)";
    EXPECT_EQ(files_named(dir / "u", {".zavo_backup_import", ".tmp", ".appearance.json."}), "");
  }
#endif
}

// An input method already running when an import is killed, and the settings program undoes it:
// the input method goes back to the settings before the import as it picks up any change.
TEST_F(Durability, RunningCoreFollowsAnUndoneSettingsImport) {
#ifndef ZAVO_DURABILITY_SETTINGS_TOOL
  GTEST_SKIP() << "the settings program is not built";
#else
  const fs::path dir = root_ / "running";
  prepare_settings_backup(dir);
  deploy_into(dir / "u");
  Child core = spawn({child_path().string(), "watch", shared(), (dir / "u").string(),
                      "llm_rerank/max_candidates"},
                     true);
  ASSERT_TRUE(read_until(core, "value=7\n", 120s)) << core.text;
  // Settings and mapping written, the appearance not yet: its temporary in the folder itself, not
  // the copy the import keeps first in ".zavo_backup_import.tmp".
  Child import = stopped_at(settings_tool(dir, {"import", (dir / "b.json").string()}), dir,
                            "u/appearance.json.tmp.", 1, false);
  ASSERT_GT(import.pid, 0) << "the import never reached its appearance";
  core.text.clear();
  EXPECT_TRUE(read_until(core, "value=12\n", 20s)) << "the running core never saw the import";
  kill_child(import);
  Child store = spawn(settings_tool(dir, {"get", "llm_rerank/max_candidates"}));
  EXPECT_TRUE(run_to_end(store, 60s)) << store.text;
  EXPECT_NE(store.text.find("llm_rerank/max_candidates=7"), std::string::npos) << store.text;
  core.text.clear();
  EXPECT_TRUE(read_until(core, "value=7\n", 20s))
      << "the running core kept the undone import: " << core.text.substr(0, 200);
  kill_child(core);
  EXPECT_EQ(files_named(dir / "u", {".zavo_backup_import"}), "");
#endif
}

// A theme archive of font size 19 at t.zip.
void make_theme_archive(const fs::path& dir) {
  write_file(dir / "src/appearance.json",
             "{\"zavoThemeVersion\": 1, \"fontSize\": 19, \"decorationsEnabled\": true, "
             "\"frameMode\": \"whole\", \"backgroundImage\": \"\", \"widgetImage\": \"\", "
             "\"framePieces\": {}}");
  fs::create_directories(dir / "src/skins");
  fs::create_directories(dir / "u");
  const std::string cmd = "cd '" + (dir / "src").string() + "' && zip -q -X -r ../t.zip appearance.json skins";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  fs::remove_all(dir / "src");
}

// The gallery's theme folders: whole ones of t.zip, and the names of torn and hidden ones.
struct ThemeFolders {
  int whole = 0;
  std::string torn, hidden;
};
ThemeFolders theme_folders(const fs::path& dir) {
  ThemeFolders f;
  std::error_code ec;
  for (fs::directory_iterator it(dir / "u/gallery/themes", ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!it->is_directory()) continue;
    if (name.rfind(".", 0) == 0) {
      f.hidden += name + " ";
    } else if (!fs::exists(it->path() / "meta.json") ||
               read_text(it->path() / "appearance.json").find("19") == std::string::npos) {
      f.torn += name + " ";
    } else {
      ++f.whole;
    }
  }
  return f;
}

#ifdef ZAVO_DURABILITY_THEME_TOOL
std::vector<std::string> theme_import(const fs::path& dir) {
  return {ZAVO_DURABILITY_THEME_TOOL, "import", (dir / "t.zip").string(), "--data", (dir / "u").string()};
}
#endif

// A theme import builds the theme's folder in the gallery: killed part way, the next import
// finds every listed folder whole, and nothing half made or of scratch stays.
TEST_F(Durability, KillPointsImportingATheme) {
#ifndef ZAVO_DURABILITY_THEME_TOOL
  GTEST_SKIP() << "the theme program is not built";
#else
  kill_table({"theme import", make_theme_archive, theme_import,
              [](const fs::path& dir) { return dir / "u"; },
              [&](const fs::path& dir) {
                Outcome o;
                Child c = spawn(theme_import(dir));
                if (!run_to_end(c, 60s)) o.lost = "the next import fails: " + c.text;
                const ThemeFolders f = theme_folders(dir);
                o.leftovers = f.hidden;
                o.torn = f.torn;
                // The killed import's theme, when it was whole, and the next one's.
                if (f.whole < 1 || f.whole > 2) o.lost += std::to_string(f.whole) + " whole themes ";
                return o;
              },
              20});
#endif
}

// A theme import in a second process, which sweeps what killed imports left, leaves the scratch
// folder of one running in the first alone; once that one is killed, the next import sweeps it.
TEST_F(Durability, SecondProcessDuringAThemeImport) {
#ifndef ZAVO_DURABILITY_THEME_TOOL
  GTEST_SKIP() << "the theme program is not built";
#else
  for (const bool finishes : {true, false}) {
    SCOPED_TRACE(finishes ? "the import finishes" : "the import is killed");
    const fs::path dir = root_ / (finishes ? "theme_finishes" : "theme_killed");
    make_theme_archive(dir);
    ASSERT_TRUE(fs::exists(dir / "t.zip"));
    // Its scratch folder filled but for the meta, which waits to be linked in.
    Child first = stopped_at(theme_import(dir), dir / "u", "meta.json", 1, false);
    ASSERT_GT(first.pid, 0) << "the import never wrote its meta";
    const std::string scratch = theme_folders(dir).hidden;
    ASSERT_NE(scratch, "");
    Child second = spawn(theme_import(dir));
    EXPECT_TRUE(run_to_end(second, 60s)) << second.text;
    EXPECT_EQ(theme_folders(dir).hidden, scratch)
        << "a second import swept the scratch folder of one still running";
    if (finishes) {
      ::kill(first.pid, SIGCONT);
      EXPECT_TRUE(run_to_end(first, 60s)) << first.text;
    } else {
      kill_child(first);
    }
    Child third = spawn(theme_import(dir));
    EXPECT_TRUE(run_to_end(third, 60s)) << third.text;
    const ThemeFolders f = theme_folders(dir);
    EXPECT_EQ(f.whole, finishes ? 3 : 2);
    EXPECT_EQ(f.torn, "");
    EXPECT_EQ(f.hidden, "") << "left after the next import";
  }
#endif
}

// Putting back a word the cold word store drops rewrites its file: killed part way, the next
// start finds the old list or the new one, and no temporary file of it.
TEST_F(Durability, KillPointsRestoringAColdWord) {
  const std::string old_list = "drop\t甲乙\ndrop\t丙丁\nhide\t戊己\twu ji\n";
  const std::string new_list = "drop\t丙丁\nhide\t戊己\twu ji\n";
  kill_table({"cold words",
              [&](const fs::path& dir) {
                ASSERT_GT(check(dir), 0u);
                write_file(dir / "zavo/cold_word_drop.tsv", old_list);
              },
              [&](const fs::path& dir) {
                return std::vector<std::string>{child_path().string(), "cold", shared(), dir.string(),
                                                "甲乙"};
              },
              [](const fs::path& dir) { return dir / "zavo"; },
              [&](const fs::path& dir) {
                Outcome o;
                const std::string text = read_text(dir / "zavo/cold_word_drop.tsv");
                if (text != old_list && text != new_list) o.torn = "the list holds \"" + text + "\"";
                std::string out;
                if (check(dir, &out) == 0) o.lost = "no candidates at the next start:\n" + out;
                o.leftovers = files_named(dir / "zavo", {"cold_word_drop.tsv."});
                return o;
              },
              0, "cold_word_drop"});
}

// Device sync's first start makes this device's identity key, and changing a paired device's
// options rewrites the list of devices: killed part way, the next start keeps the key it finds
// (a new one would break every pairing), lists the device, and leaves no temporary file.
TEST_F(Durability, KillPointsStartingSync) {
  // A paired device: its id is the digest of its public key.
  unsigned char pub[32];
  for (int i = 0; i < 32; ++i) pub[i] = static_cast<unsigned char>(0x11 + i);
  unsigned char digest[8];
  ASSERT_EQ(crypto_generichash(digest, sizeof digest, pub, sizeof pub, nullptr, 0), 0);
  auto hex = [](const unsigned char* b, size_t n) {
    static const char* d = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < n; ++i) out += std::string{d[b[i] >> 4], d[b[i] & 15]};
    return out;
  };
  const std::string peer = "zv" + hex(digest, sizeof digest);
  auto whole_key = [](const std::string& text) {
    return std::regex_match(text, std::regex("[0-9a-f]{64}\n"));
  };
  kill_table({"sync start",
              [&](const fs::path& dir) {
                ASSERT_GT(check(dir), 0u);
                write_file(dir / "zavo_sync/peers.tsv",
                           peer + "\tpeer\tlinux\t" + hex(pub, sizeof pub) + "\t0\thost\t1\t0\t0\t\t\t\t1\t1\t\t1\n");
              },
              [&](const fs::path& dir) {
                return std::vector<std::string>{child_path().string(), "sync", shared(), dir.string(),
                                                peer, "{\"userdb\":true}"};
              },
              [](const fs::path& dir) { return dir / "zavo_sync"; },
              [&](const fs::path& dir) {
                Outcome o;
                const fs::path key = dir / "zavo_sync/identity.key";
                const bool had_key = fs::exists(key);
                const std::string key_text = read_text(key);
                if (had_key && !whole_key(key_text)) o.torn += "identity.key holds \"" + key_text + "\" ";
                Child c = spawn({child_path().string(), "sync", shared(), dir.string()});
                if (!run_to_end(c, 60s)) o.lost += "the next start of sync fails: " + c.text + " ";
                if (c.text.find("\"id\":\"zv") == std::string::npos || c.text.find("\"error\"") != std::string::npos)
                  o.lost += "no identity at the next start: " + c.text + " ";
                if (had_key && read_text(key) != key_text) o.lost += "the identity key was replaced ";
                if (!std::regex_search(c.text, std::regex("\"id\":\"" + peer + "\"[^}]*\"userdb\":(true|false)")))
                  o.lost += "the paired device is not listed: " + c.text + " ";
                o.leftovers = files_named(dir / "zavo_sync", {".tmp", ".bad"});
                return o;
              }});
}

// The settings program's model library: the selection, the grammar model it imports and the
// patch that switches that off. Killed part way, each is the old one or the new one, the next
// call goes through, and nothing of the killed one stays.
TEST_F(Durability, KillPointsWritingTheModelLibrary) {
#ifndef ZAVO_DURABILITY_MODELS_CHILD
  GTEST_SKIP() << "the settings program's model library is not built";
#else
  const std::string model = "m-" + std::string(40, 'a');
  const std::string old_grammar(1 << 20, 'o'), new_grammar(1 << 20, 'n');
  auto command = [model](const fs::path& dir) {
    return std::vector<std::string>{ZAVO_DURABILITY_MODELS_CHILD, (dir / "u").string(),
                                    (dir / "new.gram").string(), model};
  };
  kill_table({"model library",
              [&](const fs::path& dir) {
                write_file(dir / "u/zavo.gguf", "GGUF legacy");
                write_file(dir / "u/zavo.vocab.txt", "legacy-vocab");
                write_file(dir / "u/.zavo-models" / model / "zavo.gguf", "GGUF managed");
                write_file(dir / "u/.zavo-models" / model / "zavo.vocab.txt", "managed-vocab");
                write_file(dir / "u/.zavo-models/selection", "legacy\n");
                write_file(dir / "u/wanxiang-lts-zh-hans.gram", old_grammar);
                write_file(dir / "new.gram", new_grammar);
              },
              command, [](const fs::path& dir) { return dir / "u"; },
              [&](const fs::path& dir) {
                Outcome o;
                const std::string selection = read_text(dir / "u/.zavo-models/selection");
                if (selection != "legacy\n" && selection != model + "\n")
                  o.torn += "the selection holds \"" + selection + "\" ";
                const std::string grammar = read_text(dir / "u/wanxiang-lts-zh-hans.gram");
                if (grammar != old_grammar && grammar != new_grammar)
                  o.torn += "the grammar model is " + std::to_string(grammar.size()) + " bytes of neither ";
                const fs::path patch = dir / "u/zavo_grammar.yaml";
                if (fs::exists(patch) && read_text(patch).find("\n") == std::string::npos)
                  o.torn += "the grammar patch holds \"" + read_text(patch) + "\" ";
                Child c = spawn(command(dir));
                if (!run_to_end(c, 60s)) o.lost = "the next call fails: " + c.text;
                o.leftovers = files_named(dir / "u", {".tmp", ".import-"});
                return o;
              }});
#endif
}

// A log file's first append makes it: it is on the disk, with its folder entry, once the
// append returns, and the next start finds it whole.
TEST_F(Durability, KillPointsBeginningALog) {
  Writer w{"log",
           [&](const fs::path& dir) {
             ASSERT_GT(check(dir), 0u);
             std::error_code ec;
             fs::remove(dir / "recent_words.tsv", ec);
           },
           [&](const fs::path& dir) {
             return std::vector<std::string>{child_path().string(), "word", shared(), dir.string()};
           },
           [](const fs::path& dir) { return dir; },
           [&](const fs::path& dir) {
             Outcome o = next_start(dir);
             const std::string text = read_text(dir / "recent_words.tsv");
             if (!text.empty() && text.back() != '\n') o.torn = "recent_words.tsv holds \"" + text + "\"";
             return o;
           },
           0, "recent_words.tsv"};
  w.flushes_new_files = true;
  kill_table(w);
}

// ---- a full disk ----

// A start that cannot open the user dictionary for want of room must not cost it: librime's
// recovery set it aside and began an empty one, and 语言 came before the taught 预言 for good.
// A dictionary set aside all the same (an earlier version) is merged back at a start with room.
TEST_F(Durability, FullDiskStartKeepsLearnedWords) {
  if (!private_mounts()) GTEST_SKIP() << "no user namespace to mount a small file system in";
  const fs::path base = deployed("taught");
  std::string out;
  for (int i = 0; i < 2; ++i) ASSERT_NE(first_at_next_start(base, "yuyan", "预言", &out), "") << out;
  ASSERT_EQ(first_at_next_start(base, "yuyan", {}, &out), "预言") << out;
  const struct {
    const char* what;
    int free_kib;  // -1: set aside before this start, room enough
  } rows[] = {{"0 KiB free", 0}, {"16 KiB free", 16}, {"set aside by an earlier start", -1}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    const fs::path user = copy_of(base, "taught_copy");
    std::string full;
    if (row.free_kib < 0) {
      fs::rename(user / "rime_ice.userdb", user / "rime_ice.userdb.old");
    } else {
      full = on_full_disk(user, row.free_kib,
                          {child_path().string(), "check", shared(), user.string(), export_of(user)});
      EXPECT_EQ(exit_of(full), 0) << full;
      // Kept, not set aside for the next start to merge back.
      EXPECT_TRUE(fs::is_directory(user / "rime_ice.userdb")) << full;
      EXPECT_FALSE(fs::exists(user / "rime_ice.userdb.old")) << full;
      EXPECT_NE(full.find("it is kept as it is"), std::string::npos) << full;
    }
    EXPECT_EQ(first_at_next_start(user, "yuyan", {}, &out), "预言") << full << "\n" << out;
    EXPECT_FALSE(fs::exists(user / "rime_ice.userdb.old")) << out;
  }
}

// Damage that LevelDB reports as an I/O error was kept as a passing failure at every start, and
// learning stopped for good. With room and nobody else holding it, it is mended (or set aside
// and merged back): the taught word stays first, and a word taught now is learned.
TEST_F(Durability, DamagedUserDictionaryLearnsAgain) {
  const fs::path base = deployed("damaged");
  std::string out;
  for (int i = 0; i < 2; ++i) ASSERT_NE(first_at_next_start(base, "yuyan", "预言", &out), "") << out;
  ASSERT_EQ(first_at_next_start(base, "yuyan", {}, &out), "预言") << out;
  const std::string plain = first_at_next_start(base, "shiyan", {}, &out);
  ASSERT_NE(plain, "") << out;
  const struct {
    const char* what;
    std::function<void(const fs::path&)> damage;
    bool keeps_words;
  } rows[] = {
      {"LOCK a folder", [](const fs::path& db) {
         fs::remove(db / "LOCK");
         fs::create_directory(db / "LOCK");
       }, true},
      {"CURRENT a folder", [](const fs::path& db) {
         fs::remove(db / "CURRENT");
         fs::create_directories(db / "CURRENT/x");
       }, true},
      {"the dictionary a file", [](const fs::path& db) {
         fs::remove_all(db);
         write_file(db, "not a dictionary\n");
       }, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    const fs::path user = copy_of(base, "damaged_copy");
    row.damage(user / "rime_ice.userdb");
    std::string first;
    EXPECT_GT(check(user, &first), 0u) << first;
    if (row.keeps_words) EXPECT_EQ(first_at_next_start(user, "yuyan", {}, &out), "预言") << first << out;
    // 试验 is not the first for shiyan untaught; taught twice it is.
    const std::string other = plain == "试验" ? "实验" : "试验";
    for (int i = 0; i < 2; ++i) first_at_next_start(user, "shiyan", other, &out);
    EXPECT_EQ(first_at_next_start(user, "shiyan", {}, &out), other) << first << out;
    EXPECT_FALSE(fs::exists(user / "rime_ice.userdb.old")) << out;
  }
}

// The mend of a CURRENT made a folder removed it, then ran LevelDB's repair: a kill between the
// two left the tables without CURRENT, the next start's open made an empty dictionary over them,
// and every taught word was gone for good. A kill at any of its operations loses none.
TEST_F(Durability, KillPointsMendingACurrentFolder) {
  Writer w{"current mend",
           [&](const fs::path& dir) {
             deploy_into(dir);
             std::string out;
             for (int i = 0; i < 2; ++i) first_at_next_start(dir, "yuyan", "预言", &out);
             ASSERT_EQ(first_at_next_start(dir, "yuyan", {}, &out), "预言") << out;
             const fs::path db = dir / "rime_ice.userdb";
             fs::remove(db / "CURRENT");
             fs::create_directories(db / "CURRENT/x");
           },
           [&](const fs::path& dir) {
             return std::vector<std::string>{child_path().string(), "first", shared(),
                                             dir.string(), "yuyan"};
           },
           [](const fs::path& dir) { return dir / "rime_ice.userdb"; },
           [&](const fs::path& dir) {
             // The next start mends what the kill left; the one after it has the words.
             Outcome o = next_start(dir);
             std::string out;
             const std::string first = first_at_next_start(dir, "yuyan", {}, &out);
             if (first != "预言") o.lost += "预言 is not first (" + first + "):\n" + out;
             return o;
           },
           30};
  kill_table(w);
}

// The words in the user dictionary, as a start exports them.
std::set<std::string> learned_at_next_start(Durability& t, const fs::path& user, std::string* out) {
  std::set<std::string> learned;
  t.check_start(user, out);
  std::istringstream rows(read_text(t.export_path(user)));
  for (std::string row; std::getline(rows, row);)
    if (!row.empty() && row[0] != '#') learned.insert(row.substr(0, row.find('\t')));
  return learned;
}

// Every word of a typing child's journal committed a second or more before its kill is among
// the learned; the number of words checked.
int expect_journal_learned(const fs::path& journal, const std::set<std::string>& learned,
                           int64_t killed_ms) {
  int checked = 0;
  std::istringstream lines(read_text(journal));
  for (std::string line; std::getline(lines, line);) {
    const size_t tab = line.find('\t');
    if (tab == std::string::npos || std::stoll(line.substr(0, tab)) > killed_ms - 1000) continue;
    ++checked;
    EXPECT_TRUE(learned.count(line.substr(tab + 1))) << line.substr(tab + 1) << " is not learned";
  }
  return checked;
}

// A lock call that failed with ENOLCK (a network home whose lock service is down) was taken for
// damage, and the repair ran on the dictionary a live core had open: its log and manifest went
// to lost/, and every word it learned afterwards was lost. The dictionary is kept as it is.
TEST_F(Durability, LockFailureKeepsTheDictionaryAndALiveCoresWords) {
  const fs::path user = deployed("enolck");
  std::string out;
  for (int i = 0; i < 2; ++i) ASSERT_NE(first_at_next_start(user, "yuyan", "预言", &out), "") << out;
  const fs::path journal = root_ / "enolck_journal.txt";
  Child live = spawn({child_path().string(), "type", shared(), user.string(), journal.string()}, true);
  ASSERT_TRUE(read_until(live, "ready\n", 120s)) << live.text;
  Child other = spawn({child_path().string(), "check", shared(), user.string(), export_of(user)},
                      false,
                      {{"LD_PRELOAD", ZAVO_DURABILITY_KILL_LIB},
                       {"ZAVO_KILL_DIR", (user / "rime_ice.userdb").string()},
                       {"ZAVO_FAIL_LOCK", "1"}});
  EXPECT_TRUE(run_to_end(other, 150s)) << other.text;
  EXPECT_NE(other.text.find("No locks available"), std::string::npos) << other.text;
  EXPECT_NE(other.text.find("it is kept as it is"), std::string::npos) << other.text;
  EXPECT_FALSE(fs::exists(user / "rime_ice.userdb/lost")) << other.text;
  std::this_thread::sleep_for(3s);  // the live core learns on
  // It pauses up to three seconds between words: one journaled, and a second for it to be
  // learned.
  for (int i = 0; i < 300 && read_text(journal).empty(); ++i) std::this_thread::sleep_for(100ms);
  std::this_thread::sleep_for(1500ms);
  kill_child(live);
  const int64_t killed_ms = now_ms();
  const auto learned = learned_at_next_start(*this, user, &out);
  EXPECT_TRUE(learned.count("预言")) << out;
  EXPECT_GT(expect_journal_learned(journal, learned, killed_ms), 0);
}

// Two starts on one damaged dictionary, the first paused between its look and its mend: the
// second moved the damaged file aside and learned in a new dictionary, then the first moved that
// live one aside too (deleting the file kept before), and the second's word was lost. One mends
// under the lock while the other waits and looks again: no word goes, and every damaged file
// is kept.
TEST_F(Durability, TwoStartsOnOneDamagedDictionaryLoseNoWord) {
  const fs::path user = deployed("two_mends");
  const fs::path db = user / "rime_ice.userdb";
  fs::remove_all(db);
  write_file(db, "the second damage\n");
  write_file(user / "rime_ice.userdb.damaged", "the first damage\n");
  // Stopped just before it moves the damaged file aside.
  Child first = stopped_at({child_path().string(), "first", shared(), user.string(), "yuyan"},
                           user, ".damaged", 1, false);
  ASSERT_GT(first.pid, 0) << "the first start did not reach the mend";
  Child second = spawn({child_path().string(), "check", shared(), user.string(), export_of(user)});
  // Long enough for the second to reach its own look.
  std::this_thread::sleep_for(4s);
  ::kill(first.pid, SIGCONT);
  EXPECT_TRUE(run_to_end(first, 150s)) << first.text;
  EXPECT_TRUE(run_to_end(second, 150s)) << second.text;
  // What the starts after them teach is learned.
  std::string out;
  for (int i = 0; i < 2; ++i) first_at_next_start(user, "shiyan", "实验", &out);
  EXPECT_TRUE(learned_at_next_start(*this, user, &out).count("实验")) << first.text << second.text << out;
  // Kept, each once, and nothing else moved aside (a live dictionary among them).
  std::set<std::string> kept;
  int aside = 0;
  for (const auto& e : fs::directory_iterator(user)) {
    if (e.path().filename().string().find(".damaged") == std::string::npos) continue;
    ++aside;
    if (e.is_regular_file()) kept.insert(read_text(e.path()));
  }
  EXPECT_EQ(aside, 2) << first.text << second.text;
  EXPECT_TRUE(kept.count("the first damage\n")) << first.text << second.text;
  EXPECT_TRUE(kept.count("the second damage\n")) << first.text << second.text;
}

// Two starts on one damaged dictionary, the first paused while the second mends it and a live
// core opens it and types: paused before it takes the mend lock (only its look again under the
// lock tells it the dictionary is whole now, and held), or after its look again, about to move
// the damage aside (the lock keeps the second from mending meanwhile). Without them the first
// took the live core's dictionary for damage and repaired it under that core: its log went to
// lost/, and the words it typed after were lost. It must leave the dictionary in place, its LOCK
// held by the live core, and move nothing of it aside.
TEST_F(Durability, TwoStartsLeaveALiveCoresMendedDictionaryAlone) {
  struct Row {
    const char* pause;
    const char* match;  // the first start stops just before its first operation on this
  } rows[] = {{"before the mend lock", "userdb_mend.lock"}, {"before the move aside", ".damaged"}};
  int n = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.pause);
    const std::string tag = "live_mend_" + std::to_string(n++);
    const fs::path user = deployed(tag);
    const fs::path db = user / "rime_ice.userdb";
    fs::remove_all(db);
    write_file(db, "the second damage\n");
    write_file(user / "rime_ice.userdb.damaged", "the first damage\n");
    Child first = stopped_at({child_path().string(), "first", shared(), user.string(), "yuyan"},
                             user, row.match, 1, false);
    ASSERT_GT(first.pid, 0) << "the first start did not reach the pause";
    Child second = spawn({child_path().string(), "check", shared(), user.string(), export_of(user)});
    // A core that opens the dictionary damaged learns nothing until its next start: the live
    // one starts once the dictionary is mended, with the first still paused if the lock let the
    // second mend meanwhile.
    const fs::path journal = root_ / (tag + "_journal.txt");
    const std::vector<std::string> typing = {child_path().string(), "type", shared(),
                                             user.string(), journal.string()};
    Child live;
    const bool second_ended = read_until(second, "start_ms=", 10s);
    if (second_ended) EXPECT_TRUE(run_to_end(second, 150s)) << second.text;
    if (second_ended && fs::is_directory(db)) {
      live = spawn(typing, true);
      ASSERT_TRUE(read_until(live, "ready\n", 120s)) << live.text;
    }
    ::kill(first.pid, SIGCONT);
    EXPECT_TRUE(run_to_end(first, 150s)) << first.text;
    if (!second_ended) EXPECT_TRUE(run_to_end(second, 150s)) << second.text;
    if (live.pid < 0) {
      live = spawn(typing, true);
      ASSERT_TRUE(read_until(live, "ready\n", 120s)) << live.text;
    }
    // The live core types on: a word of it journaled, and a second for it to be learned.
    for (int i = 0; i < 300 && read_text(journal).empty(); ++i) std::this_thread::sleep_for(100ms);
    std::this_thread::sleep_for(1500ms);
    struct flock held {};
    held.l_type = F_WRLCK;
    held.l_whence = SEEK_SET;
    const int fd = ::open((db / "LOCK").c_str(), O_RDWR | O_CLOEXEC);
    EXPECT_GE(fd, 0) << first.text;
    if (fd >= 0) {
      EXPECT_EQ(::fcntl(fd, F_GETLK, &held), 0);
      EXPECT_EQ(held.l_type, F_WRLCK) << "the dictionary in place is not the live core's\n"
                                      << first.text << second.text;
      EXPECT_EQ(held.l_pid, live.pid);
      ::close(fd);
    }
    EXPECT_FALSE(fs::exists(user / "rime_ice.userdb.old")) << first.text << second.text;
    // A repair under the live core: its log went there, and what it writes after.
    EXPECT_FALSE(fs::exists(db / "lost")) << first.text << second.text;
    kill_child(live);
    const int64_t killed_ms = now_ms();
    std::string out;
    EXPECT_GT(expect_journal_learned(journal, learned_at_next_start(*this, user, &out), killed_ms),
              0)
        << out;
    std::set<std::string> kept;
    for (const auto& e : fs::directory_iterator(user))
      if (e.path().filename().string().find(".damaged") != std::string::npos)
        kept.insert(e.is_regular_file() ? read_text(e.path()) : "a folder");
    EXPECT_EQ(kept, (std::set<std::string>{"the first damage\n", "the second damage\n"}))
        << first.text << second.text;
  }
}

// A set-aside dictionary that cannot be read now (another process holds its lock) stays, words
// and all, for a later start: one start with room must not drop it.
TEST_F(Durability, UnreadableSetAsideDictionaryIsKept) {
  const fs::path user = deployed("aside_held");
  std::string out;
  for (int i = 0; i < 2; ++i) ASSERT_NE(first_at_next_start(user, "yuyan", "预言", &out), "") << out;
  const fs::path old = user / "rime_ice.userdb.old";
  fs::rename(user / "rime_ice.userdb", old);
  const int fd = ::open((old / "LOCK").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  ASSERT_EQ(::fcntl(fd, F_SETLK, &lock), 0);
  EXPECT_GT(check(user, &out), 0u) << out;
  ::close(fd);
  EXPECT_TRUE(fs::is_directory(old)) << out;
  EXPECT_NE(out.find("kept for a later start"), std::string::npos) << out;
  EXPECT_EQ(first_at_next_start(user, "yuyan", {}, &out), "预言") << out;
  EXPECT_FALSE(fs::exists(old)) << out;
}

// A kill at the end of a merge-back left an empty set-aside folder, logged at every start.
TEST_F(Durability, EmptySetAsideDictionaryGoes) {
  const fs::path user = deployed("aside_empty");
  fs::create_directory(user / "rime_ice.userdb.old");
  std::string out;
  EXPECT_GT(check(user, &out), 0u) << out;
  EXPECT_FALSE(fs::exists(user / "rime_ice.userdb.old")) << out;
}

// A repair killed after it moved the whole build aside left build/ missing: the next start
// puts that build back as it was, without rebuilding it.
TEST_F(Durability, WholeBuildSetAsideComesBackUnchanged) {
  const fs::path user = deployed("aside_whole");
  std::map<std::string, fs::file_time_type> before;
  for (const auto& e : fs::directory_iterator(user / "build"))
    before[e.path().filename().string()] = e.last_write_time();
  ASSERT_FALSE(before.empty());
  fs::rename(user / "build", user / "zavo/build_aside");
  std::string out;
  EXPECT_GT(check(user, &out), 0u) << out;
  std::map<std::string, fs::file_time_type> after;
  for (const auto& e : fs::directory_iterator(user / "build"))
    if (before.count(e.path().filename().string()))
      after[e.path().filename().string()] = e.last_write_time();
  EXPECT_TRUE(after == before) << out;
  EXPECT_FALSE(fs::exists(user / "zavo/build_aside"));
}

// A source of its own for rime_ice: the shared one with another version and, with `words`,
// that many generated twelve-character words besides (赵赵赵赵周赵赵赵冯赵赵赵 and
// 赵钱孙李周王韩吴冯王韩吴 among them, at a high weight).
std::string own_source(int words) {
  std::string source = read_text(fs::path(Durability::shared_dir()) / "rime_ice.dict.yaml");
  const size_t at = source.find("version:");
  if (at == std::string::npos) return {};
  source.replace(at, source.find('\n', at) - at, "version: \"0.2." + std::to_string(words) + "\"");
  static const char* const kHan[] = {"赵", "钱", "孙", "李", "周", "吴", "郑", "王",
                                     "冯", "陈", "褚", "卫", "蒋", "沈", "韩", "杨"};
  static const char* const kPin[] = {"zhao", "qian", "sun", "li",  "zhou", "wu",   "zheng", "wang",
                                     "feng", "chen", "chu", "wei", "jiang", "shen", "han",  "yang"};
  // Twelve characters each: the words' text is most of what the table grows by.
  for (int n = 0; n < words; ++n) {
    std::string text, code;
    for (int i = 0; i < 12; ++i) {
      const int d = i < 4 ? n >> (4 * i) & 15 : (n * 7 + i) >> (4 * (i % 4)) & 15;
      text += kHan[d];
      code += std::string(i ? " " : "") + kPin[d];
    }
    source += text + "\t" + code + "\t" + (n == 0x3210 || n == 0 ? "100000" : "1") + "\n";
  }
  return source;
}

uint64_t build_kib(const fs::path& user) {
  uint64_t bytes = 0;
  for (const auto& e : fs::directory_iterator(user / "build"))
    if (e.is_regular_file()) bytes += e.file_size();
  return bytes / 1024;
}

// librime maps a rebuilt table at its full size; on a disk that cannot back it the start died of
// SIGBUS, with a few KiB free and with megabytes free when the sources grew past the build in
// place. It keeps that build, says why, and rebuilds once there is room.
TEST_F(Durability, FullDiskRebuildRaisesNoSignal) {
  if (!private_mounts()) GTEST_SKIP() << "no user namespace to mount a small file system in";
  const fs::path base = deployed("rebuild");
  const struct {
    const char* what;
    int words;      // generated words added to the source
    int free_kib;   // -1: the build's size and a MiB
  } rows[] = {{"8 KiB free", 0, 8}, {"grown sources, the build and a MiB free", 60000, -1}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    const fs::path user = copy_of(base, "rebuild_copy");
    const std::string source = own_source(row.words);
    ASSERT_FALSE(source.empty());
    write_file(user / "rime_ice.dict.yaml", source);
    const int free_kib = row.free_kib >= 0 ? row.free_kib : static_cast<int>(build_kib(user)) + 1024;
    const std::string full = on_full_disk(
        user, free_kib, {child_path().string(), "check", shared(), user.string(), export_of(user)});
    EXPECT_EQ(exit_of(full), 0) << full;
    EXPECT_NE(full.find("candidates="), std::string::npos) << full;
    EXPECT_NE(full.find("waits for room"), std::string::npos) << full;
    std::string out;
    EXPECT_GT(check(user, &out), 0u) << out;
    EXPECT_EQ(out.find("waits for room"), std::string::npos) << out;
    if (row.words > 0)
      EXPECT_EQ(first_at_next_start(user, "zhaoqiansunlizhouwanghanwufengwanghanwu", {}, &out),
                "赵钱孙李周王韩吴冯王韩吴")
          << out;
  }
}

// What the compiled tables in build/ hold, by name.
std::map<std::string, size_t> compiled_tables(const fs::path& user) {
  std::map<std::string, size_t> out;
  std::error_code ec;
  for (fs::directory_iterator it(user / "build", ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (it->path().extension() == ".bin" || name.find(".building") != std::string::npos)
      out[name] = std::hash<std::string>()(read_text(it->path()));
  }
  return out;
}

// librime removed the table and prism in place before it built their successors; the
// reservation then failed and the start offered nothing, while the log said the build in place
// stayed. Short of room, whatever the rebuild is for, the build in place serves whole; once the
// room is back the rebuild is done.
TEST_F(Durability, FullDiskRebuildKeepsTheBuildInPlace) {
  if (!private_mounts()) GTEST_SKIP() << "no user namespace to mount a small file system in";
  const fs::path base = deployed("in_place");
  // The shipped folder as an update leaves it: its own dictionary has changed.
  const fs::path shipped = root_ / "shipped_update";
  fs::create_directories(shipped);
  for (const auto& e : fs::directory_iterator(shared()))
    if (e.path().filename() != "rime_ice.dict.yaml")
      fs::create_symlink(fs::absolute(e.path()), shipped / e.path().filename());
  write_file(shipped / "rime_ice.dict.yaml", own_source(1));
  enum Kind { kGrown, kShipped, kNewUser };
  const struct {
    const char* what;
    Kind kind;
    int free_kib;
    bool short_of_room;  // the rebuild cannot be done there
  } rows[] = {
      {"grown sources, 1.2 MiB free", kGrown, 1200, true},
      {"grown sources, 2 MiB free", kGrown, 2000, true},
      {"grown sources, 4 MiB free", kGrown, 4000, true},
      {"the shipped dictionary updated, 1.2 MiB free", kShipped, 1200, true},
      // Less than the margin librime's log and records need: not even tried.
      {"the shipped dictionary updated, 0.9 MiB free", kShipped, 900, true},
      {"the shipped dictionary updated, 2.6 MiB free", kShipped, 2600, false},
      {"a new user, 1.2 MiB free", kNewUser, 1200, true},
      {"a new user, 2.6 MiB free", kNewUser, 2600, false},
      {"a new user, 4.2 MiB free", kNewUser, 4200, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    fs::path user = root_ / "in_place_new";
    if (row.kind == kNewUser) {
      fs::remove_all(user);
      fs::create_directories(user);
    } else {
      user = copy_of(base, "in_place_copy");
    }
    if (row.kind == kGrown) write_file(user / "rime_ice.dict.yaml", own_source(60000));
    const std::string sh = row.kind == kGrown ? shared() : shipped.string();
    const auto before = compiled_tables(user);
    const std::string full =
        on_full_disk(user, row.free_kib, {child_path().string(), "word", sh, user.string()});
    if (row.kind != kNewUser || !row.short_of_room) {
      EXPECT_EQ(exit_of(full), 0) << full;
      EXPECT_NE(full.find("committed=你好\n"), std::string::npos) << full;
    }
    EXPECT_EQ(exit_of(full) < 128, true) << full;
    EXPECT_EQ(full.find("waits for room") != std::string::npos, row.short_of_room) << full;
    if (row.short_of_room) EXPECT_TRUE(compiled_tables(user) == before) << full;
    std::string left;
    for (const auto& [name, digest] : compiled_tables(user))
      if (name.find(".building") != std::string::npos) left += name + " ";
    EXPECT_EQ(left, "") << full;
    // Built with room: its new word is offered.
    std::string out;
    first_at_next_start(user, "zhaozhaozhaozhaozhouzhaozhaozhaofengzhaozhaozhao",
                        "赵赵赵赵周赵赵赵冯赵赵赵", &out, sh);
    EXPECT_NE(out.find("committed=赵赵赵赵周赵赵赵冯赵赵赵\n"), std::string::npos) << full << out;
  }
}

// A rebuild whose reservations fail (the room went to another writer) with more free than the
// build and its sources, but less than the room rule asks of a repair: the failure is taken for
// want of room, not for broken files; the build in place stays whole and serves, and once
// reservations work the rebuild is done.
TEST_F(Durability, FullDiskFailedReservationLeavesTheBuildWhole) {
  if (!private_mounts()) GTEST_SKIP() << "no user namespace to mount a small file system in";
  const fs::path user = deployed("reserve_fails");
  write_file(user / "rime_ice.dict.yaml", own_source(100));
  const auto before = compiled_tables(user);
  const std::string full = on_full_disk(
      user, 6000,
      {"/usr/bin/env", std::string("LD_PRELOAD=") + ZAVO_DURABILITY_KILL_LIB,
       "ZAVO_KILL_DIR=" + (user / "build").string(), "ZAVO_FAIL_FALLOCATE=1",
       child_path().string(), "word", shared(), user.string()});
  EXPECT_EQ(exit_of(full), 0) << full;
  EXPECT_NE(full.find("committed=你好\n"), std::string::npos) << full;
  EXPECT_NE(full.find("waits for room"), std::string::npos) << full;
  EXPECT_EQ(full.find("rebuilding"), std::string::npos) << full;
  EXPECT_TRUE(compiled_tables(user) == before) << full;
  std::string out;
  first_at_next_start(user, "zhaozhaozhaozhaozhouzhaozhaozhaofengzhaozhaozhao",
                      "赵赵赵赵周赵赵赵冯赵赵赵", &out);
  EXPECT_NE(out.find("committed=赵赵赵赵周赵赵赵冯赵赵赵\n"), std::string::npos) << full << out;
}

// A deploy that waits for room was reported done when librime's own run for a dictionary that
// did not open ended: the state went idle and the marker of an unfinished rebuild went, so the
// next start with room skipped the full rebuild. A rebuild that fits was refused for want of
// the whole build's size; and one that waited ran only when asked again. (The filler shrinks
// three seconds into the start.)
TEST_F(Durability, FullDiskDeployWaitsAndResumes) {
  if (!private_mounts()) GTEST_SKIP() << "no user namespace to mount a small file system in";
  const fs::path base = deployed("waits");
  const struct {
    const char* what;
    bool first_build;    // a new user
    int free_kib;
    bool space_returns;
    int deploy;          // the state the start ends in
    bool marker;         // the marker of an unfinished rebuild is there after it
    bool typing = false;  // a commit every second while it waits
  } rows[] = {
      {"no room", false, 0, false, ZAVO_DEPLOY_FAILED, true},
      {"no room, then room", false, 0, true, ZAVO_DEPLOY_IDLE, false},
      // Every commit's flush began the wait for room again.
      {"no room, then room, a commit every second", false, 0, true, ZAVO_DEPLOY_IDLE, false, true},
      // Less than four times the sources, which was asked for; the build takes less.
      {"a first build that fits", true, 5000, false, ZAVO_DEPLOY_IDLE, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    fs::path user = root_ / "waits_new";
    if (row.first_build) {
      fs::remove_all(user);
      fs::create_directories(user);
      // The small file system is made a little larger than what the folder holds; this gives
      // back 2 MiB once it is mounted.
      write_file(user / ".ballast", std::string(2u << 20, 'x'));
    } else {
      user = copy_of(base, "waits_copy");
      write_file(user / "zavo/maintenance_unfinished", "started=1\n");
    }
    write_file(user / "rime_ice.dict.yaml", own_source(1));
    std::vector<std::string> args = {child_path().string(), "await", shared(), user.string(),
                                     "zhaozhaozhaozhaozhouzhaozhaozhaofengzhaozhaozhao",
                                     row.deploy == ZAVO_DEPLOY_IDLE ? "60" : "8"};
    // Room comes back 3 s in: resumed within 10 s of that.
    if (row.typing) args.back() = "13", args.push_back("typing");
    int free_kib = row.free_kib;
    if (row.space_returns) {
      args.insert(args.begin(), {"/bin/sh", "-c",
                                 "\"$@\" & p=$!; sleep 3; : > \"$0/.fill\"; wait $p", user.string()});
    } else if (row.first_build) {
      args.insert(args.begin(), {"/bin/sh", "-c", "rm \"$0/.ballast\"; exec \"$@\"", user.string()});
      free_kib -= 2048;
    }
    const std::string full = on_full_disk(user, free_kib, args);
    EXPECT_EQ(exit_of(full), 0) << full;
    EXPECT_NE(full.find("deploy=" + std::to_string(row.deploy)), std::string::npos) << full;
    EXPECT_NE(full.find("deploy_after=" + std::to_string(row.deploy)), std::string::npos) << full;
    EXPECT_EQ(fs::exists(user / "zavo/maintenance_unfinished"), row.marker) << full;
    if (row.deploy == ZAVO_DEPLOY_IDLE)
      EXPECT_NE(full.find("first=赵赵赵赵周赵赵赵冯赵赵赵\n"), std::string::npos) << full;
  }
}

// An import whose composed words could not be written was listed as enabled and never offered:
// it is reported failed and left off, and enabling it once there is room composes it.
TEST_F(Durability, FullDiskImportIsReportedFailed) {
  if (!private_mounts()) GTEST_SKIP() << "no user namespace to mount a small file system in";
  const fs::path user = deployed("import");
  // Enough words that their composed list is past the room left.
  static const char* const kHan[] = {"赵", "钱", "孙", "李", "周", "吴", "郑", "王"};
  static const char* const kPin[] = {"zhao", "qian", "sun", "li", "zhou", "wu", "zheng", "wang"};
  std::string words;
  for (int n = 0; n < 2000; ++n) {
    const int d[4] = {n % 8, n / 8 % 8, n / 64 % 8, n / 512 % 8};
    words += std::string(kHan[d[0]]) + kHan[d[1]] + kHan[d[2]] + kHan[d[3]] + "\t" + kPin[d[0]] +
             " " + kPin[d[1]] + " " + kPin[d[2]] + " " + kPin[d[3]] + "\t9\n";
  }
  const std::string token = import_words(user, words, nullptr);
  ASSERT_FALSE(token.empty());
  const std::string options = "{\"id\":\"bigwords\",\"name\":\"大词库\",\"enabled\":true}";
  const std::string full = on_full_disk(
      user, 16, {child_path().string(), "commit", user.string(), shared(), token, options});
  EXPECT_NE(exit_of(full), 0) << full;
  auto listed = [&] {
    char* out = nullptr;
    zavo_dicts_list_json(user.c_str(), &out);
    const std::string list = out ? out : "";
    zavo_string_free(out);
    return list;
  };
  const std::regex enabled("\"id\":\"bigwords\"[^}]*\"enabled\":true");
  std::string list = listed();
  EXPECT_NE(list.find("{\"id\":\"bigwords\""), std::string::npos) << list;
  EXPECT_FALSE(std::regex_search(list, enabled)) << list;

  char* out = nullptr;
  EXPECT_EQ(zavo_dicts_update_json(user.c_str(), shared().c_str(), "bigwords", "{\"enabled\":true}",
                                   &out),
            0u);
  const std::string update = out ? out : "";
  zavo_string_free(out);
  EXPECT_EQ(update, "{\"compose\":\"ok\"}");
  list = listed();
  EXPECT_TRUE(std::regex_search(list, enabled)) << list;
  EXPECT_NE(read_text(user / "zavo_dicts/next.dict.yaml").find("赵钱孙李"), std::string::npos);
}

// ---- word lists of ordinary sizes ----

// A word list as people make them: `lines` four-character words, each two two-character words
// of the shipped table, with their readings and a weight. The same seed gives the same list.
std::vector<std::pair<std::string, std::string>> four_character_words(size_t lines, unsigned seed) {
  std::vector<std::pair<std::string, std::string>> pairs;  // text, reading
  std::istringstream table(read_text(fs::path(Durability::shared_dir()) / "pinyin_simp.dict.yaml"));
  std::set<std::string> seen;
  for (std::string row; std::getline(table, row);) {
    const size_t t1 = row.find('\t');
    const size_t t2 = t1 == std::string::npos ? t1 : row.find('\t', t1 + 1);
    if (t2 == std::string::npos || t1 != 6) continue;  // two characters of three bytes
    const std::string reading = row.substr(t1 + 1, t2 - t1 - 1);
    if (std::count(reading.begin(), reading.end(), ' ') != 1 || !seen.insert(row.substr(0, 6)).second)
      continue;
    pairs.emplace_back(row.substr(0, 6), reading);
  }
  std::mt19937 pick(seed);
  std::set<std::string> made;
  std::vector<std::pair<std::string, std::string>> words;
  while (words.size() < lines && !pairs.empty()) {
    const auto& a = pairs[pick() % pairs.size()];
    const auto& b = pairs[pick() % pairs.size()];
    if (made.insert(a.first + b.first).second)
      words.emplace_back(a.first + b.first, a.second + " " + b.second);
  }
  return words;
}

// The letters typed for a reading.
std::string letters_of(const std::string& reading) {
  std::string out;
  for (char c : reading)
    if (c != ' ') out += c;
  return out;
}

// A list of 2,000 such words failed to build (a bad table header) and the start died of SIGSEGV
// in librime's table build; lists of 3 and 300,000 built. Every ordinary size builds, offers its
// words and ends with no signal.
TEST_F(Durability, WordListImportsOfOrdinarySizes) {
  const fs::path base = deployed("lists");
  const struct {
    size_t lines;
    unsigned seed;
  } rows[] = {{3, 1}, {2000, 1}, {2000, 2}, {20000, 1}, {20000, 2}, {300000, 1}};
  for (const auto& row : rows) {
    const std::string what = std::to_string(row.lines) + " lines, seed " + std::to_string(row.seed);
    SCOPED_TRACE(what);
    const fs::path user = copy_of(base, "lists_copy");
    const auto words = four_character_words(row.lines, row.seed);
    ASSERT_EQ(words.size(), row.lines);
    std::string list;
    for (const auto& [text, reading] : words) list += text + "\t" + reading + "\t10\n";
    import_words(user, list, "{\"name\":\"四字词\",\"enabled\":true}");
    ASSERT_FALSE(HasFailure());
    // The start installs the list; the word asked for is any of the list's, first and last.
    for (const auto* w : {&words.front(), &words.back()}) {
      std::string out;
      first_at_next_start(user, letters_of(w->second), w->first, &out);
      EXPECT_NE(out.find("committed=" + w->first + "\n"), std::string::npos) << out;
      EXPECT_NE(out.find("exit=0"), std::string::npos) << out;
    }
    EXPECT_NE(read_text(user / "zavo_dicts/status.txt").find("state=ok"), std::string::npos)
        << read_text(user / "zavo_dicts/status.txt");
    if (HasFailure()) break;
  }
}

// An import whose build failed for want of room was recorded failed with its list's signature
// and never tried again: starts with room never offered its words. It is built once the room
// is back.
TEST_F(Durability, FullDiskImportIsBuiltOnceRoomReturns) {
  if (!private_mounts()) GTEST_SKIP() << "no user namespace to mount a small file system in";
  const fs::path user = deployed("import_room");
  const auto words = four_character_words(100000, 3);
  std::string list;
  for (const auto& [text, reading] : words) list += text + "\t" + reading + "\t10\n";
  import_words(user, list, "{\"name\":\"四字词\",\"enabled\":true}");
  ASSERT_FALSE(HasFailure());
  // Room for the list's source the start writes, not for the table built from it.
  const auto source_kib = fs::file_size(user / "zavo_dicts/next.dict.yaml") / 1024;
  const std::string full = on_full_disk(user, static_cast<int>(source_kib) + 2048,
                                        {child_path().string(), "start", shared(), user.string()});
  EXPECT_EQ(exit_of(full), 0) << full;
  ASSERT_NE(read_text(user / "zavo_dicts/status.txt").find("state=failed"), std::string::npos)
      << read_text(user / "zavo_dicts/status.txt") << full;
  const auto& word = words[words.size() / 2];
  std::string out;
  first_at_next_start(user, letters_of(word.second), word.first, &out);
  EXPECT_NE(out.find("committed=" + word.first + "\n"), std::string::npos) << full << out;
  EXPECT_NE(read_text(user / "zavo_dicts/status.txt").find("state=ok"), std::string::npos)
      << read_text(user / "zavo_dicts/status.txt");
}

// The ordinary deploys: a new user's first build and a rebuild after the sources changed, with
// room on the disk, each serve what they built, end with no signal and leave nothing half
// built.
TEST_F(Durability, DeployAndRebuildWithRoom) {
  const fs::path user = root_ / "ordinary";
  fs::create_directories(user);
  std::string out;
  EXPECT_EQ(commit_at_next_start(user, &out), "你好") << out;
  EXPECT_NE(out.find("exit=0"), std::string::npos) << out;
  const auto first = compiled_tables(user);
  write_file(user / "rime_ice.dict.yaml", own_source(2000));
  first_at_next_start(user, "zhaozhaozhaozhaozhouzhaozhaozhaofengzhaozhaozhao",
                      "赵赵赵赵周赵赵赵冯赵赵赵", &out);
  EXPECT_NE(out.find("committed=赵赵赵赵周赵赵赵冯赵赵赵\n"), std::string::npos) << out;
  EXPECT_NE(out.find("exit=0"), std::string::npos) << out;
  EXPECT_EQ(commit_at_next_start(user, &out), "你好") << out;
  const auto rebuilt = compiled_tables(user);
  EXPECT_NE(rebuilt.at("rime_ice.table.bin"), first.at("rime_ice.table.bin"));
  for (const auto& [name, digest] : rebuilt)
    EXPECT_EQ(name.find(".building"), std::string::npos) << name;
}

// ---- two processes on one user folder ----

// What a start through the child left: its output, then how it ended.
std::string finish(Child& c) {
  run_to_end(c, std::chrono::seconds(150));
  return c.text + ending(c);
}

// The compiled files in build/ (not what is being built), by name: what they hold. A prism
// holds the checksum of its compiled schema, which holds the times of a new user's own files:
// those four bytes are not compared.
std::map<std::string, size_t> compiled_in_place(const fs::path& user) {
  std::map<std::string, size_t> out;
  for (const auto& e : fs::directory_iterator(user / "build")) {
    const std::string name = e.path().filename().string();
    if (e.path().extension() != ".bin") continue;
    std::string bytes = read_text(e.path());
    if (name.find(".prism.bin") != std::string::npos && bytes.size() > 40) bytes.replace(36, 4, 4, '\0');
    out[name] = std::hash<std::string>()(bytes);
  }
  return out;
}

std::string left_builds(const fs::path& user) {
  std::string left;
  std::error_code ec;
  for (fs::directory_iterator it(user / "build", ec), end; !ec && it != end; it.increment(ec))
    if (it->path().extension() == ".building") left += it->path().filename().string() + " ";
  return left;
}

// Holds a process to a small share of the CPU, as a loaded machine does, until it is let go.
class Slowed {
 public:
  explicit Slowed(pid_t pid) : thread_([this, pid] {
      while (!done_) {
        ::kill(pid, SIGSTOP);
        std::this_thread::sleep_for(std::chrono::milliseconds(95));
        ::kill(pid, SIGCONT);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    }) {}
  ~Slowed() { release(); }
  void release() {
    done_ = true;
    if (thread_.joinable()) thread_.join();
  }

 private:
  std::atomic<bool> done_{false};
  std::thread thread_;
};

class TwoProcesses : public Durability {
 protected:
  enum Kind { kShipped, kGrown, kNewUser };
  // The user folder and the shared folder for a kind of start that builds.
  std::pair<fs::path, std::string> prepared(Kind kind, const std::string& tag) {
    if (base_.empty()) base_ = deployed("two_base");
    const fs::path user = root_ / tag;
    std::error_code ec;
    fs::remove_all(user, ec);
    if (kind == kNewUser) fs::create_directories(user);
    else copy_of(base_, tag);
    if (kind == kGrown) write_file(user / "rime_ice.dict.yaml", own_source(20000));
    if (kind != kShipped) return {user, shared()};
    // The shipped folder as an update leaves it: its own dictionary has changed.
    const fs::path shipped = root_ / "two_shipped";
    if (!fs::exists(shipped)) {
      // librime tells a changed source by its time in seconds: one written within the second of
      // the base's build would look built already.
      std::this_thread::sleep_for(1100ms);
      fs::create_directories(shipped);
      for (const auto& e : fs::directory_iterator(shared()))
        if (e.path().filename() != "rime_ice.dict.yaml")
          fs::create_symlink(fs::absolute(e.path()), shipped / e.path().filename());
      write_file(shipped / "rime_ice.dict.yaml", own_source(1));
    }
    return {user, shipped.string()};
  }
  // The compiled files one start alone builds from the folder's sources.
  std::map<std::string, size_t> built_alone(const fs::path& user, const std::string& sh) {
    const fs::path alone = copy_of(user, user.filename().string() + "_alone");
    std::error_code ec;
    // Without librime's record of its last build: it builds all again.
    for (const char* name : {"build", "zavo", "user.yaml"}) fs::remove_all(alone / name, ec);
    std::string out;
    EXPECT_EQ(commit_at_next_start(alone, &out, sh), "你好") << out;
    const auto built = compiled_in_place(alone);
    EXPECT_EQ(built.size(), 3u) << out;
    return built;
  }
  std::vector<std::string> word(const fs::path& user, const std::string& sh) {
    return {child_path().string(), "word", sh, user.string()};
  }
  fs::path base_;
};

// Two starts at once shared one build file: one truncated what the other had mapped (SIGBUS),
// renamed it into place while the other still wrote into it, and left a table of zeros in
// place for good. Whichever way they meet (together, the first slowed to a loaded machine's
// share, the first stopped in the middle of its build), both serve, neither build fails, and
// the table in place is a whole build of its sources.
TEST_F(TwoProcesses, TwoStartsBuildingTogetherBothServe) {
  const struct {
    const char* what;
    Kind kind;
  } kinds[] = {{"the shipped dictionary updated", kShipped},
               {"grown sources", kGrown},
               {"a new user", kNewUser}};
  enum Meet { kTogether, kSlowed, kStopped };
  const struct {
    const char* what;
    Meet meet;
  } meets[] = {{"started together", kTogether},
               {"the first slowed", kSlowed},
               {"the first stopped in its build", kStopped}};
  int n = 0;
  for (const auto& kind : kinds) {
    for (const auto& meet : meets) {
      SCOPED_TRACE(std::string(kind.what) + ", " + meet.what);
      const auto [user, sh] = prepared(kind.kind, "two_" + std::to_string(n++));
      const auto alone = built_alone(user, sh);
      Child first;
      if (meet.meet == kStopped) {
        // A few reservations into its table: its build file mapped and part written.
        first = stopped_at(word(user, sh), user / "build", ".building", 5, true, false);
        ASSERT_GT(first.pid, 0) << "the first start did not reach its build";
      } else {
        first = spawn(word(user, sh));
      }
      std::unique_ptr<Slowed> slowed;
      if (meet.meet == kSlowed) {
        // The second comes while the first builds.
        slowed = std::make_unique<Slowed>(first.pid);
        for (int i = 0; i < 3000 && left_builds(user).empty(); ++i) std::this_thread::sleep_for(2ms);
      }
      std::string first_out, second_out;
      if (meet.meet == kStopped) {
        // The second paused in its own build in turn, the first finishing meanwhile: one build
        // file for both had the first rename a file the second had cut.
        Child second = stopped_at(word(user, sh), user / "build", ".building", 2, true, false);
        ASSERT_GT(second.pid, 0) << "the second start did not reach its build";
        ::kill(first.pid, SIGCONT);
        first_out = finish(first);
        ::kill(second.pid, SIGCONT);
        second_out = finish(second);
      } else {
        Child second = spawn(word(user, sh));
        second_out = finish(second);
        if (slowed) slowed->release();
        first_out = finish(first);
      }
      for (const std::string* out : {&first_out, &second_out}) {
        EXPECT_NE(out->find("committed=你好\n"), std::string::npos) << *out;
        EXPECT_NE(out->find("exit=0\n"), std::string::npos) << *out;
        // Each built its own: neither build failed and had to be done again.
        for (const char* failed : {"cannot create file", "cannot reserve", "cannot put", "rebuilding"})
          EXPECT_EQ(out->find(failed), std::string::npos) << failed << "\n" << *out;
      }
      EXPECT_TRUE(compiled_in_place(user) == alone) << first_out << second_out;
      EXPECT_EQ(left_builds(user), "") << first_out << second_out;
      // And so it stays: the next start finds nothing to mend.
      std::string out;
      EXPECT_EQ(commit_at_next_start(user, &out, sh), "你好") << out;
      EXPECT_TRUE(compiled_in_place(user) == alone) << out;
    }
  }
}

// A running core asked to deploy (its source changed each time) while other starts come and go:
// neither died of SIGBUS, and a table written by both stayed. Each start serves, the running
// one lives on, and what is in place at the end is a whole build of the sources then.
TEST_F(TwoProcesses, RunningCoreDeploysWhileASecondStarts) {
  const auto [user, sh] = prepared(kGrown, "two_running");
  Child live = spawn({child_path().string(), "deploy", sh, user.string()}, true);
  ASSERT_TRUE(read_until(live, "ready\n", 120s)) << live.text;
  for (int i = 0; i < 4; ++i) {
    Child second = spawn(word(user, sh));
    const std::string out = finish(second);
    EXPECT_NE(out.find("committed=你好\n"), std::string::npos) << out;
    int status = 0;
    EXPECT_EQ(::waitpid(live.pid, &status, WNOHANG), 0) << "the running core ended: " << ending({-1, -1, "", status});
  }
  // Stopped between its deploys would leave the source it wrote last with no build of it.
  ::kill(live.pid, SIGSTOP);
  std::this_thread::sleep_for(200ms);
  kill_child(live);
  std::string out;
  EXPECT_EQ(commit_at_next_start(user, &out, sh), "你好") << out;
  EXPECT_TRUE(compiled_in_place(user) == built_alone(user, sh)) << out;
  EXPECT_EQ(left_builds(user), "") << out;
}

// A killed build's file stayed for good when nothing built that name again; one that is a folder
// made starts commit nothing. Build files nobody holds go at the next start, a folder is set
// aside; one a live builder holds stays.
TEST_F(TwoProcesses, LeftBuildFileIsRemoved) {
  const fs::path user = deployed("left_build");
  write_file(user / "build/gone.table.bin.4242.building", std::string(100000, 'x'));
  write_file(user / "build/rime_ice.table.bin.building", std::string(1000, 'x'));
  fs::create_directories(user / "build/rime_ice.prism.bin.building/x");
  const fs::path held = user / "build/other.table.bin.77.building";
  write_file(held, "being built\n");
  const int fd = ::open(held.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::flock(fd, LOCK_EX), 0);
  std::string out;
  EXPECT_EQ(commit_at_next_start(user, &out), "你好") << out;
  ::close(fd);
  EXPECT_EQ(left_builds(user), "other.table.bin.77.building ") << out;
  EXPECT_NE(out.find("build/gone.table.bin.4242.building was left by a build that did not finish; "
                     "removed"), std::string::npos) << out;
  EXPECT_NE(out.find("build/rime_ice.prism.bin.building is no file; set aside"), std::string::npos)
      << out;
  EXPECT_EQ(commit_at_next_start(user, &out), "你好") << out;
}

// librime's shrink at save cut each compiled file to what it holds; without it a table keeps the
// room of its estimate, megabytes of zeros. No compiled file ends in more zeros than alignment
// leaves.
TEST_F(TwoProcesses, CompiledFilesAreCutToWhatTheyHold) {
  const auto [user, sh] = prepared(kGrown, "cut_to_size");
  std::string out;
  EXPECT_EQ(commit_at_next_start(user, &out, sh), "你好") << out;
  int files = 0;
  for (const auto& e : fs::directory_iterator(user / "build")) {
    if (e.path().extension() != ".bin") continue;
    ++files;
    const std::string bytes = read_text(e.path());
    const size_t zeros = bytes.size() - (bytes.find_last_not_of('\0') + 1);
    EXPECT_LT(zeros, 4096u) << e.path().filename() << " of " << bytes.size() << " bytes";
  }
  EXPECT_EQ(files, 3) << out;
}

// A compiled file renamed into place is in the folder only once the folder is flushed: each
// rename into build/ is followed by a flush of build/ before anything else is renamed.
TEST_F(TwoProcesses, EachCompiledFileRenamedIntoPlaceHasItsFolderFlushed) {
  const auto [user, sh] = prepared(kGrown, "folder_flush");
  const fs::path trace = root_ / "folder_flush_trace.txt";
  Child c = spawn(word(user, sh), false,
                  {{"LD_PRELOAD", ZAVO_DURABILITY_KILL_LIB},
                   {"ZAVO_KILL_DIR", (user / "build").string()},
                   {"ZAVO_KILL_TRACE", trace.string()}});
  const std::string out = finish(c);
  ASSERT_NE(out.find("committed=你好\n"), std::string::npos) << out;
  const std::string build = (user / "build").lexically_normal().string();
  std::istringstream lines(read_text(trace));
  std::string pending, faults;
  int renames = 0;
  for (std::string line; std::getline(lines, line);) {
    const auto fields = [&] {
      std::vector<std::string> f;
      std::istringstream in(line);
      for (std::string x; std::getline(in, x, '\t');) f.push_back(fs::path(x).lexically_normal().string());
      return f;
    }();
    if (fields.size() == 3 && fields[0] == "R" && fields[2].find(".bin") != std::string::npos) {
      if (!pending.empty()) faults += pending + " not flushed into build/\n";
      pending = fs::path(fields[2]).filename().string();
      ++renames;
    } else if (fields.size() >= 2 && fields[0] == "S" && fields[1] == build) {
      pending.clear();
    }
  }
  if (!pending.empty()) faults += pending + " not flushed into build/\n";
  EXPECT_EQ(faults, "") << out;
  EXPECT_EQ(renames, 3) << read_text(trace);
}

// The dictionary's open failing for a reason that goes by itself (a folder the process may not
// write, a read-only mount) was taken for damage: the dictionary was repaired or set aside. It
// is kept byte for byte, and the log says so.
TEST_F(TwoProcesses, UnwritableDictionaryIsKeptByteForByte) {
  const fs::path base = deployed("unwritable");
  std::string out;
  for (int i = 0; i < 2; ++i) ASSERT_NE(first_at_next_start(base, "yuyan", "预言", &out), "") << out;
  auto bytes = [](const fs::path& db) {
    std::map<std::string, std::string> files;
    for (const auto& e : fs::recursive_directory_iterator(db))
      files[e.path().lexically_relative(db).string()] = e.is_regular_file() ? read_text(e.path()) : "";
    return files;
  };
  const struct {
    const char* what;
    const char* text;  // in the log
    bool mount;
  } rows[] = {{"EACCES", "Permission denied", false}, {"a read-only mount", "Read-only file system", true}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    if (row.mount && !private_mounts()) GTEST_SKIP() << "no user namespace to mount in";
    const fs::path user = copy_of(base, "unwritable_copy");
    const fs::path db = user / "rime_ice.userdb";
    const auto before = bytes(db);
    std::vector<std::string> args = {child_path().string(), "check", shared(), user.string(),
                                     export_of(user)};
    if (row.mount) {
      args.insert(args.begin(), {"/usr/bin/unshare", "-Urm", "/bin/sh", "-c",
                                 "mount --bind \"$0\" \"$0\" && mount -o remount,bind,ro \"$0\" && "
                                 "exec \"$@\"", db.string()});
    }
    Child c = row.mount ? spawn(args)
                        : spawn(args, false, {{"LD_PRELOAD", ZAVO_DURABILITY_KILL_LIB},
                                              {"ZAVO_KILL_DIR", db.string()},
                                              {"ZAVO_FAIL_OPEN", "EACCES"}});
    const std::string got = finish(c);
    EXPECT_NE(got.find("candidates="), std::string::npos) << got;
    EXPECT_NE(got.find(row.text), std::string::npos) << got;
    EXPECT_NE(got.find("it is kept as it is"), std::string::npos) << got;
    EXPECT_EQ(got.find("set aside"), std::string::npos) << got;
    EXPECT_TRUE(bytes(db) == before) << got;
    EXPECT_FALSE(fs::exists(user / "rime_ice.userdb.old")) << got;
    EXPECT_EQ(first_at_next_start(user, "yuyan", {}, &out), "预言") << got << out;
  }
}

// Opens the dictionary as librime does (creating it when missing) the moment `name` in it is no
// longer a folder, and holds it open: another process that opens it in the middle of a mend.
pid_t open_when_mended(const fs::path& db, const char* name) {
  const pid_t pid = ::fork();
  if (pid != 0) return pid;
  struct stat st;
  while (::lstat((db / name).c_str(), &st) == 0 && S_ISDIR(st.st_mode)) ::usleep(100);
  leveldb::Options options;
  options.create_if_missing = true;
  leveldb::DB* raw = nullptr;
  while (!leveldb::DB::Open(options, db.string(), &raw).ok()) ::usleep(500);
  for (;;) ::pause();
}

// Two processes on a dictionary whose LOCK or CURRENT is a folder. The look for a missing CURRENT
// took no lock and another's open made an empty dictionary over the records in the moment its
// mend had removed the folder; an open that then failed on the other's live lock was taken for
// damage and the live dictionary set aside. Started together, or the other opening in the middle
// of the mend: no word is lost, nothing the other holds is moved.
TEST_F(TwoProcesses, TwoStartsOnAFolderInTheDictionaryLoseNoWord) {
  const fs::path base = deployed("folder_race");
  std::string out;
  for (int i = 0; i < 2; ++i) ASSERT_NE(first_at_next_start(base, "yuyan", "预言", &out), "") << out;
  const struct {
    const char* name;
    bool opened_in_the_mend;  // else a second start at the same moment
  } rows[] = {{"LOCK", true}, {"CURRENT", true}, {"LOCK", false}, {"CURRENT", false}};
  for (const auto& row : rows) {
    for (int round = 0; round < (row.opened_in_the_mend ? 2 : 5); ++round) {
      SCOPED_TRACE(std::string(row.name) + (row.opened_in_the_mend ? ", opened in the mend" : ", two starts") +
                   ", round " + std::to_string(round));
      const fs::path user = copy_of(base, "folder_race_copy");
      const fs::path db = user / "rime_ice.userdb";
      fs::remove(db / row.name);
      fs::create_directories(db / row.name / "x");
      pid_t other = -1;
      Child second;
      if (row.opened_in_the_mend) other = open_when_mended(db, row.name);
      else second = spawn({child_path().string(), "check", shared(), user.string(), export_of(user)});
      Child first = spawn({child_path().string(), "check", shared(), user.string(), export_of(user)});
      std::string logs = finish(first);
      if (other > 0) {
        ::kill(other, SIGKILL);
        ::waitpid(other, nullptr, 0);
      } else {
        logs += finish(second);
      }
      EXPECT_EQ(logs.find("set aside"), std::string::npos) << logs;
      // A repair under the other's open moves its log to lost/; the mend of a CURRENT folder
      // repairs (and keeps what it replaced there) before anyone has it open.
      if (std::string(row.name) == "LOCK") EXPECT_FALSE(fs::exists(db / "lost")) << logs;
      EXPECT_FALSE(fs::exists(user / "rime_ice.userdb.old")) << logs;
      EXPECT_EQ(first_at_next_start(user, "yuyan", {}, &out), "预言") << logs << out;
      if (HasFailure()) return;
    }
  }
}

// What librime and the core log, all of it from one start's files.
std::string logs_of(const fs::path& user) {
  std::string text;
  std::error_code ec;
  for (fs::directory_iterator it(user / "logs", ec), end; !ec && it != end; it.increment(ec))
    text += read_text(it->path());
  return text;
}

// Log lines that were not true: a new user's start short of room said the build in place stays
// where there was none; a table past its estimate logged librime's "Error creating table index"
// and the like, then built fine.
TEST_F(TwoProcesses, LogSaysWhatHappened) {
  {
    SCOPED_TRACE("a table past its estimate");
    // Sixteen-character words of random characters: each takes about twice the room librime
    // estimates for an entry.
    std::vector<std::pair<std::string, std::string>> chars;
    std::istringstream table(read_text(fs::path(shared()) / "pinyin_simp.dict.yaml"));
    for (std::string row; std::getline(table, row) && chars.size() < 400;) {
      const size_t t1 = row.find('\t'), t2 = row.find('\t', t1 + 1);
      if (t1 == 3 && t2 != std::string::npos && row.find(' ') > t2)
        chars.emplace_back(row.substr(0, 3), row.substr(t1 + 1, t2 - t1 - 1));
    }
    ASSERT_EQ(chars.size(), 400u);
    std::mt19937 pick(1);
    std::string source = "---\nname: rime_ice\nversion: \"long\"\nsort: by_weight\n...\n你好\tni hao\t100000\n";
    for (int n = 0; n < 3000; ++n) {
      std::string text, code;
      for (int i = 0; i < 16; ++i) {
        const auto& [c, reading] = chars[pick() % chars.size()];
        text += c;
        code += (i ? " " : "") + reading;
      }
      source += text + "\t" + code + "\t1\n";
    }
    const fs::path user = deployed("log_estimate");
    write_file(user / "rime_ice.dict.yaml", source);
    std::string out;
    EXPECT_EQ(commit_at_next_start(user, &out), "你好") << out;
    const std::string logs = logs_of(user) + out;
    EXPECT_EQ(logs.find("Error creating"), std::string::npos) << logs;
    EXPECT_GT(fs::file_size(user / "build/rime_ice.table.bin"), 64u * 3000 + 32 * 400 + 4096) << out;
  }
  if (!private_mounts()) GTEST_SKIP() << "no user namespace to mount a small file system in";
  SCOPED_TRACE("a new user short of room");
  const fs::path user = root_ / "log_new_user";
  fs::create_directories(user);
  const std::string full =
      on_full_disk(user, 1600, {child_path().string(), "word", shared(), user.string()});
  EXPECT_LT(exit_of(full), 128) << full;
  EXPECT_NE(full.find("waits for room"), std::string::npos) << full;
  EXPECT_EQ(full.find("build in place"), std::string::npos) << full;
  EXPECT_NE(full.find("there is no build yet"), std::string::npos) << full;
}

// The ordinary two: the same user with two sessions, on a folder a start has built, started
// together or the second while the first runs, with and without a shipped update; and a word
// list imported while the second runs. Each serves, and the build is one made alone.
TEST_F(TwoProcesses, OrdinaryFolderServesTwoProcesses) {
  const struct {
    const char* what;
    Kind kind;
    bool together;
  } rows[] = {{"started together", kNewUser, true},
              {"started together, the shipped dictionary updated", kShipped, true},
              {"the second while the first runs", kNewUser, false},
              {"the second while the first runs, the shipped dictionary updated", kShipped, false}};
  int n = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    auto [user, sh] = prepared(row.kind, "ordinary_two_" + std::to_string(n++));
    if (row.kind == kNewUser) {
      std::string out;
      ASSERT_EQ(commit_at_next_start(user, &out, sh), "你好") << out;
    }
    const auto alone = built_alone(user, sh);
    Child first;
    if (row.together) {
      first = spawn(word(user, sh));
    } else {
      first = spawn({child_path().string(), "type", sh, user.string(),
                     (root_ / "ordinary_journal.txt").string()}, true);
      ASSERT_TRUE(read_until(first, "ready\n", 120s)) << first.text;
    }
    Child second = spawn(word(user, sh));
    const std::string second_out = finish(second);
    EXPECT_NE(second_out.find("committed=你好\n"), std::string::npos) << second_out;
    EXPECT_NE(second_out.find("exit=0\n"), std::string::npos) << second_out;
    if (row.together) {
      const std::string first_out = finish(first);
      EXPECT_NE(first_out.find("committed=你好\n"), std::string::npos) << first_out;
      EXPECT_NE(first_out.find("exit=0\n"), std::string::npos) << first_out;
    } else {
      int status = 0;
      EXPECT_EQ(::waitpid(first.pid, &status, WNOHANG), 0) << "the first ended";
      kill_child(first);
    }
    EXPECT_TRUE(compiled_in_place(user) == alone) << second_out;
    EXPECT_EQ(left_builds(user), "") << second_out;
  }
  // A word list imported while a second process runs is offered by the next start.
  const fs::path user = prepared(kShipped, "ordinary_import").first;
  Child live = spawn({child_path().string(), "type", shared(), user.string(),
                      (root_ / "ordinary_import_journal.txt").string()}, true);
  ASSERT_TRUE(read_until(live, "ready\n", 120s)) << live.text;
  Child second = spawn({child_path().string(), "start", shared(), user.string()});
  const auto words = four_character_words(2000, 4);
  std::string list;
  for (const auto& [text, reading] : words) list += text + "\t" + reading + "\t10\n";
  import_words(user, list, "{\"name\":\"四字词\",\"enabled\":true}");
  const std::string second_out = finish(second);
  EXPECT_NE(second_out.find("exit=0\n"), std::string::npos) << second_out;
  std::string out;
  first_at_next_start(user, letters_of(words.back().second), words.back().first, &out);
  EXPECT_NE(out.find("committed=" + words.back().first + "\n"), std::string::npos) << out;
  int status = 0;
  EXPECT_EQ(::waitpid(live.pid, &status, WNOHANG), 0) << "the live core ended";
  kill_child(live);
}

// ---- the record of a finished build, missing or unwritable ----

// The same without the record: 你好 at the next start all the same.
TEST_F(Durability, KillPointsRewritingAnUnrecordedLargeSchema) {
  kill_table(large_schema(*this, false, 12));
}

// Something other than a file in the record's place (a folder) kept every record out.
TEST_F(Durability, UnwritableRecordIsWrittenAgain) {
  const fs::path user = deployed("record_folder");
  const fs::path record = user / "zavo/build_record.tsv";
  fs::remove(record);
  write_file(record / "stray", "x\n");
  Child c = spawn({child_path().string(), "redeploy", shared(), user.string()});
  ASSERT_TRUE(run_to_end(c, 150s)) << c.text;
  EXPECT_TRUE(fs::is_regular_file(record));
  EXPECT_NE(read_text(record).find("rime_ice.schema.yaml\t"), std::string::npos);
}

// ---- leftovers of killed writers in zavo/ ----

// Each start killed while it wrote the record (or the copy of user.yaml) left its temporary file
// for good; what a repair set aside stayed too. One start sweeps them.
TEST_F(Durability, KilledRecordWritesLeaveNoTemporaries) {
  const fs::path user = deployed("record_temps");
  const struct {
    const char* match;
    const char* mode;
    const char* drop;  // removed before each run, so that it is written again
  } rows[] = {{"build_record.tsv.tmp", "redeploy", nullptr},
              {"user.yaml.kept.tmp", "start", "zavo/user.yaml.kept"}};
  const Writer base{"record", {}, {}, [](const fs::path& dir) { return dir / "zavo"; }, {}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.match);
    Writer w = base;
    w.match = row.match;
    w.counts_folders = false;
    w.command = [&, row](const fs::path& dir) {
      return std::vector<std::string>{child_path().string(), row.mode, shared(), dir.string()};
    };
    int killed = 0;
    for (int i = 0; i < 15; ++i) {
      std::error_code ec;
      if (row.drop) fs::remove(user / row.drop, ec);
      // Just after the temporary file was made.
      killed += run_killable(w, user, 1, true, -1);
    }
    EXPECT_EQ(killed, 15);
  }
  const std::regex temp(R"(.*\.tmp\.[0-9]+\.[0-9]+$)");
  int left = 0;
  for (const auto& e : fs::directory_iterator(user / "zavo"))
    left += std::regex_match(e.path().filename().string(), temp);
  EXPECT_GT(left, 0);  // the kills did leave them
  write_file(user / "zavo/build_aside/rime_ice.schema.yaml", "stray\n");
  std::string out;
  EXPECT_GT(check(user, &out), 0u) << out;
  std::string found;
  for (const auto& e : fs::directory_iterator(user / "zavo"))
    if (std::regex_match(e.path().filename().string(), temp)) found += e.path().filename().string() + " ";
  EXPECT_EQ(found, "");
  EXPECT_FALSE(fs::exists(user / "zavo/build_aside"));
}

// ---- more than one process on a user folder, and folders that lock or count otherwise ----

// What a start logged, with librime's own log of it.
std::string told(const fs::path& user, const std::string& out) { return out + logs_of(user); }

// `command` run in a user and PID namespace of its own, as a child of the namespace's first
// process: that one takes no stop signal from inside it.
std::vector<std::string> in_new_pid_namespace(const std::vector<std::string>& command) {
  std::vector<std::string> args = {"/usr/bin/unshare", "-Urpf", "/bin/sh", "-c", "\"$@\" & wait $!", "sh"};
  args.insert(args.end(), command.begin(), command.end());
  return args;
}

// A build that ended whole: none of librime's writes failed (as `logs` tell), the compiled files
// are those a start alone makes, and no build file is left.
void expect_built_whole(const fs::path& user, const std::map<std::string, size_t>& alone, const std::string& logs) {
  for (const char* failed : {"cannot save config file", "cannot reserve", "cannot put", "cannot create file"})
    EXPECT_EQ(logs.find(failed), std::string::npos) << failed << "\n" << logs;
  EXPECT_TRUE(compiled_in_place(user) == alone) << logs;
  EXPECT_EQ(left_builds(user), "") << logs;
}

size_t times_in(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

class Processes : public TwoProcesses {
 protected:
  // A deployed folder with a word list of `lines` words imported (composed, not built yet).
  fs::path imported(const std::string& tag, size_t lines,
                    std::vector<std::pair<std::string, std::string>>* words) {
    const fs::path user = copy_of(prepared(kShipped, tag + "_base").first, tag);
    *words = four_character_words(lines, 7);
    std::string list;
    for (const auto& [text, reading] : *words) list += text + "\t" + reading + "\t10\n";
    import_words(user, list, "{\"name\":\"四字词\",\"enabled\":true}");
    return user;
  }
  // The list is built, kept, and offered by the next start.
  void expect_offered(const fs::path& user, const std::pair<std::string, std::string>& word,
                      const std::string& before) {
    const std::string status = read_text(user / "zavo_dicts/status.txt");
    EXPECT_NE(status.find("state=ok"), std::string::npos) << status << before;
    EXPECT_FALSE(fs::exists(user / "zavo_dicts/failed.txt")) << read_text(user / "zavo_dicts/failed.txt") << before;
    std::string out;
    first_at_next_start(user, letters_of(word.second), word.first, &out, shared());
    EXPECT_NE(out.find("committed=" + word.first + "\n"), std::string::npos) << before << out;
  }
  // Waits (up to a minute) until no installation is pending.
  static void settle_install(const fs::path& user) {
    for (int i = 0; i < 3000 && fs::exists(user / "zavo_dicts/pending.txt"); ++i)
      std::this_thread::sleep_for(20ms);
  }
};

// Two processes opening the core at once after an import both installed it: the second read the
// generation the first had just written and installed its own, the first's check found no table
// and recorded the list failed for good. Started together, or a second start while the running
// core is asked to deploy the import: one installs, the list is built, kept and offered.
TEST_F(Processes, TwoStartsAfterAnImportBuildIt) {
  std::vector<std::pair<std::string, std::string>> words;
  const fs::path base = imported("import_two", 20000, &words);
  ASSERT_FALSE(HasFailure());
  for (int round = 0; round < 6 && !HasFailure(); ++round) {
    SCOPED_TRACE("two starts, round " + std::to_string(round));
    const fs::path user = copy_of(base, "import_two_copy");
    Child a = spawn({child_path().string(), "start", shared(), user.string()});
    Child b = spawn({child_path().string(), "start", shared(), user.string()});
    const std::string out = finish(a) + finish(b);
    EXPECT_EQ(times_in(out, "exit=0\n"), 2u) << out;
    expect_offered(user, words[(round * 3331) % words.size()], out);
  }
  for (int round = 0; round < 3 && !HasFailure(); ++round) {
    SCOPED_TRACE("a second start while the running core deploys, round " + std::to_string(round));
    const fs::path user = copy_of(prepared(kShipped, "import_live_base").first, "import_live");
    const fs::path trigger = root_ / "import_live_trigger";
    fs::remove(trigger);
    Child live = spawn({child_path().string(), "live", shared(), user.string(), trigger.string()});
    ASSERT_TRUE(read_until(live, "ready\n", 120s)) << live.text;
    std::string list;
    for (const auto& [text, reading] : words) list += text + "\t" + reading + "\t10\n";
    import_words(user, list, "{\"name\":\"四字词\",\"enabled\":true}");
    write_file(trigger, "");
    Child second = spawn({child_path().string(), "start", shared(), user.string()});
    const std::string out = finish(second);
    EXPECT_TRUE(read_until(live, "deployed\n", 120s)) << live.text;
    settle_install(user);
    kill_child(live);
    EXPECT_NE(out.find("exit=0\n"), std::string::npos) << out;
    expect_offered(user, words[(round * 7919) % words.size()], out + live.text);
  }
}

// Where zavo_dicts/install.lock could not be taken (a link to /dev/zero, a folder in its place,
// a folder whose flock answers ENOLCK), each start installed the list at once without it: the
// second one's generation replaced the first's, and the list was left failed for good. Two
// starts at once, ten times each way: the list is built, kept and offered every time.
class InstallLockRows : public Processes {
 protected:
  void two_starts(const char* what, const std::function<void(const fs::path&)>& plant,
                  bool no_locks) {
    std::vector<std::pair<std::string, std::string>> words;
    const fs::path base = imported(std::string("install_lock_") + what, 3000, &words);
    ASSERT_FALSE(HasFailure());
    for (int round = 0; round < 10 && !HasFailure(); ++round) {
      SCOPED_TRACE(std::string(what) + ", round " + std::to_string(round));
      const fs::path user = copy_of(base, std::string("install_lock_copy_") + what);
      plant(user);
      std::vector<std::pair<std::string, std::string>> env;
      if (no_locks)
        env = {{"LD_PRELOAD", ZAVO_DURABILITY_KILL_LIB}, {"ZAVO_KILL_DIR", user.string()},
               {"ZAVO_FAIL_FLOCK", "1"}};
      Child a = spawn({child_path().string(), "start", shared(), user.string()}, false, env);
      Child b = spawn({child_path().string(), "start", shared(), user.string()}, false, env);
      const std::string out = finish(a) + finish(b);
      EXPECT_EQ(times_in(out, "exit=0\n"), 2u) << out;
      expect_offered(user, words[(round * 331) % words.size()], out);
      EXPECT_FALSE(fs::exists(user / "zavo_dicts/install.claim")) << out;
    }
  }
};

TEST_F(InstallLockRows, TwoStartsInstallOneListBesideALinkedInstallLock) {
  two_starts("link", [](const fs::path& user) {
    fs::create_directories(user / "zavo_dicts");
    fs::remove(user / "zavo_dicts/install.lock");
    fs::create_symlink("/dev/zero", user / "zavo_dicts/install.lock");
  }, false);
}

TEST_F(InstallLockRows, TwoStartsInstallOneListBesideAFolderAtTheInstallLock) {
  two_starts("folder", [](const fs::path& user) {
    fs::remove(user / "zavo_dicts/install.lock");
    fs::create_directories(user / "zavo_dicts/install.lock");
  }, false);
}

TEST_F(InstallLockRows, TwoStartsInstallOneListOnAFolderWithoutLocks) {
  two_starts("enolck", [](const fs::path&) {}, true);
}

// A folder whose flock answers ENOLCK: the build lock went on, but the build file's lock failed
// every build, a new user committed raw letters, and the settings lock blamed another program.
// A new user and a dictionary update are built and served, and the log says once what it is.
TEST_F(Processes, UnlockableFolderBuildsAsOneProcess) {
  const struct {
    const char* what;
    Kind kind;
  } rows[] = {{"a new user", kNewUser}, {"the shipped dictionary updated", kShipped}};
  int n = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    const auto [user, sh] = prepared(row.kind, "unlockable_" + std::to_string(n++));
    const auto alone = built_alone(user, sh);
    Child c = spawn(word(user, sh), false,
                    {{"LD_PRELOAD", ZAVO_DURABILITY_KILL_LIB},
                     {"ZAVO_KILL_DIR", user.string()},
                     {"ZAVO_FAIL_FLOCK", "1"}});
    const std::string out = finish(c);
    const std::string logs = told(user, out);
    EXPECT_NE(out.find("committed=你好\n"), std::string::npos) << logs;
    EXPECT_EQ(times_in(out, "zavo: the folder " + user.string() + " cannot be locked (No locks available)"), 1u)
        << logs;
    for (const char* untrue : {"stays locked by another program", "did not finish", "cannot create file",
                               "set aside", "rebuilding", "for too long"})
      EXPECT_EQ(logs.find(untrue), std::string::npos) << untrue << "\n" << logs;
    EXPECT_TRUE(compiled_in_place(user) == alone) << logs;
    EXPECT_EQ(left_builds(user), "") << logs;
  }
}

// Runs args with the user folder on a file system with room in bytes but no inode left (a
// tmpfs mounted over it in a namespace of its own), then puts what they left back.
std::string on_inodeless_disk(Durability& t, const fs::path& root, const fs::path& user,
                              const std::vector<std::string>& args) {
  const fs::path stage = root / "inodes_stage", out = root / "inodes_out";
  std::error_code ec;
  fs::remove_all(stage, ec);
  fs::remove_all(out, ec);
  const std::string script =
      "set -e; u=\"$1\"; stage=\"$2\"; out=\"$3\"; shift 3\n"
      "cp -a \"$u\" \"$stage\"\n"
      "n=$(find \"$stage\" | wc -l)\n"
      "mount -t tmpfs -o size=$(( $(du -sk \"$stage\" | cut -f1) * 4 + 65536 ))k,nr_inodes=$(( n + 64 )) tmpfs \"$u\"\n"
      "cp -a \"$stage/.\" \"$u/\"\n"
      "mkdir \"$u/.fill\"; i=0; while touch \"$u/.fill/$i\" 2>/dev/null; do i=$((i+1)); done\n"
      "touch -r \"$stage\" \"$u\"\n"
      "df -i \"$u\" | tail -1\n"
      "set +e; \"$@\"; status=$?; set -e\n"
      "mkdir \"$out\"\n"
      "find \"$u\" -mindepth 1 -maxdepth 1 ! -name .fill -exec cp -a {} \"$out/\" \\;\n"
      "touch -r \"$u\" \"$out\"\n"
      "echo \"exit=$status\"\n";
  std::vector<std::string> argv = {"/usr/bin/unshare", "-Urm", "/bin/sh", "-c", script, "sh",
                                   user.string(), stage.string(), out.string()};
  argv.insert(argv.end(), args.begin(), args.end());
  Child c = spawn(argv);
  EXPECT_TRUE(run_to_end(c, std::chrono::seconds(200))) << c.text;
  if (fs::is_directory(out)) {
    fs::remove_all(user);
    fs::rename(out, user);
  } else {
    ADD_FAILURE() << "nothing came back from the disk without inodes:\n" << c.text;
  }
  fs::remove_all(stage, ec);
  (void)t;
  return c.text;
}

// Bytes free and no inode left: a start after a dictionary update set the whole build aside
// and served nothing, where bytes short kept it serving. The build in place serves and the
// deploy waits for room; once inodes are back the update is built.
TEST_F(Processes, InodelessDiskKeepsTheBuildInPlace) {
  if (!private_mounts()) GTEST_SKIP() << "no user namespace to mount a small file system in";
  const auto [user, sh] = prepared(kGrown, "inodeless");
  const auto in_place = compiled_in_place(user);
  const auto alone = built_alone(user, sh);
  for (int round = 0; round < 3 && !HasFailure(); ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const std::string full = on_inodeless_disk(*this, root_, user, word(user, sh));
    EXPECT_NE(full.find("committed=你好\n"), std::string::npos) << full;
    EXPECT_NE(full.find("waits for room"), std::string::npos) << full;
    EXPECT_NE(full.find("inodes free"), std::string::npos) << full;
    // Said before any build is tried: none can make a build file there.
    for (const char* tried : {"cannot create file", "failed to compile"})
      EXPECT_EQ(full.find(tried), std::string::npos) << tried << "\n" << full;
    EXPECT_EQ(full.find("set aside"), std::string::npos) << full;
    EXPECT_EQ(full.find("rebuilding from the sources"), std::string::npos) << full;
    for (const char* name : {"default.yaml", "rime_ice.schema.yaml"})
      EXPECT_TRUE(fs::is_regular_file(user / "build" / name)) << name << "\n" << full;
    EXPECT_TRUE(compiled_in_place(user) == in_place) << full;
  }
  std::string out;
  EXPECT_EQ(commit_at_next_start(user, &out, sh), "你好") << out;
  EXPECT_TRUE(compiled_in_place(user) == alone) << out;
}

// Each start beside another builder set aside the compiled configuration the other had just
// written ("is not what the last finished build wrote") and rebuilt in full with its keys held;
// with three or four, one read another's half-written schema. Three starts building together,
// a start beside a builder stopped in its build, and two at once after each of several
// dictionary updates: nothing set aside, every start serves 你好, and the build is one made
// alone.
TEST_F(Processes, StartsTogetherSetNoCompiledFileAside) {
  const Kind kinds[] = {kNewUser, kGrown};
  int n = 0;
  for (const Kind kind : kinds) {
    SCOPED_TRACE(kind == kNewUser ? "three starts, a new user" : "three starts, grown sources");
    const auto [user, sh] = prepared(kind, "together_" + std::to_string(n++));
    const auto alone = built_alone(user, sh);
    std::vector<Child> starts;
    for (int i = 0; i < 3; ++i) starts.push_back(spawn(word(user, sh)));
    std::string out;
    for (auto& c : starts) out += finish(c);
    const std::string logs = told(user, out);
    EXPECT_EQ(times_in(out, "committed=你好\n"), 3u) << logs;
    EXPECT_EQ(logs.find("set aside"), std::string::npos) << logs;
    EXPECT_EQ(logs.find("rebuilding"), std::string::npos) << logs;
    EXPECT_TRUE(compiled_in_place(user) == alone) << logs;
    EXPECT_EQ(left_builds(user), "") << logs;
  }
  {
    SCOPED_TRACE("a second start beside a new user's builder stopped in its build");
    const auto [user, sh] = prepared(kNewUser, "together_stopped");
    Child first = stopped_at(word(user, sh), user / "build", ".building", 5, true, false);
    ASSERT_GT(first.pid, 0) << "the first start did not reach its build";
    Child second = spawn(word(user, sh));
    const std::string second_out = finish(second);
    ::kill(first.pid, SIGCONT);
    const std::string out = second_out + finish(first);
    EXPECT_EQ(times_in(out, "committed=你好\n"), 2u) << out;
    EXPECT_EQ(out.find("set aside"), std::string::npos) << out;
    EXPECT_EQ(out.find("rebuilding"), std::string::npos) << out;
  }
  const auto [user, sh] = prepared(kShipped, "together_updates");
  for (int round = 0; round < 4 && !HasFailure(); ++round) {
    SCOPED_TRACE("two starts after update " + std::to_string(round));
    std::string source = own_source(round + 1);
    write_file(user / "rime_ice.dict.yaml", source);
    Child a = spawn(word(user, sh));
    Child b = spawn(word(user, sh));
    const std::string out = finish(a) + finish(b);
    EXPECT_EQ(times_in(out, "committed=你好\n"), 2u) << out;
    EXPECT_EQ(out.find("set aside"), std::string::npos) << out;
    EXPECT_EQ(out.find("rebuilding"), std::string::npos) << out;
  }
}

// The processes below the one given (not itself), by their pids here.
std::vector<pid_t> descendants(pid_t of) {
  std::map<pid_t, pid_t> parent;
  for (const auto& e : fs::directory_iterator("/proc")) {
    const std::string name = e.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string stat = read_text(e.path() / "stat");
    const size_t close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 2));
    char state;
    pid_t ppid = 0;
    rest >> state >> ppid;
    parent[std::stoi(name)] = ppid;
  }
  std::vector<pid_t> out;
  for (const auto& [pid, ppid] : parent) {
    for (pid_t p = ppid; p > 1; p = parent.count(p) ? parent[p] : 0)
      if (p == of) {
        out.push_back(pid);
        break;
      }
  }
  return out;
}

// A process below `of` that stopped itself (SIGSTOP), within a minute; -1 when none did.
pid_t stopped_below(pid_t of) {
  for (int i = 0; i < 6000; ++i) {
    for (pid_t p : descendants(of)) {
      const std::string stat = read_text(fs::path("/proc") / std::to_string(p) / "stat");
      const size_t close = stat.rfind(')');
      if (close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'T') return p;
    }
    std::this_thread::sleep_for(10ms);
  }
  return -1;
}

// Two sandboxes sharing a home, each its own PID namespace: both builders had pid 1 and one build
// file name, and the second's open cut the first's build before it asked for the file's lock. The
// first held in its build, the second builds and serves; then the first finishes its own build.
TEST_F(Processes, TwoPidNamespacesKeepEachOthersBuilds) {
  if (std::system("unshare -Urpf true >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "no user and PID namespaces to run in";
  const auto [user, sh] = prepared(kGrown, "namespaces");
  const auto alone = built_alone(user, sh);
  const std::vector<std::string> sandboxed = in_new_pid_namespace(word(user, sh));
  Child first = spawn(sandboxed, false,
                      {{"LD_PRELOAD", ZAVO_DURABILITY_KILL_LIB},
                       {"ZAVO_KILL_DIR", (user / "build").string()},
                       {"ZAVO_KILL_MATCH", ".building"},
                       {"ZAVO_KILL_FOLDERS", "0"},
                       {"ZAVO_KILL_AT", "5"},
                       {"ZAVO_KILL_AFTER", "1"},
                       {"ZAVO_KILL_STOP", "1"}});
  const pid_t held = stopped_below(first.pid);
  ASSERT_GT(held, 0) << "the first start did not reach its build";
  Child second = spawn(sandboxed);
  const std::string second_out = finish(second);
  ::kill(held, SIGCONT);
  const std::string first_out = finish(first);
  const std::string logs = told(user, first_out + second_out);
  EXPECT_NE(first_out.find("committed=你好\n"), std::string::npos) << logs;
  EXPECT_NE(second_out.find("committed=你好\n"), std::string::npos) << logs;
  for (const char* failed : {"cannot reserve", "cannot create file", "cannot put", "rebuilding"})
    EXPECT_EQ(logs.find(failed), std::string::npos) << failed << "\n" << logs;
  EXPECT_TRUE(compiled_in_place(user) == alone) << logs;
  EXPECT_EQ(left_builds(user), "") << logs;
}

// Given one build tag as well, two builders in two PID namespaces meet in one build file name.
// The second's making of its file must not open the first's again: that cut the first's build.
TEST_F(Processes, OneBuildTagInTwoPidNamespacesCutsNoFile) {
  if (std::system("unshare -Urpf true >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "no user and PID namespaces to run in";
  const auto [user, sh] = prepared(kGrown, "one_tag");
  const auto alone = built_alone(user, sh);
  const std::vector<std::string> sandboxed = in_new_pid_namespace(word(user, sh));
  const std::pair<std::string, std::string> tag = {"ZAVO_BUILDING_TAG", "5eed"};
  Child first = spawn(sandboxed, false,
                      {{"LD_PRELOAD", ZAVO_DURABILITY_KILL_LIB},
                       {"ZAVO_KILL_DIR", (user / "build").string()},
                       {"ZAVO_KILL_MATCH", ".building"},
                       {"ZAVO_KILL_FOLDERS", "0"},
                       {"ZAVO_KILL_AT", "5"},
                       {"ZAVO_KILL_AFTER", "1"},
                       {"ZAVO_KILL_STOP", "1"},
                       tag});
  const pid_t held = stopped_below(first.pid);
  ASSERT_GT(held, 0) << "the first start did not reach its build";
  std::string name = left_builds(user);
  ASSERT_NE(name.find(".2.0000000000005eed.building "), std::string::npos) << name;
  name.pop_back();
  // Held open: the second's start may clear the build folder after its own build failed.
  const int made = ::open((user / "build" / name).c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(made, 0) << name;
  struct stat before {}, after {};
  ASSERT_EQ(::fstat(made, &before), 0);
  ASSERT_GT(before.st_size, 0);
  Child second = spawn(sandboxed, false, {tag});
  // The second's build failed on the name the first holds, and its repair begins: the first's
  // file is still linked at its name, not only held open here. (The repair's later set-aside of
  // the whole build takes it along.)
  const bool repairing = read_until(second, "zavo: the deploy failed; rebuilding in full", 120s);
  EXPECT_TRUE(repairing) << second.text;
  if (repairing) {
    struct stat named {}, held_now {};
    ASSERT_EQ(::fstat(made, &held_now), 0);
    EXPECT_GT(held_now.st_nlink, 0u) << "the first's file was unlinked:\n" << second.text;
    EXPECT_TRUE(::lstat((user / "build" / name).c_str(), &named) == 0 && named.st_ino == before.st_ino &&
                named.st_dev == before.st_dev)
        << "the first's file is no longer at its name:\n" << second.text;
  }
  const std::string second_out = finish(second);
  ASSERT_EQ(::fstat(made, &after), 0);
  ::close(made);
  EXPECT_EQ(after.st_size, before.st_size) << "the first's file was cut:\n" << told(user, second_out);
  ::kill(held, SIGCONT);
  const std::string first_out = finish(first);
  const std::string logs = told(user, first_out + second_out);
  EXPECT_NE(first_out.find("committed=你好\n"), std::string::npos) << logs;
  EXPECT_TRUE(compiled_in_place(user) == alone) << logs;
  EXPECT_EQ(left_builds(user), "") << logs;
}

// The paths every user takes: a word list imported in the settings program while the input
// method runs, the input method asked to deploy it, and a second start meanwhile; on a folder
// that locks, the log says nothing of locks.
TEST_F(Processes, ImportWhileTheInputMethodRunsOnALockingFolder) {
  const fs::path user = copy_of(prepared(kShipped, "import_running_base").first, "import_running");
  const fs::path trigger = root_ / "import_running_trigger";
  Child live = spawn({child_path().string(), "live", shared(), user.string(), trigger.string()});
  ASSERT_TRUE(read_until(live, "ready\n", 120s)) << live.text;
  const auto words = four_character_words(2000, 5);
  std::string list;
  for (const auto& [text, reading] : words) list += text + "\t" + reading + "\t10\n";
  import_words(user, list, "{\"name\":\"四字词\",\"enabled\":true}");
  write_file(trigger, "");
  Child second = spawn({child_path().string(), "start", shared(), user.string()});
  const std::string out = finish(second);
  EXPECT_TRUE(read_until(live, "deployed\n", 120s)) << live.text;
  settle_install(user);
  kill_child(live);
  const std::string logs = told(user, out + live.text);
  EXPECT_NE(out.find("exit=0\n"), std::string::npos) << logs;
  for (const char* none : {"cannot be locked", "cannot lock", "set aside", "for too long"})
    EXPECT_EQ(logs.find(none), std::string::npos) << none << "\n" << logs;
  expect_offered(user, words[words.size() / 2], logs);
}

// Two running input methods asked to deploy at the same moment after an import: the one that
// found the other installing the list built before that install was done, and went without the
// list until its own next deploy while the list read "ok". Both offer it.
TEST_F(Processes, TwoRunningCoresDeployingAtOnceBothOfferAnImport) {
  const auto words = four_character_words(2000, 13);
  // Rare characters that no sentence of the shipped table is made of: only the list offers it.
  const std::pair<std::string, std::string> word = {"犇骉猋麤", "ben biao biao cu"};
  std::string list = word.first + "\t" + word.second + "\t10\n";
  for (const auto& [text, reading] : words) list += text + "\t" + reading + "\t10\n";
  const fs::path base = prepared(kShipped, "offer_base").first;
  for (int round = 0; round < 3 && !HasFailure(); ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const fs::path user = copy_of(base, "offer");
    const fs::path trigger = root_ / "offer_trigger";
    fs::remove(trigger);
    const std::vector<std::string> args = {child_path().string(), "offer", shared(), user.string(),
                                           trigger.string(), letters_of(word.second), word.first};
    Child a = spawn(args);
    Child b = spawn(args);
    ASSERT_TRUE(read_until(a, "ready\n", 120s)) << a.text;
    ASSERT_TRUE(read_until(b, "ready\n", 120s)) << b.text;
    import_words(user, list, "{\"name\":\"四字词\",\"enabled\":true}");
    write_file(trigger, "");
    const std::string out = finish(a) + finish(b);
    EXPECT_EQ(times_in(out, "offered=1\n"), 2u) << told(user, out);
    EXPECT_NE(read_text(user / "zavo_dicts/status.txt").find("state=ok"), std::string::npos) << out;
  }
  {
    SCOPED_TRACE("the install held by another process while the running core deploys");
    const fs::path user = copy_of(base, "offer_held");
    const fs::path trigger = root_ / "offer_held_trigger";
    fs::remove(trigger);
    Child running = spawn({child_path().string(), "offer", shared(), user.string(), trigger.string(),
                           letters_of(word.second), word.first});
    ASSERT_TRUE(read_until(running, "ready\n", 120s)) << running.text;
    import_words(user, list, "{\"name\":\"四字词\",\"enabled\":true}");
    // As an installer does, from before its look for the list to its commit.
    const int installer = ::open((user / "zavo_dicts/install.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(installer, 0);
    ASSERT_EQ(::flock(installer, LOCK_EX), 0);
    write_file(trigger, "");
    const bool deployed = read_until(running, "deployed\n", 120s);
    ::close(installer);
    ASSERT_TRUE(deployed) << running.text;
    Child installs = spawn({child_path().string(), "start", shared(), user.string()});
    const std::string installed = finish(installs);
    EXPECT_NE(read_text(user / "zavo_dicts/status.txt").find("state=ok"), std::string::npos) << installed;
    const std::string out = finish(running);
    EXPECT_NE(out.find("offered=1\n"), std::string::npos) << told(user, installed + out);
  }
}

// A running core whose deploy finds another process installing a list follows that install: the
// install is still held at the follow's first looks (its installer stands stopped just past its
// claim), and once the installer goes on and commits, the running core deploys again and offers
// the list.
TEST_F(Processes, ARunningCoreFollowsAnInstallStillHeldAtItsFirstLook) {
  const auto words = four_character_words(2000, 13);
  const std::pair<std::string, std::string> word = {"犇骉猋麤", "ben biao biao cu"};
  std::string list = word.first + "\t" + word.second + "\t10\n";
  for (const auto& [text, reading] : words) list += text + "\t" + reading + "\t10\n";
  const fs::path user = prepared(kShipped, "follow_held").first;
  const fs::path trigger = root_ / "follow_held_trigger";
  fs::remove(trigger);
  Child running = spawn({child_path().string(), "offer", shared(), user.string(), trigger.string(),
                         letters_of(word.second), word.first});
  ASSERT_TRUE(read_until(running, "ready\n", 120s)) << running.text;
  import_words(user, list, "{\"name\":\"四字词\",\"enabled\":true}");
  Child installer = stopped(spawn({child_path().string(), "start", shared(), user.string()}, false,
                                  {{"LD_PRELOAD", ZAVO_DURABILITY_KILL_LIB},
                                   {"ZAVO_KILL_DIR", user.string()},
                                   {"ZAVO_STOP_LOCK", "zavo_dicts/install.lock"}}));
  ASSERT_GT(installer.pid, 0) << "the installer did not claim the install";
  write_file(trigger, "");
  const bool deployed = read_until(running, "deployed\n", 120s);
  // The follow looks every quarter of a second: these are looks at an install still held.
  std::this_thread::sleep_for(1500ms);
  ::kill(installer.pid, SIGCONT);
  const std::string installed = finish(installer);
  ASSERT_TRUE(deployed) << running.text;
  EXPECT_NE(read_text(user / "zavo_dicts/status.txt").find("state=ok"), std::string::npos) << installed;
  const std::string out = finish(running);
  EXPECT_NE(out.find("offered=1\n"), std::string::npos) << told(user, installed + out);
}

// A dictionary whose LOCK and CURRENT are folders, and another process that takes LevelDB's lock
// the moment the mend has removed the LOCK folder, before the mend takes it: the dictionary is
// that process's, and the mend leaves it as it is (no repair under its open, nothing to lost/).
// Mended by a start once the other is gone, and its words are there.
TEST_F(TwoProcesses, MendKeepsADictionaryAnotherProcessHolds) {
  const fs::path base = deployed("mend_held");
  std::string out;
  for (int i = 0; i < 2; ++i) ASSERT_NE(first_at_next_start(base, "yuyan", "预言", &out), "") << out;
  bool reached = false;
  for (long at = 1; at <= 12 && !reached && !HasFailure(); ++at) {
    const fs::path user = copy_of(base, "mend_held_copy");
    const fs::path db = user / "rime_ice.userdb";
    for (const char* name : {"LOCK", "CURRENT"}) {
      fs::remove(db / name);
      fs::create_directories(db / name / "x");
    }
    // Stopped just before an open of LOCK: the mend's own is the first that finds it gone.
    Child start = stopped_at({child_path().string(), "check", shared(), user.string(), export_of(user)},
                             db, "/LOCK", at, false, false);
    ASSERT_GT(start.pid, 0) << "the start ended before its open number " << at << " of LOCK";
    struct stat st;
    if (::lstat((db / "LOCK").c_str(), &st) == 0) {
      kill_child(start);
      continue;
    }
    reached = true;
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t other = ::fork();
    if (other == 0) {
      // As LevelDB's open takes it.
      const int fd = ::open((db / "LOCK").c_str(), O_RDWR | O_CREAT, 0644);
      struct flock lock {};
      lock.l_type = F_WRLCK;
      lock.l_whence = SEEK_SET;
      const char ok = fd >= 0 && ::fcntl(fd, F_SETLK, &lock) == 0 ? '1' : '0';
      if (::write(ready[1], &ok, 1) != 1) ::_exit(1);
      for (;;) ::pause();
    }
    char ok = '0';
    ASSERT_EQ(::read(ready[0], &ok, 1), 1);
    ::close(ready[0]);
    ::close(ready[1]);
    ASSERT_EQ(ok, '1');
    ::kill(start.pid, SIGCONT);
    const std::string logs = finish(start);
    EXPECT_NE(logs.find("is open in another process; it is kept as it is"), std::string::npos) << logs;
    EXPECT_EQ(logs.find("set aside"), std::string::npos) << logs;
    EXPECT_FALSE(fs::exists(db / "lost")) << logs;
    EXPECT_TRUE(fs::is_directory(db / "CURRENT")) << logs;
    ::kill(other, SIGKILL);
    ::waitpid(other, nullptr, 0);
    EXPECT_GT(check(user, &out), 0u) << out;
    EXPECT_NE(out.find("mended"), std::string::npos) << out;
    EXPECT_EQ(first_at_next_start(user, "yuyan", {}, &out), "预言") << logs << out;
  }
  EXPECT_TRUE(reached) << "no open of LOCK came after the mend removed it";
}

// A builder past the wait for another's lock builds without that lock, in a file it holds
// locked. The other killed meanwhile, a third start's sweep removes the dead one's build file
// and leaves the live one's, which then finishes its build.
TEST_F(TwoProcesses, SweepLeavesALiveBuildersFile) {
  const auto [user, sh] = prepared(kGrown, "sweep_live");
  const auto alone = built_alone(user, sh);
  Child first = stopped_at(word(user, sh), user / "build", ".building", 5, true);
  ASSERT_GT(first.pid, 0) << "the first start did not reach its build";
  // Past the wait for the first's lock, its build file made and locked.
  Child second = stopped_at(word(user, sh), user / "build", ".building", 2, true);
  ASSERT_GT(second.pid, 0) << "the second start did not reach its build";
  const std::string own = "." + std::to_string(second.pid) + ".";
  ASSERT_NE(left_builds(user).find(own), std::string::npos) << left_builds(user);
  kill_child(first);
  std::string out;
  EXPECT_EQ(commit_at_next_start(user, &out, sh), "你好") << out;
  EXPECT_NE(out.find("was left by a build that did not finish; removed"), std::string::npos) << out;
  EXPECT_NE(left_builds(user).find(own), std::string::npos) << "the live builder's file went:\n" << out;
  ::kill(second.pid, SIGCONT);
  const std::string second_out = finish(second);
  EXPECT_NE(second_out.find("committed=你好\n"), std::string::npos) << second_out;
  expect_built_whole(user, alone, told(user, second_out));
}

// Where nothing can be locked, a build file is told left by the pid in its name: a builder stopped
// in its build on such a folder, a second start (whose every lock answers ENOLCK) sweeps and
// builds. The stopped builder's file stays, and it then finishes a whole build of its own.
TEST_F(TwoProcesses, UnlockableFolderKeepsALiveBuildersFile) {
  const auto [user, sh] = prepared(kGrown, "sweep_live_unlockable");
  const auto alone = built_alone(user, sh);
  Child first = stopped(spawn(word(user, sh), true,
                              {{"LD_PRELOAD", ZAVO_DURABILITY_KILL_LIB},
                               {"ZAVO_KILL_DIR", (user / "build").string()},
                               {"ZAVO_KILL_MATCH", ".building"},
                               {"ZAVO_KILL_FOLDERS", "0"},
                               {"ZAVO_KILL_AT", "2"},
                               {"ZAVO_KILL_AFTER", "1"},
                               {"ZAVO_KILL_STOP", "1"},
                               {"ZAVO_FAIL_FLOCK", "1"}}));
  ASSERT_GT(first.pid, 0) << "the first start did not reach its build";
  const std::string own = "." + std::to_string(first.pid) + ".";
  ASSERT_NE(left_builds(user).find(own), std::string::npos) << left_builds(user);
  Child second = spawn(word(user, sh), false,
                       {{"LD_PRELOAD", ZAVO_DURABILITY_KILL_LIB},
                        {"ZAVO_KILL_DIR", user.string()},
                        {"ZAVO_FAIL_FLOCK", "1"}});
  const std::string second_out = finish(second);
  EXPECT_NE(second_out.find("committed=你好\n"), std::string::npos) << second_out;
  EXPECT_NE(left_builds(user).find(own), std::string::npos) << "the live builder's file went:\n" << second_out;
  ::kill(first.pid, SIGCONT);
  const std::string first_out = finish(first);
  const std::string logs = told(user, first_out + second_out);
  EXPECT_NE(first_out.find("committed=你好\n"), std::string::npos) << logs;
  expect_built_whole(user, alone, logs);
}

// A build file is made, then locked: a sweep in that moment takes it for a dead builder's, and a
// builder that went on with it wrote into a file no longer in the folder. Stopped between the
// two, its file swept by a second start, the builder makes a new file and ends whole.
TEST_F(TwoProcesses, ABuildFileSweptBeforeItsLockIsMadeAgain) {
  // A new user's first build file is of a compiled configuration, whose build takes no lock of
  // the file it replaces: a second start's sweep finds nothing held.
  const auto [user, sh] = prepared(kNewUser, "swept_before_lock");
  const auto alone = built_alone(user, sh);
  Child first = stopped(spawn(word(user, sh), true,
                              {{"LD_PRELOAD", ZAVO_DURABILITY_KILL_LIB},
                               {"ZAVO_KILL_DIR", user.string()},
                               {"ZAVO_STOP_MADE", ".building"}}));
  ASSERT_GT(first.pid, 0) << "the first start made no build file";
  const std::string own = "." + std::to_string(first.pid) + ".";
  ASSERT_NE(left_builds(user).find(own), std::string::npos) << left_builds(user);
  std::string out;
  EXPECT_EQ(commit_at_next_start(user, &out, sh), "你好") << out;
  ASSERT_EQ(left_builds(user).find(own), std::string::npos) << "not swept:\n" << out;
  ::kill(first.pid, SIGCONT);
  const std::string first_out = finish(first);
  const std::string logs = told(user, first_out);
  EXPECT_NE(first_out.find("committed=你好\n"), std::string::npos) << logs;
  expect_built_whole(user, alone, logs);
}

// A builder that gave up for want of room removed its build file only when its objects went,
// after its locks: a start that took the lock in that moment met the file of a live process.
// The giver stands just past letting go of its table lock while a second start builds.
TEST_F(TwoProcesses, GivenUpBuildGoesBeforeItsLocks) {
  const auto [user, sh] = prepared(kGrown, "given_up");
  Child first = stopped(spawn(word(user, sh), true,
                              {{"LD_PRELOAD", ZAVO_DURABILITY_KILL_LIB},
                               {"ZAVO_KILL_DIR", (user / "build").string()},
                               {"ZAVO_FAIL_FALLOCATE", "1"},
                               {"ZAVO_STOP_CLOSE", "rime_ice.table.bin.lock"}}));
  ASSERT_GT(first.pid, 0) << "the first start did not let go of its table lock";
  const std::string own = "." + std::to_string(first.pid) + ".";
  EXPECT_EQ(left_builds(user).find(own), std::string::npos) << "the giver's file is left: " << left_builds(user);
  std::string out;
  EXPECT_EQ(commit_at_next_start(user, &out, sh), "你好") << out;
  EXPECT_EQ(left_builds(user).find(own), std::string::npos) << "the giver's file is left:\n" << out;
  kill_child(first);
}

// Two schemas whose dictionaries are each other's packs share two compiled tables, which they
// name in opposite orders. Taken as named, the locks of two processes building the two at once
// made a ring, and each waited the bound out ("for too long") and built over the other. Both
// finish, and neither waits for the other past its build.
TEST_F(TwoProcesses, SchemasSharingCompiledFilesBuildTogether) {
  const fs::path sh = root_ / "sharing_shared";
  fs::create_directories(sh);
  for (const auto& e : fs::directory_iterator(shared()))
    if (e.path().filename() != "default.yaml")
      fs::create_symlink(fs::absolute(e.path()), sh / e.path().filename());
  std::string defaults = read_text(fs::path(shared()) / "default.yaml");
  const size_t list = defaults.find("  - schema: rime_ice\n");
  ASSERT_NE(list, std::string::npos) << defaults;
  defaults.insert(list + 21, "  - schema: zv_a\n  - schema: zv_b\n");
  write_file(sh / "default.yaml", defaults);
  for (const auto& [name, other] : {std::pair{"zv_a", "zv_b"}, std::pair{"zv_b", "zv_a"}}) {
    write_file(sh / (std::string(name) + ".schema.yaml"),
               std::string("schema:\n  schema_id: ") + name + "\n  name: " + name +
                   "\nengine:\n  processors: [speller, selector, express_editor]\n"
                   "  segmentors: [abc_segmentor]\n  translators: [script_translator]\n"
                   "speller:\n  alphabet: abcdefghijklmnopqrstuvwxyz\n"
                   "translator:\n  dictionary: " + name + "\n  packs: [" + other + "]\n");
    std::string dict = std::string("---\nname: ") + name + "\nversion: \"1\"\nsort: by_weight\n...\n";
    for (int i = 0; i < 2000; ++i) dict += (name[3] == 'a' ? "甲" : "乙") + std::to_string(i) + "\tjia yi\t1\n";
    write_file(sh / (std::string(name) + ".dict.yaml"), dict);
  }
  const fs::path user = root_ / "sharing";
  fs::create_directories(user);
  // Stopped in its build of zv_b, holding the first lock that build takes, before the second.
  Child first = stopped_at(word(user, sh.string()), user / "build", "zv_a.table.bin.lock", 2, false, false);
  ASSERT_GT(first.pid, 0) << "the first start did not reach zv_b's build";
  Child second = spawn(word(user, sh.string()));
  // The second in the build of zv_a, waiting for the table the first holds (or through it).
  std::this_thread::sleep_for(3s);
  ::kill(first.pid, SIGCONT);
  const std::string out = finish(first) + finish(second);
  const std::string logs = told(user, out);
  EXPECT_EQ(times_in(out, "committed=你好\n"), 2u) << logs;
  EXPECT_EQ(logs.find("for too long"), std::string::npos) << logs;
  EXPECT_EQ(left_builds(user), "") << logs;
  for (const char* table : {"zv_a.table.bin", "zv_b.table.bin"})
    EXPECT_TRUE(fs::is_regular_file(user / "build" / table)) << table << "\n" << logs;
}

// ---- folders that cannot be locked, locks held, and what stands in place of our files ----

// Temporary files of the whole-file writers anywhere in the folder ("<name>.tmp.<pid>.<n>").
std::string temps_in(const fs::path& user) {
  static const std::regex temp(R"(.*\.tmp\.[0-9]+\.[0-9]+$)");
  std::string left;
  for (const auto& e : fs::recursive_directory_iterator(user))
    if (std::regex_match(e.path().filename().string(), temp))
      left += fs::relative(e.path(), user).string() + " ";
  return left;
}

// The whole-file writer took its temporary file's lock after making it and gave up on ENOLCK,
// leaving the file: a settings save failed ("错误码 5"), an import failed at its preview, and
// each start left the breaker's, the kept user.yaml's and the build record's temporary files,
// and, the record never written, set the compiled files aside at every start from the second.
// On a folder whose flock answers ENOLCK: saved, imported, no temporary file, and the starts
// after the first build nothing again.
TEST_F(Processes, UnlockableFolderSavesImportsAndRebuildsNothing) {
  const auto [user, sh] = prepared(kShipped, "unlockable_writers");
  const std::vector<std::pair<std::string, std::string>> no_locks = {
      {"LD_PRELOAD", ZAVO_DURABILITY_KILL_LIB},
      {"ZAVO_KILL_DIR", user.string()},
      {"ZAVO_FAIL_FLOCK", "1"}};
#ifdef ZAVO_DURABILITY_SETTINGS_TOOL
  {
    Child save = spawn({ZAVO_DURABILITY_SETTINGS_TOOL, "--user-dir", user.string(), "set",
                        "llm_rerank/max_candidates", "12", "save"},
                       false, no_locks);
    const std::string out = finish(save);
    EXPECT_EQ(out.find("error"), std::string::npos) << out;
    EXPECT_NE(out.find("exit=0\n"), std::string::npos) << out;
    Child get = spawn({ZAVO_DURABILITY_SETTINGS_TOOL, "--user-dir", user.string(), "get",
                       "llm_rerank/max_candidates"});
    const std::string got = finish(get);
    EXPECT_NE(got.find("llm_rerank/max_candidates=12\n"), std::string::npos) << "not saved: " << out << got;
    EXPECT_EQ(temps_in(user), "") << out;
  }
#endif
  const auto words = four_character_words(300, 11);
  {
    std::string list;
    for (const auto& [text, reading] : words) list += text + "\t" + reading + "\t10\n";
    const fs::path file = root_ / "unlockable_words.txt";
    write_file(file, list);
    Child import = spawn({child_path().string(), "import", sh, user.string(), file.string(),
                          "{\"name\":\"四字词\",\"enabled\":true}"},
                         false, no_locks);
    const std::string out = finish(import);
    EXPECT_NE(out.find("exit=0\n"), std::string::npos) << "not imported: " << out;
    EXPECT_EQ(temps_in(user), "") << out;
  }
  for (int start = 1; start <= 3; ++start) {
    SCOPED_TRACE("start " + std::to_string(start));
    Child c = spawn(word(user, sh), false, no_locks);
    const std::string out = finish(c);
    EXPECT_NE(out.find("committed=你好\n"), std::string::npos) << out;
    EXPECT_EQ(temps_in(user), "") << out;
    EXPECT_TRUE(fs::is_regular_file(user / "zavo/build_record.tsv")) << out;
    if (start > 1) {
      EXPECT_EQ(out.find("set aside"), std::string::npos) << out;
      EXPECT_EQ(out.find("rebuilding"), std::string::npos) << out;
    }
  }
  const std::string status = read_text(user / "zavo_dicts/status.txt");
  EXPECT_NE(status.find("state=ok"), std::string::npos) << status;
  std::string out;
  const auto& word = words[words.size() / 2];
  first_at_next_start(user, letters_of(word.second), word.first, &out, sh);
  EXPECT_NE(out.find("committed=" + word.first + "\n"), std::string::npos) << out;
}

// A start that asks whether another builds takes zavo/building.lock exclusively for a moment,
// and the building lock was then taken shared with no bound: a process stopped in that moment
// (a debugger, a frozen group) held every later start for good, with or without a build. Two
// starts beside one stopped so, with sources to build and with none: both serve.
TEST_F(Processes, AStartStoppedInTheBuildersCheckHoldsNoOther) {
  for (const bool to_build : {true, false}) {
    SCOPED_TRACE(to_build ? "sources to build" : "nothing to build");
    const fs::path user = prepared(to_build ? kGrown : kShipped, "check_stopped_" + std::to_string(to_build)).first;
    // The shipped folder as it was built: nothing has changed.
    const std::string sh = shared();
    // Any start asks once it finds the marker of a build under way.
    write_file(user / "zavo/maintenance_unfinished", "started=1\n");
    Child held = stopped(spawn(word(user, sh), true,
                               {{"LD_PRELOAD", ZAVO_DURABILITY_KILL_LIB},
                                {"ZAVO_KILL_DIR", user.string()},
                                {"ZAVO_STOP_LOCK", "zavo/building.lock"}}));
    ASSERT_GT(held.pid, 0) << "the first start did not ask whether another builds";
    Child a = spawn(word(user, sh));
    Child b = spawn(word(user, sh));
    const std::string out = finish(a) + finish(b);
    kill_child(held);
    EXPECT_EQ(times_in(out, "committed=你好\n"), 2u) << out;
  }
}

// Opened without O_NONBLOCK, a FIFO at zavo/building.lock or at zavo/maintenance_unfinished
// hung every start; at one of the user's own files the commit (recent_words.tsv), the session's
// start (emoji_custom.txt) or librime's loading of its configuration (default.custom.yaml, the
// schema's custom file, the grammar patch) never returned. Each FIFO has a writer held open, so
// that a read of it waits for good: the start serves, types, deploys again, and what stood there
// is set aside.
TEST_F(Processes, AFifoInPlaceOfALockOrMarkerHangsNoStart) {
  int n = 0;
  for (const char* name : {"zavo/building.lock", "zavo/maintenance_unfinished", "recent_words.tsv",
                           "emoji_custom.txt", "default.custom.yaml", "rime_ice.custom.yaml",
                           "zavo_grammar.yaml"}) {
    SCOPED_TRACE(name);
    const auto [user, sh] = prepared(kShipped, "fifo_" + std::to_string(n++));
    fs::create_directories(user / "zavo");
    fs::remove(user / name);
    ASSERT_EQ(::mkfifo((user / name).c_str(), 0644), 0);
    const int writer = ::open((user / name).c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(writer, 0);
    Child c = spawn(word(user, sh));
    const bool ended = run_to_end(c, std::chrono::seconds(90));
    const std::string out = c.text + ending(c);
    ::close(writer);
    EXPECT_TRUE(ended) << "the start hung: " << out;
    EXPECT_NE(out.find("committed=你好\n"), std::string::npos) << out;
    EXPECT_NE(out.find(std::string(name) + " is not a regular file; set aside"), std::string::npos) << out;
    struct stat st;
    EXPECT_TRUE(::lstat((user / name).c_str(), &st) != 0 || S_ISREG(st.st_mode)) << out;
    EXPECT_TRUE(::lstat((user / (std::string(name) + ".aside")).c_str(), &st) == 0 && S_ISFIFO(st.st_mode)) << out;
    std::string again;
    EXPECT_EQ(commit_at_next_start(user, &again, sh), "你好") << again;
    EXPECT_EQ(again.find("rebuilding"), std::string::npos) << again;
  }
  // Planted while a core types, after the start's look at the folder: the commit's own open
  // sets it aside.
  const auto [user, sh] = prepared(kShipped, "fifo_typing");
  Child typing = spawn({child_path().string(), "type", sh, user.string(), (root_ / "fifo_journal").string()});
  ASSERT_TRUE(read_until(typing, "ready\n", 120s)) << typing.text;
  fs::remove(user / "recent_words.tsv");
  ASSERT_EQ(::mkfifo((user / "recent_words.tsv").c_str(), 0644), 0);
  const int writer = ::open((user / "recent_words.tsv").c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(writer, 0);
  EXPECT_TRUE(read_until(typing, "recent_words.tsv is not a regular file; set aside", 30s)) << typing.text;
  kill_child(typing);
  ::close(writer);
  struct stat st;
  EXPECT_TRUE(::lstat((user / "recent_words.tsv.aside").c_str(), &st) == 0 && S_ISFIFO(st.st_mode));
}

#ifdef ZAVO_DURABILITY_SETTINGS_TOOL
// The settings tool's listing and export read emoji_custom.txt and appearance.json, and every
// command the model library's selection: a FIFO there (a writer held open) hung them, a link to
// /dev/zero at the selection grew the tool until it aborted. They end, and what was there is set
// aside.
TEST_F(Processes, AFifoInPlaceOfASettingsFileHangsNoSettingsTool) {
  struct Row {
    const char* name;
    bool zero;  // a link to /dev/zero, else a FIFO
  };
  const Row rows[] = {{"emoji_custom.txt", false}, {"appearance.json", false},
                      {".zavo-models/selection", false}, {".zavo-models/selection", true}};
  int n = 0;
  for (const Row& row : rows) {
    const std::string name = row.name;
    SCOPED_TRACE(name + (row.zero ? " linked to /dev/zero" : " as a FIFO"));
    const fs::path user = root_ / ("fifo_settings_" + std::to_string(n++));
    fs::create_directories((user / name).parent_path());
    int writer = -1;
    if (row.zero) {
      fs::create_symlink("/dev/zero", user / name);
    } else {
      ASSERT_EQ(::mkfifo((user / name).c_str(), 0644), 0);
      writer = ::open((user / name).c_str(), O_RDWR | O_CLOEXEC);
      ASSERT_GE(writer, 0);
    }
    const fs::path backup = root_ / ("backup_" + std::to_string(n) + ".json");
    // Held to 2 GiB of address space: a reader that grows fails instead of taking the machine.
    Child tool = spawn({"/usr/bin/prlimit", "--as=2147483648", "--", ZAVO_DURABILITY_SETTINGS_TOOL,
                        "--user-dir", user.string(), "values", "export", backup.string()});
    const bool ended = run_to_end(tool, std::chrono::seconds(60));
    const std::string out = tool.text + ending(tool);
    if (writer >= 0) ::close(writer);
    EXPECT_TRUE(ended) << "the settings tool hung or failed: " << out;
    EXPECT_NE(out.find(name + " is not a regular file; set aside"), std::string::npos) << out;
    struct stat st;
    EXPECT_TRUE(::lstat((user / (name + ".aside")).c_str(), &st) == 0 &&
                (row.zero ? S_ISLNK(st.st_mode) : S_ISFIFO(st.st_mode))) << out;
    EXPECT_TRUE(fs::is_regular_file(backup)) << out;
  }
}
#endif

#ifdef ZAVO_DURABILITY_SETTINGS_TOOL
// ---- settings saves: a stopped one, a full or read-only disk, a linked file ----

class SettingsSaves : public Durability {
 protected:
  std::vector<std::string> tool(const fs::path& user, std::initializer_list<std::string> args) {
    std::vector<std::string> argv = {ZAVO_DURABILITY_SETTINGS_TOOL, "--user-dir", user.string()};
    argv.insert(argv.end(), args);
    return argv;
  }
  // Runs the tool to its end (bounded: a save that waits for good fails the row).
  std::string run(const std::vector<std::string>& argv,
                  const std::vector<std::pair<std::string, std::string>>& env = {}) {
    Child c = spawn(argv, false, env);
    EXPECT_TRUE(run_to_end(c, 60s) || WIFEXITED(c.status)) << "the settings tool did not end: " << c.text;
    return c.text;
  }
  std::string value(const fs::path& user) {
    const std::string got = run(tool(user, {"get", "llm_rerank/max_candidates"}));
    std::smatch m;
    return std::regex_search(got, m, std::regex("llm_rerank/max_candidates=([0-9]+)")) ? m[1].str() : got;
  }
};

// A save waited without bound for the folder's lock behind a save that was stopped (a debugger,
// a frozen group); where no flock works, the stopped save overwrote a later one once let go and
// both said saved. The later save ends and says that another program holds the settings; the
// stopped one, let go, saves; the later one saved again is what stays.
TEST_F(SettingsSaves, ASaveBehindAStoppedSaveEndsAndSaysSo) {
  for (const bool locks : {true, false}) {
    SCOPED_TRACE(locks ? "a folder that locks" : "a folder without locks");
    const fs::path user = root_ / (locks ? "stopped_save_locks" : "stopped_save_no_locks");
    fs::create_directories(user);
    std::vector<std::pair<std::string, std::string>> env;
    if (!locks)
      env = {{"LD_PRELOAD", ZAVO_DURABILITY_KILL_LIB}, {"ZAVO_KILL_DIR", user.string()},
             {"ZAVO_FAIL_FLOCK", "1"}};
    auto stop_env = env;
    stop_env.push_back({"LD_PRELOAD", ZAVO_DURABILITY_KILL_LIB});
    stop_env.push_back({"ZAVO_KILL_DIR", user.string()});
    stop_env.push_back({"ZAVO_STOP_MADE", "zavo_settings.yaml.tmp."});
    // Stopped with its temporary file made, the folder's lock (or its claim) held.
    Child first = stopped(spawn(tool(user, {"set", "llm_rerank/max_candidates", "12", "save"}), false, stop_env));
    ASSERT_GT(first.pid, 0) << "the first save did not stop";
    const std::string second = run(tool(user, {"set", "llm_rerank/max_candidates", "9", "save"}), env);
    EXPECT_NE(second.find("另一个程序正占用设置"), std::string::npos) << second;
    EXPECT_EQ(second.find("已保存"), std::string::npos) << second;
    ::kill(first.pid, SIGCONT);
    EXPECT_TRUE(run_to_end(first, 60s)) << first.text;
    EXPECT_NE(first.text.find("已保存"), std::string::npos) << first.text;
    const std::string again = run(tool(user, {"set", "llm_rerank/max_candidates", "9", "save"}), env);
    EXPECT_NE(again.find("已保存"), std::string::npos) << again;
    EXPECT_EQ(value(user), "9");
    EXPECT_EQ(temps_in(user), "");
    EXPECT_FALSE(fs::exists(user / "zavo_settings.yaml.claim"));
  }
}

// Where nothing locks, the sweep told a dead writer's temporary file by the pid in its name: a
// save running in another pid namespace, whose pid runs nothing here, lost its file to a save
// here (and failed "错误码 5"). A fresh one is kept; an old one still goes.
TEST_F(SettingsSaves, AnotherNamespacesFreshTemporaryFileIsKept) {
  const fs::path user = root_ / "namespace_temp";
  fs::create_directories(user);
  // A pid that runs nothing here.
  long pid = 4000000;
  while (::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) --pid;
  const fs::path fresh = user / ("zavo_settings.yaml.tmp." + std::to_string(pid) + ".0");
  const fs::path old = user / ("zavo_settings.yaml.tmp." + std::to_string(pid) + ".1");
  write_file(fresh, "patch:\n");
  write_file(old, "patch:\n");
  const auto long_ago = fs::file_time_type::clock::now() - std::chrono::hours(1);
  fs::last_write_time(old, long_ago);
  const std::string out = run(tool(user, {"set", "llm_rerank/max_candidates", "12", "save"}),
                              {{"LD_PRELOAD", ZAVO_DURABILITY_KILL_LIB},
                               {"ZAVO_KILL_DIR", user.string()},
                               {"ZAVO_FAIL_FLOCK", "1"}});
  EXPECT_NE(out.find("已保存"), std::string::npos) << out;
  EXPECT_TRUE(fs::exists(fresh)) << out;
  EXPECT_FALSE(fs::exists(old)) << out;
}

// A save on a full disk or a read-only one said only "设置核心调用失败（错误码 5）": it names
// the reason, and nothing is saved.
TEST_F(SettingsSaves, AFailedSaveNamesItsReason) {
  {
    SCOPED_TRACE("read-only");
    const fs::path user = root_ / "read_only_save";
    fs::create_directories(user);
    const std::string out = run(tool(user, {"set", "llm_rerank/max_candidates", "12", "save"}),
                                {{"LD_PRELOAD", ZAVO_DURABILITY_KILL_LIB},
                                 {"ZAVO_KILL_DIR", user.string()},
                                 {"ZAVO_FAIL_OPEN", "EROFS"}});
    EXPECT_NE(out.find("无法保存设置：磁盘是只读的"), std::string::npos) << out;
    EXPECT_EQ(out.find("错误码"), std::string::npos) << out;
  }
  if (!private_mounts()) GTEST_SKIP() << "no user namespace to mount a small file system in";
  // A disk without a free inode was told as one without room; where nothing locks, a save that
  // failed after making its temporary file left it behind (the sweep there keeps a fresh one).
  struct Row {
    const char* name;
    bool inodes;  // bytes free, no inode left; else no byte free
    bool locks;
    const char* says;
  };
  const Row rows[] = {{"full disk", false, true, "无法保存设置：磁盘空间已满"},
                      {"full disk without locks", false, false, "无法保存设置：磁盘空间已满"},
                      {"no inode left", true, true, "无法保存设置：磁盘上已无法再建新文件（文件数已满）"}};
  int n = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const fs::path user = root_ / ("failed_save_" + std::to_string(n++));
    fs::create_directories(user);
    write_file(user / "zavo_settings.yaml", "patch:\n");
    std::vector<std::string> args = tool(user, {"set", "llm_rerank/max_candidates", "12", "save"});
    if (!row.locks)
      args.insert(args.begin(), {"/usr/bin/env", std::string("LD_PRELOAD=") + ZAVO_DURABILITY_KILL_LIB,
                                 "ZAVO_KILL_DIR=" + user.string(), "ZAVO_FAIL_FLOCK=1"});
    const std::string out = row.inodes ? on_inodeless_disk(*this, root_, user, args) : on_full_disk(user, 0, args);
    EXPECT_NE(out.find(row.says), std::string::npos) << out;
    EXPECT_EQ(out.find("错误码"), std::string::npos) << out;
    EXPECT_EQ(read_text(user / "zavo_settings.yaml"), "patch:\n");
    EXPECT_EQ(temps_in(user), "") << out;
    EXPECT_FALSE(fs::exists(user / "zavo_settings.yaml.claim")) << out;
  }
}

// A save replaced a zavo_settings.yaml or an emoji_custom.txt the user keeps as a link (into a
// dotfiles folder) with a regular file, the target keeping the old text while it said saved.
// Written through the link: the target holds the new text, the link stays.
TEST_F(SettingsSaves, ALinkedSettingsFileIsWrittenThroughItsLink) {
  const fs::path user = root_ / "linked_save", dots = root_ / "dotfiles";
  fs::create_directories(user);
  fs::create_directories(dots);
  write_file(dots / "zavo_settings.yaml", "patch:\n");
  write_file(dots / "emoji_custom.txt", "");
  fs::create_symlink(dots / "zavo_settings.yaml", user / "zavo_settings.yaml");
  // A relative link, read from the folder that holds it.
  fs::create_symlink("../dotfiles/emoji_custom.txt", user / "emoji_custom.txt");
  const std::string out = run(tool(user, {"set", "llm_rerank/max_candidates", "12", "save",
                                          "emoji-add", "xian", "🏯", "emoji-save"}));
  EXPECT_EQ(out.find("error"), std::string::npos) << out;
  for (const char* name : {"zavo_settings.yaml", "emoji_custom.txt"})
    EXPECT_TRUE(fs::is_symlink(user / name)) << name << " is no link any more: " << out;
  EXPECT_NE(read_text(dots / "zavo_settings.yaml").find("max_candidates"), std::string::npos) << out;
  EXPECT_NE(read_text(dots / "emoji_custom.txt").find("🏯"), std::string::npos) << out;
  EXPECT_EQ(value(user), "12");
  EXPECT_EQ(temps_in(dots) + temps_in(user), "");
}
#endif

// ---- one opener for the user folder ----

// Every file a program of the project opens in the user folder (the core, the input method, the
// settings program, the tools) goes through the shared opener of regular files
// (zavo::sys::open_regular, open_user_file), so that nothing waits on a FIFO or reads a device
// planted there. Every folder of the sources is looked at, but for test code (tests folders,
// *_test.cpp, the tests, bench and fuzz folders). A raw open, fopen or file stream is allowed only
// where it is listed here, with why: none of them opens a file of the user folder.
TEST(UserFolderOpens, EveryRawOpenOfTheProgramsIsListed) {
  struct Allowed {
    const char* file;
    int count;
    const char* why;
  };
  static const Allowed kAllowed[] = {
      {"core/services/dicts/pipeline.cpp", 1, "the crash record, written by a signal handler"},
      {"core/services/dicts/pack.cpp", 1, "folders opened to flush them"},
      {"core/services/dicts/import.cpp", 1, "/dev/urandom"},
      {"core/services/settings/writer.cpp", 1, "the user folder itself, to lock it"},
      {"core/logic/temp_files.cpp", 1, "the sweep: no wait (O_NONBLOCK), the type checked on the descriptor"},
      {"core/sync/atomic_file.cpp", 1, "an unnamed spool file (O_TMPFILE) in a folder"},
      {"core/inference/r8_cache.cpp", 2, "/proc/self/maps, and the cache's folder to flush it"},
      {"core/api/core.cpp", 1, "the model file: no wait (O_NONBLOCK), the type checked on the descriptor"},
      {"core/inference/gguf_check.cpp", 1, "the model file: no wait, the type checked on the descriptor"},
      {"core/inference/vocab.cpp", 1, "the vocabulary: no wait, the type checked on the descriptor"},
      {"core/inference/zavo_model.cpp", 1, "the model file, checked as a regular file before it loads"},
      {"core/services/models/install.cpp", 1, "the model library's install lock"},
      {"core/inference/tools/gen_model.cpp", 1, "the generator's model, at the path it is given"},
      {"core/tools/zavo_skin.cpp", 1, "the SVG file the command line names"},
      {"frontend/app/keeper.cpp", 1, "/proc/<pid>/cmdline"},
      {"frontend/ax/accessibility_status.cpp", 1, "/etc/os-release"},
      {"frontend/tools/zavo_panel_render.cpp", 1, "the snapshot or appearance the command line names"},
      {"platform/bundle/bundle.cpp", 1, "the bundle's Info.plist"},
      {"platform/imk/ibus/ibus_backend.cpp", 1, "the key trace a test names in ZAVO_KEY_TRACE"},
      {"platform/sys/file_lock.cpp", 1, "a claim made new (O_EXCL, no link followed)"},
      {"platform/sys/replace_file.cpp", 4,
       "the opener itself, temporary files made new (O_EXCL), folders to flush, the sweep's look without wait"},
      {"platform/sys/sys_info.cpp", 1, "/proc and /sys"},
      {"platform/tis/ibus_sources.cpp", 1, "the bundle's component file"},
      {"platform/ui/tools/picture_guard.cpp", 2, "/proc/self/status, and folders as paths (O_PATH) for its sandbox"},
      {"settings/dicts/dict_addons_pack.cpp", 2, "a shipped or picked pack copied into the cache's download folder"},
      {"settings/dicts/dict_transfer.cpp", 1, "archive entries made new (O_EXCL, no link followed)"},
      {"settings/dicts/http_network.cpp", 1, "a download into the cache's download folder"},
      {"settings/models/http_transport.cpp", 1, "a download made new (O_EXCL)"},
      {"settings/models/model_library.cpp", 1, "the model catalogue among the bundle's resources"},
      {"settings/selfcheck/gallery_jobs.cpp", 1, "a picture of the self-check's own theme"},
      {"settings/selfcheck/install_check.cpp", 3, "the bundle's dictionaries and programs, and the loader's list of folders in /etc"},
      {"settings/selfcheck/model_checks.cpp", 2, "the self-check's scratch folder"},
      {"settings/selfcheck/range_check.cpp", 1, "the self-check's scratch folder"},
      {"settings/selfcheck/self_check.cpp", 2, "the self-check's scratch folder, and the bundle's string table"},
      {"settings/selfcheck/theme_checks.cpp", 2, "the self-check's scratch folder, and the bundle's default theme"},
      {"settings/themes/theme_files.cpp", 1, "a file made new (O_EXCL, no link followed)"},
      {"settings/tools/zavo_gallery_serve.cpp", 1, "the gallery it serves, from the folder it is given"},
      {"settings/tools/zavo_settings_render.cpp", 4, "the fixtures it writes into its scratch folders"},
      {"tools/installer/installer.cpp", 1, "the bundle's Info.plist"},
      {"tools/installer/main.cpp", 1, "/proc/<pid>, to find the bundle's processes"},
      {"update/update_endpoints.cpp", 1, "the file a test names in ZAVO_UPDATE_ENDPOINTS"},
  };
  const fs::path source = ZAVO_DURABILITY_SOURCE;
  static const std::regex raw(R"((^|[^A-Za-z0-9_:])(::open|open|fopen|std::fopen)\s*\(|std::[io]?fstream\b)");
  static const std::regex open_call(R"((^|[^A-Za-z0-9_:])open\s*\()");
  static const std::regex stream(R"(fopen\s*\(|std::[io]?fstream\b)");
  const auto test_code = [](const fs::path& rel) {
    const std::string first = rel.begin()->string();
    if (first == "tests" || first == "bench" || first == "fuzz") return true;
    for (const auto& part : rel)
      if (part == "tests") return true;
    const std::string name = rel.filename().string();
    return name.size() > 9 && name.compare(name.size() - 9, 9, "_test.cpp") == 0;
  };
  std::map<std::string, int> found;
  std::string where;
  for (const auto& top : fs::directory_iterator(source)) {
    const std::string name = top.path().filename().string();
    // What the build and the set-up put beside the sources, and git's own.
    if (!top.is_directory() || name[0] == '.' || name.rfind("build", 0) == 0) continue;
    for (const auto& e : fs::recursive_directory_iterator(top.path())) {
      const fs::path rel = fs::relative(e.path(), source);
      const std::string ext = e.path().extension().string();
      if (!e.is_regular_file() || (ext != ".cpp" && ext != ".cc" && ext != ".c" && ext != ".h") || test_code(rel))
        continue;
      std::istringstream in(read_text(e.path()));
      int n = 0;
      for (std::string line; std::getline(in, line);) {
        ++n;
        const size_t comment = line.find("//");
        const std::string code = comment == std::string::npos ? line : line.substr(0, comment);
        if (!std::regex_search(code, raw)) continue;
        // Methods named open (a reader's, a cursor's, a cipher's) are no system open: a bare
        // call of that one takes O_ flags.
        if (std::regex_search(code, open_call) && code.find("O_") == std::string::npos &&
            !std::regex_search(code, stream))
          continue;
        ++found[rel.string()];
        where += rel.string() + ":" + std::to_string(n) + ": " + line + "\n";
      }
    }
  }
  // A wrong source path would find nothing to flag.
  for (const char* program : {"core", "frontend", "settings", "tools", "platform", "update"})
    EXPECT_TRUE(fs::is_directory(source / program)) << program;
  for (const auto& a : kAllowed) {
    EXPECT_EQ(found[a.file], a.count) << a.file << " (" << a.why << ")\n" << where;
    found.erase(a.file);
  }
  for (const auto& [file, count] : found)
    EXPECT_EQ(count, 0) << file << " opens files without the shared opener:\n" << where;
}

// A FIFO at a file librime reads that the pre-deploy check did not name (zavo_pack.yaml,
// zavo_dicts.yaml, the user's default.yaml, a user dictionary's CURRENT) hung every start; a
// folder at default.custom.yaml or zavo_grammar.yaml left it failing its deploy without
// candidates, one at user.yaml kept the core from being created. Each is set aside, the start and
// the next one serve without a rebuild in full. A link into a folder that is not there now (a
// dotfiles disk not mounted yet) stands for a missing file: it stays, across both starts.
TEST_F(Processes, AnOddEntryAtASourceIsSetAsideAndALinkToNothingStays) {
  enum Kind { kFifo, kFolder, kLinkToNothing };
  struct Row {
    const char* name;
    Kind kind;
  };
  const Row rows[] = {{"zavo_pack.yaml", kFifo},          {"zavo_dicts.yaml", kFifo},
                      {"default.yaml", kFifo},            {"rime_ice.userdb/CURRENT", kFifo},
                      {"rime_ice.schema.yaml", kFifo},    {"default.custom.yaml", kFolder},
                      {"zavo_grammar.yaml", kFolder},     {"user.yaml", kFolder},
                      {"zavo_settings.yaml", kLinkToNothing}, {"default.custom.yaml", kLinkToNothing},
                      {"emoji_custom.txt", kLinkToNothing},   {"rime_ice.custom.yaml", kLinkToNothing}};
  int n = 0;
  for (const Row& row : rows) {
    static const char* const kKinds[] = {"a FIFO", "a folder", "a link into a folder not there"};
    SCOPED_TRACE(std::string(kKinds[row.kind]) + " at " + row.name);
    const auto [user, sh] = prepared(kShipped, "odd_source_" + std::to_string(n++));
    const fs::path path = user / row.name;
    fs::create_directories(path.parent_path());
    fs::remove_all(path);
    int writer = -1;
    const fs::path nowhere = root_ / "unmounted" / row.name;
    if (row.kind == kFifo) {
      ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0);
      // Held open: a read of it waits for good.
      writer = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
      ASSERT_GE(writer, 0);
    } else if (row.kind == kFolder) {
      fs::create_directories(path);
      write_file(path / "held.txt", "held\n");
    } else {
      fs::create_symlink(nowhere, path);
    }
    Child c = spawn(word(user, sh));
    const bool ended = run_to_end(c, std::chrono::seconds(120));
    const std::string out = c.text + ending(c);
    EXPECT_TRUE(ended) << "the start hung or failed: " << out;
    EXPECT_NE(out.find("committed=你好\n"), std::string::npos) << out;
    const std::string set_aside = std::string(row.name) + " is not a regular file; set aside";
    std::string again;
    EXPECT_EQ(commit_at_next_start(user, &again, sh), "你好") << again;
    if (writer >= 0) ::close(writer);
    EXPECT_EQ(again.find("rebuilding"), std::string::npos) << again;
    if (row.kind == kLinkToNothing) {
      EXPECT_EQ(out.find(set_aside), std::string::npos) << out;
      std::error_code ec;
      EXPECT_EQ(fs::read_symlink(path, ec), nowhere) << "the link is gone: " << out << again;
      continue;
    }
    EXPECT_NE(out.find(set_aside), std::string::npos) << out;
    struct stat st;
    EXPECT_TRUE(::lstat(path.c_str(), &st) != 0 || S_ISREG(st.st_mode)) << out;
    if (row.kind == kFolder) EXPECT_EQ(read_text(path.string() + ".aside/held.txt"), "held\n") << out;
    EXPECT_EQ(again.find("set aside"), std::string::npos) << again;
  }
}

// A schema listed in default.custom.yaml whose file is a link to nothing failed every deploy
// ("missing input schema"), and each start rebuilt in full. It is left out of the deploy with a
// line that says so; the others deploy, and the next start rebuilds nothing.
TEST_F(Processes, AListedSchemaThatIsMissingIsLeftOutOfTheDeploy) {
  const auto [user, sh] = prepared(kShipped, "missing_schema");
  write_file(user / "default.custom.yaml",
             "patch:\n  schema_list:\n    - schema: rime_ice\n    - schema: mine\n");
  fs::create_symlink(root_ / "unmounted" / "mine.schema.yaml", user / "mine.schema.yaml");
  std::string out, again;
  EXPECT_EQ(commit_at_next_start(user, &out, sh), "你好") << out;
  EXPECT_NE(out.find("schema mine is listed but mine.schema.yaml is missing; left out of this deploy"),
            std::string::npos) << out;
  EXPECT_EQ(out.find("the deploy failed"), std::string::npos) << out;
  EXPECT_EQ(commit_at_next_start(user, &again, sh), "你好") << again;
  EXPECT_EQ(again.find("rebuilding"), std::string::npos) << again;
  EXPECT_TRUE(fs::is_symlink(user / "mine.schema.yaml"));
}

// The start-up undo of an import killed midway wrote the old bytes over the names of a
// zavo_settings.yaml and an emoji_custom.txt the user keeps as links, the dotfiles keeping the
// imported text. Written through the links: the links stay, their targets hold the old text.
TEST_F(Processes, AnImportCutShortIsUndoneThroughLinkedFiles) {
  const auto [user, sh] = prepared(kShipped, "linked_undo");
  const fs::path dots = root_ / "linked_undo_dotfiles", undo = user / ".zavo_backup_import";
  const std::string old_settings = "patch:\n  \"llm_rerank/max_candidates\": 12\n", old_emoji = "xian\t🏯\n";
  for (const auto& [name, old_text] :
       {std::pair<std::string, std::string>{"zavo_settings.yaml", old_settings}, {"emoji_custom.txt", old_emoji}}) {
    write_file(dots / name, "# imported\n");
    fs::remove(user / name);
    fs::create_symlink(dots / name, user / name);
    write_file(undo / name, old_text);
  }
  write_file(undo / "files.txt", "zavo_settings.yaml\t1\nemoji_custom.txt\t1\nappearance.json\t0\n");
  std::string out;
  EXPECT_EQ(commit_at_next_start(user, &out, sh), "你好") << out;
  EXPECT_NE(out.find("a settings import was cut short"), std::string::npos) << out;
  for (const char* name : {"zavo_settings.yaml", "emoji_custom.txt"})
    EXPECT_TRUE(fs::is_symlink(user / name)) << name << " is no link any more: " << out;
  // The start's own upkeep of the settings may add to the old text; the import's is gone.
  EXPECT_NE(read_text(dots / "zavo_settings.yaml").find("max_candidates\": 12"), std::string::npos)
      << read_text(dots / "zavo_settings.yaml");
  EXPECT_EQ(read_text(dots / "zavo_settings.yaml").find("# imported"), std::string::npos);
  EXPECT_EQ(read_text(dots / "emoji_custom.txt"), old_emoji);
  EXPECT_FALSE(fs::exists(undo));
}

// What stands at zavo/maintenance_unfinished or zavo/building.lock and is no regular file (a
// folder, a FIFO) is no rebuild cut short and no lock: set aside, with what it holds, and the
// start serves, whether it stood there before the start or was put there after the start's
// sweep, as the start asks whether another builds; the next start rebuilds nothing.
TEST_F(Processes, WhatIsNoFileAtTheMarkerOrLockIsSetAsideAndTheStartServes) {
  struct Row {
    const char* name;
    bool fifo;
    bool after_sweep;
  };
  const Row rows[] = {{"zavo/maintenance_unfinished", false, false}, {"zavo/maintenance_unfinished", false, true},
                      {"zavo/maintenance_unfinished", true, true},   {"zavo/building.lock", false, true},
                      {"zavo/building.lock", true, true}};
  int n = 0;
  for (const Row& row : rows) {
    const std::string what = std::string(row.fifo ? "a FIFO" : "a folder") + " at " + row.name +
                             (row.after_sweep ? " after the sweep" : " before the start");
    SCOPED_TRACE(what);
    const auto [user, sh] = prepared(kShipped, "odd_own_file_" + std::to_string(n++));
    const fs::path path = user / row.name;
    auto plant = [&] {
      fs::remove_all(path);
      if (row.fifo) {
        ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0);
      } else {
        fs::create_directories(path);
        write_file(path / "held.txt", "held\n");
      }
    };
    fs::create_directories(user / "zavo");
    Child c;
    if (row.after_sweep) {
      c = stopped(spawn(word(user, sh), false,
                        {{"LD_PRELOAD", ZAVO_DURABILITY_KILL_LIB},
                         {"ZAVO_KILL_DIR", user.string()},
                         {"ZAVO_STOP_LOCK", "zavo/building.lock"}}));
      ASSERT_GT(c.pid, 0) << "the start did not ask whether another builds";
      plant();
      ::kill(c.pid, SIGCONT);
    } else {
      plant();
      c = spawn(word(user, sh));
    }
    const std::string out = finish(c);
    EXPECT_NE(out.find("committed=你好\n"), std::string::npos) << out;
    EXPECT_NE(out.find(std::string(row.name) + " is not a regular file; set aside"), std::string::npos) << out;
    EXPECT_EQ(out.find("the last rebuild did not finish"), std::string::npos) << out;
    if (!row.fifo) EXPECT_EQ(read_text(path.string() + ".aside/held.txt"), "held\n") << out;
    struct stat st;
    EXPECT_TRUE(::lstat(path.c_str(), &st) != 0 || S_ISREG(st.st_mode)) << out;
    std::string again;
    EXPECT_EQ(commit_at_next_start(user, &again, sh), "你好") << again;
    EXPECT_EQ(again.find("rebuilding"), std::string::npos) << again;
    EXPECT_EQ(again.find("set aside"), std::string::npos) << again;
  }
}

}  // namespace

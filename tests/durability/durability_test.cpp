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
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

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
  int status = 0;
  ::waitpid(c.pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

struct Counts {
  int kills = 0;
  int temps_left = 0;     // temporary files of the killed writer found right after the kill
  int unfinished = 0;     // kills that left the rebuild marker
  int words_checked = 0;  // words committed more than a second before a kill
  int repairs = 0;        // starts that rebuilt a dictionary that did not load
};

class Durability : public ::testing::Test {
 protected:
  static fs::path child_path() { return ZAVO_DURABILITY_CHILD; }
  static std::string shared() { return ZAVO_DURABILITY_SHARED; }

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
  };
  struct Tally {
    int kills = 0, torn = 0, lost = 0, leftovers = 0, unreached = 0;
  };

  // Runs the child with the kill library; true when it was killed.
  bool run_killable(const Writer& w, const fs::path& dir, long at, bool after, int delay_ms,
                    const fs::path& count_file = {}) {
    std::vector<std::pair<std::string, std::string>> env = {
        {"LD_PRELOAD", ZAVO_DURABILITY_KILL_LIB},
        {"ZAVO_KILL_DIR", w.watched(dir).string()},
        {"ZAVO_KILL_AT", std::to_string(at)},
        {"ZAVO_KILL_AFTER", after ? "1" : "0"}};
    if (!count_file.empty()) env.emplace_back("ZAVO_KILL_COUNT", count_file.string());
    if (!w.match.empty()) env.emplace_back("ZAVO_KILL_MATCH", w.match);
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
    const auto started = std::chrono::steady_clock::now();
    ASSERT_FALSE(run_killable(w, counted, 0, false, -1, count_file));
    const int run_ms = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                            std::chrono::steady_clock::now() - started)
                                            .count());
    const long total = std::atol(read_text(count_file).c_str());
    ASSERT_GT(total, 0) << w.name << ": no file operation counted";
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
                "%d runs not killed\n",
                w.name.c_str(), total, t.kills, t.torn, t.lost, t.leftovers, t.unreached);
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

// A start that installs an imported dictionary: killed part way, the next start installs it
// again; it is never refused for good.
TEST_F(Durability, KillPointsInstallingAnImport) {
  kill_table({"import install",
              [&](const fs::path& dir) {
                ASSERT_GT(check(dir), 0u);
                const fs::path list = root_ / "import_words.txt";
                std::ofstream(list) << "赵钱孙李\tzhao qian sun li\t9\n周吴郑王\tzhou wu zheng wang\t9\n";
                char* out = nullptr;
                ASSERT_EQ(zavo_dicts_preview_json(dir.c_str(), shared().c_str(), list.c_str(), &out),
                          0u) << (out ? out : "");
                std::smatch m;
                const std::string preview = out ? out : "";
                zavo_string_free(out);
                ASSERT_TRUE(std::regex_search(preview, m, std::regex("\"token\":\"([^\"]+)\"")))
                    << preview;
                out = nullptr;
                ASSERT_EQ(zavo_dicts_commit_json(dir.c_str(), shared().c_str(), m[1].str().c_str(),
                                                 "{\"name\":\"百家姓\",\"enabled\":true}", &out),
                          0u) << (out ? out : "");
                zavo_string_free(out);
              },
              [&](const fs::path& dir) {
                return std::vector<std::string>{child_path().string(), "start", shared(),
                                                dir.string()};
              },
              [](const fs::path& dir) { return dir; },
              [&](const fs::path& dir) {
                Outcome o = next_start(dir);
                const fs::path d = dir / "zavo_dicts";
                auto next = read_kv(d / "next.txt"), active = read_kv(d / "active.txt");
                if (next["signature"].empty() || active["signature"] != next["signature"])
                  o.lost += "the import is not active (status " + read_text(d / "status.txt") + ") ";
                if (fs::exists(d / "pending.txt")) o.leftovers += "pending.txt ";
                return o;
              },
              10});
}

void write_file(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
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

// A pack update swaps the pack's folder for the downloaded one: killed between the two renames,
// the next call puts the old folder back.
TEST_F(Durability, KillPointsUpdatingThePack) {
  const std::string shipped(40, 'a');
  auto download = [](const fs::path& c, const std::string& commit) {
    write_file(c / "cn_dicts_ice/pack.main.yaml", "---\nname: ice_main\nimport_tables:\n  - base\n...\n");
    write_file(c / "cn_dicts_ice/base.dict.yaml", "---\nname: base\n...\n# " + commit + "\n");
    write_file(c / "cn_dicts_ice/pack.lock", "pack\tice\ncommit\t" + commit + "\n");
    write_file(c / "cn_dicts_ice_cell/cell.dict.yaml", "# " + commit + "\n");
  };
  kill_table({"pack update",
              [&](const fs::path& dir) {
                write_file(dir / "s/dict_pack.lock", "pack\tice\ncommit\t" + shipped + "\n");
                download(dir / "c1", std::string(40, 'b'));
                char* out = nullptr;
                ASSERT_EQ(zavo_dict_pack_install_json((dir / "u").c_str(), (dir / "s").c_str(),
                                                      (dir / "c1").c_str(), &out),
                          0u) << (out ? out : "");
                zavo_string_free(out);
                download(dir / "c", std::string(40, 'c'));
              },
              [&](const fs::path& dir) {
                return std::vector<std::string>{child_path().string(), "pack", (dir / "u").string(),
                                                (dir / "s").string(), (dir / "c").string()};
              },
              [](const fs::path& dir) { return dir / "u"; },
              [&](const fs::path& dir) {
                Outcome o;
                char* out = nullptr;
                zavo_dict_pack_status_json((dir / "u").c_str(), (dir / "s").c_str(), &out);
                zavo_string_free(out);
                for (const char* f : {"cn_dicts_ice/base.dict.yaml", "cn_dicts_ice_cell/cell.dict.yaml"}) {
                  const std::string text = read_text(dir / "u" / f);
                  if (text.find(std::string(40, 'b')) == std::string::npos &&
                      text.find(std::string(40, 'c')) == std::string::npos)
                    o.lost += std::string(f) + " ";
                }
                for (const auto& e : fs::directory_iterator(dir / "u")) {
                  const std::string name = e.path().filename().string();
                  if (name.find(".old") != std::string::npos || name.find(".tmp") != std::string::npos)
                    o.leftovers += name + " ";
                }
                return o;
              }});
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
// the next call finishes it, and no temporary file or backup stays.
TEST_F(Durability, KillPointsReinstallingAModel) {
  kill_table({"model install",
              [&](const fs::path& dir) {
                write_file(dir / "models.json",
                           "{\"models\":[{\"id\":\"m\",\"file\":\"m.gguf\",\"vocab_size\":9}]}");
                write_file(dir / "old.gguf", "GGUF old model");
                write_file(dir / "old.txt", "old-vocab");
                fs::create_directories(dir / "state");
                char* err = nullptr;
                ASSERT_EQ(zavo_models_install_staged((dir / "models.json").c_str(), "m",
                                                     (dir / "old.gguf").c_str(), (dir / "old.txt").c_str(),
                                                     (dir / "models").c_str(), (dir / "state").c_str(), &err),
                          0u) << (err ? err : "");
                zavo_string_free(err);
                write_file(dir / "new.gguf", "GGUF new model");
                write_file(dir / "new.txt", "new-vocab");
              },
              [&](const fs::path& dir) {
                return std::vector<std::string>{child_path().string(), "model",
                                                (dir / "models.json").string(), "m",
                                                (dir / "new.gguf").string(), (dir / "new.txt").string(),
                                                (dir / "models").string(), (dir / "state").string()};
              },
              [](const fs::path& dir) { return dir / "models"; },
              [&](const fs::path& dir) {
                Outcome o;
                char* err = nullptr;
                zavo_models_activate((dir / "models.json").c_str(), "m", (dir / "models").c_str(),
                                     (dir / "state").c_str(), &err);
                zavo_string_free(err);
                const std::string model = read_text(dir / "models/m.gguf");
                const std::string vocab = read_text(dir / "models/m.vocab.txt");
                const bool old_pair = model == "GGUF old model" && vocab == "old-vocab";
                const bool new_pair = model == "GGUF new model" && vocab == "new-vocab";
                if (!old_pair && !new_pair) o.torn = "model \"" + model + "\" with vocabulary \"" + vocab + "\"";
                o.leftovers = files_named(dir / "models", {".tmp", ".previous", ".installing"});
                return o;
              }});
}

}  // namespace

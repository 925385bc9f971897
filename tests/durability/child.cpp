// The process the durability test kills. Each mode works on a user folder until it is killed;
// "check" is the next start that looks at what the kill left.
//
//   child type     SHARED USER JOURNAL   types and commits, pausing between words
//   child settings USER                  rewrites settings in a loop
//   child deploy   SHARED USER           changes a dictionary source and deploys, in a loop
//   child check    SHARED USER EXPORT    starts, waits for maintenance, writes the user
//                                        dictionary to EXPORT, prints "candidates=N"
//
// One operation each, then a normal exit (the kill-point tables kill them part way):
//   child start    SHARED USER           starts and waits for maintenance (installs imports)
//   child redeploy SHARED USER           changes a dictionary source and deploys once
//   child pack     USER SHARED DOWNLOAD  installs a downloaded dictionary pack
//   child migrate  OLD TARGET STAGING    copies old user dictionary snapshots, overwriting
//   child model    CATALOG ID MODEL VOCAB MODELS STATE   installs a staged model
//   child commit   USER SHARED TOKEN OPTIONS             commits a previewed import
//   child word     SHARED USER           starts, commits one word and stops
//   child first    SHARED USER LETTERS [TEXT]            starts, types LETTERS and prints the
//                                        first candidate ("first=<text>"); with TEXT, commits
//                                        that candidate of the first page ("committed=<text>")
//   child repatch  SHARED USER           patches 300 punctuation symbols into the schema (a
//                                        compiled schema past 16 KB) and deploys once
//   child watch    SHARED USER KEY       starts, prints "ready", then the value of KEY as the
//                                        running core sees it ("value=<json>") ten times a second
//   child cold     SHARED USER WORD      puts a word the cold word store drops back
//   child await    SHARED USER LETTERS SECONDS [typing]  starts, waits that long at most for a
//                                        finished deploy (committing nihao every second
//                                        with "typing"), prints
//                                        "deploy=<state>", the first candidate ("first="), and
//                                        the state once the session's opening settled
//                                        ("deploy_after=<state>")
//   child live     SHARED USER TRIGGER   starts, prints "ready", deploys once TRIGGER exists (as
//                                        the input method does when the settings program asks),
//                                        prints "deployed" and runs until killed
//   child sync     SHARED USER PEER OPTIONS              starts device sync (a first start makes
//                                        the identity key), prints its identity and, with PEER,
//                                        changes that device's options
//
// Modes that run until killed print "ready" once the core is up. Commits go to JOURNAL as
// "<unix ms>\t<text>" lines, each on the disk before the next key.
#include <fcntl.h>
#include <rime_api.h>
#include <rime_levers_api.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>

#include "zavo_core.h"
#include "zavo_settings.h"
#include "zavo_sync.h"

namespace {

using namespace std::chrono_literals;

int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

ZavoCore* open_core(const std::string& shared, const std::string& user) {
  ZavoCoreConfig config{};
  config.struct_size = sizeof config;
  config.shared_data_dir = shared.c_str();
  config.user_data_dir = user.c_str();
  ZavoCore* core = nullptr;
  if (zavo_core_create(&config, &core) != ZAVO_STATUS_OK) return nullptr;
  return core;
}

bool busy(ZavoCore* core) {
  return zavo_core_deploy_state(core) == ZAVO_DEPLOY_RUNNING || zavo_core_is_maintaining(core);
}

// Waits until maintenance has been over for `quiet` (a repair may start right after one ends).
bool settle(ZavoCore* core, std::chrono::milliseconds quiet, std::chrono::seconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  auto idle_since = std::chrono::steady_clock::now();
  bool was_idle = false;
  while (std::chrono::steady_clock::now() < until) {
    if (busy(core)) {
      was_idle = false;
    } else if (!was_idle) {
      was_idle = true;
      idle_since = std::chrono::steady_clock::now();
    } else if (std::chrono::steady_clock::now() - idle_since >= quiet) {
      return true;
    }
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

ZavoSession* open_session(ZavoCore* core) {
  ZavoSession* session = nullptr;
  if (zavo_session_create(core, &session) != ZAVO_STATUS_OK) return nullptr;
  ZavoHostInfo host{};
  host.struct_size = sizeof host;
  host.app_id = "durability";
  const ZavoSnapshot* snap = nullptr;
  zavo_session_activate(session, &host, &snap);
  zavo_snapshot_release(snap);
  return session;
}

// Types the letters, then `select`; returns the committed text (empty when none).
std::string type_word(ZavoSession* session, const std::string& letters, int select,
                      uint32_t* candidates = nullptr) {
  const ZavoSnapshot* snap = nullptr;
  for (char c : letters) {
    snap = nullptr;
    if (zavo_session_process_key(session, c, 0, &snap) == ZAVO_STATUS_OK && snap && candidates)
      *candidates = snap->candidate_count;
    zavo_snapshot_release(snap);
  }
  if (select < 0) return {};
  snap = nullptr;
  std::string text;
  if (zavo_session_process_key(session, select, 0, &snap) == ZAVO_STATUS_OK && snap &&
      snap->commit_text)
    text = snap->commit_text;
  zavo_snapshot_release(snap);
  return text;
}

int run_type(const std::string& shared, const std::string& user, const std::string& journal) {
  ZavoCore* core = open_core(shared, user);
  if (!core) return 2;
  settle(core, 100ms, std::chrono::seconds(60));
  ZavoSession* session = open_session(core);
  if (!session) return 2;
  const int fd = ::open(journal.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return 2;
  std::printf("ready\n");
  std::fflush(stdout);
  static const char* const kWords[] = {"nihao", "zhongguo", "shijie",  "pengyou", "xuexi",
                                       "gongzuo", "diannao", "kaixin", "tianqi", "wenti",
                                       "shenghuo", "jintian", "mingtian", "shihou", "difang"};
  std::mt19937 rng(static_cast<unsigned>(::getpid()) ^ static_cast<unsigned>(now_ms()));
  for (;;) {
    const char* word = kWords[rng() % (sizeof kWords / sizeof kWords[0])];
    const int select = rng() % 3 == 0 ? ' ' : static_cast<int>('1' + rng() % 3);
    const std::string text = type_word(session, word, select);
    if (!text.empty()) {
      const std::string line = std::to_string(now_ms()) + "\t" + text + "\n";
      if (::write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size())) return 2;
      ::fdatasync(fd);
    }
    // Bursts and long pauses: the loss came when nothing followed a commit.
    const unsigned pause = rng() % 3 == 0 ? 1500 + rng() % 1500 : rng() % 300;
    std::this_thread::sleep_for(std::chrono::milliseconds(pause));
  }
}

int run_settings(const std::string& user) {
  std::printf("ready\n");
  std::fflush(stdout);
  for (int i = 0;; ++i) {
    const std::string json = "{\"recent_boost_filter/window_hours\":" +
                             std::to_string(1 + i % 700) + ",\"llm_rerank/max_candidates\":" +
                             std::to_string(2 + i % 19) + "}";
    char* error = nullptr;
    zavo_settings_write_json(user.c_str(), json.c_str(), &error);
    zavo_string_free(error);
  }
}

// Puts `text` in place of `path` in one rename, so a reader sees the old file or the new one.
bool replace_file(const std::string& path, const std::string& text) {
  const std::string tmp = path + ".child";
  std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
  out << text;
  out.close();
  return std::rename(tmp.c_str(), path.c_str()) == 0;
}

// A changed source: librime rebuilds the table in place.
bool change_source(const std::string& shared, const std::string& user) {
  std::string source;
  {
    std::ifstream in(shared + "/rime_ice.dict.yaml", std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    source = ss.str();
  }
  const size_t at = source.find("version:");
  if (source.empty() || at == std::string::npos) return false;
  const size_t eol = source.find('\n', at);
  std::string text = source.substr(0, at) + "version: \"0.1." + std::to_string(now_ms()) + "\"" +
                     source.substr(eol);
  return replace_file(user + "/rime_ice.dict.yaml", text);
}

int run_deploy(const std::string& shared, const std::string& user) {
  ZavoCore* core = open_core(shared, user);
  if (!core) return 2;
  settle(core, 100ms, std::chrono::seconds(60));
  std::printf("ready\n");
  std::fflush(stdout);
  for (int i = 0;; ++i) {
    if (!change_source(shared, user)) return 2;
    zavo_core_deploy(core, false);
    settle(core, 20ms, std::chrono::seconds(60));
  }
}

// A user patch that makes the compiled schema large: librime writes it in several writes.
bool write_large_patch(const std::string& user) {
  std::string text = "# " + std::to_string(now_ms()) + "\npatch:\n  punctuator/symbols:\n";
  // Each write differs from the last, in a number of fixed width: the compiled schema's size
  // is the same whatever the clock.
  char stamp[8];
  std::snprintf(stamp, sizeof stamp, "%04d", static_cast<int>(now_ms() % 10000));
  for (int i = 0; i < 300; ++i) {
    char key[16];
    std::snprintf(key, sizeof key, "/zv%03d", i);
    text += std::string("    \"") + key + "\": [ \"①\", \"②\", \"③\", \"" + stamp + "\" ]\n";
  }
  return replace_file(user + "/rime_ice.custom.yaml", text);
}

int run_start(const std::string& shared, const std::string& user, bool redeploy) {
  ZavoCore* core = open_core(shared, user);
  if (!core) return 2;
  if (!settle(core, redeploy ? 100ms : 600ms, std::chrono::seconds(90))) return 3;
  if (redeploy) {
    if (!change_source(shared, user)) return 2;
    zavo_core_deploy(core, false);
    if (!settle(core, 100ms, std::chrono::seconds(90))) return 3;
  }
  zavo_core_destroy(core);
  return 0;
}

int run_live(const std::string& shared, const std::string& user, const std::string& trigger) {
  ZavoCore* core = open_core(shared, user);
  if (!core) return 2;
  settle(core, 100ms, std::chrono::seconds(90));
  std::printf("ready\n");
  std::fflush(stdout);
  while (::access(trigger.c_str(), F_OK) != 0) std::this_thread::sleep_for(2ms);
  zavo_core_deploy(core, false);
  settle(core, 100ms, std::chrono::seconds(90));
  std::printf("deployed\n");
  std::fflush(stdout);
  for (;;) ::pause();
}

// A running input method asked to deploy once `trigger` exists; then, for up to a minute, whether
// its sessions offer `word` for `letters` on the first page ("offered=1" as soon as they do).
int run_offer(const std::string& shared, const std::string& user, const std::string& trigger,
              const std::string& letters, const std::string& word) {
  ZavoCore* core = open_core(shared, user);
  if (!core) return 2;
  settle(core, 100ms, std::chrono::seconds(90));
  std::printf("ready\n");
  std::fflush(stdout);
  while (::access(trigger.c_str(), F_OK) != 0) std::this_thread::sleep_for(1ms);
  zavo_core_deploy(core, false);
  settle(core, 100ms, std::chrono::seconds(90));
  std::printf("deployed\n");
  std::fflush(stdout);
  // One session throughout, as an input method keeps it: what it loaded stays until a deploy.
  ZavoSession* session = open_session(core);
  if (!session) return 2;
  bool offered = false;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!offered && std::chrono::steady_clock::now() < until) {
    const ZavoSnapshot* snap = nullptr;
    for (char c : letters) {
      zavo_snapshot_release(snap);
      snap = nullptr;
      zavo_session_process_key(session, c, 0, &snap);
    }
    for (uint32_t i = 0; snap && i < snap->candidate_count; ++i)
      offered = offered || (snap->candidates[i].text && word == snap->candidates[i].text);
    zavo_snapshot_release(snap);
    snap = nullptr;
    zavo_session_command(session, ZAVO_CMD_CLEAR, 0, &snap);
    zavo_snapshot_release(snap);
    if (!offered) std::this_thread::sleep_for(200ms);
  }
  zavo_session_destroy(session);
  std::printf("offered=%d\n", offered ? 1 : 0);
  std::fflush(stdout);
  zavo_core_destroy(core);
  return offered ? 0 : 4;
}

int run_call(ZavoStatus status, char* out) {
  if (out) std::printf("%s\n", out);
  zavo_string_free(out);
  return status == 0 ? 0 : 4;
}

int run_check(const std::string& shared, const std::string& user, const std::string& out) {
  const auto start = std::chrono::steady_clock::now();
  ZavoCore* core = open_core(shared, user);
  if (!core) {
    std::printf("core=failed\n");
    return 3;
  }
  if (!settle(core, 600ms, std::chrono::seconds(90))) {
    std::printf("maintenance=unfinished\n");
    return 3;
  }
  RimeApi* rime = rime_get_api();
  RimeModule* module = rime ? rime->find_module("levers") : nullptr;
  auto* levers = module && module->get_api ? reinterpret_cast<RimeLeversApi*>(module->get_api())
                                           : nullptr;
  if (levers && RIME_STRUCT_HAS_MEMBER(*levers, levers->export_user_dict) &&
      levers->export_user_dict)
    levers->export_user_dict("rime_ice", out.c_str());
  else
    std::printf("export=unavailable\n");
  ZavoSession* session = open_session(core);
  uint32_t candidates = 0;
  if (session) type_word(session, "nihao", -1, &candidates);
  std::printf("candidates=%u\n", candidates);
  std::printf("deploy=%d\n", static_cast<int>(zavo_core_deploy_state(core)));
  std::printf("start_ms=%lld\n", static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                           std::chrono::steady_clock::now() - start)
                                                           .count()));
  std::fflush(stdout);
  if (session) zavo_session_destroy(session);
  zavo_core_destroy(core);
  return 0;
}

int run_word(const std::string& shared, const std::string& user) {
  ZavoCore* core = open_core(shared, user);
  if (!core) return 2;
  if (!settle(core, 100ms, std::chrono::seconds(90))) return 3;
  ZavoSession* session = open_session(core);
  const std::string text = session ? type_word(session, "nihao", ' ') : std::string();
  std::printf("committed=%s\n", text.c_str());
  if (session) zavo_session_destroy(session);
  zavo_core_destroy(core);
  return text.empty() ? 4 : 0;
}

int run_first(const std::string& shared, const std::string& user, const std::string& letters,
              const std::string& text) {
  ZavoCore* core = open_core(shared, user);
  if (!core) return 2;
  if (!settle(core, 100ms, std::chrono::seconds(90))) return 3;
  ZavoSession* session = open_session(core);
  if (!session) return 2;
  const ZavoSnapshot* snap = nullptr;
  for (char c : letters) {
    zavo_snapshot_release(snap);
    snap = nullptr;
    zavo_session_process_key(session, c, 0, &snap);
  }
  int select = -1;
  if (snap && snap->candidate_count > 0 && snap->candidates[0].text)
    std::printf("first=%s\n", snap->candidates[0].text);
  for (uint32_t i = 0; snap && i < snap->candidate_count && i < 9; ++i)
    if (snap->candidates[i].text && text == snap->candidates[i].text) select = '1' + static_cast<int>(i);
  zavo_snapshot_release(snap);
  int rc = 0;
  if (!text.empty()) {
    const std::string committed = select < 0 ? std::string() : type_word(session, "", select);
    std::printf("committed=%s\n", committed.c_str());
    rc = committed == text ? 0 : 4;
  }
  std::fflush(stdout);
  zavo_session_destroy(session);
  zavo_core_destroy(core);
  return rc;
}

int run_cold(const std::string& shared, const std::string& user, const std::string& word) {
  ZavoCore* core = open_core(shared, user);
  if (!core) return 2;
  char* out = nullptr;
  const ZavoStatus status =
      zavo_core_deleted_word_restore_json(core, "强制删词", "__cold_drop__", word.c_str(), &out);
  const int rc = run_call(status, out);
  zavo_core_destroy(core);
  return rc;
}

int run_sync(const std::string& shared, const std::string& user, const std::string& peer,
             const std::string& options) {
  ZavoCore* core = open_core(shared, user);
  if (!core) return 2;
  ZavoSync* sync = nullptr;
  int rc = zavo_sync_create(core, "durability", "linux", nullptr, nullptr, &sync) == 0 ? 0 : 2;
  char* out = nullptr;
  if (rc == 0 && zavo_sync_identity_json(sync, &out) == 0 && out) std::printf("identity=%s\n", out);
  zavo_string_free(out);
  if (rc == 0 && !peer.empty() && zavo_sync_set_peer(sync, peer.c_str(), options.c_str()) != 0) rc = 4;
  out = nullptr;
  if (sync && zavo_sync_peers_json(sync, &out) == 0 && out) std::printf("peers=%s\n", out);
  zavo_string_free(out);
  std::fflush(stdout);
  if (sync) zavo_sync_destroy(sync);
  zavo_core_destroy(core);
  return rc;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "type" && argc == 5) return run_type(argv[2], argv[3], argv[4]);
  if (mode == "settings" && argc == 3) return run_settings(argv[2]);
  if (mode == "deploy" && argc == 4) return run_deploy(argv[2], argv[3]);
  if (mode == "check" && argc == 5) return run_check(argv[2], argv[3], argv[4]);
  if ((mode == "start" || mode == "redeploy") && argc == 4)
    return run_start(argv[2], argv[3], mode == "redeploy");
  if (mode == "word" && argc == 4) return run_word(argv[2], argv[3]);
  if (mode == "live" && argc == 5) return run_live(argv[2], argv[3], argv[4]);
  if (mode == "offer" && argc == 7) return run_offer(argv[2], argv[3], argv[4], argv[5], argv[6]);
  if (mode == "first" && (argc == 5 || argc == 6))
    return run_first(argv[2], argv[3], argv[4], argc == 6 ? argv[5] : "");
  if (mode == "watch" && argc == 5) {
    ZavoCore* core = open_core(argv[2], argv[3]);
    if (!core) return 2;
    if (!settle(core, 100ms, std::chrono::seconds(90))) return 3;
    std::printf("ready\n");
    std::fflush(stdout);
    for (;;) {
      char* out = nullptr;
      zavo_core_config_get_json(core, "rime_ice.schema", argv[4], &out);
      std::printf("value=%s\n", out ? out : "");
      std::fflush(stdout);
      zavo_string_free(out);
      std::this_thread::sleep_for(100ms);
    }
  }
  if (mode == "repatch" && argc == 4) {
    ZavoCore* core = open_core(argv[2], argv[3]);
    if (!core) return 2;
    if (!settle(core, 100ms, std::chrono::seconds(90))) return 3;
    if (!write_large_patch(argv[3])) return 2;
    zavo_core_deploy(core, false);
    if (!settle(core, 100ms, std::chrono::seconds(90))) return 3;
    zavo_core_destroy(core);
    return 0;
  }
  if (mode == "await" && (argc == 6 || (argc == 7 && std::string(argv[6]) == "typing"))) {
    ZavoCore* core = open_core(argv[2], argv[3]);
    if (!core) return 2;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(std::atoi(argv[5]));
    ZavoSession* typist = argc == 7 ? open_session(core) : nullptr;
    auto next_word = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() < until &&
           (busy(core) || zavo_core_deploy_state(core) != ZAVO_DEPLOY_IDLE)) {
      if (typist && std::chrono::steady_clock::now() >= next_word) {
        type_word(typist, "nihao", ' ');
        next_word += 1s;
      }
      std::this_thread::sleep_for(50ms);
    }
    if (typist) zavo_session_destroy(typist);
    settle(core, 300ms, std::chrono::seconds(30));
    std::printf("deploy=%d\n", static_cast<int>(zavo_core_deploy_state(core)));
    ZavoSession* session = open_session(core);
    const ZavoSnapshot* snap = nullptr;
    for (char c : std::string(argv[4])) {
      zavo_snapshot_release(snap);
      snap = nullptr;
      if (session) zavo_session_process_key(session, c, 0, &snap);
    }
    if (snap && snap->candidate_count > 0 && snap->candidates[0].text)
      std::printf("first=%s\n", snap->candidates[0].text);
    zavo_snapshot_release(snap);
    // What the session's opening set off (librime's run for a dictionary that did not open).
    settle(core, 300ms, std::chrono::seconds(20));
    std::printf("deploy_after=%d\n", static_cast<int>(zavo_core_deploy_state(core)));
    std::fflush(stdout);
    if (session) zavo_session_destroy(session);
    zavo_core_destroy(core);
    return 0;
  }
  if (mode == "cold" && argc == 5) return run_cold(argv[2], argv[3], argv[4]);
  if (mode == "sync" && (argc == 4 || argc == 6))
    return run_sync(argv[2], argv[3], argc == 6 ? argv[4] : "", argc == 6 ? argv[5] : "");
  char* out = nullptr;
  if (mode == "pack" && argc == 5)
    return run_call(zavo_dict_pack_install_json(argv[2], argv[3], argv[4], &out), out);
  if (mode == "migrate" && argc == 5)
    return run_call(zavo_migration_execute_json(argv[2], argv[3], "", argv[4],
                                                "{\"overwrite_existing\":true}", &out),
                    out);
  // A word list previewed and committed, as the settings program imports it.
  if (mode == "import" && argc == 6) {
    if (ZavoStatus st = zavo_dicts_preview_json(argv[3], argv[2], argv[4], &out); st != 0)
      return std::printf("preview %d\n", static_cast<int>(st)), run_call(st, out);
    const std::string preview = out ? out : "";
    zavo_string_free(out);
    out = nullptr;
    const std::string key = "\"token\":\"";
    const size_t at = preview.find(key);
    if (at == std::string::npos) return std::printf("%s\n", preview.c_str()), 4;
    const std::string token = preview.substr(at + key.size(), preview.find('"', at + key.size()) - at - key.size());
    return run_call(zavo_dicts_commit_json(argv[3], argv[2], token.c_str(), argv[5], &out), out);
  }
  if (mode == "commit" && argc == 6)
    return run_call(zavo_dicts_commit_json(argv[2], argv[3], argv[4], argv[5], &out), out);
  if (mode == "model" && argc == 8)
    return run_call(
        zavo_models_install_staged(argv[2], argv[3], argv[4], argv[5], argv[6], argv[7], &out), out);
  std::fprintf(stderr, "usage: child type|settings|deploy|check ...\n");
  return 64;
}

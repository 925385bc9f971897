// An engine on the scripted model with a lexicon read from small dictionaries of the fake
// vocabulary's characters.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "core/support/event_log.h"
#include "core/pipeline/engine/engine.h"
#include "core/pipeline/engine/tests/fake_models.h"

namespace zavo::testing {

// Fields are text, syllables and weight, split by tabs. 今天 is here as a word of weight 100 and
// also as 今 and 天, so a decode can reach the same text in more than one way.
inline const std::vector<std::string>& kDictLines() {
  static const std::vector<std::string> lines = {
      "今天\tjin tian\t100", "天气\ttian qi\t80", "很\then\t50",  "好\thao\t40",  "很好\then hao\t30",
      "你们\tni men\t60",    "你\tni\t50",       "们\tmen\t20",  "是\tshi\t90",  "的\tde\t100",
      "今\tjin\t10",         "天\ttian\t20",     "气\tqi\t10",   "你好\tni hao\t70", "高\tgao\t30",
  };
  return lines;
}

struct DecodeRig {
  std::shared_ptr<Script> script = std::make_shared<Script>();
  // Built from script, so script has to be declared first. Both share one object, which lets a
  // test change the model's behaviour while the engine runs.
  std::shared_ptr<FakeSource> source = std::make_shared<FakeSource>(script);
  std::string dir;
  std::unique_ptr<Engine> engine;

  // With detach_after_ms at 0, shutdown() waits for the worker without a limit.
  explicit DecodeRig(double detach_after_ms = 0) {
    std::string tmpl = (std::filesystem::temp_directory_path() / "zavo-decode-XXXXXX").string();
    if (mkdtemp(tmpl.data())) dir = tmpl;
    write_dict(dir + "/lex", kDictLines());
    log_set_dir(dir);
    Engine::Options o;
    o.models = source;
    o.detach_after_ms = detach_after_ms;
    engine = std::make_unique<Engine>(std::move(o));
  }
  ~DecodeRig() {
    // A worker held in a blocked model call could not finish, so it is let go before the engine is
    // destroyed; the log and the folder go last, as the engine uses them until then.
    script->unblock();
    engine.reset();
    log_set_dir("");
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  // Replaces an earlier base.dict.yaml, so a test can call it again to change the dictionary. The
  // entries follow the "..." line that ends the header.
  static void write_dict(const std::string& folder, const std::vector<std::string>& lines) {
    std::filesystem::create_directories(folder);
    std::ofstream out(folder + "/base.dict.yaml");
    out << "---\nname: base\nversion: \"1\"\n...\n";
    for (const auto& l : lines) out << l << "\n";
  }
  EngineConfig config() const {
    EngineConfig c = scripted_config();
    c.lexicon_dir = dir + "/lex";
    c.user_dir = dir + "/user";
    c.gen_beam = 4;
    return c;
  }
  // Loads and waits for the lexicon.
  bool start(const EngineConfig& c) {
    engine->set_config(c);
    engine->set_enabled(true);
    eventually([&] { return engine->state() == EngineState::ready; });
    // The lexicon may come after the ready state. The first wait's result is not looked at, since
    // a load that failed shows up here as a missing lexicon.
    return eventually([&] { return engine->lexicon_snapshot() != nullptr; });
  }
  bool start() { return start(config()); }
  // Counts lines that hold the text, so two hits in one line count once.
  int log_count(const std::string& text) const {
    std::ifstream in(log_file_path());
    std::string line;
    int n = 0;
    while (std::getline(in, line)) n += line.find(text) != std::string::npos;
    return n;
  }
  void block() {
    // The worker reads the script on its own thread, hence the lock.
    std::lock_guard<std::mutex> g(script->mutex);
    script->block = true;
  }
  int scores_run() {
    std::lock_guard<std::mutex> g(script->mutex);
    return script->scores_run;
  }
};

}  // namespace zavo::testing

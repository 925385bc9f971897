// Loads a model (or a fused pair) through the candidate engine, scores the candidates twice and
// prints each result with the engine's JSON texts.
//   zavo-engine --model M --vocab V [--model-b M2 --vocab-b V2 [--weight-a W]] --context TEXT CAND...
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "core/pipeline/engine/engine.h"

namespace {

// Returns 2 so that scripts can tell a wrong command line from a failed load or score, which ends
// with 1.
int usage(const char* argv0) {
  std::fprintf(stderr,
               "usage: %s --model M --vocab V [--model-b M2 --vocab-b V2 [--weight-a W]] --context TEXT CAND...\n",
               argv0);
  return 2;
}

// The flags after the status appear only when set. A candidate without a score at its index still
// gets a line, with "-" in the score column, so the candidate list prints in full even when scores
// is empty.
void print_result(int round, const zavo::ScoreResult& r) {
  std::printf("round %d: status=%s%s%s\n", round, r.status == zavo::ScoreStatus::ok ? "ok" : zavo::score_reason(r.status),
              r.cached ? " cached" : "", r.over_budget ? " over_budget" : "");
  for (size_t i = 0; i < r.candidates.size(); ++i)
    std::printf("  %s\t%s\n", r.candidates[i].c_str(), i < r.scores.size() ? zavo::json_fixed(r.scores[i], 4).c_str() : "-");
}

}  // namespace

int main(int argc, char** argv) {
  zavo::EngineConfig config;
  config.repack = false;
  std::string context;
  bool have_context = false;
  std::vector<std::string> candidates;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // Captures i by reference and steps it past the value, so the loop doesn't read that value as
    // an option. With i = 1 at --model, it takes argv[2] and the loop goes on at 3.
    auto value = [&](std::string* out) {
      if (i + 1 >= argc) return false;
      *out = argv[++i];
      return true;
    };
    bool ok = true;
    if (arg == "--model") {
      ok = value(&config.model_path);
    } else if (arg == "--vocab") {
      ok = value(&config.vocab_path);
    } else if (arg == "--model-b") {
      ok = value(&config.model_b_path);
    } else if (arg == "--vocab-b") {
      ok = value(&config.model_b_vocab_path);
    } else if (arg == "--weight-a") {
      std::string w;
      ok = value(&w);
      char* end = nullptr;
      config.fusion_weight_a = ok ? std::strtod(w.c_str(), &end) : 0;
      // The whole text must be a number from 0 to 1: "0.5x" leaves end on the x and is refused.
      // When the value is missing, end stays null and ok is already false.
      ok = ok && end && *end == '\0' && config.fusion_weight_a >= 0 && config.fusion_weight_a <= 1;
    } else if (arg == "--context") {
      ok = value(&context);
      // Tracked apart from the text, so an explicitly empty context is accepted while a missing
      // --context is not.
      have_context = ok;
    } else if (arg.rfind("--", 0) == 0) {
      ok = false;
    } else {
      candidates.push_back(arg);
    }
    if (!ok) return usage(argv[0]);
  }
  if (config.model_path.empty() || config.vocab_path.empty() || !have_context || candidates.empty())
    return usage(argv[0]);
  // With a second model, a weight of 1 is replaced by an even 0.5, even if it was typed on the
  // command line.
  if (!config.model_b_path.empty() && config.fusion_weight_a >= 1) config.fusion_weight_a = 0.5;

  zavo::Engine engine;
  engine.set_config(config);
  engine.set_enabled(true);
  // Loading is awaited by polling, up to 600000 sleeps of at least 1 ms, so ten minutes or more.
  // Either final state ends the wait early.
  for (int i = 0; i < 600000; ++i) {
    const zavo::EngineState s = engine.state();
    if (s == zavo::EngineState::ready || s == zavo::EngineState::failed) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  if (engine.state() != zavo::EngineState::ready) {
    std::printf("%s\n", engine.fusion_status_json().c_str());
    std::fprintf(stderr, "zavo-engine: the model did not load\n");
    return 1;
  }
  int rc = 0;
  // Both rounds send the same context and candidates, so the second line shows whether the engine
  // reports a cached result. One failed round is enough to make the exit code 1.
  for (int round = 1; round <= 2; ++round) {
    const zavo::ScoreResult r = engine.score(context, candidates, 0);
    print_result(round, r);
    if (r.status != zavo::ScoreStatus::ok) rc = 1;
  }
  std::printf("fusion: %s\n", engine.fusion_status_json().c_str());
  std::printf("status: {%s}\n", engine.status_fields().c_str());
  std::printf("stats: {%s}\n", engine.stats().json().c_str());
  engine.shutdown();
  return rc;
}

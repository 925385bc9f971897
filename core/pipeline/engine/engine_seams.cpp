// The engine's points of extension for the lexicon binding and the generation, lattice and typo
// jobs. Until those are built the engine holds no lexicon, never makes a typo model, and fails
// lattice and typo jobs; scoring and preparation do not depend on any of them.
#include "core/pipeline/engine/engine.h"

namespace zavo {

void Engine::set_lexicon_dir(const std::string& lexicon_dir, const std::string& user_dir) {
  EngineConfig c;
  {
    std::lock_guard<std::mutex> g(mutex_);
    c = config_;
  }
  if (c.lexicon_dir != lexicon_dir || c.user_dir != user_dir) {
    c.lexicon_dir = lexicon_dir;
    c.user_dir = user_dir;
    set_config(c);
    return;
  }
  if (!lexicon_dir.empty()) recheck_lexicon_files(lexicon_dir, user_dir);
}

void Engine::refresh_lexicon() {
  EngineConfig c = config();
  set_lexicon_dir(c.lexicon_dir, c.user_dir);
}

int Engine::word_weight(const std::string&) { return -1; }

std::vector<std::string> Engine::homophones(const std::string&, size_t) { return {}; }

// Called by a successful load with the engine mutex held, only with a lexicon directory.
void Engine::lexicon_step_after_load_locked(uint64_t) {}
// Called by a successful load after it released the engine mutex.
void Engine::lexicon_rebind_after_load(uint64_t) {}
// Engine mutex held; the caller joined any earlier lexicon thread.
void Engine::start_lexicon_load_locked(const EngineConfig&, uint64_t) {}
void Engine::join_lexicon_thread() {
  if (lexicon_thread_.joinable()) lexicon_thread_.join();
}
// Without the engine mutex: re-reads the lexicon when its files changed.
void Engine::recheck_lexicon_files(const std::string&, const std::string&) {}

// Worker thread, engine mutex released; must leave the job done.
void Engine::run_lattice_job(const JobPtr& job) {
  std::lock_guard<std::mutex> g(mutex_);
  fail_job_locked(job);
}
void Engine::run_typo_job(const JobPtr& job) {
  std::lock_guard<std::mutex> g(mutex_);
  fail_job_locked(job);
}

// Worker thread, engine mutex released.
void Engine::create_typo_model() { typo_spec_.create_failed = true; }
void Engine::release_typo_model() {
  typo_scorer_.reset();
  typo_fused_view_ = nullptr;
}

void Engine::clear_lattice_cache_locked() {}
void Engine::clear_word_memo() {}

}  // namespace zavo

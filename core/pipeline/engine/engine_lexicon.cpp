// The engine's lexicon: read on a thread of its own after a load, reused while its files are
// unchanged, and bound to the loaded model's vocabulary.
#include <sys/stat.h>

#include <filesystem>
#include <system_error>

#include "core/support/event_log.h"
#include "core/lexicon/model_binding.h"
#include "core/lexicon/snapshot.h"
#include "core/pipeline/engine/engine.h"

namespace zavo {
namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

// Compares contents, not pointers, because each load allocates a fresh Vocab object even when the
// same model comes back.
bool same_vocab(const Vocab& a, const Vocab& b) { return a.pieces == b.pieces && a.index == b.index; }

}  // namespace

// Builds one line per source file from its path, size and modification time, so a check costs a
// stat per file and no reading. A 120-byte file modified at 5 s and 7 ns gives "120,5000000007"
// after the tab; a file that cannot be statted gives "-", so its later appearance also changes the
// signature.
std::string lexicon_signature(const std::string& lexicon_dir, const std::string& user_dir) {
  std::string out;
  for (const std::string& path : lexicon_source_files(lexicon_dir, user_dir)) {
    out += path;
    out += '\t';
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) {
      const long long ns = static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
      out += std::to_string(static_cast<long long>(st.st_size)) + "," + std::to_string(ns);
    } else {
      out += "-";
    }
    out += '\n';
  }
  return out;
}

// Changed directories go through set_config; unchanged ones only get a check of the files behind
// them. The config is copied under mutex_, and the lock is released before either path runs.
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

void Engine::recheck_lexicon_files(const std::string& lexicon_dir, const std::string& user_dir) {
  const std::string sig = lexicon_signature(lexicon_dir, user_dir);
  std::lock_guard<std::mutex> g(mutex_);
  // The directories are compared again because the signature was computed without the lock and the
  // config may have moved on since. An empty started_signature_ means there is nothing to compare
  // with, so no reread is asked for.
  if (worker_started_ && !started_signature_.empty() && started_signature_ != sig &&
      config_.lexicon_dir == lexicon_dir && config_.user_dir == user_dir) {
    log_event("lexicon files changed: rereading");
    lexicon_reload_ = true;
    wake_.notify_all();
  }
}

// Applies in synchronous mode only. It polls up to 10000 times with 1 ms sleeps, so roughly ten
// seconds or more, and then returns without an error; callers must still cope with a null
// snapshot.
void Engine::sync_wait_lexicon() {
  if (!sync_ai()) return;
  std::unique_lock<std::mutex> g(mutex_);
  for (int i = 0; i < 10000; ++i) {
    if (lexicon_ || config_.lexicon_dir.empty() ||
        (state_ != EngineState::loading && state_ != EngineState::ready))
      return;
    // The loading thread needs mutex_ to publish its result, so sleeping with the lock held would
    // stall the very thing being waited for.
    g.unlock();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    g.lock();
  }
}

// The returned shared_ptr keeps the snapshot alive, so a lookup can go on outside mutex_ even if
// an unload resets lexicon_ meanwhile.
std::shared_ptr<const LexiconSnapshot> Engine::lexicon_snapshot() {
  std::lock_guard<std::mutex> g(mutex_);
  return lexicon_;
}

int Engine::word_weight(const std::string& word) {
  sync_wait_lexicon();
  std::shared_ptr<const LexiconSnapshot> lex = lexicon_snapshot();
  // -1 stands for "no lexicon yet"; homophones returns an empty list in the same case.
  return lex ? lex->word_weight(word) : -1;
}

std::vector<std::string> Engine::homophones(const std::string& word, size_t count) {
  sync_wait_lexicon();
  std::shared_ptr<const LexiconSnapshot> lex = lexicon_snapshot();
  return lex ? lex->homophones(word, count) : std::vector<std::string>();
}

// Expects mutex_ held and vocab_ already set to the new model's. It either publishes an existing
// binding at once, records a rebind for lexicon_rebind_after_load, or starts a full read on the
// lexicon thread.
void Engine::lexicon_step_after_load_locked(uint64_t generation) {
  rebind_base_.reset();
  rebind_vocab_.reset();
  rebind_signature_.clear();
  const std::string sig = lexicon_signature(config_.lexicon_dir, config_.user_dir);
  if (lexicon_base_ && loaded_lexicon_dir_ == config_.lexicon_dir && loaded_user_dir_ == config_.user_dir &&
      loaded_signature_ == sig) {
    for (const auto& b : bindings_) {
      if (b && b->vocab && vocab_ && same_vocab(*b->vocab, *vocab_)) {
        lexicon_ = LexiconSnapshot::make(lexicon_base_, b);
        started_signature_ = sig;
        if (lexicon_) log_event("lexicon reused (%zu words)", lexicon_->word_count());
        return;
      }
    }
    // These files are already in memory but no binding fits this vocabulary. Only the inputs are
    // noted here, so that bind can run after the caller lets go of mutex_.
    rebind_base_ = lexicon_base_;
    rebind_vocab_ = vocab_;
    rebind_signature_ = sig;
    return;
  }
  start_lexicon_load_locked(config_, generation);
}

void Engine::lexicon_rebind_after_load(uint64_t generation) {
  std::shared_ptr<Lexicon> base;
  std::shared_ptr<const Vocab> vocab;
  std::string sig;
  {
    std::lock_guard<std::mutex> g(mutex_);
    base = std::move(rebind_base_);
    vocab = std::move(rebind_vocab_);
    sig = std::move(rebind_signature_);
    rebind_base_.reset();
    rebind_vocab_.reset();
  }
  if (!base || !vocab) return;
  const auto t0 = Clock::now();
  std::shared_ptr<const ModelBinding> binding = base->bind(vocab);
  const double ms = ms_since(t0);
  std::lock_guard<std::mutex> g(mutex_);
  // bind ran unlocked, so the result counts only if the same load, lexicon and vocabulary are
  // still current; otherwise it is dropped.
  if (generation_ != generation || state_ != EngineState::ready || lexicon_base_ != base || vocab_ != vocab) return;
  if (binding && binding->has_words) {
    // Earlier bindings stay in the list. Loading model A, then B, then A again finds A's binding
    // on the third load and skips bind.
    bindings_.push_back(binding);
    lexicon_ = LexiconSnapshot::make(lexicon_base_, binding);
    started_signature_ = sig;
    if (lexicon_) log_event("lexicon rebound (%zu words in %.1f ms)", lexicon_->word_count(), ms);
  } else {
    lexicon_.reset();
    log_event("WARN: lexicon has no encodable words for current vocab");
  }
}

void Engine::start_lexicon_load_locked(const EngineConfig& config, uint64_t generation) {
  // Taken before the files are read, so a file altered during the read no longer matches at the
  // next check and is read again.
  started_signature_ = lexicon_signature(config.lexicon_dir, config.user_dir);
  const std::string sig = started_signature_;
  try {
    // Assigning over a joinable std::thread terminates the process, so the previous thread must be
    // joined first, as do_load does. The lambda copies the config and generation to compare them
    // with the live ones later.
    lexicon_thread_ = std::thread([this, config, generation, sig] {
      const auto t0 = Clock::now();
      auto lex = std::make_shared<Lexicon>();
      std::string error;
      if (!lex->load(lexicon_source_files(config.lexicon_dir, config.user_dir), 2, 3, &error)) {
        std::lock_guard<std::mutex> g(mutex_);
        log_event("WARN: %s", error.c_str());
        return;
      }
      // The English files sit beside the lexicon directory: "/data/words" leads to
      // "/data/en_dicts".
      const std::filesystem::path en = std::filesystem::path(config.lexicon_dir).parent_path() / "en_dicts";
      lex->load_english({(en / "en.dict.yaml").string(), (en / "en_ext.dict.yaml").string()});
      std::shared_ptr<const Vocab> vocab;
      {
        std::lock_guard<std::mutex> g(mutex_);
        // Checked before bind to spare the work for an outdated load, and again after it because
        // the lock is released in between.
        if (generation_ != generation || state_ != EngineState::ready || config_.lexicon_dir != config.lexicon_dir ||
            config_.user_dir != config.user_dir)
          return;
        vocab = vocab_;
      }
      if (!vocab) return;
      std::shared_ptr<const ModelBinding> binding = lex->bind(vocab);
      std::lock_guard<std::mutex> g(mutex_);
      if (!binding || !binding->has_words) {
        log_event("WARN: lexicon has no encodable words for current vocab");
        return;
      }
      if (generation_ != generation || state_ != EngineState::ready || vocab_ != vocab ||
          config_.lexicon_dir != config.lexicon_dir || config_.user_dir != config.user_dir)
        return;
      // Lexicon, bindings, signature and directories change under one lock, so the reuse test
      // never sees a mix of two reads. assign drops the bindings made from the previous lexicon.
      lexicon_base_ = lex;
      bindings_.assign(1, binding);
      loaded_signature_ = sig;
      loaded_lexicon_dir_ = config.lexicon_dir;
      loaded_user_dir_ = config.user_dir;
      lexicon_ = LexiconSnapshot::make(lex, binding);
      if (lexicon_)
        log_event("lexicon ready: %zu words, %zu English in %.0f ms", lexicon_->word_count(), lex->english.size(),
                  ms_since(t0));
    });
  } catch (const std::system_error& e) {
    throw std::system_error(e.code(), "thread constructor failed");
  }
}

// Call it without mutex_ held: the thread locks that mutex before it ends, so joining under it
// would deadlock.
void Engine::join_lexicon_thread() {
  if (lexicon_thread_.joinable()) lexicon_thread_.join();
}

}  // namespace zavo

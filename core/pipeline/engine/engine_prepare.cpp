// Context preparation: decoding the text before the caret ahead of the candidates, and the
// track of recent prepares that explains every later context miss.
#include <thread>

#include "core/pipeline/engine/engine.h"

namespace zavo {

// True means the context is decoded, pending or newly queued, not that it is decoded now. False
// means nothing was queued; with the engine enabled but not ready, the call asks for a load
// instead.
bool Engine::prepare(const std::string& context) {
  std::unique_lock<std::mutex> g(mutex_);
  last_request_ms_ = now_ms();
  if (!enabled_ || fault_flag_ || paused_locked()) return false;
  if (state_ != EngineState::ready) {
    request_load_locked();
    return false;
  }
  const std::shared_ptr<const Vocab> vocab = vocab_;
  const int32_t limit = config_.context_limit >= 1 && config_.context_limit <= 95 ? config_.context_limit : 96;
  // Encoding runs without the mutex, so the local shared_ptr keeps the vocabulary alive. The check
  // after relocking drops tokens made with a vocabulary that a reload has since replaced.
  g.unlock();
  std::vector<int32_t> tokens = vocab->encode_context(context, limit);
  if (tokens.empty()) return false;
  g.lock();
  if (state_ != EngineState::ready || vocab_ != vocab) return false;
  ++stats_.prepares;
  const double x = now_ms();
  // A score that missed this same context up to 2000 ms ago means the prepare came too late.
  // Erasing the entry counts that miss once.
  for (auto it = recent_misses_.begin(); it != recent_misses_.end(); ++it) {
    if (it->second == tokens && x - it->first <= 2000) {
      ++stats_.late;
      recent_misses_.erase(it);
      break;
    }
  }
  if (tokens == prepared_context_) {
    track_prep_locked(tokens, PrepState::ready, x, false);
    return true;
  }
  if (prepare_pending_ && pending_prepare_ == tokens) {
    track_prep_locked(tokens, PrepState::queued, x, false);
    return true;
  }
  // There is one pending slot, so the newest context wins and the older one is recorded as
  // replaced for later miss classification.
  if (prepare_pending_) track_prep_locked(pending_prepare_, PrepState::replaced, x, false);
  track_prep_locked(tokens, PrepState::queued, x, false);
  pending_prepare_ = std::move(tokens);
  prepare_pending_ = true;
  wake_.notify_all();
  if (sync_ai()) {
    // Synchronous mode waits here in up to 10000 sleeps of 1 ms, releasing the mutex each time so
    // that the pending prepare can be taken.
    for (int i = 0; i < 10000 && prepare_pending_ && state_ == EngineState::ready; ++i) {
      g.unlock();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      g.lock();
    }
  }
  return true;
}

void Engine::run_prepare(const std::vector<int32_t>& tokens) {
  if (!scorer_) return;
  DecodeStats st;
  const auto t0 = std::chrono::steady_clock::now();
  const bool ok = guarded("prepare", [&] { return scorer_->prepare(tokens, &st); });
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  std::lock_guard<std::mutex> g(mutex_);
  ++stats_.prepare_runs;
  stats_.prepare_ms.add(ms);
  if (st.ctx_hit)
    ++stats_.prep_ctx_hit;
  else if (st.ctx_reused)
    ++stats_.prep_ctx_partial;
  else if (ok)
    ++stats_.prep_ctx_full;
  // A failed run leaves the earlier prepared context in place.
  if (ok) prepared_context_ = tokens;
  track_prep_locked(tokens, ok ? PrepState::ready : PrepState::failed, now_ms(), false);
}

void Engine::track_prep_locked(const std::vector<int32_t>& tokens, PrepState state, double time, bool from_score) {
  for (auto it = prep_track_.begin(); it != prep_track_.end(); ++it) {
    if (it->tokens != tokens) continue;
    PrepRec rec;
    rec.tokens = tokens;
    rec.state = state;
    // A score does not overwrite the origin of a prepare: one prepared at 1000 ms and scored at
    // 1500 keeps time 1000 and from_score false. The record still moves to the newest end.
    rec.time = from_score && !it->from_score ? it->time : time;
    rec.from_score = from_score ? it->from_score : false;
    prep_track_.erase(it);
    prep_track_.push_back(std::move(rec));
    return;
  }
  prep_track_.push_back({tokens, time, state, from_score});
  while (prep_track_.size() > 8) prep_track_.pop_front();
}

int Engine::classify_miss_locked(const std::vector<int32_t>& tokens, double now) {
  if (prep_track_.empty()) return kMissNoPrepare;
  for (auto it = prep_track_.rbegin(); it != prep_track_.rend(); ++it) {
    if (it->tokens != tokens) continue;
    switch (it->state) {
      case PrepState::queued: return kMissQueued;
      case PrepState::replaced: return kMissReplaced;
      default: return kMissEvicted;
    }
  }
  // No record has these tokens. With now at 10000, a prepare of another context at 7500 gives
  // other_ctx, and one at 6500 is too old.
  for (const auto& r : prep_track_)
    if (!r.from_score && now - r.time <= 3000) return kMissOtherCtx;
  return kMissNoPrepare;
}

void Engine::clear_prep_track_locked() {
  prep_track_.clear();
  recent_misses_.clear();
}

}  // namespace zavo

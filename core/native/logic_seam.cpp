/*
 * Gives the native session its model-free answers and links it to the services that do exist.
 * Reranking, session context and the AI backend return empty or negative results, while the
 * cold-word and lumeric load checks forward to their own modules. The lumeric readiness check is a
 * replaceable hook guarded by the logic's shared mutex.
 */
#include "core/native/logic_seam.h"

#include <mutex>

#include "core/logic/shared.h"
#include "core/pipeline/addons/cold_store.h"
#include "core/services/models/lumeric.h"

namespace zavo::input::native::logic_seam {

namespace {

// A backend without a model: nothing scores and nothing is ready.
class NoModel : public AiBackend {
 public:
  logic::ScoreOutcome score(const std::string&, const std::vector<std::string>&, bool) override {
    logic::ScoreOutcome out;
    out.reason = "unsupported";
    return out;
  }
  bool prepare(const std::string&) override { return false; }
  bool is_ready() override { return false; }
};

}  // namespace

AiBackend* ai_backend() {
  static NoModel backend;
  return &backend;
}

void ai_set_log_dir(const std::string&) {}

std::vector<Cand> RerankFilter::begin(const SourceFn& source) {
  std::vector<Cand> head;
  // The source is asked once, so the head holds one candidate, or none when the source is already
  // exhausted.
  if (auto first = source()) head.push_back(std::move(*first));
  return head;
}

std::string session_context(SessionHost&, SessionState&, AiBackend*, const std::string&) {
  return {};
}

namespace {
LumericCheck& lumeric_hook() {
  static LumericCheck hook;
  return hook;
}
}  // namespace

void set_lumeric_check(LumericCheck check) {
  std::lock_guard lock(logic::shared().mutex);
  lumeric_hook() = std::move(check);
}

bool lumeric_ready(const std::string& schema, const logic::RuntimeOverrides::Snapshot& snap) {
  // The hook runs with the shared mutex held, so set_lumeric_check on another thread waits until a
  // running check has finished. With no hook set the answer is false.
  std::lock_guard lock(logic::shared().mutex);
  return lumeric_hook() && lumeric_hook()(schema, snap);
}

bool lumeric_load_ready(const std::string& user_dir, const logic::OverrideMap& values) {
  return lumeric::load_ready(user_dir, values);
}


}  // namespace zavo::input::native::logic_seam

namespace zavo::input::native::logic_seam {
ColdWordCheck make_cold_word_check(const std::string& user_dir) {
  return addons::make_cold_word_check(user_dir);
}

void drop_cold_generated(std::vector<pipeline::Entry>& entries, const ColdWordCheck& check,
                         const std::string& code) {
  addons::drop_cold_generated(entries, check, code);
}
}  // namespace zavo::input::native::logic_seam

// The services the native session reaches outside the reranking logic: the
// in-process AI backend, the model-combination service and the cold-word store.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/logic/ai_backend.h"
#include "core/logic/cand.h"
#include "core/logic/overrides.h"
#include "core/logic/records.h"
#include "core/logic/session_host.h"
#include "core/pipeline/entry.h"

namespace zavo::input::native::session_services {

using logic::AiBackend;
using logic::Cand;
using logic::KeyInfo;
using logic::SelectQuery;
using logic::SessionHost;
using logic::SessionState;

// The process's AI backend: the in-process one unless another was installed. An installed null
// turns every AI feature off (the menu is then ordered by the model-free features alone).
AiBackend* ai_backend();
void set_ai_backend(AiBackend* backend);
void ai_set_log_dir(const std::string& dir);

// Benchmarks only: sessions created while this is set skip the reranking logic the way its
// stand-ins did (the menu's first candidate as it came, then the rest unfiltered), so its cost
// can be measured against them in one run.
void set_rerank_passthrough(bool on);
bool rerank_passthrough();

// The model-combination service: without model files nothing is ready.
bool lumeric_load_ready(const std::string& user_dir, const logic::OverrideMap& values);

}  // namespace zavo::input::native::session_services

namespace zavo::input::native::session_services {
// The cold-word store's check: true when the text is a cold word for the code; empty until
// cold words exist.
using ColdWordCheck = std::function<bool(const std::string&, const std::string&)>;
ColdWordCheck make_cold_word_check(const std::string& user_dir);
// Removes the reranker's own candidates that the check calls cold for their code (the
// candidate's preedit, else `code`); menu and tool entries are the cold-word filter's.
void drop_cold_generated(std::vector<pipeline::Entry>& entries, const ColdWordCheck& check,
                         const std::string& code);
}  // namespace zavo::input::native::session_services

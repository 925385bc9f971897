// Reading a librime session's state for the native session: context, menu, selection, commits.
// Every function takes a librime session id and answers nothing when librime has no such session.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "core/logic/cand.h"
#include "core/logic/records.h"
#include "core/pipeline/tools.h"

namespace rime {
class Candidate;
class Context;
}  // namespace rime

namespace zavo::input::native {

rime::Context* context_of(uint64_t session_id);

// Walks the last segment's menu of a session, one candidate per call.
class MenuCursor : public pipeline::Source {
 public:
  MenuCursor();
  ~MenuCursor() override;
  bool open(uint64_t session_id);
  bool next(pipeline::Item& item) override;
  size_t segment_start() const;
  size_t segment_end() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

logic::Cand to_cand(const std::shared_ptr<rime::Candidate>& cand, int32_t index);
logic::SelectQuery select_query(uint64_t session_id);
std::optional<std::string> menu_candidate_text(uint64_t session_id, size_t index);
// Compared only for equality: a new value means librime built a new menu.
const void* menu_identity(uint64_t session_id);
std::optional<std::pair<std::string, std::string>> last_commit(uint64_t session_id);
std::string key_repr(int32_t keycode, int32_t mask);
// A key the session lets through to the host: recorded in the history and announced.
void key_rejected(uint64_t session_id, int32_t keycode, int32_t mask);
bool first_segment_has_tag(uint64_t session_id, const std::string& tag);
// librime's "paging" state of the last segment, which key binder bindings test ("when: paging").
void mark_paging(uint64_t session_id);
// The paging librime was asked for by the last key (-1, +1, or 0); see take_page_request.
int take_page_request(uint64_t session_id);

// What a front end reads of the composition, taken from librime's context in place: the same
// values its context call gives, without building the menu page a native session replaces.
struct CompositionView {
  bool composing = false;
  std::string preedit;
  int caret = 0;
  int sel_start = 0;
  int sel_end = 0;
  std::string commit_preview;
};
bool read_composition(uint64_t session_id, CompositionView& out);
// Whether the session's schema id (empty without a session or schema) is `schema_id`, read in
// place rather than copied out through the status call.
bool schema_is(uint64_t session_id, const std::string& schema_id);

}  // namespace zavo::input::native

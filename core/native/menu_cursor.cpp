/*
 * Answers questions about a live librime session by looking its context up from the id on each
 * call and reading the composition, menu or commit history in place. A missing session, or a
 * lookup that throws, becomes a null context, which the readers turn into an empty result.
 * MenuCursor alone keeps state between calls: open pins the last segment's menu, then next pulls
 * one candidate at a time and marks whether it wraps a different text. key_rejected and
 * mark_paging also write to the session, to its commit history and its last segment's tags.
 */
#include "core/native/menu_cursor.h"

#include "core/native/components.h"

#include <array>
#include <typeinfo>

#include <rime/candidate.h>
#include <rime/commit_history.h>
#include <rime/composition.h>
#include <rime/context.h>
#include <rime/key_event.h>
#include <rime/menu.h>
#include <rime/schema.h>
#include <rime/service.h>

namespace zavo::input::native {

// The session handle is dropped on return, so the pointer is borrowed: it is good only while
// librime keeps the session. Fetch it again for each use instead of storing it.
rime::Context* context_of(uint64_t session_id) {
  try {
    auto session = rime::Service::instance().GetSession(session_id);
    return session ? session->context() : nullptr;
  } catch (...) {
    return nullptr;
  }
}

namespace {

// The segment lives inside the composition, so use the pointer before anything changes that
// composition.
rime::Segment* last_segment(rime::Context* ctx) {
  if (!ctx || ctx->composition().empty()) return nullptr;
  return &ctx->composition().back();
}

// Assigns in place so the caller's buffers are reused rather than a whole candidate moved in.
void read_cand(const rime::Candidate& cand, int32_t index, logic::Cand& out) {
  out.text = cand.text();
  out.type = cand.type();
  out.comment = cand.comment();
  out.preedit = cand.preedit();
  out.start = cand.start();
  out.end = cand.end();
  out.quality = cand.quality();
  out.index = index;
  // A reused buffer may still carry the marks of the candidate before it, so both flags are
  // cleared with every read.
  out.modified = false;
  out.pinned = false;
}

}  // namespace

// The shared pointer keeps the menu alive if librime gives the segment another one during the
// walk. The bounds are copied because the segment itself is not held.
struct MenuCursor::State {
  std::shared_ptr<rime::Menu> menu;
  size_t next_index = 0;
  size_t start = 0;
  size_t end = 0;
  // Dynamic types met in this menu that are neither uniquified nor shadow candidates. A cast's
  // outcome depends on the dynamic type alone, so their candidates skip the two casts; the
  // types outlive the menu that holds their candidates.
  std::array<const std::type_info*, 4> plain_types{};
  // Once all four slots are taken, a further plain type still gets the right answer, only through
  // the casts each time.
  size_t plain_count = 0;

  // What librime's GetGenuineCandidate answers, without taking a reference on every candidate.
  const rime::Candidate* genuine_of(const rime::Candidate* cand) {
    const std::type_info* type = &typeid(*cand);
    for (size_t k = 0; k < plain_count; ++k)
      if (plain_types[k] == type) return cand;
    const rime::Candidate* genuine = cand;
    bool plain = true;
    // The wrappers come off in this order, one layer of each: a uniquified candidate gives its
    // first item, and if that item is a shadow, the candidate behind it is the answer.
    if (const auto* u = dynamic_cast<const rime::UniquifiedCandidate*>(genuine)) {
      genuine = u->items().front().get();
      plain = false;
    }
    if (const auto* s = dynamic_cast<const rime::ShadowCandidate*>(genuine)) {
      genuine = s->item().get();
      plain = false;
    }
    if (plain && plain_count < plain_types.size()) plain_types[plain_count++] = type;
    return genuine;
  }
};

MenuCursor::MenuCursor() : state_(std::make_unique<State>()) {}
MenuCursor::~MenuCursor() = default;

// The old walk is dropped before the session is looked at, so after a false result next also
// answers false instead of going on with the earlier menu.
bool MenuCursor::open(uint64_t session_id) {
  *state_ = State{};
  rime::Context* ctx = context_of(session_id);
  if (!ctx || !ctx->IsComposing() || ctx->composition().empty()) return false;
  rime::Segment& seg = ctx->composition().back();
  if (!seg.menu) return false;
  state_->menu = seg.menu;
  state_->start = seg.start;
  state_->end = seg.end;
  return true;
}

bool MenuCursor::next(pipeline::Item& item) {
  if (!state_->menu) return false;
  const size_t i = state_->next_index;
  // Prepare builds candidates on demand and returns how many the menu has. With i = 3 it is asked
  // for 4; an answer of 3 means the list has ended.
  if (state_->menu->Prepare(i + 1) <= i) return false;
  auto cand = state_->menu->GetCandidateAt(i);
  if (!cand) return false;
  ++state_->next_index;
  read_cand(*cand, static_cast<int32_t>(i), item);
  const rime::Candidate* genuine = state_->genuine_of(cand.get());
  // A wrapper that shows the same text as its inner candidate, for example one that changes only
  // the comment, counts as an ordinary menu entry.
  if (genuine && genuine != cand.get() && genuine->text() != item.text) {
    item.origin = pipeline::kOriginWrapped;
    item.genuine_text = genuine->text();
  } else {
    item.origin = pipeline::kOriginMenu;
    item.genuine_text.clear();
  }
  return true;
}

size_t MenuCursor::segment_start() const { return state_->start; }
size_t MenuCursor::segment_end() const { return state_->end; }

// The candidate must not be null; it is dereferenced without a test.
logic::Cand to_cand(const std::shared_ptr<rime::Candidate>& cand, int32_t index) {
  logic::Cand out;
  read_cand(*cand, index, out);
  return out;
}

logic::SelectQuery select_query(uint64_t session_id) {
  logic::SelectQuery query;
  rime::Context* ctx = context_of(session_id);
  if (!ctx) return query;
  query.input = ctx->input();
  // The candidate's own index is -1 here; the menu position travels separately in query.index.
  if (auto selected = ctx->GetSelectedCandidate()) query.cand = to_cand(selected, -1);
  if (!ctx->composition().empty()) query.index = ctx->composition().back().selected_index;
  const auto& history = ctx->commit_history();
  if (!history.empty()) query.last_commit = logic::CommitRecord{history.back().text, history.back().type};
  return query;
}

std::optional<std::string> menu_candidate_text(uint64_t session_id, size_t index) {
  rime::Segment* seg = last_segment(context_of(session_id));
  if (!seg || !seg->menu) return std::nullopt;
  if (index >= seg->menu->Prepare(index + 1)) return std::nullopt;
  auto cand = seg->menu->GetCandidateAt(index);
  if (!cand) return std::nullopt;
  return cand->text();
}

const void* menu_identity(uint64_t session_id) {
  rime::Segment* seg = last_segment(context_of(session_id));
  return seg ? static_cast<const void*>(seg->menu.get()) : nullptr;
}

std::optional<std::pair<std::string, std::string>> last_commit(uint64_t session_id) {
  rime::Context* ctx = context_of(session_id);
  if (!ctx || ctx->commit_history().empty()) return std::nullopt;
  const auto& record = ctx->commit_history().back();
  return std::make_pair(record.text, record.type);
}

std::string key_repr(int32_t keycode, int32_t mask) { return rime::KeyEvent(keycode, mask).repr(); }

void key_rejected(uint64_t session_id, int32_t keycode, int32_t mask) {
  rime::Context* ctx = context_of(session_id);
  if (!ctx) return;
  const rime::KeyEvent key(keycode, mask);
  // The history is updated before the notifier runs, so listeners already see what the key did to
  // it.
  ctx->commit_history().Push(key);
  ctx->unhandled_key_notifier()(ctx, key);
}

bool first_segment_has_tag(uint64_t session_id, const std::string& tag) {
  rime::Context* ctx = context_of(session_id);
  if (!ctx || ctx->composition().empty()) return false;
  return ctx->composition().front().tags.count(tag) > 0;
}

bool read_composition(uint64_t session_id, CompositionView& out) {
  out = CompositionView{};
  rime::Context* ctx = context_of(session_id);
  if (!ctx) return false;
  if (ctx->IsComposing()) {
    out.composing = true;
    const rime::Preedit preedit = ctx->GetPreedit();
    out.preedit = preedit.text;
    // The caret and the selection bounds are byte offsets into the UTF-8 text: after two
    // three-byte characters the caret is 6, not 2.
    out.caret = static_cast<int>(preedit.caret_pos);
    out.sel_start = static_cast<int>(preedit.sel_start);
    out.sel_end = static_cast<int>(preedit.sel_end);
    out.commit_preview = ctx->GetCommitText();
  }
  return true;
}

bool schema_is(uint64_t session_id, const std::string& schema_id) {
  try {
    auto session = rime::Service::instance().GetSession(session_id);
    // A missing session counts as having an empty schema id, so only an empty schema_id matches
    // it. A lookup that throws answers false even then.
    if (!session || !session->schema() || !session->context()) return schema_id.empty();
    return session->schema()->schema_id() == schema_id;
  } catch (...) {
    return false;
  }
}

void mark_paging(uint64_t session_id) {
  if (rime::Segment* seg = last_segment(context_of(session_id))) seg->tags.insert("paging");
}

int take_page_request(uint64_t session_id) { return take_page_request(context_of(session_id)); }

}  // namespace zavo::input::native

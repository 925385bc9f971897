// Internals of the native session, shared by its parts: keys, menu rebuild and merge,
// selection and paging, snapshot fill and creation each live in their own file.
#pragma once

#include <rime_api.h>


#include <algorithm>
#include <atomic>
#include <cmath>
#include <exception>
#include <map>
#include <mutex>
#include <optional>
#include <regex>
#include <unordered_set>

#include "core/api/snapshot.h"
#include "core/logic/formula/spans.h"
#include "core/logic/overrides.h"
#include "core/logic/shared.h"
#include "core/logic/shuangpin/input_view.h"
#include "core/logic/shuangpin/t9.h"
#include "core/native/components.h"
#include "core/native/core_candidates.h"
#include "core/logic/rerank/app_context.h"
#include "core/logic/rerank/rerank_filter.h"
#include "core/logic/rerank/rerank_processor.h"
#include "core/native/menu_cursor.h"
#include "core/native/rime_host.h"
#include "core/native/session_services.h"
#include "core/native/signals.h"
#include "core/pipeline/addons/factories.h"
#include "core/pipeline/addons/key_spec.h"
#include "core/pipeline/pipeline.h"
#include "core/pipeline/rerank_ledger.h"
#include "core/native/native_session.h"

namespace zavo::input::native {

using Lock = std::lock_guard<std::recursive_mutex>;

namespace session_detail {

// Marks a cached value as not read yet, so that the first comparison with a real stamp finds a
// difference.
constexpr uint64_t kNoStamp = ~uint64_t{0};
// These bits match librime's modifier masks. kChordMask leaves out kRelease, so comparing chords
// does not tell a press from a release; code that cares has to test that bit itself.
constexpr int32_t kShift = 1, kControl = 4, kAlt = 8, kSuper = 1 << 26, kRelease = 1 << 30;
constexpr int32_t kChordMask = kShift | kControl | kAlt | kSuper;
constexpr uint16_t kDecided = 0x100;
constexpr uint16_t kConsumed = 0x101;
constexpr uint16_t kUndecided = 0;

// Inline variables are one object for the whole program, so all files that include this header
// count on the same atomics.
inline std::atomic<uint64_t> create_calls{0};
inline std::atomic<uint64_t> generations{0};
inline std::once_flag global_once;

struct LastFormula {
  std::string text;
  std::string extra;
  bool pending = false;
  // Borrowed, not owned. clear() drops it together with the texts, so no host stays paired with an
  // old formula.
  const logic::SessionHost* host = nullptr;
  void clear() {
    text.clear();
    extra.clear();
    pending = false;
    host = nullptr;
  }
};

struct Global {
  logic::SessionState state;
  LastFormula last_formula;
};

// Built on the first call and shared by all sessions. The language guards only the construction
// against races; reading and changing the contents relies on the shared mutex.
inline Global& global_state() {
  static Global g;
  return g;
}

inline RimeApi* api() { return rime_get_api(); }

// Drops the ASCII space only: "ni hao" becomes "nihao". Working by bytes leaves other UTF-8 text
// whole, as no byte of a multi-byte character equals a space.
inline std::string without_spaces(const std::string& s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s)
    if (c != ' ') out.push_back(c);
  return out;
}

// UTF-16 length of UTF-8 text.
inline int32_t utf16_len(const std::string& s) {
  int32_t n = 0;
  for (unsigned char b : s) {
    // Counts the first byte of each character and skips continuation bytes, 0x80 to 0xBF.
    if (b < 0x80 || b > 0xBF) ++n;
    // A first byte above 0xEF starts a four-byte character, which takes a surrogate pair in
    // UTF-16. "a你😀" counts 1 + 1 + 2 = 4.
    if (b > 0xEF) ++n;
  }
  return n;
}

// An unset spec matches no key, so an unconfigured hotkey needs no check at the caller.
inline bool spec_matches(const std::optional<addons::KeySpec>& spec, int32_t keycode, int32_t mask) {
  if (!spec) return false;
  // The chord modifiers must be equal, not just contain the wanted ones: Control+Shift+K does not
  // trigger a spec for Control+K. Bits outside kChordMask are ignored.
  if (static_cast<uint32_t>(mask & kChordMask) != spec->mask) return false;
  if (static_cast<uint32_t>(keycode) == spec->keysym) return true;
  // With Shift held, a key may arrive as '!' where the spec names '1', so both sides are compared
  // in their unshifted US form. Without Shift only the exact keysym counts.
  return (mask & kShift) &&
         addons::unshift_us(keycode) == addons::unshift_us(static_cast<int>(spec->keysym));
}

inline logic::RuntimeOverrides& overrides() { return logic::shared().overrides; }

inline ExtraToolMakers& extra_makers() {
  static ExtraToolMakers makers;
  return makers;
}

// The add-on factories are asked first, so an extra maker cannot replace a name they know. The
// test before the call matters because calling an empty std::function throws; with no maker set,
// an unknown name gives null.
inline std::unique_ptr<pipeline::Translator> translator_named(std::string_view name) {
  if (auto t = addons::make_translator(name)) return t;
  return extra_makers().translator ? extra_makers().translator(name) : nullptr;
}

inline std::unique_ptr<pipeline::Filter> filter_named(std::string_view name) {
  if (auto f = addons::make_filter(name)) return f;
  return extra_makers().filter ? extra_makers().filter(name) : nullptr;
}

inline std::unique_ptr<pipeline::Processor> processor_named(std::string_view name) {
  if (auto p = addons::make_processor(name)) return p;
  return extra_makers().processor ? extra_makers().processor(name) : nullptr;
}

}  // namespace session_detail

namespace session_detail {

// The reranking logic's host: the librime host, able to pretend a text is about to be committed,
// and answering the personal switches librime does not know.
class CommitAwareHost : public logic::SessionHost {
 public:
  explicit CommitAwareHost(std::unique_ptr<logic::SessionHost> inner) : inner_(std::move(inner)) {}

  // While this holds a value, commit_text() returns it in place of librime's text, even when it is
  // empty. Whoever sets it has to reset it, or later reads keep seeing the pretended commit.
  std::optional<std::string> override_text;

  std::string schema_id() const override { return inner_->schema_id(); }
  const logic::ConfigReader& config() const override { return inner_->config(); }
  // An option switched on in librime wins. Otherwise the three "off" names are answered from the
  // personal switches with the sense reversed: zavo_personal/recent set to false makes
  // zavo_recent_off true.
  bool get_option(const std::string& name) const override {
    if (inner_->get_option(name)) return true;
    if (name == "zavo_recent_off") return !personal_on(0);
    if (name == "zavo_pairs_off") return !personal_on(1);
    if (name == "zavo_corr_off") return !personal_on(2);
    return false;
  }
  void set_option(const std::string& name, bool value) override { inner_->set_option(name, value); }
  void set_property(const std::string& name, const std::string& value) override {
    inner_->set_property(name, value);
  }
  std::string input() const override { return inner_->input(); }
  std::vector<logic::CommitRecord> commit_history() const override {
    return inner_->commit_history();
  }
  std::optional<std::string> commit_text() const override {
    if (override_text) return override_text;
    return inner_->commit_text();
  }
  std::string confirmed_text() const override { return inner_->confirmed_text(); }
  std::string user_dir() const override { return inner_->user_dir(); }
  std::string shared_dir() const override { return inner_->shared_dir(); }
  bool is_weasel() const override { return inner_->is_weasel(); }
  std::optional<std::string> reverse_lookup(const std::string& dictionary,
                                            const std::string& text) override {
    return inner_->reverse_lookup(dictionary, text);
  }
  std::vector<logic::Cand> query(const std::string& code, logic::QuerySegment segment,
                                 int32_t limit, bool& ran) override {
    return inner_->query(code, segment, limit, ran);
  }
  std::vector<std::string> dict_lookup_texts(const std::string& a, const std::string& b,
                                             int32_t limit) override {
    return inner_->dict_lookup_texts(a, b, limit);
  }
  std::vector<logic::ExactDictEntry> lookup_exact_phrase(const std::string& first,
                                                         const std::string& second,
                                                         int32_t limit) override {
    return inner_->lookup_exact_phrase(first, second, limit);
  }

  // which: 0 recent, 1 pairs, 2 correction.
  bool personal_on(int which) const {
    // Refreshes on each call, but the switches are read again only when the returned stamp has
    // changed.
    const uint64_t stamp = overrides().refresh(inner_->user_dir(), false);
    // valid_ covers the first call, because the initial stamp_ of 0 could equal a real stamp.
    if (!valid_ || stamp != stamp_) {
      logic::OverlayConfigReader reader(inner_->config(), overrides().snapshot());
      // The order must agree with the numbers get_option passes; the index is not checked against
      // the range 0 to 2.
      const char* keys[] = {"zavo_personal/recent", "zavo_personal/pairs", "zavo_personal/corr"};
      for (int i = 0; i < 3; ++i) {
        const auto v = reader.get_bool(keys[i]);
        // Only an explicit false turns a switch off. A missing or unreadable setting leaves it on,
        // the same as true.
        switches_[i] = !(v && !*v);
      }
      stamp_ = stamp;
      valid_ = true;
    }
    return switches_[which];
  }

 private:
  std::unique_ptr<logic::SessionHost> inner_;
  // Mutable because get_option is const and still has to renew this cache.
  mutable bool switches_[3] = {true, true, true};
  mutable uint64_t stamp_ = 0;
  mutable bool valid_ = false;
};

}  // namespace session_detail

using namespace session_detail;

// ---- the session state -----------------------------------------------------------------------

struct NativeSession::Impl {
  // What pipeline tools see as their session: the host with the overrides laid over its
  // configuration.
  struct ToolSession : logic::SessionHost {
    // Points back to the enclosing Impl and must be set before any call, as h() follows it
    // unchecked. Moving a NativeSession moves only its unique_ptr, so the address stays valid.
    Impl* owner = nullptr;
    std::unique_ptr<logic::OverlayConfigReader> overlay;

    logic::SessionHost& h() const { return *owner->host; }
    std::string schema_id() const override { return h().schema_id(); }
    const logic::ConfigReader& config() const override {
      // Before an overlay is installed, tools read the host's plain configuration without the
      // overrides.
      if (overlay) return *overlay;
      return h().config();
    }
    bool get_option(const std::string& n) const override { return h().get_option(n); }
    void set_option(const std::string& n, bool v) override { h().set_option(n, v); }
    void set_property(const std::string& n, const std::string& v) override {
      h().set_property(n, v);
    }
    std::string input() const override { return h().input(); }
    std::vector<logic::CommitRecord> commit_history() const override {
      return h().commit_history();
    }
    std::optional<std::string> commit_text() const override { return h().commit_text(); }
    std::string confirmed_text() const override { return h().confirmed_text(); }
    std::string user_dir() const override { return h().user_dir(); }
    std::string shared_dir() const override { return h().shared_dir(); }
    bool is_weasel() const override { return h().is_weasel(); }
    std::optional<std::string> reverse_lookup(const std::string& d,
                                              const std::string& t) override {
      return h().reverse_lookup(d, t);
    }
    std::vector<logic::Cand> query(const std::string& code, logic::QuerySegment segment,
                                   int32_t limit, bool& ran) override {
      return h().query(code, segment, limit, ran);
    }
    std::vector<std::string> dict_lookup_texts(const std::string& a, const std::string& b,
                                               int32_t limit) override {
      return h().dict_lookup_texts(a, b, limit);
    }
  };

  // The services a pipeline tool may use.
  struct Tools : pipeline::ToolHost {
    Impl* owner = nullptr;
    // Storage behind the pointer that highlighted() returns; the next call overwrites it, so a
    // tool must not keep that pointer.
    mutable pipeline::Item copy;

    logic::SessionHost& session() override { return owner->tool_session; }
    void commit_text(std::string_view text) override {
      record_raw_commit(owner->rime_id, std::string(text));
      // Appends, so several commits before the text is collected add up: "a" and then "b" leave
      // "ab".
      owner->pending_commit.append(text);
    }
    void set_input(std::string_view text) override {
      RimeApi* a = api();
      // The availability macro checks that the loaded librime is new enough to have set_input. The
      // view is copied into a string because the C function needs a terminating zero, which a
      // string_view does not promise.
      if (a && RIME_API_AVAILABLE(a, set_input)) a->set_input(owner->rime_id, std::string(text).c_str());
    }
    void clear_composition() override {
      // Emptied before librime drops the composition, so signal handlers that run inside that call
      // do not see a prefix of the old one.
      owner->chosen_prefix.clear();
      if (RimeApi* a = api()) a->clear_composition(owner->rime_id);
    }
    void refresh() override { owner->menu_key = 1; }
    const pipeline::Item* highlighted() const override {
      // Covers an empty list as well as an index beyond the entries built so far.
      if (owner->highlight_index >= owner->entries.size()) return nullptr;
      const pipeline::Entry& e = owner->entries[owner->highlight_index];
      // The cast assigns only the candidate part of the item; the fields outside it are copied one
      // by one below.
      static_cast<logic::Cand&>(copy) = e.cand;
      copy.origin = e.origin;
      copy.genuine_text = e.genuine_text;
      return &copy;
    }
    bool first_segment_has_tag(std::string_view tag) const override {
      return native::first_segment_has_tag(owner->rime_id, std::string(tag));
    }
    // Sends the key down the path of a typed one: before_key judges it, librime gets it only if
    // the kDecided bit is clear, and after_rime follows in both cases. Both 0x100 and 0x101
    // therefore keep the key from librime.
    void send_key(int keycode, int modifiers) override {
      const uint16_t v = owner->before_key(keycode, modifiers);
      if (!(v & kDecided)) {
        if (RimeApi* a = api()) a->process_key(owner->rime_id, keycode, modifiers);
      }
      owner->after_rime();
    }
  };

  class RecentFilter;

  uint64_t rime_id = 0;
  // Members are destroyed in reverse order of declaration, so the host goes after the processor,
  // the context and the tools declared below it. Keep it ahead of whatever refers to it.
  std::unique_ptr<CommitAwareHost> host;
  std::unique_ptr<logic::RerankProcessor> processor;
  std::unique_ptr<logic::AppContext> app_context;
  logic::RecentWords recent;
  bool recent_ready = false;
  std::string search_key;
  uint64_t recent_stamp = kNoStamp;
  std::shared_ptr<Connections> connections;
  uintptr_t menu_key = 0;
  MenuCursor cursor;
  pipeline::Pipeline pipeline;
  std::vector<std::unique_ptr<pipeline::Processor>> processors;
  ToolSession tool_session;
  Tools tools;
  uint64_t tools_stamp = kNoStamp;
  uint32_t tools_generation = 0;
  // Processor walks under way; a key a processor sends re-enters the session inside one.
  int processor_walks = 0;
  // The configured hotkeys, parsed again only when the overrides change.
  struct KeyBindings {
    uint64_t stamp = kNoStamp;
    // An empty slot is a hotkey that is not configured; spec_matches refuses it.
    std::optional<addons::KeySpec> hotkeys[4];
    std::optional<addons::KeySpec> delete_candidate;
  };
  KeyBindings bindings;
  size_t pulled = 0;
  std::string input;
  std::string compact_input;
  pipeline::RerankLedger ledger;
  std::vector<std::pair<std::string, std::string>> text_overrides;
  std::shared_ptr<logic::RerankFilter> rerank_filter;
  session_services::ColdWordCheck cold_word_check;
  bool tail_unfiltered = false;
  bool exhausted = true;
  std::vector<pipeline::Entry> entries;
  // Counts from the start of the whole list, not of the page, and may lie outside entries while
  // the list is empty.
  size_t highlight_index = 0;
  // Must stay above zero, because page_start() divides by it.
  int32_t page_size = 5;
  std::string alphabet;
  std::vector<std::regex> patterns;
  std::vector<std::string> select_labels;
  // What the schema is typed with; formula candidates stay out of both.
  bool shuangpin_schema = false;
  bool t9_schema = false;
  // Text committed by tools gathers here instead of going through librime.
  std::string pending_commit;
  std::string chosen_prefix;
  // Shared ownership of a constant set: it stays alive and unchanged for this session even if its
  // other holders let go of it.
  std::shared_ptr<const logic::FormulaSnapshot> formula_set;
  // Formula state of the current composition.
  logic::FormulaSpanHint span_hint;
  // Scoring keys already asked of the backend in this composition.
  std::unordered_set<std::string> score_cache;
  std::optional<std::pair<std::string, size_t>> duplicate_key;
  uint64_t compose_generation = 0;
  bool composing = false;
  bool formula_logged = false;
  // Created while the benchmark's pass-through was set: no reranking objects at all.
  bool passthrough = false;

  std::string user_dir() const { return host->user_dir(); }

  // --- creation helpers
  void refresh_tools();
  void refresh_recent_config();
  std::optional<std::vector<int>> recent_filter(const std::string& in,
                                                const std::vector<logic::Cand>& cands);

  // --- keys
  uint16_t before_key(int32_t keycode, int32_t mask);
  const KeyBindings& key_bindings();
  uint16_t global_hotkey(int32_t keycode, int32_t mask);
  uint16_t delete_candidate_key(int32_t keycode, int32_t mask);
  bool rime_takes(int32_t character) const;
  void sync_rime_highlight();
  std::optional<std::string> current_commit_text() const;
  void after_rime();

  // --- list
  bool upstream(pipeline::Item& item);
  void ensure(size_t n);
  void move_highlight(size_t i);
  bool highlight(size_t i);
  bool select_global(size_t i);
  bool forget(size_t i);
  bool act_global(size_t i, const std::string& action);
  // Integer division rounds the highlight down to the first index of its page: with 5 to a page,
  // index 12 gives 5 * (12 / 5) = 10 and index 4 gives 0.
  size_t page_start() const {
    return static_cast<size_t>(page_size) * (highlight_index / static_cast<size_t>(page_size));
  }

  // --- hooks
  void rebuild(uintptr_t identity);
  void on_commit_hooks(bool is_formula, const std::string& text);
  void apply_formula_candidate();
  void clear_last_formula();

  void fill_snapshot(SnapshotData& data);
};

}  // namespace zavo::input::native

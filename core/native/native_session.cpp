#include "core/native/native_session.h"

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
#include "core/native/logic_seam.h"
#include "core/native/menu_cursor.h"
#include "core/native/rime_host.h"
#include "core/native/signals.h"
#include "core/pipeline/addons/factories.h"
#include "core/pipeline/addons/key_spec.h"
#include "core/pipeline/pipeline.h"
#include "core/pipeline/rerank_ledger.h"

namespace zavo::input::native {

namespace seam = logic_seam;
using Lock = std::lock_guard<std::recursive_mutex>;

namespace {

constexpr uint64_t kNoStamp = ~uint64_t{0};
constexpr int32_t kShift = 1, kControl = 4, kAlt = 8, kSuper = 1 << 26, kRelease = 1 << 30;
constexpr int32_t kChordMask = kShift | kControl | kAlt | kSuper;
constexpr uint16_t kDecided = 0x100;
constexpr uint16_t kConsumed = 0x101;
constexpr uint16_t kUndecided = 0;

std::atomic<uint64_t> create_calls{0};
std::atomic<uint64_t> generations{0};
std::once_flag global_once;

struct LastFormula {
  std::string text;
  std::string extra;
  bool pending = false;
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

Global& global_state() {
  static Global g;
  return g;
}

RimeApi* api() { return rime_get_api(); }

std::string without_spaces(const std::string& s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s)
    if (c != ' ') out.push_back(c);
  return out;
}

// UTF-16 length of UTF-8 text.
int32_t utf16_len(const std::string& s) {
  int32_t n = 0;
  for (unsigned char b : s) {
    if (b < 0x80 || b > 0xBF) ++n;
    if (b > 0xEF) ++n;
  }
  return n;
}

bool spec_matches(const std::optional<addons::KeySpec>& spec, int32_t keycode, int32_t mask) {
  if (!spec) return false;
  if (static_cast<uint32_t>(mask & kChordMask) != spec->mask) return false;
  if (static_cast<uint32_t>(keycode) == spec->keysym) return true;
  return (mask & kShift) &&
         addons::unshift_us(keycode) == addons::unshift_us(static_cast<int>(spec->keysym));
}

logic::RuntimeOverrides& overrides() { return logic::shared().overrides; }

ExtraToolMakers& extra_makers() {
  static ExtraToolMakers makers;
  return makers;
}

std::unique_ptr<pipeline::Translator> translator_named(std::string_view name) {
  if (auto t = addons::make_translator(name)) return t;
  return extra_makers().translator ? extra_makers().translator(name) : nullptr;
}

std::unique_ptr<pipeline::Filter> filter_named(std::string_view name) {
  if (auto f = addons::make_filter(name)) return f;
  return extra_makers().filter ? extra_makers().filter(name) : nullptr;
}

std::unique_ptr<pipeline::Processor> processor_named(std::string_view name) {
  if (auto p = addons::make_processor(name)) return p;
  return extra_makers().processor ? extra_makers().processor(name) : nullptr;
}

}  // namespace

// ---- host adapters ---------------------------------------------------------------------------

namespace {

// The reranking logic's host: the librime host, able to pretend a text is about to be committed,
// and answering the personal switches librime does not know.
class CommitAwareHost : public logic::SessionHost {
 public:
  explicit CommitAwareHost(std::unique_ptr<logic::SessionHost> inner) : inner_(std::move(inner)) {}

  std::optional<std::string> override_text;

  std::string schema_id() const override { return inner_->schema_id(); }
  const logic::ConfigReader& config() const override { return inner_->config(); }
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
    const uint64_t stamp = overrides().refresh(inner_->user_dir(), false);
    if (!valid_ || stamp != stamp_) {
      logic::OverlayConfigReader reader(inner_->config(), overrides().snapshot());
      const char* keys[] = {"zavo_personal/recent", "zavo_personal/pairs", "zavo_personal/corr"};
      for (int i = 0; i < 3; ++i) {
        const auto v = reader.get_bool(keys[i]);
        switches_[i] = !(v && !*v);
      }
      stamp_ = stamp;
      valid_ = true;
    }
    return switches_[which];
  }

 private:
  std::unique_ptr<logic::SessionHost> inner_;
  mutable bool switches_[3] = {true, true, true};
  mutable uint64_t stamp_ = 0;
  mutable bool valid_ = false;
};

}  // namespace

// ---- the session state -----------------------------------------------------------------------

struct NativeSession::Impl {
  // What pipeline tools see as their session: the host with the overrides laid over its
  // configuration.
  struct ToolSession : logic::SessionHost {
    Impl* owner = nullptr;
    std::unique_ptr<logic::OverlayConfigReader> overlay;

    logic::SessionHost& h() const { return *owner->host; }
    std::string schema_id() const override { return h().schema_id(); }
    const logic::ConfigReader& config() const override {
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
    mutable pipeline::Item copy;

    logic::SessionHost& session() override { return owner->tool_session; }
    void commit_text(std::string_view text) override {
      record_raw_commit(owner->rime_id, std::string(text));
      owner->pending_commit.append(text);
    }
    void set_input(std::string_view text) override {
      RimeApi* a = api();
      if (a && RIME_API_AVAILABLE(a, set_input)) a->set_input(owner->rime_id, std::string(text).c_str());
    }
    void clear_composition() override {
      owner->chosen_prefix.clear();
      if (RimeApi* a = api()) a->clear_composition(owner->rime_id);
    }
    void refresh() override { owner->menu_key = 1; }
    const pipeline::Item* highlighted() const override {
      if (owner->highlight_index >= owner->entries.size()) return nullptr;
      const pipeline::Entry& e = owner->entries[owner->highlight_index];
      static_cast<logic::Cand&>(copy) = e.cand;
      copy.origin = e.origin;
      copy.genuine_text = e.genuine_text;
      return &copy;
    }
    bool first_segment_has_tag(std::string_view tag) const override {
      return native::first_segment_has_tag(owner->rime_id, std::string(tag));
    }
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
  std::unique_ptr<CommitAwareHost> host;
  std::unique_ptr<seam::RerankProcessor> processor;
  std::unique_ptr<seam::AppContext> app_context;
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
    std::optional<addons::KeySpec> hotkeys[4];
    std::optional<addons::KeySpec> delete_candidate;
  };
  KeyBindings bindings;
  size_t pulled = 0;
  std::string input;
  std::string compact_input;
  pipeline::RerankLedger ledger;
  std::vector<std::pair<std::string, std::string>> text_overrides;
  std::shared_ptr<seam::RerankFilter> rerank_filter;
  seam::ColdWordCheck cold_word_check;
  bool tail_unfiltered = false;
  bool exhausted = true;
  std::vector<pipeline::Entry> entries;
  size_t highlight_index = 0;
  int32_t page_size = 5;
  std::string alphabet;
  std::vector<std::regex> patterns;
  std::vector<std::string> select_labels;
  // What the schema is typed with; formula candidates stay out of both.
  bool shuangpin_schema = false;
  bool t9_schema = false;
  std::string pending_commit;
  std::string chosen_prefix;
  std::shared_ptr<const logic::FormulaSnapshot> formula_set;
  // Formula state of the current composition.
  logic::FormulaSpanHint span_hint;
  // Scoring keys already asked of the backend in this composition.
  std::unordered_set<std::string> score_cache;
  std::optional<std::pair<std::string, size_t>> duplicate_key;
  uint64_t compose_generation = 0;
  bool composing = false;
  bool formula_logged = false;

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

// ---- recent words ----------------------------------------------------------------------------

logic::RecentConfig read_recent_config(const logic::ConfigReader& reader,
                                       const std::string& prefix) {
  logic::RecentConfig cfg;
  if (auto v = reader.get_int(prefix + "/window_hours")) cfg.window = int64_t{*v} * 3600;
  if (auto v = reader.get_int(prefix + "/idx")) cfg.idx = *v > 2 ? *v : 2;
  if (auto v = reader.get_int(prefix + "/max_boost")) cfg.max_boost = *v;
  if (auto v = reader.get_int(prefix + "/scan")) cfg.scan = *v;
  if (auto v = reader.get_int(prefix + "/min_count")) cfg.min_count = *v;
  if (auto v = reader.get_int(prefix + "/max_records")) cfg.max_records = *v;
  if (auto v = reader.get_bool(prefix + "/pairs")) cfg.pairs = *v;
  if (auto v = reader.get_double(prefix + "/min_pair")) cfg.min_pair = *v;
  const auto ranker = reader.get_string("llm_rerank/ranker");
  cfg.unified = ranker && *ranker == "unified";
  return cfg;
}

bool recent_filter_applies(std::string_view input) {
  if (input.empty()) return false;
  for (char c : input)
    if (!((c >= 'a' && c <= 'z') || c == ' ' || c == '\'')) return false;
  return true;
}

std::vector<size_t> recent_emit_order(const std::optional<std::vector<int>>& order, size_t count) {
  std::vector<size_t> out;
  if (!order) {
    for (size_t i = 0; i < count; ++i) out.push_back(i);
    return out;
  }
  // An index named twice would hand on an item already moved away: only its first place counts.
  std::vector<bool> taken(count, false);
  for (int i : *order) {
    if (i < 0 || static_cast<size_t>(i) >= count || taken[i]) continue;
    taken[i] = true;
    out.push_back(static_cast<size_t>(i));
  }
  return out;
}

class NativeSession::Impl::RecentFilter : public pipeline::Filter {
 public:
  explicit RecentFilter(Impl* owner) : owner_(owner) {}
  const char* name() const override { return "recent"; }
  void configure(pipeline::ToolHost&) override { owner_->refresh_recent_config(); }
  bool active(const pipeline::InputView& view) override {
    return owner_->recent_ready && recent_filter_applies(view.input);
  }
  void reset(const pipeline::InputView& view) override {
    owner_->refresh_recent_config();
    input_ = std::string(view.input);
    size_ = cap();
    buffer_.clear();
    passing_ = false;
  }
  void push(pipeline::Item&& item, pipeline::Sink& out) override {
    if (passing_) {
      out.push(std::move(item));
      return;
    }
    buffer_.push_back(std::move(item));
    if (buffer_.size() >= static_cast<size_t>(size_)) emit(out);
  }
  void flush(pipeline::Sink& out) override {
    if (!passing_) emit(out);
  }
  int cap() const override { return std::max(1, owner_->recent.config().scan); }

 private:
  void emit(pipeline::Sink& out) {
    passing_ = true;
    if (buffer_.empty()) return;
    std::vector<logic::Cand> cands;
    cands.reserve(buffer_.size());
    for (const auto& item : buffer_) {
      logic::Cand c = item;
      c.comment.clear();
      c.preedit.clear();
      cands.push_back(std::move(c));
    }
    const auto order = owner_->recent_filter(input_, cands);
    std::vector<pipeline::Item> held = std::move(buffer_);
    buffer_.clear();
    for (size_t i : recent_emit_order(order, held.size())) out.push(std::move(held[i]));
  }

  Impl* owner_;
  std::string input_;
  int size_ = 40;
  std::vector<pipeline::Item> buffer_;
  bool passing_ = false;
};

void NativeSession::Impl::refresh_recent_config() {
  const uint64_t stamp = overrides().refresh(user_dir(), false);
  if (stamp == recent_stamp) return;
  logic::OverlayConfigReader reader(host->config(), overrides().snapshot());
  recent.update_config(read_recent_config(reader, "recent_boost_filter"));
  recent_stamp = stamp;
}

std::optional<std::vector<int>> NativeSession::Impl::recent_filter(
    const std::string& in, const std::vector<logic::Cand>& cands) {
  Lock lock(logic::shared().mutex);
  refresh_recent_config();
  logic::PersonalSwitches sw;
  sw.recent_off = host->get_option("zavo_recent_off");
  sw.pairs_off = host->get_option("zavo_pairs_off");
  sw.corr_off = host->get_option("zavo_corr_off");
  logic::RankHints hints;
  std::vector<int> order;
  if (!recent.filter(in, cands, sw, hints, order)) return std::nullopt;
  hints.active = true;
  global_state().state.hints = std::move(hints);
  return order;
}

// ---- tools -----------------------------------------------------------------------------------

void NativeSession::Impl::refresh_tools() {
  if (pipeline.translators.empty() && pipeline.filters.empty() && processors.empty()) return;
  // A failed reconfiguration destroys the processors, one of which is running: wait for the
  // walk to end.
  if (processor_walks > 0) return;
  const uint64_t stamp = overrides().refresh(user_dir(), false);
  if (stamp == tools_stamp) return;
  tools_stamp = stamp;
  try {
    tool_session.overlay =
        std::make_unique<logic::OverlayConfigReader>(host->config(), overrides().snapshot());
    ++tools_generation;
    pipeline.reconfigure(tools, tools_generation);
    for (auto& p : processors) p->configure(tools);
  } catch (const std::exception&) {
    // A tool that cannot configure itself takes the others with it until the overrides change.
    pipeline.clear_tools();
    processors.clear();
  }
}

// ---- keys ------------------------------------------------------------------------------------

namespace {

struct HotkeyRow {
  const char* key;
  const char* spec;
  const char* option;  // null: the schema switcher
};
constexpr HotkeyRow kHotkeys[] = {
    {"key_binder/toggle_ascii_punct", "Control+Shift+3", "ascii_punct"},
    {"key_binder/toggle_traditionalization", "Control+Shift+4", "traditionalization"},
    {"key_binder/toggle_ai_rerank", "Control+Shift+5", "ai_rerank"},
    {"key_binder/switcher", "Control+Alt+grave", nullptr},
};
constexpr const char* kSwitcherExtras[] = {"Control+grave", "Control+Shift+grave"};
constexpr int32_t kF1 = 0xffbe, kF4 = 0xffc1, kF12 = 0xffc9;
constexpr int32_t kPageUp = 0xff55, kPageDown = 0xff56, kUp = 0xff52, kDown = 0xff54;
constexpr int32_t kDelete = 0xffff;
constexpr const char* kDeleteCandidate = "Control+Delete";

}  // namespace

const NativeSession::Impl::KeyBindings& NativeSession::Impl::key_bindings() {
  const uint64_t stamp = overrides().refresh(user_dir(), false);
  if (stamp == bindings.stamp) return bindings;
  logic::OverlayConfigReader reader(host->config(), overrides().snapshot());
  for (int i = 0; i < 4; ++i) {
    const auto text = reader.get_string(kHotkeys[i].key);
    bindings.hotkeys[i] = addons::parse_key_spec(text ? *text : kHotkeys[i].spec);
  }
  const auto text = reader.get_string("key_binder/delete_candidate");
  bindings.delete_candidate = addons::parse_key_spec(text ? *text : kDeleteCandidate);
  bindings.stamp = stamp;
  return bindings;
}

uint16_t NativeSession::Impl::global_hotkey(int32_t keycode, int32_t mask) {
  if (mask & kRelease) return kUndecided;
  const bool fkey = keycode >= kF1 && keycode <= kF12;
  if (!fkey && !(mask & (kControl | kAlt | kSuper))) return kUndecided;
  const auto& configured = key_bindings().hotkeys;
  for (int i = 0; i < 4; ++i) {
    if (!spec_matches(configured[i], keycode, mask)) continue;
    if (kHotkeys[i].option) {
      host->set_option(kHotkeys[i].option, !host->get_option(kHotkeys[i].option));
      return kConsumed;
    }
    RimeApi* a = api();
    if (!a) return kUndecided;
    const bool handled = a->process_key(rime_id, kF4, 0);
    after_rime();
    return kDecided | (handled ? 1 : 0);
  }
  for (int i = 0; i < 4; ++i) {
    const auto def = addons::parse_key_spec(kHotkeys[i].spec);
    if ((!configured[i] || !(*configured[i] == *def)) && spec_matches(def, keycode, mask))
      return kDecided;
    if (!kHotkeys[i].option) {
      for (const char* extra : kSwitcherExtras)
        if (spec_matches(addons::parse_key_spec(extra), keycode, mask)) return kDecided;
    }
  }
  return kUndecided;
}

uint16_t NativeSession::Impl::delete_candidate_key(int32_t keycode, int32_t mask) {
  const auto& configured = key_bindings().delete_candidate;
  static const auto def = addons::parse_key_spec(kDeleteCandidate);
  if (configured && def && *configured == *def) return kUndecided;
  const auto exact = [&](const std::optional<addons::KeySpec>& s) {
    return s && static_cast<uint32_t>(keycode) == s->keysym &&
           static_cast<uint32_t>(mask & (kChordMask | kRelease)) == s->mask;
  };
  if (exact(configured)) {
    RimeApi* a = api();
    if (!a) return kUndecided;
    sync_rime_highlight();
    const bool handled = a->process_key(rime_id, kDelete, kControl);
    after_rime();
    return kDecided | (handled ? 1 : 0);
  }
  if (exact(def)) return kConsumed;
  return kUndecided;
}

bool NativeSession::Impl::rime_takes(int32_t character) const {
  const char c = static_cast<char>(character);
  if (alphabet.find(c) != std::string::npos) return true;
  if (patterns.empty()) return false;
  const std::string text = host->input() + c;
  std::smatch m;
  for (const auto& re : patterns) {
    if (std::regex_search(text, m, re) &&
        static_cast<size_t>(m.position(0) + m.length(0)) == text.size())
      return true;
  }
  return false;
}

void NativeSession::Impl::sync_rime_highlight() {
  if (highlight_index >= entries.size() || entries[highlight_index].source_index < 0) return;
  RimeApi* a = api();
  if (a && RIME_API_AVAILABLE(a, highlight_candidate))
    a->highlight_candidate(rime_id, static_cast<size_t>(entries[highlight_index].source_index));
}

std::optional<std::string> NativeSession::Impl::current_commit_text() const {
  if (highlight_index < entries.size() && entries[highlight_index].source_index < 0) {
    const logic::Cand& c = entries[highlight_index].cand;
    std::string text = chosen_prefix + c.text;
    const std::string raw = host->input();
    if (c.end < raw.size()) text += raw.substr(c.end);
    return text;
  }
  auto text = host->commit_text();
  if (text && !chosen_prefix.empty()) *text = chosen_prefix + *text;
  return text;
}

uint16_t NativeSession::Impl::before_key(int32_t keycode, int32_t mask) {
  if (const uint16_t v = global_hotkey(keycode, mask); v & kDecided) return v;

  logic::KeyInfo info;
  info.repr = key_repr(keycode, mask);
  info.release = (mask & kRelease) != 0;
  info.ctrl = (mask & kControl) != 0;
  info.alt = (mask & kAlt) != 0;
  info.keycode = keycode;
  try {
    int r = 2;
    if (processor) {
      r = processor->process_key(info);
      if (recent_ready) {
        if (auto revised = processor->take_revised())
          recent.undo_last(*revised, processor->undo_seconds(), std::nullopt);
      }
    }
    if (r == 2 && app_context) r = app_context->process_key(info);
    if (r == 0) {
      if (app_context) app_context->on_edit();
      key_rejected(rime_id, keycode, mask);
      return kDecided;
    }
    if (r == 1) return kConsumed;
  } catch (const std::exception&) {
  }

  refresh_tools();

  if (!processors.empty()) {
    sync_rime_highlight();
    const std::string raw = host->input();
    const std::string compact = without_spaces(raw);
    if (!entries.empty()) host->override_text = current_commit_text();
    int result = 0;
    const pipeline::InputView view{raw, compact, pipeline.generation};
    ++processor_walks;
    for (auto& p : processors) {
      try {
        result = p->process(pipeline::KeyEvent{keycode, mask}, view, tools);
      } catch (const std::exception&) {
        result = 0;
        break;
      }
      if (result != 0) break;
    }
    --processor_walks;
    host->override_text.reset();
    if (result == pipeline::Processor::kAccepted) return kConsumed;
    if (result == pipeline::Processor::kRejected) {
      key_rejected(rime_id, keycode, mask);
      return kDecided;
    }
  }

  if ((mask & kRelease) || entries.empty()) return kUndecided;

  if (const uint16_t d = delete_candidate_key(keycode, mask); d & kDecided) return d;
  if (mask & (kControl | kAlt | kSuper)) {
    sync_rime_highlight();
    return kUndecided;
  }
  if (keycode >= 33 && keycode <= 126 && !(mask & kShift)) {
    if (rime_takes(keycode)) {
      sync_rime_highlight();
      return kUndecided;
    }
    const size_t n = std::min(static_cast<size_t>(page_size), select_labels.size());
    for (size_t p = 0; p < n; ++p) {
      const std::string& label = select_labels[p];
      if (label.size() != 1 || static_cast<unsigned char>(label[0]) != keycode) continue;
      const size_t global = p + page_start();
      ensure(global + 1);
      if (global < entries.size()) return kDecided | (select_global(global) ? 1 : 0);
      return kUndecided;
    }
  }
  size_t target;
  switch (keycode) {
    case ' ':
      return kDecided | (select_global(highlight_index) ? 1 : 0);
    case '-':
    case kPageUp:
      target = highlight_index < static_cast<size_t>(page_size) ? 0 : highlight_index - page_size;
      break;
    case '=':
    case kPageDown:
      target = highlight_index + page_size;
      break;
    case kUp:
      if (highlight_index == 0) return kConsumed;
      target = highlight_index - 1;
      break;
    case kDown:
      target = highlight_index + 1;
      break;
    default:
      sync_rime_highlight();
      return kUndecided;
  }
  highlight(target);
  return kConsumed;
}

void NativeSession::Impl::after_rime() {
  const auto id = reinterpret_cast<uintptr_t>(menu_identity(rime_id));
  if (id == menu_key) return;
  try {
    rebuild(id);
    if (!entries.empty()) sync_rime_highlight();
  } catch (...) {
    entries.clear();
    exhausted = true;
  }
}

// ---- the merged list -------------------------------------------------------------------------

bool NativeSession::Impl::upstream(pipeline::Item& item) {
  if (pulled >= pipeline.output.size()) pipeline.fill(pulled + 1);
  if (pulled >= pipeline.output.size()) return false;
  item = pipeline.output[pulled];
  ++pulled;
  return true;
}

void NativeSession::Impl::ensure(size_t n) {
  while (entries.size() < n && !exhausted) {
    pipeline::Item item;
    const uint64_t taken = pipeline.pulled;
    bool got = false;
    try {
      got = upstream(item);
    } catch (const std::exception&) {
      // A tool that fails on one menu candidate costs that candidate, not the key or the rest of
      // the list; a failure that consumed nothing would only repeat.
      if (pipeline.pulled != taken) continue;
      got = false;
    }
    if (!got) {
      exhausted = true;
      break;
    }
    if (rerank_filter && !tail_unfiltered) {
      bool keep = true;
      try {
        keep = rerank_filter->keep_tail(item);
      } catch (const std::exception&) {
        keep = true;
      }
      if (!keep) continue;
    }
    if (duplicate_key && item.text == duplicate_key->first && item.start == 0 &&
        item.end == duplicate_key->second)
      continue;
    pipeline::Entry e;
    e.source_index = item.index;
    e.origin = item.origin;
    e.genuine_text = std::move(item.genuine_text);
    e.cand = std::move(static_cast<logic::Cand&>(item));
    entries.push_back(std::move(e));
  }
}

void NativeSession::Impl::move_highlight(size_t i) {
  highlight_index = i;
  sync_rime_highlight();
}

bool NativeSession::Impl::highlight(size_t i) {
  ensure(i + 1);
  if (entries.empty()) return false;
  const size_t target = std::min(i, entries.size() - 1);
  if (target == highlight_index) return false;
  move_highlight(target);
  return true;
}

void NativeSession::Impl::clear_last_formula() {
  global_state().last_formula.clear();
  formula_logged = false;
}

bool NativeSession::Impl::select_global(size_t i) {
  ensure(i + 1);
  if (i >= entries.size()) return false;
  const pipeline::Entry entry = entries[i];
  const bool is_formula = entry.origin == pipeline::kOriginReranker && entry.cand.type == "formula";

  logic::SelectQuery query;
  query.cand = entry.cand;
  query.input = host->input();
  query.index = i;
  if (auto last = last_commit(rime_id)) query.last_commit = logic::CommitRecord{last->first, last->second};
  if (processor) {
    try {
      processor->on_select(query);
    } catch (const std::exception&) {
    }
  }

  RimeApi* a = api();
  if (entry.source_index < 0) {
    const ZavoCommit c = take_zavo_candidate(rime_id, entry.cand);
    if (!c.text.empty()) {
      pending_commit += chosen_prefix + c.text;
      chosen_prefix.clear();
      if (is_formula && !entry.extra_text.empty() && !host->get_option("ai_no_log")) {
        LastFormula& last = global_state().last_formula;
        last.text = entry.cand.text;
        last.extra = entry.extra_text;
        last.pending = true;
        last.host = host.get();
        formula_logged = true;
      } else {
        clear_last_formula();
      }
      host->override_text = c.text;
      try {
        on_commit_hooks(is_formula, c.text);
      } catch (const std::exception&) {
      }
      host->override_text.reset();
      if (a) a->clear_composition(rime_id);
    } else if (!c.remaining_input.empty()) {
      clear_last_formula();
      chosen_prefix += c.confirmed_prefix + entry.cand.text;
      if (a && RIME_API_AVAILABLE(a, set_input)) a->set_input(rime_id, c.remaining_input.c_str());
    }
    menu_key = 1;
    return true;
  }

  clear_last_formula();
  if (auto text = menu_candidate_text(rime_id, static_cast<size_t>(entry.source_index));
      text && *text != entry.cand.text)
    text_overrides.emplace_back(*text, entry.cand.text);
  if (!a) return false;
  const bool ok = a->select_candidate(rime_id, static_cast<size_t>(entry.source_index));
  menu_key = 1;
  return ok;
}

bool NativeSession::Impl::forget(size_t i) {
  ensure(i + 1);
  if (i >= entries.size() || entries[i].source_index < 0) return false;
  RimeApi* a = api();
  if (!a || !RIME_API_AVAILABLE(a, delete_candidate)) return false;
  const bool ok = a->delete_candidate(rime_id, static_cast<size_t>(entries[i].source_index));
  menu_key = 1;
  return ok;
}

bool NativeSession::Impl::act_global(size_t i, const std::string& action) {
  refresh_tools();
  if (processors.empty()) return false;
  ensure(i + 1);
  if (i >= entries.size()) return false;
  const pipeline::Entry& e = entries[i];
  if (e.origin == pipeline::kOriginReranker && e.cand.type == "formula") return false;
  move_highlight(std::min(i, entries.size() - 1));
  const std::string raw = host->input();
  const std::string compact = without_spaces(raw);
  const pipeline::InputView view{raw, compact, pipeline.generation};
  ++processor_walks;
  bool accepted = false;
  try {
    for (auto& p : processors)
      if (p->action(action, view, tools)) {
        accepted = true;
        break;
      }
  } catch (const std::exception&) {
    accepted = false;
  }
  --processor_walks;
  return accepted;
}

// ---- rebuild and commit hooks ----------------------------------------------------------------

void NativeSession::Impl::rebuild(uintptr_t identity) {
  menu_key = identity;
  entries.clear();
  ledger.entries.clear();
  rerank_filter.reset();
  tail_unfiltered = false;
  exhausted = true;
  highlight_index = 0;
  pulled = 0;
  duplicate_key.reset();

  if (identity != 0 && cursor.open(rime_id)) {
    if (!composing) {
      composing = true;
      formula_logged = false;
      span_hint = {};
      compose_generation = generations.fetch_add(1) + 1;
      score_cache.clear();
      logic::shared().formulas.refresh(user_dir(), false);
      formula_set = logic::shared().formulas.current();
    }
    exhausted = false;
    refresh_tools();
    input = host->input();
    compact_input = without_spaces(input);
    pipeline.begin(pipeline::InputView{input, compact_input, pipeline.generation}, &cursor);
    auto filter = std::make_shared<seam::RerankFilter>(*host, global_state().state,
                                                       seam::ai_backend());
    std::vector<logic::Cand> head;
    try {
      head = filter->begin([this]() -> std::optional<logic::Cand> {
        pipeline::Item item;
        if (!upstream(item)) return std::nullopt;
        return ledger.record(std::move(item));
      });
    } catch (const std::exception&) {
      // Everything pulled so far, in pipeline order, and the rest unfiltered.
      tail_unfiltered = true;
      entries = ledger.entries;
      return;
    }
    rerank_filter = std::move(filter);
    entries = ledger.resolve(head);
    seam::drop_cold_generated(entries, cold_word_check, compact_input);
    apply_formula_candidate();
    return;
  }

  menu_key = 0;
  if (composing) {
    if (!formula_logged) global_state().last_formula.clear();
    composing = false;
    formula_logged = false;
    score_cache.clear();
    formula_set.reset();
    span_hint = {};
  }
  logic::shared().formulas.refresh(user_dir(), false);
}

void NativeSession::Impl::on_commit_hooks(bool is_formula, const std::string& text) {
  if (processor) processor->on_commit();
  if (app_context) app_context->on_commit();
  if (!recent_ready) return;
  logic::CommitRecord record;
  if (is_formula) {
    record = {text, "formula"};
  } else {
    auto last = last_commit(rime_id);
    if (!last) return;
    record = {last->first, last->second};
  }
  recent.on_commit(record, host->get_option("zavo_pairs_off"), host->get_option("zavo_recent_off"),
                   host->get_option("ai_no_log"));
}

// ---- formula candidates ----------------------------------------------------------------------

void NativeSession::Impl::apply_formula_candidate() {
  if (!formula_set || formula_set->empty() || entries.empty() || !chosen_prefix.empty() ||
      input.empty() || host->get_option("ascii_mode") || host->get_option("ai_no_log"))
    return;
  if (shuangpin_schema) return;
  if (t9_schema) {
    span_hint = {};
    return;
  }
  RimeApi* a = api();
  if (!a || !RIME_API_AVAILABLE(a, get_caret_pos) || a->get_caret_pos(rime_id) != input.size() ||
      entries.front().cand.start != 0) {
    span_hint = {};
    return;
  }
  const bool ai = host->get_option("ai_rerank");
  logic::AiBackend* backend = seam::ai_backend();
  std::string context;
  if (ai) context = seam::session_context(*host, global_state().state, backend, "");
  const std::string request_key =
      std::to_string(compose_generation) + ":" + std::to_string(formula_set->generation);

  bool stale = false;
  std::map<std::string, std::vector<std::string>> lists;
  const auto resolve_with = [&](const std::string& code, const std::string& ctx) -> std::string {
    if (code.empty()) return {};
    bool ok = false;
    const auto found = host->query(code, logic::QuerySegment::whole, 8, ok);
    if (!ok || found.empty()) return {};
    std::vector<std::string> texts;
    for (const auto& c : found) {
      if (c.text.empty() || c.end != code.size()) continue;
      if (std::find(texts.begin(), texts.end(), c.text) == texts.end()) texts.push_back(c.text);
    }
    if (texts.empty()) return {};
    lists[code] = texts;
    if (ai && !ctx.empty() && texts.size() >= 2 && backend->is_ready()) {
      std::string key = request_key + "|segment|" + code + "|" + ctx;
      for (const auto& t : texts) key += '\x1e' + t;
      const bool first = score_cache.emplace(key).second;
      const auto outcome = backend->score_async(ctx, texts, key, first);
      if (outcome.state == 1) stale = true;
      if (outcome.state == 0) {
        const std::string* best = nullptr;
        double best_score = 0;
        for (const auto& t : texts) {
          const auto it = outcome.scores.find(t);
          if (it == outcome.scores.end() || !std::isfinite(it->second) || !(it->second > -1e8))
            continue;
          if (!best || it->second > best_score) {
            best = &t;
            best_score = it->second;
          }
        }
        if (best) return *best;
      }
    }
    return texts.front();
  };
  std::map<std::string, std::string> memo;
  const auto resolve = [&](const std::string& code) -> std::string {
    if (auto it = memo.find(code); it != memo.end()) return it->second;
    return memo[code] = resolve_with(code, context);
  };

  logic::FormulaMatchResult result;
  try {
    result = logic::evaluate_formula_in_sentence(
        *formula_set,
        logic::FormulaEvalInput{input, context, ai, false, true, &score_cache, request_key},
        span_hint, *host, backend, resolve);
  } catch (const std::exception&) {
    return;
  }
  if (!result.matched || result.surface.empty()) {
    span_hint = {};
    return;
  }
  span_hint = {true, result.start, result.end};
  stale = stale || result.pending;

  std::string prefix;
  if (!result.prefix.empty()) {
    prefix = resolve(result.prefix);
    if (prefix.empty()) return;
  }
  std::string suffix;
  if (!result.suffix.empty()) {
    const std::string& word = result.semantic.empty() ? result.surface : result.semantic;
    suffix = resolve_with(result.suffix, context + prefix + word);
    if (suffix.empty()) {
      if (stale) host->set_property("_zavo_stale", "1");
      return;
    }
  }
  if (stale) host->set_property("_zavo_stale", "1");
  const std::string text = prefix + result.surface + suffix;
  std::string extra;
  if (!result.semantic.empty() && result.semantic != result.surface)
    extra = prefix + result.semantic + suffix;
  if (logic::shared().glyphs.bad(text)) return;
  const size_t span_end = std::min(result.end, input.size());
  const size_t span_start = std::min(result.start, span_end);
  const std::string span_text = input.substr(span_start, span_end - span_start);
  if (cold_word_check &&
      (cold_word_check(text, compact_input) || cold_word_check(result.surface, span_text)))
    return;

  std::vector<logic::FormulaNormalCandView> views;
  views.reserve(entries.size());
  for (const auto& e : entries) {
    logic::FormulaNormalCandView v;
    v.text = e.cand.text;
    v.type = e.cand.type;
    v.start = e.cand.start;
    v.end = e.cand.end;
    v.pinned = e.cand.pinned;
    v.protected_kind = e.origin == pipeline::kOriginWrapped || e.cand.type == "emoji";
    v.is_sentence = e.cand.type == "sentence" &&
                 (e.origin == pipeline::kOriginMenu || e.origin == pipeline::kOriginReranker);
    v.is_phrase = e.origin == pipeline::kOriginMenu &&
               (e.cand.type == "phrase" || e.cand.type == "user_phrase");
    views.push_back(std::move(v));
  }
  const auto decision = logic::decide_formula_position(views, text, input.size());
  if (!decision.insert) return;
  size_t position = static_cast<size_t>(decision.position);
  if (position == 0 && (!result.prefix.empty() || !result.suffix.empty())) {
    bool ok = false;
    const auto found = host->query(span_text, logic::QuerySegment::whole, 8, ok);
    position = 1;
    if (ok && !found.empty()) {
      const auto texts_of = [&](const std::string& code) {
        if (code.empty()) return std::vector<std::string>{""};
        auto it = lists.find(code);
        return it == lists.end() ? std::vector<std::string>{} : it->second;
      };
      const std::string& first = entries.front().cand.text;
      bool saw_sentence = false;
      bool ended = false;
      for (const auto& d : found) {
        if (d.start != 0 || d.end != span_text.size() || d.text.empty()) continue;
        bool counts = false;
        for (const auto& p : texts_of(result.prefix)) {
          if (result.suffix.empty()) {
            counts = counts || first == p + d.text;
          } else {
            for (const auto& s : texts_of(result.suffix))
              counts = counts || first == p + d.text + s;
          }
        }
        if (!counts) continue;
        if (d.type == "sentence" && !logic::is_natural_reduplication(d.text)) {
          saw_sentence = true;
          continue;
        }
        ended = true;
        break;
      }
      if (!ended && saw_sentence) position = 0;
    }
  }
  pipeline::Entry f;
  f.cand.text = text;
  f.cand.type = "formula";
  f.cand.start = 0;
  f.cand.end = input.size();
  f.cand.index = -1;
  f.source_index = -1;
  f.origin = pipeline::kOriginReranker;
  f.extra_text = extra;
  f.extra_note = result.rule_id;
  entries.insert(entries.begin() + static_cast<std::ptrdiff_t>(std::min(position, entries.size())),
                 std::move(f));
  duplicate_key = std::make_pair(text, input.size());
}

// ---- snapshot --------------------------------------------------------------------------------

void NativeSession::Impl::fill_snapshot(SnapshotData& data) {
  if (data.commit_text && !chosen_prefix.empty()) {
    data.commit_text = chosen_prefix + *data.commit_text;
    chosen_prefix.clear();
  }
  if (data.commit_text) {
    std::string& commit = *data.commit_text;
    for (auto it = text_overrides.rbegin(); it != text_overrides.rend(); ++it) {
      if (it->first.size() > commit.size() || it->first.empty()) continue;
      const size_t at = commit.rfind(it->first);
      if (at != std::string::npos) commit.replace(at, it->first.size(), it->second);
    }
    text_overrides.clear();
  }
  if (!pending_commit.empty()) {
    data.commit_text = pending_commit + (data.commit_text ? *data.commit_text : std::string());
    pending_commit.clear();
  }
  if (!data.composing) {
    chosen_prefix.clear();
    text_overrides.clear();
    data.candidates.clear();
    data.highlighted = -1;
    data.page_no = 0;
    data.is_last_page = true;
    return;
  }
  if (menu_key == 0 && entries.empty()) return;

  const size_t size = static_cast<size_t>(page_size);
  const size_t page = highlight_index / size;
  const size_t first = page * size;
  const size_t last = first + size;
  ensure(last + 1);
  data.page_size = static_cast<uint32_t>(page_size);
  data.page_no = static_cast<uint32_t>(page);
  data.is_last_page = last >= entries.size();
  data.candidates.clear();
  for (size_t i = first; i < last && i < entries.size(); ++i) {
    const size_t j = i - first + 1;
    CandidateData c;
    c.text = entries[i].cand.text;
    if (!entries[i].cand.comment.empty()) c.comment = entries[i].cand.comment;
    c.label = j - 1 < select_labels.size() ? select_labels[j - 1] : std::to_string(j % 10);
    data.candidates.push_back(std::move(c));
  }
  data.highlighted = data.candidates.empty() ? -1 : static_cast<int32_t>(highlight_index - first);
  if (highlight_index < entries.size() && entries[highlight_index].source_index < 0) {
    const logic::Cand& c = entries[highlight_index].cand;
    if (!c.preedit.empty()) {
      data.preedit = c.preedit;
      data.preedit_caret = utf16_len(c.preedit);
      data.preedit_sel_start = 0;
      data.preedit_sel_end = data.preedit_caret;
    }
    const std::string raw = host->input();
    data.commit_preview = c.text + (c.end < raw.size() ? raw.substr(c.end) : std::string());
  }
  if (!chosen_prefix.empty()) {
    const int32_t n = utf16_len(chosen_prefix);
    data.preedit = chosen_prefix + data.preedit;
    data.preedit_caret += n;
    data.preedit_sel_start += n;
    data.preedit_sel_end += n;
    if (data.commit_preview) data.commit_preview = chosen_prefix + *data.commit_preview;
  }
}

// ---- creation --------------------------------------------------------------------------------

namespace {

void global_init_locked(const std::string& log_dir) {
  // The lock comes first: a creating thread holds it while it waits for the once-flag.
  Lock lock(logic::shared().mutex);
  std::call_once(global_once, [&] {
    if (!log_dir.empty()) seam::ai_set_log_dir(log_dir);
    seam::RerankProcessor::reset_globals();
    logic::shared().cache.reset();
    seam::set_lumeric_check(
        [](const std::string& schema, const logic::RuntimeOverrides::Snapshot& snap) {
          return seam::lumeric_load_ready(schema, snap.values);
        });
  });
}

bool starts_with(const std::string& s, std::string_view p) { return s.rfind(p, 0) == 0; }

}  // namespace

void native_global_init(const std::string& log_dir) { global_init_locked(log_dir); }

std::unique_ptr<NativeSession> NativeSession::create(uint64_t rime_id) {
  create_calls.fetch_add(1, std::memory_order_relaxed);
  if (rime_id == 0) return nullptr;
  Lock lock(logic::shared().mutex);
  auto impl = std::make_unique<Impl>();
  Impl& s = *impl;
  s.rime_id = rime_id;
  s.host = std::make_unique<CommitAwareHost>(make_host(rime_id));
  const std::string user_dir = s.host->user_dir();
  global_init_locked(user_dir);

  logic::AiBackend* backend = seam::ai_backend();
  logic::SessionState& state = global_state().state;
  try {
    s.processor = std::make_unique<seam::RerankProcessor>(*s.host, state, backend);
    s.processor->init();
    s.app_context = std::make_unique<seam::AppContext>(*s.host, state, backend);
    s.app_context->init();
    s.recent_stamp = overrides().refresh(user_dir, false);
    logic::OverlayConfigReader reader(s.host->config(), overrides().snapshot());
    const logic::RecentConfig cfg = read_recent_config(reader, "recent_boost_filter");
    logic::PersonalPairs* pairs = nullptr;
    if (cfg.pairs) {
      logic::shared().pairs.init(user_dir + "/recent_pairs.tsv");
      pairs = &logic::shared().pairs;
    }
    s.recent.init(user_dir + "/recent_words.tsv", cfg, pairs);
    s.recent_ready = true;
  } catch (const std::exception&) {
    s.processor.reset();
    s.app_context.reset();
    s.recent_ready = false;
  }

  s.tools.owner = &s;
  s.tool_session.owner = &s;

  const logic::ConfigReader& config = s.host->config();
  bool search = false;
  for (const std::string& entry : config.get_list("engine/filters")) {
    if (entry == "zavo_native_slot@recent") {
      if (s.recent_ready) s.pipeline.filters.push_back(std::make_unique<Impl::RecentFilter>(&s));
      continue;
    }
    constexpr std::string_view kFilter = "zavo_native_slot@filter:";
    if (!starts_with(entry, kFilter)) continue;
    const std::string name = entry.substr(kFilter.size());
    if (name == "search" || starts_with(name, "search@")) search = true;
    const bool cold = name == "cold_word_drop" || starts_with(name, "cold_word_drop.filter") ||
                      starts_with(name, "cold_word_drop@");
    if (auto f = filter_named(name)) {
      s.pipeline.filters.push_back(std::move(f));
      if (cold && !s.cold_word_check) s.cold_word_check = seam::make_cold_word_check(user_dir);
    }
  }
  if (search) {
    if (auto k = config.get_string("key_binder/search")) s.search_key = *k;
    else if (auto k2 = config.get_string("search/key")) s.search_key = *k2;
    else s.search_key = "`";
  }
  for (const std::string& entry : config.get_list("engine/translators")) {
    for (std::string_view p : {"zavo_native_translator@", "zavo_native_slot@translator:"}) {
      if (!starts_with(entry, p)) continue;
      if (auto t = translator_named(entry.substr(p.size())))
        s.pipeline.translators.push_back(std::move(t));
    }
  }
  for (const std::string& entry : config.get_list("engine/processors")) {
    for (std::string_view p : {"zavo_native_processor@", "zavo_native_slot@processor:"}) {
      if (!starts_with(entry, p)) continue;
      if (auto proc = processor_named(entry.substr(p.size())))
        s.processors.push_back(std::move(proc));
    }
  }
  s.refresh_tools();

  const auto page = config.get_int("menu/page_size");
  s.page_size = page && *page >= 1 ? *page : 5;
  s.select_labels = config.get_list("menu/alternative_select_labels");
  if (s.select_labels.empty()) {
    const std::string keys = config.get_string("menu/alternative_select_keys").value_or("1234567890");
    for (char c : keys) s.select_labels.emplace_back(1, c);
  }
  s.alphabet = config.get_string("speller/alphabet").value_or("zyxwvutsrqponmlkjihgfedcba");
  s.shuangpin_schema = !logic::shuangpin::active_scheme(s.host->schema_id(), config).empty();
  s.t9_schema = logic::t9::active(config);
  for (const std::string& k : config.get_keys("recognizer/patterns")) {
    const auto text = config.get_string("recognizer/patterns/" + k);
    if (!text) continue;
    try {
      s.patterns.emplace_back(*text, std::regex::ECMAScript | std::regex::optimize);
    } catch (const std::regex_error&) {
    }
  }

  Impl* self = &s;
  Notifiers n;
  n.on_option = [self](const std::string& name) {
    Lock l(logic::shared().mutex);
    try {
      if (self->processor) self->processor->on_option(name);
      if (self->app_context) self->app_context->on_option(name);
    } catch (const std::exception&) {
    }
  };
  n.on_select = [self] {
    Lock l(logic::shared().mutex);
    try {
      if (!self->search_key.empty()) handle_search_select(self->rime_id, self->search_key);
    } catch (const std::exception&) {
    }
  };
  n.on_commit = [self] {
    Lock l(logic::shared().mutex);
    try {
      self->on_commit_hooks(false, std::string());
    } catch (const std::exception&) {
    }
  };
  s.connections = connect(rime_id, std::move(n));
  return std::make_unique<NativeSession>(std::move(impl));
}

NativeSession::NativeSession(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
NativeSession::NativeSession(NativeSession&&) noexcept = default;
NativeSession& NativeSession::operator=(NativeSession&&) noexcept = default;

NativeSession::~NativeSession() {
  if (!impl_) return;
  {
    Lock lock(logic::shared().mutex);
    LastFormula& last = global_state().last_formula;
    if (last.host == impl_->host.get()) last.clear();
    impl_->connections.reset();
    if (impl_->processor) {
      try {
        impl_->processor->fini();
      } catch (const std::exception&) {
      }
    }
  }
  impl_.reset();
}

// ---- public operations -----------------------------------------------------------------------

uint64_t NativeSession::rime_id() const { return impl_->rime_id; }

bool NativeSession::active() const {
  Lock lock(logic::shared().mutex);
  return impl_->menu_key != 0 || !impl_->entries.empty();
}

size_t NativeSession::highlighted() const {
  Lock lock(logic::shared().mutex);
  return impl_->highlight_index;
}

bool NativeSession::untouched() const {
  return impl_->highlight_index == 0 && impl_->chosen_prefix.empty();
}

uint64_t NativeSession::compose_generation() const {
  Lock lock(logic::shared().mutex);
  return impl_->compose_generation;
}

uint16_t NativeSession::before_key(int32_t keycode, int32_t modifiers) {
  Lock lock(logic::shared().mutex);
  return impl_->before_key(keycode, modifiers);
}

void NativeSession::after_rime() {
  Lock lock(logic::shared().mutex);
  impl_->after_rime();
}

void NativeSession::host_edit(int kind, int amount) {
  Lock lock(logic::shared().mutex);
  try {
    if (impl_->processor) impl_->processor->host_edit(kind == 1 ? 1 : kind == 2 ? 2 : 3, amount);
    if (impl_->app_context) impl_->app_context->on_edit();
  } catch (const std::exception&) {
  }
}

bool NativeSession::select_on_page(int k) {
  Lock lock(logic::shared().mutex);
  if (k < 0) return false;
  return impl_->select_global(static_cast<size_t>(k) + impl_->page_start());
}

bool NativeSession::select_at(size_t i) {
  Lock lock(logic::shared().mutex);
  return impl_->select_global(i);
}

bool NativeSession::highlight_on_page(int k) {
  Lock lock(logic::shared().mutex);
  if (k < 0) return false;
  Impl& s = *impl_;
  const size_t target = s.page_start() + static_cast<size_t>(k);
  s.ensure(target + 1);
  if (target >= s.entries.size()) return false;
  const size_t clamped = std::min(target, s.entries.size() - 1);
  if (clamped != s.highlight_index) s.move_highlight(clamped);
  return true;
}

bool NativeSession::change_page(bool backward) {
  Lock lock(logic::shared().mutex);
  Impl& s = *impl_;
  if (s.entries.empty()) return false;
  const size_t size = static_cast<size_t>(s.page_size);
  const size_t target = backward ? (s.highlight_index < size ? 0 : s.highlight_index - size)
                                 : s.highlight_index + size;
  s.ensure(target + 1);
  const size_t clamped = std::min(target, s.entries.size() - 1);
  if (clamped == s.highlight_index) return false;
  s.move_highlight(clamped);
  return true;
}

bool NativeSession::forget_on_page(int k) {
  Lock lock(logic::shared().mutex);
  if (k < 0) return false;
  return impl_->forget(impl_->page_start() + static_cast<size_t>(k));
}

bool NativeSession::forget_at(size_t i) {
  Lock lock(logic::shared().mutex);
  return impl_->forget(i);
}

bool NativeSession::act_at(size_t i, const std::string& action) {
  Lock lock(logic::shared().mutex);
  return impl_->act_global(i, action);
}

std::vector<std::pair<std::string, std::string>> NativeSession::candidates(size_t first,
                                                                           size_t count) {
  Lock lock(logic::shared().mutex);
  Impl& s = *impl_;
  s.ensure(first + count);
  std::vector<std::pair<std::string, std::string>> out;
  for (size_t i = first; i < s.entries.size() && out.size() < count; ++i)
    out.emplace_back(s.entries[i].cand.text, s.entries[i].cand.comment);
  return out;
}

void NativeSession::fill_snapshot(SnapshotData& data) {
  Lock lock(logic::shared().mutex);
  impl_->fill_snapshot(data);
}

bool can_prepare_raw_context() {
  std::unique_lock lock(logic::shared().mutex, std::try_to_lock);
  if (!lock.owns_lock()) return false;
  return !global_state().last_formula.pending;
}

void set_extra_tool_makers(ExtraToolMakers makers) {
  Lock lock(logic::shared().mutex);
  extra_makers() = std::move(makers);
}

uint64_t native_create_count() { return create_calls.load(std::memory_order_relaxed); }

}  // namespace zavo::input::native

/*
 * Builds and runs the native side of one librime session. create reads the schema's engine lists,
 * fills a pipeline of filters and translators plus a list of processors, and connects librime's
 * option, select and commit signals to the reranking logic. Candidates reach the recent-word
 * filter through the pipeline; it holds the head of the menu, has it reordered and lets the rest
 * through. Sessions share one mutex, one cache and one global state, so public operations that
 * touch them take the lock first. Configuration overrides are followed by comparing a stamp, which
 * makes the refresh methods cheap to call often.
 */
#include "core/native/session_impl.h"

namespace zavo::input::native {

// ---- recent words ----------------------------------------------------------------------------

logic::RecentConfig read_recent_config(const logic::ConfigReader& reader,
                                       const std::string& prefix) {
  // A key that the reader does not have leaves the field at the default of RecentConfig. Hours
  // become seconds: 48 gives 172800, with the value widened to 64 bits before the multiplication.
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
  // This comes from the reranker's own section, not from under the prefix.
  cfg.unified = ranker && *ranker == "unified";
  return cfg;
}

// Only lowercase letters, spaces and apostrophes qualify: "ni'hao" passes, while "Nihao", "ni3"
// and an empty input do not.
bool recent_filter_applies(std::string_view input) {
  if (input.empty()) return false;
  for (char c : input)
    if (!((c >= 'a' && c <= 'z') || c == ' ' || c == '\'')) return false;
  return true;
}

// Turns the ranking's answer into the indexes to emit. No order means the original one; with count
// 3, the order {2, 0, 2, 7} gives {2, 0}, as the repeat and the out-of-range 7 are skipped. An
// index the order leaves out is not added back.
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

// Works in two phases per menu: it buffers items until size_ of them are held or the input ends,
// emits them in ranked order, then passes later items straight on. Only the buffered head can
// change places.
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
    // Fixed here for the whole menu, so a configuration change halfway through does not move the
    // point where buffering stops.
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
  // Reached with passing_ still false when the menu had fewer than size_ items; the short buffer
  // is ranked now or it would be lost.
  void flush(pipeline::Sink& out) override {
    if (!passing_) emit(out);
  }
  // At least 1, so a scan of 0 or less ranks the first item alone and the cast to size_t in push
  // cannot wrap.
  int cap() const override { return std::max(1, owner_->recent.config().scan); }

 private:
  void emit(pipeline::Sink& out) {
    passing_ = true;
    if (buffer_.empty()) return;
    std::vector<logic::Cand> cands;
    cands.reserve(buffer_.size());
    for (const auto& item : buffer_) {
      // The ranking gets copies with comment and preedit blanked; the held items keep theirs and
      // are what goes downstream.
      logic::Cand c = item;
      c.comment.clear();
      c.preedit.clear();
      cands.push_back(std::move(c));
    }
    const auto order = owner_->recent_filter(input_, cands);
    // The items leave the member before the first push, so the buffer is already empty while
    // downstream code runs.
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
  // Stored last: if reading the configuration throws, the old stamp stays and the next call tries
  // again.
  recent_stamp = stamp;
}

// Returns no value when the ranking wants the order kept; the shared hints are then left as they
// were. The switches are read from the session options on each call, so a toggle counts from the
// next menu.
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
  // The walk test comes before this read and the stamp is not touched there, so a change that
  // arrives during a walk is still seen as new by the first call after it.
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

// ---- creation --------------------------------------------------------------------------------

namespace {

// The log folder may change on every call, but the rest runs once per process: the cache and the
// globals are shared, and a later session must not wipe what earlier ones use. create calls this
// with the lock already held, so the mutex has to allow nested locking by one thread.
void global_init_locked(const std::string& log_dir) {
  // The lock comes first: a creating thread holds it while it waits for the once-flag.
  Lock lock(logic::shared().mutex);
  // The log is the user folder's: a core made later in the process on another folder logs there.
  if (!log_dir.empty()) session_services::ai_set_log_dir(log_dir);
  std::call_once(global_once, [&] {
    logic::RerankProcessor::reset_globals();
    logic::shared().cache.reset();
    logic::set_lumeric_check(
        [](const std::string& user_dir, const logic::RuntimeOverrides::Snapshot& snap) {
          return session_services::lumeric_load_ready(user_dir, snap.values);
        });
  });
}

bool starts_with(const std::string& s, std::string_view p) { return s.rfind(p, 0) == 0; }

}  // namespace

void native_global_init(const std::string& log_dir) { global_init_locked(log_dir); }

// Holds the shared lock from the host's creation to the end. An id of 0 gives null, though the
// call is still counted.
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

  logic::AiBackend* backend = session_services::ai_backend();
  logic::SessionState& state = global_state().state;
  s.passthrough = session_services::rerank_passthrough();
  try {
    // In passthrough both objects stay null, which is why later uses test the pointers first.
    if (!s.passthrough) {
      s.processor = std::make_unique<logic::RerankProcessor>(*s.host, state, backend);
      s.processor->init();
      s.app_context = std::make_unique<logic::AppContext>(*s.host, state, backend);
      s.app_context->init();
    }
    // The stamp is taken with the values read just below, so refresh_recent_config does nothing
    // until the overrides change again.
    s.recent_stamp = overrides().refresh(user_dir, false);
    logic::OverlayConfigReader reader(s.host->config(), overrides().snapshot());
    const logic::RecentConfig cfg = read_recent_config(reader, "recent_boost_filter");
    logic::PersonalPairs* pairs = nullptr;
    if (cfg.pairs) {
      // An empty directory would fix the process's pairs file at the root.
      if (!user_dir.empty()) logic::shared().pairs.init(user_dir + "/recent_pairs.tsv");
      pairs = &logic::shared().pairs;
    }
    s.recent.init(user_dir + "/recent_words.tsv", cfg, pairs);
    s.recent_ready = true;
  } catch (const std::exception&) {
    // Any step above may have thrown, so all three are withdrawn together. The session is still
    // created, without reranking and without the recent filter.
    s.processor.reset();
    s.app_context.reset();
    s.recent_ready = false;
  }

  s.tools.owner = &s;
  s.tool_session.owner = &s;

  const logic::ConfigReader& config = s.host->config();
  bool search = false;
  // Filters join the pipeline in the order the schema lists them, the recent filter included, so
  // moving an entry in the schema moves its stage.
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
      // Made at most once, and only when a cold-word filter was really built.
      if (cold && !s.cold_word_check) s.cold_word_check = session_services::make_cold_word_check(user_dir);
    }
  }
  // Without a search filter the key stays empty, which turns the select handler below into a
  // no-op.
  if (search) {
    if (auto k = config.get_string("key_binder/search")) s.search_key = *k;
    else if (auto k2 = config.get_string("search/key")) s.search_key = *k2;
    else s.search_key = "`";
  }
  for (const std::string& entry : config.get_list("engine/translators")) {
    // Both spellings name the same kind of tool, and what follows the prefix is the name looked
    // up: "zavo_native_slot@translator:abc" asks for "abc". A name with no maker is skipped.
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
  // Must follow the three loops, as it returns at once when no tool is there to configure.
  s.refresh_tools();

  const auto page = config.get_int("menu/page_size");
  // A missing, zero or negative size becomes 5.
  s.page_size = page && *page >= 1 ? *page : 5;
  s.select_labels = config.get_list("menu/alternative_select_labels");
  if (s.select_labels.empty()) {
    const std::string keys = config.get_string("menu/alternative_select_keys").value_or("1234567890");
    // One label per byte, which suits ASCII keys: the default string gives ten labels, "1" to "9"
    // and then "0".
    for (char c : keys) s.select_labels.emplace_back(1, c);
  }
  s.alphabet = config.get_string("speller/alphabet").value_or("zyxwvutsrqponmlkjihgfedcba");
  s.shuangpin_schema = !logic::shuangpin::active_scheme(s.host->schema_id(), config).empty();
  s.t9_schema = logic::t9::active(config);
  for (const std::string& k : config.get_keys("recognizer/patterns")) {
    const auto text = config.get_string("recognizer/patterns/" + k);
    if (!text) continue;
    try {
      // A pattern that does not compile is left out and the others still count.
      s.patterns.emplace_back(*text, std::regex::ECMAScript | std::regex::optimize);
    } catch (const std::regex_error&) {
    }
  }

  // The callbacks keep a raw pointer. It stays right when the NativeSession is moved, because the
  // Impl lives on the heap and only its owner changes.
  Impl* self = &s;
  Notifiers n;
  n.on_option = [self](const std::string& name) {
    Lock l(logic::shared().mutex);
    // Exceptions stop here so that they do not travel through librime's signal into its own code.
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
  // Connected last, so no callback can meet a session that is only partly set up.
  s.connections = connect(rime_id, std::move(n));
  return std::make_unique<NativeSession>(std::move(impl));
}

NativeSession::NativeSession(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
NativeSession::NativeSession(NativeSession&&) noexcept = default;
NativeSession& NativeSession::operator=(NativeSession&&) noexcept = default;

NativeSession::~NativeSession() {
  // A moved-from session owns nothing and has nothing to undo.
  if (!impl_) return;
  {
    Lock lock(logic::shared().mutex);
    LastFormula& last = global_state().last_formula;
    // The shared record may point at this session's host, which is about to be destroyed, so it is
    // cleared first.
    if (last.host == impl_->host.get()) last.clear();
    // Disconnecting comes before fini, so no signal reaches a processor that has finished.
    impl_->connections.reset();
    if (impl_->processor) {
      try {
        impl_->processor->fini();
      } catch (const std::exception&) {
      }
    }
  }
  // The Impl is destroyed after the scope above has released the lock.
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
    if (impl_->processor)
      impl_->processor->host_edit(kind == 1   ? logic::EditKey::backspace
                                  : kind == 2 ? logic::EditKey::forward_delete
                                              : logic::EditKey::other,
                                  amount);
    // Told after the processor; if the processor throws, this step is skipped for that edit.
    if (impl_->app_context) impl_->app_context->on_edit();
  } catch (const std::exception&) {
  }
}

// Does not wait: a lock held elsewhere answers false. The lock is released on return, so true
// describes only that moment.
bool can_prepare_raw_context() {
  std::unique_lock lock(logic::shared().mutex, std::try_to_lock);
  if (!lock.owns_lock()) return false;
  return !global_state().last_formula.pending;
}

void set_extra_tool_makers(ExtraToolMakers makers) {
  Lock lock(logic::shared().mutex);
  extra_makers() = std::move(makers);
}

// Relaxed order is enough, as the counter guards no other data.
uint64_t native_create_count() { return create_calls.load(std::memory_order_relaxed); }

}  // namespace zavo::input::native

#include "frontend/ax/host_context_reader.h"

#include <unicode/brkiter.h>
#include <unicode/unistr.h>

#include <atomic>
#include <chrono>

#include "frontend/app/zavo_app.h"
#include "platform/log/log.h"

namespace zavo::frontend {

using platform::ax::AxError;

namespace {

uint64_t uptimeNs() {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count());
}

// UTF-16 offsets of the grapheme boundaries of `s`, first 0, last s.size().
std::vector<int32_t> graphemeBounds(const std::u16string& s) {
  std::vector<int32_t> out;
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::BreakIterator> it(
      icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
  icu::UnicodeString text(false, s.data(), static_cast<int32_t>(s.size()));
  if (U_FAILURE(status) || !it) {
    for (int32_t i = 0; i <= static_cast<int32_t>(s.size()); ++i) out.push_back(i);
    return out;
  }
  it->setText(text);
  for (int32_t p = it->first(); p != icu::BreakIterator::DONE; p = it->next()) out.push_back(p);
  return out;
}

int scalarCount(const std::u16string& s, size_t from, size_t to) {
  int n = 0;
  for (size_t i = from; i < to; ++i) {
    if (s[i] >= 0xDC00 && s[i] <= 0xDFFF && i > from && s[i - 1] >= 0xD800 && s[i - 1] <= 0xDBFF)
      continue;
    ++n;
  }
  return n;
}

}  // namespace

namespace HostTextEstimate {

std::optional<std::u16string> deleteBackward(const std::u16string& text) {
  if (text.empty()) return text;
  auto b = graphemeBounds(text);
  if (b.size() < 2) return std::nullopt;
  const size_t last = static_cast<size_t>(b[b.size() - 2]);
  if (scalarCount(text, last, text.size()) != 1) return std::nullopt;
  return text.substr(0, last);
}

std::u16string commit(const std::u16string& base, const std::u16string& text, size_t limit) {
  std::u16string s = base + text;
  if (s.size() <= limit) return s;
  auto b = graphemeBounds(s);
  // Drop whole characters from the front: the first boundary that leaves at most `limit`.
  for (int32_t p : b) {
    if (s.size() - static_cast<size_t>(p) <= limit) return s.substr(static_cast<size_t>(p));
  }
  return {};
}

}  // namespace HostTextEstimate

void HostSnapshotState::pushBase(const std::u16string& base) {
  pendingBases.push_back(base);
  while (pendingBases.size() > HostContextReader::kPendingLimit) pendingBases.pop_front();
}

bool HostSnapshotState::accept(const std::optional<std::pair<std::u16string, bool>>& sample,
                               bool sameFocus, uint64_t now) {
  if (sample) {
    if (sameFocus && now < pendingUntil && (!text || *text != sample->first)) {
      for (const auto& b : pendingBases)
        if (b == sample->first) return false;
    }
    pendingBases.clear();
    readable = true;
  } else {
    pendingBases.clear();
  }
  if (sample) {
    text = sample->first;
    collapsed = sample->second;
  } else {
    text.reset();
    collapsed.reset();
  }
  ++published;
  return true;
}

std::optional<std::u16string> HostSnapshotState::estimate(uint64_t now, uint64_t window,
                                                          const Transform& transform) {
  if (text) {
    if (auto next = transform(*text, collapsed)) {
      pushBase(*text);
      pendingUntil = now + window;
      text = next;
      collapsed = true;
      return next;
    }
  }
  text.reset();
  collapsed.reset();
  pendingBases.clear();
  return std::nullopt;
}

struct HostContextReader::Impl : std::enable_shared_from_this<Impl> {
  Publish publish;
  int64_t pid;
  std::function<void()> privacyChanged;
  platform::ax::Provider& provider;
  platform::ax::Worker& worker;
  Clock clock;

  mutable std::mutex lock;
  struct State {
    bool stopped = false;
    bool readText = true;
    uint64_t generation = 0;
    bool fieldIsSecure = false;
    HostSnapshotState host;
  } state;
  platform::ax::Element focus;  // worker only
  std::atomic<uint64_t> timer{0};

  Impl(Publish p, int64_t pid, uint64_t g, std::function<void()> privacy,
       platform::ax::Provider& provider, platform::ax::Worker& worker, Clock clock)
      : publish(std::move(p)),
        pid(pid),
        privacyChanged(std::move(privacy)),
        provider(provider),
        worker(worker),
        clock(clock ? std::move(clock) : Clock(&uptimeNs)) {
    state.generation = g;
  }

  // Under the lock, so that the core receives generations in the order they were given.
  void publishLocked(const std::optional<std::u16string>& text, uint64_t generation) {
    if (!publish) return;
    if (text) publish(platform::ax::toUtf8(*text), generation);
    else publish(std::nullopt, generation);
  }

  void schedule(uint64_t ms) {
    const uint64_t mine = ++timer;
    std::weak_ptr<Impl> weak = shared_from_this();
    worker.runAfter(ms, [weak, mine] {
      auto self = weak.lock();
      if (!self || self->timer.load() != mine) return;
      self->sample();
      if (self->timer.load() == mine) self->schedule(kPeriodMs);
    });
  }

  void rereadSoon() { schedule(kRereadMs); }

  platform::ax::Element focusedElement() {
    auto e = provider.focusedElement(pid);
    return e.ok() ? *e.value : nullptr;
  }

  Sample read(bool readText) {
    focus.reset();
    if (!provider.trusted()) return {};
    auto element = focusedElement();
    if (!element) return {};
    focus = element;
    auto secure = provider.isSecure(element);
    if (!secure.ok() && secure.error != AxError::kUnsupported) return {};
    if (secure.ok() && *secure.value) return {SampleKind::kSecureField, std::nullopt, false};
    Sample none{SampleKind::kFieldText, std::nullopt, false};
    if (!readText || provider.secureInput()) return none;
    auto sel = provider.selection(element);
    if (!sel.ok() || sel.value->location < 0) return none;
    const int64_t location = sel.value->location;
    const bool collapsed = sel.value->length == 0;
    if (location == 0) return {SampleKind::kFieldText, std::u16string(), collapsed};
    const int64_t start = location >= kWindow ? location - kWindow : 0;
    if (provider.secureInput()) return none;
    auto text = provider.text(element, {start, location - start});
    if (!text.ok() || text.value->empty() || static_cast<int64_t>(text.value->size()) > kWindow)
      return none;
    auto again = focusedElement();
    if (!platform::ax::sameElement(again, element)) return none;
    auto sel2 = provider.selection(element);
    if (!sel2.ok() || !(*sel2.value == *sel.value)) return none;
    return {SampleKind::kFieldText, *text.value, collapsed};
  }

  void sample() {
    bool readText;
    uint64_t g0;
    {
      std::lock_guard<std::mutex> l(lock);
      if (state.stopped) return;
      readText = state.readText;
      g0 = state.generation;
    }
    if (provider.secureInput()) {
      if (privacyChanged) privacyChanged();
      return;
    }
    platform::ax::Element previous = focus;
    Sample s = read(readText);
    const bool sameFocus = platform::ax::sameElement(previous, focus);
    if (provider.secureInput()) {
      if (privacyChanged) privacyChanged();
      return;
    }
    bool secureChanged = false;
    {
      std::lock_guard<std::mutex> l(lock);
      if (state.stopped || state.generation != g0) return;
      const bool wasSecure = state.fieldIsSecure;
      std::optional<std::u16string> text;
      bool collapsed = false;
      switch (s.kind) {
        case SampleKind::kUnavailable:
          break;
        case SampleKind::kSecureField:
          state.fieldIsSecure = true;
          break;
        case SampleKind::kFieldText:
          state.fieldIsSecure = false;
          // While composing, the estimate of the same field stands.
          if (!wasSecure && !state.readText && sameFocus) return;
          text = s.text;
          collapsed = s.collapsed;
          break;
      }
      const auto old = state.host.text;
      std::optional<std::pair<std::u16string, bool>> pair;
      if (text) pair = std::make_pair(*text, collapsed);
      if (!state.host.accept(pair, sameFocus, clock())) return;
      secureChanged = state.fieldIsSecure != wasSecure;
      if (state.host.text != old || secureChanged)
        publishLocked(state.host.text, state.generation);
    }
    if (secureChanged && privacyChanged) privacyChanged();
  }
};

HostContextReader::HostContextReader(std::shared_ptr<SessionHandle> session, int64_t pid,
                                     uint64_t generation, std::function<void()> privacyChanged)
    : HostContextReader(
          [session](const std::optional<std::string>& text, uint64_t g) {
            if (!session) return;
            session->set_host_context(text ? text->c_str() : nullptr, g);
            // Only the length: the host's text stays out of every log.
            static const platform::Logger log(kBundleIdentifier, "context");
            if (text)
              log.debug("host context generation=%llu length=%zu",
                        static_cast<unsigned long long>(g), platform::ax::toUtf16(*text).size());
            else
              log.debug("host context generation=%llu unknown", static_cast<unsigned long long>(g));
          },
          pid, generation, std::move(privacyChanged), platform::ax::provider(),
          platform::ax::worker(), {}) {}

HostContextReader::HostContextReader(Publish publish, int64_t pid, uint64_t generation,
                                     std::function<void()> privacyChanged,
                                     platform::ax::Provider& provider,
                                     platform::ax::Worker& worker, Clock clock)
    : impl_(std::make_shared<Impl>(std::move(publish), pid, generation, std::move(privacyChanged),
                                   provider, worker, std::move(clock))) {
  impl_->schedule(0);
}

HostContextReader::~HostContextReader() {
  ++impl_->timer;  // no tick after release
}

void HostContextReader::setReadText(bool read) {
  std::lock_guard<std::mutex> l(impl_->lock);
  if (impl_->state.readText == read) return;
  impl_->state.readText = read;
  ++impl_->state.generation;
}

std::optional<HostContextReader::Base> HostContextReader::currentBase() const {
  std::lock_guard<std::mutex> l(impl_->lock);
  if (impl_->state.stopped) return std::nullopt;
  return Base{impl_->state.generation, impl_->state.host.published};
}

void HostContextReader::appendCommit(const std::string& committed, std::optional<Base> base) {
  {
    std::lock_guard<std::mutex> l(impl_->lock);
    auto& st = impl_->state;
    if (!st.stopped) {
      const uint64_t g = st.generation;
      st.generation = g + 1;
      if (base && base->generation == g && base->published == st.host.published && st.host.text) {
        auto next = HostTextEstimate::commit(*st.host.text, platform::ax::toUtf16(committed),
                                             static_cast<size_t>(kWindow));
        st.host.pushBase(*st.host.text);
        st.host.pendingUntil = impl_->clock() + kStaleNs;
        st.host.text = next;
        st.host.collapsed = true;
        impl_->publishLocked(next, g + 1);
      } else {
        st.host.text.reset();
        st.host.collapsed.reset();
        st.host.pendingBases.clear();
        impl_->publishLocked(std::nullopt, g + 1);
      }
    }
  }
  impl_->rereadSoon();
}

bool HostContextReader::fieldIsSecure() const {
  std::lock_guard<std::mutex> l(impl_->lock);
  return impl_->state.fieldIsSecure;
}

void HostContextReader::invalidate() {
  {
    std::lock_guard<std::mutex> l(impl_->lock);
    auto& st = impl_->state;
    if (st.stopped) return;
    ++st.generation;
    st.host.text.reset();
    st.host.collapsed.reset();
    st.host.pendingBases.clear();
    impl_->publishLocked(std::nullopt, st.generation);
  }
  impl_->rereadSoon();
}

// A delete changes the text before a collapsed caret by `edit`; anything else makes it
// unknown until the next read. Answers whether the key may go on as a plain delete.
template <typename Edit>
bool HostContextReader::estimateDelete(Edit edit) {
  bool result = true;
  {
    std::lock_guard<std::mutex> l(impl_->lock);
    auto& st = impl_->state;
    if (!st.stopped) {
      result = st.host.collapsed ? *st.host.collapsed : !st.host.readable;
      ++st.generation;
      auto next = st.host.estimate(
          impl_->clock(), kStaleNs,
          [&edit](const std::u16string& text, std::optional<bool> collapsed)
              -> std::optional<std::u16string> {
            if (collapsed != true) return std::nullopt;
            return edit(text);
          });
      impl_->publishLocked(next, st.generation);
    }
  }
  impl_->rereadSoon();
  return result;
}

bool HostContextReader::deleteBackward() {
  return estimateDelete(
      [](const std::u16string& text) { return HostTextEstimate::deleteBackward(text); });
}

// The text before the caret stays as it was.
bool HostContextReader::deleteForward() {
  return estimateDelete([](const std::u16string& text) { return std::optional(text); });
}

uint64_t HostContextReader::stop() {
  ++impl_->timer;
  std::lock_guard<std::mutex> l(impl_->lock);
  auto& st = impl_->state;
  if (st.stopped) return st.generation;
  st.stopped = true;
  ++st.generation;
  st.host.text.reset();
  st.host.collapsed.reset();
  st.host.pendingBases.clear();
  impl_->publishLocked(std::nullopt, st.generation);
  return st.generation;
}

std::optional<std::u16string> HostContextReader::knownText() const {
  std::lock_guard<std::mutex> l(impl_->lock);
  return impl_->state.host.text;
}

uint64_t HostContextReader::generation() const {
  std::lock_guard<std::mutex> l(impl_->lock);
  return impl_->state.generation;
}

void HostContextReader::sampleNow() { impl_->sample(); }

}  // namespace zavo::frontend

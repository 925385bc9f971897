#include "frontend/caret/caret_tracking.h"

#include <algorithm>
#include <set>
#include <utility>

#include "frontend/app/zavo_app.h"
#include "platform/log/log.h"
#include "platform/runtime/loop.h"
#include "platform/runtime/serial_queue.h"

namespace zavo::frontend {

using platform::ax::AxError;

namespace {

template <typename T, typename U>
CaretProbe<T> mapped(const platform::ax::AxResult<U>& r) {
  if (r.ok()) return CaretProbe<T>::of(*r.value);
  if (r.error == AxError::kTimedOut || r.error == AxError::kFailure) return CaretProbe<T>::failed();
  return CaretProbe<T>::unsupported();
}

CaretProbe<Unit> mappedStatus(AxError e) {
  if (e == AxError::kOk) return CaretProbe<Unit>::of({});
  if (e == AxError::kTimedOut || e == AxError::kFailure) return CaretProbe<Unit>::failed();
  return CaretProbe<Unit>::unsupported();
}

std::u16string utf16Of(const std::u32string& s) {
  std::u16string out;
  for (char32_t c : s) {
    if (c >= 0x10000) {
      c -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(c));
    }
  }
  return out;
}

std::u32string scalarsOf(const std::u16string& s) {
  std::u32string out;
  for (size_t i = 0; i < s.size(); ++i) {
    char16_t c = s[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
      out.push_back(0x10000 + ((char32_t(c) - 0xD800) << 10) + (char32_t(s[i + 1]) - 0xDC00));
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      out.push_back(0xFFFD);
    } else {
      out.push_back(c);
    }
  }
  return out;
}

std::string utf8Of(const std::u32string& s) { return platform::ax::toUtf8(utf16Of(s)); }

uint64_t uptimeMs() {
  const double u = ZavoApp::uptime() * 1000;
  return u > 0 ? static_cast<uint64_t>(u) : 0;
}

platform::SerialQueue& coreQueue() {
  static platform::SerialQueue* q = new platform::SerialQueue("zavo.cursor-swap");
  return *q;
}

}  // namespace

// ---- the accessibility source ---------------------------------------------------------------

AxCaretSource::AxCaretSource(int64_t pid, platform::ax::Provider& provider)
    : pid_(pid), provider_(provider) {}

AxCaretSource::~AxCaretSource() {
  if (watch_) provider_.unwatch(watch_);
}

CaretProbe<Unit> AxCaretSource::start() {
  if (!provider_.trusted()) return CaretProbe<Unit>::unsupported();
  if (!watch_) {
    watch_ = provider_.watch(pid_, [this](platform::ax::AxEvent event,
                                          const platform::ax::Element& source) {
      if (!onEvent) return;
      if (event == platform::ax::AxEvent::kFocusChanged) onEvent(CaretEvent::kFocusChanged);
      else if (platform::ax::sameElement(source, focused_)) onEvent(CaretEvent::kSelectionChanged);
    });
    if (!watch_) return CaretProbe<Unit>::unsupported();
  }
  return CaretProbe<Unit>::of({});
}

CaretProbe<Unit> AxCaretSource::refocus() {
  focused_.reset();
  if (!watch_) return CaretProbe<Unit>::unsupported();
  auto e = provider_.focusedElement(pid_);
  if (!e.ok() || !*e.value)
    return (e.error == AxError::kTimedOut || e.error == AxError::kFailure)
               ? CaretProbe<Unit>::failed()
               : CaretProbe<Unit>::unsupported();
  auto secure = provider_.isSecure(*e.value);
  if (secure.error == AxError::kTimedOut) return CaretProbe<Unit>::failed();
  if (secure.ok() && *secure.value) return CaretProbe<Unit>::unsupported();
  focused_ = *e.value;
  return CaretProbe<Unit>::of({});
}

CaretProbe<AxRange> AxCaretSource::selection() {
  if (!focused_ || provider_.secureInput()) return CaretProbe<AxRange>::unsupported();
  return mapped<AxRange>(provider_.selection(focused_));
}

CaretProbe<int64_t> AxCaretSource::length() {
  if (!focused_) return CaretProbe<int64_t>::unsupported();
  return mapped<int64_t>(provider_.length(focused_));
}

CaretProbe<std::u16string> AxCaretSource::text(AxRange range) {
  if (!focused_ || provider_.secureInput() || range.location < 0 || range.length < 0)
    return CaretProbe<std::u16string>::unsupported();
  return mapped<std::u16string>(provider_.text(focused_, range));
}

CaretProbe<AxRect> AxCaretSource::bounds(AxRange range) {
  if (!focused_ || range.location < 0) return CaretProbe<AxRect>::unsupported();
  auto r = provider_.bounds(focused_, range);
  if (r.ok() && !(r.value->height > 0)) return CaretProbe<AxRect>::unsupported();
  return mapped<AxRect>(r);
}

CaretProbe<Unit> AxCaretSource::select(AxRange range) {
  if (!focused_ || provider_.secureInput() || range.location < 0 || range.length < 0)
    return CaretProbe<Unit>::unsupported();
  return mappedStatus(provider_.setSelection(focused_, range));
}

CaretProbe<Unit> AxCaretSource::insert(const std::u16string& text) {
  if (!focused_ || provider_.secureInput()) return CaretProbe<Unit>::unsupported();
  return mappedStatus(provider_.insert(focused_, text));
}

void AxCaretSource::stop() {
  focused_.reset();
  if (watch_) provider_.unwatch(watch_);
  watch_ = 0;
}

// ---- the observer ---------------------------------------------------------------------------

std::unique_ptr<CaretObserver> CaretObserver::create(int64_t pid, Moved moved, FocusChanged focus) {
  if (!ZavoApp::accessibilityTrusted()) return nullptr;
  auto source = std::make_shared<AxCaretSource>(pid, platform::ax::provider());
  return std::make_unique<CaretObserver>(std::move(source), platform::ax::worker(),
                                         std::move(moved), std::move(focus));
}

CaretObserver::CaretObserver(std::shared_ptr<CaretSource> source, CaretExecutor& executor,
                             Moved moved, FocusChanged focus, CaretTracker::Clock clock) {
  auto m = std::make_shared<Moved>(std::move(moved));
  auto f = std::make_shared<FocusChanged>(std::move(focus));
  auto self = std::make_shared<std::weak_ptr<CaretTracker>>();
  tracker = std::make_shared<CaretTracker>(
      std::move(source), executor, 350, std::move(clock),
      [m, self](int64_t caret) {
        // The caret's rectangle on a debug line (never the text), read on the worker.
        if (auto t = self->lock()) {
          t->place({}, t->epoch(), caret, [caret](CaretTracker::Placement p) {
            static const platform::Logger log(kBundleIdentifier, "caret");
            if (p.rect)
              log.debug("caret moved to %lld rect=%.0f,%.0f,%.0f,%.0f", static_cast<long long>(caret),
                        p.rect->x, p.rect->y, p.rect->width, p.rect->height);
          });
        }
        platform::main_loop().post([m, caret] { if (*m) (*m)(caret); });
      },
      [f] { platform::main_loop().post([f] { if (*f) (*f)(); }); });
  *self = tracker;
  tracker->start();
}

CaretObserver::~CaretObserver() { tracker->stop(); }

void CaretObserver::context(std::optional<CaretTracker::Ticket> ticket, int64_t before,
                            int64_t after, std::function<void(CaretTracker::ContextResult)> done) {
  contextOf(tracker, ticket, before, after, std::move(done));
}

void CaretObserver::place(std::optional<CaretTracker::Ticket> ticket, uint64_t epoch,
                          int64_t caret, std::function<void(CaretTracker::Placement)> done) {
  placeOf(tracker, ticket, epoch, caret, std::move(done));
}

void CaretObserver::contextOf(const std::shared_ptr<CaretTracker>& tracker,
                              std::optional<CaretTracker::Ticket> ticket, int64_t before,
                              int64_t after, std::function<void(CaretTracker::ContextResult)> done) {
  tracker->countContextRead();
  tracker->readContext(ticket, before, after,
                       [done = std::move(done)](CaretTracker::ContextResult r) {
                         platform::main_loop().post([done, r] { done(r); });
                       });
}

void CaretObserver::placeOf(const std::shared_ptr<CaretTracker>& tracker,
                            std::optional<CaretTracker::Ticket> ticket, uint64_t epoch,
                            int64_t caret, std::function<void(CaretTracker::Placement)> done) {
  tracker->place(ticket, epoch, caret, [done = std::move(done)](CaretTracker::Placement p) {
    platform::main_loop().post([done, p] { done(p); });
  });
}

void CaretObserver::replace(uint64_t epoch, int64_t caret, AxRange range,
                            const std::u16string& original, const std::u16string& with,
                            std::function<void(CaretTracker::ReplaceResult)> done) {
  tracker->replace(epoch, caret, range, original, with, 250, std::move(done));
}

platform::Rect CaretObserver::cocoaRect(const AxRect& r, const std::vector<platform::Rect>& screens) {
  const double h = screens.empty() ? 0 : screens.front().y + screens.front().height;
  return {r.x, h - (r.y + r.height), r.width, r.height};
}

// ---- cursor swap ----------------------------------------------------------------------------

void CursorSwapper::cancel() {
  ++token;
  pendingCaret.reset();
  offer.reset();
  if (querying) {
    querying = false;
    if (auto& core = ZavoApp::state().core) core->api().zavo_core_cursor_swap_cancel(core->raw());
  }
}

std::optional<CursorSwapper::Query> CursorSwapper::query(const CaretTracker::Context& c) {
  std::u16string before = c.before, after = c.after;
  if (!before.empty() && before.front() >= 0xDC00 && before.front() <= 0xDFFF) before.erase(0, 1);
  if (!after.empty() && after.back() >= 0xD800 && after.back() <= 0xDBFF) after.pop_back();
  Query q;
  const std::u32string b = scalarsOf(before);
  q.scalars = b + scalarsOf(after);
  q.cursor = static_cast<int32_t>(b.size());
  q.offset = c.caret - static_cast<int64_t>(before.size());
  if (static_cast<size_t>(q.cursor) >= q.scalars.size()) return std::nullopt;
  const char32_t at = q.scalars[static_cast<size_t>(q.cursor)];
  if (at < 0x4E00 || at > 0x9FFF) return std::nullopt;
  return q;
}

std::optional<CursorSwapper::Offer> CursorSwapper::build(
    const CaretTracker::Context& c, const Query& q,
    const std::vector<CoreHandle::SwapOption>& options) {
  Offer o;
  o.caret = c.caret;
  o.epoch = c.epoch;
  const int64_t n = static_cast<int64_t>(q.scalars.size());
  for (const auto& opt : options) {
    if (!(0 <= opt.start && opt.start < opt.end && opt.end <= n)) return std::nullopt;
    const std::u32string head = q.scalars.substr(0, static_cast<size_t>(opt.start));
    const std::u32string part =
        q.scalars.substr(static_cast<size_t>(opt.start), static_cast<size_t>(opt.end - opt.start));
    o.ranges.push_back({q.offset + static_cast<int64_t>(utf16Of(head).size()),
                        static_cast<int64_t>(utf16Of(part).size())});
    o.originals.push_back(utf8Of(part));
    o.options.push_back(opt);
  }
  return o;
}

void CursorSwapper::schedule(CaretObserver* observer, std::function<void(const Offer&)> show) {
  cancel();
  auto core = ZavoApp::state().core;
  if (!ZavoApp::cursorSwapEnabled() || !core || !observer) return;
  const uint64_t mine = token;
  const uint64_t start = uptimeMs();
  std::shared_ptr<CaretTracker> tracker = observer->tracker;
  const uint64_t generation = tracker->inputGeneration();
  const uint64_t t = tracker->now();
  std::weak_ptr<bool> alive = alive_;
  auto& loop = platform::main_loop();

  // Nothing offered within 0.9 s: give up, also on a core query still running.
  loop.post_after(platform::Millis(900), [this, alive, mine] {
    if (alive.expired() || token != mine || offer) return;
    cancel();
  });

  loop.post_after(platform::Millis(60), [this, alive, mine, tracker, generation, t, start, core,
                                         show] {
    if (alive.expired() || token != mine) return;
    CaretObserver::contextOf(tracker, CaretTracker::Ticket{generation, t + 400}, 40, 24,
                      [this, alive, mine, tracker, generation, start, core,
                       show](CaretTracker::ContextResult r) {
      if (alive.expired() || token != mine || r.kind != CaretTracker::ContextResult::kContext)
        return;
      const CaretTracker::Context context = r.context;
      pendingCaret = context.caret;
      auto q = query(context);
      if (!q) return;
      querying = true;
      const std::string text = utf8Of(q->scalars);
      const int32_t cursor = q->cursor;
      coreQueue().async([=, this] {
        auto options = core->cursor_swap(text, cursor);
        platform::main_loop().post([=, this] {
          if (alive.expired() || token != mine) return;
          querying = false;
          if (!options || options->empty()) return;
          const uint64_t now = uptimeMs();
          if (now >= start + 900) return;
          const uint64_t remaining = start + 900 - now;
          CaretObserver::placeOf(
              tracker, CaretTracker::Ticket{generation, tracker->now() + std::min<uint64_t>(remaining, 200)},
              context.epoch, context.caret,
              [=, this](CaretTracker::Placement p) {
                if (alive.expired() || token != mine || p.kind != CaretTracker::Placement::kPlaced)
                  return;
                pendingCaret.reset();
                auto built = build(context, *q, *options);
                if (!built) return;
                if (p.rect) built->anchor = CaretObserver::cocoaRect(*p.rect, ZavoApp::state().screens);
                offer = *built;
                show(*offer);
              });
        });
      });
    });
  });
}

bool CursorSwapper::choose(size_t index, CaretObserver* observer) {
  if (!offer || index >= offer->options.size()) return false;
  Offer chosen = *offer;
  cancel();
  if (!observer) return false;
  observer->replace(chosen.epoch, chosen.caret,
                    {chosen.ranges[index].location, chosen.ranges[index].length},
                    platform::ax::toUtf16(chosen.originals[index]),
                    platform::ax::toUtf16(chosen.options[index].text));
  return true;
}

CandidatePage CursorSwapper::page(const Offer& offer) {
  std::set<std::pair<int64_t, int64_t>> distinct;
  for (const auto& r : offer.ranges) distinct.insert({r.location, r.length});
  const bool comments = distinct.size() > 1;
  CandidatePage page;
  for (size_t i = 0; i < offer.options.size(); ++i) {
    std::optional<std::string> comment;
    if (comments && i < offer.originals.size()) comment = "替 " + offer.originals[i];
    page.rows.push_back({offer.options[i].text, comment, std::to_string(i + 1)});
  }
  page.highlighted = 0;
  return page;
}

std::optional<size_t> CursorSwapper::digitIndex(const platform::InputEvent& e) {
  using platform::InputEvent;
  if (e.type != InputEvent::kKeyDown) return std::nullopt;
  if (e.modifierFlags & (InputEvent::kShift | InputEvent::kControl | InputEvent::kOption |
                         InputEvent::kCommand))
    return std::nullopt;
  const auto& s = e.charactersIgnoringModifiers;
  if (!s || s->size() != 1 || (*s)[0] < '1' || (*s)[0] > '9') return std::nullopt;
  return static_cast<size_t>((*s)[0] - '1');
}

bool CursorSwapper::movesCaret(const platform::InputEvent& e) {
  if (e.type != platform::InputEvent::kKeyDown) return false;
  switch (e.keyCode) {
    case 115: case 116: case 119: case 121: case 123: case 124: case 125: case 126:
      return true;
    default:
      return false;
  }
}

bool CursorSwapper::unsupported(const std::optional<std::string>& id) {
  // Terminal emulators, by the program names IBus reports on Linux.
  static const char* const kTerminals[] = {"gnome-terminal-server", "konsole", "xterm",
                                           "xfce4-terminal", "tilix", "kitty", "alacritty"};
  if (!id) return false;
  for (const char* t : kTerminals)
    if (*id == t) return true;
  return false;
}

}  // namespace zavo::frontend

/*
 * Takes key and click events from a host text client, runs them through a core session and shows
 * the resulting snapshots as marked text, commits and a candidate panel. One controller is active
 * at a time: start() finishes the previous one, and finish() undoes what start() set up but keeps
 * the session. Input and commands check updatePrivacy() first, which withholds them from the core
 * in secure fields. Snapshots go through apply(), whose applying flag turns away calls that
 * re-enter from the host. Delayed callbacks compare the activation number or check isActive(), so
 * that they do nothing once the controller has moved on.
 */
#include "frontend/controller/input_controller.h"

#include <cassert>
#include <climits>
#include <cmath>

#include "frontend/app/core_swap.h"
#include "frontend/app/zavo_app.h"
#include "frontend/controller/inline_diag.h"
#include "platform/imk/host_focus.h"
#include "platform/runtime/loop.h"

namespace zavo::frontend {

using platform::InputEvent;
using platform::kNotFound;
using platform::Rect;

// Numbers start at 1 and are shared by all controllers, so a captured number identifies one
// activation of one controller.
uint64_t nextActivation() {
  static uint64_t counter = 0;
  return ++counter;
}

namespace {

// Only these four make a delete key count as modified in handleEvent(); other flag bits are
// ignored there.
constexpr uint64_t kCommandModifiers =
    InputEvent::kShift | InputEvent::kControl | InputEvent::kOption | InputEvent::kCommand;

// Host rectangles may carry anything; a non-finite one counts as none.
Rect sane(Rect r) {
  if (!std::isfinite(r.x) || !std::isfinite(r.y) || !std::isfinite(r.width) ||
      !std::isfinite(r.height))
    return {};
  return r;
}

bool onScreen(const Rect& r) {
  return PanelPlacement::screenIndex(r, ZavoApp::state().screens).has_value();
}

bool secureEventInput(const ZavoInputController::Client& client) {
  return client && client->secureInput();
}

}  // namespace

ZavoInputController::ZavoInputController(std::string client)
    : platform::ImkController(std::move(client)), activation(nextActivation()) {}

ZavoInputController::~ZavoInputController() = default;

const platform::Signposter& ZavoInputController::signposter() const {
  static const platform::Signposter s(kBundleIdentifier, "performance");
  return s;
}

// An expired weak pointer locks to null, which equals no controller, so this is false when nobody
// is active.
bool ZavoInputController::isActive() const { return ZavoApp::state().active.lock().get() == this; }

// ---- lifecycle and privacy ----------------------------------------------------------------

void ZavoInputController::activateServer(const Client& sender) {
  if (sender) start(sender);
}

// Closing discards the composition; only releaseForSwap() finishes with a commit.
void ZavoInputController::inputControllerWillClose() { finish(false); }

void ZavoInputController::hidePalettes() {
  // The panel is shared by all controllers, so an inactive one must not hide what the active one
  // shows. Its own anchor and notice are dropped either way.
  if (isActive()) ZavoApp::panel().hide();
  anchor.reset();
  statusMessage.reset();
  statusUntil = 0;
}

void ZavoInputController::commitComposition(const Client&) { run(ZAVO_CMD_COMMIT, 0); }

void ZavoInputController::start(const Client& client) {
  // Must come before the fields are set: the previous controller may be this one, and finish()
  // resets host, appID and secure.
  if (auto previous = ZavoApp::activeController()) previous->finish(false);
  // A new number makes callbacks captured under the earlier activation stale.
  activation = nextActivation();
  ZavoApp::state().active = weak_from_this();
  host = client;
  appID = client ? client->bundleIdentifier() : std::nullopt;
  secure = secureEventInput(client);
  // The session outlives finish() and is reused here. If creation fails, the controller stays
  // active without one, and handleEvent() calls start() again on the next event.
  if (!session) {
    session = SessionHandle::create(ZavoApp::state().core);
    if (session) CoreSwap::addController(shared_from_this());
  }
  if (session) {
    auto next = session->activate(appID ? appID->c_str() : nullptr, secure);
    // In a secure field the session is told so, but its snapshot is not shown.
    if (next && !secure) apply(next, client, true);
  }
  if (!secure) startReader();
}

void ZavoInputController::finish(bool commit) {
  // An inactive controller has nothing to undo here, and going on would hide the active
  // controller's panel.
  if (!isActive()) return;
  bool kept = applying;
  // Clearing marked text calls into the host, which may call back, for example through
  // commitComposition(); with applying set, run() returns at once. The old value is restored at
  // the end because finish() can itself run inside apply().
  applying = true;
  stopReader();
  swapper.cancel();
  activation = nextActivation();
  statusMessage.reset();
  statusUntil = 0;
  anchor.reset();
  ZavoApp::state().active.reset();
  ZavoApp::panel().hide();
  if (session) {
    if (commit) {
      // The snapshot from deactivate() carries the last text to the client, without the panel.
      // Without commit the composition is cleared first and the result of deactivate() is dropped.
      auto next = session->deactivate();
      if (next) {
        if (auto client = host.lock()) apply(next, client, false);
      }
    } else {
      (void)session->command(ZAVO_CMD_CLEAR, 0);
      (void)session->deactivate();
    }
  }
  // Needs host, so it has to run before host is reset below.
  clearMarkedText();
  snapshot.reset();
  candidates.reset();
  host.reset();
  appID.reset();
  secure = false;
  keys = RimeKeyTranslator();
  applying = kept;
}

// Drops everything shown or pending, then activates the same session again with the secure flag.
// The caller sets secure and decides whether the reader is stopped or only invalidated.
void ZavoInputController::enterPrivate() {
  ZavoApp::logger().info("Secure input field: input passes to the host unprocessed");
  ZavoApp::panel().hide();
  anchor.reset();
  statusMessage.reset();
  statusUntil = 0;
  snapshot.reset();
  candidates.reset();
  keys = RimeKeyTranslator();
  if (session) {
    (void)session->command(ZAVO_CMD_CLEAR, 0);
    (void)session->activate(appID ? appID->c_str() : nullptr, true);
  }
  bool kept = applying;
  applying = true;
  clearMarkedText();
  applying = kept;
}

void ZavoInputController::leavePrivate() {
  stopReader();
  if (session) {
    (void)session->deactivate();
    // The session used in the secure field is replaced, not reused, so ordinary input starts with
    // a new one. It must be deactivated before it is released.
    session.reset();
  }
  session = SessionHandle::create(ZavoApp::state().core);
  if (session) CoreSwap::addController(shared_from_this());
  activation = nextActivation();
  if (session) {
    auto next = session->activate(appID ? appID->c_str() : nullptr, false);
    if (next) {
      if (auto client = host.lock()) apply(next, client, true);
    }
  }
  startReader();
}

// Returns true when input must bypass the core. The client's own secure flag decides first, then
// the reader's view of the field; a change in either direction runs enterPrivate() or
// leavePrivate() before returning. This can replace the session, so callers must look at session
// again afterwards.
bool ZavoInputController::updatePrivacy() {
  if (secureEventInput(host.lock())) {
    if (secure) return true;
    secure = true;
    stopReader();
    enterPrivate();
    return true;
  }
  if (!reader) {
    if (secure) {
      // Cleared before leavePrivate(), because the panel and the caret observer it brings back are
      // both refused while secure is set.
      secure = false;
      leavePrivate();
      return false;
    }
    // Tried again on each check, since startReader() does nothing until the client's application
    // is frontmost.
    startReader();
    return false;
  }
  bool s = reader->fieldIsSecure();
  if (s == secure) {
    if (s) return true;
    startReader();
    return false;
  }
  if (s) {
    secure = true;
    // The reader is kept running here, unlike above, because it is what will report that the field
    // is no longer secure.
    reader->invalidate();
    enterPrivate();
    return true;
  }
  secure = false;
  leavePrivate();
  return false;
}

void ZavoInputController::run(int32_t command, int32_t value) {
  // updatePrivacy() comes last because it has side effects that only the active controller,
  // outside apply(), may cause.
  if (applying || !isActive() || updatePrivacy()) return;
  auto client = host.lock();
  if (!client || !session) return;
  if (auto next = session->command(command, value)) apply(next, client, true);
}

void ZavoInputController::noteHostEdit(int32_t kind) {
  if (!isActive() || secure || !session) return;
  // While composing, the edit concerns the marked text, which the core already knows.
  if (snapshot && (*snapshot)->composing) return;
  (void)session->command(ZAVO_CMD_HOST_EDIT, kind);
}

void ZavoInputController::clearMarkedText() { inlinePresenter.clear(host.lock()); }

void ZavoInputController::releaseForSwap() {
  // Does nothing for an inactive controller, which is why the teardown is repeated below. It must
  // run before session is reset, as the last commit comes from that session. With session null,
  // the next event makes handleEvent() start again with a new one.
  finish(true);
  if (caretObserver) {
    caretObserver->tracker->stop();
    caretObserver.reset();
  }
  if (reader) {
    generation = reader->stop();
    reader.reset();
  }
  swapper.cancel();
  session.reset();
  snapshot.reset();
  candidates.reset();
}

// ---- snapshots, the panel and notices -------------------------------------------------------

void ZavoInputController::apply(const std::shared_ptr<Snapshot>& next, const Client& client,
                                bool withPanel) {
  if (!next) return;
  bool kept = applying;
  applying = true;
  // Without the menu flag the earlier page still holds and is kept; the first snapshot after a
  // reset has no earlier page, so it is read in any case.
  if (!snapshot || ((*next)->changed & ZAVO_CHANGED_MENU)) {
    if ((*next)->candidate_count != 0) candidates = CandidatePage::fromSnapshot(**next);
    else candidates.reset();
  }
  snapshot = next;
  const bool composing = (*next)->composing;
  if (reader) reader->setReadText(!composing);
  if (caretObserver) caretObserver->tracker->setPaused(composing || !ZavoApp::cursorSwapEnabled());
  std::optional<HostContextReader::Base> base;
  // The base has to be taken before present() puts the commit into the host; appendCommit() then
  // joins the text to the position it was inserted at.
  if ((*next)->commit_text && reader) base = reader->currentBase();
  {
    auto interval = signposter().begin("inline_apply");
    inlinePresenter.present(**next, client, appID,
                            [this](int style) { return markForStyle(style); });
  }
  if ((*next)->commit_text && reader) reader->appendCommit((*next)->commit_text, base);
  if (withPanel && isActive()) updatePanel(client);
  // Restored, not cleared: finish() calls this with applying already set and relies on it staying
  // set.
  applying = kept;
}

void ZavoInputController::updatePanel(const Client& client) {
  std::optional<CandidatePage> page = candidates;
  std::optional<std::string> message;
  // A live notice takes precedence over the preedit. statusUntil of 0 means there is none.
  if (ZavoApp::uptime() < statusUntil) message = statusMessage;
  // The letters typed are seen somewhere: where the field does not show them, in the panel.
  if (!message && page && client && !client->showsMarkedText() && snapshot &&
      (*snapshot)->composing && (*snapshot)->preedit && (*snapshot)->preedit[0])
    message = std::string((*snapshot)->preedit);
  CandidatePanel& panel = ZavoApp::panel();
  if (secure || (!page && !message)) {
    panel.hide();
    anchor.reset();
    return;
  }
  Rect rect;
  if (client) rect = sane(client->lineHeightRectangle(0));
  // Hosts that give no usable line rectangle are asked for the rectangle of an empty range at the
  // marked text, or at the selection when nothing is marked.
  if (!onScreen(rect) && client) {
    platform::TextRange range = client->markedRange();
    if (range.location == kNotFound) range = client->selectedRange();
    if (range.location != kNotFound)
      rect = sane(client->firstRectForCharacterRange({range.location, 0}));
  }
  // The last good position is remembered, so the panel stays in place when a later query yields
  // nothing on screen.
  if (onScreen(rect)) anchor = rect;
  Rect chosen;
  if (anchor) {
    chosen = *anchor;
  } else if (page) {
    // Candidates are not shown without a text position; only a notice on its own may fall back to
    // the mouse pointer.
    panel.hide();
    return;
  } else {
    auto mouse = ZavoApp::state().mouseLocation;
    Rect at = mouse ? Rect{mouse->x, mouse->y, 1, 18} : Rect{};
    if (!mouse || !onScreen(at)) {
      panel.hide();
      return;
    }
    chosen = at;
  }
  // Checked again because the queries above call into the host, which may have ended this
  // activation meanwhile.
  if (!isActive()) {
    panel.hide();
    return;
  }
  // The panel holds the handler and may outlive this controller, so it must not own it.
  std::weak_ptr<ZavoInputController> weak = weak_from_this();
  panel.show(page, message, chosen, client ? client->windowLevel() : 0,
             [weak](const CandidatePanel::Action& action) {
               auto self = weak.lock();
               if (!self) return;
               if (auto* select = std::get_if<CandidatePanel::Select>(&action)) {
                 // The index is narrowed to int32_t for the command, so values outside that range
                 // are dropped first.
                 if (select->index < 0 || select->index > INT32_MAX) return;
                 self->run(ZAVO_CMD_SELECT, static_cast<int32_t>(select->index));
                 return;
               }
               // Paging repeats the guards that run() applies to a selection, since the panel can
               // be clicked at any time.
               if (self->applying || !self->isActive() || self->updatePrivacy()) return;
               auto client = self->host.lock();
               if (!client || !self->session) return;
               int32_t command = std::holds_alternative<CandidatePanel::Previous>(action)
                                     ? ZAVO_CMD_PAGE_UP
                                     : ZAVO_CMD_PAGE_DOWN;
               if (auto next = self->session->command(command, 0)) self->apply(next, client, true);
             });
}

void ZavoInputController::showNotice(const std::string& message, double duration) {
  if (applying || updatePrivacy()) return;
  auto client = host.lock();
  if (!client) return;
  const double now = ZavoApp::uptime();
  statusMessage = message;
  statusUntil = now + duration;
  updatePanel(client);
  const double until = statusUntil;
  // The extra 0.05 s lets the timer fire after statusUntil has passed: a notice of 0.9 s gets a
  // timer of about 950 ms.
  const double ms = (duration + 0.05) * 1000;
  // Written so that NaN fails as well. The upper limit lies just below 2^63, about 9.22e18, so the
  // cast to int64_t cannot overflow.
  if (!(ms >= 0 && ms < 9.2e18)) return;
  std::weak_ptr<ZavoInputController> weak = weak_from_this();
  platform::main_loop().post_after(platform::Millis(static_cast<int64_t>(ms)), [weak, until] {
    auto self = weak.lock();
    // statusUntil doubles as the notice's identity: a newer notice or a key press has changed it,
    // and this timer then leaves the panel alone.
    if (!self || !self->isActive() || self->statusUntil != until) return;
    auto client = self->host.lock();
    if (!client) return;
    self->statusMessage.reset();
    self->statusUntil = 0;
    self->updatePanel(client);
  });
}

void ZavoInputController::refreshAfterLateResult(int32_t value) {
  if (applying || !isActive() || secure || !session) return;
  auto client = host.lock();
  if (!client) return;
  auto next = session->command(ZAVO_CMD_REFRESH, value);
  if (next && (*next)->handled) {
    // Only that it happened: the candidates are the user's text.
    ZavoApp::logger().debug("candidates refreshed after a late result");
    apply(next, client, true);
  }
}

// Polls the session until its snapshot reports a change, composing ends or the tries run out. With
// tries = 3 it looks at about 0, 100, 200 and 300 ms.
void ZavoInputController::resumeHeldKeys(int tries) {
  if (applying || !isActive() || secure || !session) return;
  // Held keys show as letters without candidates.
  if (!snapshot || !(*snapshot)->composing || (*snapshot)->candidate_count != 0) return;
  auto client = host.lock();
  if (!client) return;
  auto next = session->snapshot();
  if (next && (*next)->changed != 0) {
    apply(next, client, true);
    return;
  }
  if (tries <= 0) return;
  std::weak_ptr<ZavoInputController> weak = weak_from_this();
  platform::main_loop().post_after(platform::Millis(100), [weak, tries] {
    if (auto self = weak.lock()) self->resumeHeldKeys(tries - 1);
  });
}

// ---- host reader, caret observer and cursor swap ------------------------------------------

void ZavoInputController::startReader() {
  if (reader || !session || !appID) return;
  auto front = platform::HostFocus::frontmost();
  // The process id comes from the frontmost application, so it must be the client's own; otherwise
  // the reader would look into another application.
  if (!front || !front->bundleIdentifier || *front->bundleIdentifier != *appID) return;
  const uint64_t captured = activation;
  reader = std::make_unique<HostContextReader>(session, front->pid, generation, [captured] {
    // Posted to the main loop, not handled in place, and dropped if another activation has begun
    // by the time it runs.
    platform::main_loop().post([captured] {
      auto active = ZavoApp::activeController();
      if (active && active->activation == captured) active->updatePrivacy();
    });
  });
  syncCursorSwap();
}

void ZavoInputController::stopReader() {
  if (caretObserver) {
    caretObserver->tracker->stop();
    caretObserver.reset();
  }
  if (reader) {
    // The value from stop() is handed to the next reader in startReader().
    generation = reader->stop();
    reader.reset();
  }
}

void ZavoInputController::cancelOfferAndHide() {
  // Read before cancel() so that the panel is hidden only if an offer was there; a panel with
  // candidates stays.
  bool had = swapper.offer.has_value();
  swapper.cancel();
  if (had && !candidates) ZavoApp::panel().hide();
}

// Brings the caret observer in line with the current settings and can be called repeatedly: an
// existing observer is kept, and one no longer permitted is stopped together with its offer.
void ZavoInputController::syncCursorSwap() {
  if (!isActive()) return;
  if (ZavoApp::cursorSwapEnabled() && !secure && (!appID || !CursorSwapper::unsupported(appID)) &&
      ZavoApp::accessibilityTrusted()) {
    startCaretObserver();
    return;
  }
  cancelOfferAndHide();
  if (caretObserver) {
    caretObserver->tracker->stop();
    caretObserver.reset();
  }
}

void ZavoInputController::startCaretObserver() {
  if (caretObserver || !appID) return;
  auto front = platform::HostFocus::frontmost();
  if (!front || !front->bundleIdentifier || *front->bundleIdentifier != *appID) return;
  std::weak_ptr<ZavoInputController> weak = weak_from_this();
  const uint64_t captured = activation;
  auto observer = CaretObserver::create(
      front->pid,
      [weak, captured](int64_t caret) {
        auto self = weak.lock();
        if (self && self->isActive() && self->activation == captured) self->caretMoved(caret);
      },
      [weak, captured] {
        auto self = weak.lock();
        if (self && self->isActive() && self->activation == captured) self->cancelOfferAndHide();
      });
  if (!observer) return;
  caretObserver = std::move(observer);
  // Composition may already be under way, and apply() sets the pause only when the next snapshot
  // arrives.
  caretObserver->tracker->setPaused(snapshot && (*snapshot)->composing);
}

void ZavoInputController::caretMoved(int64_t caret) {
  if (secure || (snapshot && (*snapshot)->composing) || !host.lock()) return;
  // Repeated reports of a caret already offered for, or waiting to be, would otherwise cancel that
  // offer and start over.
  if (swapper.offer && swapper.offer->caret == caret) return;
  if (swapper.pendingCaret && *swapper.pendingCaret == caret) return;
  scheduleSwap();
}

void ZavoInputController::scheduleSwap() {
  // Comes before the checks, so an offer for the old caret goes away even when no new one may be
  // scheduled.
  cancelOfferAndHide();
  if (!ZavoApp::cursorSwapEnabled() || secure || !isActive() ||
      (appID && CursorSwapper::unsupported(appID)))
    return;
  syncCursorSwap();
  std::weak_ptr<ZavoInputController> weak = weak_from_this();
  swapper.schedule(caretObserver.get(), [weak](const CursorSwapper::Offer& offer) {
    auto self = weak.lock();
    if (!self) return;
    auto client = self->host.lock();
    // The state is tested again because typing, a secure field or another controller may have come
    // in since scheduling.
    if (self->isActive() && !self->secure && !(self->snapshot && (*self->snapshot)->composing) &&
        client)
      self->showSwap(offer, client);
    else
      self->swapper.cancel();
  });
}

void ZavoInputController::showSwap(const CursorSwapper::Offer& offer, const Client& client) {
  // An offer without a position on screen is cancelled, with no fallback as in updatePanel().
  if (offer.anchor && onScreen(sane(*offer.anchor))) {
    anchor = *offer.anchor;
    std::weak_ptr<ZavoInputController> weak = weak_from_this();
    ZavoApp::panel().show(CursorSwapper::page(offer), std::nullopt, *offer.anchor,
                          client->windowLevel(), [weak](const CandidatePanel::Action& action) {
                            auto self = weak.lock();
                            if (!self || !self->host.lock()) return;
                            if (auto* s = std::get_if<CandidatePanel::Select>(&action)) {
                              if (s->index >= 0)
                                (void)self->swapper.choose(static_cast<size_t>(s->index),
                                                           self->caretObserver.get());
                              ZavoApp::panel().hide();
                            }
                          });
    return;
  }
  swapper.cancel();
}

// ---- event handling -----------------------------------------------------------------------

bool ZavoInputController::handle(const InputEvent& event, const Client& sender) {
  if (!sender) return false;
  // The event belongs to the caller, so the pointer is set only for the length of this call.
  InlineDiag::setCurrentEvent(&event);
  bool consumed = handleEvent(event, sender);
  InlineDiag::setCurrentEvent(nullptr);
  return consumed;
}

// Returns true when the event is consumed and false when the host should act on it.
bool ZavoInputController::handleEvent(const InputEvent& event, const Client& client) {
  if (applying) return false;
  const bool keyDown = event.type == InputEvent::kKeyDown;
  const bool flags = event.type == InputEvent::kFlagsChanged;
  const bool click = event.type == InputEvent::kLeftMouseDown;
  if (keyDown) InputActivity::touch();
  if ((keyDown || click) && caretObserver) caretObserver->tracker->noteInput();
  if (!isActive() || !session) start(client);
  // Refreshed on each event and before updatePrivacy(), which asks this client about secure input.
  host = client;
  if (updatePrivacy()) return false;
  if (!session) return false;

  if (swapper.offer && keyDown) {
    auto i = CursorSwapper::digitIndex(event);
    if (i && *i < swapper.offer->options.size()) {
      (void)swapper.choose(*i, caretObserver.get());
      ZavoApp::panel().hide();
      return true;
    }
    swapper.cancel();
    if (!candidates) ZavoApp::panel().hide();
    // This key is used up by dismissing the offer; other keys go on to the core as usual.
    if (event.keyCode == 53) return true;
  } else if (!flags) {
    swapper.cancel();
  }

  if (click) {
    keys.taintHeldModifiers();
    if (swapper.offer) cancelOfferAndHide();
    if (handleClick(event, client)) return true;
    if (!inlinePresenter.marked()) scheduleSwap();
    return false;
  }
  if (!keyDown && !flags) return false;

  auto list = keys.translate(event, event.received.value_or(ZavoApp::uptime()));
  if (list.empty()) {
    if (keyDown) {
      // The translator has nothing for the core, so the host handles the key unseen and the
      // reader's text can no longer be relied on.
      if (reader) reader->invalidate();
      // Command-C leaves the host's text unchanged, so it is not reported as an edit.
      bool copy = (event.modifierFlags & InputEvent::kCommand) &&
                  event.charactersIgnoringModifiers == std::string("c");
      if (!copy) noteHostEdit(3);
    }
    return false;
  }

  // Stays empty without an earlier snapshot, so the first one raises no mode notice.
  std::optional<bool> oldMode;
  if (snapshot) oldMode = (*snapshot)->ascii_mode;
  bool handled = false;
  for (const RimeKey& key : list) {
    // Checked on each round because apply() calls into the host, and the session may be gone when
    // it returns.
    if (!session) break;
    auto toPanel = signposter().begin("key_to_panel");
    auto process = signposter().begin("core_process_key");
    auto next = session->process_key(key.code, key.modifiers);
    process.end();
    toPanel.end();
    if (next) {
      apply(next, client, true);
      handled = handled || (*next)->handled;
    }
  }

  if (oldMode && snapshot && (*snapshot)->ascii_mode != *oldMode) {
    showNotice((*snapshot)->ascii_mode ? "英" : "中", 0.9);
  } else if (keyDown && statusMessage) {
    statusMessage.reset();
    statusUntil = 0;
    updatePanel(client);
  }

  if (keyDown) {
    if (handled) return true;
    const bool plain = (event.modifierFlags & kCommandModifiers) == 0;
    if (plain && (event.keyCode == 117 || event.keyCode == 51)) {
      if (reader) {
        bool estimated = event.keyCode == 117 ? reader->deleteForward() : reader->deleteBackward();
        // The reader tries to follow a plain delete in its own copy; only when it cannot is the
        // core told of an edit.
        if (!estimated) noteHostEdit(3);
      }
    } else if (reader) {
      reader->invalidate();
    }
  }
  if (flags && handled) return true;
  // The host has yet to move its caret for this event, so the swap is scheduled, not looked up
  // now.
  if (CursorSwapper::movesCaret(event) && !(snapshot && (*snapshot)->composing)) scheduleSwap();
  return false;
}

bool ZavoInputController::handleClick(const InputEvent& event, const Client& client) {
  if (reader) reader->invalidate();
  if (const auto& marked = inlinePresenter.marked()) {
    bool inside = false;
    // With marked text at 20 and a click at index 24, the offset is 4. If "ni hao" is shown for
    // the raw input "nihao", the caret goes to byte 3, after the h.
    const int64_t index = client->characterIndexForPoint(event.mouseLocation, &inside);
    if (inside) {
      const platform::TextRange range = client->markedRange();
      const char* raw = snapshot ? rawInputOf(**snapshot) : nullptr;
      if (range.location != kNotFound && index != kNotFound && index >= range.location && raw) {
        if (auto r = marked->rawCaret(index - range.location, raw)) {
          run(ZAVO_CMD_SET_CARET, *r);
          return true;
        }
      }
      // A click inside that cannot be mapped leaves the composition as it is and goes to the host.
      return false;
    }
    // The commit has to come first, since noteHostEdit() does nothing while the snapshot is
    // composing.
    run(ZAVO_CMD_COMMIT, 0);
  }
  noteHostEdit(3);
  return false;
}

// ---- process activity -----------------------------------------------------------------------

namespace InputActivity {
namespace {
bool g_token = false;
uint64_t g_timer = 0;  // the generation of the pending end timer; 0 for none
}  // namespace

void touch() {
  g_token = true;
  // Each touch outdates the earlier timers. With touches at 0 and 10 s, the timer at 15 s finds a
  // newer number and does nothing, and the one at 25 s ends the activity.
  const uint64_t mine = ++g_timer;
  if (!platform::has_main_loop()) return;
  platform::main_loop().post_after(platform::Millis(15000), [mine] {
    if (g_timer == mine) end();
  });
}

void end() {
  // Also outdates a pending timer, so it cannot end an activity that begins later.
  ++g_timer;
  g_token = false;
}

bool active() { return g_token; }
}  // namespace InputActivity

}  // namespace zavo::frontend

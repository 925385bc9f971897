/*
 * Shows a window with one page of candidates, a short notice, or both, beside the text being
 * typed. show drives the work: it picks the screen, rebuilds the row buttons when rows or theme
 * changed, works out size and position, and calls layoutContents when content or body size
 * changed. Clicks go back through the callback given to show. resolveTheme turns settings into a
 * theme, and refreshAppearance repeats the last show with it. With a main loop, skin pictures are
 * decoded on a worker queue and applied on that loop, under a generation number that drops
 * outdated loads.
 */
#include "frontend/panel/candidate_panel.h"

#include <unicode/brkiter.h>
#include <unicode/unistr.h>

#include <QApplication>
#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <cstdio>

#include "frontend/panel/badge_glyph.h"
#include "platform/log/log.h"
#include "platform/log/signpost.h"
#include "platform/runtime/loop.h"
#include "platform/runtime/serial_queue.h"
#include "platform/ui/text.h"

namespace zavo::frontend {

namespace {

constexpr const char* kSubsystem = "tovakri.zavo.inputmethod.Zavo";

const platform::Signposter& signposter() {
  static const platform::Signposter s(kSubsystem, "performance");
  return s;
}

// The widths of the border the settings ask for: top, right, bottom, left.
std::array<double, 4> borderSides(const AppearanceSettings& s) {
  if (s.borderPerSide) return {s.borderTop, s.borderRight, s.borderBottom, s.borderLeft};
  return {s.borderWidth, s.borderWidth, s.borderWidth, s.borderWidth};
}

const platform::Logger& panelLog() {
  static const platform::Logger log(kSubsystem, "panel");
  return log;
}

// Counts what a reader sees as characters: an "e" followed by a combining accent is one, though it
// is two code points. show uses it to give a one-character notice a square panel.
size_t graphemeCount(const std::string& utf8) {
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(utf8);
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::BreakIterator> it(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
  if (U_FAILURE(status)) return static_cast<size_t>(u.countChar32());
  it->setText(u);
  size_t n = 0;
  for (int32_t p = it->next(); p != icu::BreakIterator::DONE; p = it->next()) ++n;
  return n;
}

double roundToPixels(double v, double scale) { return std::round(v * scale) / scale; }

// The first `keep` characters of `s` (a run with no text, a picture, counts as one) and an
// ellipsis in the style of the last run kept.
ui::AttributedString headWithEllipsis(const ui::AttributedString& s, int32_t keep) {
  ui::AttributedString out;
  for (const ui::TextRun& run : s.runs) {
    if (keep <= 0) break;
    ui::TextRun r = run;
    r.width = -1;
    if (r.text.empty()) {
      --keep;
    } else {
      icu::UnicodeString u = icu::UnicodeString::fromUTF8(r.text);
      const int32_t n = u.countChar32();
      if (n > keep) {
        r.text.clear();
        // moveIndex32 steps by code points, so the cut cannot fall inside a surrogate pair.
        icu::UnicodeString(u, 0, u.moveIndex32(0, keep)).toUTF8String(r.text);
        r.kern = 0;
      }
      keep -= std::min(n, keep);
    }
    out.runs.push_back(std::move(r));
  }
  // With nothing kept, the first run of `s` gives the style, so `s` must have a run; elided
  // returns early when it has none. The new run is built before push_back, which may move the
  // storage `style` refers to.
  const ui::TextRun& style = out.runs.empty() ? s.runs.front() : out.runs.back();
  ui::TextRun dots = ui::TextRun::plain("\u2026", style.font, style.color);
  dots.baselineOffset = style.baselineOffset;
  out.runs.push_back(std::move(dots));
  return out;
}

// `s` as it fits in `width`: whole, or cut at its end with an ellipsis.
ui::AttributedString elided(const ui::AttributedString& s, double width) {
  if (s.runs.empty() || ui::typographicWidth(s) <= width) return s;
  int32_t total = 0;
  for (const ui::TextRun& run : s.runs)
    total += run.text.empty() ? 1 : icu::UnicodeString::fromUTF8(run.text).countChar32();
  int32_t low = 0, high = total - 1;  // the most characters kept that still fit
  while (low < high) {
    // Rounding up lets `low = mid` make progress on every pass. With 10 characters of which 6 fit
    // beside the ellipsis, mid goes 5, 7, 6 and the loop ends at 6.
    const int32_t mid = (low + high + 1) / 2;
    if (ui::typographicWidth(headWithEllipsis(s, mid)) <= width)
      low = mid;
    else
      high = mid - 1;
  }
  // A low of 0 was not measured: where nothing fits, or `width` is negative, the ellipsis stands
  // alone.
  return headWithEllipsis(s, low);
}

// Badge characters are measured in UTF-16 units, as the title's attribute ranges are.
bool isBadgeUnit(char32_t c) { return c == 0x25C7 || c == 0x2756 || c == 0xFE0E || c == 0xFFFC; }

// Splits plain runs so that every maximal run of badge characters is its own run(s).
std::vector<ui::TextRun> splitBadgeRuns(const ui::AttributedString& piece, std::vector<bool>& isBadge) {
  std::vector<ui::TextRun> out;
  for (const auto& run : piece.runs) {
    if (run.attachment) {
      out.push_back(run);
      isBadge.push_back(true);
      continue;
    }
    icu::UnicodeString u = icu::UnicodeString::fromUTF8(run.text);
    int32_t start = 0;
    auto flush = [&](int32_t end, bool badge) {
      if (end <= start) return;
      ui::TextRun r = run;
      r.width = -1;
      r.text.clear();
      icu::UnicodeString(u, start, end - start).toUTF8String(r.text);
      out.push_back(std::move(r));
      isBadge.push_back(badge);
      start = end;
    };
    bool cur = false;
    for (int32_t i = 0; i < u.length();) {
      UChar32 c = u.char32At(i);
      bool b = isBadgeUnit(static_cast<char32_t>(c));
      // "ab" followed by U+25C7 and "c" gives three runs flagged false, true, false. At the start
      // of a piece there is nothing to flush, and the character only sets `cur`.
      if (i > start && b != cur) flush(i, cur);
      cur = b;
      i += U16_LENGTH(c);
    }
    flush(u.length(), cur);
  }
  return out;
}

}  // namespace

namespace {

std::filesystem::path defaultUserDataDir() {
  const char* data = std::getenv("XDG_DATA_HOME");
  if (data && *data) return std::filesystem::path(data) / "Zavo";
  const char* home = std::getenv("HOME");
  return std::filesystem::path(home && *home ? home : "/tmp") / ".local" / "share" / "Zavo";
}

std::unique_ptr<ui::Window> defaultWindow() {
  // Only a full QApplication gets a Qt window; with no application, or a lesser kind, the base
  // Window stands in.
  if (qobject_cast<QApplication*>(QCoreApplication::instance())) return ui::makeQtWindow();
  return std::make_unique<ui::Window>();
}

// One worker for every panel's skin pictures; never destroyed, so a decode still running at
// exit holds up nobody.
platform::SerialQueue& skinQueue() {
  static auto* queue = new platform::SerialQueue("zavo.panel.skin");
  return *queue;
}

std::vector<ui::Screen> defaultScreens() {
  auto list = ui::screens();
  // One huge screen at scale 1 stands in for an empty list; without a frame to match, screenIndex
  // would find nothing and show would hide the panel each time.
  if (list.empty()) list.push_back({{0, 0, 32768, 32768}, {0, 0, 32768, 32768}, 1});
  return list;
}

}  // namespace

CandidatePanel::CandidatePanel() : CandidatePanel(Environment{defaultUserDataDir(), nullptr, nullptr}) {}

CandidatePanel::CandidatePanel(Environment env)
    : userDataDir_(std::move(env.userDataDir)),
      window_(env.window ? std::move(env.window) : defaultWindow()),
      screens_(env.screens ? std::move(env.screens) : std::function<std::vector<ui::Screen>()>(defaultScreens)) {
  // The order below matters: configure reads the theme while buildViews runs, applySkin writes to
  // the widget view, resolveTheme looks at the background image loadSkin may already have set, and
  // applyThemeChrome needs both theme and views.
  settings_ = AppearanceSettings::loadOrDefault(userDataDir_);
  theme_ = std::make_unique<ResolvedTheme>(settings_);
  window_->setFrame({0, 0, 1, 1});
  window_->setHasShadow(true);
  buildViews();
  loadSkin(settings_, userDataDir_);
  resolveTheme();
  applyThemeChrome();
}

CandidatePanel::~CandidatePanel() = default;

void CandidatePanel::buildViews() {
  auto mk = [](const char* name) { return ui::View::make(name); };
  v_.container = window_->content();
  v_.panelShadow = mk("panelShadow");
  v_.panelShadow->passthrough = true;
  v_.highlightShadowView = mk("highlightShadow");
  v_.highlightShadowView->passthrough = true;
  v_.background = mk("background");
  v_.baseFill = mk("baseFill");
  v_.backgroundArt = mk("backgroundArt");
  v_.borderView = mk("border");
  v_.borderView->passthrough = true;
  v_.borderShape = ui::Layer::make("borderShape");
  v_.widgetView = mk("widget");
  v_.frameView = std::make_shared<SkinFrameView>();
  v_.frameView->name = "frame";
  v_.list = mk("list");
  // The strip can be wider than the list and is scrolled by moving the list's bounds origin, so
  // what lies outside has to be clipped.
  v_.list->layer->masksToBounds = true;
  v_.document = mk("document");
  v_.document->flipped = true;
  v_.previous = mk("previous");
  v_.next = mk("next");
  v_.notice = mk("notice");
  v_.notice->passthrough = true;

  // Shadow, frame and widget are siblings of the background, not children: they reach past the
  // body, and the background layer clips to its bounds.
  v_.container->addSubview(v_.panelShadow);
  v_.container->addSubview(v_.background);
  v_.container->addSubview(v_.frameView);
  v_.container->addSubview(v_.widgetView);
  v_.background->addSubview(v_.baseFill);
  v_.background->addSubview(v_.backgroundArt);
  v_.background->addSubview(v_.highlightShadowView);
  v_.background->addSubview(v_.list);
  v_.list->addSubview(v_.document);
  v_.panelShadow->hidden = true;
  v_.highlightShadowView->hidden = true;
  v_.widgetView->hidden = true;
  configure(*v_.previous, "‹", "上一页", [this] { previousPage(); });
  configure(*v_.next, "›", "下一页", [this] { nextPage(); });
  v_.background->addSubview(v_.notice);
  v_.background->addSubview(v_.borderView);
  v_.borderShape->path.reset();
  v_.borderView->layer->addSublayer(v_.borderShape);
}

// Also adds the button to the background. It needs the theme to exist and the view to be held by a
// shared_ptr already, since shared_from_this throws otherwise.
void CandidatePanel::configure(ui::View& button, const std::string& title, const std::string& label,
                               std::function<void()> action) {
  button.accessibilityLabel = label;
  button.onClick = [action = std::move(action)](ui::View&) { action(); };
  button.layer->text = ui::AttributedString{{ui::TextRun::plain(title, ui::systemFont(14, 500), theme_->labelColor)}};
  button.layer->textAlign = ui::TextAlign::center;
  v_.background->addSubview(std::static_pointer_cast<ui::View>(button.shared_from_this()));
}

double CandidatePanel::screenScale() const { return scale_; }

// Calling it again with the same content and size lays nothing out anew; it moves the window and
// swaps the callback. It hides the panel when the anchor belongs to no screen, or when there is
// neither a row nor a message.
void CandidatePanel::show(const std::optional<CandidatePage>& page, const std::optional<std::string>& message,
                          const ui::Rect& anchor, int hostLevel, ActionCallback onAction) {
  auto interval = signposter().begin("panel_render");
  ++shows_;
  std::vector<ui::Screen> screens = screens_();
  std::vector<ui::Rect> frames;
  for (const auto& s : screens) frames.push_back(s.frame);
  // frames mirrors screens entry for entry, so the index holds for both.
  auto index = PanelPlacement::screenIndex(anchor, frames);
  if (!index) {
    hide();
    return;
  }
  const ui::Screen& screen = screens[*index];
  placement_ = Placement{anchor, hostLevel};
  onAction_ = std::move(onAction);

  // Content
  bool relayout = false;
  static const std::vector<CandidatePage::Row> kNoRows;
  // A new theme changes fonts and padding, so every width has to be measured again even if the
  // page is the same.
  if (renderedThemeVersion_ != themeVersion_) {
    rebuildRows(page ? page->rows : kNoRows);
    relayout = true;
  } else {
    // Compared with the last page before page_ is replaced. Moving the highlight from 0 to 1 sets
    // `changed` but not `rowsDiffer`: the titles are redone, while the widths stay, as rebuildRows
    // measures them unselected.
    bool changed = page != page_ || message != noticeText_;
    bool rowsDiffer = (page.has_value() != page_.has_value()) || (page && page->rows != page_->rows);
    bool numbersDiffer = (page.has_value() != page_.has_value()) || (page && page->number != page_->number);
    if (rowsDiffer || numbersDiffer) rebuildRows(page ? page->rows : kNoRows);
    relayout = changed;
  }
  if (relayout) {
    renderedThemeVersion_ = themeVersion_;
    page_ = page;
    noticeText_ = message;
    // Reads page_, so it comes after the assignment. itemCap_ is still the one of the previous
    // show here; layoutContents later redoes the titles whose cut it changes.
    refreshHighlight(page ? std::optional<int64_t>(page->highlighted) : std::nullopt);
  }

  bool hasRows = activeButtonCount_ >= 1;
  // Nothing to show is never drawn as an empty panel.
  if (!hasRows && !message) {
    hide();
    return;
  }
  bool standalone = !hasRows && message.has_value();
  bool singleCharacter = standalone && graphemeCount(*message) == 1;
  const ResolvedTheme& t = *theme_;
  bool pagination = t.showPagination && page && (page->number > 0 || !page->last);
  // Two arrows of 20 with 2 between them and 2 at the end take 44, and 2 more part them from the
  // list.
  double pagerWidth = pagination ? 46 : 0;
  QFont noticeFont = singleCharacter ? ui::systemFont(15, 600) : standalone ? ui::systemFont(13, 500) : t.commentFont;
  double standaloneWidth = 22, inlineWidth = 0, noticeHeight = 0;
  if (message) {
    double textWidth = ui::typographicWidth(*message, noticeFont);
    standaloneWidth = std::ceil(textWidth) + 22;
    inlineWidth = std::ceil(textWidth) + 8;
    noticeHeight = singleCharacter ? 22 : 18;
  }
  double contentHeight = noticeHeight;
  if (hasRows) contentHeight += t.itemHeight + (noticeHeight > 0 ? 2 : 0);
  double width, height;
  if (singleCharacter) {
    width = height = 32;
  } else if (standalone) {
    width = std::max(standaloneWidth, 32.0);
    height = 32;
  } else {
    width = std::max(std::max(inlineWidth, pagerWidth + totalItemsWidth_) + 2 * t.padX, 60.0);
    height = std::max(t.itemHeight + 2 * t.padY, contentHeight + 2 * t.padY);
  }

  auto& body = *v_.background->layer;
  body.cornerRadius = standalone ? 7 : t.cornerRadius;
  // The window system draws no shadow around the panel here, and one of our own needs a
  // compositor: a panel that asked for a shadow and has no border of its own gets a hairline
  // edge instead, or a white panel vanishes on a white page.
  const auto sides = borderSides(settings_);
  const bool ownBorder = std::any_of(sides.begin(), sides.end(), [](double w) { return w > 0; });
  const bool shadowDrawn = t.shadowMode == PanelShadowMode::custom && t.panelShadow.color.a > 0 && window_->composited();
  const bool edge = standalone || (t.shadowMode != PanelShadowMode::none && !shadowDrawn && !ownBorder);
  body.borderWidth = edge ? 1 : 0;
  if (edge)
    body.borderColor = t.textColor.withAlpha(0.18);
  else
    body.borderColor.reset();

  // Position
  ui::Rect visible = screen.visibleFrame.insetBy(6, 6);
  double scale = std::max(screen.scale, 1.0);
  scale_ = scale;
  width = std::min(visible.width, width);
  height = std::min(visible.height, height);
  // What the widget and the frame draw beyond the body's top and bottom edges: the caret's
  // line stays clear of it too, or a skin's decoration hides the text right of the caret.
  // Left and right of the body they stay on the screen too (above and below, the caret's line
  // comes first).
  double overTop = 0, underBottom = 0, overLeft = 0, overRight = 0;
  // Reads width and height by reference, so it is run again after a change to either. With a width
  // of 200, a widget 50 wide, anchor 1 and widgetX 10, left is 160 and 10 points stick out on the
  // right.
  auto measureOverhang = [&] {
    overTop = underBottom = overLeft = overRight = 0;
    if (hasRows && widget_) {
      ui::Size ws = SkinImages::widgetSize(*widget_, settings_.widgetSize);
      overTop = std::max(overTop, settings_.widgetY + ws.height);
      double left = settings_.widgetX + settings_.widgetAnchor * (width - ws.width);
      overLeft = std::max(overLeft, -left);
      overRight = std::max(overRight, left + ws.width - width);
    }
    if (!standalone && v_.frameView->style) {
      ui::Rect box = v_.frameView->style->canvas({0, 0, width, height}, framePieces_).integral();
      overTop = std::max(overTop, box.maxY() - height);
      underBottom = std::max(underBottom, -box.minY());
      overLeft = std::max(overLeft, -box.minX());
      overRight = std::max(overRight, box.maxX() - width);
    }
  };
  measureOverhang();
  // On a screen narrower than the panel with its decoration, the body gives up the width the
  // decoration needs, so that the skin stays whole on the screen.
  if (width + overLeft + overRight > visible.width) {
    width = std::max(1.0, std::floor(visible.width - overLeft - overRight));
    measureOverhang();
  }
  // Candidates that do not fit in one line then take as many as they need, the page arrows
  // after the last of them, so that each stays in the body; a page taller than the screen
  // even so keeps one line, which scrolls.
  const double fullList = std::max(width - 2 * t.padX, 0.0);
  flow_ = hasRows ? flow(fullList, pagerWidth) : Flow{};
  if (flow_.lines > 1) {
    const double tall = height + (flow_.lines - 1) * (t.itemHeight + kLineGap);
    if (tall + overTop + underBottom <= visible.height) {
      height = tall;
      measureOverhang();
    } else {
      flow_ = Flow{};
    }
  }
  // No candidate is wider than the list it is in: one line keeps the arrows' room at its end.
  itemCap_ = flow_.lines > 1 ? fullList : std::max(fullList - pagerWidth, 0.0);
  double x = std::min(std::max(anchor.minX(), visible.minX() + overLeft), visible.maxX() - overRight - width);
  x = std::max(x, visible.minX());  // where not all fits, the body does
  // y is the body's bottom edge, so going below the caret takes off the gap of 4, the decoration
  // above the body and the whole height.
  double below = anchor.minY() - 4 - overTop - height;
  double y;
  // Below is kept when it fits, or when it has at least as much room as above. With a visible area
  // from 6 to 1074, a caret from 30 to 50 and an undecorated body 40 high, below would be -14, the
  // rooms are 20 and 1020, and the body goes to 54.
  if (below - underBottom >= visible.minY())
    y = below;
  else if (anchor.minY() - 4 - visible.minY() >= visible.maxY() - (anchor.maxY() + 4))
    y = below;
  else
    y = anchor.maxY() + 4 + underBottom;
  x = roundToPixels(x, scale);
  // The decoration above and below the body stays on the screen too, where it fits.
  y = std::min(visible.maxY() - overTop - height, std::max(y, visible.minY() + underBottom));
  // Clamped last by the body alone, so where body and decoration do not both fit, the body wins.
  y = roundToPixels(std::min(visible.maxY() - height, std::max(y, visible.minY())), scale);
  ui::Rect panelRect{x, y, width, height};
  panelRect_ = panelRect;

  std::optional<ui::Rect> widgetRect;
  if (hasRows && widget_) {
    ui::Size ws = SkinImages::widgetSize(*widget_, settings_.widgetSize);
    // The same placement measureOverhang reckoned with, now in screen coordinates; the two have to
    // change together.
    double wx = panelRect.minX() + settings_.widgetX + settings_.widgetAnchor * panelRect.width -
                settings_.widgetAnchor * ws.width;
    double wy = panelRect.maxY() + settings_.widgetY;
    widgetRect = ui::Rect{roundToPixels(wx, scale), roundToPixels(wy, scale), ws.width, ws.height};
  }
  ui::Rect canvas{0, 0, width, height};
  if (!standalone && v_.frameView->style)
    canvas = v_.frameView->style->canvas({0, 0, width, height}, framePieces_).integral();
  ui::Rect canvasOnScreen = canvas.offsetBy(panelRect.x, panelRect.y);

  ui::Rect windowRect = canvasOnScreen;
  if (widgetRect) windowRect = windowRect.united(*widgetRect);
  // Without a compositor the shadow's margin would be an opaque band over the text being
  // typed: the window then holds only the panel itself.
  bool customShadow = t.shadowMode == PanelShadowMode::custom && t.panelShadow.color.a > 0 &&
                      window_->composited();
  if (customShadow) {
    // A radius of 8 and a spread of 2 give a margin of 19 points on each side, so that the blur is
    // not cut off at the window's edge.
    double grow = 2 * t.panelShadow.radius + t.panelShadow.spread + 1;
    ui::Rect shadowRect =
        panelRect.insetBy(-grow, -grow).offsetBy(t.panelShadow.offset.width, t.panelShadow.offset.height);
    windowRect = windowRect.united(shadowRect).integral();
  }

  // A host level at the top of the range stays there instead of overflowing.
  int64_t level = std::max<int64_t>(static_cast<int64_t>(hostLevel) + 1, ui::kPopUpMenuWindowLevel);
  int wanted = static_cast<int>(std::min<int64_t>(level, INT_MAX));
  if (wanted != window_->level()) window_->setLevel(wanted);

  if (!(window_->frame() == windowRect)) window_->setFrame(windowRect);
  ui::Rect bodyFrame = panelRect.offsetBy(-windowRect.x, -windowRect.y);
  // Taken before the frame is set, as afterwards the sizes would agree.
  bool bodySizeChanged = !(v_.background->frame().size() == bodyFrame.size());
  if (!(v_.background->frame() == bodyFrame)) v_.background->setFrame(bodyFrame);

  v_.panelShadow->hidden = !customShadow;
  if (customShadow) {
    v_.panelShadow->setFrame(bodyFrame);
    t.panelShadow.apply(v_.panelShadow->layer.get(), {width, height}, standalone ? 7 : t.cornerRadius);
  }

  // The body as the frame view sees it: a canvas of {-10, -5, 220, 50} around a 200 by 40 body
  // puts it at (10, 5).
  ui::Rect bodyInFrame = ui::Rect{0, 0, width, height}.offsetBy(-canvas.x, -canvas.y);
  if (!v_.frameView->panelRect || !(*v_.frameView->panelRect == bodyInFrame)) v_.frameView->panelRect = bodyInFrame;
  ui::Rect frameViewFrame = canvasOnScreen.offsetBy(-windowRect.x, -windowRect.y);
  if (!(v_.frameView->frame() == frameViewFrame)) v_.frameView->setFrame(frameViewFrame);
  v_.frameView->hidden = standalone || framePieces_.empty();
  v_.frameView->layout(scale);

  v_.widgetView->hidden = !widgetRect;
  if (widgetRect) v_.widgetView->setFrame(widgetRect->offsetBy(-windowRect.x, -windowRect.y));

  if (relayout || bodySizeChanged) {
    layoutContents({width, height}, hasRows, standalone, noticeFont, noticeHeight, pagination, pagerWidth);
    // Brings the highlighted button into the list. With a list 200 wide and a button from 180 to
    // 240, ox moves from 0 to 40; a button left of the view pulls ox back to its left edge.
    if (relayout && page_ && page_->highlighted >= 0 && page_->highlighted < activeButtonCount_) {
      const ui::Rect& f = v_.buttons[static_cast<size_t>(page_->highlighted)]->frame();
      double listWidth = v_.list->frame().width;
      double ox = v_.list->boundsOrigin.x;
      if (f.minX() < ox) ox = f.minX();
      if (f.maxX() > ox + listWidth) ox = f.maxX() - listWidth;
      ox = std::clamp(ox, 0.0, std::max(0.0, v_.document->frame().width - listWidth));
      v_.list->boundsOrigin.x = ox;
      // layoutContents placed the shadow before this scroll.
      updateHighlightShadow();
    }
  }

  // With no page there is nothing to click, so a mere notice lets the mouse through to what lies
  // under it.
  window_->setIgnoresMouseEvents(!page_.has_value());
  if (relayout && hasRows) logCandidateCentres(windowRect);
  bool moving = (widgetRect && widget_->frames.size() > 1) || (backgroundImage_ && settings_.backgroundScroll);
  if (moving != window_->animating()) window_->setAnimating(moving);
  if (!window_->isVisible()) window_->orderFront();
  if (widgetRect || !framePieces_.empty()) window_->invalidateShadow();
  window_->setNeedsDisplay();
}

// Where each candidate takes its click, in X screen coordinates: a click that does nothing can
// be told from one that missed.
void CandidatePanel::logCandidateCentres(const ui::Rect& windowRect) const {
  std::string centres;
  for (int i = 0; i < activeButtonCount_; ++i) {
    const ui::View& b = *v_.buttons[static_cast<size_t>(i)];
    ui::Rect r = b.convert(b.bounds(), nullptr).offsetBy(windowRect.x, windowRect.y);
    int x, y, w, h;
    ui::toQtGlobal(r, x, y, w, h);
    centres += (centres.empty() ? "" : " ") + std::to_string(x + w / 2) + "," + std::to_string(y + h / 2);
  }
  panelLog().debug("candidates at %s", centres.c_str());
}

// Drops the state of the last show. Without page_ and noticeText_ the next show sees a difference
// and rebuilds, and without placement_ and onAction_ refreshAppearance does not bring the panel
// back.
void CandidatePanel::hide() {
  window_->orderOut();
  window_->setAnimating(false);
  placement_.reset();
  onAction_ = nullptr;
  if (page_) rebuildRows({});
  page_.reset();
  noticeText_.reset();
  v_.notice->layer->text = {};
}

void CandidatePanel::reloadAppearance(const std::filesystem::path& dir) {
  AppearanceSettings next = AppearanceSettings::loadOrDefault(dir);
  if (next == settings_) return;
  // Compared before settings_ is replaced. A changed colour alone does not count, so it does not
  // cause the pictures to be decoded again.
  bool skinChanged = skinFields(next) != skinFields(settings_);
  settings_ = next;
  // settings_ has to hold the new values by now, because applySkin reads the widget flags from it.
  if (skinChanged) loadSkin(settings_, dir);
  refreshAppearance();
}

void CandidatePanel::refreshAppearance() {
  resolveTheme();
  // Counted up even while the panel is hidden, so that the next show measures its rows with the
  // new theme.
  ++themeVersion_;
  applyThemeChrome();
  if (window_->isVisible() && placement_ && onAction_) {
    // Copies, because show takes references and writes or resets these very members on its way.
    auto page = page_;
    auto message = noticeText_;
    auto placement = *placement_;
    auto callback = onAction_;
    show(page, message, placement.anchor, placement.hostLevel, callback);
  }
}

void CandidatePanel::choose(ui::View& sender) {
  int tag = sender.tag;
  // A button beyond the current page, or a view that merely carries a matching tag, is ignored.
  // Tags are zero-based; the log counts from 1.
  if (tag < 0 || tag >= activeButtonCount_ || v_.buttons[static_cast<size_t>(tag)].get() != &sender) return;
  panelLog().debug("candidate %d clicked", tag + 1);
  if (onAction_) onAction_(Select{tag});
}

// The page does not turn here: page_ changes only in show and hide, so the new page has to come
// through show.
void CandidatePanel::previousPage() {
  if (onAction_) onAction_(Previous{});
}

void CandidatePanel::nextPage() {
  if (onAction_) onAction_(Next{});
}

void CandidatePanel::scrollList(double x) {
  v_.list->boundsOrigin.x = x;
  updateHighlightShadow();
  window_->setNeedsDisplay();
}

// ---------------------------------------------------------------- strip

CandidatePanel::Flow CandidatePanel::flow(double listWidth, double pagerWidth) const {
  // Widths are whole points or close to it; a sum that differs in its last bits still fits.
  constexpr double kSlack = 1e-6;
  // In a list of 200 with spacing 10, widths of 90, 90 and 60 break before the third, since it
  // would start at 200. The last line then ends at 60, and a pager of 46 fits after it: two lines,
  // pagerLine 1, pagerX 60.
  Flow out;
  double x = 0, end = 0;
  for (const double whole : itemWidths_) {
    const double w = std::min(whole, listWidth);  // a wider one is elided to the list's width
    // The first item of a line does not wrap, or an item as wide as the list would leave an empty
    // line before it.
    if (x > 0 && x + w > listWidth + kSlack) {
      ++out.lines;
      x = 0;
    }
    end = x + w;
    x = end + theme_->itemSpacing;
  }
  // Arrows that do not fit behind the last item get a line of their own and start at its left
  // edge.
  if (pagerWidth > 0 && end > 0 && end + pagerWidth > listWidth + kSlack) {
    ++out.lines;
    end = 0;
  }
  out.pagerLine = out.lines - 1;
  out.pagerX = end;
  return out;
}

// Buttons are kept and reused, and the pool never shrinks; those past the page are emptied and
// hidden. Afterwards itemWidths_ has one entry per row, which flow, refreshHighlight and
// layoutContents rely on.
void CandidatePanel::rebuildRows(const std::vector<CandidatePage::Row>& rows) {
  ++rebuilds_;
  itemWidths_.clear();
  totalItemsWidth_ = 0;
  const ResolvedTheme& t = *theme_;
  while (v_.buttons.size() < rows.size()) {
    auto b = ui::View::make("candidate");
    b->tag = static_cast<int>(v_.buttons.size());
    b->layer->textAlign = ui::TextAlign::center;
    b->layer->cornerRadius = t.cornerRadius;
    b->onClick = [this](ui::View& sender) { choose(sender); };
    v_.document->addSubview(b);
    v_.buttons.push_back(b);
  }
  activeButtonCount_ = static_cast<int>(rows.size());
  for (size_t i = 0; i < v_.buttons.size(); ++i) {
    auto& b = *v_.buttons[i];
    if (i < rows.size()) {
      b.hidden = false;
      b.layer->cornerRadius = t.cornerRadius;
      // Measured unselected and rounded up, with the padding included; title takes that padding
      // off again when it cuts.
      double w = std::ceil(ui::typographicWidth(rowTitle(rows[i], i, false))) + t.itemPaddingX;
      itemWidths_.push_back(w);
      totalItemsWidth_ += w;
    } else {
      b.hidden = true;
      b.layer->text = {};
      b.layer->backgroundColor.reset();
      b.accessibilitySelected = false;
    }
  }
  // Only gaps between items count: three of 40 with a spacing of 6 make 132.
  if (rows.size() > 1) totalItemsWidth_ += t.itemSpacing * static_cast<double>(rows.size() - 1);
}

// Puts together label, text and the visible part of the comment, in that order. A row without a
// label gets its place counted from 1. Nothing is cut here; title does that.
ui::AttributedString CandidatePanel::rowTitle(const CandidatePage::Row& row, size_t index, bool selected) const {
  const ResolvedTheme& t = *theme_;
  ui::AttributedString out;
  std::string label = row.label ? *row.label : std::to_string(index + 1);
  ui::TextRun labelRun = ui::TextRun::plain(label + " ", t.labelFont, selected ? t.highlightLabelColor : t.labelColor);
  labelRun.baselineOffset = 1;
  out.runs.push_back(std::move(labelRun));
  out.runs.push_back(ui::TextRun::plain(row.text, selected ? t.highlightTextFont : t.textFont,
                                        selected ? t.highlightTextColor : t.textColor));
  if (!row.comment) return out;
  auto visible = BadgeGlyph::visibleComment(*row.comment, t.showCommentText, t.showModelBadge,
                                            BadgeGlyph::customMarks());
  if (!visible) return out;
  ui::Color color = selected ? t.highlightCommentColor : t.commentColor;
  QFont badgeFont = t.commentFont;
  if (t.badgeScale != 1) badgeFont.setPointSizeF(ui::pointSize(t.commentFont) * t.badgeScale);
  // The leading space parts the comment from the text and means the piece never starts with a
  // badge.
  ui::AttributedString piece = BadgeGlyph::combined(" " + *visible, t.commentFont, badgeFont, color);
  if (t.badgeOffset == ui::Point{0, 0} && t.badgeScale == 1) {
    for (auto& r : piece.runs) out.runs.push_back(std::move(r));
    return out;
  }
  // Scaling moves the diamond's middle; the difference lifts or lowers the badge until both
  // middles meet. Middles of 5 at full size and 4 when scaled give a shift of 1.
  double shift = 0;
  if (t.badgeScale != 1)
    shift = BadgeGlyph::diamondBox(t.commentFont).midY() - BadgeGlyph::diamondBox(badgeFont).midY();
  std::vector<bool> isBadge;
  std::vector<ui::TextRun> runs = splitBadgeRuns(piece, isBadge);
  bool kerned = false;
  for (size_t i = 0; i < runs.size(); ++i) {
    if (!isBadge[i]) continue;
    runs[i].baselineOffset = t.badgeOffset.y + shift;
    if (t.badgeScale != 1 && !runs[i].attachment) runs[i].font = badgeFont;
    bool startsRun = i == 0 || !isBadge[i - 1];
    // the first badge run past position 0 moves away from the text by the x offset
    if (startsRun && i > 0 && !kerned) {
      ui::TextRun& before = runs[i - 1];
      icu::UnicodeString u = icu::UnicodeString::fromUTF8(before.text);
      // The gap is set as kern on the last code point alone, so that the rest of the run keeps its
      // spacing: "abc" becomes "ab" and a "c" with the kern.
      int32_t lastStart = u.moveIndex32(u.length(), -1);
      if (lastStart > 0) {
        ui::TextRun last = before;
        last.text.clear();
        icu::UnicodeString(u, lastStart).toUTF8String(last.text);
        std::string head;
        icu::UnicodeString(u, 0, lastStart).toUTF8String(head);
        before.text = head;
        before.width = last.width = -1;
        last.kern = t.badgeOffset.x;
        // `before` must not be used from here on, as the insert may move the storage. isBadge gets
        // its entry at the same place to stay in step.
        runs.insert(runs.begin() + static_cast<long>(i), std::move(last));
        isBadge.insert(isBadge.begin() + static_cast<long>(i), false);
        ++i;
      } else {
        before.kern = t.badgeOffset.x;
      }
      kerned = true;
    } else if (startsRun) {
      kerned = true;
    }
  }
  for (auto& r : runs) out.runs.push_back(std::move(r));
  return out;
}

ui::AttributedString CandidatePanel::title(size_t index, bool selected) const {
  ui::AttributedString whole = rowTitle(page_->rows[index], index, selected);
  if (itemCap_ < 0 || index >= itemWidths_.size() || itemWidths_[index] <= itemCap_) return whole;
  // itemWidths_ and itemCap_ include the padding, the text does not: a cap of 100 with a padding
  // of 12 leaves 88 for it.
  return elided(whole, itemCap_ - theme_->itemPaddingX);
}

// Goes through every row, so the old highlight is cleared along with setting the new one; -1 or no
// value selects none.
void CandidatePanel::refreshHighlight(std::optional<int64_t> highlighted) {
  if (!page_) return;
  const ResolvedTheme& t = *theme_;
  for (int i = 0; i < activeButtonCount_ && static_cast<size_t>(i) < page_->rows.size(); ++i) {
    bool selected = highlighted && *highlighted == i;
    auto& b = *v_.buttons[static_cast<size_t>(i)];
    b.layer->text = title(static_cast<size_t>(i), selected);
    if (elided_.size() <= static_cast<size_t>(i)) elided_.resize(static_cast<size_t>(i) + 1, false);
    // Remembered so that layoutContents can give a title back its full length once the cap grows.
    elided_[static_cast<size_t>(i)] = itemCap_ >= 0 && itemWidths_[static_cast<size_t>(i)] > itemCap_;
    if (selected)
      b.layer->backgroundColor = t.highlightBackground;
    else
      b.layer->backgroundColor.reset();
    b.accessibilitySelected = selected;
  }
}

// Expects show to have set flow_ and itemCap_ for this size. The notice, if there is one, lies at
// the bottom with the list above it; the highlight shadow comes last, since it reads the frames of
// both list and buttons.
void CandidatePanel::layoutContents(ui::Size size, bool hasRows, bool standalone, const QFont& noticeFont,
                                    double noticeHeight, bool pagination, double pagerWidth) {
  ++layouts_;
  const ResolvedTheme& t = *theme_;
  double width = size.width, height = size.height;
  ui::Rect whole{0, 0, width, height};
  v_.baseFill->setFrame(whole);
  v_.backgroundArt->setFrame(whole);
  v_.borderView->setFrame(whole);
  layoutBackgroundArt();
  updateBorder(size, standalone);

  double listY = noticeHeight > 0 ? t.padY + noticeHeight + (hasRows ? 2 : 0) : t.padY;
  const int lines = hasRows ? flow_.lines : 1;
  // In one line the arrows keep the right end; in more they follow the last candidate.
  double listWidth = std::max(width - 2 * t.padX - (lines > 1 ? 0 : pagerWidth), 0.0);
  double rowHeight = hasRows ? lines * t.itemHeight + (lines - 1) * kLineGap : 0;
  v_.list->setFrame({t.padX, listY, listWidth, rowHeight});
  double x = 0, y = 0;
  for (int i = 0; i < activeButtonCount_; ++i) {
    const size_t at = static_cast<size_t>(i);
    const double w = std::min(itemWidths_[at], itemCap_);
    if (lines > 1 && x > 0 && x + w > listWidth) {
      x = 0;
      y += t.itemHeight + kLineGap;
    }
    ui::View& b = *v_.buttons[at];
    b.setFrame({x, y, w, t.itemHeight});
    // the title fits its button: elided where the button is cut to the list's width, whole
    // again where it no longer is
    if (elided_.size() <= at) elided_.resize(at + 1, false);
    const bool cut = itemWidths_[at] > itemCap_;
    if (page_ && at < page_->rows.size() && (cut || elided_[at])) {
      b.layer->text = title(at, b.accessibilitySelected);
      elided_[at] = cut;
    }
    x += w + t.itemSpacing;
  }
  const double used = activeButtonCount_ > 0 ? x - t.itemSpacing : 0;
  // In one line the strip may be wider than the list, which is what makes it scroll.
  v_.document->setFrame({0, 0, lines > 1 ? listWidth : std::max(listWidth, used), rowHeight});
  // The body's coordinates run bottom-up, the lines top-down.
  const int pagerLine = lines > 1 ? flow_.pagerLine : 0;
  // Centres the 22-point arrows in their line: one line of 24 on a listY of 4 gives 5.
  double buttonY = listY + rowHeight - (pagerLine + 1) * t.itemHeight - pagerLine * kLineGap + (t.itemHeight - 22) * 0.5;
  double pagerX = lines > 1 ? t.padX + flow_.pagerX + pagerWidth - 44 : width - t.padX - 44;
  v_.previous->setFrame({pagerX, buttonY, 20, 22});
  v_.next->setFrame({pagerX + 22, buttonY, 20, 22});
  v_.previous->hidden = v_.next->hidden = !pagination;
  v_.previous->enabled = page_ && page_->number > 0;
  v_.next->enabled = page_ && !page_->last;
  for (auto* b : {v_.previous.get(), v_.next.get()})
    for (auto& r : b->layer->text.runs) r.color = t.labelColor.withAlpha(b->enabled ? 1 : 0.35);

  auto& notice = *v_.notice;
  ui::TextRun run = ui::TextRun::plain(noticeText_.value_or(""), noticeFont, standalone ? t.textColor : t.commentColor);
  notice.layer->text = run.text.empty() ? ui::AttributedString{} : ui::AttributedString{{run}};
  if (standalone) {
    notice.layer->textAlign = ui::TextAlign::center;
    notice.setFrame({0, std::floor((height - noticeHeight) * 0.5) - 1, width, noticeHeight});
  } else {
    notice.layer->textAlign = ui::TextAlign::left;
    notice.setFrame({t.padX + 4, t.padY, std::max(width - 2 * t.padX - 8, 0.0), noticeHeight});
  }
  notice.hidden = !noticeText_;
  updateHighlightShadow();
}

void CandidatePanel::updateHighlightShadow() {
  const ResolvedTheme& t = *theme_;
  auto& view = *v_.highlightShadowView;
  if (t.highlightShadow && page_ && page_->highlighted >= 0 && page_->highlighted < activeButtonCount_ &&
      !v_.list->frame().isEmpty()) {
    auto& button = *v_.buttons[static_cast<size_t>(page_->highlighted)];
    // The shadow view is not inside the list, so the list does not clip it; the button's rectangle
    // is cut to the list by hand, and a button scrolled out of sight hides the shadow.
    ui::Rect inBody = button.convert({0, 0, button.frame().width, button.frame().height}, v_.background.get());
    ui::Rect visible = inBody.intersection(v_.list->frame());
    if (visible.isEmpty()) {
      view.hidden = true;
      return;
    }
    view.setFrame(visible);
    t.highlightShadow->apply(view.layer.get(), visible.size(), t.cornerRadius);
    view.hidden = false;
    return;
  }
  view.hidden = true;
}

// ---------------------------------------------------------------- chrome

void CandidatePanel::applyThemeChrome() {
  const ResolvedTheme& t = *theme_;
  window_->setHasShadow(t.shadowMode == PanelShadowMode::system);
  v_.baseFill->layer->backgroundColor = t.panelBackground;
  v_.frameView->pieces = framePieces_;
  v_.frameView->dirty = true;
  SkinFrame::Style style(settings_);
  if (!v_.frameView->style || !(*v_.frameView->style == style)) {
    v_.frameView->style = style;
    v_.frameView->dirty = true;
  }
  // showingNotice_ still holds what the last layout passed, so a notice does not gain a border
  // here.
  updateBorder(v_.background->frame().size(), showingNotice_);
  layoutBackgroundArt();
  v_.backgroundArt->hidden = !backgroundImage_;
  v_.background->layer->cornerRadius = t.cornerRadius;
  v_.background->layer->masksToBounds = true;
  for (auto* b : {v_.previous.get(), v_.next.get()})
    for (auto& r : b->layer->text.runs) r.color = t.labelColor;
  for (auto& r : v_.notice->layer->text.runs) {
    r.font = t.commentFont;
    r.color = t.commentColor;
    r.width = -1;
  }
  for (auto& b : v_.buttons) b->layer->cornerRadius = t.cornerRadius;
}

void CandidatePanel::updateBorder(ui::Size size, bool standalone) {
  showingNotice_ = standalone;
  const AppearanceSettings& s = settings_;
  auto& shape = *v_.borderShape;
  shape.frame = {0, 0, size.width, size.height};
  shape.fillColor = AppearanceSettings::nsColor(s.borderColorHex, {0.83, 0.83, 0.83, 1});
  shape.path.reset();
  if (standalone) return;
  const auto [top, right, bottom, left] = borderSides(s);
  double t = std::max({top, right, bottom, left});
  double w = size.width, h = size.height;
  if (!(t > 0) || !(w > 0) || !(h > 0)) return;
  double outer = std::min({s.cornerRadius, w / 2, h / 2});
  ui::Path path;
  // Even-odd filling leaves the inner rectangle open, so the two together make a ring.
  path.evenOdd = true;
  path.rects.push_back({{0, 0, w, h}, outer});
  // The y of the origin is the bottom side, as the body counts upwards. A 100 by 40 body with
  // sides 1, 2, 3, 4 from the top clockwise leaves {4, 3, 94, 36}.
  ui::Rect inner{left, bottom, w - left - right, h - top - bottom};
  // Borders that meet leave no hole, and the whole body is filled. An outer radius of 8 with a
  // widest side of 3 gives the hole a radius of 5, if it is large enough.
  if (inner.width > 0 && inner.height > 0)
    path.rects.push_back({inner, std::max(0.0, std::min({inner.width / 2, inner.height / 2, outer - t}))});
  shape.path = path;
}

void CandidatePanel::layoutBackgroundArt() {
  SkinBackground::layout(backgroundImage_, *v_.backgroundArt->layer, v_.backgroundArt->frame().size(),
                         SkinBackground::Style::of(settings_), screenScale());
}

// The theme's colours depend on the background picture, so this has to run again after each
// applySkin.
void CandidatePanel::resolveTheme() {
  if (!backgroundImage_) {
    theme_ = std::make_unique<ResolvedTheme>(settings_);
    return;
  }
  const ui::Color panel = AppearanceSettings::nsColor(settings_.panelBackgroundHex, {1, 1, 1, 1});
  theme_ = std::make_unique<ResolvedTheme>(SkinBackground::readableOver(
      settings_, SkinBackground::backdrop(backgroundImage_, panel, SkinBackground::Style::of(settings_))));
}

// Without decorations or a main loop the result is applied before this returns. Otherwise it
// arrives later, and the posted step itself calls refreshAppearance; callers cannot count on new
// pictures right after the call.
void CandidatePanel::loadSkin(const AppearanceSettings& s, const std::filesystem::path& dir) {
  ++skinLoads_;
  // The plain counter is for the panel's loop, the atomic one for the worker, which skips a load
  // that a newer one has already replaced.
  const uint64_t generation = ++skinGeneration_;
  skinWanted_->store(generation);
  if (!s.decorationsEnabled || !platform::has_main_loop()) {
    applySkin(SkinImages::decorations(s, dir));
    skinApplied_ = generation;
    return;
  }
  // Until the new pictures come, the panel keeps drawing the ones it has.
  skinQueue().async([s, dir, generation, wanted = std::weak_ptr<std::atomic<uint64_t>>(skinWanted_), this] {
    if (auto w = wanted.lock(); !w || w->load() != generation) return;  // superseded before it began
    // Works on its own copies of settings and path and leaves `this` alone, since it runs off the
    // panel's loop.
    auto d = std::make_shared<SkinImages::Decorations>(SkinImages::decorations(s, dir));
    if (!platform::has_main_loop()) return;
    // The weak pointer expires with the panel's own reference, which is why it is tested before
    // skinGeneration_ is read through `this`.
    platform::main_loop().post([d, generation, wanted, this] {
      // A newer load supersedes this one; only the panel's loop touches the counters.
      if (wanted.expired() || generation != skinGeneration_) return;
      applySkin(std::move(*d));
      skinApplied_ = generation;
      // The theme depends on the background picture and the frame view on its pieces, so both are
      // redone, and a visible panel is shown again.
      refreshAppearance();
    });
  });
}

void CandidatePanel::applySkin(SkinImages::Decorations d) {
  backgroundImage_ = std::move(d.background);
  widget_ = std::move(d.widget);
  framePieces_ = std::move(d.frame);
  SkinImages::apply(widget_, *v_.widgetView->layer, settings_.widgetPixelated, settings_.widgetFlipped);
}

// Lists the settings whose change needs the pictures loaded again; the widget's size and place are
// not among them. With decorations off the list is empty, so changes to unused paths compare
// equal.
std::vector<std::string> CandidatePanel::skinFields(const AppearanceSettings& s) {
  if (!s.decorationsEnabled) return {};
  auto number = [](double v) {
    // shortest round-trip form, always with a fraction ("12.0")
    char buf[64];
    // Seventeen digits identify any finite double, so the loop ends with a form that reads back
    // the same: 12 fails at one digit (1e+01) and passes at two.
    for (int precision = 1; precision <= 17; ++precision) {
      std::snprintf(buf, sizeof buf, "%.*g", precision, v);
      if (std::strtod(buf, nullptr) == v) break;
    }
    std::string out = buf;
    // The "n" catches inf and nan, which take no fraction.
    if (out.find_first_of(".eEn") == std::string::npos) out += ".0";
    return out;
  };
  std::string slices = number(s.frameSliceTop) + "," + number(s.frameSliceRight) + "," +
                       number(s.frameSliceBottom) + "," + number(s.frameSliceLeft);
  std::string pieces;
  for (const auto& [k, v] : s.framePieces) {
    if (!pieces.empty()) pieces += ";";
    pieces += k + "=" + v;
  }
  return {s.backgroundImage, s.widgetImage, s.widgetPixelated ? "true" : "false",
          s.widgetFlipped ? "true" : "false", s.frameMode, s.frameImage, slices, pieces};
}

}  // namespace zavo::frontend

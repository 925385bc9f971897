/*
 * Runs the gallery page: filter chips, the card grid, the empty state, and dropping or reordering
 * themes. rebuild() is the centre; it merges installed and online themes, limits them to what is
 * prepared and hands them to the grid, which calls back into makeCard() for the widgets. prepare()
 * gets cards ready a page at a time and ends in another rebuild(), while cards coming on screen
 * ask for the next page. Changes in the library or the online gallery also lead to rebuild().
 * Reordering is a pointer drag followed through an application-wide event filter, while files
 * arrive as ordinary drops; draggingId_ tells the two apart.
 */
#include "settings/gallery/gallery_view.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDesktopServices>
#include <QDragEnterEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSettings>
#include <QTimer>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

#include "settings/gallery/gallery_cards.h"
#include "settings/gallery/gallery_grid.h"
#include "settings/gallery/gallery_mini_preview.h"
#include "settings/gallery/gallery_online_views.h"
#include "settings/gallery/localized.h"
#include "settings/gallery/theme_sheets.h"
#include "settings/gallery/theme_verification.h"
#include "settings/ui/app_appearance.h"
#include "settings/ui/symbols.h"
#include "settings/ui/form_section.h"
#include "settings/ui/widgets.h"

namespace zavo::settings {

namespace fs = std::filesystem;

namespace {

QString q(const std::string& s) { return QString::fromStdString(s); }

std::string emptyTitleFor(GalleryFilter f) {
  switch (f) {
    case GalleryFilter::official: return localized("还没有已验证的官方外观");
    case GalleryFilter::favorites: return localized("还没有收藏的外观");
    case GalleryFilter::imported: return localized("还没有导入的外观");
    case GalleryFilter::custom: return localized("还没有自制外观");
    case GalleryFilter::all: break;
  }
  return localized("还没有外观");
}

std::string emptySubtitleFor(GalleryFilter f) {
  switch (f) {
    case GalleryFilter::all: return localized("导入 ZIP 外观包，或把Ondrel绘境中调好的样式保存下来。");
    case GalleryFilter::official: return localized("从在线画廊下载的官方外观会显示在这里。");
    case GalleryFilter::favorites: return localized("点击卡片右上角的星标即可收藏常用外观。");
    case GalleryFilter::imported: return localized("导入的外观包会独立保存在本地，随时切换。");
    case GalleryFilter::custom: return localized("在Ondrel绘境调整好样式后，保存即可在此管理。");
  }
  return {};
}

}  // namespace

namespace {

bool darkPalette(const QPalette& p) { return p.color(QPalette::Window).lightness() < 128; }

QColor withAlpha(QColor c, double a) {
  c.setAlphaF(float(a));
  return c;
}

QFont scaledFont(double factor, QFont::Weight weight = QFont::Normal) {
  QFont f = QApplication::font();
  f.setPointSizeF(f.pointSizeF() * factor);
  f.setWeight(weight);
  return f;
}

// A filter chip: the title and its count on a capsule, filled with the accent while selected.
class FilterChip : public QPushButton {
 public:
  // The accent is a callback asked at each paint, so the chip follows an accent change without
  // being told the new colour.
  FilterChip(std::function<QColor()> accent, QWidget* parent = nullptr) : QPushButton(parent), accent_(std::move(accent)) {
    setCheckable(true);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  }
  // The painting uses the two parts separately; the joined text only keeps the button's own text
  // property meaningful. A new count can change the width, so the layout is told as well.
  void setParts(QString title, QString count) {
    title_ = std::move(title);
    count_ = std::move(count);
    setText(title_ + QStringLiteral(" ") + count_);
    updateGeometry();
    update();
  }
  QSize sizeHint() const override {
    QFontMetrics t(titleFont()), c(countFont());
    // 12 on each side and 4 between the parts, matching the offsets in paintEvent(): a title 40
    // wide and a count 10 wide need 40 + 4 + 10 + 24 = 78. The title is bolder while checked, so
    // the width depends on that state too.
    return {t.horizontalAdvance(title_) + 4 + c.horizontalAdvance(count_) + 24, t.height() + 10};
  }
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QRectF r(rect());
    QPainterPath capsule;
    capsule.addRoundedRect(r, r.height() / 2, r.height() / 2);
    const QColor primary = palette().color(QPalette::WindowText);
    const bool on = isChecked();
    p.fillPath(capsule, on ? accent_() : withAlpha(primary, underMouse() ? 0.12 : 0.08));
    QFontMetrics t(titleFont()), c(countFont());
    double x = 12;
    p.setFont(titleFont());
    p.setPen(on ? QColor(Qt::white) : primary);
    p.drawText(QRectF(x, 0, t.horizontalAdvance(title_) + 1, height()), Qt::AlignVCenter | Qt::AlignLeft, title_);
    x += t.horizontalAdvance(title_) + 4;
    p.setFont(countFont());
    p.setPen(on ? withAlpha(Qt::white, 0.85) : withAlpha(primary, 0.55));
    p.drawText(QRectF(x, 0, c.horizontalAdvance(count_) + 1, height()), Qt::AlignVCenter | Qt::AlignLeft, count_);
  }

 private:
  QFont titleFont() const { return scaledFont(1.0, isChecked() ? QFont::DemiBold : QFont::Normal); }
  QFont countFont() const { return scaledFont(0.82); }
  std::function<QColor()> accent_;
  QString title_, count_;
};

// The empty state's well: a faint rounded rectangle.
class EmptyWell : public QWidget {
 public:
  using QWidget::QWidget;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor primary = palette().color(QPalette::WindowText);
    QPainterPath shape;
    // The half pixel inset keeps the one pixel border, which is centred on the path, inside the
    // widget.
    shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
    p.fillPath(shape, withAlpha(primary, 0.035));
    p.setPen(QPen(withAlpha(primary, 0.08), 1));
    p.drawPath(shape);
  }
};

// Over the page while files are dragged over it; it never takes the pointer.
class DropOverlay : public QWidget {
 public:
  DropOverlay(std::function<QColor()> accent, QWidget* parent) : QWidget(parent), accent_(std::move(accent)) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor accent = accent_();
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 14, 14);
    p.fillPath(shape, withAlpha(accent, 0.1));
    QPen dashed(accent, 2);
    // Dash lengths count in pen widths, so with a pen of 2 these are dashes of 7 and gaps of 5.
    dashed.setDashPattern({3.5, 2.5});
    p.setPen(dashed);
    p.drawPath(shape);
    const QString title = QString::fromStdString(localized("松开以导入外观包"));
    const QString hint = QString::fromStdString(localized("支持一次拖入多个 .zip 文件"));
    QFont headline = scaledFont(1.1, QFont::DemiBold), caption = scaledFont(0.9);
    QFontMetrics hm(headline), cm(caption);
    const int iconSize = 30;
    // The 48 is a padding of 24 on each side. With text heights of 20 and 16 the box is 30 + 8 +
    // 20 + 8 + 16 + 48 = 130 high, and the drawing below steps through the same sums.
    const int w = std::max(hm.horizontalAdvance(title), cm.horizontalAdvance(hint)) + 48;
    const int h = iconSize + 8 + hm.height() + 8 + cm.height() + 48;
    QRectF box(0, 0, w, h);
    box.moveCenter(QRectF(rect()).center());
    QPainterPath material;
    material.addRoundedRect(box, 12, 12);
    p.fillPath(material, withAlpha(palette().color(QPalette::Window), 0.82));
    double y = box.top() + 24;
    p.drawPixmap(QPointF(box.center().x() - iconSize / 2.0, y),
                 symbolPixmap(QStringLiteral("arrow.down.circle"), accent, iconSize, devicePixelRatioF()));
    y += iconSize + 8;
    p.setFont(headline);
    p.setPen(palette().color(QPalette::WindowText));
    p.drawText(QRectF(box.left(), y, box.width(), hm.height()), Qt::AlignCenter, title);
    y += hm.height() + 8;
    p.setFont(caption);
    p.setPen(withAlpha(palette().color(QPalette::WindowText), 0.55));
    p.drawText(QRectF(box.left(), y, box.width(), cm.height()), Qt::AlignCenter, hint);
  }

 private:
  std::function<QColor()> accent_;
};

// Translucent colours are written in the HexArgb form, since the plain name() drops the alpha. The
// colours become fixed text in the style sheet, so restyle() has to run again whenever the accent
// or the palette changes.
QString buttonStyle(bool prominent, const QColor& accent, const QColor& text) {
  if (prominent) {
    return QStringLiteral(
               "QPushButton{background:%1;color:white;border:none;border-radius:6px;padding:4px 12px;}"
               "QPushButton:hover{background:%2;}QPushButton:disabled{background:%3;}")
        .arg(accent.name(), accent.lighter(108).name(), withAlpha(accent, 0.4).name(QColor::HexArgb));
  }
  return QStringLiteral(
             "QPushButton{background:%1;color:%2;border:1px solid %3;border-radius:6px;padding:3px 12px;}"
             "QPushButton:hover{background:%4;}QPushButton:disabled{color:%5;}")
      .arg(withAlpha(text, 0.04).name(QColor::HexArgb), text.name(), withAlpha(text, 0.2).name(QColor::HexArgb),
           withAlpha(text, 0.09).name(QColor::HexArgb), withAlpha(text, 0.35).name(QColor::HexArgb));
}

// Shows a folder selected in the desktop's file manager; without one that answers, opens it.
void revealInFileManager(const QString& path) {
  const QUrl url = QUrl::fromLocalFile(path);
  QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.FileManager1"),
                                                     QStringLiteral("/org/freedesktop/FileManager1"),
                                                     QStringLiteral("org.freedesktop.FileManager1"),
                                                     QStringLiteral("ShowItems"));
  call << QStringList{url.toString()} << QString();
  // The call does not block the page. If it fails or gets no answer within 5 seconds, the handler
  // opens the folder instead. The watcher has no parent, so the handler must delete it.
  auto* watcher = new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(call, 5000));
  QObject::connect(watcher, &QDBusPendingCallWatcher::finished, [url](QDBusPendingCallWatcher* w) {
    if (w->isError()) QDesktopServices::openUrl(url);
    w->deleteLater();
  });
}

}  // namespace

// Keeps references to the library, the host and the online gallery, which must all outlive the
// view. The first rebuild() happens here, but cards are prepared only once the page is shown or
// the library's list changes.
GalleryView::GalleryView(ThemeLibraryStore& library, ThemeSettingsHost& host, OnlineGallery& online,
                         QSettings* defaults, QWidget* parent)
    : QWidget(parent), library_(library), host_(host), online_(online), defaults_(defaults) {
  setObjectName(QStringLiteral("galleryView"));
  setAcceptDrops(true);
  auto accent = [this] { return QuarneTheme::accentFor(quarneActive_); };
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  scroll_ = new QScrollArea;
  scroll_->setWidgetResizable(true);
  scroll_->setFrameShape(QFrame::NoFrame);
  scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  outer->addWidget(scroll_);
  auto* content = new QWidget;
  content->setObjectName(QStringLiteral("galleryContent"));
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(24, 16, 24, 16);
  column->setSpacing(16);
  scroll_->setWidget(content);

  auto* bar = new QHBoxLayout;
  bar->setSpacing(6);
  for (GalleryFilter f : kAllGalleryFilters) {
    auto* chip = new FilterChip(accent);
    chip->setObjectName(QStringLiteral("chip:") + QString::fromLatin1(rawValue(f)));
    // A click toggles the chip by itself before setFilter() runs; rebuild() then sets the checked
    // state of all chips from filter_.
    connect(chip, &QPushButton::clicked, this, [this, f] { setFilter(f); });
    chips_[f] = chip;
    bar->addWidget(chip);
  }
  bar->addSpacing(8);
  bar->addStretch();
  saveButton_ = new QPushButton(tr("保存当前外观"));
  saveButton_->setObjectName(QStringLiteral("saveCurrent"));
  connect(saveButton_, &QPushButton::clicked, this, &GalleryView::showSaveSheet);
  importButton_ = new QPushButton(tr("导入外观包"));
  importButton_->setObjectName(QStringLiteral("importArchives"));
  connect(importButton_, &QPushButton::clicked, this, [this] { library_.chooseAndImport(true, host_); });
  bar->addWidget(saveButton_);
  bar->addWidget(importButton_);
  column->addLayout(bar);

  // The grid passes a widget to reuse, if it has one, and takes back the card that should stand
  // for the entry.
  grid_ = new GalleryGrid(scroll_, [this](const GalleryEntry& e, QWidget* existing) { return makeCard(e, existing); });
  grid_->setRowHeight(GalleryCardMetrics::kHeight);
  connect(grid_, &GalleryGrid::cardCreated, this, &GalleryView::cardCreated);
  column->addWidget(grid_);

  empty_ = new EmptyWell;
  empty_->setObjectName(QStringLiteral("emptyState"));
  auto* emptyLayout = new QVBoxLayout(empty_);
  emptyLayout->setContentsMargins(24, 48, 24, 48);
  emptyLayout->setSpacing(14);
  auto* emptyIcon = new QLabel;
  emptyIcon->setAlignment(Qt::AlignCenter);
  emptyIcon->setPixmap(symbolPixmap(QStringLiteral("square.grid.2x2"), secondaryColor(this), 32, devicePixelRatioF()));
  emptyTitle_ = new QLabel;
  emptyTitle_->setObjectName(QStringLiteral("emptyTitle"));
  emptyTitle_->setAlignment(Qt::AlignCenter);
  emptyTitle_->setFont(scaledFont(1.1, QFont::DemiBold));
  emptySubtitle_ = new QLabel;
  emptySubtitle_->setObjectName(QStringLiteral("emptySubtitle"));
  emptySubtitle_->setAlignment(Qt::AlignCenter);
  emptySubtitle_->setWordWrap(true);
  setTextColor(emptySubtitle_, secondaryColor(this));
  auto* texts = new QVBoxLayout;
  texts->setSpacing(4);
  texts->addWidget(emptyTitle_);
  texts->addWidget(emptySubtitle_);
  auto* emptyButtons = new QHBoxLayout;
  emptyButtons->setSpacing(10);
  emptyButtons->addStretch();
  auto* emptySave = emptySave_ = new QPushButton(tr("保存当前外观"));
  connect(emptySave, &QPushButton::clicked, this, &GalleryView::showSaveSheet);
  auto* emptyImport = emptyImport_ = new QPushButton(tr("导入外观包"));
  connect(emptyImport, &QPushButton::clicked, this, [this] { library_.chooseAndImport(true, host_); });
  emptyButtons->addWidget(emptySave);
  emptyButtons->addWidget(emptyImport);
  emptyButtons->addStretch();
  emptyLayout->addWidget(emptyIcon);
  emptyLayout->addLayout(texts);
  emptyLayout->addLayout(emptyButtons);
  column->addWidget(empty_);

  statusLine_ = new OnlineStatusLine(online_);
  column->addWidget(statusLine_);
  spinner_ = new QWidget;
  spinner_->setObjectName(QStringLiteral("spinner"));
  auto* spinRow = new QHBoxLayout(spinner_);
  spinRow->setContentsMargins(0, 12, 0, 12);
  spinRow->addStretch();
  spinRow->addWidget(new Spinner(16));
  spinRow->addStretch();
  column->addWidget(spinner_);
  column->addStretch();

  dropOverlay_ = new DropOverlay(accent, this);
  dropOverlay_->setObjectName(QStringLiteral("dropOverlay"));
  dropOverlay_->hide();

  // Recorded before connecting, so that a change notice with the same ids does not start a
  // preparation.
  for (const auto& i : library_.items()) prepIds_.push_back(i.meta.id);
  connect(&library_, &ThemeLibraryStore::changed, this, [this](const QString& p) {
    if (p == "items") {
      // The preparation run is keyed by the library's ids: a new list prepares again.
      std::vector<std::string> ids;
      for (const auto& i : library_.items()) ids.push_back(i.meta.id);
      // The comparison covers ids and their order, so a change to a theme's other data, such as
      // its name, leads only to the rebuild below.
      if (ids != prepIds_) prepare();
    }
    // Halfway through a reorder step the list and the display slots disagree; pointerMoved()
    // rebuilds itself when the step is done.
    if (moving_) return;
    if (p == "items" || p == "busy" || p == "activeThemeId" || p == "cards") rebuild();
  });
  connect(&online_, &OnlineGallery::changed, this, [this](const QString&) { rebuild(); });
  // Palette events can arrive while the buttons are still being created; changeEvent() waits for
  // this flag before it restyles them.
  built_ = true;
  restyle();
  rebuild();
}

// Closing the page in the middle of a drag would otherwise leave the closed hand as the cursor of
// the whole application.
GalleryView::~GalleryView() { endPointerDrag(); }

// The button styles hold the accent as text and the cards get the flag through their models, so a
// repaint alone would not be enough.
void GalleryView::setQuarneActive(bool on) {
  if (on == quarneActive_) return;
  quarneActive_ = on;
  restyle();
  update();
  rebuild();
}

void GalleryView::restyle() {
  const QColor accent = QuarneTheme::accentFor(quarneActive_), text = palette().color(QPalette::WindowText);
  saveButton_->setStyleSheet(buttonStyle(false, accent, text));
  importButton_->setStyleSheet(buttonStyle(true, accent, text));
  emptySave_->setStyleSheet(buttonStyle(false, accent, text));
  emptyImport_->setStyleSheet(buttonStyle(true, accent, text));
}

void GalleryView::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (built_ && event->type() == QEvent::PaletteChange) {
    restyle();
    update();
  }
}

// Read from the settings each time and not cached, because the header's switch writes the same key
// without going through this class. Without settings the online mode is on.
bool GalleryView::onlineMode() const {
  return defaults_ ? defaults_->value(kOnlineModeKey, true).toBool() : true;
}

void GalleryView::setOnlineMode(bool on) {
  if (defaults_) defaults_->setValue(kOnlineModeKey, on);
  if (on && online_.phase() == OnlineGallery::Phase::idle) online_.load();
  rebuild();
}

// The library and the host each have work of their own that must block saving, importing and the
// card actions.
bool GalleryView::busy() const { return library_.busy() || host_.themeBusy() || host_.skinBusy(); }

void GalleryView::setFilter(GalleryFilter filter) {
  if (filter == filter_) {
    // Clicking the selected chip has just unchecked it, and the rebuild checks it again.
    rebuild();
    return;
  }
  filter_ = filter;
  // The paging counts belong to one filter's list, so a new filter starts again with the first 16.
  // prepare() then invalidates a run still under way for the old filter, and rebuild() shows what
  // is already cached without waiting.
  pager_.reset();
  prepare();
  rebuild();
}

std::string GalleryView::suggestedCurrentName() const {
  // The number is the count of custom themes plus one: with three of them the suggestion is "我的外观
  // 4".
  return localizedFormat("我的外观 %lld", static_cast<long long>(library_.filteredItems(GalleryFilter::custom).size()) + 1);
}

void GalleryView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  appeared();
}

// Runs on every show event, so returning to the page picks up changes made meanwhile. The online
// catalog is loaded only from the idle phase; a loaded or failed one is left alone.
void GalleryView::appeared() {
  library_.refresh();
  library_.appearanceChanged(host_.currentAppearance());
  if (onlineMode() && online_.phase() == OnlineGallery::Phase::idle) online_.load();
  rebuild();
  prepare();
}

// Prepares the first pager_.want themes of the current filter: with 40 themes and a want of 16 it
// asks for 16, with 10 themes for 10. Each call takes a new generation number, which makes the
// callbacks of all earlier runs return without effect.
void GalleryView::prepare() {
  const uint64_t generation = ++prepGeneration_;
  prepIds_.clear();
  for (const auto& i : library_.items()) prepIds_.push_back(i.meta.id);
  std::vector<GalleryThemeItem> items = library_.filteredItems(filter_);
  const int n = std::min<int>(pager_.want, int(items.size()));
  items.resize(size_t(n));
  // The callback may come after the page has been closed, so it holds a guarded pointer and tests
  // it first.
  QPointer<GalleryView> self(this);
  library_.prepareCards(items, [self, generation, n] {
    // A run whose key changed meanwhile changes nothing.
    if (!self || generation != self->prepGeneration_) return;
    // Never lowered here, so a run that covered fewer themes does not hide cards already shown.
    self->pager_.shown = std::max(self->pager_.shown, n);
    if (!self->verifying_) {
      // Set before the call so that a callback arriving at once still leaves the flag cleared.
      // While it is set, further pages do not start a second verification.
      self->verifying_ = true;
      self->library_.prepareVerification([self] {
        if (self) self->verifying_ = false;
      });
    }
    self->rebuild();
    // Cards that already exist are not created again and so raise no cardCreated signal. Checking
    // them here keeps the paging going when one page does not fill the viewport.
    self->cardsCameOnScreen();
  });
}

// Also hands out the filtered local themes, because rebuild() counts and pages over those alone,
// without the online entries.
std::vector<GalleryEntry> GalleryView::mergedEntries(std::vector<GalleryThemeItem>* items) const {
  *items = library_.filteredItems(filter_);
  return GalleryOrdering::merge(library_.displaySlots(), *items,
                                onlineOnly(filter_, onlineMode(), online_, library_));
}

// Tests the spinner's own hidden flag; isVisible() would also be false while the page itself is
// not on screen.
bool GalleryView::spinnerVisible() const { return !spinner_->isHidden(); }

// Recomputes the whole page from the library, the online gallery, the filter and the pager. It
// first settles the order, then finds how many local themes may be shown, and only then updates
// chips, grid, empty state and status widgets. It may be called at any time after construction.
void GalleryView::rebuild() {
  std::vector<GalleryThemeItem> items;
  std::vector<GalleryEntry> entries = mergedEntries(&items);

  // Under "all", the merged order is remembered and adopted by the library.
  std::vector<std::string> keys;
  for (const auto& e : entries) keys.push_back(e.id());
  // Other filters see only part of the themes, and storing their order would lose the places of
  // the rest.
  if (filter_ == GalleryFilter::all && keys != lastMergedKeys_) {
    // Stored before the library is touched, so a rebuild triggered by adoptOrder() finds the same
    // keys and does not adopt them again.
    lastMergedKeys_ = keys;
    library_.displaySlots() = keys;
    library_.adoptOrder(keys);
    // Adopting can change the library's order, so both lists are read again to match it.
    items = library_.filteredItems(filter_);
    entries = GalleryOrdering::merge(library_.displaySlots(), items, onlineOnly(filter_, onlineMode(), online_, library_));
  }

  int ready = 0;
  for (int i = 0; i < std::min<int>(pager_.want, int(items.size())); ++i) {
    // Counts only the unbroken run at the front: if cards 0 to 2 are cached and 3 is not, ready is
    // 3 even when 4 is cached. Cached cards thus appear without waiting for prepare().
    if (!library_.loadCachedCard(items[size_t(i)])) break;
    ++ready;
  }
  shownCount_ = std::max(pager_.shown, ready);
  std::set<std::string> shownIds;
  for (int i = 0; i < std::min<int>(shownCount_, int(items.size())); ++i) {
    // A position below shownCount_ does not prove the card is prepared, so each one is asked. Once
    // no more remain, visibleEntries() lets unprepared ones through too, and they appear as
    // loading.
    if (library_.isPrepared(items[size_t(i)].meta.id)) shownIds.insert(items[size_t(i)].meta.id);
  }
  const bool hasMore = shownCount_ < int(items.size());
  shown_ = visibleEntries(entries, shownIds, hasMore);

  for (auto [f, chip] : chips_) {
    // Counts everything a filter matches, regardless of how many cards are prepared.
    size_t count = library_.filteredItems(f).size() + onlineOnly(f, onlineMode(), online_, library_).size();
    static_cast<FilterChip*>(chip)->setParts(q(title(f)), QString::number(qulonglong(count)));
    chip->setChecked(f == filter_);
  }
  saveButton_->setEnabled(!busy());
  importButton_->setEnabled(!busy());

  // Assigned before the grid gets its entries, because creating cards leads to cardCreated(),
  // which looks up positions in items_ and compares them with shownCount_.
  items_ = items;
  const bool anything = !items.empty() || !onlineOnly(filter_, onlineMode(), online_, library_).empty();
  grid_->setVisible(anything);
  grid_->setEntries(shown_, draggingId_.has_value());
  empty_->setVisible(!anything);
  emptyTitle_->setText(q(emptyTitleFor(filter_)));
  emptySubtitle_->setText(q(emptySubtitleFor(filter_)));
  bool anyShownPrepared = !shownIds.empty();
  // Shown only while no local card is ready; after that, further pages load without it.
  spinner_->setVisible(anything && hasMore && !anyShownPrepared);
  // The line belongs below the last card, so it waits until all local themes are shown, or appears
  // at once when there is nothing to show.
  statusLine_->setVisible(onlineMode() && (!anything || !hasMore) && online_.phase() != OnlineGallery::Phase::loaded);
  emit rebuilt();
}

QWidget* GalleryView::makeCard(const GalleryEntry& entry, QWidget* existing) {
  return entry.online ? onlineCard(entry.theme, existing) : localCard(entry, existing);
}

// Null when the grid holds no widget for that entry at the moment.
QWidget* GalleryView::card(const std::string& entryId) const {
  auto it = grid_->cards().find(entryId);
  return it == grid_->cards().end() ? nullptr : it->second;
}

// An unknown id gives 0, the place furthest from the end of the shown cards and so the least
// likely to ask for another page.
int GalleryView::positionOf(const std::string& themeId) const {
  for (size_t i = 0; i < items_.size(); ++i) {
    if (items_[i].meta.id == themeId) return int(i);
  }
  return 0;
}

QWidget* GalleryView::localCard(const GalleryEntry& entry, QWidget* existing) {
  const GalleryThemeItem item = entry.item;
  // The cast gives null for a missing widget as well as for an online card, and both cases need a
  // new one. The drag signal is connected only on creation; doing so on reuse would start each
  // drag several times.
  auto* card = qobject_cast<GalleryThemeCard*>(existing);
  if (!card) {
    card = new GalleryThemeCard;
    connect(card, &GalleryThemeCard::dragStarted, this,
            [this](const QString& id) { beginPointerDrag(id.toStdString()); });
  }
  // The model is filled from scratch on every rebuild. Its callbacks hold their own copy of the
  // item, since the lists it came from are replaced by the next rebuild.
  GalleryThemeCardModel m;
  m.item = item;
  const bool prepared = library_.isPrepared(item.meta.id);
  // Until the card is prepared the media stays empty and the card shows itself as loading.
  m.media = prepared ? library_.preview(item) : GalleryPreviewMedia{};
  m.loading = !prepared;
  m.author = library_.displayAuthor(item);
  m.isVerified = library_.isVerifiedOfficial(item);
  m.isActive = library_.activeThemeId() == item.meta.id;
  m.isDragging = draggingId_ == item.meta.id;
  m.busy = busy();
  m.quarneActive = quarneActive_;
  if (auto update = onlineUpdate(item, onlineMode(), online_, library_)) {
    m.updateVersion = update->version;
    // Copied for the callback, as the found update lives only in this block. Without an update
    // neither the version nor the callback is set.
    GalleryCatalog::Theme theme = *update;
    m.onUpdate = [this, theme] { library_.installOnline(theme, online_.downloader()); };
  }
  m.onApply = [this, item] { library_.apply(item, host_); };
  m.onToggleFavorite = [this, item] { library_.toggleFavorite(item); };
  m.onRename = [this, item] {
    auto* sheet = new RenameThemeSheet(item.meta.name, [this, item](const std::string& name) { library_.rename(item, name); }, this);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    // open() returns at once, so the sheet is on the heap and deletes itself when closed.
    sheet->open();
  };
  m.onOverwrite = [this, item] { library_.overwrite(item, host_); };
  m.onExport = [this, item] { library_.exportTheme(item); };
  m.onShare = [] { QDesktopServices::openUrl(QUrl(q(OnlineGallery::shareURL()))); };
  m.onReveal = [item] { revealInFileManager(q(item.folderURL.string())); };
  m.onDelete = [this, item] { confirmDelete(item); };
  card->setModel(std::move(m));
  return card;
}

QWidget* GalleryView::onlineCard(const GalleryCatalog::Theme& theme, QWidget* existing) {
  auto* card = qobject_cast<OnlineThemeCard*>(existing);
  if (!card) card = new OnlineThemeCard;
  OnlineThemeCardModel m;
  m.theme = theme;
  m.media = online_.media(theme);  // starts the previews
  m.loading = !online_.hasMedia(theme);
  m.status = online_.status(theme, library_);
  m.downloading = online_.downloading().count(theme.id) > 0;
  m.busy = busy();
  m.quarneActive = quarneActive_;
  // Both the signature and the digest are optional in the catalog; if either is missing the theme
  // counts as unverified and nothing is checked.
  m.verified = theme.signature && theme.packageDigest &&
               ThemeVerification::verifySignature(*theme.signature, *theme.packageDigest);
  m.onDownload = [this, theme] { library_.installOnline(theme, online_.downloader()); };
  // Online entries never have a local copy, so their cards never offer to apply.
  m.onApply = [](const std::string&) {};
  card->setModel(std::move(m));
  return card;
}

void GalleryView::cardCreated(int index) {
  const auto& entries = grid_->entries();
  // Paging covers installed themes only, so online cards never ask for more.
  if (index < 0 || index >= int(entries.size()) || entries[size_t(index)].online) return;
  // With 40 themes and 16 shown, the first card created raises want from 16 to 32 and starts a
  // run. The others of that page find want already at 32 and do nothing, so each page is asked for
  // once.
  if (pager_.cameOnScreen(positionOf(entries[size_t(index)].item.meta.id), shownCount_, int(items_.size()))) {
    // Deferred: the grid is in the middle of building its cards.
    QTimer::singleShot(0, this, [self = QPointer<GalleryView>(this)] {
      if (self) self->prepare();
    });
  }
}

void GalleryView::cardsCameOnScreen() {
  // Card positions must be current before they are compared with the viewport.
  grid_->relayout();
  const QRect viewport = scroll_->viewport()->rect();
  for (const auto& [id, card] : grid_->cards()) {
    auto* local = qobject_cast<GalleryThemeCard*>(card);
    if (!local) continue;
    QRect onViewport(card->mapTo(scroll_->viewport(), QPoint(0, 0)), card->size());
    if (!onViewport.intersects(viewport)) continue;
    if (pager_.cameOnScreen(positionOf(local->themeId()), shownCount_, int(items_.size()))) {
      prepare();
      // One request is enough, as the finished run checks again. Leaving at once also matters
      // because preparing can rebuild the grid and change the map being walked.
      return;
    }
  }
}

void GalleryView::startCardDrag(const std::string& id) {
  // A drag that ended without a drop left its order in memory: keep it.
  if (draggingId_ && *draggingId_ != id) library_.persistOrder();
  draggingId_ = id;
  // Lets the card's model pick up that it is being dragged.
  rebuild();
}

void GalleryView::beginPointerDrag(const std::string& id) {
  startCardDrag(id);
  // Starting on its own card means the drag moves nothing until the pointer reaches a different
  // one.
  hoverTarget_ = id;
  // Override cursors stack, so the cursor may be set only once for the single restore in
  // endPointerDrag(). The filter sits on the application in order to see the pointer outside the
  // card as well.
  if (!pointerDrag_) {
    pointerDrag_ = true;
    qApp->installEventFilter(this);
    QApplication::setOverrideCursor(Qt::ClosedHandCursor);
  }
}

// Does nothing without a drag, so the destructor can call it freely. It leaves draggingId_ alone
// because pointerReleased() still needs it afterwards.
void GalleryView::endPointerDrag() {
  if (!pointerDrag_) return;
  pointerDrag_ = false;
  hoverTarget_.clear();
  qApp->removeEventFilter(this);
  QApplication::restoreOverrideCursor();
}

// During a drag all pointer presses, moves and releases are consumed here, so no widget below
// reacts to them. Only releasing the left button or pressing Escape ends the drag.
bool GalleryView::eventFilter(QObject* watched, QEvent* event) {
  if (!pointerDrag_) return QWidget::eventFilter(watched, event);
  switch (event->type()) {
    case QEvent::MouseMove:
      pointerMoved(static_cast<QMouseEvent*>(event)->globalPosition().toPoint());
      return true;
    case QEvent::MouseButtonRelease:
      if (static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton)
        pointerReleased(static_cast<QMouseEvent*>(event)->globalPosition().toPoint());
      return true;
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
      return true;
    case QEvent::KeyPress:
      if (static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
        // A point far outside the page is handled as a drag that left it: the order reached so far
        // is saved, not undone.
        pointerReleased(QPoint(-100000, -100000));
        return true;
      }
      break;
    default: break;
  }
  return QWidget::eventFilter(watched, event);
}

void GalleryView::pointerMoved(QPoint global) {
  const int index = grid_->indexAt(grid_->mapFromGlobal(global));
  const auto& entries = grid_->entries();
  if (index < 0 || entries[size_t(index)].online) return;
  const std::string id = entries[size_t(index)].item.meta.id;
  // Mouse moves arrive in quick succession; acting only when the card under the pointer changes
  // gives one reorder step per card entered.
  if (id == hoverTarget_) return;
  hoverTarget_ = id;
  GalleryReorderDropDelegate target(id, draggingId_, library_);
  if (!target.validateDrop()) return;
  // The library lists the moved theme before it moves its display slot: render once both moved.
  moving_ = true;
  target.dropEntered();
  moving_ = false;
  // Makes up for the rebuilds skipped while moving_ was set.
  rebuild();
}

void GalleryView::pointerReleased(QPoint global) {
  // The filter and the cursor go first, so whatever the drop causes runs with normal event
  // handling. After that there are three cases: over a local card, elsewhere on the page, or
  // outside it.
  endPointerDrag();
  const int index = grid_->indexAt(grid_->mapFromGlobal(global));
  const auto& entries = grid_->entries();
  if (index >= 0 && !entries[size_t(index)].online) {
    GalleryReorderDropDelegate target(entries[size_t(index)].item.meta.id, draggingId_, library_);
    target.performDrop();
  } else if (rect().contains(mapFromGlobal(global))) {
    // Released on the page outside the cards.
    QMimeData payload;
    payload.setText(q(galleryDragPayload(draggingId_.value_or(""))));
    // Takes the same path as a real drop; with draggingId_ set, handleDrop() ends the drag and
    // saves the order without reading the payload.
    handleDrop(&payload);
  } else if (draggingId_) {
    // The drag left the page.
    draggingId_.reset();
    library_.persistOrder();
  }
  rebuild();
}

void GalleryView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // The overlay is in no layout, so it has to follow the page's size by hand, with the inset used
  // in dragEnterEvent().
  if (dropOverlay_->isVisible()) dropOverlay_->setGeometry(rect().adjusted(14, 14, -14, -14));
}

void GalleryView::showSaveSheet() {
  auto* sheet = new SaveThemeSheet(
      suggestedCurrentName(),
      [this](const std::string& name, const std::string& author) { library_.saveCurrent(name, author, host_); }, this);
  sheet->setAttribute(Qt::WA_DeleteOnClose);
  sheet->open();
}

void GalleryView::confirmDelete(const GalleryThemeItem& item) {
  auto* box = new QMessageBox(QMessageBox::Warning, tr("删除外观"),
                              tr("将从Ondrel画廊移除“") + q(item.meta.name) + tr("”。当前正在使用的外观不受影响。"),
                              QMessageBox::NoButton, this);
  box->setObjectName(QStringLiteral("deleteConfirmation"));
  box->addButton(tr("取消"), QMessageBox::RejectRole);
  QPushButton* remove = box->addButton(tr("删除"), QMessageBox::DestructiveRole);
  box->setAttribute(Qt::WA_DeleteOnClose);
  // The box is not blocking, so the handler keeps its own copy of the item. Any way of closing it
  // other than the delete button leaves the theme in place.
  connect(box, &QMessageBox::buttonClicked, this, [this, remove, item](QAbstractButton* b) {
    if (b == remove) library_.deleteTheme(item);
  });
  box->open();
}

bool GalleryView::handleDrop(const QMimeData* data) {
  // A card drag takes precedence over whatever the data holds: it ends here and its order is
  // saved. Otherwise the data must contain at least one local file, or the drop is refused.
  if (draggingId_) {
    draggingId_.reset();
    library_.persistOrder();
    return true;
  }
  if (!data || !data->hasUrls()) return false;
  std::vector<fs::path> files;
  for (const QUrl& url : data->urls()) {
    // Only local files: a dropped remote address is never fetched.
    if (url.isLocalFile()) files.emplace_back(url.toLocalFile().toStdString());
  }
  if (files.empty()) return false;
  library_.importArchives(files, true, host_);
  return true;
}

void GalleryView::dragEnterEvent(QDragEnterEvent* event) {
  if (event->mimeData()->hasUrls() || event->mimeData()->hasText()) {
    event->acceptProposedAction();
    // The overlay invites an import, so it stays away while a card is being moved.
    if (!draggingId_) {
      dropOverlay_->setGeometry(rect().adjusted(14, 14, -14, -14));
      dropOverlay_->show();
      dropOverlay_->raise();
    }
  }
}

void GalleryView::dragLeaveEvent(QDragLeaveEvent* event) {
  QWidget::dragLeaveEvent(event);
  dropOverlay_->hide();
  // Leaving the page ends a card drag but keeps the order it reached.
  if (draggingId_) {
    draggingId_.reset();
    library_.persistOrder();
  }
}

void GalleryView::dropEvent(QDropEvent* event) {
  // A drop is not followed by a leave event, so the overlay has to be hidden here too.
  dropOverlay_->hide();
  if (handleDrop(event->mimeData())) {
    event->acceptProposedAction();
  } else {
    event->ignore();
  }
}

}  // namespace zavo::settings

/*
 * Builds the content of the settings window: a sidebar of sections next to a detail pane whose
 * header and page are rebuilt for the section shown. Navigation goes through select, and signals
 * from the services in the shared page context refresh only the parts that depend on them. The
 * guide and the update sheet come from replaceable factories, and one of each can be open at a
 * time. The theme mode lives in the settings and is applied behind a timed dot wipe that can be
 * cut short. Startup work such as refreshing services, choosing the theme and opening the guide
 * waits for the first show.
 */
#include "settings/shell/root_view.h"

#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QSettings>
#include <QSplitter>
#include <QToolButton>
#include <QVBoxLayout>

#include "platform/notify/notify.h"
#include "settings/shell/zavo_settings_app.h"
#include "settings/store/clock.h"
#include "settings/store/services.h"
#include "settings/store/settings_store.h"
#include "settings/ui/app_appearance.h"
#include "settings/ui/slim_scroll.h"
#include "settings/ui/symbols.h"
#include "settings/ui/toast_host.h"
#include "settings/ui/widgets.h"

namespace zavo::settings {

namespace {
QString tr(const char* s) { return QCoreApplication::translate("Zavo", s); }

// Uses the palette's Mid role instead of a fixed color, so the line follows a change between light
// and dark.
QFrame* divider() {
  auto* line = new QFrame;
  line->setFrameShape(QFrame::HLine);
  line->setFrameShadow(QFrame::Plain);
  line->setForegroundRole(QPalette::Mid);
  return line;
}

}  // namespace

// The sidebar column; washed with the fused look's gradient in light mode.
class SidebarPane : public QWidget {
 public:
  // The flag is kept as a dynamic property; changing it does not repaint by itself, hence the
  // update.
  void setGradient(bool on) {
    setProperty("gradient", on);
    update();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    // With the flag off nothing is painted, and the normal window background shows through.
    if (!property("gradient").toBool()) return;
    QPainter p(this);
    QLinearGradient g(0, 0, 0, height());
    g.setColorAt(0, QuarneTheme::sidebarTop());
    g.setColorAt(1, QuarneTheme::sidebarBottom());
    p.fillRect(rect(), g);
  }
};

// ---- SidebarRow

SidebarRow::SidebarRow(Section section, QWidget* parent) : QAbstractButton(parent), section_(section) {
  setObjectName(QStringLiteral("row:") + QString::fromLatin1(sectionInfo(section).key));
  setText(tr(sectionInfo(section).title));
  setCursor(Qt::PointingHandCursor);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  setFixedHeight(30);
}

// Takes the whole visible state at once, so the row never paints a mix of old and new. Without a
// hint the tooltip is set to an empty string, which removes an earlier one.
void SidebarRow::setState(bool selected, bool quarne, std::optional<QString> hint) {
  selected_ = selected;
  quarne_ = quarne;
  hint_ = std::move(hint);
  setToolTip(hint_.value_or(QString()));
  update();
}

// Paints the row by hand: the background only when selected, then symbol, title and the hint dot.
// On a selected row symbol and text turn white, because the accent color is then the background.
void SidebarRow::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  QColor accent = QuarneTheme::accentFor(quarne_);
  if (selected_) {
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), 7, 7);
    p.fillPath(path, accent);
  }
  QColor fg = selected_ ? QColor(Qt::white) : palette().color(QPalette::WindowText);
  // Centers the 16-pixel symbol: in a row 30 high it starts at 7. The device pixel ratio is passed
  // so the pixmap is sharp on scaled screens.
  p.drawPixmap(10, (height() - 16) / 2,
               symbolPixmap(QString::fromLatin1(sectionInfo(section_).symbol),
                            selected_ ? QColor(Qt::white) : accent, 16, devicePixelRatioF()));
  QFont f = font();
  f.setPixelSize(13);
  f.setWeight(selected_ ? QFont::Medium : QFont::Normal);
  p.setFont(f);
  p.setPen(fg);
  // Leaves room for the dot. In a row 164 wide with a hint, the text runs from 36 to 142 and the
  // dot from 146 to 154; without a hint the text may reach 154.
  int right = width() - 10 - (hint_ ? 12 : 0);
  p.drawText(QRect(36, 0, right - 36, height()), Qt::AlignVCenter | Qt::AlignLeft, text());
  if (hint_) {
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0xFF, 0xCC, 0x00));
    p.drawEllipse(QRectF(width() - 18, (height() - 8) / 2.0, 8, 8));
  }
}

// ---- SettingsRootView

SettingsRootView::SettingsRootView(SettingsStore& store, PageContext context, QSettings& defaults,
                                   QStringList arguments, RootSheets sheets, QWidget* parent)
    : QWidget(parent), store_(store), context_(std::move(context)), defaults_(defaults),
      arguments_(std::move(arguments)), sheets_(std::move(sheets)) {
  setObjectName(QStringLiteral("settingsRoot"));
  setMinimumSize(720, 520);
  if (!context_.toasts) context_.toasts = &AppToast::shared();
  // Built once and used only to fill gaps: a service given by the caller is kept, so tests or a
  // host can replace single services.
  PageContext defaultsFor = standardPageContext(&store_);
  if (!context_.dicts) context_.dicts = defaultsFor.dicts;
  if (!context_.lumeric) context_.lumeric = defaultsFor.lumeric;
  if (!context_.updates) context_.updates = defaultsFor.updates;
  if (!context_.themes) context_.themes = defaultsFor.themes;
  if (!context_.skins) context_.skins = defaultsFor.skins;
  // The store and the two callbacks are set whatever the caller passed, so pages always navigate
  // and move toasts through this view.
  context_.store = &store_;
  context_.select = [this](Section s) { select(s); };
  context_.setToastClearance = [this](double points) { setToastClearance(points); };
  // The default factories read context_ when a sheet is opened, so they see the completed context.
  if (!sheets_.guide) {
    sheets_.guide = [this](QWidget* parent, SetupStep start, std::function<void()> finish,
                           std::function<void()> showModels) {
      return makeSetupGuideSheet(parent, context_, start, std::move(finish), std::move(showModels));
    };
  }
  if (!sheets_.update) {
    sheets_.update = [this](QWidget* parent, SettingsStore&) { return makeUpdateSheet(parent, context_); };
  }
  // Recorded before the signals are connected; otherwise the first change signal could look like a
  // switch and start a theme change.
  lastQuarne_ = context_.lumeric->isQuarne();
  context_.quarneActive = lastQuarne_;

  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  splitter_ = new QSplitter(Qt::Horizontal, this);
  splitter_->setChildrenCollapsible(false);
  splitter_->addWidget(buildSidebar());
  splitter_->addWidget(buildDetail());
  // Only the detail pane has a stretch factor, so widening the window leaves the sidebar's width
  // alone.
  splitter_->setStretchFactor(1, 1);
  splitter_->setSizes({184, 694});
  layout->addWidget(splitter_);

  connect(context_.dicts.get(), &DictService::changed, this, &SettingsRootView::refreshSidebar);
  // The service's flag decides whether the sheet is open. This handler compares the flag with the
  // actual sheet, so code that wants the sheet sets the flag and does not open it directly.
  connect(context_.updates.get(), &UpdateService::changed, this, [this] {
    refreshSidebar();
    refreshBottomBar();
    presentUpdateSheet(context_.updates->showUpdateSheet());
  });
  connect(context_.skins.get(), &SkinService::changed, this, &SettingsRootView::refreshMenu);
  // The signal stands for other changes of the service as well; quarneChanged works out whether
  // the state really switched.
  connect(context_.lumeric.get(), &LumericService::changed, this,
          [this] { quarneChanged(context_.lumeric->isQuarne()); });
  connect(&store_, &SettingsStore::changed, this, [this](const QString& name) {
    // Changes are announced by name, and only this one affects the hints and the update button.
    if (name == QLatin1String("updateState")) {
      refreshSidebar();
      refreshBottomBar();
    }
  });
  connect(&LocalNotifications::shared(), &LocalNotifications::posted, this,
          [this](const QString& name) {
            if (name == QLatin1String(SettingsAppDelegate::showGuide)) {
              if (!guide_) openGuide(false);
            } else if (name == QLatin1String(SettingsAppDelegate::showAbout)) {
              select(Section::about);
            }
          });
  // The observer is not tied to this object's lifetime as a Qt connection is, so it holds a
  // guarded pointer and does nothing once the view is gone.
  QPointer<SettingsRootView> self(this);
  updateSheetRequests_ = platform::DistributedCenter::observe(
      kOpenUpdateSheetNotification, [self](const std::string&) {
        if (self) self->openUpdateSheetOnRequest();
      });

  // Needs the header widgets and page slot from buildDetail and the rows from buildSidebar, so it
  // comes after both.
  rebuildHeader();
  rebuildPage();
  refreshSidebar();
  refreshBottomBar();
}

SettingsRootView::~SettingsRootView() {
  // Cancels the pending wipe steps, so their timers find a cancelled task, and settles on the
  // stored mode.
  finishThemeSwitch();
  // The overlay is made for the window, not for this view, so it would outlive the view. The
  // guarded pointer is null if the window has already deleted it.
  if (wipeOverlay_) delete wipeOverlay_.data();
}

QWidget* SettingsRootView::buildSidebar() {
  auto* sidebar = new SidebarPane;
  sidebar_ = sidebar;
  sidebar->setObjectName(QStringLiteral("sidebar"));
  sidebar->setMinimumWidth(165);
  sidebar->setMaximumWidth(224);
  auto* col = new QVBoxLayout(sidebar);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(0);

  auto* scroll = new QScrollArea;
  scroll->setFrameShape(QFrame::NoFrame);
  // The scroll area and its content stay transparent, so that the pane's gradient shows behind the
  // rows.
  scroll->viewport()->setAutoFillBackground(false);
  scroll->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
  scroll->setWidgetResizable(true);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  auto* groups = new QWidget;
  groups->setAutoFillBackground(false);
  auto* stack = new QVBoxLayout(groups);
  stack->setContentsMargins(10, 10, 10, 10);
  stack->setSpacing(14);
  for (const SidebarGroup& group : sidebarGroups()) {
    auto* box = new QVBoxLayout;
    box->setSpacing(2);
    auto* heading = new QLabel(tr(group.heading));
    heading->setObjectName(QStringLiteral("groupHeading"));
    QFont f = heading->font();
    f.setPointSizeF(f.pointSizeF() * 0.85);
    f.setWeight(QFont::DemiBold);
    heading->setFont(f);
    heading->setContentsMargins(10, 0, 10, 3);
    heading->setForegroundRole(QPalette::PlaceholderText);
    box->addWidget(heading);
    for (Section s : group.sections) {
      auto* r = new SidebarRow(s);
      connect(r, &QAbstractButton::clicked, this, [this, s] { select(s); });
      // Kept by section, so refreshSidebar can update the rows in place without building them
      // again.
      rows_[s] = r;
      box->addWidget(r);
    }
    stack->addLayout(box);
  }
  // Takes up the spare height, so the groups stay at the top.
  stack->addStretch(1);
  scroll->setWidget(groups);
  col->addWidget(scroll, 1);

  col->addWidget(divider());
  auto* bar = new QWidget;
  bar->setObjectName(QStringLiteral("sidebarBottomBar"));
  auto* barCol = new QVBoxLayout(bar);
  barCol->setContentsMargins(12, 12, 12, 12);
  barCol->setSpacing(8);
  updateButton_ = new QPushButton;
  updateButton_->setObjectName(QStringLiteral("updateButton"));
  connect(updateButton_, &QPushButton::clicked, this, [this] {
    // The page is changed first, so the sheet appears over the About page. Setting the flag opens
    // the sheet through the update service's change signal.
    select(Section::about);
    context_.updates->setShowUpdateSheet(true);
  });
  barCol->addWidget(updateButton_);
  auto* row = new QHBoxLayout;
  row->setSpacing(8);
  guideButton_ = new QPushButton(tr("使用引导"));
  guideButton_->setObjectName(QStringLiteral("guideButton"));
  connect(guideButton_, &QPushButton::clicked, this, [this] { openGuide(false); });
  themeButton_ = new QToolButton;
  themeButton_->setObjectName(QStringLiteral("themeButton"));
  themeButton_->setAutoRaise(false);
  themeButton_->setIconSize(QSize(18, 18));
  connect(themeButton_, &QToolButton::clicked, this,
          [this] { triggerThemeSwitch(isEffectiveDark() ? "light" : "dark"); });
  row->addWidget(guideButton_, 1);
  row->addWidget(themeButton_);
  barCol->addLayout(row);
  col->addWidget(bar);
  return sidebar;
}

QWidget* SettingsRootView::buildDetail() {
  detail_ = new QWidget;
  detail_->setObjectName(QStringLiteral("detail"));
  auto* col = new QVBoxLayout(detail_);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(0);

  auto* header = new QWidget;
  header->setObjectName(QStringLiteral("pageHeader"));
  // The page's 840 plus the header's side margins of 24 each, so that title and page content share
  // the same left edge.
  header->setMaximumWidth(840 + 48);
  auto* row = new QHBoxLayout(header);
  row->setContentsMargins(24, 16, 24, 16);
  row->setSpacing(12);
  symbol_ = new SettingsSymbol(QString());
  row->addWidget(symbol_);
  auto* texts = new QVBoxLayout;
  texts->setSpacing(4);
  title_ = new QLabel;
  title_->setObjectName(QStringLiteral("pageTitle"));
  QFont tf = title_->font();
  tf.setPointSizeF(tf.pointSizeF() * 1.55);
  tf.setWeight(QFont::DemiBold);
  title_->setFont(tf);
  title_->setAccessibleDescription(QStringLiteral("header"));
  subtitle_ = new QLabel;
  subtitle_->setObjectName(QStringLiteral("pageSubtitle"));
  subtitle_->setWordWrap(true);
  subtitle_->setForegroundRole(QPalette::PlaceholderText);
  texts->addWidget(title_);
  texts->addWidget(subtitle_);
  row->addLayout(texts, 1);
  row->addSpacing(8);
  // A permanent slot with its own layout: rebuildHeader swaps the control inside it without
  // touching the rest of the header.
  trailingSlot_ = new QWidget;
  auto* trailingRow = new QHBoxLayout(trailingSlot_);
  trailingRow->setContentsMargins(0, 0, 0, 0);
  row->addWidget(trailingSlot_);
  // The widget takes the width first because it alone has a stretch factor. Once it reaches its
  // maximum, the two sides share the rest: a 1000-pixel pane leaves 56 on each side of the
  // 888-pixel header.
  auto centred = [](QWidget* w) {
    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->addStretch(0);
    row->addWidget(w, 1);
    row->addStretch(0);
    return row;
  };
  col->addLayout(centred(header));
  col->addWidget(divider());

  auto* holder = new QWidget;
  holder->setObjectName(QStringLiteral("pageHolder"));
  holder->setMaximumWidth(840);
  pageSlot_ = new QVBoxLayout(holder);
  pageSlot_->setContentsMargins(0, 0, 0, 0);
  col->addLayout(centred(holder), 1);

  // Sits on the detail pane outside its layout, so toasts float over the page and remain when the
  // page is replaced.
  toastHost_ = new AppToastHost(*context_.toasts, detail_);
  return detail_;
}

void SettingsRootView::select(std::optional<Section> section) {
  // Compared before the assignment. Selecting the current section again does nothing, so a page in
  // use is not thrown away together with its scroll position and input.
  bool changed = section != selection_;
  selection_ = section;
  if (!changed) return;
  rebuildHeader();
  rebuildPage();
  refreshSidebar();
  // The guard exists only after the first show; until then there is nothing to tell.
  if (focusGuard_) focusGuard_->setTrigger(static_cast<int>(shownSection()));
  SettingsScrollbars::shared().pageChanged();
}

// Two sections can carry a hint; for the others the result is empty and no dot is drawn.
std::optional<QString> SettingsRootView::updateHint(Section section) const {
  if (section == Section::dicts && context_.dicts->packUpdate()) return tr("词库有更新");
  if (section == Section::about && context_.updates->availableUpdate(store_)) return tr("有新版本");
  return std::nullopt;
}

void SettingsRootView::refreshSidebar() {
  for (auto& [s, r] : rows_) r->setState(s == shownSection(), quarne(), updateHint(s));
}

void SettingsRootView::refreshBottomBar() {
  auto release = context_.updates->availableUpdate(store_);
  // The button exists all the time and is only hidden, so the bar's layout need not be rebuilt
  // when a release appears or goes away.
  updateButton_->setVisible(release.has_value());
  if (release) {
    updateButton_->setText(tr("更新到 v") + QString::fromStdString(*release));
    updateButton_->setIcon(symbolIcon(QStringLiteral("arrow.down.circle"),
                                      updateButton_->palette().color(QPalette::ButtonText)));
  }
  guideButton_->setIcon(symbolIcon(QStringLiteral("info.circle"),
                                   guideButton_->palette().color(QPalette::ButtonText)));
  bool dark = isEffectiveDark();
  // The symbol shows where a click leads: a yellow sun while dark, a moon in the accent color
  // while light.
  QColor c = dark ? QColor::fromRgbF(0.98f, 0.72f, 0.18f) : QuarneTheme::accentFor(quarne());
  themeButton_->setIcon(symbolIcon(dark ? QStringLiteral("sun.max.fill") : QStringLiteral("moon.stars.fill"), c, 18));
  // Holds the symbol's name as text, which cannot be read back from the icon.
  themeButton_->setProperty("symbol", dark ? "sun.max.fill" : "moon.stars.fill");
  QString help = dark ? tr("切换到浅色外观") : tr("切换到深色外观");
  themeButton_->setToolTip(help);
  themeButton_->setAccessibleName(help);
  // The cast relies on buildSidebar, which puts a SidebarPane into sidebar_. The gradient needs
  // both conditions: two-model inference on and a light appearance.
  static_cast<SidebarPane*>(sidebar_)->setGradient(quarne() && !dark);
}

void SettingsRootView::rebuildHeader() {
  Section s = shownSection();
  const SectionInfo& info = sectionInfo(s);
  symbol_->setName(QString::fromLatin1(info.symbol));
  symbol_->setQuarneActive(quarne());
  title_->setText(tr(info.title));
  subtitle_->setText(tr(info.subtitle));
  if (trailing_) {
    // The menu that asked for this change may still be running its action.
    trailing_->hide();
    // Taken out of the layout at once, so the new control gets the place while the old one waits
    // for deletion in the event loop.
    trailingSlot_->layout()->removeWidget(trailing_);
    trailing_->deleteLater();
  }
  // Button and menu go away with the old control, so all three pointers are cleared together.
  // refreshMenu depends on a null menu_ to know that another section is shown.
  trailing_ = nullptr;
  menuButton_ = nullptr;
  menu_ = nullptr;
  if (s == Section::appearance) {
    menuButton_ = new QToolButton;
    menuButton_->setObjectName(QStringLiteral("appearanceMenu"));
    menuButton_->setIcon(symbolIcon(QStringLiteral("ellipsis.circle"),
                                    palette().color(QPalette::ButtonText), 18));
    menuButton_->setText(tr("外观操作"));
    menuButton_->setToolTip(tr("外观操作"));
    menuButton_->setAccessibleName(tr("外观操作"));
    menuButton_->setPopupMode(QToolButton::InstantPopup);
    // Owned by the button, so deleting the button later also deletes the menu.
    menu_ = new QMenu(menuButton_);
    menuButton_->setMenu(menu_);
    // Filled again just before it opens, so its entries match the skin service's state at that
    // moment.
    connect(menu_, &QMenu::aboutToShow, this, &SettingsRootView::refreshMenu);
    trailing_ = menuButton_;
    refreshMenu();
  } else if (s == Section::aiAndRanking) {
    auto* b = new QPushButton(tr("管理模型"));
    b->setObjectName(QStringLiteral("manageModels"));
    connect(b, &QPushButton::clicked, this, [this] { select(Section::models); });
    trailing_ = b;
  } else {
    // May give nothing for a section without controls; the slot then stays empty.
    trailing_ = makeSectionHeaderControls(s, context_);
  }
  if (trailing_) trailingSlot_->layout()->addWidget(trailing_);
}

void SettingsRootView::refreshMenu() {
  // The skin service's signal also arrives while another section is shown, when there is no menu.
  if (!menu_) return;
  menu_->clear();
  QString gallery = QString::fromUtf8(kGalleryName);
  connect(menu_->addAction(tr("去") + gallery + tr("找外观")), &QAction::triggered, this,
          [this] { select(Section::gallery); });
  menu_->addSeparator();
  connect(menu_->addAction(tr("保存到") + gallery + QStringLiteral("…")), &QAction::triggered, this,
          [this] { openSaveToGallery(); });
  connect(menu_->addAction(tr("导入外观…")), &QAction::triggered, this,
          [this] { context_.skins->chooseTheme(); });
  connect(menu_->addAction(tr("导出外观…")), &QAction::triggered, this,
          [this] { context_.skins->exportTheme(); });
  // The restore entry exists only while there is an earlier appearance to go back to.
  if (context_.skins->hasPreviousAppearance()) {
    connect(menu_->addAction(tr("恢复上一次的外观")), &QAction::triggered, this,
            [this] { context_.skins->restorePreviousAppearance(); });
  }
  // The button is disabled while skins or themes are being worked on, so no second action can
  // start from this menu.
  menuButton_->setEnabled(!context_.skins->skinBusy() && !context_.skins->themeBusy());
}

void SettingsRootView::rebuildPage() {
  if (page_) {
    pageSlot_->removeWidget(page_);
    // Deferred, because the change of section may come from a button on this very page, whose
    // handler is still running.
    page_->deleteLater();
  }
  // Pages are made from the context, so the flag must be current before the page is built.
  context_.quarneActive = quarne();
  // Reset before the new page is made: a page can ask for its own clearance through the context
  // while it is built, and a later reset would undo that.
  setToastClearance(0);
  page_ = makeSectionPage(shownSection(), context_);
  pageSlot_->addWidget(page_);
  // Keeps the toasts above the other children of the detail pane.
  if (toastHost_) toastHost_->raise();
}

void SettingsRootView::setToastClearance(double points) {
  toastClearance_ = points;
  if (toastHost_) toastHost_->setClearance(points);
}

// ---- sheets

void SettingsRootView::openGuide(bool atInference) {
  // One guide at a time; a second request leaves the open one as it is, at its current step.
  if (guide_) return;
  guideAtInference_ = atInference;
  QPointer<SettingsRootView> self(this);
  // Both callbacks only end the dialog. The cleanup hangs on the finished signal, so closing by
  // button, by key or through the models link takes the same path through guideDismissed.
  guide_ = sheets_.guide(
      this, atInference ? SetupStep::model : SetupStep::enable,
      [self] {
        if (self && self->guide_) self->guide_->done(QDialog::Accepted);
      },
      [self] {
        if (!self) return;
        self->select(Section::models);
        if (self->guide_) self->guide_->done(QDialog::Accepted);
      });
  guide_->setWindowModality(Qt::WindowModal);
  connect(guide_, &QDialog::finished, this, &SettingsRootView::guideDismissed);
  // At the first display the window is still being shown, raised and activated: a guide shown
  // now would end up below it, and the window ignores input while the guide is open. Show it
  // once that is done, and bring it up whenever the window comes to the front.
  QPointer<QDialog> guide(guide_);
  QMetaObject::invokeMethod(
      this,
      [self, guide] {
        // a guide dismissed before it was shown stays closed
        if (!self || !guide || self->guide_ != guide) return;
        guide->open();
        guide->raise();
        guide->activateWindow();
      },
      Qt::QueuedConnection);
  // Lets eventFilter see when the window is activated. Qt keeps a filter object only once per
  // watched object, so opening the guide repeatedly does not double the calls.
  if (QWidget* top = window(); top && top != guide_) top->installEventFilter(this);
}

bool SettingsRootView::eventFilter(QObject* watched, QEvent* event) {
  // Limited to the window's own activation with a visible guide. The event is passed on, so the
  // window still handles it as usual.
  if (event->type() == QEvent::WindowActivate && watched == window() && guide_ &&
      guide_->isVisible()) {
    guide_->raise();
    guide_->activateWindow();
  }
  return QWidget::eventFilter(watched, event);
}

void SettingsRootView::guideDismissed() {
  // Both marks are set wherever the guide was opened: finishing the full guide also counts as
  // having seen the model step, so the next launch does not open it a second time.
  store("didDismissSetupGuide", true);
  InferenceIntro::markSeen(store_.userDataDir());
  // Called from the dialog's own finished signal, so the dialog must not be deleted on the spot.
  // Clearing the pointer right after allows the guide to be opened again.
  if (guide_) guide_->deleteLater();
  guide_ = nullptr;
  // Back to the window: active again, so that its controls no longer show the inactive look.
  if (QWidget* top = window(); top && top->isVisible()) top->activateWindow();
  refreshBottomBar();
}

// Brings the sheet in line with the flag, and does nothing when they already agree. That makes it
// harmless to call on each change signal of the update service.
void SettingsRootView::presentUpdateSheet(bool show) {
  if (show && !updateSheet_) {
    updateSheet_ = sheets_.update(this, store_);
    updateSheet_->setWindowModality(Qt::WindowModal);
    connect(updateSheet_, &QDialog::finished, this, [this] {
      if (updateSheet_) updateSheet_->deleteLater();
      // Cleared before the flag is: setting the flag can lead straight back into
      // presentUpdateSheet(false), which must find no sheet, or it would try to close this one
      // again.
      updateSheet_ = nullptr;
      context_.updates->setShowUpdateSheet(false);
    });
    updateSheet_->open();
  } else if (!show && updateSheet_) {
    // Only ends the dialog; the finished handler above does the cleanup.
    updateSheet_->done(QDialog::Rejected);
  }
}

void SettingsRootView::openUpdateSheetOnRequest() {
  select(Section::about);
  // The request comes from outside this view, so the stored state is read again before asking
  // whether an update exists. Without one, only the About page is shown.
  store_.reloadUpdateState();
  if (context_.updates->availableUpdate(store_)) context_.updates->setShowUpdateSheet(true);
}

QString SettingsRootView::suggestedThemeName() const {
  // Proposes the next number: with two custom themes the name ends in 3.
  return tr("我的外观 %1").arg(context_.themes->customThemeCount() + 1);
}

void SettingsRootView::openSaveToGallery() {
  if (saveSheet_) return;
  auto* d = new QDialog(this);
  d->setObjectName(QStringLiteral("saveToGallery"));
  d->setWindowTitle(tr("保存到") + QString::fromUtf8(kGalleryName));
  auto* form = new QFormLayout(d);
  auto* name = new QLineEdit(suggestedThemeName());
  name->setObjectName(QStringLiteral("themeName"));
  auto* author = new QLineEdit;
  author->setObjectName(QStringLiteral("themeAuthor"));
  form->addRow(tr("名称"), name);
  form->addRow(tr("作者"), author);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Save | QDialogButtonBox::Cancel);
  form->addRow(buttons);
  connect(buttons, &QDialogButtonBox::accepted, d, [this, d, name, author] {
    // The fields are read while the dialog still exists; accepting it leads to its deletion.
    saveToGallery(name->text(), author->text());
    d->accept();
  });
  connect(buttons, &QDialogButtonBox::rejected, d, &QDialog::reject);
  connect(d, &QDialog::finished, d, &QObject::deleteLater);
  saveSheet_ = d;
  d->setWindowModality(Qt::WindowModal);
  d->open();
}

void SettingsRootView::saveToGallery(const QString& name, const QString& author) {
  // The result may arrive after the view has gone, so the callback checks the guarded pointer
  // first.
  QPointer<SettingsRootView> self(this);
  QString trimmed = name.trimmed();
  // The theme service gets the name as typed; the trimmed form is used for the message only.
  context_.themes->saveCurrent(name.toStdString(), author.toStdString(), store_,
                               [self, trimmed](bool ok) {
                                 if (!self || !ok) return;
                                 std::string text =
                                     (tr("已保存到") + QString::fromUtf8(kGalleryName) +
                                      QStringLiteral("：") + trimmed).toStdString();
                                 // The same text is recorded in the store and shown as a toast; a
                                 // save that did not succeed does neither.
                                 self->store_.setAppearanceToast(text);
                                 self->context_.toasts->show(text, AppToast::Style::success);
                               });
}

// ---- first display

void SettingsRootView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  appeared();
}

void SettingsRootView::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  // A hidden window should not stay half covered, so a running wipe is ended and the stored mode
  // applied at once.
  finishThemeSwitch();
}

// Called on each show, but everything past appeared_ runs once. The order counts: the lumeric
// service is refreshed first, because the theme choice reads its state, and the launch check comes
// last, when theme and services are in place.
void SettingsRootView::appeared() {
  if (!focusGuard_) {
    // Made here and not in the constructor, where the view may not yet be inside its final window.
    focusGuard_ = new NoInitialFocus(window());
    focusGuard_->setTrigger(static_cast<int>(shownSection()));
  }
  if (appeared_) return;
  appeared_ = true;
  SettingsScrollbars::shared().setQuarne(quarne());
  context_.lumeric->refresh();
  syncInitialThemeOnAppear();
  context_.themes->installDefaultThemeIfPending(store_);
  context_.dicts->refreshPackStatus();
  QPointer<SettingsRootView> self(this);
  // Queued, so the update and dictionary checks start only after control has returned to the event
  // loop and do not hold up the first show.
  QMetaObject::invokeMethod(
      this,
      [self] {
        if (!self) return;
        self->context_.updates->probeRoutesIfNeeded(600);
        self->context_.updates->checkQuietlyIfDue(self->store_);
        self->context_.dicts->checkPackUpdate(true);
      },
      Qt::QueuedConnection);
  launchCheck();
}

// Handles the first of three arguments found, in this order, and tells whether there was one.
// "--show-update" counts as handled even when no update exists, so the guide does not open in its
// place.
bool SettingsRootView::openRequested(const QStringList& arguments) {
  if (arguments.contains(QStringLiteral("--preview-update"))) {
    select(Section::about);
    context_.updates->showUpdatePreview(store_);
    return true;
  }
  if (arguments.contains(QStringLiteral("--show-update"))) {
    select(Section::about);
    store_.reloadUpdateState();
    if (context_.updates->availableUpdate(store_)) context_.updates->setShowUpdateSheet(true);
    return true;
  }
  if (arguments.contains(QStringLiteral("--setup"))) {
    openGuide(false);
    return true;
  }
  return false;
}

// Decides once per view what opens at launch. A recognized argument wins; then a guide never
// dismissed opens at its first step; then, if only the model introduction is unseen, it opens at
// the model step. With both marks set nothing opens.
void SettingsRootView::launchCheck() {
  if (didCheckGuide_) return;
  didCheckGuide_ = true;
  if (openRequested(arguments_)) return;
  if (!setting("didDismissSetupGuide", false).toBool()) {
    openGuide(false);
    return;
  }
  if (!InferenceIntro::seen(store_.userDataDir())) openGuide(true);
}

// ---- theme

QVariant SettingsRootView::setting(const char* key, const QVariant& fallback) const {
  return defaults_.value(QString::fromLatin1(key), fallback);
}

// Writes to the QSettings object, not to store_, which is a separate SettingsStore.
void SettingsRootView::store(const char* key, const QVariant& value) {
  defaults_.setValue(QString::fromLatin1(key), value);
}

bool SettingsRootView::quarne() const { return context_.lumeric->isQuarne(); }

QString SettingsRootView::settingsThemeMode() const {
  return setting("settingsThemeMode", QStringLiteral("system")).toString();
}

// "dark" and "light" are taken literally; "system" and any other stored value follow the desktop.
bool SettingsRootView::isEffectiveDark() const {
  QString mode = settingsThemeMode();
  if (mode == QLatin1String("dark")) return true;
  if (mode == QLatin1String("light")) return false;
  return QuarneTheme::systemIsDark();
}

// Applies a mode without storing it. The bottom bar reads the stored mode again, so callers must
// have stored the new one first, or icon and appearance would disagree.
void SettingsRootView::applyMode(const QString& mode) {
  QuarneTheme::applyAppAppearance(mode.toStdString());
  refreshBottomBar();
  refreshSidebar();
  update();
}

// Sets the theme only when two-model inference changed since the last recorded state (-1 means
// none recorded). On, with 0 recorded or never migrated: store dark. Off, with 1 recorded: store
// light. On, migrated and recorded as 1: the stored mode stays, even if the user chose light.
void SettingsRootView::syncInitialThemeOnAppear() {
  int last = setting("lastKnownQuarneState", -1).toInt();
  if (quarne()) {
    if (!setting("quarneDarkAutoMigrated", false).toBool() || last == 0) {
      store("quarneDarkAutoMigrated", true);
      store("lastKnownQuarneState", 1);
      store("settingsThemeMode", QStringLiteral("dark"));
    }
  } else if (last == 1) {
    store("lastKnownQuarneState", 0);
    store("settingsThemeMode", QStringLiteral("light"));
  } else if (last == -1) {
    // The first run with the feature off: the state is noted, but the user's mode is left alone.
    store("lastKnownQuarneState", 0);
  }
  applyMode(settingsThemeMode());
}

void SettingsRootView::quarneChanged(bool now) {
  bool was = lastQuarne_;
  // Updated before anything else can return, so the next signal is compared with this state.
  lastQuarne_ = now;
  context_.quarneActive = now;
  SettingsScrollbars::shared().setQuarne(now);
  symbol_->setQuarneActive(now);
  refreshSidebar();
  refreshBottomBar();
  // The views above are refreshed for any change of the service; the theme moves only when the
  // state flipped.
  if (was == now) return;
  int state = now ? 1 : 0;
  // The state is already on record, for example when the service loads a state that was on in the
  // last session. The theme was handled then, and switching again would override the user's
  // choice.
  if (state == setting("lastKnownQuarneState", -1).toInt()) return;
  store("lastKnownQuarneState", state);
  if (now) store("quarneDarkAutoMigrated", true);
  triggerThemeSwitch(now ? QStringLiteral("dark") : QStringLiteral("light"));
}

void SettingsRootView::triggerThemeSwitch(const QString& mode) {
  // A second switch during a wipe first completes the earlier one, so two wipes never drive the
  // overlay together.
  finishThemeSwitch();
  // Stored before the animation, so that cutting it short still ends in the new mode.
  store("settingsThemeMode", mode);
  // With reduced motion the mode changes at once and no overlay is used.
  if (ReduceMotion::enabled()) {
    applyMode(mode);
    return;
  }
  const bool dark = mode == QLatin1String("dark");
  Clock& clock = Clock::shared();
  setWipe(DotWipe{dark, false, clock.now()});
  // A fresh token per switch. The clock steps below hold their own token, so steps left over from
  // a cancelled switch stop even though a newer switch has set wipeTask_ again.
  auto task = std::make_shared<Pending>();
  wipeTask_ = task;
  QPointer<SettingsRootView> self(this);
  auto live = [self, task] { return self && !task->cancelled(); };
  // The dots first sweep over the window, and the mode changes only once they cover it. After
  // another 0.18 they sweep away again, so the whole takes twice the sweep plus 0.18. Each step
  // checks live, as the view may have gone or the switch been cut short.
  clock.after(DotWipe::sweep, [self, live, mode, dark] {
    if (!live()) return;
    self->applyMode(mode);
    Clock::shared().after(0.18, [self, live, dark] {
      if (!live()) return;
      self->setWipe(DotWipe{dark, true, Clock::shared().now()});
      Clock::shared().after(DotWipe::sweep, [self, live] {
        if (!live()) return;
        self->setWipe(std::nullopt);
        self->wipeTask_.reset();
      });
    });
  });
}

// Does nothing without a running wipe. The token is cancelled before the overlay is cleared, so no
// later step can bring it back, and the mode applied is the stored one, which is the wipe's
// target.
void SettingsRootView::finishThemeSwitch() {
  if (!wipeTask_) return;
  wipeTask_->cancel();
  wipeTask_.reset();
  setWipe(std::nullopt);
  applyMode(settingsThemeMode());
}

void SettingsRootView::setWipe(std::optional<DotWipe> wipe) {
  wipe_ = wipe;
  // Clearing must not create an overlay just to empty it.
  if (!wipe_ && !wipeOverlay_) return;
  if (!wipeOverlay_) wipeOverlay_ = new WindowDotWipe(window());
  // The grid lines up with the fused look's backdrop, which fills the detail area.
  QPointF origin = quarne() ? QPointF(detail_->mapTo(window(), QPoint(0, 0))) : QPointF(0, 0);
  wipeOverlay_->setWipe(wipe_, origin);
}

}  // namespace zavo::settings

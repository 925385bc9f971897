/*
 * Draws the three-step setup guide and keeps it in line with what the system and the model stores
 * report. The current step, the input source and accessibility answers, the picked preset and the
 * mode are the state; the builder methods turn them into new widgets, and rebuild() swaps the
 * whole body when one of them changes. News comes from a timer while the guide is shown, from the
 * application becoming active, from the input source watch and from the models' changed signal.
 * Installer calls go through the worker, which answers on the main loop.
 */
#include "settings/setup/setup_guide_view.h"

#include <QApplication>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QProcess>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <cmath>

#include "platform/bundle/bundle.h"
#include "platform/runtime/loop.h"
#include "platform/tis/tis.h"
#include "settings/models/lumeric_controls.h"
#include "settings/setup/input_source_tool.h"
#include "settings/setup/setup_models.h"
#include "settings/ui/byte_count.h"
#include "settings/ui/form_section.h"
#include "settings/ui/symbols.h"
#include "settings/ui/widgets.h"

namespace zavo::settings {
namespace {

QString q(const std::string& s) { return QString::fromStdString(s); }

// Pause between two ticks of a shown guide, 1.5 seconds: about how long a new accessibility answer
// can take to appear.
constexpr int kTickMs = 1500;

// A null widget gets the highlight colour of the default palette.
QColor accent(const QWidget* w) {
  return (w ? w->palette() : QPalette()).color(QPalette::Highlight);
}

QLabel* symbolTile(const QString& symbol, QWidget* parent) {
  auto* tile = new QLabel(parent);
  tile->setObjectName(QStringLiteral("symbolTile"));
  tile->setProperty("symbol", symbol);
  tile->setFixedSize(40, 40);
  tile->setAlignment(Qt::AlignCenter);
  QColor a = accent(parent);
  tile->setPixmap(symbolPixmap(symbol, a, 18));
  QColor fill = a;
  fill.setAlphaF(0.12);
  tile->setStyleSheet(
      QStringLiteral("QLabel { background: %1; border-radius: 10px; }").arg(fill.name(QColor::HexArgb)));
  return tile;
}

// Takes over `content` by reparenting it. The card itself comes back without a parent, so the
// caller has to put it in a layout.
QFrame* setupCard(QWidget* content, int padding) {
  auto* card = new SetupCard(padding);
  card->setObjectName(QStringLiteral("setupCard"));
  content->setParent(card);
  card->content()->addWidget(content);
  return card;
}

// The preset menu's label: the name in semibold, then a small chevron, the whole label the hit
// area, with no menu indicator.
class PresetMenuButton : public QToolButton {
 public:
  explicit PresetMenuButton(QWidget* parent) : QToolButton(parent) {
    setCursor(Qt::PointingHandCursor);
    setStyleSheet(QStringLiteral("QToolButton::menu-indicator { image: none; width: 0; }"));
    QFont f = font();
    f.setWeight(QFont::DemiBold);
    setFont(f);
  }
  // Must match paintEvent: 1 px, the text, a gap of 5, a chevron of 10, 1 px. A text 60 px wide
  // gives 77, with the chevron drawn from 66 to 76. The minimum is the same, so a layout does not
  // squeeze the label under its chevron.
  QSize sizeHint() const override {
    QFontMetrics m(font());
    return {m.horizontalAdvance(text()) + 5 + 10 + 2, std::max(m.height(), 10) + 4};
  }
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  // Paints everything itself without calling the base class, so the tool button's frame and
  // pressed look are not drawn. The disabled look has to be made here too: the text at 40%
  // opacity, the chevron at half of its own.
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    QColor text = palette().color(QPalette::WindowText);
    if (!isEnabled()) text.setAlphaF(0.4);
    p.setPen(text);
    p.setFont(font());
    QFontMetrics m(font());
    const int w = m.horizontalAdvance(this->text());
    p.drawText(QRect(1, 0, w, height()), Qt::AlignVCenter | Qt::AlignLeft, this->text());
    QColor chevron = secondaryColor(this);
    if (!isEnabled()) chevron.setAlphaF(chevron.alphaF() * 0.5);
    p.drawPixmap(1 + w + 5, (height() - 10) / 2, symbolPixmap(QStringLiteral("chevron.down"), chevron, 10, devicePixelRatioF()));
  }
};

}  // namespace

// Only the summary goes through placeText(); label and title are shown as they are.
SetupStepTexts setupStepTexts(SetupStep step) {
  return {QString::fromUtf8(setupStepLabel(step)), QString::fromUtf8(setupStepTitle(step)),
          placeText(setupStepSummary(step))};
}

QString placeText(const char* text) {
  // The guide's texts that name macOS places, and what IBus calls them.
  static const std::pair<const char*, const char*> table[] = {
      {"添加后，就可以在菜单栏或用 Control-空格键切换到 Zavo。",
       "添加后，就可以在顶栏的输入法菜单或用 Super-空格键切换到 Zavo。"},
      {"在“文本输入”的“输入法”旁点按“编辑…”，再点按左下角的“+”。",
       "在“IBus 首选项”的“输入法”标签页里点按“添加”。"},
      {"在“简体中文”里选择 Zavo，点按“添加”。添加后这里会自动更新。",
       "在“汉语”里选择 Zavo，点按“添加”。添加后这里会自动更新。"},
      {"点按“请求授权”后，在系统弹出的提示里打开系统设置，再打开 Zavo 的开关。列表里已有 Zavo "
       "但这里仍显示未允许时，先选中它点按“−”删除，再请求一次。",
       "点按“请求授权”后，在桌面的辅助功能设置里打开辅助技术（AT-SPI）。已经打开但这里仍显示未允许"
       "时，注销并重新登录，再请求一次。"},
  };
  // The whole text has to match, compared by content and not by pointer. A text that differs from
  // its table entry by one character is shown in its macOS wording, so a change to a summary or to
  // a literal below has to be made in the table as well.
  for (const auto& [mac, ibus] : table) {
    if (std::string_view(mac) == text) return QString::fromUtf8(ibus);
  }
  return QString::fromUtf8(text);
}

// Cuts the last five code points, the mode's suffix, from the source identifier: "a.b.Hans" gives
// "a.b". Counting code points rather than bytes keeps a multi-byte character whole. Five or fewer
// leave an empty identifier, for which AccessibilityStatus::request() returns false.
std::string inputBundleID(const std::string& sourceID) {
  QList<uint> points = QString::fromStdString(sourceID).toUcs4();
  if (points.size() < 5) return {};
  return QString::fromUcs4(reinterpret_cast<const char32_t*>(points.constData()), points.size() - 5)
      .toStdString();
}

// An identifier in the main bundle's info wins over the built-in one.
std::string setupSourceID() {
  if (const std::string* id = platform::info_string(platform::Bundle::main().info(), "ZavoInputSourceID")) {
    return *id;
  }
  return platform::kInputModeID;
}

// ---- StatusLine

StatusLine::StatusLine(const QString& symbol, const QString& title, State state,
                       const QString& text, QWidget* trailing, QWidget* parent)
    : QWidget(parent), state_(state) {
  setObjectName(QStringLiteral("statusLine"));
  auto* h = new QHBoxLayout(this);
  h->setContentsMargins(0, 0, 0, 0);
  h->setSpacing(14);
  h->addWidget(symbolTile(symbol, this));
  auto* texts = new QVBoxLayout;
  texts->setSpacing(3);
  texts->addWidget(formText(title, "headline", this));
  const bool done = state == State::done;
  auto* stateRow = symbolLabel(done ? QStringLiteral("checkmark.circle.fill") : QStringLiteral("circle.dashed"),
                               text, done ? systemGreen() : secondaryColor(this), this);
  stateRow->setObjectName(QStringLiteral("statusState"));
  // The last label in the row is taken to be the text, after the symbol's; stateText() depends on
  // that order inside symbolLabel().
  text_ = stateRow->findChildren<QLabel*>().back();
  texts->addWidget(stateRow);
  h->addLayout(texts, 1);
  h->addSpacing(12);
  // `trailing` may be null, for a line with nothing left to do; otherwise the line takes ownership
  // of it.
  if (trailing) {
    trailing->setParent(this);
    h->addWidget(trailing);
  }
}

QString StatusLine::stateText() const { return text_->text(); }

// ---- SetupPresetRow

SetupPresetRow::SetupPresetRow(SetupModels& models, std::optional<std::string>& presetID,
                               QWidget* parent)
    : QWidget(parent), models_(models), presetID_(presetID) {
  setObjectName(QStringLiteral("presetRow"));
  auto* v = new QVBoxLayout(this);
  v->setContentsMargins(0, 4, 0, 4);
  v->setSpacing(10);
  auto* line = new QHBoxLayout;
  line->setSpacing(12);
  auto* left = new QVBoxLayout;
  left->setSpacing(3);
  // `presetID_` is a reference to the guide's own member, so a pick outlives this row, which is
  // thrown away at each rebuild.
  left->addWidget(presetMenu(), 0, Qt::AlignLeft);
  auto shown = preset();
  if (shown) {
    auto* d = formText(detail(*shown), "secondary", this);
    d->setObjectName(QStringLiteral("presetDetail"));
    d->setWordWrap(true);
    left->addWidget(d);
  }
  line->addLayout(left, 1);
  line->addSpacing(12);
  auto progress = models_.progressTitle(SetupModels::kCombinationTarget);
  // While the combination's download reports progress, the progress view under the line stands in
  // for the button, so a second start is not offered.
  if (shown && !progress) {
    if (QWidget* a = action(*shown)) line->addWidget(a);
  }
  v->addLayout(line);
  if (progress) {
    QWidget* p = models_.progressView(*progress);
    p->setParent(this);
    v->addWidget(p);
  }
}

// The preset to show, by falling priority: the one picked in the menu if it is still listed, the
// one in use when two-model inference is on, the one called "general", the first of the list. None
// only when the list is empty and nothing is in use. A picked identifier that has gone from the
// list is passed over, not cleared.
std::optional<SetupPreset> SetupPresetRow::preset() const {
  const auto presets = models_.presets();
  if (presetID_) {
    for (const auto& p : presets) {
      if (p.id == *presetID_) return p;
    }
  }
  if (models_.isQuarne()) {
    if (auto current = models_.currentPreset()) return current;
  }
  for (const auto& p : presets) {
    if (p.id == "general") return p;
  }
  if (!presets.empty()) return presets.front();
  return std::nullopt;
}

// Each share is rounded on its own, halves away from zero: 0.7 gives 70 and 30.
std::pair<long long, long long> SetupPresetRow::percentages(double weightA) {
  return {std::llround(weightA * 100), std::llround((1 - weightA) * 100)};
}

QString SetupPresetRow::detail(const SetupPreset& p) const {
  QString text = q(models_.shortTitle(p.a)) + QLatin1Char(' ');
  // A weight that is infinite or not a number has no percentage, and llround has no defined result
  // for it, so the two names are then joined without shares.
  if (std::isfinite(p.weight_a)) {
    auto [pa, pb] = percentages(p.weight_a);
    text += QString::number(pa) + QStringLiteral("% + ") + q(models_.shortTitle(p.b)) +
            QLatin1Char(' ') + QString::number(pb) + QStringLiteral("%");
  } else {
    text += QStringLiteral("+ ") + q(models_.shortTitle(p.b));
  }
  auto missing = models_.missingModels(SetupModels::combinationOf(p));
  if (missing.empty()) return text + QStringLiteral(" · 已下载");
  // Counts the model file and its vocabulary for each missing model; what is already here adds
  // nothing to the download size.
  int64_t total = 0;
  for (const auto& m : missing) total += m.size + m.vocab_size;
  return text + QStringLiteral(" · 需下载 ") + formatByteCount(total);
}

QWidget* SetupPresetRow::presetMenu() {
  auto shown = preset();
  auto* button = new PresetMenuButton(this);
  button->setObjectName(QStringLiteral("presetMenu"));
  button->setPopupMode(QToolButton::InstantPopup);
  button->setText(shown ? q(shown->name) : QStringLiteral("组合"));
  button->setAccessibleName(QStringLiteral("组合，") + (shown ? q(shown->name) : QString()));
  auto* menu = new QMenu(button);
  const auto presets = models_.presets();
  for (const auto& p : presets) {
    QAction* item = menu->addAction(q(p.name));
    item->setData(q(p.id));
    const auto missing = models_.missingModels(SetupModels::combinationOf(p));
    // The shown preset gets the checkmark even when its files are missing; the download arrow
    // marks only the others.
    if (shown && p == *shown) {
      item->setIcon(symbolIcon(QStringLiteral("checkmark"), secondaryColor(this)));
      item->setProperty("symbol", QStringLiteral("checkmark"));
    } else if (!missing.empty()) {
      item->setIcon(symbolIcon(QStringLiteral("arrow.down.circle"), secondaryColor(this)));
      item->setProperty("symbol", QStringLiteral("arrow.down.circle"));
    }
    // An empty `missing` passes as well, so a complete preset stays selectable. One missing model
    // that cannot be downloaded disables the whole entry.
    bool downloadable = std::all_of(missing.begin(), missing.end(),
                                    [](const SetupLibraryModel& m) { return m.canDownload; });
    item->setEnabled(downloadable);
    // The identifier is captured by value because `presets` ends with this method. A pick only
    // changes what the row shows; applying or downloading waits for the button made by action().
    connect(item, &QAction::triggered, this, [this, id = p.id] {
      presetID_ = id;
      emit presetPicked();
    });
  }
  button->setMenu(menu);
  // Locked during a running operation, so the shown preset cannot be changed by hand while one is
  // being fetched or applied.
  button->setEnabled(!presets.empty() && !models_.operationRunning());
  return button;
}

// The button beside the preset, or null when that preset is already in use. The same preset still
// gets a button while two-model inference is off, since pressing it is what applies it.
QWidget* SetupPresetRow::action(const SetupPreset& p) {
  if (models_.isQuarne()) {
    if (auto current = models_.currentPreset(); current && *current == p) return nullptr;
  }
  const SetupCombination c = SetupModels::combinationOf(p);
  const SetupPlan plan = models_.plan(c);
  const bool busy = models_.operationRunning();
  if (plan == SetupPlan::ready) {
    auto* use = new QPushButton(QStringLiteral("使用"), this);
    use->setObjectName(QStringLiteral("usePreset"));
    use->setEnabled(!busy);
    connect(use, &QPushButton::clicked, this, [this, c] {
      // Files may have gone since the row was drawn.
      if (models_.plan(c) == SetupPlan::ready) models_.apply(c);
    });
    return use;
  }
  auto* download = new QPushButton(QStringLiteral("下载并使用"), this);
  download->setObjectName(QStringLiteral("downloadPreset"));
  download->setDefault(true);
  // Stays visible but disabled when the plan is unavailable, or while another operation runs.
  download->setEnabled(!busy && plan != SetupPlan::unavailable);
  // The missing models are worked out again at the click, so a file that came or went since the
  // row was drawn is counted correctly. The combination goes along as the target of the download.
  connect(download, &QPushButton::clicked, this,
          [this, c] { models_.downloadForCombination(models_.missingModels(c), c); });
  return download;
}

// ---- SetupGuideView

SetupGuideView::SetupGuideView(Services services, SetupStep step, std::function<void()> finish,
                               std::function<void()> showModels, QWidget* parent)
    : QWidget(parent),
      services_(std::move(services)),
      models_(services_.models),
      finish_(std::move(finish)),
      showModels_(std::move(showModels)),
      step_(step) {
  setObjectName(QStringLiteral("setupGuideView"));
  setFixedSize(760, 520);
  // Without models from the caller the guide owns a plain SetupModels, so the code below can use
  // `models_` without a null check.
  if (!models_) {
    ownModels_ = std::make_unique<SetupModels>();
    models_ = ownModels_.get();
  }
  // Opens on what runs now: the two-model row only when two-model inference is on, else the
  // single model in use (a combination whose models are not here would offer a download first).
  inferenceMode_ = models_->isQuarne() ? InferenceMode::quarne : InferenceMode::single;
  // Only services the caller left empty get a default, so a caller can replace each one
  // separately. This has to come before the worker is made, which copies the installer path.
  if (services_.installer.empty()) services_.installer = defaultInputSourceTool();
  if (services_.sourceID.empty()) services_.sourceID = setupSourceID();
  if (!services_.requestAccessibility) services_.requestAccessibility = &AccessibilityStatus::request;
  if (!services_.openAccessibilitySettings) {
    services_.openAccessibilitySettings = &AccessibilityStatus::openSettings;
  }
  if (!services_.openKeyboardSettings) {
    services_.openKeyboardSettings = [] { QProcess::startDetached(QStringLiteral("ibus-setup"), {}); };
  }
  worker_ = std::make_unique<InputSourceWorker>(services_.installer);
  sourcesWatch_ = platform::watch_enabled_sources([this] { enabledSourcesChanged(); });
  layout_ = new QVBoxLayout(this);
  layout_->setContentsMargins(0, 0, 0, 0);
  // Any change in the models redraws the whole body, download progress included if it is reported
  // that way.
  connect(models_, &SetupModels::changed, this, &SetupGuideView::rebuild);
  // Returning from the system's settings is the likely moment for a change, so both answers are
  // asked for again at once. Without a GUI application object the connection is left out.
  if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
    connect(app, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState s) {
      if (s == Qt::ApplicationActive) becameActive();
    });
  }
  // Last, because the builders read `models_`, the mode and the services set up above.
  rebuild();
}

SetupGuideView::~SetupGuideView() = default;

void SetupGuideView::setStep(SetupStep step) {
  step_ = step;
  rebuild();
}

// Whether a step shows its checkmark. An accessibility answer not known yet counts as not done.
bool SetupGuideView::isDone(SetupStep step) const {
  switch (step) {
    case SetupStep::enable:
      return inputEnabled_;
    case SetupStep::permissions:
      return axTrusted_.value_or(false);
    case SetupStep::model:
      break;
  }
  // Two-model inference is ready when no file of its combination is missing. With it on but no
  // combination to name, the tests for a single model below decide.
  if (models_->isQuarne()) {
    if (auto c = models_->combination()) return models_->missingModels(*c).empty();
  }
  // A single model from the library is enough by itself. Past that line, a model counts only with
  // enabled() off, a title and its files present.
  if (models_->isLibrarySingle()) return true;
  if (models_->enabled()) return false;
  return models_->activeTitle() && models_->hasCurrentFiles();
}

QString SetupGuideView::stepStatus(SetupStep step) const {
  const bool done = isDone(step);
  switch (step) {
    case SetupStep::enable:
      return done ? QStringLiteral("已添加") : QStringLiteral("必需");
    case SetupStep::permissions:
      return done ? QStringLiteral("已允许") : QStringLiteral("可选");
    case SetupStep::model:
      break;
  }
  return done ? QStringLiteral("已就绪") : QStringLiteral("可选");
}

// Asks the helper whether the input source is enabled, one call chain at a time. Requests made
// meanwhile are folded into one: three calls during a running chain lead to a single further run.
void SetupGuideView::refreshInputSource() {
  if (refreshing_) {
    refreshAgain_ = true;  // one call at a time; this one follows
    return;
  }
  refreshing_ = true;
  // Capturing `this` bare works because the guide owns the worker, and the worker drops results
  // once it is destroyed. Status 0 means enabled; any other, -1 for a failed start included, means
  // not enabled.
  worker_->run("enabled", [this](int status) {
    const bool enabled = status == 0;
    // An unchanged answer ends here without a rebuild. Every path out of the chain has to reach
    // finishRefresh(), or `refreshing_` stays set and later requests are only noted, never run.
    if (enabled == inputEnabled_) return finishRefresh();
    inputEnabled_ = enabled;
    rebuild();
    if (!enabled) return finishRefresh();
    // Runs only on the change from not enabled to enabled, so the helper is not asked to select
    // the source at each refresh. Its status is ignored: the guide moves on either way.
    worker_->run("select-if-requested", [this](int) {
      // The user may have gone to another step while the helper ran; only someone still on the
      // first step is moved forward.
      if (step_ == SetupStep::enable) setStep(SetupStep::permissions);
      finishRefresh();
    });
  });
}

void SetupGuideView::finishRefresh() {
  refreshing_ = false;
  if (refreshAgain_) {
    // Cleared before the new call, so a request arriving during that call is noted afresh.
    refreshAgain_ = false;
    refreshInputSource();
  }
}

void SetupGuideView::refreshAccessibility() {
  std::optional<bool> value = AccessibilityStatus::read(services_.userDataDir);
  // "No answer yet" and "not allowed" differ here, because the page words them differently.
  // Leaving early on an equal value matters: this runs at each tick, and a rebuild would put the
  // scroll position back to the top and drop the keyboard focus.
  if (value == axTrusted_) return;
  axTrusted_ = value;
  rebuild();
}

void SetupGuideView::becameActive() {
  refreshInputSource();
  refreshAccessibility();
}

// When no running input method can be asked, the user is sent to the desktop's settings.
void SetupGuideView::requestPermission() {
  if (!services_.requestAccessibility(inputBundleID(services_.sourceID))) {
    services_.openAccessibilitySettings();
  }
}

void SetupGuideView::showEvent(QShowEvent*) {
  refreshInputSource();
  refreshAccessibility();
  models_->refresh();
  // A new number for each showing makes older ticks invalid. Show gives 1, hide 2, show again 3: a
  // tick still pending with 1 returns at once, so quick hiding and showing never leaves two timer
  // chains running.
  uint64_t generation = ++tickGeneration_;
  // The QPointer is tested before `this` is used, since the posted call may come due after the
  // guide is deleted.
  platform::main_loop().post_after(platform::Millis(kTickMs), [this, generation, alive = QPointer<SetupGuideView>(this)] {
    if (alive) tick(generation);
  });
}

// Stops the ticking: the pending call finds another number and does not post a successor.
void SetupGuideView::hideEvent(QHideEvent*) { ++tickGeneration_; }

void SetupGuideView::tick(uint64_t generation) {
  if (generation != tickGeneration_) return;
  refreshAccessibility();
  // The helper process is started by the tick only until the source is enabled. A later removal is
  // noticed by the other callers of refreshInputSource(), such as becameActive().
  if (!inputEnabled_) refreshInputSource();
  QPointer<SetupGuideView> alive(this);
  platform::main_loop().post_after(platform::Millis(kTickMs), [alive, generation] {
    if (alive) alive->tick(generation);
  });
}

// Escape does the same as the "later" button and Return the same as "next". Handling them here
// keeps them from the enclosing dialog, which would otherwise act on them itself. Adding 1 relies
// on the steps being consecutive in the order enable, permissions, model.
void SetupGuideView::keyPressEvent(QKeyEvent* e) {
  if (e->key() == Qt::Key_Escape) {
    finish_();
  } else if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) {
    if (step_ == SetupStep::model) finish_();
    else setStep(static_cast<SetupStep>(static_cast<int>(step_) + 1));
  } else {
    QWidget::keyPressEvent(e);
  }
}

// Replaces the whole body from the current state. It is often called from a click on a widget
// inside the old body, so that body is taken out of the layout now but deleted only once control
// is back in the event loop; deleting it here would destroy the sender during its own signal.
void SetupGuideView::rebuild() {
  if (body_) {
    body_->hide();
    body_->setParent(nullptr);
    body_->deleteLater();
  }
  body_ = new QWidget(this);
  auto* h = new QHBoxLayout(body_);
  h->setContentsMargins(0, 0, 0, 0);
  h->setSpacing(0);
  h->addWidget(sidebar());
  auto* line = new QFrame(body_);
  line->setFrameShape(QFrame::VLine);
  h->addWidget(line);
  h->addWidget(mainColumn(), 1);
  layout_->addWidget(body_);
  // Needed when the guide is already visible, since a child added to a visible parent starts out
  // hidden.
  body_->show();
}

QWidget* SetupGuideView::sidebar() {
  auto* bar = new QWidget;
  bar->setObjectName(QStringLiteral("sidebar"));
  bar->setFixedWidth(228);
  // Without this the tinted window colour set below would not be painted.
  bar->setAutoFillBackground(true);
  QPalette p = bar->palette();
  QColor tint = p.color(QPalette::Window);
  QColor primary = p.color(QPalette::WindowText);
  // Mixes 3.5% of the text colour into the window colour: white with black text becomes 0.965 per
  // channel, slightly darker, while a dark theme becomes slightly lighter.
  tint = QColor::fromRgbF(tint.redF() * 0.965 + primary.redF() * 0.035,
                          tint.greenF() * 0.965 + primary.greenF() * 0.035,
                          tint.blueF() * 0.965 + primary.blueF() * 0.035);
  p.setColor(QPalette::Window, tint);
  bar->setPalette(p);
  auto* v = new QVBoxLayout(bar);
  v->setContentsMargins(18, 24, 18, 18);
  v->setSpacing(10);
  auto* icon = new QLabel(bar);
  icon->setPixmap(QApplication::windowIcon().pixmap(52, 52));
  icon->setFixedSize(52, 52);
  v->addWidget(icon);
  v->addWidget(formText(QStringLiteral("欢迎使用 Zavo"), "headline", bar));
  auto* intro = formText(QStringLiteral("完成下面几步就可以开始输入。"), "secondary", bar);
  intro->setWordWrap(true);
  v->addWidget(intro);
  for (SetupStep s : {SetupStep::enable, SetupStep::permissions, SetupStep::model}) {
    v->addWidget(stepRow(s));
  }
  v->addStretch(1);
  auto* later = new QPushButton(QStringLiteral("稍后设置"), bar);
  later->setObjectName(QStringLiteral("later"));
  later->setFlat(true);
  connect(later, &QPushButton::clicked, this, [this] { finish_(); });
  v->addWidget(later, 0, Qt::AlignLeft);
  return bar;
}

QWidget* SetupGuideView::stepRow(SetupStep s) {
  const int number = static_cast<int>(s) + 1;
  const bool done = isDone(s), current = s == step_;
  const SetupStepTexts texts = setupStepTexts(s);
  auto* row = new QPushButton;
  row->setObjectName(QStringLiteral("stepRow:") + QString::number(number));
  row->setFlat(true);
  row->setCheckable(true);
  // A click toggles the button, but the rebuild that follows makes a new one, so the checked state
  // always matches `step_`, even after a click on the current step.
  row->setChecked(current);
  // A push button takes its size hint from its own text, empty here, and not from the layout
  // inside it, so the height has to be set.
  row->setMinimumHeight(44);
  const QString status = stepStatus(s);
  // Label and status go in with one arg() call, so a percent sign in the label is not taken for a
  // placeholder.
  row->setAccessibleName(QStringLiteral("第 %1 步，%2，%3").arg(number).arg(texts.label, status));
  row->setProperty("status", status);
  auto* h = new QHBoxLayout(row);
  h->setContentsMargins(8, 4, 8, 4);
  auto* circle = new QLabel(row);
  circle->setObjectName(QStringLiteral("stepCircle"));
  circle->setFixedSize(24, 24);
  circle->setAlignment(Qt::AlignCenter);
  QColor a = accent(this);
  if (done) circle->setPixmap(symbolPixmap(QStringLiteral("checkmark"), Qt::white, 14));
  else circle->setText(QString::number(number));
  // Filled for a finished or current step, outlined for the rest. A current step that is not done
  // shows its number on the filled circle.
  circle->setStyleSheet(done || current
                            ? QStringLiteral("QLabel { background: %1; color: white; border-radius: 12px; }")
                                  .arg(a.name())
                            : QStringLiteral("QLabel { border: 1.5px solid %1; border-radius: 12px; }")
                                  .arg(secondaryColor(this).name(QColor::HexArgb)));
  h->addWidget(circle);
  auto* texts2 = new QVBoxLayout;
  texts2->setSpacing(0);
  auto* label = formText(texts.label, current ? "headline" : nullptr, row);
  texts2->addWidget(label);
  auto* word = formText(status, "caption", row);
  word->setObjectName(QStringLiteral("stepStatus"));
  texts2->addWidget(word);
  h->addLayout(texts2, 1);
  if (current) {
    QColor bg = a;
    bg.setAlphaF(0.12);
    row->setStyleSheet(QStringLiteral("QPushButton { background: %1; border-radius: 8px; }")
                           .arg(bg.name(QColor::HexArgb)));
  }
  connect(row, &QPushButton::clicked, this, [this, s] { setStep(s); });
  return row;
}

QWidget* SetupGuideView::mainColumn() {
  auto* column = new QWidget;
  auto* v = new QVBoxLayout(column);
  v->setContentsMargins(0, 0, 0, 0);
  v->setSpacing(0);
  auto* scroll = new QScrollArea(column);
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  // The bar is always there, so the text keeps its width and does not wrap differently from step
  // to step.
  scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  auto* content = new QWidget;
  auto* cv = new QVBoxLayout(content);
  cv->setContentsMargins(28, 24, 28, 24);
  cv->setSpacing(14);
  const SetupStepTexts texts = setupStepTexts(step_);
  auto* count = formText(QStringLiteral("第 %1 步，共 %2 步").arg(static_cast<int>(step_) + 1).arg(3),
                         nullptr, content);
  count->setObjectName(QStringLiteral("stepCount"));
  setTextColor(count, accent(this));
  cv->addWidget(count);
  auto* title = formText(texts.title, "title", content);
  title->setObjectName(QStringLiteral("stepTitle"));
  title->setAccessibleDescription(QStringLiteral("heading"));
  cv->addWidget(title);
  auto* summary = formText(texts.summary, "secondary", content);
  summary->setObjectName(QStringLiteral("stepSummary"));
  summary->setWordWrap(true);
  cv->addWidget(summary);
  // The content builders return widgets without a parent; the column takes them over.
  QWidget* body = step_ == SetupStep::enable        ? enableContent()
                  : step_ == SetupStep::permissions ? permissionsContent()
                                                    : modelContent();
  body->setParent(content);
  cv->addWidget(body);
  cv->addStretch(1);
  // Set once the content has its layout and children, so the scroll area measures the finished
  // page.
  scroll->setWidget(content);
  v->addWidget(scroll, 1);
  v->addWidget(formDivider(column));
  QWidget* f = footer();
  f->setParent(column);
  v->addWidget(f);
  return column;
}

QWidget* SetupGuideView::enableContent() {
  auto* box = new QWidget;
  box->setObjectName(QStringLiteral("enableContent"));
  auto* v = new QVBoxLayout(box);
  v->setContentsMargins(0, 0, 0, 0);
  v->setSpacing(14);
  // Stays null once the source is added; the status line then has no button, and the steps below
  // are left out too.
  QPushButton* open = nullptr;
  if (!inputEnabled_) {
    open = new QPushButton(QStringLiteral("打开键盘设置"));
    open->setObjectName(QStringLiteral("openKeyboardSettings"));
    connect(open, &QPushButton::clicked, this, [this] { services_.openKeyboardSettings(); });
  }
  v->addWidget(setupCard(new StatusLine(QStringLiteral("keyboard"), QStringLiteral("Zavo 输入法"),
                                        inputEnabled_ ? StatusLine::State::done : StatusLine::State::waiting,
                                        inputEnabled_ ? QStringLiteral("已添加") : QStringLiteral("尚未添加"),
                                        open),
                         16));
  if (!inputEnabled_) {
    // The two texts passed to placeText() are keys of its table and have to stay equal to the
    // entries there.
    auto* steps = new NumberedSteps({QStringLiteral("点按“打开键盘设置”。"),
                                     placeText("在“文本输入”的“输入法”旁点按“编辑…”，再点按左下角的“+”。"),
                                     placeText("在“简体中文”里选择 Zavo，点按“添加”。添加后这里会自动更新。")});
    steps->setObjectName(QStringLiteral("numberedSteps"));
    v->addWidget(steps);
  }
  return box;
}

QWidget* SetupGuideView::permissionsContent() {
  auto* box = new QWidget;
  box->setObjectName(QStringLiteral("permissionsContent"));
  auto* v = new QVBoxLayout(box);
  v->setContentsMargins(0, 0, 0, 0);
  v->setSpacing(14);
  const bool allowed = axTrusted_.value_or(false);
  QPushButton* request = nullptr;
  if (!allowed) {
    request = new QPushButton(QStringLiteral("请求授权"));
    request->setObjectName(QStringLiteral("requestPermission"));
    request->setDefault(true);
    connect(request, &QPushButton::clicked, this, &SetupGuideView::requestPermission);
  }
  // Three cases: allowed, refused, and no answer yet, where the text asks the user to type a
  // little with the input method first, which makes it report its state.
  QString text = allowed ? QStringLiteral("已允许")
                 : axTrusted_ ? QStringLiteral("未允许")
                              : QStringLiteral("切换到 Zavo 打几个字后显示状态");
  v->addWidget(setupCard(new StatusLine(QStringLiteral("accessibility"), QStringLiteral("辅助功能权限"),
                                        allowed ? StatusLine::State::done : StatusLine::State::waiting,
                                        text, request),
                         16));
  v->addWidget(new FactLine(QStringLiteral("text.cursor"), QStringLiteral("只读取光标前的少量文字，用来判断哪个候选更合适。")));
  v->addWidget(new FactLine(QStringLiteral("lock"), QStringLiteral("文字只在本机处理，不会上传。")));
  v->addWidget(new FactLine(QStringLiteral("keyboard"), QStringLiteral("不开启也可以正常输入，只是候选不参考上下文。")));
  // Only for a definite refusal. With no answer yet, the hint about a switch that seems to have no
  // effect would be out of place.
  if (axTrusted_ && !*axTrusted_) {
    auto* hint = formText(placeText("点按“请求授权”后，在系统弹出的提示里打开系统设置，再打开 Zavo 的开关。"
                                    "列表里已有 Zavo 但这里仍显示未允许时，先选中它点按“−”删除，再请求一次。"),
                          "secondary", box);
    hint->setObjectName(QStringLiteral("permissionHint"));
    hint->setWordWrap(true);
    v->addWidget(hint);
    auto* open = new QPushButton(QStringLiteral("打开辅助功能设置"), box);
    open->setObjectName(QStringLiteral("openAccessibilitySettings"));
    open->setFlat(true);
    connect(open, &QPushButton::clicked, this, [this] { services_.openAccessibilitySettings(); });
    v->addWidget(open, 0, Qt::AlignLeft);
  }
  return box;
}

QWidget* SetupGuideView::modelContent() {
  auto* box = new QWidget;
  box->setObjectName(QStringLiteral("modelContent"));
  auto* v = new QVBoxLayout(box);
  v->setContentsMargins(0, 0, 0, 0);
  v->setSpacing(10);
  // Read once for this build and used to lock the mode switch. It does not go stale as long as the
  // models signal a change when an operation starts or ends.
  const bool busy = models_->operationRunning();

  auto* rows = new QWidget;
  auto* rv = new QVBoxLayout(rows);
  rv->setContentsMargins(16, 8, 16, 8);
  rv->setSpacing(0);
  // Mode row.
  auto* mode = new QWidget(rows);
  auto* mh = new QHBoxLayout(mode);
  mh->setContentsMargins(0, 8, 0, 8);
  auto* mt = new QVBoxLayout;
  mt->addWidget(formText(QStringLiteral("推理模式"), nullptr, mode));
  auto* modeCaption = formText(inferenceMode_ == InferenceMode::quarne ? QStringLiteral("两个模型按权重组合打分")
                                                                       : QStringLiteral("用一个模型打分"),
                               "secondary", mode);
  modeCaption->setObjectName(QStringLiteral("modeCaption"));
  mt->addWidget(modeCaption);
  mh->addLayout(mt, 1);
  // Switching only changes which row shows; nothing is applied.
  using PageMode = models::InferenceMode;
  auto* modeSwitch = new models::InferenceModeSwitch(
      [this] { return inferenceMode_ == InferenceMode::quarne ? PageMode::quarne : PageMode::single; },
      [this](PageMode m) {
        inferenceMode_ = m == PageMode::quarne ? InferenceMode::quarne : InferenceMode::single;
        rebuild();  // the old body, this switch in it, goes later
      },
      busy, mode);
  modeSwitch->setObjectName(QStringLiteral("modeSwitch"));
  mh->addWidget(modeSwitch, 0, Qt::AlignVCenter);
  rv->addWidget(mode);
  rv->addWidget(formDivider(rows));
  // Model row.
  if (inferenceMode_ == InferenceMode::quarne) {
    auto* row = new SetupPresetRow(*models_, presetID_, rows);
    // Queued, because the signal comes from a menu action inside the row that the rebuild removes;
    // the menu finishes its own handling first.
    connect(row, &SetupPresetRow::presetPicked, this, &SetupGuideView::rebuild, Qt::QueuedConnection);
    rv->addWidget(row);
  } else {
    const auto catalog = models_->catalog();
    // The single row shows the selected catalog model, else the one with the identifier "VANTOR",
    // else the first. An empty catalog leaves the row out.
    std::optional<SetupCatalogModel> featured;
    for (const auto& m : catalog) {
      if (models_->isSelected(m)) {
        featured = m;
        break;
      }
    }
    if (!featured) {
      for (const auto& m : catalog) {
        if (m.id == "VANTOR") featured = m;
      }
      if (!featured && !catalog.empty()) featured = catalog.front();
    }
    if (featured) {
      // The library's copy of the same model, if there is one. Both the model's and the
      // vocabulary's hash have to match and the copy has to be available; the same model with
      // another vocabulary does not count.
      std::optional<SetupLibraryModel> shared;
      for (const auto& m : models_->models()) {
        if (m.sha256 == featured->sha256 && m.vocab_sha256 == featured->vocab_sha256 && m.available) {
          shared = m;
          break;
        }
      }
      QWidget* row = models_->singleCatalogRow(*featured, shared);
      row->setParent(rows);
      rv->addWidget(row);
    }
  }
  rv->addWidget(formDivider(rows));
  // The grammar row and the status message are used without a null check, so the models have to
  // return a widget for both even when there is little to show.
  QWidget* grammar = models_->grammarRow();
  grammar->setParent(rows);
  rv->addWidget(grammar);
  v->addWidget(setupCard(rows, 0));

  QWidget* message = models_->statusMessage();
  message->setParent(box);
  v->addWidget(message);
  if (auto error = models_->error()) {
    auto* e = symbolLabel(QStringLiteral("exclamationmark.triangle"), q(*error), systemRed(), box);
    e->setObjectName(QStringLiteral("lumericError"));
    v->addWidget(e);
  }
  auto* more = new QHBoxLayout;
  more->setSpacing(4);
  more->addWidget(formText(QStringLiteral("其他模型和开关在设置的“模型”页。"), "secondary", box));
  auto* link = new QPushButton(QStringLiteral("前往“模型”页"), box);
  link->setObjectName(QStringLiteral("showModels"));
  link->setFlat(true);
  link->setCursor(Qt::PointingHandCursor);
  link->setStyleSheet(QStringLiteral("QPushButton { border: none; padding: 0; color: %1; }").arg(accent(box).name()));
  connect(link, &QPushButton::clicked, this, [this] { showModels_(); });
  more->addWidget(link);
  more->addStretch(1);
  v->addLayout(more);
  return box;
}

QWidget* SetupGuideView::footer() {
  auto* bar = new QWidget;
  bar->setObjectName(QStringLiteral("footer"));
  auto* h = new QHBoxLayout(bar);
  h->setContentsMargins(20, 12, 20, 12);
  // The first step has nothing before it; leaving the button out also keeps the subtraction from
  // going below the first value.
  if (step_ != SetupStep::enable) {
    auto* back = new QPushButton(QStringLiteral("上一步"), bar);
    back->setObjectName(QStringLiteral("back"));
    connect(back, &QPushButton::clicked, this,
            [this] { setStep(static_cast<SetupStep>(static_cast<int>(step_) - 1)); });
    h->addWidget(back);
  }
  h->addStretch(1);
  const bool last = step_ == SetupStep::model;
  auto* next = new QPushButton(last ? QStringLiteral("完成") : QStringLiteral("继续"), bar);
  next->setObjectName(QStringLiteral("next"));
  next->setDefault(true);
  // `last` may be captured by value because each step change builds a new footer. `finish_` is
  // called without a test for an empty function, so the guide has to be given a real one.
  connect(next, &QPushButton::clicked, this, [this, last] {
    if (last) finish_();
    else setStep(static_cast<SetupStep>(static_cast<int>(step_) + 1));
  });
  h->addWidget(next);
  return bar;
}

}  // namespace zavo::settings

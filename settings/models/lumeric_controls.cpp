/*
 * Implements a two-colour weight slider with its accessibility adapter, a two-segment mode switch
 * and a button that opens a model menu. The slider and the switch keep no copy of their value:
 * they read it through a getter, write it through a setter, then repaint or restyle from the
 * getter, so the setter must make the new value readable at once. Slider drags write continuously
 * but commit once at the end, while keyboard-like steps from assistive technology commit each
 * time. The menu is built afresh from the button's items whenever it opens and reports a choice by
 * id.
 */
#include "settings/models/lumeric_controls.h"

#include <QAccessible>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QStyle>
#include <QWidgetAction>
#include <algorithm>
#include <cmath>

#include "settings/models/quarne_theme.h"

namespace zavo::settings::models {

namespace {
// std::clamp would let NaN through, so non-finite input becomes 0; that includes positive
// infinity, which does not turn into 1.
double clamp01(double v) { return std::isfinite(v) ? std::clamp(v, 0.0, 1.0) : 0.0; }

// Qt asks with the class name, namespace included, so renaming the class or its namespace means
// changing this string. Null tells Qt that this factory has no interface for the object.
QAccessibleInterface* sliderFactory(const QString& key, QObject* object) {
  if (key == QLatin1String("zavo::settings::models::WeightSlider"))
    if (auto* w = qobject_cast<QWidget*>(object)) return new WeightSliderAccessible(w);
  return nullptr;
}
}  // namespace

WeightSlider::WeightSlider(std::function<double()> get, std::function<void(double)> set, QColor colorA,
                           QColor colorB, QString label, double step, std::function<void()> commit, double thumb,
                           double track, QWidget* parent)
    : QWidget(parent),
      get_(std::move(get)),
      set_(std::move(set)),
      colorA_(colorA),
      colorB_(colorB),
      step_(step),
      commit_(std::move(commit)),
      thumb_(thumb),
      track_(track) {
  // The static initialiser runs once per process, however many sliders are made.
  static bool installed = [] {
    QAccessible::installFactory(sliderFactory);
    return true;
  }();
  (void)installed;
  setAccessibleName(label);
  setMinimumSize(120, 24);
  setFixedHeight(24);
}

// A thumb of 20 in a width of 240 leaves 220 to travel. The floor of 1 keeps valueAt() from
// dividing by zero when the widget is narrower than its thumb.
double WeightSlider::innerWidth() const { return std::max(width() - thumb_, 1.0); }
double WeightSlider::thumbX() const { return innerWidth() * clamp01(value()); }

double WeightSlider::valueAt(double x) const {
  // The pointer aims at the thumb's centre, hence the half thumb taken off: at width 240 and thumb
  // 20, x = 120 gives (120 - 10) / 220 = 0.5.
  double t = clamp01((x - thumb_ * 0.5) / innerWidth());
  // A step that is not positive (or not a number) would put NaN into the geometry: no snapping.
  if (!(step_ > 0) || !std::isfinite(step_)) return t;
  // With step 0.25, 0.35 becomes round(1.4) = 1 step, so 0.25. The clamp is needed when steps do
  // not divide 1: with step 0.6, 1.0 rounds to 2 steps, 1.2, and is cut back to 1.0.
  return std::clamp(step_ * std::round(t / step_), 0.0, 1.0);
}

QString WeightSlider::accessibleValue() const {
  return QString::number(static_cast<int>(std::round(clamp01(value()) * 100))) + QStringLiteral("%");
}

void WeightSlider::increment() {
  // Moves by a fixed 0.05, the step size told to assistive technology, and not by step_. 0.98 ends
  // at 1.0, and a NaN value counts as 0.
  set_(std::min(clamp01(value()) + 0.05, 1.0));
  update();
  // There is no mouse release to wait for, so each step commits itself.
  if (commit_) commit_();
}

void WeightSlider::decrement() {
  // Mirrors increment(): 0.03 ends at 0.0.
  set_(std::max(clamp01(value()) - 0.05, 0.0));
  update();
  if (commit_) commit_();
}

void WeightSlider::dragTo(double x) {
  // Writes without committing; that is left to the release of the mouse button.
  set_(valueAt(x));
  update();
}

void WeightSlider::mousePressEvent(QMouseEvent* e) {
  dragging_ = true;
  // A press already moves the thumb under the pointer, so a plain click changes the value too.
  dragTo(e->position().x());
}
void WeightSlider::mouseMoveEvent(QMouseEvent* e) {
  if (dragging_) dragTo(e->position().x());
}
void WeightSlider::mouseReleaseEvent(QMouseEvent*) {
  // A release without a press before it must not commit.
  if (!dragging_) return;
  dragging_ = false;
  if (commit_) commit_();  // one commit per drag
}

void WeightSlider::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const double w = innerWidth(), x = thumbX(), cy = height() / 2.0;
  // At width 240, thumb 20 and value 0.5 the track runs from 10 to 230, the colours meet at 120
  // and the knob covers 110 to 130, so the seam lies under the knob's centre.
  QRectF track(thumb_ * 0.5, cy - track_ / 2, w, track_);
  QPainterPath capsule;
  capsule.addRoundedRect(track, track_ / 2, track_ / 2);
  p.setClipPath(capsule);
  p.fillRect(QRectF(track.left(), track.top(), x, track_), colorA_);
  p.fillRect(QRectF(track.left() + x, track.top(), w - x, track_), colorB_);
  // With the clip still on, the knob would be cut down to the height of the track.
  p.setClipping(false);
  QRectF knob(x, cy - thumb_ / 2, thumb_, thumb_);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(0, 0, 0, 64));
  // The shadow goes first, slightly larger and half a pixel lower, so that the white knob covers
  // all but its rim.
  p.drawEllipse(knob.translated(0, 0.5).adjusted(-0.75, -0.75, 0.75, 0.75));
  p.setBrush(Qt::white);
  p.setPen(QPen(QColor(0, 0, 0, 38), 0.5));
  // The inset is half the pen width, which keeps the outline inside the knob.
  p.drawEllipse(knob.adjusted(0.25, 0.25, -0.25, -0.25));
}

WeightSliderAccessible::WeightSliderAccessible(QWidget* w) : QAccessibleWidget(w, QAccessible::Slider) {}

void* WeightSliderAccessible::interface_cast(QAccessible::InterfaceType t) {
  // The base class does not know of the value interface added here. The cast has to come before
  // the conversion to void*, since with two bases the pointer may need shifting.
  if (t == QAccessible::ValueInterface) return static_cast<QAccessibleValueInterface*>(this);
  return QAccessibleWidget::interface_cast(t);
}

QString WeightSliderAccessible::text(QAccessible::Text t) const {
  if (t == QAccessible::Value) return slider()->accessibleValue();
  return QAccessibleWidget::text(t);
}

QVariant WeightSliderAccessible::currentValue() const { return slider()->value(); }
void WeightSliderAccessible::setCurrentValue(const QVariant&) {}

QStringList WeightSliderAccessible::actionNames() const {
  return {QAccessibleActionInterface::increaseAction(), QAccessibleActionInterface::decreaseAction()};
}

void WeightSliderAccessible::doAction(const QString& name) {
  // These names have to match actionNames(). Both actions go through the slider's own steps, so
  // they write, repaint and commit; an unknown name does nothing.
  if (name == QAccessibleActionInterface::increaseAction()) slider()->increment();
  if (name == QAccessibleActionInterface::decreaseAction()) slider()->decrement();
}

InferenceModeSwitch::InferenceModeSwitch(std::function<InferenceMode()> get, std::function<void(InferenceMode)> set,
                                         bool disabled, QWidget* parent)
    : QWidget(parent), get_(std::move(get)), set_(std::move(set)), disabled_(disabled) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(3, 3, 3, 3);
  row->setSpacing(2);
  single_ = new QPushButton(QStringLiteral("单模型"));
  single_->setObjectName(QStringLiteral("modeSingle"));
  quarne_ = new QPushButton(QStringLiteral("◎ 联合推理"));
  quarne_->setObjectName(QStringLiteral("modeQuarne"));
  for (auto [b, m] : {std::pair{single_, InferenceMode::single}, {quarne_, InferenceMode::quarne}}) {
    b->setFlat(true);
    b->setCheckable(true);
    // `m = m` makes a real variable of the structured binding, which a lambda cannot portably
    // capture by itself before C++20.
    connect(b, &QPushButton::clicked, this, [this, m = m] { pick(m); });
    row->addWidget(b);
  }
  setEnabled(!disabled_);
  auto* fade = new QGraphicsOpacityEffect(this);
  fade->setOpacity(shownOpacity());
  setGraphicsEffect(fade);
  // Comes last because it touches both buttons.
  restyle();
}

void InferenceModeSwitch::pick(InferenceMode m) {
  if (!disabled_ && get_() != m) set_(m);
  // Runs even if nothing was written: clicking the checked segment has just unchecked it, and this
  // puts the check back to what the getter says.
  restyle();
}

void InferenceModeSwitch::restyle() {
  // Read once, so both segments are styled for the same mode.
  const InferenceMode now = get_();
  for (auto [b, m] : {std::pair{single_, InferenceMode::single}, {quarne_, InferenceMode::quarne}}) {
    const bool on = now == m;
    b->setChecked(on);
    QFont f = b->font();
    f.setPointSizeF(12.5);
    f.setBold(on);
    b->setFont(f);
  }
  QColor accent = QuarneTheme::accent(palette()), deep = QuarneTheme::accentDeep(palette());
  // name() gives "#rrggbb", which fills the top and bottom stops of the gradient.
  quarne_->setStyleSheet(now == InferenceMode::quarne
                             ? QStringLiteral("QPushButton{color:white;border-radius:11px;padding:5px 12px;"
                                              "background:qlineargradient(x1:0,y1:0,x2:0,y2:1,stop:0 %1,stop:1 %2);}")
                                   .arg(accent.name(), deep.name())
                             : QStringLiteral("QPushButton{padding:5px 12px;}"));
  single_->setStyleSheet(now == InferenceMode::single
                             ? QStringLiteral("QPushButton{border-radius:11px;padding:5px 12px;background:%1;}")
                                   .arg(QuarneTheme::isDark(palette()) ? QStringLiteral("rgba(255,255,255,41)")
                                                                       : QStringLiteral("white"))
                             : QStringLiteral("QPushButton{padding:5px 12px;}"));
}

void InferenceModeSwitch::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const bool dark = QuarneTheme::isDark(palette());
  // Half of the 0.75 pen, so the border is not cut off at the widget's edge.
  QRectF r = QRectF(rect()).adjusted(0.375, 0.375, -0.375, -0.375);
  p.setPen(QPen(dark ? QColor(255, 255, 255, 31) : QColor(0, 0, 0, 20), 0.75));
  p.setBrush(dark ? QColor(255, 255, 255, 20) : QColor(0, 0, 0, 14));
  p.drawRoundedRect(r, r.height() / 2, r.height() / 2);
}

ModelMenuButton::ModelMenuButton(std::vector<Item> items, std::function<void(const std::string&)> onSelect,
                                 QWidget* parent)
    : QPushButton(parent), items_(std::move(items)), onSelect_(std::move(onSelect)) {
  setFlat(true);
  connect(this, &QPushButton::clicked, this, &ModelMenuButton::popUp);
}

int ModelMenuButton::tabStop(const std::vector<Item>& items, const std::function<double(const QString&)>& width) {
  double code = 0, note = 0;
  for (const auto& i : items) {
    code = std::max(code, width(QString::fromStdString(i.code)));
    note = std::max(note, width(QString::fromStdString(i.note)));
  }
  // The widest code and the widest note may belong to different items: 80.2 and 40.5 give 148.7,
  // rounded up to 149. An empty list gives 28.
  return static_cast<int>(std::ceil(code + 28 + note));
}

QMenu* ModelMenuButton::buildMenu(QWidget* parent) const {
  auto* menu = new QMenu(parent);
  const QFontMetricsF metrics(menu->font());
  const int stop = tabStop(items_, [&](const QString& t) { return metrics.horizontalAdvance(t); });
  menu->setProperty("tabStop", stop);
  for (const auto& i : items_) {
    QString title = QString::fromStdString(i.code);
    // QMenu puts the text after a tab in its right-aligned column, as the tab stop asks.
    if (!i.note.empty()) title += QLatin1Char('\t') + QString::fromStdString(i.note);
    QAction* a = menu->addAction(title);
    a->setCheckable(true);
    a->setChecked(i.selected);
    a->setEnabled(i.enabled);
    if (i.needsDownload) a->setIcon(style()->standardIcon(QStyle::SP_ArrowDown));
    // The label is put together apart from the title, because the tab and the download icon say
    // nothing when read aloud.
    QString spoken = QString::fromStdString(i.code);
    if (!i.note.empty()) spoken += QStringLiteral("，") + QString::fromStdString(i.note);
    if (i.needsDownload) spoken += QStringLiteral("，需要下载");
    a->setProperty("accessibleLabel", spoken);
    a->setToolTip(spoken);
    a->setData(QString::fromStdString(i.id));
    // The handler owns copies of the callback and the id, so it does not reach back into the
    // button or its items when it fires.
    auto select = onSelect_;
    std::string id = i.id;
    // With the menu as context, the connection ends when the menu is destroyed.
    connect(a, &QAction::triggered, menu, [select, id] {
      if (select) select(id);
    });
  }
  return menu;
}

void ModelMenuButton::popUp() {
  if (!window() || !isVisible()) {
    // The hook works on a hidden button as well; without it there is nothing on screen to open a
    // menu from.
    if (!showMenu) return;
  }
  QMenu* menu = buildMenu(this);
  if (showMenu) {
    showMenu(menu);
    // The hook just borrows the menu, which goes away once control is back in the event loop.
    menu->deleteLater();
    return;
  }
  // Blocks until the menu closes; a choice reaches onSelect_ through the action's signal.
  menu->exec(mapToGlobal(menuOrigin()));
  menu->deleteLater();
}

}  // namespace zavo::settings::models

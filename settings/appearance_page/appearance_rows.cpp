/*
 * Builds the rows of the appearance form: foldable sections, sliders with a number box, colour
 * wells and segmented pickers. Sliders read and write through a Binding and colours through
 * AppearanceEditor; after a write each calls refresh() to show what was actually stored. Because
 * refresh() moves the slider itself, a flag keeps that move from being taken for user input.
 * FoldSection owns its content widget, stores its open state in QSettings when given one, and
 * animates unless reduced motion is on. SegmentedPicker holds no setting and reports clicks
 * through onChoose.
 */
#include "settings/appearance_page/appearance_rows.h"

#include <QButtonGroup>
#include <QColorDialog>
#include <QCoreApplication>
#include <QEasingCurve>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QSettings>
#include <QSlider>
#include <QToolButton>
#include <QVBoxLayout>
#include <QVariantAnimation>
#include <cmath>

#include "settings/ui/app_appearance.h"
#include "settings/ui/numeric_field.h"

namespace zavo::settings {
namespace {

QString qs(const std::string& s) { return QString::fromStdString(s); }
QString loc(const char* text) { return QCoreApplication::translate("Zavo", text); }

// A label that shortens its text in the middle when too narrow.
class ElidedLabel : public QLabel {
 public:
  using QLabel::QLabel;
  // The text is kept in full_ rather than in QLabel, since paintEvent() draws a shortened form.
  // sizeHint() depends on full_, hence updateGeometry() as well as update().
  void setFullText(const QString& t) {
    full_ = t;
    setToolTip(t);
    updateGeometry();
    update();
  }
  const QString& fullText() const { return full_; }
  // A minimum width of 0 lets the layout squeeze the label below its text width, which is what
  // makes the shortening happen.
  QSize minimumSizeHint() const override { return {0, QLabel::minimumSizeHint().height()}; }
  QSize sizeHint() const override {
    return {fontMetrics().horizontalAdvance(full_), QLabel::sizeHint().height()};
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setPen(palette().color(QPalette::PlaceholderText));
    // Shortened anew at every paint, so a resize needs no extra handling.
    p.drawText(rect(), Qt::AlignVCenter | Qt::AlignRight,
               fontMetrics().elidedText(full_, Qt::ElideMiddle, width()));
  }

 private:
  QString full_;
};

// The heading button: the whole row is the click target; its label is a row of its own.
class HeadingButton : public QAbstractButton {
 public:
  using QAbstractButton::QAbstractButton;
  QSize sizeHint() const override { return layout() ? layout()->sizeHint() : QSize(100, 24); }

 protected:
  // QAbstractButton leaves paintEvent() pure virtual, so an override must exist; the child labels
  // and chevron draw themselves.
  void paintEvent(QPaintEvent*) override {}
};

class Swatch : public QToolButton {
 public:
  using QToolButton::QToolButton;
  // Plain data: whoever sets it must call update() afterwards, as AppearanceColor::refresh() does.
  QColor color;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The inset leaves room for the outline, which is centred on the edge of this rectangle.
    QRectF r = QRectF(rect()).adjusted(1.5, 1.5, -1.5, -1.5);
    // A checkerboard under translucent colours.
    p.save();
    QPainterPath clip;
    clip.addRoundedRect(r, 4, 4);
    p.setClipPath(clip);
    p.fillRect(r, Qt::white);
    // Squares of 5 pixels every 10, with alternate rows shifted: row y = 0 starts at x = 0, row y
    // = 5 at x = 5.
    for (int y = 0; y < height(); y += 5)
      for (int x = (y / 5) % 2 * 5; x < width(); x += 10) p.fillRect(x, y, 5, 5, QColor(204, 204, 204));
    p.fillRect(r, color);
    // Drops the clip before the outline is drawn; otherwise the outer half of the line would be
    // cut away.
    p.restore();
    p.setPen(QPen(palette().color(QPalette::Mid), 1));
    p.drawRoundedRect(r, 4, 4);
  }
};

}  // namespace

QColor toQColor(const ui::Color& c) { return QColor::fromRgbF(c.r, c.g, c.b, c.a); }
ui::Color fromQColor(const QColor& c) {
  // Converts once up front, so a colour held in another model such as HSV gives RGB parts below.
  QColor rgb = c.toRgb();
  return {rgb.redF(), rgb.greenF(), rgb.blueF(), rgb.alphaF()};
}

// ---- chevron

Chevron::Chevron(QWidget* parent) : QWidget(parent) {
  setFixedSize(12, 12);
  // Lets clicks on the arrow reach the heading button beneath it.
  setAttribute(Qt::WA_TransparentForMouseEvents);
}

void Chevron::setAngle(double degrees) {
  angle_ = degrees;
  update();
}

void Chevron::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  // Moving the origin to the centre makes the rotation turn the arrow in place. At 0 degrees it
  // points right, at 90 down.
  p.translate(width() / 2.0, height() / 2.0);
  p.rotate(angle_);
  QPen pen(palette().color(QPalette::PlaceholderText), 1.8);
  pen.setCapStyle(Qt::RoundCap);
  pen.setJoinStyle(Qt::RoundJoin);
  p.setPen(pen);
  p.drawPolyline(QPolygonF({QPointF(-1.5, -4), QPointF(2.5, 0), QPointF(-1.5, 4)}));
}

// ---- fold section

FoldSection::FoldSection(std::string title, std::string key, bool openByDefault, QSettings* defaults,
                         QWidget* parent)
    : QWidget(parent), title_(std::move(title)), key_(std::move(key)), defaults_(defaults) {
  setObjectName(qs("fold:" + key_));
  // A stored state wins over openByDefault. Without a QSettings object the state lasts as long as
  // the widget.
  expanded_ = defaults_ ? defaults_->value(qs(key_), openByDefault).toBool() : openByDefault;

  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 4, 0, 4);
  outer->setSpacing(4);

  auto* heading = new HeadingButton(this);
  heading_ = heading;
  heading_->setObjectName("heading");
  heading_->setCursor(Qt::PointingHandCursor);
  auto* row = new QHBoxLayout(heading_);
  row->setContentsMargins(0, 3, 0, 3);
  row->setSpacing(10);
  titleLabel_ = new QLabel(loc(title_.c_str()), heading_);
  QFont f = titleLabel_->font();
  f.setWeight(QFont::DemiBold);
  titleLabel_->setFont(f);
  row->addWidget(titleLabel_);
  row->addSpacing(12);
  row->addStretch(1);
  summary_ = new ElidedLabel(heading_);
  summary_->setObjectName("summary");
  row->addWidget(summary_, 0);
  chevron_ = new Chevron(heading_);
  row->addWidget(chevron_);
  // The labels cover much of the heading, so they must let the mouse through for the whole row to
  // be clickable.
  for (QWidget* w : std::initializer_list<QWidget*>{titleLabel_, summary_})
    w->setAttribute(Qt::WA_TransparentForMouseEvents);
  heading_->setAccessibleName(loc(title_.c_str()));
  heading_->setAccessibleDescription(loc("展开或收起这一组设置"));
  connect(heading_, &QAbstractButton::clicked, this, &FoldSection::toggle);
  outer->addWidget(heading_);

  body_ = new QWidget(this);
  body_->setObjectName("body");
  bodyLayout_ = new QVBoxLayout(body_);
  bodyLayout_->setContentsMargins(0, 0, 0, 0);
  bodyLayout_->setSpacing(6);
  footer_ = new QLabel(body_);
  footer_->setObjectName("footer");
  footer_->setWordWrap(true);
  footer_->setForegroundRole(QPalette::PlaceholderText);
  footer_->hide();
  bodyLayout_->addWidget(footer_);
  outer->addWidget(body_);
  // Has to come last: it touches the heading, summary, chevron and body created above. No
  // animation for the initial state.
  apply(false);
}

void FoldSection::setSummary(std::optional<std::string> summary) {
  // Kept even while the section is open, where it is hidden, so that collapsing can show it.
  summaryText_ = std::move(summary);
  updateHeading();
}

void FoldSection::setLocked(bool locked) {
  // Remembered so that content set later starts out locked too. The heading stays enabled, so a
  // locked section can still be folded.
  locked_ = locked;
  if (content_) content_->setEnabled(!locked_);
}

void FoldSection::setFooter(const std::string& text) {
  footer_->setText(qs(text));
  footer_->setVisible(!text.empty());
}

// Takes ownership: the new widget becomes a child of body_ and the previous one is scheduled for
// deletion, so pass a different widget each time. Null leaves the footer alone in the body.
void FoldSection::setContent(QWidget* content) {
  if (content_) {
    // Out of the tree at once; deleted later, since one of its rows may be the caller.
    content_->hide();
    content_->setParent(nullptr);
    content_->deleteLater();
  }
  content_ = content;
  if (content_) {
    content_->setParent(body_);
    // Index 0 keeps the content above the footer, which was added in the constructor.
    bodyLayout_->insertWidget(0, content_);
    content_->setEnabled(!locked_);
    content_->show();
  }
}

void FoldSection::toggle() {
  expanded_ = !expanded_;
  // Stored before the animation starts, so the saved state does not depend on it finishing.
  if (defaults_) defaults_->setValue(qs(key_), expanded_);
  apply(!ReduceMotion::enabled());
}

void FoldSection::updateHeading() {
  bool show = !expanded_ && summaryText_ && !summaryText_->empty();
  static_cast<ElidedLabel*>(summary_)->setFullText(show ? qs(*summaryText_) : QString());
  summary_->setVisible(show);
  heading_->setProperty("accessibleValue", expanded_ ? loc("已展开") : loc("已收起"));
}

void FoldSection::apply(bool animate) {
  lastAnimated_ = animate;
  updateHeading();
  // A second click may arrive mid-way. The running animation is stopped first, or two would drive
  // the same chevron and height.
  if (animation_) {
    animation_->stop();
    animation_->deleteLater();
    animation_ = nullptr;
  }
  double target = expanded_ ? 90 : 0;
  if (!animate) {
    chevron_->setAngle(target);
    // Also lifts a height cap that a stopped animation may have left behind.
    body_->setMaximumHeight(QWIDGETSIZE_MAX);
    body_->setVisible(expanded_);
    return;
  }
  // An ease close to a lightly damped spring of 0.22 s.
  body_->setVisible(true);
  int full = body_->sizeHint().height();
  auto* a = new QVariantAnimation(this);
  animation_ = a;
  a->setDuration(220);
  a->setEasingCurve(QEasingCurve::OutCubic);
  a->setStartValue(0.0);
  a->setEndValue(1.0);
  // Read from the chevron rather than assumed to be 0 or 90, so reversing mid-way turns back from
  // the angle now shown.
  double from = chevron_->angle();
  bool opening = expanded_;
  connect(a, &QVariantAnimation::valueChanged, this, [this, from, target, full, opening](const QVariant& v) {
    double t = v.toDouble();
    chevron_->setAngle(from + (target - from) * t);
    // With a full height of 200 and t at 0.25, opening gives 50 and closing 150.
    body_->setMaximumHeight(static_cast<int>(full * (opening ? t : 1 - t)));
  });
  connect(a, &QVariantAnimation::finished, this, [this] {
    // Removes the cap so that content growing later is not cut off at the height measured at the
    // start.
    body_->setMaximumHeight(QWIDGETSIZE_MAX);
    body_->setVisible(expanded_);
    chevron_->setAngle(expanded_ ? 90 : 0);
  });
  a->start();
}

// ---- slider row

AppearanceSlider::AppearanceSlider(std::string title, Binding binding, SliderSpec spec, std::string unit,
                                   bool compact, QWidget* parent)
    : QWidget(parent), title_(std::move(title)), binding_(std::move(binding)), spec_(spec), compact_(compact) {
  setObjectName(qs("slider:" + title_));
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(compact_ ? 6 : 10);
  if (compact_) {
    auto* label = new QLabel(qs(title_), this);
    label->setFixedWidth(60);
    row->addWidget(label);
  }
  slider_ = new QSlider(Qt::Horizontal, this);
  slider_->setAccessibleName(qs(title_));
  if (compact_) {
    slider_->setMinimumWidth(70);
  } else {
    slider_->setFixedWidth(160);
  }
  // QSlider holds integers. A stepped slider uses one tick per grid position; a continuous one
  // spreads its range over kContinuousTicks and leaves snapping to continuousWrite().
  if (spec_.kind() == SliderKind::stepped) {
    slider_->setRange(0, spec_.positions());
    slider_->setSingleStep(1);
    slider_->setPageStep(1);
  } else {
    slider_->setRange(0, kContinuousTicks);
    // Keyboard and accessibility steps are the grid's, written by the handler below.
    slider_->setSingleStep(0);
    // Page steps do move the handle, by a tenth of the range, and so arrive through valueChanged
    // like a drag.
    slider_->setPageStep(kContinuousTicks / 10);
  }
  row->addWidget(slider_, compact_ ? 1 : 0);
  double v = binding_.get();
  box_ = new NumericField(title_, v, spec_.lower, spec_.upper, spec_.step, std::nullopt,
                          [this](double committed) {
                            // A typed number goes straight to the binding without the slider's
                            // grid; refresh() then shows what the binding returns.
                            binding_.set(committed);
                            refresh();
                          },
                          this);
  row->addWidget(box_);
  unit_ = new QLabel(qs(unit), this);
  unit_->setMinimumWidth(16);
  unit_->setForegroundRole(QPalette::PlaceholderText);
  row->addWidget(unit_);
  if (!compact_) row->addStretch(1);

  connect(slider_, &QSlider::valueChanged, this, [this](int position) {
    // Without the guard, merely showing a value would rewrite it: 12 on a grid of 5 is shown at
    // position 2 and would be stored as 10.
    if (!refreshing_) sliderMoved(position);
  });
  // The accessibility and keyboard steps move by the grid step, without the equality test.
  connect(slider_, &QAbstractSlider::actionTriggered, this, [this](int action) {
    // Stepped sliders already move by one tick and write through valueChanged, so handling them
    // here would write twice. For continuous ones, Qt applies the slider position after this
    // signal; refresh() has by then set it to the new value, so no second write follows.
    if (spec_.kind() != SliderKind::continuous) return;
    if (action == QAbstractSlider::SliderSingleStepAdd) stepUp();
    if (action == QAbstractSlider::SliderSingleStepSub) stepDown();
  });
  refresh();
}

double AppearanceSlider::continuousValue(int tick) const {
  // Tick 0 is the lower end and kContinuousTicks the upper. The product is a double, so nothing is
  // lost before the division.
  return spec_.lower + (spec_.upper - spec_.lower) * tick / kContinuousTicks;
}

void AppearanceSlider::sliderMoved(int position) {
  if (spec_.kind() == SliderKind::stepped) {
    binding_.set(spec_.valueAt(position));
  } else if (auto w = spec_.continuousWrite(continuousValue(position), binding_.get())) {
    binding_.set(*w);
  }
  // Runs even when nothing was written, to pull the handle back to the stored value: on 0 to 100
  // by 1, a drag to 33.4 settles at 33.
  refresh();
}

// Takes a value rather than a tick. Stepped sliders go through the QSlider, so the write happens
// in sliderMoved() as for a drag.
void AppearanceSlider::moveTo(double v) {
  if (spec_.kind() == SliderKind::stepped) {
    int p = spec_.positionOf(v);
    // A position equal to the shown one still produces its value.
    if (slider_->value() != p)
      slider_->setValue(p);
    else
      sliderMoved(p);
    return;
  }
  // Bypasses the QSlider, so v is snapped to the grid without first being rounded to a tick.
  if (auto w = spec_.continuousWrite(v, binding_.get())) binding_.set(*w);
  refresh();
}

void AppearanceSlider::stepUp() {
  // Steps from the bound value, not from the handle, whose position is rounded to a tick.
  binding_.set(spec_.increment(binding_.get()));
  refresh();
}

void AppearanceSlider::stepDown() {
  binding_.set(spec_.decrement(binding_.get()));
  refresh();
}

void AppearanceSlider::refresh() {
  double v = binding_.get();
  refreshing_ = true;
  if (spec_.kind() == SliderKind::stepped) {
    slider_->setValue(spec_.positionOf(v));
  } else if (spec_.upper > spec_.lower && std::isfinite(v)) {
    // An empty range or a non-finite value skips this, avoiding a division by zero and leaving the
    // handle where it was. A value outside the range puts the handle at the nearer end, while the
    // box below is given it unclamped.
    double t = (spec_.clamp(v) - spec_.lower) / (spec_.upper - spec_.lower);
    slider_->setValue(static_cast<int>(std::lround(t * kContinuousTicks)));
  }
  refreshing_ = false;
  box_->setValue(v);
}

// ---- colour row

AppearanceColor::AppearanceColor(AppearanceEditor& editor, std::string title, Field field, QWidget* parent)
    : QWidget(parent), editor_(editor), title_(std::move(title)), field_(field) {
  setObjectName(qs("color:" + title_));
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(8);
  hex_ = new QLabel(this);
  hex_->setObjectName("hex");
  QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  // pointSizeF() is -1 for a font sized in pixels, so the lower limit also covers that case.
  mono.setPointSizeF(std::max(8.0, font().pointSizeF() - 1));
  hex_->setFont(mono);
  hex_->setForegroundRole(QPalette::PlaceholderText);
  row->addWidget(hex_);
  auto* well = new Swatch(this);
  well_ = well;
  well_->setObjectName("well");
  well_->setFixedSize(38, 22);
  well_->setAccessibleName(qs(title_));
  row->addWidget(well_);
  row->addStretch(1);
  connect(well_, &QAbstractButton::clicked, this, [this] {
    QColor c = QColorDialog::getColor(shown_, this, qs(title_), QColorDialog::ShowAlphaChannel);
    // Cancelling the dialog returns an invalid colour, and nothing is written.
    if (c.isValid()) pick(c);
  });
  refresh();
}

void AppearanceColor::refresh() {
  // field_ is a pointer to member, which lets one class serve different colour fields of the
  // record.
  const std::string& text = editor_.value().*field_;
  // Upper case is for display; the stored text is untouched.
  hex_->setText(qs(text).toUpper());
  shown_ = toQColor(AppearanceSettings::nsColor(text, {1, 1, 1, 1}));
  static_cast<Swatch*>(well_)->color = shown_;
  well_->update();
}

void AppearanceColor::pick(const QColor& c) {
  std::string text = AppearanceSettings::hexString(fromQColor(c));
  // Goes through the compared write, so picking the colour already stored schedules no save.
  editor_.edit([&](AppearanceSettings& s) { s.*field_ = text; });
  refresh();
}

// ---- segmented picker

SegmentedPicker::SegmentedPicker(std::string title, std::vector<std::string> choices, int width, QWidget* parent)
    : QWidget(parent) {
  setObjectName(qs("picker:" + title));
  setAccessibleName(qs(title));
  setFixedWidth(width);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);
  group_ = new QButtonGroup(this);
  group_->setExclusive(true);
  for (size_t i = 0; i < choices.size(); ++i) {
    auto* b = new QToolButton(this);
    b->setText(qs(choices[i]));
    b->setCheckable(true);
    b->setAutoRaise(false);
    b->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // Using the index as the id makes idClicked deliver the choice's index directly.
    group_->addButton(b, static_cast<int>(i));
    row->addWidget(b, 1);
    buttons_.push_back(b);
  }
  // idClicked fires for clicks, not for setChecked(), so setCurrent() can show a value without
  // calling onChoose back.
  connect(group_, &QButtonGroup::idClicked, this, [this](int id) {
    if (onChoose) onChoose(id);
  });
}

void SegmentedPicker::setCurrent(int index) {
  // An index out of range leaves the current choice as it is.
  if (index >= 0 && index < count()) buttons_[index]->setChecked(true);
}

// Gives -1 while nothing is checked, as before the first setCurrent() or click.
int SegmentedPicker::current() const { return group_->checkedId(); }

void SegmentedPicker::choose(int index) {
  if (index < 0 || index >= count()) return;
  // Acts as a real click, so unlike setCurrent() it reports through onChoose; a disabled button
  // ignores it.
  buttons_[index]->click();
}

QAbstractButton* SegmentedPicker::button(int index) const {
  return index >= 0 && index < count() ? buttons_[index] : nullptr;
}

}  // namespace zavo::settings

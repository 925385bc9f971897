/*
 * Shows the current toast message as a capsule near the bottom of the parent widget and fades it
 * in and out. The constructor builds the bubble and its animation, then refresh() runs once and
 * again on each AppToast::changed signal. refresh() tells a new message from an update by its id,
 * sets text, icon and spinner, and leaves the geometry to place(). setFade() carries the
 * animation's value to the painted surface, the text and the icon.
 */
#include "settings/ui/toast_host.h"

#include <QEvent>
#include <QGraphicsDropShadowEffect>
#include <QGraphicsOpacityEffect>
#include <QVariantAnimation>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>

#include "settings/store/services.h"
#include "settings/ui/symbols.h"
#include "settings/ui/widgets.h"

namespace zavo::settings {

namespace {

// The capsule: translucent window colour, 1-point outline at 12 %.
class Bubble : public QWidget {
 public:
  using QWidget::QWidget;
  double fade = 1;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setOpacity(fade);
    QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    qreal radius = std::min(r.height() / 2, 22.0);
    QPainterPath path;
    path.addRoundedRect(r, radius, radius);
    QColor fill = palette().color(QPalette::Window);
    fill.setAlphaF(0.92);
    p.fillPath(path, fill);
    QColor line = palette().color(QPalette::WindowText);
    line.setAlphaF(0.12);
    p.setPen(QPen(line, 1));
    p.drawPath(path);
  }
};

}  // namespace

AppToastHost::AppToastHost(AppToast& toast, QWidget* parent) : QWidget(parent), toast_(toast) {
  setObjectName(QStringLiteral("toastHost"));
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setAttribute(Qt::WA_NoSystemBackground);
  bubble_ = new Bubble(this);
  bubble_->setObjectName(QStringLiteral("toastBubble"));
  bubble_->setAccessibleDescription(QStringLiteral("static text"));
  auto* row = new QHBoxLayout(bubble_);
  row->setContentsMargins(20, 12, 20, 12);
  row->setSpacing(9);
  icon_ = new QLabel;
  icon_->setFixedSize(16, 16);
  spinner_ = new Spinner(14);
  text_ = new QLabel;
  text_->setWordWrap(true);
  text_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  QFont f = text_->font();
  f.setWeight(QFont::Medium);
  text_->setFont(f);
  row->addWidget(icon_);
  row->addWidget(spinner_);
  row->addWidget(text_, 1);
  // The bubble's single graphics effect slot goes to the shadow below, so text and icon get
  // opacity effects of their own.
  textFade_ = new QGraphicsOpacityEffect(text_);
  text_->setGraphicsEffect(textFade_);
  iconFade_ = new QGraphicsOpacityEffect(icon_);
  icon_->setGraphicsEffect(iconFade_);
  // A new message fades in over 0.2 s and the last one out over 0.25 s.
  fade_ = new QVariantAnimation(this);
  connect(fade_, &QVariantAnimation::valueChanged, this,
          [this](const QVariant& v) { setFade(v.toDouble()); });
  // finished also fires at the end of a fade-in, so the bubble is hidden only when no item is
  // current. stop() does not emit it, so an interrupted fade-out cannot hide a newer message.
  connect(fade_, &QVariantAnimation::finished, this, [this] {
    if (!toast_.item()) bubble_->hide();
  });
  auto* shadow = new QGraphicsDropShadowEffect(bubble_);
  shadow->setColor(QColor(0, 0, 0, 64));
  shadow->setBlurRadius(12);
  shadow->setOffset(0, 4);
  bubble_->setGraphicsEffect(shadow);
  if (parent) {
    parent->installEventFilter(this);
    setGeometry(parent->rect());
  }
  connect(&toast_, &AppToast::changed, this, &AppToastHost::refresh);
  refresh();
}

void AppToastHost::setClearance(double points) {
  clearance_ = points;
  place();
}

int AppToastHost::bottomMargin() const {
  return static_cast<int>(std::max(clearance_ + 16, 40.0));
}

// Null already during the fade-out, when the item is gone but the bubble is still on screen.
QWidget* AppToastHost::bubble() const {
  return toast_.item() && !bubble_->isHidden() ? bubble_ : nullptr;
}

void AppToastHost::setFade(double f) {
  static_cast<Bubble*>(bubble_)->fade = f;
  textFade_->setOpacity(f);
  iconFade_->setOpacity(f);
  bubble_->update();
}

bool AppToastHost::eventFilter(QObject* watched, QEvent* event) {
  if (watched == parent() && event->type() == QEvent::Resize) {
    setGeometry(parentWidget()->rect());
    place();
    raise();
  }
  return QWidget::eventFilter(watched, event);
}

void AppToastHost::paintEvent(QPaintEvent*) {}

void AppToastHost::refresh() {
  const auto& item = toast_.item();
  if (!item) {
    // Forgetting the id lets a later item with the same id fade in again.
    shownId_ = QUuid();
    if (bubble_->isHidden()) return;
    fade_->stop();
    // Starting from the present fade keeps a message cut off halfway through its fade-in from
    // jumping to full opacity.
    fade_->setStartValue(static_cast<Bubble*>(bubble_)->fade);
    fade_->setEndValue(0.0);
    fade_->setDuration(250);
    fade_->setEasingCurve(QEasingCurve::InCubic);
    fade_->start();
    return;
  }
  // An update under the same id skips this block, so text and icon change in place with no new
  // fade.
  if (item->id != shownId_) {
    shownId_ = item->id;
    fade_->stop();
    fade_->setStartValue(0.0);
    fade_->setEndValue(1.0);
    fade_->setDuration(200);
    fade_->setEasingCurve(QEasingCurve::OutCubic);
    setFade(0);
    fade_->start();
  }
  text_->setText(QString::fromStdString(item->text));
  spinner_->setVisible(item->style == AppToast::Style::progress);
  icon_->setVisible(item->style == AppToast::Style::success ||
                    item->style == AppToast::Style::error);
  if (item->style == AppToast::Style::success) {
    icon_->setObjectName(QStringLiteral("checkmark.circle.fill"));
    icon_->setPixmap(symbolPixmap(icon_->objectName(), systemGreen(), 16, 2.0));
  } else if (item->style == AppToast::Style::error) {
    icon_->setObjectName(QStringLiteral("exclamationmark.triangle.fill"));
    icon_->setPixmap(symbolPixmap(icon_->objectName(), systemOrange(), 16, 2.0));
  } else {
    icon_->setObjectName(QString());
  }
  bubble_->setAccessibleName(text_->text());
  bubble_->show();
  // Comes after show() because place() returns early for a hidden bubble, and after the text and
  // visibility changes it measures.
  place();
  raise();
}

void AppToastHost::place() {
  if (bubble_->isHidden()) return;
  // At most 560 wide and three lines; narrower messages hug their text.
  const int maxWidth = std::min(560, std::max(80, width() - 32));
  QFontMetrics fm(text_->font());
  // 40 is the two side margins of 20; an icon adds 16 + 9 spacing, a spinner 14 + 9. In a host 400
  // wide the limit is 368, so beside an icon (chrome 65) the text gets at most 303.
  int chrome = 40 + (icon_->isHidden() ? 0 : 25) + (spinner_->isHidden() ? 0 : 23);
  int textWidth = std::min(fm.horizontalAdvance(text_->text()) + 2, maxWidth - chrome);
  text_->setMaximumHeight(fm.lineSpacing() * 3 + 2);
  int w = textWidth + chrome;
  int h = std::max(text_->heightForWidth(textWidth), fm.height()) ;
  // Text is capped at three lines, then 24 is added for the top and bottom margins: with a line
  // spacing of 16, at most 50 + 24 = 74.
  h = std::min(h, fm.lineSpacing() * 3 + 2) + 24;
  bubble_->setGeometry((width() - w) / 2, height() - bottomMargin() - h, w, h);
}

}  // namespace zavo::settings

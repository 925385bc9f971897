/*
 * Provides the controls around the online catalog: the header's switch and source button, the
 * popover that chooses the catalog address, and the status line under the grid. They all work on a
 * shared OnlineGallery, which they hold by reference and which must outlive them. User actions go
 * into the gallery through setSource(), load() or onlineModeChanged(); the popover and the status
 * line listen to its changed signal and redraw themselves from its current phase. The online
 * switch is also stored in the settings, where the gallery page reads it.
 */
#include "settings/gallery/gallery_online_views.h"

#include <QCheckBox>
#include <QEvent>
#include <QFontDatabase>
#include <QPainter>
#include <QPainterPath>
#include <cmath>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <QToolButton>
#include <QVBoxLayout>

#include "platform/http/http.h"
#include "settings/gallery/gallery_view.h"
#include "settings/gallery/online_gallery.h"
#include "settings/gallery/localized.h"
#include "settings/store/settings_bridge.h"
#include "settings/ui/symbols.h"
#include "settings/ui/form_section.h"
#include "settings/ui/widgets.h"

namespace zavo::settings {

namespace {

// A check box drawn as a small switch, its title on the left.
class SwitchBox : public QCheckBox {
 public:
  using QCheckBox::QCheckBox;
  // Title, a gap of 8 and the 30 wide track; the height is the taller of text and track plus 2, so
  // with a 15 high font it is 17 + 2 = 19.
  QSize sizeHint() const override {
    QFontMetrics fm(font());
    return {fm.horizontalAdvance(text()) + 8 + kTrackWidth, std::max(fm.height(), kTrackHeight) + 2};
  }
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  static constexpr int kTrackWidth = 30, kTrackHeight = 17;
  // The track is painted at the right edge of the widget, away from where a style expects the
  // indicator, so the whole rectangle has to react to clicks.
  bool hitButton(const QPoint& pos) const override { return rect().contains(pos); }
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QFontMetrics fm(font());
    p.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::WindowText));
    p.drawText(QRect(0, 0, fm.horizontalAdvance(text()) + 1, height()), Qt::AlignVCenter | Qt::AlignLeft, text());
    QRectF track(width() - kTrackWidth, (height() - kTrackHeight) / 2.0, kTrackWidth, kTrackHeight);
    QPainterPath shape;
    shape.addRoundedRect(track, kTrackHeight / 2.0, kTrackHeight / 2.0);
    QColor off = palette().color(QPalette::WindowText);
    off.setAlphaF(0.18f);
    p.fillPath(shape, isChecked() ? palette().color(QPalette::Highlight) : off);
    const double d = kTrackHeight - 4;
    // The knob is 17 - 4 = 13 across and keeps 2 from the track's edges. In a 100 wide widget the
    // track starts at 70, so the knob's left side is at 72 when off and at 85 when on.
    QPointF knob(isChecked() ? track.right() - 2 - d : track.left() + 2, track.top() + 2);
    p.setPen(QPen(QColor(0, 0, 0, 40), 0.5));
    p.setBrush(Qt::white);
    p.drawEllipse(QRectF(knob, QSizeF(d, d)));
  }
};

// The gear of the source button.
QIcon gearIcon(const QColor& color, qreal dpr) {
  // The pixmap has device pixels for the screen's scale, while the ratio set on it lets the
  // drawing below keep to 16 by 16 logical coordinates.
  QPixmap pm(QSize(16, 16) * dpr);
  pm.setDevicePixelRatio(dpr);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  QPainterPath gear;
  const QPointF o(8, 8);
  const int teeth = 8;
  for (int i = 0; i < teeth * 4; ++i) {
    double a = (i / double(teeth * 4)) * 2 * M_PI;
    // Each tooth takes four of the 32 points, two on the outer radius and two on the inner one,
    // which gives the flat tips and gaps.
    double r = (i % 4 < 2) ? 7.2 : 5.6;
    QPointF pt(o.x() + r * std::cos(a), o.y() + r * std::sin(a));
    if (i == 0) gear.moveTo(pt); else gear.lineTo(pt);
  }
  gear.closeSubpath();
  QPainterPath hole;
  hole.addEllipse(o, 2.4, 2.4);
  p.fillPath(gear.subtracted(hole), color);
  return QIcon(pm);
}

}  // namespace

// Returns the trimmed text itself, not an address rebuilt from the parsed parts. The popover uses
// this both to enable its apply button and to obtain the address when it is clicked, so the two
// cannot disagree.
std::optional<std::string> customCatalogURL(const std::string& typed) {
  std::string text = trimmed(typed);
  auto parts = platform::http::parse_url(text);
  if (!parts || (parts->scheme != "http" && parts->scheme != "https") || parts->host.empty()) return std::nullopt;
  return text;
}

// Builds all widgets first, then connects them, and calls reset() last, because update() touches
// nearly every member and may run as soon as a choice or the address changes.
GallerySourcePopover::GallerySourcePopover(OnlineGallery& online, QWidget* parent)
    : QWidget(parent, Qt::Popup), online_(online) {
  setObjectName(QStringLiteral("gallerySource"));
  setFixedWidth(352);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(16, 16, 16, 16);
  layout->setSpacing(12);
  auto* title = new QLabel(tr("下载源"));
  QFont bold = title->font();
  bold.setWeight(QFont::DemiBold);
  bold.setPointSizeF(bold.pointSizeF() * 1.1);
  title->setFont(bold);
  QFont caption = font();
  caption.setPointSizeF(caption.pointSizeF() * 0.9);
  layout->addWidget(title);
  official_ = new QRadioButton(tr("官方源"));
  custom_ = new QRadioButton(tr("自定义"));
  layout->addWidget(official_);
  layout->addWidget(custom_);
  address_ = new QLineEdit;
  address_->setPlaceholderText(tr("画廊索引地址（catalog.json）"));
  address_->setFixedWidth(320);
  hint_ = new QLabel(tr("填写画廊源里 catalog.json 的完整地址。只有带官方签名的外观才会显示官方标识。"));
  hint_->setWordWrap(true);
  hint_->setFont(caption);
  setTextColor(hint_, secondaryColor(this));
  officialURL_ = new QLabel(QString::fromStdString(OnlineGallery::defaultCatalogURL()));
  officialURL_->setWordWrap(true);
  QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  mono.setPointSizeF(caption.pointSizeF());
  officialURL_->setFont(mono);
  setTextColor(officialURL_, secondaryColor(this));
  officialURL_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  layout->addWidget(address_);
  layout->addWidget(hint_);
  layout->addWidget(officialURL_);
  statusRow_ = new QWidget;
  auto* statusRow = new QHBoxLayout(statusRow_);
  statusRow->setContentsMargins(0, 0, 0, 0);
  statusRow->setSpacing(5);
  statusIcon_ = new QLabel;
  statusIcon_->setAlignment(Qt::AlignTop);
  status_ = new QLabel;
  status_->setWordWrap(true);
  status_->setFont(caption);
  statusRow->addWidget(statusIcon_);
  statusRow->addWidget(status_, 1);
  layout->addWidget(statusRow_);
  auto* row = new QHBoxLayout;
  row->addStretch();
  apply_ = new QPushButton(tr("应用"));
  apply_->setObjectName(QStringLiteral("applySource"));
  row->addWidget(apply_);
  layout->addLayout(row);
  // The two radio buttons share a parent and are therefore exclusive, so a switch in either
  // direction toggles the official one and a single connection is enough.
  connect(official_, &QRadioButton::toggled, this, &GallerySourcePopover::update);
  connect(address_, &QLineEdit::textChanged, this, &GallerySourcePopover::update);
  connect(&online_, &OnlineGallery::changed, this, &GallerySourcePopover::update);
  connect(apply_, &QPushButton::clicked, this, [this] {
    if (custom_->isChecked()) {
      // The address is checked again here, and a text that does not pass leaves the source as it
      // is.
      if (auto url = customCatalogURL(address_->text().toStdString())) online_.setSource(*url);
    } else {
      // No address stands for the official source.
      online_.setSource(std::nullopt);
    }
  });
  reset();
}

void GallerySourcePopover::reset() {
  // The choice is derived by comparing addresses, so typing the official address as a custom one
  // comes back as the official choice.
  bool customSource = online_.catalogURL() != OnlineGallery::defaultCatalogURL();
  (customSource ? custom_ : official_)->setChecked(true);
  address_->setText(customSource ? QString::fromStdString(online_.catalogURL()) : QString());
  // The setters above may change nothing, or toggle only the custom button, which has no
  // connection; the explicit call brings the rest of the popover in line in those cases too.
  update();
}

// Hides QWidget::update() and refreshes contents instead of scheduling a repaint. It reads
// everything from the widgets and the gallery, so it can be called at any time after construction.
void GallerySourcePopover::update() {
  const bool useCustom = custom_->isChecked();
  address_->setVisible(useCustom);
  hint_->setVisible(useCustom);
  officialURL_->setVisible(!useCustom);
  apply_->setEnabled(!useCustom || customCatalogURL(address_->text().toStdString()).has_value());
  const QColor orange(0xE0, 0x7B, 0x00), secondary = secondaryColor(this);
  auto show = [this](const QString& symbol, const QString& text, const QColor& color) {
    statusIcon_->setPixmap(symbolPixmap(symbol, color, 12, devicePixelRatioF()));
    status_->setText(text);
    setTextColor(status_, color);
  };
  switch (online_.phase()) {
    case OnlineGallery::Phase::loaded:
      // The format expects a long long, hence the cast from the size type.
      show(QStringLiteral("checkmark.circle"),
           QString::fromStdString(localizedFormat("已连接，%lld 个外观", static_cast<long long>(online_.themes().size()))),
           secondary);
      break;
    case OnlineGallery::Phase::loading: show(QStringLiteral("circle.dashed"), tr("正在连接…"), secondary); break;
    case OnlineGallery::Phase::failed:
      show(QStringLiteral("exclamationmark.triangle"), tr("无法连接：") + QString::fromStdString(online_.failure()), orange);
      break;
    case OnlineGallery::Phase::idle: status_->clear(); break;
  }
  // In the idle phase there is nothing to report, so the whole row goes and leaves no gap with an
  // old icon.
  statusRow_->setVisible(online_.phase() != OnlineGallery::Phase::idle);
}

OnlineStatusLine::OnlineStatusLine(OnlineGallery& online, QWidget* parent) : QWidget(parent), online_(online) {
  setObjectName(QStringLiteral("onlineStatus"));
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(8);
  spinner_ = new Spinner(14, this);
  icon_ = new QLabel(this);
  icon_->setPixmap(symbolPixmap(QStringLiteral("exclamationmark.triangle"), QColor(0xE0, 0x7B, 0x00), 13,
                                devicePixelRatioF()));
  text_ = new QLabel(this);
  text_->setObjectName(QStringLiteral("onlineStatusText"));
  text_->setWordWrap(true);
  // Limits a long failure reason to about two lines so that it cannot stretch the page.
  text_->setMaximumHeight(2 * text_->fontMetrics().lineSpacing() + 2);
  QFont f = text_->font();
  f.setPointSizeF(f.pointSizeF() * 0.9);
  text_->setFont(f);
  retry_ = new QPushButton(tr("重试"), this);
  retry_->setObjectName(QStringLiteral("retry"));
  retry_->setFlat(true);
  retry_->setCursor(Qt::PointingHandCursor);
  retry_->setFont(f);
  retry_->setStyleSheet(QStringLiteral("QPushButton{border:none;color:palette(link);padding:0;}"));
  connect(retry_, &QPushButton::clicked, this, [this] { online_.load(); });
  row->addWidget(spinner_);
  row->addWidget(icon_);
  row->addWidget(text_, 1);
  row->addWidget(retry_);
  row->addStretch();
  connect(&online_, &OnlineGallery::changed, this, &OnlineStatusLine::update);
  update();
}

// Idle counts as reading here, so the spinner already turns before a load has begun. Once loaded,
// all four parts are hidden. Like the popover's method of this name, it replaces
// QWidget::update().
void OnlineStatusLine::update() {
  const auto phase = online_.phase();
  const bool failed = phase == OnlineGallery::Phase::failed;
  spinner_->setVisible(phase == OnlineGallery::Phase::idle || phase == OnlineGallery::Phase::loading);
  icon_->setVisible(failed);
  retry_->setVisible(failed);
  text_->setVisible(phase != OnlineGallery::Phase::loaded);
  if (failed) {
    text_->setText(QString::fromStdString(localizedFormat("无法连接在线画廊：%@", online_.failure())));
    setTextColor(text_, QColor(0xE0, 0x7B, 0x00));
  } else {
    text_->setText(tr("正在读取在线画廊…"));
    setTextColor(text_, secondaryColor(this));
  }
}

GalleryOnlineHeaderControls::GalleryOnlineHeaderControls(OnlineGallery& online, QSettings* defaults, QWidget* parent)
    : QWidget(parent) {
  setObjectName(QStringLiteral("galleryHeaderControls"));
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(10);
  switch_ = new SwitchBox(tr("在线画廊"));
  switch_->setObjectName(QStringLiteral("galleryOnlineMode"));
  switch_->setToolTip(tr("浏览并下载在线画廊中的外观"));
  // Set before the connection below is made, so restoring the saved state neither writes the
  // setting again nor starts a load. Without settings the switch starts on.
  switch_->setChecked(defaults ? defaults->value(GalleryView::kOnlineModeKey, true).toBool() : true);
  connect(switch_, &QCheckBox::toggled, this, [defaults, &online](bool on) {
    // Stored before the gallery is told, because GalleryView takes the mode from this setting
    // whenever it rebuilds.
    if (defaults) defaults->setValue(GalleryView::kOnlineModeKey, on);
    // Only a gallery that was never loaded is started here; after a failure, the status line's
    // retry button does that.
    if (on && online.phase() == OnlineGallery::Phase::idle) online.load();
    online.onlineModeChanged();
  });
  source_ = new QToolButton;
  source_->setText(tr("下载源"));
  source_->setAccessibleName(tr("下载源"));
  source_->setToolButtonStyle(Qt::ToolButtonIconOnly);
  source_->setIcon(gearIcon(secondaryColor(this), devicePixelRatioF()));
  source_->setIconSize(QSize(16, 16));
  source_->setToolTip(tr("下载源"));
  source_->setAutoRaise(true);
  connect(source_, &QToolButton::clicked, this, [this, &online] {
    // Each click makes a new popover that deletes itself on closing, so its constructor picks up
    // the current source every time.
    auto* popover = new GallerySourcePopover(online, this);
    popover->setAttribute(Qt::WA_DeleteOnClose);
    popover->move(source_->mapToGlobal(QPoint(0, source_->height())));
    popover->show();
  });
  row->addWidget(switch_);
  row->addWidget(source_);
}

void GalleryOnlineHeaderControls::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  // The gear's colour is fixed in its pixmap and has to be drawn anew for another palette. source_
  // is null until the constructor has made the button, so an earlier event passes by.
  if (event->type() == QEvent::PaletteChange && source_)
    source_->setIcon(gearIcon(secondaryColor(this), devicePixelRatioF()));
}

}  // namespace zavo::settings

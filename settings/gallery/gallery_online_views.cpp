#include "settings/gallery/gallery_online_views.h"

#include <QCheckBox>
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

std::optional<std::string> customCatalogURL(const std::string& typed) {
  std::string text = trimmed(typed);
  auto parts = platform::http::parse_url(text);
  if (!parts || (parts->scheme != "http" && parts->scheme != "https") || parts->host.empty()) return std::nullopt;
  return text;
}

GallerySourcePopover::GallerySourcePopover(OnlineGallery& online, QWidget* parent)
    : QWidget(parent, Qt::Popup), online_(online) {
  setObjectName(QStringLiteral("gallerySource"));
  setFixedWidth(352);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(16, 16, 16, 16);
  layout->setSpacing(12);
  auto* title = new QLabel(tr("下载源"));
  QFont bold = title->font();
  bold.setBold(true);
  title->setFont(bold);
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
  officialURL_ = new QLabel(QString::fromStdString(OnlineGallery::defaultCatalogURL()));
  officialURL_->setWordWrap(true);
  officialURL_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  layout->addWidget(address_);
  layout->addWidget(hint_);
  layout->addWidget(officialURL_);
  status_ = new QLabel;
  status_->setWordWrap(true);
  layout->addWidget(status_);
  auto* row = new QHBoxLayout;
  row->addStretch();
  apply_ = new QPushButton(tr("应用"));
  row->addWidget(apply_);
  layout->addLayout(row);
  connect(official_, &QRadioButton::toggled, this, &GallerySourcePopover::update);
  connect(address_, &QLineEdit::textChanged, this, &GallerySourcePopover::update);
  connect(&online_, &OnlineGallery::changed, this, &GallerySourcePopover::update);
  connect(apply_, &QPushButton::clicked, this, [this] {
    if (custom_->isChecked()) {
      if (auto url = customCatalogURL(address_->text().toStdString())) online_.setSource(*url);
    } else {
      online_.setSource(std::nullopt);
    }
  });
  reset();
}

void GallerySourcePopover::reset() {
  bool customSource = online_.catalogURL() != OnlineGallery::defaultCatalogURL();
  (customSource ? custom_ : official_)->setChecked(true);
  address_->setText(customSource ? QString::fromStdString(online_.catalogURL()) : QString());
  update();
}

void GallerySourcePopover::update() {
  const bool useCustom = custom_->isChecked();
  address_->setVisible(useCustom);
  hint_->setVisible(useCustom);
  officialURL_->setVisible(!useCustom);
  apply_->setEnabled(!useCustom || customCatalogURL(address_->text().toStdString()).has_value());
  switch (online_.phase()) {
    case OnlineGallery::Phase::loaded:
      status_->setText(tr("已连接，%1 个外观").arg(online_.themes().size()));
      break;
    case OnlineGallery::Phase::loading: status_->setText(tr("正在连接…")); break;
    case OnlineGallery::Phase::failed: status_->setText(tr("无法连接：") + QString::fromStdString(online_.failure())); break;
    case OnlineGallery::Phase::idle: status_->clear(); break;
  }
  status_->setVisible(online_.phase() != OnlineGallery::Phase::idle);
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
  switch_ = new QCheckBox(tr("在线画廊"));
  switch_->setToolTip(tr("浏览并下载在线画廊中的外观"));
  switch_->setChecked(defaults ? defaults->value(GalleryView::kOnlineModeKey, true).toBool() : true);
  connect(switch_, &QCheckBox::toggled, this, [defaults, &online](bool on) {
    if (defaults) defaults->setValue(GalleryView::kOnlineModeKey, on);
    if (on && online.phase() == OnlineGallery::Phase::idle) online.load();
    online.onlineModeChanged();
  });
  source_ = new QToolButton;
  source_->setText(tr("下载源"));
  source_->setToolTip(tr("下载源"));
  source_->setAutoRaise(true);
  connect(source_, &QToolButton::clicked, this, [this, &online] {
    auto* popover = new GallerySourcePopover(online, this);
    popover->setAttribute(Qt::WA_DeleteOnClose);
    popover->move(source_->mapToGlobal(QPoint(0, source_->height())));
    popover->show();
  });
  row->addWidget(switch_);
  row->addWidget(source_);
}

}  // namespace zavo::settings

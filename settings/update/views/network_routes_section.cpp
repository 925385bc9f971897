/*
 * Shows the network routes with their probe results and lets the user choose the resource and
 * model routes. NetworkRouteMonitor keeps a snapshot of update::NetworkRoutes and renews it on the
 * application's thread whenever the routes notify it. NetworkRoutesSection builds its rows once,
 * then refresh() rewrites them from that snapshot on each changed signal. The user's choices go
 * the other way, straight to the routes object through the monitor.
 */
#include "settings/update/views/network_routes_section.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>
#include <thread>

namespace zavo::settings {
namespace {

using update::RouteEndpoint;
using update::RouteProbeStatus;
using SKind = RouteProbeStatus::Kind;

const QString kGreen = QStringLiteral("#2a9d3c");
const QString kOrange = QStringLiteral("#e8830c");
const QString kGrey = QStringLiteral("rgba(128, 128, 128, 115)");

QString q(const std::string& s) { return QString::fromStdString(s); }

}  // namespace

NetworkRouteMonitor::NetworkRouteMonitor(update::NetworkRoutes& routes)
    : routes_(routes), snapshot_(routes.snapshot()) {
  QPointer<NetworkRouteMonitor> self(this);
  // The callback may run on another thread, such as the one probeNow() starts, so it only queues
  // work for the application's thread. The work is bound to the application object and tests
  // `self` on arrival, because the monitor may be gone by then.
  observer_ = routes_.observe([self] {
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [self] {
          if (!self) return;
          self->snapshot_ = self->routes_.snapshot();
          emit self->changed();
        },
        Qt::QueuedConnection);
  });
}

NetworkRouteMonitor::~NetworkRouteMonitor() { routes_.unobserve(observer_); }

NetworkRouteMonitor& NetworkRouteMonitor::shared() {
  // Allocated once and never deleted, so its destructor does not run during program exit.
  static NetworkRouteMonitor* monitor = new NetworkRouteMonitor();  // for the program's life
  return *monitor;
}

void NetworkRouteMonitor::probeNow() {
  update::NetworkRoutes* routes = &routes_;
  // The detached thread holds the routes object, not the monitor: the monitor may go away during a
  // probe, but the routes must outlive it.
  std::thread([routes] { routes->probeAll(3.5); }).detach();
}

QString NetworkRoutesSection::badgeText(const RouteProbeStatus& s) {
  switch (s.kind) {
    case SKind::reachable: return QStringLiteral("%1 ms").arg(s.latencyMs);
    case SKind::unknown: return tr("未探测");
    // The badge is hidden while probing and the row's spinner shows instead.
    case SKind::probing: return {};
    case SKind::unreachable: return tr("不可用");
  }
  return {};
}

QString NetworkRoutesSection::statusColour(const RouteProbeStatus& s) {
  switch (s.kind) {
    // 399 ms is still green, 400 ms is orange.
    case SKind::reachable: return s.latencyMs <= 399 ? QStringLiteral("green") : QStringLiteral("orange");
    case SKind::unreachable: return QStringLiteral("orange");
    default: return QStringLiteral("grey");
  }
}

NetworkRoutesSection::NetworkRoutesSection(NetworkRouteMonitor& monitor, QWidget* parent)
    : QWidget(parent), monitor_(monitor) {
  setObjectName(QStringLiteral("networkRoutesSection"));
  auto* col = new QVBoxLayout(this);
  auto* header = new QHBoxLayout;
  auto* title = new QLabel(tr("网络线路"));
  title->setStyleSheet(QStringLiteral("font-weight: 600;"));
  header->addWidget(title);
  header->addStretch();
  probing_ = new QProgressBar;
  probing_->setObjectName(QStringLiteral("routesProbing"));
  probing_->setRange(0, 0);
  probing_->setMaximumWidth(60);
  probing_->setTextVisible(false);
  header->addWidget(probing_);
  probe_ = new QPushButton(tr("重新探测"));
  probe_->setObjectName(QStringLiteral("probeRoutes"));
  probe_->setFlat(true);
  connect(probe_, &QPushButton::clicked, this, [this] { monitor_.probeNow(); });
  header->addWidget(probe_);
  col->addLayout(header);

  // Builds one labelled row and stores the new widgets in the members passed by reference. `name`
  // becomes the box's object name, and with "Current" added the label's.
  auto picker = [&](const QString& text, QComboBox*& box, QLabel*& current, const char* name) {
    auto* row = new QHBoxLayout;
    auto* labels = new QVBoxLayout;
    labels->setSpacing(2);
    labels->addWidget(new QLabel(text));
    current = new QLabel;
    current->setObjectName(QString::fromLatin1(name) + QStringLiteral("Current"));
    current->setStyleSheet(QStringLiteral("font-size: small; color: palette(placeholder-text);"));
    labels->addWidget(current);
    row->addLayout(labels, 1);
    box = new QComboBox;
    box->setObjectName(QString::fromLatin1(name));
    row->addWidget(box);
    col->addLayout(row);
  };
  picker(tr("资源与更新线路"), resource_, resourceCurrent_, "resourceRoute");
  // Items follow the order of the preference array. The handlers below index that array by item
  // position, while refresh() uses the enum value as the position, so enum values must run from 0
  // in array order. The model box depends on the same match.
  for (auto p : update::kResourceRoutePreferences) resource_->addItem(q(update::title(p)), static_cast<int>(p));
  picker(tr("模型下载线路"), model_, modelCurrent_, "modelRoute");
  for (auto p : update::kModelRoutePreferences) model_->addItem(q(update::title(p)), static_cast<int>(p));
  // activated fires only for a choice by the user, so setCurrentIndex() in refresh() does not
  // write the setting back to the routes.
  connect(resource_, &QComboBox::activated, this, [this](int index) {
    monitor_.routes().setResourceRoute(update::kResourceRoutePreferences.at(static_cast<size_t>(index)));
  });
  connect(model_, &QComboBox::activated, this, [this](int index) {
    monitor_.routes().setModelRoute(update::kModelRoutePreferences.at(static_cast<size_t>(index)));
  });

  auto* grid = new QGridLayout;
  int row = 0;
  // refresh() walks this same list, so each endpoint it touches has its dot, badge and spinner
  // from here.
  for (auto e : update::kRouteEndpoints) {
    auto* dotWidget = new QWidget;
    dotWidget->setObjectName(QStringLiteral("dot:") + q(update::rawValue(e)));
    dotWidget->setFixedSize(7, 7);
    dots_[e] = dotWidget;
    grid->addWidget(dotWidget, row, 0, Qt::AlignVCenter);
    auto* names = new QVBoxLayout;
    names->setSpacing(1);
    names->addWidget(new QLabel(q(update::displayName(e))));
    auto* host = new QLabel(q(update::routeHost(e)));
    host->setStyleSheet(QStringLiteral("font-family: monospace; font-size: small; color: palette(placeholder-text);"));
    names->addWidget(host);
    grid->addLayout(names, row, 1);
    auto* badgeLabel = new QLabel;
    badgeLabel->setObjectName(QStringLiteral("badge:") + q(update::rawValue(e)));
    badges_[e] = badgeLabel;
    grid->addWidget(badgeLabel, row, 2, Qt::AlignRight);
    auto* spin = new QProgressBar;
    spin->setRange(0, 0);
    spin->setMaximumWidth(40);
    spin->setTextVisible(false);
    spinners_[e] = spin;
    grid->addWidget(spin, row, 3, Qt::AlignRight);
    ++row;
  }
  grid->setColumnStretch(1, 1);
  col->addLayout(grid);
  auto* footer = new QLabel(tr("自动模式下在原站不可用时切换镜像；手动指定后优先走所选线路，失败时仍自动回退。"));
  footer->setWordWrap(true);
  footer->setStyleSheet(QStringLiteral("font-size: small; color: palette(placeholder-text);"));
  col->addWidget(footer);

  connect(&monitor_, &NetworkRouteMonitor::changed, this, &NetworkRoutesSection::refresh);
  refresh();
}

// at() throws for an endpoint that got no row in the constructor.
QLabel* NetworkRoutesSection::badge(RouteEndpoint e) const { return badges_.at(e); }
QWidget* NetworkRoutesSection::dot(RouteEndpoint e) const { return dots_.at(e); }
QProgressBar* NetworkRoutesSection::rowSpinner(RouteEndpoint e) const { return spinners_.at(e); }

void NetworkRoutesSection::refresh() {
  // One copy serves the whole pass, so the rows and boxes describe the same moment.
  const auto s = monitor_.snapshot();
  probing_->setVisible(s.isProbing);
  probe_->setVisible(!s.isProbing);
  resource_->setCurrentIndex(static_cast<int>(s.config.resourceRoute));
  model_->setCurrentIndex(static_cast<int>(s.config.modelRoute));
  const bool probed = s.lastProbedAt.has_value();
  const bool resourceAuto = s.config.resourceRoute == update::ResourceRoutePreference::auto_;
  const bool modelAuto = s.config.modelRoute == update::ModelRoutePreference::auto_;
  // Takes the head of the ordered list as the route in use, or the given fallback when the list is
  // empty.
  auto first = [](const std::vector<RouteEndpoint>& order, RouteEndpoint fallback) {
    return order.empty() ? fallback : order.front();
  };
  // The route in use is named only in automatic mode and after a probe; with a manual choice the
  // box already tells it.
  resourceCurrent_->setVisible(resourceAuto && probed);
  resourceCurrent_->setText(tr("当前使用：") +
                            q(update::displayName(first(s.orderedResourceEndpoints(), RouteEndpoint::github))));
  modelCurrent_->setVisible(modelAuto && probed);
  modelCurrent_->setText(tr("当前使用：") +
                         q(update::displayName(first(s.orderedModelEndpoints(), RouteEndpoint::huggingface))));
  for (auto e : update::kRouteEndpoints) {
    const auto status = s.status(e);
    const QString colour = statusColour(status);
    const QString css = colour == QLatin1String("green") ? kGreen : colour == QLatin1String("orange") ? kOrange : kGrey;
    dots_[e]->setStyleSheet(QStringLiteral("background: %1; border-radius: 3px;").arg(css));
    dots_[e]->setProperty("colour", colour);
    badges_[e]->setText(badgeText(status));
    // An unprobed endpoint has a grey dot, but its badge takes the placeholder text colour and is
    // marked "secondary".
    badges_[e]->setProperty("colour", status.kind == SKind::unknown ? QStringLiteral("secondary") : colour);
    badges_[e]->setStyleSheet(status.kind == SKind::unknown ? QStringLiteral("color: palette(placeholder-text);")
                                                            : QStringLiteral("color: %1;").arg(css));
    // Badge and spinner swap places, so a row shows one of them at a time.
    badges_[e]->setVisible(status.kind != SKind::probing);
    spinners_[e]->setVisible(status.kind == SKind::probing);
  }
}

}  // namespace zavo::settings

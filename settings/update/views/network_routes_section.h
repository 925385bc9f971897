#pragma once

#include <QObject>
#include <QWidget>

#include "update/network_routes.h"

class QComboBox;
class QLabel;
class QPushButton;
class QProgressBar;

namespace zavo::settings {

// Turns the route change notices (from any thread) into a snapshot on the main thread.
class NetworkRouteMonitor : public QObject {
  Q_OBJECT
 public:
  explicit NetworkRouteMonitor(update::NetworkRoutes& routes = update::NetworkRoutes::shared());
  ~NetworkRouteMonitor() override;
  static NetworkRouteMonitor& shared();

  const update::NetworkRouteSnapshot& snapshot() const { return snapshot_; }
  update::NetworkRoutes& routes() { return routes_; }
  // Starts a probe run off the main thread; returns at once.
  void probeNow();

 signals:
  void changed();

 private:
  update::NetworkRoutes& routes_;
  update::NetworkRouteSnapshot snapshot_;
  int observer_ = 0;
};

// "网络线路" on the status page: the endpoints' probe results, the two route pickers and the
// probe button. Never probes on its own.
class NetworkRoutesSection : public QWidget {
  Q_OBJECT
 public:
  explicit NetworkRoutesSection(NetworkRouteMonitor& monitor, QWidget* parent = nullptr);

  QPushButton* probeButton() const { return probe_; }
  QProgressBar* probingIndicator() const { return probing_; }
  QComboBox* resourcePicker() const { return resource_; }
  QComboBox* modelPicker() const { return model_; }
  QLabel* resourceCurrent() const { return resourceCurrent_; }
  QLabel* modelCurrent() const { return modelCurrent_; }
  // The trailing badge of one endpoint row: its text (empty while probing) and colour name.
  QLabel* badge(update::RouteEndpoint e) const;
  QWidget* dot(update::RouteEndpoint e) const;
  QProgressBar* rowSpinner(update::RouteEndpoint e) const;

  static QString badgeText(const update::RouteProbeStatus& s);
  static QString statusColour(const update::RouteProbeStatus& s);

 private:
  void refresh();

  NetworkRouteMonitor& monitor_;
  QPushButton* probe_ = nullptr;
  QProgressBar* probing_ = nullptr;
  QComboBox* resource_ = nullptr;
  QComboBox* model_ = nullptr;
  QLabel* resourceCurrent_ = nullptr;
  QLabel* modelCurrent_ = nullptr;
  std::map<update::RouteEndpoint, QLabel*> badges_;
  std::map<update::RouteEndpoint, QWidget*> dots_;
  std::map<update::RouteEndpoint, QProgressBar*> spinners_;
};

}  // namespace zavo::settings

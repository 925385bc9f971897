#pragma once

#include <QWidget>
#include <optional>
#include <string>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QSettings;
class QToolButton;

namespace zavo::settings {

class OnlineGallery;

// A typed catalog address, trimmed; nullopt unless it is an http or https URL with a host.
std::optional<std::string> customCatalogURL(const std::string& typed);

// Where the catalog comes from: the official one or a typed address.
class GallerySourcePopover : public QWidget {
  Q_OBJECT
 public:
  explicit GallerySourcePopover(OnlineGallery& online, QWidget* parent = nullptr);
  // Takes the current source again (each time it is shown).
  void reset();
  QRadioButton* officialChoice() const { return official_; }
  QRadioButton* customChoice() const { return custom_; }
  QLineEdit* addressField() const { return address_; }
  QPushButton* applyButton() const { return apply_; }
  QLabel* statusLine() const { return status_; }

 private:
  void update();

  OnlineGallery& online_;
  QRadioButton* official_;
  QRadioButton* custom_;
  QLineEdit* address_;
  QLabel* hint_;
  QLabel* officialURL_;
  QWidget* statusRow_;
  QLabel* statusIcon_;
  QLabel* status_;
  QPushButton* apply_;
};

// One line under the grid: the catalog being read, or why reading it failed, with "重试".
class OnlineStatusLine : public QWidget {
  Q_OBJECT
 public:
  explicit OnlineStatusLine(OnlineGallery& online, QWidget* parent = nullptr);
  QLabel* text() const { return text_; }
  QPushButton* retryButton() const { return retry_; }

 private:
  void update();

  OnlineGallery& online_;
  QWidget* spinner_;
  QLabel* icon_;
  QLabel* text_;
  QPushButton* retry_;
};

// The page header's online switch and source button.
class GalleryOnlineHeaderControls : public QWidget {
  Q_OBJECT
 public:
  GalleryOnlineHeaderControls(OnlineGallery& online, QSettings* defaults, QWidget* parent = nullptr);
  QCheckBox* onlineSwitch() const { return switch_; }
  QToolButton* sourceButton() const { return source_; }

 protected:
  void changeEvent(QEvent* event) override;

 private:
  QCheckBox* switch_ = nullptr;
  QToolButton* source_ = nullptr;
};

}  // namespace zavo::settings

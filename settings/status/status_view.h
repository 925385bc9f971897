#pragma once

#include <QWidget>
#include <chrono>
#include <filesystem>
#include <functional>

class QLabel;

namespace zavo::settings {

class FormPage;
class SettingsStore;
namespace SettingsBridge {
struct StatusInfo;
}

// The status page: the environment the input method runs in, backup, folders and the nudges
// to the running input method. Every value comes from the store's status record.
class StatusView : public QWidget {
  Q_OBJECT
 public:
  using Opener = std::function<void(const std::filesystem::path&)>;
  using Section = std::function<QWidget*()>;

  // `routes` makes the network routes section that heads the page (none: left out);
  // `opener` opens a folder (the desktop's file manager when empty); `clearance` is told the
  // room the bottom bar keeps free of toasts.
  StatusView(SettingsStore& store, Section routes = {}, Opener opener = {},
             std::function<void(double)> clearance = {}, QWidget* parent = nullptr);

  // Refresh on show and on "刷新状态": new status values, then the update state.
  void refreshStatus();
  void rebuild();

  // ---- texts of the rows
  static QString modelText(const SettingsBridge::StatusInfo& info);
  static QString accessibilityText(std::optional<bool> trusted);
  static QString builtAtText(const SettingsBridge::StatusInfo& info);
  // "yyyy-MM-dd HH:mm:ss" in local time.
  static QString formatDate(std::chrono::system_clock::time_point t);
  void openLogs();

 protected:
  void showEvent(QShowEvent*) override;

 private:
  SettingsStore& store_;
  Section routes_;
  Opener opener_;
  FormPage* page_;
};

}  // namespace zavo::settings

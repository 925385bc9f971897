#pragma once

#include <QObject>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

// What the window and the shared views read of stores that other areas own. Each is a small
// class with plain state and do-nothing operations, so it also serves as the stand-in until the
// owning area subclasses it. Every change is announced through changed().

namespace zavo::settings {

class SettingsStore;

enum class PackPhase { idle, checking, upToDate, downloading, installing };

struct PackUpdate {
  std::string id, repo, commit, url, sha256;
  long long size = 0;
};
struct PackStatus {
  std::string pack, commit, bundledCommit;
  bool downloaded = false;
};

// The dictionary store's pack and build state.
class DictService : public QObject {
  Q_OBJECT
 public:
  virtual void refreshPackStatus() {}
  virtual void checkPackUpdate(bool quiet) { (void)quiet; }
  virtual void updatePack() {}

  const std::optional<PackUpdate>& packUpdate() const { return packUpdate_; }
  const std::optional<PackStatus>& packStatus() const { return packStatus_; }
  PackPhase packPhase() const { return packPhase_; }
  bool packBusy() const {
    return packPhase_ == PackPhase::checking || packPhase_ == PackPhase::downloading ||
           packPhase_ == PackPhase::installing;
  }
  bool isBuilding() const { return isBuilding_; }
  bool buildNeedsAttention() const { return buildNeedsAttention_; }

  void setPackUpdate(std::optional<PackUpdate> u) { packUpdate_ = std::move(u); emit changed(); }
  void setPackStatus(std::optional<PackStatus> s) { packStatus_ = std::move(s); emit changed(); }
  void setPackPhase(PackPhase p) { packPhase_ = p; emit changed(); }
  void setBuilding(bool building, bool needsAttention) {
    isBuilding_ = building;
    buildNeedsAttention_ = needsAttention;
    emit changed();
  }

 signals:
  void changed();

 private:
  std::optional<PackUpdate> packUpdate_;
  std::optional<PackStatus> packStatus_;
  PackPhase packPhase_ = PackPhase::idle;
  bool isBuilding_ = false, buildNeedsAttention_ = false;
};

// The model combination: whether the fused look is on.
class LumericService : public QObject {
  Q_OBJECT
 public:
  virtual void refresh() {}
  bool isQuarne() const { return isQuarne_; }
  void setQuarne(bool on) {
    if (on == isQuarne_) return;
    isQuarne_ = on;
    emit changed();
  }

 signals:
  void changed();

 private:
  bool isQuarne_ = false;
};

// The program's updater: the newest release worth offering, if any.
class UpdateService : public QObject {
  Q_OBJECT
 public:
  virtual std::optional<std::string> availableUpdate(const SettingsStore& store) const {
    (void)store;
    return available_;
  }
  virtual std::string currentVersion() const { return "1.2.0"; }
  // Update-preview mode: a preview release of the current version, and the sheet raised.
  virtual void showUpdatePreview(SettingsStore& store) {
    (void)store;
    ++previews_;
    setShowUpdateSheet(true);
  }
  virtual void checkQuietlyIfDue(SettingsStore& store) { (void)store; }
  virtual void probeRoutesIfNeeded(double maxAgeSeconds) { (void)maxAgeSeconds; }

  void setAvailable(std::optional<std::string> version) { available_ = std::move(version); emit changed(); }
  int previews() const { return previews_; }
  bool showUpdateSheet() const { return showSheet_; }
  void setShowUpdateSheet(bool show) {
    if (show == showSheet_) return;
    showSheet_ = show;
    emit changed();
  }

 signals:
  void changed();

 private:
  std::optional<std::string> available_;
  int previews_ = 0;
  bool showSheet_ = false;
};

// The installed theme library.
class ThemeLibraryService : public QObject {
  Q_OBJECT
 public:
  using Done = std::function<void(bool ok)>;
  virtual void installDefaultThemeIfPending(SettingsStore& store) { (void)store; }
  // Themes the user made (the library's "custom" filter).
  virtual int customThemeCount() const { return 0; }
  // Saves the current appearance as a theme; `done` runs on the main thread.
  virtual void saveCurrent(const std::string& name, const std::string& author,
                           SettingsStore& store, Done done) {
    (void)name, (void)author, (void)store;
    if (done) done(false);
  }
};

// The store's skin pictures and theme actions, as the window's menu uses them.
class SkinService : public QObject {
  Q_OBJECT
 public:
  virtual void chooseTheme() {}
  virtual void exportTheme() {}
  virtual void restorePreviousAppearance() {}
  virtual bool hasPreviousAppearance() const { return false; }
  bool skinBusy() const { return skinBusy_; }
  bool themeBusy() const { return themeBusy_; }
  void setThemeBusy(bool busy) {
    if (busy == themeBusy_) return;
    themeBusy_ = busy;
    emit changed();
  }

 signals:
  void changed();

 protected:
  void setSkinBusy(bool busy) {
    if (busy == skinBusy_) return;
    skinBusy_ = busy;
    emit changed();
  }

 private:
  bool skinBusy_ = false, themeBusy_ = false;
};

}  // namespace zavo::settings

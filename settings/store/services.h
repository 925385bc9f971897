#pragma once

#include <QObject>
#include <QString>
#include <QUuid>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "settings/store/clock.h"

namespace zavo::settings {

// The program's one channel for short status messages. At most one is on screen; it goes away
// by itself after a time that grows with its length, except a progress message, which stays
// until the next one. Main thread only; the overlay that shows it listens to changed().
class AppToast : public QObject {
  Q_OBJECT
 public:
  enum class Style { info, success, error, progress };
  struct Item {
    QUuid id;
    std::string text;  // trimmed
    Style style = Style::info;
    bool operator==(const Item&) const = default;
  };
  static AppToast& shared();
  // Blank text changes nothing. The same text and style as the visible message keep its item
  // and restart its timer.
  void show(const std::string& text, Style style);
  const std::optional<Item>& item() const { return item_; }
  // The visible message's text and style, for callers that need only those.
  std::optional<std::string> current() const;
  Style currentStyle() const { return item_ ? item_->style : Style::info; }
  bool hasDismissTimer() const { return dismissTask_ && !dismissTask_->cancelled(); }
  static const char* styleName(Style s);
  // Characters / 20 + 2.5 s, at most 6 s; characters as a reader counts them.
  static double displaySeconds(const std::string& trimmedText);

 signals:
  void changed();
  void shown(const QString& text, int style);

 private:
  std::optional<Item> item_;
  std::shared_ptr<Pending> dismissTask_;
};

// Distributed notifications to the input method, on the user's session bus. Tests may
// replace the poster to record what goes out.
struct Notifications {
  using Poster = std::function<bool(const std::string& name, const std::string& userInfo)>;
  static bool post(const std::string& name, const std::string& userInfo = "");
  static void setPoster(Poster poster);  // null: the session bus
};

// Open and save panels and alerts; the window's implementation is modal, tests script one.
class SettingsDialogs {
 public:
  virtual ~SettingsDialogs() = default;
  virtual std::optional<std::filesystem::path> chooseSaveLocation(const std::string& proposedName) = 0;
  virtual std::optional<std::filesystem::path> chooseOpenLocation() = 0;
  // Index of the button pressed, 0 for the first.
  virtual int alert(const std::string& message, const std::string& informative,
                    const std::vector<std::string>& buttons) = 0;
};

// What an earlier Rime front end left behind, and moving it over.
struct SquirrelInspection {
  bool rimeDirExists = false, hasUserDB = false;
  long long userDBEntryCount = 0;
  std::vector<std::string> habitFiles;
  bool hasModel = false, hasVocab = false, targetHasModel = false, targetHasUserDB = false;
  bool operator==(const SquirrelInspection&) const = default;
};
struct SquirrelMigrationOptions {
  bool copyUserDB = true, copyHabits = true, linkModel = true;
};
struct SquirrelMigrationReport {
  std::vector<std::string> migrated, skipped, errors;
};

class SquirrelMigrator {
 public:
  virtual ~SquirrelMigrator() = default;
  virtual SquirrelInspection inspect(const std::filesystem::path& rimeDir,
                                     const std::filesystem::path& zavoDir) = 0;
  virtual SquirrelMigrationReport migrate(const std::filesystem::path& rimeDir,
                                          const std::filesystem::path& zavoDir,
                                          const SquirrelMigrationOptions& options) = 0;
  // Looks only; the copying routines come with the migration page, so every chosen item is
  // reported as skipped.
  static std::shared_ptr<SquirrelMigrator> standard();
};

// The earlier front end's user folder on Linux: the IBus or the Fcitx 5 librime folder.
std::filesystem::path defaultRimeDir();
// $XDG_DATA_HOME/Zavo.
std::filesystem::path defaultUserDataDir();

// Names the settings program for Qt, so that its preferences are $XDG_CONFIG_HOME/Zavo/
// ZavoSettings.conf; what an earlier version kept under no organization's name moves in once.
void nameSettingsProgram();

}  // namespace zavo::settings

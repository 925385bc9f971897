/*
 * Holds the settings program's shared services: the toast, outgoing notifications, the look at an
 * earlier Rime folder, and the standard folders. A toast replaces the one before it and arms a
 * timer on Clock::shared() that clears it again. The folder functions derive their paths from the
 * XDG variables with a fallback under HOME. nameSettingsProgram() has to run before other code
 * opens a default QSettings, since the names set there decide which file that is.
 */
#include "settings/store/services.h"

#include <QCoreApplication>
#include <QPointer>
#include <QSettings>
#include <QTextBoundaryFinder>
#include <algorithm>
#include <cstdlib>
#include <nlohmann/json.hpp>

#include "platform/notify/notify.h"
#include "settings/store/settings_bridge.h"

namespace zavo::settings {
namespace fs = std::filesystem;

AppToast& AppToast::shared() {
  // Allocated once and not deleted, so no destructor runs during static teardown at exit.
  static AppToast* toast = new AppToast();
  return *toast;
}

void AppToast::show(const std::string& text, Style style) {
  std::string trimmed = QString::fromStdString(text).trimmed().toStdString();
  if (trimmed.empty()) return;
  Item next;
  // A repeat keeps the old id, so the item compares equal below and changed() is not emitted; a
  // new style with the same text makes a new item.
  if (item_ && item_->text == trimmed && item_->style == style) {
    next = *item_;
  } else {
    next = {QUuid::createUuid(), trimmed, style};
  }
  const bool fresh = !item_ || !(*item_ == next);
  if (fresh) item_ = next;
  // The old timer goes in every case: a repeat starts its time afresh, and a progress message must
  // not be cleared by the timer of the message before it.
  if (dismissTask_) dismissTask_->cancel();
  dismissTask_.reset();
  if (style != Style::progress) {
    QPointer<AppToast> self(this);
    QUuid id = next.id;
    dismissTask_ = Clock::shared().after(displaySeconds(trimmed), [self, id] {
      // The toast may be gone or may show a later message by now; the id ties this timer to the
      // item it was started for.
      if (!self || !self->item_ || self->item_->id != id) return;
      self->item_.reset();
      self->dismissTask_.reset();
      emit self->changed();
    });
  }
  if (fresh) emit changed();
  // Emitted for repeats as well, unlike changed(), so a listener can react to each call that had
  // text.
  emit shown(QString::fromStdString(trimmed), static_cast<int>(style));
}

std::optional<std::string> AppToast::current() const {
  if (!item_) return std::nullopt;
  return item_->text;
}

double AppToast::displaySeconds(const std::string& trimmedText) {
  QString s = QString::fromStdString(trimmedText);
  QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, s);
  int count = 0;
  while (finder.toNextBoundary() != -1) ++count;
  // 20 graphemes give 3.5 s; from 70 on the limit of 6 s holds. Counting graphemes makes an emoji
  // built from several code points count once.
  return std::min(6.0, count / 20.0 + 2.5);
}

const char* AppToast::styleName(Style s) {
  switch (s) {
    case Style::success: return "success";
    case Style::error: return "error";
    case Style::progress: return "progress";
    default: return "info";
  }
}

namespace {
Notifications::Poster& poster() {
  static Notifications::Poster p;
  return p;
}
}  // namespace

bool Notifications::post(const std::string& name, const std::string& userInfo) {
  // A replaced poster's result is returned as it is, and the session bus is not touched.
  if (poster()) return poster()(name, userInfo);
  return platform::DistributedCenter::post(name, userInfo);
}

void Notifications::setPoster(Poster p) { poster() = std::move(p); }

namespace {

fs::path env_dir(const char* name, const char* fallback_under_home) {
  const char* v = std::getenv(name);
  // A relative or empty value counts as unset, as the XDG convention asks.
  if (v && *v == '/') return v;
  const char* home = std::getenv("HOME");
  return fs::path(home ? home : "/") / fallback_under_home;
}

class StandardMigrator final : public SquirrelMigrator {
 public:
  SquirrelInspection inspect(const fs::path& rimeDir, const fs::path& zavoDir) override {
    SquirrelInspection s;
    // The error_code overloads keep an unreadable folder from throwing; such a check simply yields
    // false. The entry count and the habit files keep their defaults.
    std::error_code ec;
    s.rimeDirExists = fs::is_directory(rimeDir, ec);
    s.hasUserDB = fs::exists(rimeDir / "rime_ice.userdb", ec);
    s.hasModel = fs::exists(rimeDir / "zavo.gguf", ec);
    s.hasVocab = fs::exists(rimeDir / "zavo.vocab.txt", ec);
    s.targetHasModel = fs::exists(zavoDir / "zavo.gguf", ec);
    s.targetHasUserDB = fs::exists(zavoDir / "rime_ice.userdb", ec);
    return s;
  }
  SquirrelMigrationReport migrate(const fs::path&, const fs::path&,
                                  const SquirrelMigrationOptions& o) override {
    SquirrelMigrationReport r;
    if (o.copyUserDB) r.skipped.push_back("用户词库：暂不支持迁移");
    if (o.copyHabits) r.skipped.push_back("输入习惯：暂不支持迁移");
    if (o.linkModel) r.skipped.push_back("模型：暂不支持迁移");
    return r;
  }
};

}  // namespace

std::shared_ptr<SquirrelMigrator> SquirrelMigrator::standard() {
  return std::make_shared<StandardMigrator>();
}

fs::path defaultRimeDir() {
  fs::path ibus = env_dir("XDG_CONFIG_HOME", ".config") / "ibus" / "rime";
  fs::path fcitx = env_dir("XDG_DATA_HOME", ".local/share") / "fcitx5" / "rime";
  std::error_code ec;
  // A folder with a user dictionary wins over one that merely exists: if IBus has an empty folder
  // and Fcitx 5 holds the dictionary, Fcitx 5 is chosen. With neither folder present the IBus path
  // is returned, so callers can get a path that does not exist.
  for (const auto& d : {ibus, fcitx}) {
    if (fs::exists(d / "rime_ice.userdb", ec)) return d;
  }
  for (const auto& d : {ibus, fcitx}) {
    if (fs::is_directory(d, ec)) return d;
  }
  return ibus;
}

fs::path defaultUserDataDir() { return env_dir("XDG_DATA_HOME", ".local/share") / "Zavo"; }

void nameSettingsProgram() {
  QCoreApplication::setOrganizationName(QStringLiteral("Zavo"));
  QCoreApplication::setApplicationName(QStringLiteral("ZavoSettings"));
  // Earlier versions set no organization: Qt filed the preferences (the gallery's catalog
  // address and signing-key override among them) under "Unknown Organization".
  const fs::path old = env_dir("XDG_CONFIG_HOME", ".config") / "Unknown Organization" / "ZavoSettings.conf";
  std::error_code ec;
  if (!fs::is_regular_file(old, ec)) return;
  QSettings before(QString::fromStdString(old.string()), QSettings::IniFormat);
  QSettings now;
  // A key already set under the new name wins, so repeating the move after a failed start cannot
  // overwrite newer choices.
  for (const QString& key : before.allKeys())
    if (!now.contains(key)) now.setValue(key, before.value(key));
  // Written out before the old file is removed; otherwise a failed write would lose the
  // preferences.
  now.sync();
  if (now.status() != QSettings::NoError) return;  // kept for the next start
  fs::remove(old, ec);
  fs::remove(old.parent_path(), ec);  // only when nothing else is in it
}

}  // namespace zavo::settings

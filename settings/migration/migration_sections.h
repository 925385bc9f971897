#pragma once

#include <QWidget>

class QPushButton;

namespace zavo::settings {

class FormSection;
class SettingsStore;
struct SquirrelInspection;
struct SquirrelMigrationOptions;

// The two sections at the end of the sync page: the migration group (what the Rime folder
// holds, the three steps, the start button) and the report of the last run.
class MigrationSections : public QWidget {
  Q_OBJECT
 public:
  explicit MigrationSections(SettingsStore& store, QWidget* parent = nullptr);

  bool expanded() const { return expanded_; }
  void setExpanded(bool on);
  void refresh();

  static QString userDBSubtitle(const SquirrelInspection& s, const QString& folder);
  static QString habitsSubtitle(const SquirrelInspection& s);
  static QString modelSubtitle(const SquirrelInspection& s, const QString& folder);
  static bool canRunMigration(const SquirrelInspection& s, const SquirrelMigrationOptions& o);

 private:
  QWidget* groupContent();

  SettingsStore& store_;
  bool expanded_ = false;
  QWidget* body_ = nullptr;
};

}  // namespace zavo::settings

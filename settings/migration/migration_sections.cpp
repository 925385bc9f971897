/*
 * Shows data migration as a collapsible group with a results section below it, and decides whether
 * a migration can start. The visible content hangs below body_, which refresh discards and builds
 * anew when the group is folded or unfolded and when the store announces a new inspection or
 * report. The user's choices therefore live in the store's options, not in the widgets: the
 * switches write to them directly and canRunMigration judges them against the inspection.
 */
#include "settings/migration/migration_sections.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QVBoxLayout>

#include "settings/migration/squirrel_migrator.h"
#include "settings/store/settings_store.h"
#include "settings/ui/form_section.h"
#include "settings/ui/symbols.h"
#include "settings/ui/widgets.h"

namespace zavo::settings {
namespace {

QString q(const std::string& s) { return QString::fromStdString(s); }

// The whole label row is the hit area, the empty space after the text included.
class GroupLabel : public QWidget {
 public:
  GroupLabel(std::function<void()> toggle, QWidget* parent)
      : QWidget(parent), toggle_(std::move(toggle)) {
    setObjectName(QStringLiteral("migrationLabel"));
    setCursor(Qt::PointingHandCursor);
  }

 protected:
  void mouseReleaseEvent(QMouseEvent* e) override {
    // Letting go outside the label cancels the click. The toggle ends in refresh, which discards
    // this very label while its event handler is still running; that works because the deletion
    // there is deferred.
    if (rect().contains(e->position().toPoint())) toggle_();
  }

 private:
  std::function<void()> toggle_;
};

}  // namespace

// Three outcomes: nothing found, files to import, and files to import with a backup notice when
// the target already has a user dictionary. The notice is appended to the count, so 3 files read
// "导入 3 个词库文件" in both import cases.
QString MigrationSections::userDBSubtitle(const SquirrelInspection& s, const QString& folder) {
  if (!s.hasUserDB) return folder + QStringLiteral("目录中未找到用户词库");
  return QStringLiteral("导入 ") + QString::number(s.userDBEntryCount) +
         (s.targetHasUserDB ? QStringLiteral(" 个词库文件，导入前先备份现有词库")
                            : QStringLiteral(" 个词库文件"));
}

QString MigrationSections::habitsSubtitle(const SquirrelInspection& s) {
  if (s.habitFiles.empty()) return QStringLiteral("未找到个人习惯或自定义短语文件");
  QStringList names;
  for (const auto& n : s.habitFiles) names << q(n);
  return QStringLiteral("可导入：") + names.join(QStringLiteral("、"));
}

QString MigrationSections::modelSubtitle(const SquirrelInspection& s, const QString& folder) {
  return s.hasModel ? QStringLiteral("复制到 Zavo 目录，之后可以卸载") + folder
                    : folder + QStringLiteral("目录中未找到模型文件");
}

// Needs at least one option that is both switched on and backed by data. An option may stay on
// although its data is missing; it just doesn't count. With copyUserDB as the only option on and
// hasUserDB false, the result is false.
bool MigrationSections::canRunMigration(const SquirrelInspection& s,
                                        const SquirrelMigrationOptions& o) {
  if (!s.rimeDirExists) return false;
  return (o.copyUserDB && s.hasUserDB) || (o.copyHabits && !s.habitFiles.empty()) ||
         (o.linkModel && s.hasModel);
}

MigrationSections::MigrationSections(SettingsStore& store, QWidget* parent)
    : QWidget(parent), store_(store) {
  setObjectName(QStringLiteral("migrationSections"));
  auto* v = new QVBoxLayout(this);
  v->setContentsMargins(0, 0, 0, 0);
  v->setSpacing(18);
  // Only these two names cause a rebuild; other store changes leave the widgets as they are.
  connect(&store_, &SettingsStore::changed, this, [this](const QString& name) {
    if (name == QLatin1String("inspection") || name == QLatin1String("migrationReport")) refresh();
  });
  refresh();
}

void MigrationSections::setExpanded(bool on) {
  expanded_ = on;
  refresh();
}

void MigrationSections::refresh() {
  // The old body may contain the widget whose click led here, so it must not be deleted on the
  // spot. Hiding and detaching it takes it out of view and out of the layout at once, and
  // deleteLater destroys it when control is back in the event loop.
  if (body_) {
    body_->hide();
    body_->setParent(nullptr);
    body_->deleteLater();
  }
  body_ = new QWidget(this);
  auto* v = new QVBoxLayout(body_);
  v->setContentsMargins(0, 0, 0, 0);
  v->setSpacing(18);
  layout()->addWidget(body_);
  body_->show();

  const SquirrelInspection& s = store_.inspection();
  const QString folder = q(rimeFolderName(store_.rimeDir()));
  auto* section = new FormSection(QStringLiteral("数据迁移"));
  section->setObjectName(QStringLiteral("migrationSection"));
  auto* group = new QWidget;
  auto* gv = new QVBoxLayout(group);
  gv->setContentsMargins(0, 0, 0, 0);
  auto* label = new GroupLabel([this] { setExpanded(!expanded_); }, group);
  auto* lh = new QHBoxLayout(label);
  lh->setContentsMargins(0, 8, 0, 8);
  auto* arrow = new QLabel(label);
  arrow->setPixmap(symbolPixmap(expanded_ ? QStringLiteral("chevron.down")
                                          : QStringLiteral("chevron.right"),
                                secondaryColor(this), 10));
  lh->addWidget(arrow);
  lh->addWidget(formText(QStringLiteral("从") + folder + QStringLiteral("迁移"), nullptr, label));
  lh->addStretch(1);
  gv->addWidget(label);
  if (expanded_) gv->addWidget(groupContent());
  section->addRow(group);
  // The footer belongs to the import switches, so it is left out when groupContent shows just the
  // missing-folder row.
  if (expanded_ && s.rimeDirExists) {
    section->setFooter(QStringLiteral("仅只读导入，不会改动") + folder + QStringLiteral("目录。"));
  }
  v->addWidget(section);

  // The results don't depend on expanded_, so a report stays visible while the group is folded. An
  // empty list adds no rows.
  if (const auto& report = store_.migrationReport()) {
    auto* results = new FormSection(QStringLiteral("迁移结果"));
    results->setObjectName(QStringLiteral("migrationResults"));
    auto add = [&](const std::vector<std::string>& lines, const char* symbol, QColor color) {
      for (const auto& line : lines) {
        auto* row = symbolLabel(QString::fromLatin1(symbol), q(line), color);
        row->setObjectName(QStringLiteral("reportLine"));
        row->setContentsMargins(0, 6, 0, 6);
        results->addRow(row);
      }
    };
    add(report->migrated, "checkmark.circle.fill", systemGreen());
    add(report->skipped, "minus.circle", secondaryColor(this));
    add(report->errors, "xmark.circle.fill", systemRed());
    v->addWidget(results);
  }
}

// Returns a box without a parent; refresh puts it into a layout, which gives it one. Without a
// source folder the box ends after the notice and the recheck button.
QWidget* MigrationSections::groupContent() {
  const SquirrelInspection& s = store_.inspection();
  const QString folder = q(rimeFolderName(store_.rimeDir()));
  auto* box = new QWidget;
  box->setObjectName(QStringLiteral("migrationContent"));
  auto* v = new QVBoxLayout(box);
  v->setContentsMargins(0, 8, 0, 0);
  v->setSpacing(0);
  v->addWidget(formDivider(box));
  auto recheck = [this, box] {
    auto* b = new QPushButton(QStringLiteral("重新检测"), box);
    b->setObjectName(QStringLiteral("recheck"));
    connect(b, &QPushButton::clicked, this, [this] { store_.refreshInspection(); });
    return b;
  };
  if (!s.rimeDirExists) {
    auto* row = new QWidget(box);
    auto* h = new QHBoxLayout(row);
    h->setContentsMargins(0, 10, 0, 10);
    auto* text = formText(QStringLiteral("未检测到 ") + folder + QStringLiteral(" 目录"), "secondary", row);
    text->setObjectName(QStringLiteral("noRimeDir"));
    h->addWidget(text);
    h->addStretch(1);
    h->addWidget(recheck());
    v->addWidget(row);
    return box;
  }
  // A reference, because the rows keep pointers to its fields. Writing through them stores a
  // choice at once, so it survives the next rebuild. The store must keep this object in place
  // while the switches exist.
  SquirrelMigrationOptions& options = store_.migrationOptions();
  struct Row {
    const char* key;
    QString title, subtitle;
    bool* option;
    bool disabled;
  };
  const Row rows[] = {
      {"copyUserDB", QStringLiteral("用户词频"), userDBSubtitle(s, folder), &options.copyUserDB,
       !s.hasUserDB},
      {"copyHabits", QStringLiteral("个人习惯与自定义短语"), habitsSubtitle(s), &options.copyHabits,
       s.habitFiles.empty()},
      {"linkModel", QStringLiteral("AI 模型和语法模型"), modelSubtitle(s, folder), &options.linkModel,
       !s.hasModel},
  };
  std::vector<std::pair<QCheckBox*, bool*>> switches;
  for (const Row& r : rows) {
    auto* row = new QWidget(box);
    auto* h = new QHBoxLayout(row);
    h->setContentsMargins(0, 10, 0, 10);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    texts->addWidget(formText(r.title, nullptr, row));
    auto* sub = formText(r.subtitle, "caption", row);
    sub->setObjectName(QStringLiteral("subtitle:") + QLatin1String(r.key));
    texts->addWidget(sub);
    h->addLayout(texts, 1);
    auto* sw = new QCheckBox(row);
    sw->setObjectName(QStringLiteral("switch:") + QLatin1String(r.key));
    sw->setChecked(*r.option);
    sw->setEnabled(!r.disabled);
    // Connecting waits until the start button exists, since the handlers update it. It also means
    // that the setChecked call above triggers no handler.
    switches.push_back({sw, r.option});
    h->addWidget(sw);
    v->addWidget(row);
    v->addWidget(formDivider(box));
  }
  auto* actions = new QWidget(box);
  auto* h = new QHBoxLayout(actions);
  h->setContentsMargins(0, 12, 0, 4);
  h->addWidget(recheck());
  h->addStretch(1);
  auto* start = new QPushButton(QStringLiteral("开始迁移并重新部署"), actions);
  start->setObjectName(QStringLiteral("startMigration"));
  start->setDefault(true);
  start->setEnabled(canRunMigration(s, options));
  for (auto [sw, option] : switches) {
    // `start` is the context object, so the connection ends with it and the handler can't touch a
    // destroyed button. The option is written first because canRunMigration reads it back through
    // the store.
    connect(sw, &QCheckBox::toggled, start, [this, option, start](bool on) {
      *option = on;
      start->setEnabled(canRunMigration(store_.inspection(), store_.migrationOptions()));
    });
  }
  // No arguments are needed: the switches have already put the choices into the store's options.
  connect(start, &QPushButton::clicked, this, [this] { store_.runMigration(); });
  h->addWidget(start);
  v->addWidget(actions);
  return box;
}

}  // namespace zavo::settings

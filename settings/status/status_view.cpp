/*
 * Shows the store's status record as rows of text, with buttons for backup, folders, sync and
 * deployment. The constructor lays out a scrolling page and a fixed bottom bar; rebuild fills the
 * page and can run again at any time. Data moves in a loop: showing the page or pressing refresh
 * asks the store for new status, the store signals a change of "statusInfo", and that signal
 * triggers rebuild. The static text functions turn record fields into the wording of the rows.
 */
#include "settings/status/status_view.h"

#include <QDateTime>
#include <QDesktopServices>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

#include "settings/ui/setup_guide.h"
#include "settings/store/settings_store.h"
#include "settings/ui/form_section.h"
#include "settings/ui/widgets.h"

namespace zavo::settings {
namespace fs = std::filesystem;

namespace {

// A null colour selects the "secondary" text role; otherwise the given colour is applied. The
// pointer is read during the call and not kept, so callers may pass the address of a local. The
// object name is how a row's label is found from outside.
QLabel* value(const QString& text, const QColor* color, QWidget* parent, const char* name) {
  auto* label = formText(text, color ? nullptr : "secondary", parent);
  label->setObjectName(QString::fromLatin1(name));
  if (color) setTextColor(label, *color);
  return label;
}

// Takes over parentless buttons by making them children of the row; the final stretch keeps them
// packed at the leading edge.
QWidget* buttonRow(std::initializer_list<QPushButton*> buttons) {
  auto* row = new QWidget;
  auto* h = new QHBoxLayout(row);
  h->setContentsMargins(0, 8, 0, 8);
  h->setSpacing(10);
  for (auto* b : buttons) {
    b->setParent(row);
    h->addWidget(b);
  }
  h->addStretch(1);
  return row;
}

QPushButton* button(const QString& title, const char* name) {
  auto* b = new QPushButton(title);
  b->setObjectName(QString::fromLatin1(name));
  return b;
}

}  // namespace

// A file that exists but has no known size counts as not configured, which also guards the
// dereference below. A size of 1234.56789 reads "1234.6 MB", with a further note if the model is a
// symlink.
QString StatusView::modelText(const SettingsBridge::StatusInfo& info) {
  if (!info.modelExists || !info.modelSizeMB) return QStringLiteral("未配置模型权重");
  return QStringLiteral("已就绪（") + QString::asprintf("%.1f", *info.modelSizeMB) +
         (info.modelIsSymlink ? QStringLiteral(" MB，链接到其他目录）") : QStringLiteral(" MB）"));
}

// Three states: no record, allowed, and not allowed. An empty optional must not be treated as a
// refusal.
QString StatusView::accessibilityText(std::optional<bool> trusted) {
  if (!trusted) return QStringLiteral("尚无记录");
  return *trusted ? QStringLiteral("已允许") : QStringLiteral("未允许（候选不参考上下文）");
}

// Goes through milliseconds because QDateTime takes them; the format then drops the fraction,
// leaving 19 characters.
QString StatusView::formatDate(std::chrono::system_clock::time_point t) {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
  return QDateTime::fromMSecsSinceEpoch(ms, Qt::LocalTime)
      .toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

QString StatusView::builtAtText(const SettingsBridge::StatusInfo& info) {
  return info.builtAt ? formatDate(*info.builtAt) : QStringLiteral("尚未部署");
}

StatusView::StatusView(SettingsStore& store, Section routes, Opener opener,
                       std::function<void(double)> clearance, QWidget* parent)
    : QWidget(parent), store_(store), routes_(std::move(routes)), opener_(std::move(opener)) {
  setObjectName(QStringLiteral("page:status"));
  if (!opener_) {
    // Captures this so that the helper has the view as its widget. The lambda is stored in the
    // view itself, so it does not outlive it.
    opener_ = [this](const fs::path& dir) {
      openFolderOrTell(this, QString::fromStdString(dir.string()));
    };
  }
  if (clearance) clearance(56);
  auto* v = new QVBoxLayout(this);
  v->setContentsMargins(0, 0, 0, 0);
  v->setSpacing(0);
  page_ = new FormPage(this);
  v->addWidget(page_, 1);
  v->addWidget(formDivider(this));
  // The bar lies outside page_, so its buttons survive a rebuild, including one started by the
  // refresh button's own click.
  auto* bar = new QWidget(this);
  auto* h = new QHBoxLayout(bar);
  h->setContentsMargins(18, 12, 18, 12);
  auto* refresh = button(QStringLiteral("刷新状态"), "refreshStatus");
  auto* sync = button(QStringLiteral("同步用户数据"), "syncUserData");
  auto* deploy = button(QStringLiteral("重新部署"), "redeploy");
  deploy->setDefault(true);
  h->addWidget(refresh);
  h->addStretch(1);
  h->addWidget(sync);
  h->addWidget(deploy);
  v->addWidget(bar);
  connect(refresh, &QPushButton::clicked, this, &StatusView::refreshStatus);
  connect(sync, &QPushButton::clicked, this, [this] { store_.triggerSyncFromStatus(); });
  connect(deploy, &QPushButton::clicked, this, [this] { store_.triggerDeployFromStatus(); });
  // The store signals changes by property name; other names are ignored here, so unrelated
  // settings do not rebuild the page.
  connect(&store_, &SettingsStore::changed, this, [this](const QString& name) {
    if (name == QLatin1String("statusInfo")) rebuild();
  });
  // Fills the page from whatever the store holds now; fresh values follow when the page is shown.
  rebuild();
}

void StatusView::showEvent(QShowEvent*) { refreshStatus(); }

void StatusView::refreshStatus() { store_.refreshStatus(); }

// The error_code overload returns false instead of throwing when the log folder is missing or
// cannot be examined, and the user data folder is opened instead.
void StatusView::openLogs() {
  const auto& info = store_.statusInfo();
  std::error_code ec;
  opener_(fs::is_directory(info.logDir, ec) ? info.logDir : info.userDataDir);
}

// Clears the page and creates all sections anew, so label pointers must not be kept across calls.
// routes_ is called again each time and has to supply a widget for the new page, or null to leave
// the section out.
void StatusView::rebuild() {
  page_->clear();
  const SettingsBridge::StatusInfo& info = store_.statusInfo();
  if (routes_) {
    if (QWidget* routes = routes_()) page_->add(routes);
  }
  // Named locals because value takes a colour by address.
  const QColor green = systemGreen(), orange = systemOrange();

  auto* env = new FormSection(QStringLiteral("运行环境"));
  env->setObjectName(QStringLiteral("environment"));
  auto* dir = value(QString::fromStdString(info.userDataDir.string()), nullptr, nullptr, "userDataDir");
  QFont mono = dir->font();
  mono.setFamily(QStringLiteral("monospace"));
  mono.setStyleHint(QFont::Monospace);
  // Scaled from the label's own size: 10 pt becomes 8.5 pt.
  mono.setPointSizeF(mono.pointSizeF() * 0.85);
  dir->setFont(mono);
  dir->setTextInteractionFlags(Qt::TextSelectableByMouse);
  env->addRow(labeledRow(QStringLiteral("用户数据目录"), dir));
  // Must stay the same test as in modelText, or the colour and the wording would disagree.
  const bool modelReady = info.modelExists && info.modelSizeMB;
  env->addRow(labeledRow(QStringLiteral("AI 模型权重"),
                         value(modelText(info), modelReady ? &green : &orange, nullptr, "model")));
  env->addRow(labeledRow(QStringLiteral("模型词表"),
                         value(info.vocabExists ? QStringLiteral("已就绪") : QStringLiteral("缺失"),
                               info.vocabExists ? &green : &orange, nullptr, "vocab")));
  // Read from the user data folder on each rebuild, unlike the neighbouring rows, which use info.
  std::optional<bool> trusted = AccessibilityStatus::read(info.userDataDir);
  env->addRow(labeledRow(QStringLiteral("辅助功能权限"),
                         value(accessibilityText(trusted),
                               !trusted ? nullptr : (*trusted ? &green : &orange), nullptr,
                               "accessibility")));
  env->addRow(labeledRow(QStringLiteral("AI 熔断状态"),
                         value(info.breakerTripped ? QStringLiteral("已熔断（可在输入法菜单恢复）")
                                                   : QStringLiteral("正常"),
                               info.breakerTripped ? &orange : &green, nullptr, "breaker")));
  env->addRow(labeledRow(QStringLiteral("最近部署时间"),
                         value(builtAtText(info), nullptr, nullptr, "builtAt")));
  env->addRow(labeledRow(QStringLiteral("自定义候选映射"),
                         value(QString::number(info.emojiCount) + QStringLiteral(" 条"), nullptr,
                               nullptr, "emojiCount")));
  page_->add(env);

  auto* backup = new FormSection(QStringLiteral("设置备份"));
  auto* exportButton = button(QStringLiteral("导出设置…"), "exportSettings");
  auto* importButton = button(QStringLiteral("导入设置…"), "importSettings");
  connect(exportButton, &QPushButton::clicked, this, [this] { store_.exportSettings(); });
  connect(importButton, &QPushButton::clicked, this, [this] { store_.importSettings(); });
  backup->addRow(buttonRow({exportButton, importButton}));
  backup->setFooter(QStringLiteral(
      "包含输入设置、快捷键、候选映射和外观，不含词库、个人习惯和模型。可用于重装或换电脑。"));
  page_->add(backup);

  auto* quick = new FormSection(QStringLiteral("快捷操作"));
  auto* data = button(QStringLiteral("打开数据目录"), "openData");
  auto* logs = button(QStringLiteral("打开日志目录"), "openLogs");
  connect(data, &QPushButton::clicked, this,
          [this] { opener_(store_.statusInfo().userDataDir); });
  connect(logs, &QPushButton::clicked, this, &StatusView::openLogs);
  quick->addRow(buttonRow({data, logs}));
  page_->add(quick);
  page_->addStretch();
}

}  // namespace zavo::settings

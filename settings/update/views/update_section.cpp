/*
 * Draws the update part of the About page from the flow's current phase. Clicks go to the flow,
 * and its change signal comes back through refresh(), which updates the fixed widgets and then has
 * rebuildPhase() replace the contents of the phase row. No click handler edits the phase row
 * itself, so what is shown follows the flow and not the button pressed.
 */
#include "settings/update/views/update_section.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "settings/update/views/byte_text.h"
#include "settings/update/views/settings_update_flow.h"

namespace zavo::settings {
namespace {

using Kind = update::UpdatePhase::Kind;

QLabel* label(const QString& text, const char* name, const QString& style = {}) {
  auto* l = new QLabel(text);
  l->setObjectName(QString::fromLatin1(name));
  l->setWordWrap(true);
  if (!style.isEmpty()) l->setStyleSheet(style);
  return l;
}

// Ends in a semicolon so that further declarations can be appended, as the small print under the
// switch does.
const QString kSecondary = QStringLiteral("color: palette(placeholder-text);");
const QString kOrange = QStringLiteral("color: #e8830c;");

QString version_text(const update::GitHubReleaseInfo& r) {
  return QString::fromStdString(r.version.description());
}

}  // namespace

UpdateSection::UpdateSection(SettingsUpdateFlow& flow, QWidget* parent) : QWidget(parent), flow_(flow) {
  setObjectName(QStringLiteral("updateSection"));
  auto* col = new QVBoxLayout(this);
  col->addWidget(label(tr("软件更新"), "updateSectionHeader", QStringLiteral("font-weight: 600;")));

  auto* versionRow = new QHBoxLayout;
  versionRow->setSpacing(10);
  versionRow->addWidget(label(tr("当前版本"), "currentVersionTitle"));
  versionRow->addStretch();
  version_ = label({}, "currentVersion", kSecondary);
  versionRow->addWidget(version_);
  spinner_ = new QProgressBar;
  spinner_->setObjectName(QStringLiteral("checkingSpinner"));
  // Equal minimum and maximum put a QProgressBar into its busy state, moving without a percentage.
  spinner_->setRange(0, 0);
  spinner_->setMaximumWidth(60);
  versionRow->addWidget(spinner_);
  check_ = new QPushButton(tr("检查更新"));
  check_->setObjectName(QStringLiteral("checkForUpdates"));
  connect(check_, &QPushButton::clicked, this, [this] { flow_.checkForUpdates(); });
  versionRow->addWidget(check_);
  col->addLayout(versionRow);

  autoCheck_ = new QCheckBox(tr("自动检查更新"));
  autoCheck_->setObjectName(QStringLiteral("autoCheckUpdates"));
  // Listens to clicked and not toggled: refresh() calls setChecked(), which can emit toggled but
  // never clicked, so a redraw can't write the setting back.
  connect(autoCheck_, &QCheckBox::clicked, this, [this](bool on) {
    flow_.setAutoCheckUpdates(on);
    refresh();  // the switch shows the stored value
  });
  col->addWidget(autoCheck_);
  col->addWidget(label(tr("每 6 小时检查一次并在应用内提示，同一版本系统通知每 3 天最多一次。"),
                       "autoCheckNote", kSecondary + QStringLiteral("font-size: small;")));

  phaseRow_ = new QWidget;
  phaseRow_->setObjectName(QStringLiteral("updatePhaseRow"));
  phaseSlot_ = new QHBoxLayout(phaseRow_);
  phaseSlot_->setContentsMargins(0, 2, 0, 2);
  col->addWidget(phaseRow_);
  col->addStretch();

  // The signal reports only later changes, so the first drawing needs the direct call below.
  connect(&flow_, &UpdateService::changed, this, &UpdateSection::refresh);
  refresh();
}

void UpdateSection::refresh() {
  const auto& phase = flow_.updatePhase();
  version_->setText(QStringLiteral("v") + QString::fromStdString(flow_.runningVersion().description()));
  spinner_->setVisible(phase.kind == Kind::checking);
  // A new check can be started from every other phase, including after a failure or with a release
  // already found.
  check_->setVisible(phase.kind != Kind::checking && phase.kind != Kind::downloading);
  autoCheck_->setChecked(flow_.updateState().autoCheckEnabled);
  rebuildPhase();
}

void UpdateSection::rebuildPhase() {
  // takeAt() hands over the layout item but leaves the widget a child of the row, so both are
  // disposed of here. Spacers have no widget and only the item is deleted. The widget is deleted
  // later because it may be the very button whose click led here, for example the cancel button if
  // the flow reports the change at once.
  while (QLayoutItem* item = phaseSlot_->takeAt(0)) {
    if (QWidget* w = item->widget()) {
      w->hide();
      w->setParent(nullptr);  // gone from the tree at once; deleted later
      w->deleteLater();
    }
    delete item;
  }
  const auto& phase = flow_.updatePhase();
  // The action runs with this section as the connection's context, so it can't fire after the
  // section is gone.
  auto button = [this](const QString& text, const char* name, auto action) {
    auto* b = new QPushButton(text);
    b->setObjectName(QString::fromLatin1(name));
    connect(b, &QPushButton::clicked, this, action);
    return b;
  };
  switch (phase.kind) {
    case Kind::idle: break;
    case Kind::checking:
      phaseSlot_->addWidget(label(tr("正在检查 GitHub Release…"), "phaseText", kSecondary));
      break;
    case Kind::upToDate:
      phaseSlot_->addWidget(label(tr("当前已是最新版本。"), "phaseText", kSecondary));
      break;
    // This phase, the download and the opened installer read the release without a test, so the
    // flow must set one whenever it enters any of them.
    case Kind::available: {
      phaseSlot_->setSpacing(8);
      phaseSlot_->addWidget(label(tr("发现新版本 v") + version_text(*phase.release), "phaseText",
                                  QStringLiteral("font-weight: 600;")));
      // A size of 0 gets no label, so the row then goes straight from the version to the stretch.
      if (phase.release->assetSize >= 1)
        phaseSlot_->addWidget(label(byteText(phase.release->assetSize), "phaseSize", kSecondary));
      phaseSlot_->addStretch();
      auto* view = button(tr("查看更新"), "showUpdateSheet", [this] { flow_.setShowUpdateSheet(true); });
      view->setDefault(true);
      phaseSlot_->addWidget(view);
      break;
    }
    // Each change of the flow builds this box anew, so pointers to its labels or bar must not be
    // kept between changes.
    case Kind::downloading: {
      auto* box = new QWidget;
      auto* v = new QVBoxLayout(box);
      v->setContentsMargins(0, 0, 0, 0);
      v->setSpacing(6);
      auto* row = new QHBoxLayout;
      row->addWidget(label(tr("正在下载 v") + version_text(*phase.release) + QStringLiteral("…"), "phaseText"));
      row->addStretch();
      const QString bytes = downloadBytesText(phase.received, phase.total);
      row->addWidget(label(bytes, "phaseBytes", kSecondary));
      row->addWidget(button(tr("取消"), "cancelDownload", [this] { flow_.cancelUpdateDownload(); }));
      v->addLayout(row);
      v->addWidget(makeDownloadBar(phase.received, phase.total));
      phaseSlot_->addWidget(box);
      break;
    }
    case Kind::readyToInstall:
      // The stretch factor 1 gives the text the spare width and leaves the button at its own size
      // at the end of the row.
      phaseSlot_->addWidget(label(tr("已打开 v") + version_text(*phase.release) + tr(" 安装器，请按提示完成更新。"),
                                  "phaseText", kSecondary), 1);
      phaseSlot_->addWidget(button(tr("重新打开安装器"), "reopenInstaller", [this] { flow_.reopenInstaller(); }));
      break;
    case Kind::failed:
      phaseSlot_->addWidget(label(QString::fromStdString(phase.message), "phaseText", kOrange), 1);
      phaseSlot_->addWidget(button(tr("打开发布页"), "openReleasesPage", [this] { flow_.openReleasesPage(); }));
      break;
  }
}

}  // namespace zavo::settings

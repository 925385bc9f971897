/*
 * Builds the dialog for one release and keeps it in step with the update flow. The constructor
 * makes the fixed parts once; refresh() then runs at the start and on every change signal, fills
 * the texts, chooses the visible buttons and calls rebuildState() for the download line. The notes
 * are remade only when the release changes, while the state line is remade each time. Buttons act
 * on the release last copied from the flow, and closing goes through reject() so that the flow
 * learns of it.
 */
#include "settings/update/views/update_sheet.h"

#include <QApplication>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QStyle>
#include <QVBoxLayout>

#include "settings/update/views/byte_text.h"
#include "settings/update/views/release_notes_view.h"
#include "settings/update/views/settings_update_flow.h"

namespace zavo::settings {
namespace {

using Kind = update::UpdatePhase::Kind;

QFrame* divider() {
  auto* f = new QFrame;
  f->setFrameShape(QFrame::HLine);
  f->setFrameShadow(QFrame::Sunken);
  return f;
}

QLabel* label(const QString& text, const char* name, const QString& style = {}) {
  auto* l = new QLabel(text);
  l->setObjectName(QString::fromLatin1(name));
  l->setWordWrap(true);
  if (!style.isEmpty()) l->setStyleSheet(style);
  return l;
}

const QString kSecondary = QStringLiteral("color: palette(placeholder-text);");

}  // namespace

// Joins only the parts that exist: with a size of 0 and an empty title the result is the running
// version alone, with no separator; with a title as well there is one separator between the two.
QString UpdateSheet::subtitleText(const update::GitHubReleaseInfo& release,
                                  const update::SemanticVersion& running) {
  QStringList parts{QObject::tr("当前版本 ") + QString::fromStdString(running.description())};
  if (release.assetSize > 0) parts << byteText(release.assetSize);
  if (!release.title.empty()) parts << QString::fromStdString(release.title);
  return parts.join(QStringLiteral(" · "));
}

UpdateSheet::UpdateSheet(SettingsUpdateFlow& flow, QWidget* parent) : QDialog(parent), flow_(flow) {
  setObjectName(QStringLiteral("updateSheet"));
  setWindowTitle(tr("Zavo 更新"));
  setMinimumSize(560, 420);
  resize(620, 560);
  auto* col = new QVBoxLayout(this);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(0);

  auto* header = new QWidget;
  header->setObjectName(QStringLiteral("updateSheetHeader"));
  auto* h = new QHBoxLayout(header);
  h->setContentsMargins(24, 18, 24, 18);
  h->setSpacing(14);
  auto* icon = new QLabel;
  icon->setFixedSize(52, 52);
  icon->setScaledContents(true);
  icon->setPixmap(qApp->windowIcon().pixmap(52, 52));
  h->addWidget(icon);
  auto* titles = new QVBoxLayout;
  titles->setSpacing(3);
  title_ = label({}, "updateSheetTitle", QStringLiteral("font-size: 20px; font-weight: 600;"));
  subtitle_ = label({}, "updateSheetSubtitle", kSecondary);
  titles->addWidget(title_);
  titles->addWidget(subtitle_);
  h->addLayout(titles, 1);
  close_ = new QPushButton(style()->standardIcon(QStyle::SP_TitleBarCloseButton), {});
  close_->setObjectName(QStringLiteral("updateSheetClose"));
  close_->setFlat(true);
  // Push buttons in a QDialog are auto-default unless told otherwise, and a focused one would then
  // take Return. Turning this off here and on the other secondary buttons leaves Return to the
  // download button.
  close_->setAutoDefault(false);
  close_->setToolTip(tr("稍后"));
  connect(close_, &QPushButton::clicked, this, &UpdateSheet::reject);
  h->addWidget(close_, 0, Qt::AlignTop);
  col->addWidget(header);
  col->addWidget(divider());

  scroll_ = new QScrollArea;
  scroll_->setObjectName(QStringLiteral("updateSheetNotes"));
  // Lets the holder follow the width of the viewport, so that the notes are laid out to fit it.
  scroll_->setWidgetResizable(true);
  // A bar that is always there keeps the width for the text the same for short and long notes.
  scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  scroll_->setFrameShape(QFrame::NoFrame);
  col->addWidget(scroll_, 1);
  col->addWidget(divider());

  auto* footer = new QWidget;
  footer->setObjectName(QStringLiteral("updateSheetFooter"));
  auto* f = new QVBoxLayout(footer);
  f->setContentsMargins(24, 16, 24, 16);
  f->setSpacing(10);
  state_ = new QWidget;
  state_->setObjectName(QStringLiteral("updateSheetState"));
  stateSlot_ = new QVBoxLayout(state_);
  stateSlot_->setContentsMargins(0, 0, 0, 0);
  f->addWidget(state_);
  note_ = label({}, "updatePreviewNote", kSecondary + QStringLiteral("font-size: small;"));
  f->addWidget(note_);
  auto* actions = new QHBoxLayout;
  actions->setSpacing(10);
  link_ = new QPushButton(tr("在 GitHub 查看完整更新说明"));
  link_->setObjectName(QStringLiteral("releasePageLink"));
  link_->setFlat(true);
  link_->setAutoDefault(false);
  // This button stays visible without a release, so the test makes the click do nothing then.
  connect(link_, &QPushButton::clicked, this, [this] {
    if (release_) flow_.openURL(release_->htmlURL);
  });
  actions->addWidget(link_);
  actions->addStretch();
  cancel_ = new QPushButton(tr("取消下载"));
  cancel_->setObjectName(QStringLiteral("cancelDownload"));
  cancel_->setAutoDefault(false);
  connect(cancel_, &QPushButton::clicked, this, [this] { flow_.cancelUpdateDownload(); });
  actions->addWidget(cancel_);
  skip_ = new QPushButton(tr("跳过此版本"));
  skip_->setObjectName(QStringLiteral("skipVersion"));
  skip_->setFlat(true);
  skip_->setAutoDefault(false);
  // Copies the release before closing the sheet: if that call makes the flow emit its change
  // signal, refresh() may replace release_ with an empty value, and the skip would have nothing to
  // act on.
  connect(skip_, &QPushButton::clicked, this, [this] {
    auto release = release_;
    flow_.setShowUpdateSheet(false);
    if (release) flow_.skipAvailableUpdate(*release);
  });
  actions->addWidget(skip_);
  later_ = new QPushButton(tr("稍后"));
  later_->setObjectName(QStringLiteral("later"));
  later_->setAutoDefault(false);
  connect(later_, &QPushButton::clicked, this, &UpdateSheet::reject);
  actions->addWidget(later_);
  download_ = new QPushButton(tr("下载并安装"));
  download_->setObjectName(QStringLiteral("downloadAndInstall"));
  download_->setDefault(true);  // Return
  connect(download_, &QPushButton::clicked, this, [this] {
    if (release_) flow_.downloadAndInstallUpdate(*release_);
  });
  actions->addWidget(download_);
  f->addLayout(actions);
  col->addWidget(footer);

  connect(&flow_, &UpdateService::changed, this, &UpdateSheet::refresh);
  refresh();
}

// Clears the flow's flag as well as closing the dialog; closing alone would leave the flow
// believing that the sheet is still wanted.
void UpdateSheet::reject() {
  flow_.setShowUpdateSheet(false);
  QDialog::reject();
}

void UpdateSheet::refresh() {
  auto release = flow_.updateSheetRelease();
  // Progress changes arrive with the same release, so the notes and their scroll position survive
  // them. The second test covers the first call: with no release both sides are empty and equal,
  // yet notes_ must still be made.
  if (release != release_ || !notes_) {
    release_ = release;
    notes_ = new ReleaseNotesView(release_ ? ReleaseNotes::blocks(release_->notes) : std::vector<ReleaseNotes::Block>{});
    auto* holder = new QWidget;
    auto* v = new QVBoxLayout(holder);
    v->setContentsMargins(24, 16, 24, 16);
    v->addWidget(notes_);
    v->addStretch();
    // QScrollArea deletes its previous widget here, and the old notes view with it. A pointer
    // obtained from notes() is therefore invalid after a change of release.
    scroll_->setWidget(holder);
  }
  if (release_) {
    title_->setText(QStringLiteral("Zavo ") + QString::fromStdString(release_->version.description()) + tr(" 可用"));
    subtitle_->setText(subtitleText(*release_, flow_.runningVersion()));
  } else {
    title_->clear();
    subtitle_->clear();
  }
  const auto kind = flow_.updatePhase().kind;
  const bool downloading = kind == Kind::downloading;
  cancel_->setVisible(downloading);
  // Skipping and downloading need a release and no running download. With neither, only the later
  // button is left of the three; during a download the cancel button replaces them all.
  skip_->setVisible(!downloading && release_);
  later_->setVisible(!downloading);
  download_->setVisible(!downloading && release_);
  // Once the installer is open the download button stays in view but is disabled, and the state
  // line offers to reopen the installer instead.
  download_->setEnabled(kind != Kind::readyToInstall);
  download_->setDefault(!downloading && kind != Kind::readyToInstall);
  const auto& note = flow_.updatePreviewNote();
  note_->setVisible(note.has_value());
  note_->setText(note ? QString::fromStdString(*note) : QString());
  rebuildState();
}

void UpdateSheet::rebuildState() {
  // Unlike a plain row of widgets, this slot also holds nested layouts. Deleting a layout doesn't
  // delete the widgets in it, which are children of state_ and would stay on screen, so they are
  // taken out first. This goes one level deep: a layout nested further would need its own pass.
  while (QLayoutItem* item = stateSlot_->takeAt(0)) {
    if (QWidget* w = item->widget()) {
      w->hide();
      w->setParent(nullptr);  // gone from the tree at once; deleted later
      w->deleteLater();
    }
    if (item->layout()) {
      while (QLayoutItem* inner = item->layout()->takeAt(0)) {
        if (QWidget* w = inner->widget()) {
          w->hide();
          w->setParent(nullptr);
          w->deleteLater();
        }
        delete inner;
      }
    }
    delete item;
  }
  const auto& phase = flow_.updatePhase();
  switch (phase.kind) {
    case Kind::downloading: {
      auto* row = new QHBoxLayout;
      row->addWidget(label(tr("正在下载…"), "stateText"));
      row->addStretch();
      const QString bytes = downloadBytesText(phase.received, phase.total);
      row->addWidget(label(bytes, "stateBytes", kSecondary));
      stateSlot_->addLayout(row);
      stateSlot_->addWidget(makeDownloadBar(phase.received, phase.total));
      break;
    }
    case Kind::readyToInstall: {
      auto* row = new QHBoxLayout;
      row->addWidget(label(tr("已打开安装器，请按提示完成更新。"), "stateText", kSecondary), 1);
      auto* reopen = new QPushButton(tr("重新打开安装器"));
      reopen->setObjectName(QStringLiteral("reopenInstaller"));
      reopen->setAutoDefault(false);
      connect(reopen, &QPushButton::clicked, this, [this] { flow_.reopenInstaller(); });
      row->addWidget(reopen);
      stateSlot_->addLayout(row);
      break;
    }
    // Only the message is shown here; the download button in the footer is visible and enabled
    // again, so the user can retry.
    case Kind::failed:
      stateSlot_->addWidget(label(QString::fromStdString(phase.message), "stateText", QStringLiteral("color: #e8830c;")));
      break;
    default: break;
  }
  // Phases without a case above leave the slot empty, and hiding the widget then keeps the footer
  // from reserving a gap for it.
  state_->setVisible(stateSlot_->count() > 0);
}

}  // namespace zavo::settings

/*
 * Builds the About page once, in the constructor: a header with icon, name and version, an
 * optional update section, then two sections of link rows. linkRow turns a title and an address
 * into a button, wires its click to opener_ and records it in links_. changeEvent walks that list
 * to recolour the buttons when the palette changes. The fixed addresses come from a process-wide
 * cache of parsed URLs.
 */
#include "settings/status/about_view.h"

#include <QApplication>
#include <QDesktopServices>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QMap>
#include <QPushButton>
#include <QVBoxLayout>
#include <mutex>

#include "settings/ui/form_section.h"
#include "settings/ui/symbols.h"
#include "settings/ui/widgets.h"
#include "update/update_endpoints.h"

namespace zavo::settings {

// The map is allocated once and not freed, so returned references stay valid until the process
// ends. Inserting into a QMap does not move existing entries, so adding an address leaves earlier
// references intact.
const QUrl& AboutLinks::url(std::string_view literal) {
  static std::mutex mutex;
  static QMap<QString, QUrl>* parsed = new QMap<QString, QUrl>();
  // Held over lookup and insert together, so two threads asking for a new address cannot both add
  // it.
  std::lock_guard lock(mutex);
  QString key = QString::fromUtf8(literal.data(), static_cast<qsizetype>(literal.size()));
  auto it = parsed->find(key);
  if (it == parsed->end()) it = parsed->insert(key, QUrl(key, QUrl::StrictMode));
  return *it;
}

// A missing string and a failed parse both end as an empty optional, so one value_or covers them:
// "1.8" gives "1.8.0", "beta" gives "0.0.0".
std::string aboutVersion(const std::optional<std::string>& shortVersion) {
  auto v = shortVersion ? update::SemanticVersion::parse(*shortVersion) : std::nullopt;
  return v.value_or(update::SemanticVersion{}).description();
}

AboutView::AboutView(Section update, std::optional<std::string> version, QUrl releases,
                     Opener opener, QWidget* parent)
    : QWidget(parent), opener_(std::move(opener)) {
  setObjectName(QStringLiteral("page:about"));
  if (!opener_) opener_ = [](const QUrl& u) { QDesktopServices::openUrl(u); };
  if (releases.isEmpty()) {
    releases = QUrl(QString::fromStdString(update::AppUpdater::releasesPageURL()), QUrl::StrictMode);
  }
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  auto* page = new FormPage(this);
  outer->addWidget(page);

  auto* head = new FormSection;
  auto* row = new QWidget;
  auto* h = new QHBoxLayout(row);
  h->setContentsMargins(0, 4, 0, 4);
  h->setSpacing(16);
  auto* icon = new QLabel(row);
  icon->setPixmap(QApplication::windowIcon().pixmap(60, 60));
  // QIcon may hand back a smaller pixmap than requested; the fixed size keeps the header's layout
  // the same.
  icon->setFixedSize(60, 60);
  auto* shadow = new QGraphicsDropShadowEffect(icon);
  // Alpha 31 of 255 is black at about 12% opacity.
  shadow->setColor(QColor(0, 0, 0, 31));
  shadow->setBlurRadius(8);
  shadow->setOffset(0, 2);
  icon->setGraphicsEffect(shadow);
  h->addWidget(icon);
  auto* column = new QVBoxLayout;
  column->setSpacing(4);
  auto* line = new QHBoxLayout;
  line->setSpacing(8);
  auto* name = formText(QStringLiteral("Zavo 输入法"), "title", row);
  line->addWidget(name, 0, Qt::AlignBaseline);
  auto* versionLabel =
      formText(QStringLiteral("v") + QString::fromStdString(aboutVersion(version)), "secondary", row);
  versionLabel->setObjectName(QStringLiteral("version"));
  line->addWidget(versionLabel, 0, Qt::AlignBaseline);
  line->addStretch(1);
  column->addLayout(line);
  auto* tagline = formText(QStringLiteral("基于 Rime 的开源本地 AI 拼音输入法。"), "secondary", row);
  column->addWidget(tagline);
  h->addLayout(column, 1);
  head->addRow(row);
  page->add(head);

  // An empty function and a null result both leave the section out.
  if (update) {
    if (QWidget* section = update()) page->add(section);
  }

  using AboutLinks::url;
  const QUrl& repo = url(AboutLinks::repoURL);
  auto* project = new FormSection(QStringLiteral("项目与反馈"));
  project->addRow(linkRow(QStringLiteral("官方网站"), url(AboutLinks::websiteURL).host(),
                          url(AboutLinks::websiteURL)));
  project->addRow(linkRow(QStringLiteral("问题反馈"), QStringLiteral("GitHub Issues"),
                          url(AboutLinks::issuesURL)));
  project->addRow(linkRow(QStringLiteral("更新日志"), QStringLiteral("GitHub Releases"), releases));
  // Host plus path shows the address without its scheme.
  project->addRow(linkRow(QStringLiteral("开源仓库"), repo.host() + repo.path(), repo));
  page->add(project);

  auto* author = new FormSection(QStringLiteral("作者与许可"));
  author->addRow(linkRow(QStringLiteral("作者"), QStringLiteral("morveth"), url(AboutLinks::authorURL)));
  author->addRow(linkRow(QStringLiteral("开源协议"), QStringLiteral("GPL-3.0"), url(AboutLinks::licenseURL)));
  author->addRow(linkRow(QStringLiteral("声明与致谢"), QStringLiteral("NOTICE.md"), url(AboutLinks::noticeURL)));
  author->setFooter(QStringLiteral("基于 Rime、llama.cpp 与雾凇拼音等开源项目构建。"));
  page->add(author);
  page->addStretch();
}

// The address is captured by value, so the caller's QUrl may go away before a click. links_ keeps
// creation order, so rows must be made in page order. Buttons are not taken out of links_ again,
// so they must live as long as the view can receive palette changes.
QWidget* AboutView::linkRow(const QString& title, const QString& detail, const QUrl& url) {
  auto* button = new QPushButton;
  button->setObjectName(QStringLiteral("link"));
  button->setFlat(true);
  button->setText(detail);
  button->setLayoutDirection(Qt::RightToLeft);  // the arrow after the text
  button->setToolTip(url.toString(QUrl::FullyEncoded));
  button->setCursor(Qt::PointingHandCursor);
  colorLink(button);
  connect(button, &QPushButton::clicked, this, [this, url] { opener_(url); });
  links_.push_back(button);
  return labeledRow(title, button);
}

// The colour is computed from the view and passed to both icon and text, so a new palette needs
// another call to keep the two matching.
void AboutView::colorLink(QPushButton* button) {
  const QColor color = secondaryColor(this);
  button->setIcon(symbolIcon(QStringLiteral("arrow.up.right"), color, 10));
  setTextColor(button, color);
}

void AboutView::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::PaletteChange)
    for (QPushButton* button : links_) colorLink(button);
}

}  // namespace zavo::settings

#include "settings/gallery/gallery_view.h"

#include <QDesktopServices>
#include <QDragEnterEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSettings>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

#include "settings/gallery/gallery_mini_preview.h"
#include "settings/gallery/localized.h"
#include "settings/gallery/theme_sheets.h"
#include "settings/gallery/theme_verification.h"

namespace zavo::settings {

namespace fs = std::filesystem;

namespace {

QString q(const std::string& s) { return QString::fromStdString(s); }

std::string emptyTitleFor(GalleryFilter f) {
  switch (f) {
    case GalleryFilter::official: return localized("还没有已验证的官方外观");
    case GalleryFilter::favorites: return localized("还没有收藏的外观");
    case GalleryFilter::imported: return localized("还没有导入的外观");
    case GalleryFilter::custom: return localized("还没有自制外观");
    case GalleryFilter::all: break;
  }
  return localized("还没有外观");
}

std::string emptySubtitleFor(GalleryFilter f) {
  switch (f) {
    case GalleryFilter::all: return localized("导入 ZIP 外观包，或把Ondrel绘境中调好的样式保存下来。");
    case GalleryFilter::official: return localized("从在线画廊下载的官方外观会显示在这里。");
    case GalleryFilter::favorites: return localized("点击卡片右上角的星标即可收藏常用外观。");
    case GalleryFilter::imported: return localized("导入的外观包会独立保存在本地，随时切换。");
    case GalleryFilter::custom: return localized("在Ondrel绘境调整好样式后，保存即可在此管理。");
  }
  return {};
}

}  // namespace

GalleryView::GalleryView(ThemeLibraryStore& library, ThemeSettingsHost& host, OnlineGallery& online,
                         QSettings* defaults, QWidget* parent)
    : QWidget(parent), library_(library), host_(host), online_(online), defaults_(defaults) {
  setObjectName(QStringLiteral("galleryView"));
  setAcceptDrops(true);
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  scroll_ = new QScrollArea;
  scroll_->setWidgetResizable(true);
  scroll_->setFrameShape(QFrame::NoFrame);
  outer->addWidget(scroll_);
  auto* content = new QWidget;
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(24, 16, 24, 16);
  column->setSpacing(16);
  scroll_->setWidget(content);

  auto* bar = new QHBoxLayout;
  bar->setSpacing(6);
  for (GalleryFilter f : kAllGalleryFilters) {
    auto* chip = new QPushButton;
    chip->setObjectName(QStringLiteral("chip:") + QString::fromLatin1(rawValue(f)));
    chip->setCheckable(true);
    chip->setFlat(true);
    connect(chip, &QPushButton::clicked, this, [this, f] { setFilter(f); });
    chips_[f] = chip;
    bar->addWidget(chip);
  }
  bar->addStretch();
  saveButton_ = new QPushButton(tr("保存当前外观"));
  saveButton_->setObjectName(QStringLiteral("saveCurrent"));
  connect(saveButton_, &QPushButton::clicked, this, &GalleryView::showSaveSheet);
  importButton_ = new QPushButton(tr("导入外观包"));
  importButton_->setObjectName(QStringLiteral("importArchives"));
  connect(importButton_, &QPushButton::clicked, this, [this] { library_.chooseAndImport(true, host_); });
  bar->addWidget(saveButton_);
  bar->addWidget(importButton_);
  column->addLayout(bar);

  gridHost_ = new QWidget;
  grid_ = new QGridLayout(gridHost_);
  grid_->setContentsMargins(0, 0, 0, 0);
  grid_->setSpacing(14);
  grid_->setAlignment(Qt::AlignTop);
  column->addWidget(gridHost_);

  empty_ = new QWidget;
  empty_->setObjectName(QStringLiteral("emptyState"));
  auto* emptyLayout = new QVBoxLayout(empty_);
  emptyLayout->setContentsMargins(24, 48, 24, 48);
  emptyLayout->setSpacing(14);
  emptyTitle_ = new QLabel;
  emptyTitle_->setAlignment(Qt::AlignCenter);
  emptySubtitle_ = new QLabel;
  emptySubtitle_->setAlignment(Qt::AlignCenter);
  emptySubtitle_->setWordWrap(true);
  auto* emptyButtons = new QHBoxLayout;
  emptyButtons->setSpacing(10);
  emptyButtons->addStretch();
  auto* emptySave = new QPushButton(tr("保存当前外观"));
  connect(emptySave, &QPushButton::clicked, this, &GalleryView::showSaveSheet);
  auto* emptyImport = new QPushButton(tr("导入外观包"));
  connect(emptyImport, &QPushButton::clicked, this, [this] { library_.chooseAndImport(true, host_); });
  emptyButtons->addWidget(emptySave);
  emptyButtons->addWidget(emptyImport);
  emptyButtons->addStretch();
  emptyLayout->addWidget(emptyTitle_);
  emptyLayout->addWidget(emptySubtitle_);
  emptyLayout->addLayout(emptyButtons);
  column->addWidget(empty_);

  spinner_ = new QLabel(tr("正在载入…"));
  spinner_->setObjectName(QStringLiteral("spinner"));
  spinner_->setAlignment(Qt::AlignCenter);
  column->addWidget(spinner_);
  statusLine_ = new QLabel;
  statusLine_->setObjectName(QStringLiteral("onlineStatus"));
  statusLine_->setAlignment(Qt::AlignCenter);
  column->addWidget(statusLine_);
  column->addStretch();

  dropOverlay_ = new QLabel(tr("松开以导入外观包") + QStringLiteral("\n") + tr("支持一次拖入多个 .zip 文件"), this);
  dropOverlay_->setObjectName(QStringLiteral("dropOverlay"));
  dropOverlay_->setAlignment(Qt::AlignCenter);
  dropOverlay_->setAttribute(Qt::WA_TransparentForMouseEvents);
  dropOverlay_->hide();

  for (const auto& i : library_.items()) prepIds_.push_back(i.meta.id);
  connect(&library_, &ThemeLibraryStore::changed, this, [this](const QString& p) {
    if (p == "items") {
      // The preparation run is keyed by the library's ids: a new list prepares again.
      std::vector<std::string> ids;
      for (const auto& i : library_.items()) ids.push_back(i.meta.id);
      if (ids != prepIds_) prepare();
    }
    if (p == "items" || p == "busy" || p == "activeThemeId" || p == "cards") rebuild();
  });
  connect(&online_, &OnlineGallery::changed, this, [this](const QString&) { rebuild(); });
  connect(scroll_->verticalScrollBar(), &QScrollBar::valueChanged, this, &GalleryView::cardsCameOnScreen);
  rebuild();
}

bool GalleryView::onlineMode() const {
  return defaults_ ? defaults_->value(kOnlineModeKey, true).toBool() : true;
}

void GalleryView::setOnlineMode(bool on) {
  if (defaults_) defaults_->setValue(kOnlineModeKey, on);
  if (on && online_.phase() == OnlineGallery::Phase::idle) online_.load();
  rebuild();
}

bool GalleryView::busy() const { return library_.busy() || host_.themeBusy() || host_.skinBusy(); }

void GalleryView::setFilter(GalleryFilter filter) {
  if (filter == filter_) {
    rebuild();
    return;
  }
  filter_ = filter;
  pager_.reset();
  prepare();
  rebuild();
}

std::string GalleryView::suggestedCurrentName() const {
  return localizedFormat("我的外观 %lld", static_cast<long long>(library_.filteredItems(GalleryFilter::custom).size()) + 1);
}

void GalleryView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  appeared();
}

void GalleryView::appeared() {
  library_.refresh();
  library_.appearanceChanged(host_.currentAppearance());
  if (onlineMode() && online_.phase() == OnlineGallery::Phase::idle) online_.load();
  rebuild();
  prepare();
}

void GalleryView::prepare() {
  const uint64_t generation = ++prepGeneration_;
  prepIds_.clear();
  for (const auto& i : library_.items()) prepIds_.push_back(i.meta.id);
  std::vector<GalleryThemeItem> items = library_.filteredItems(filter_);
  const int n = std::min<int>(pager_.want, int(items.size()));
  items.resize(size_t(n));
  QPointer<GalleryView> self(this);
  library_.prepareCards(items, [self, generation, n] {
    // A run whose key changed meanwhile changes nothing.
    if (!self || generation != self->prepGeneration_) return;
    self->pager_.shown = std::max(self->pager_.shown, n);
    if (!self->verifying_) {
      self->verifying_ = true;
      self->library_.prepareVerification([self] {
        if (self) self->verifying_ = false;
      });
    }
    self->rebuild();
    self->cardsCameOnScreen();
  });
}

std::vector<GalleryEntry> GalleryView::mergedEntries(std::vector<GalleryThemeItem>* items) const {
  *items = library_.filteredItems(filter_);
  return GalleryOrdering::merge(library_.displaySlots(), *items,
                                onlineOnly(filter_, onlineMode(), online_, library_));
}

bool GalleryView::spinnerVisible() const { return !spinner_->isHidden(); }

void GalleryView::rebuild() {
  std::vector<GalleryThemeItem> items;
  std::vector<GalleryEntry> entries = mergedEntries(&items);

  // Under "all", the merged order is remembered and adopted by the library.
  std::vector<std::string> keys;
  for (const auto& e : entries) keys.push_back(e.id());
  if (filter_ == GalleryFilter::all && keys != lastMergedKeys_) {
    lastMergedKeys_ = keys;
    library_.displaySlots() = keys;
    library_.adoptOrder(keys);
    items = library_.filteredItems(filter_);
    entries = GalleryOrdering::merge(library_.displaySlots(), items, onlineOnly(filter_, onlineMode(), online_, library_));
  }

  int ready = 0;
  for (int i = 0; i < std::min<int>(pager_.want, int(items.size())); ++i) {
    if (!library_.loadCachedCard(items[size_t(i)])) break;
    ++ready;
  }
  shownCount_ = std::max(pager_.shown, ready);
  std::set<std::string> shownIds;
  for (int i = 0; i < std::min<int>(shownCount_, int(items.size())); ++i) {
    if (library_.isPrepared(items[size_t(i)].meta.id)) shownIds.insert(items[size_t(i)].meta.id);
  }
  const bool hasMore = shownCount_ < int(items.size());
  shown_ = visibleEntries(entries, shownIds, hasMore);

  for (auto [f, chip] : chips_) {
    size_t count = library_.filteredItems(f).size() + onlineOnly(f, onlineMode(), online_, library_).size();
    chip->setText(q(title(f)) + QStringLiteral(" ") + QString::number(qulonglong(count)));
    chip->setChecked(f == filter_);
  }
  saveButton_->setEnabled(!busy());
  importButton_->setEnabled(!busy());

  while (QLayoutItem* child = grid_->takeAt(0)) {
    if (QWidget* w = child->widget()) w->deleteLater();
    delete child;
  }
  cardPositions_.clear();
  const bool anything = !items.empty() || !onlineOnly(filter_, onlineMode(), online_, library_).empty();
  const int columns = std::max(1, (std::max(width(), 300) - 48 + 14) / (270 + 14));
  int index = 0;
  for (const auto& e : shown_) {
    QWidget* card = e.online ? onlineCard(e.theme) : localCard(e);
    if (!e.online) {
      int position = 0;
      for (size_t i = 0; i < items.size(); ++i) {
        if (items[i].meta.id == e.item.meta.id) {
          position = int(i);
          break;
        }
      }
      cardPositions_[card->objectName().toStdString()] = position;
    }
    grid_->addWidget(card, index / columns, index % columns);
    ++index;
  }
  gridHost_->setVisible(anything);
  empty_->setVisible(!anything);
  emptyTitle_->setText(q(emptyTitleFor(filter_)));
  emptySubtitle_->setText(q(emptySubtitleFor(filter_)));
  bool anyShownPrepared = !shownIds.empty();
  spinner_->setVisible(anything && hasMore && !anyShownPrepared);
  bool statusVisible = onlineMode() && (!anything || !hasMore);
  statusLine_->setVisible(statusVisible);
  if (statusVisible) {
    switch (online_.phase()) {
      case OnlineGallery::Phase::loading: statusLine_->setText(tr("正在载入在线画廊…")); break;
      case OnlineGallery::Phase::failed: statusLine_->setText(tr("在线画廊载入失败：") + q(online_.failure())); break;
      default: statusLine_->setText(QString()); break;
    }
  }
  emit rebuilt();
}

QWidget* GalleryView::localCard(const GalleryEntry& entry) {
  const GalleryThemeItem item = entry.item;
  auto* card = new QFrame;
  card->setObjectName(q("card:" + entry.key));
  card->setFrameShape(QFrame::StyledPanel);
  card->setMinimumWidth(270);
  card->setMaximumWidth(420);
  auto* layout = new QVBoxLayout(card);
  const bool prepared = library_.isPrepared(item.meta.id);
  const bool active = library_.activeThemeId() == item.meta.id;
  const bool verified = library_.isVerifiedOfficial(item);
  auto* top = new QHBoxLayout;
  auto* name = new QLabel(q(item.meta.name));
  name->setObjectName(QStringLiteral("name"));
  top->addWidget(name);
  if (active) {
    auto* badge = new QLabel(tr("当前使用"));
    badge->setObjectName(QStringLiteral("activeBadge"));
    top->addWidget(badge);
  }
  top->addStretch();
  auto* star = new QToolButton;
  star->setObjectName(QStringLiteral("favorite"));
  star->setText(item.meta.favorite ? QStringLiteral("★") : QStringLiteral("☆"));
  star->setToolTip(item.meta.favorite ? tr("取消收藏") : tr("收藏"));
  star->setEnabled(!busy());
  connect(star, &QToolButton::clicked, this, [this, item] { library_.toggleFavorite(item); });
  top->addWidget(star);
  layout->addLayout(top);
  if (prepared) {
    layout->addWidget(new GalleryMiniPreview(item.settings, library_.preview(item)));
  } else {
    layout->addWidget(new GallerySkeleton);
  }
  std::string author = library_.displayAuthor(item);
  if (!author.empty() || verified) {
    auto* who = new QLabel(q((verified ? "✓ " : "") + author));
    who->setObjectName(QStringLiteral("author"));
    who->setToolTip(verified ? tr("已通过官方完整性校验") : tr("未验证作者身份"));
    layout->addWidget(who);
  }
  auto* source = new QLabel(q(title(item.meta.source)));
  source->setObjectName(QStringLiteral("source"));
  layout->addWidget(source);

  auto* actions = new QHBoxLayout;
  auto* apply = new QPushButton(active ? tr("重新应用") : tr("应用"));
  apply->setObjectName(QStringLiteral("apply"));
  apply->setEnabled(!busy());
  connect(apply, &QPushButton::clicked, this, [this, item] { library_.apply(item, host_); });
  actions->addWidget(apply);
  if (auto update = onlineUpdate(item, onlineMode(), online_, library_)) {
    auto* button = new QPushButton(tr("更新"));
    button->setObjectName(QStringLiteral("update"));
    button->setToolTip(tr("在线画廊有新版本 ") + q(update->version));
    button->setEnabled(!busy());
    GalleryCatalog::Theme theme = *update;
    connect(button, &QPushButton::clicked, this, [this, theme] { library_.installOnline(theme, online_.downloader()); });
    actions->addWidget(button);
  }
  actions->addStretch();
  auto* more = new QToolButton;
  more->setObjectName(QStringLiteral("more"));
  more->setText(QStringLiteral("…"));
  more->setToolTip(tr("更多操作"));
  more->setPopupMode(QToolButton::InstantPopup);
  more->setEnabled(!busy());
  auto* menu = new QMenu(more);
  connect(menu->addAction(tr("重命名…")), &QAction::triggered, this, [this, item] {
    auto* sheet = new RenameThemeSheet(item.meta.name, [this, item](const std::string& name) { library_.rename(item, name); }, this);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->open();
  });
  connect(menu->addAction(tr("用当前外观覆盖")), &QAction::triggered, this, [this, item] { library_.overwrite(item, host_); });
  menu->addSeparator();
  connect(menu->addAction(tr("导出外观包…")), &QAction::triggered, this, [this, item] { library_.exportTheme(item); });
  if (item.meta.source == GalleryThemeSource::custom) {
    connect(menu->addAction(tr("去画廊分享…")), &QAction::triggered, this,
            [] { QDesktopServices::openUrl(QUrl(q(OnlineGallery::shareURL()))); });
  }
  connect(menu->addAction(tr("在 Finder 中显示")), &QAction::triggered, this,
          [item] { QDesktopServices::openUrl(QUrl::fromLocalFile(q(item.folderURL.string()))); });
  menu->addSeparator();
  connect(menu->addAction(tr("删除")), &QAction::triggered, this, [this, item] { confirmDelete(item); });
  more->setMenu(menu);
  actions->addWidget(more);
  layout->addLayout(actions);
  return card;
}

QWidget* GalleryView::onlineCard(const GalleryCatalog::Theme& theme) {
  auto* card = new QFrame;
  card->setObjectName(q("card:" + galleryKey(theme.id)));
  card->setFrameShape(QFrame::StyledPanel);
  card->setMinimumWidth(270);
  card->setMaximumWidth(420);
  auto* layout = new QVBoxLayout(card);
  auto* name = new QLabel(q(theme.name));
  name->setObjectName(QStringLiteral("name"));
  layout->addWidget(name);
  GalleryPreviewMedia media = online_.media(theme);  // starts the previews
  if (online_.hasMedia(theme)) {
    layout->addWidget(new GalleryMiniPreview(theme.appearance.value_or(nlohmann::json::object()), media));
  } else {
    layout->addWidget(new GallerySkeleton);
  }
  auto* author = new QLabel(q(ThemeVerification::sanitizedAuthor(theme.author)));
  author->setObjectName(QStringLiteral("author"));
  layout->addWidget(author);
  OnlineThemeStatus status = online_.status(theme, library_);
  auto* action = new QPushButton;
  action->setObjectName(QStringLiteral("download"));
  bool downloading = online_.downloading().count(theme.id) > 0;
  switch (status.kind) {
    case OnlineThemeStatus::Kind::notInstalled: action->setText(downloading ? tr("下载中…") : tr("下载")); break;
    case OnlineThemeStatus::Kind::updateAvailable: action->setText(tr("更新")); break;
    case OnlineThemeStatus::Kind::installed: action->setText(tr("已下载")); break;
    case OnlineThemeStatus::Kind::needsAppUpdate: action->setText(tr("需要 Zavo ") + q(status.fromVersion)); break;
  }
  action->setEnabled(!busy() && !downloading && (status.kind == OnlineThemeStatus::Kind::notInstalled ||
                                                 status.kind == OnlineThemeStatus::Kind::updateAvailable));
  connect(action, &QPushButton::clicked, this, [this, theme] { library_.installOnline(theme, online_.downloader()); });
  layout->addWidget(action);
  return card;
}

void GalleryView::cardsCameOnScreen() {
  const QRect viewport = scroll_->viewport()->rect();
  int items = int(library_.filteredItems(filter_).size());
  for (int i = 0; i < grid_->count(); ++i) {
    QWidget* card = grid_->itemAt(i)->widget();
    if (!card) continue;
    auto it = cardPositions_.find(card->objectName().toStdString());
    if (it == cardPositions_.end()) continue;
    QRect onViewport(card->mapTo(scroll_->viewport(), QPoint(0, 0)), card->size());
    if (!onViewport.intersects(viewport)) continue;
    if (pager_.cameOnScreen(it->second, shownCount_, items)) {
      prepare();
      return;
    }
  }
}

void GalleryView::showSaveSheet() {
  auto* sheet = new SaveThemeSheet(
      suggestedCurrentName(),
      [this](const std::string& name, const std::string& author) { library_.saveCurrent(name, author, host_); }, this);
  sheet->setAttribute(Qt::WA_DeleteOnClose);
  sheet->open();
}

void GalleryView::confirmDelete(const GalleryThemeItem& item) {
  auto* box = new QMessageBox(QMessageBox::Warning, tr("删除外观"),
                              tr("将从Ondrel画廊移除“") + q(item.meta.name) + tr("”。当前正在使用的外观不受影响。"),
                              QMessageBox::NoButton, this);
  box->setObjectName(QStringLiteral("deleteConfirmation"));
  box->addButton(tr("取消"), QMessageBox::RejectRole);
  QPushButton* remove = box->addButton(tr("删除"), QMessageBox::DestructiveRole);
  box->setAttribute(Qt::WA_DeleteOnClose);
  connect(box, &QMessageBox::buttonClicked, this, [this, remove, item](QAbstractButton* b) {
    if (b == remove) library_.deleteTheme(item);
  });
  box->open();
}

bool GalleryView::handleDrop(const QMimeData* data) {
  if (draggingId_) {
    draggingId_.reset();
    library_.persistOrder();
    return true;
  }
  if (!data || !data->hasUrls()) return false;
  std::vector<fs::path> files;
  for (const QUrl& url : data->urls()) {
    // Only local files: a dropped remote address is never fetched.
    if (url.isLocalFile()) files.emplace_back(url.toLocalFile().toStdString());
  }
  if (files.empty()) return false;
  library_.importArchives(files, true, host_);
  return true;
}

void GalleryView::dragEnterEvent(QDragEnterEvent* event) {
  if (event->mimeData()->hasUrls() || event->mimeData()->hasText()) {
    event->acceptProposedAction();
    if (!draggingId_) {
      dropOverlay_->setGeometry(rect().adjusted(14, 14, -14, -14));
      dropOverlay_->show();
      dropOverlay_->raise();
    }
  }
}

void GalleryView::dragLeaveEvent(QDragLeaveEvent* event) {
  QWidget::dragLeaveEvent(event);
  dropOverlay_->hide();
  if (draggingId_) {
    draggingId_.reset();
    library_.persistOrder();
  }
}

void GalleryView::dropEvent(QDropEvent* event) {
  dropOverlay_->hide();
  if (handleDrop(event->mimeData())) {
    event->acceptProposedAction();
  } else {
    event->ignore();
  }
}

}  // namespace zavo::settings

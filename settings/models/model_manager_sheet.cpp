/*
 * Shows a dialog with two lists of models, the store's catalog and the core's library, and builds
 * all rows anew after either store reports a change. The text and the button of a row are worked
 * out from the stores at that moment, and a click acts on the label captured with the row. A
 * library model with the same two digests as a catalog model is folded into the catalog row, where
 * shared() helps decide which store a download or a delete goes to. Both stores are plain pointers
 * and must outlive the sheet.
 */
#include "settings/models/model_manager_sheet.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

#include "settings/models/model_rows.h"
#include "settings/models/model_settings_view.h"
#include "settings/ui/form_section.h"
#include "settings/ui/widgets.h"

namespace zavo::settings::models {

ModelManagerSheet::ModelManagerSheet(ModelStore* store, LumericStore* lumeric,
                                     std::function<bool(const LumericModel&)> hasPartial, QWidget* parent)
    : QDialog(parent), store_(store), lumeric_(lumeric), hasPartial_(std::move(hasPartial)) {
  setObjectName(QStringLiteral("ModelManagerSheet"));
  setWindowTitle(QStringLiteral("模型管理"));
  setFixedSize(560, 600);
  auto* v = new QVBoxLayout(this);
  v->setContentsMargins(24, 24, 24, 24);
  v->setSpacing(4);
  auto* title = new QLabel(QStringLiteral("模型管理"));
  QFont f = title->font();
  f.setPointSizeF(f.pointSizeF() * 1.35);
  f.setWeight(QFont::DemiBold);
  title->setFont(f);
  v->addWidget(title);
  v->addWidget(formText(QStringLiteral("模型文件独立于当前推理模式管理。"), "secondary", this));
  v->addSpacing(8);
  auto* scroll = new QScrollArea;
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  auto* inner = new QWidget;
  rows_ = new QVBoxLayout(inner);
  scroll->setWidget(inner);
  v->addWidget(scroll, 1);
  auto* footer = new QHBoxLayout;
  auto* reveal = new QPushButton(QStringLiteral("打开模型库文件夹"));
  connect(reveal, &QPushButton::clicked, lumeric_, &LumericStore::revealLibrary);
  auto* done = new QPushButton(QStringLiteral("完成"));
  done->setDefault(true);
  connect(done, &QPushButton::clicked, this, &QDialog::accept);
  footer->addWidget(reveal);
  footer->addStretch();
  footer->addWidget(done);
  v->addLayout(footer);
  confirmRemoval = [this](const QString& title) {
    QMessageBox box(QMessageBox::Warning, title, QStringLiteral("再次使用时需要重新下载。"), QMessageBox::Cancel, this);
    QPushButton* remove = box.addButton(QStringLiteral("删除"), QMessageBox::DestructiveRole);
    box.exec();
    // Escape and closing the box count as Cancel, so only the delete button gives true.
    return box.clickedButton() == remove;
  };
  // Several changes in one turn of the event loop end in one rebuild: the first sets queued_ and
  // the rest return. The zero timer also keeps rebuild() out of the signal's own emission.
  auto schedule = [this] {
    if (queued_) return;
    queued_ = true;
    // With this as context, the pending call is dropped if the sheet is destroyed first.
    QTimer::singleShot(0, this, [this] {
      // Cleared before rebuild(), so a change reported during it queues another one.
      queued_ = false;
      rebuild();
    });
  };
  connect(store_, &ModelStore::changed, this, schedule);
  connect(lumeric_, &LumericStore::changed, this, schedule);
  rebuild();
}

// Returns a copy, which a click handler can keep after the store's list has changed. Its available
// and owned flags are those of the moment of the call.
std::optional<LumericModel> ModelManagerSheet::shared(const CatalogModel& m) const {
  for (const auto& l : lumeric_->models)
    if (l.sha256 == m.sha256 && l.vocab_sha256 == m.vocab_sha256) return l;
  return std::nullopt;
}

// The counterpart of shared(): a model that pairs with a catalog entry is left out, so it doesn't
// appear in both sections.
std::vector<LumericModel> ModelManagerSheet::libraryRows() const {
  std::vector<LumericModel> out;
  for (const auto& l : lumeric_->models) {
    bool twin = false;
    for (const auto& c : store_->models())
      if (c.sha256 == l.sha256 && c.vocab_sha256 == l.vocab_sha256) twin = true;
    if (!twin) out.push_back(l);
  }
  return out;
}

std::string ModelManagerSheet::catalogDetail(const CatalogModel& m) const {
  auto s = shared(m);
  // Files in either store count, so a catalog model can read as downloaded through its twin alone.
  bool downloaded = store_->isAvailable(m) || (s && s->available);
  return formatBytes(m.size + m.vocab_size) + " · " + (downloaded ? "已下载" : "未下载");
}

// The order of the tests matters. A row that counts as in use shows its mark and no delete button,
// and delete comes before the test for files that are merely available.
std::string ModelManagerSheet::catalogAction(const CatalogModel& m) const {
  auto s = shared(m);
  bool inUse = (!lumeric_->enabled && store_->isSelected(m)) || (s && lumeric_->uses(s->id));
  if (inUse) return "已选中";
  if (store_->stored.count(m.id) || (s && s->available && s->owned)) return "删除";
  // The files can be used but are not this row's to delete, so it gets no button.
  if (store_->isAvailable(m) || (s && s->available)) return "";
  // An empty hasPartial_ is allowed and means a plain download.
  if (s && s->canDownload()) return hasPartial_ && hasPartial_(*s) ? "继续下载" : "下载";
  return "下载";
}

// Use comes before ownership in the text. The last case is a model whose files are available but
// belong to the AI ranking models.
std::string ModelManagerSheet::libraryDetail(const LumericModel& m) const {
  std::string state = lumeric_->uses(m.id) ? "正在使用"
                      : !m.available       ? "未下载"
                      : m.owned            ? "已下载"
                                           : "共用 AI 排序模型的文件";
  return m.note.empty() ? state : m.note + " · " + state;
}

std::string ModelManagerSheet::libraryAction(const LumericModel& m) const {
  // A model in use, or one that shares its files, gets no button.
  if (m.available) return m.owned && !lumeric_->uses(m.id) ? "删除" : "";
  if (m.canDownload()) return hasPartial_ && hasPartial_(m) ? "继续下载" : "下载";
  return "";
}

// With no copy in the catalog store, the twin's files are the ones to delete. Otherwise the
// store's copy goes and lumeric_ is refreshed, since a twin may have relied on those files.
void ModelManagerSheet::removeCatalog(const CatalogModel& m) {
  auto s = shared(m);
  if (!store_->stored.count(m.id) && s) return lumeric_->remove(*s);
  store_->remove(m);
  lumeric_->refresh();
}

void ModelManagerSheet::rebuild() {
  while (QLayoutItem* item = rows_->takeAt(0)) {
    if (QWidget* w = item->widget()) {
      // Hidden and detached at once, so the old row leaves the sheet before the new ones arrive.
      // deleteLater() is used because a handler of a button in the row may still be running.
      w->hide();
      w->setParent(nullptr);
      w->deleteLater();
    }
    // takeAt() hands the item over to the caller, and deleting it doesn't delete its widget.
    delete item;
  }
  const bool busy = store_->operation.has_value();
  FormSection* section = nullptr;
  // section is captured by reference, so a row goes into the section assigned last; assign it
  // before the first call.
  auto row = [&](const std::string& name, const std::string& title, const std::string& detail,
                 const std::string& target, const std::string& action, std::function<void()> act) {
    // The builder runs inside the ModelRowLayout constructor and isn't kept, so it may capture
    // this call's locals by reference.
    auto* w = new ModelRowLayout(store_, target, title, std::nullopt, detail, [&]() -> QWidget* {
      if (action.empty()) return nullptr;
      auto* b = new QPushButton(QString::fromStdString(action));
      b->setObjectName(QStringLiteral("action"));
      b->setEnabled(!busy && action != "已选中");
      connect(b, &QPushButton::clicked, this, act);
      return b;
    });
    w->setObjectName(QString::fromStdString(name));
    section->addRow(w);
  };
  section = new FormSection(QStringLiteral("AI 排序模型"));
  section->setObjectName(QStringLiteral("catalogSection"));
  rows_->addWidget(section);
  for (const auto& m : store_->models()) {
    auto s = shared(m);
    // The row follows the download that covers it. If one runs under "lumeric/" plus the twin's
    // id, that key is used, otherwise the catalog id.
    std::string target = s && store_->progressTitle("lumeric/" + s->id) ? "lumeric/" + s->id : m.id;
    std::string action = catalogAction(m);
    // The model and twin are copied, because the question below runs its own event loop, in which
    // the rows may be rebuilt.
    row("catalog:" + m.id, m.title, catalogDetail(m), target, action, [this, m, s, action] {
      if (action == "删除") {
        if (confirmRemoval && confirmRemoval(QString::fromStdString("删除 " + m.title + "？"))) removeCatalog(m);
      } else if (s && s->canDownload()) {
        store_->download(*s, lumeric_);
      } else {
        store_->download(m);
      }
    });
  }
  section = new FormSection(QStringLiteral("联合推理模型"));
  section->setObjectName(QStringLiteral("librarySection"));
  rows_->addWidget(section);
  for (const auto& l : libraryRows()) {
    std::string action = libraryAction(l);
    row("library:" + l.id, l.title, libraryDetail(l), "lumeric/" + l.id, action, [this, l, action] {
      if (action == "删除") {
        if (confirmRemoval && confirmRemoval(QString::fromStdString("删除 " + l.title + "？"))) lumeric_->remove(l);
      } else {
        store_->download(l, lumeric_);
      }
    });
  }
  if (store_->error || store_->feedback) rows_->addWidget(new ModelStatusMessage(store_));
  if (lumeric_->error) {
    auto* e = symbolLabel(QStringLiteral("exclamationmark.triangle"), QString::fromStdString(*lumeric_->error),
                          systemRed());
    e->setObjectName(QStringLiteral("lumericError"));
    rows_->addWidget(e);
  }
  rows_->addStretch();
  // Widgets added to a shown layout would only appear after the next turn of the loop.
  for (int i = 0; i < rows_->count(); ++i)
    if (QWidget* w = rows_->itemAt(i)->widget()) w->show();
}

}  // namespace zavo::settings::models

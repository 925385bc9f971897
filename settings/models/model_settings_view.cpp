#include "settings/models/model_settings_view.h"

#include <QCheckBox>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <cstdio>

#include "settings/models/lumeric_section.h"
#include "settings/models/model_manager_sheet.h"
#include "settings/models/quarne_theme.h"
#include "settings/ui/widgets.h"

namespace zavo::settings::models {

std::string formatBytes(int64_t bytes) {
  char buf[64];
  if (bytes < 1000) {
    std::snprintf(buf, sizeof buf, "%lld 字节", static_cast<long long>(bytes));
  } else if (bytes < 1000000) {
    std::snprintf(buf, sizeof buf, "%lld KB", static_cast<long long>((bytes + 500) / 1000));
  } else if (bytes < 1000000000) {
    std::snprintf(buf, sizeof buf, "%.1f MB", static_cast<double>(bytes) / 1e6);
  } else {
    std::snprintf(buf, sizeof buf, "%.2f GB", static_cast<double>(bytes) / 1e9);
  }
  return buf;
}

namespace {

QLabel* label(const std::string& text, const char* name = nullptr) {
  auto* l = new QLabel(QString::fromStdString(text));
  l->setWordWrap(true);
  if (name) l->setObjectName(QString::fromLatin1(name));
  return l;
}

QLabel* heading(const char* text) {
  auto* l = new QLabel(QString::fromUtf8(text));
  QFont f = l->font();
  f.setBold(true);
  l->setFont(f);
  return l;
}

QLabel* errorLine(const std::string& text, const char* name) {
  auto* l = label("⚠ " + text, name);
  QPalette p = l->palette();
  p.setColor(QPalette::WindowText, QColor(220, 40, 40));
  l->setPalette(p);
  return l;
}

}  // namespace

ModelSettingsView::ModelSettingsView(ModelStore* store, LumericStore* lumeric, QWidget* parent)
    : QWidget(parent), store_(store), lumeric_(lumeric) {
  setObjectName(QStringLiteral("ModelSettingsView"));
  body_ = new QVBoxLayout(this);
  confirm = [this](const QString& title, const QString& message) {
    QMessageBox box(QMessageBox::Question, title, message, QMessageBox::NoButton, this);
    QPushButton* yes = box.addButton(QStringLiteral("下载并使用"), QMessageBox::AcceptRole);
    box.addButton(QStringLiteral("取消"), QMessageBox::RejectRole);
    box.exec();
    return box.clickedButton() == yes;
  };
  chooseGrammarFile = [this]() -> std::optional<std::filesystem::path> {
    QFileDialog dialog(this, QStringLiteral("选择万象语法模型"));
    dialog.setLabelText(QFileDialog::FileName, QStringLiteral("选择 wanxiang-lts-zh-hans.gram。文件会复制到 Zavo 的目录，原文件不变。"));
    dialog.setNameFilter(QStringLiteral("万象语法模型 (*.gram *.GRAM)"));
    dialog.setFileMode(QFileDialog::ExistingFile);
    const auto& rime = store_->library().rimeDir;
    std::error_code ec;
    if (rime && std::filesystem::exists(*rime, ec)) dialog.setDirectory(QString::fromStdString(rime->string()));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
    return std::filesystem::path(dialog.selectedFiles().first().toStdString());
  };
  confirmGrammarRemoval = [this] {
    QMessageBox box(QMessageBox::Warning, QStringLiteral("删除语法模型？"),
                    QStringLiteral("只想暂时不用时，关闭开关即可。删除后再次使用需要重新下载。"), QMessageBox::Cancel, this);
    QPushButton* remove = box.addButton(QStringLiteral("删除"), QMessageBox::DestructiveRole);
    box.exec();
    return box.clickedButton() == remove;
  };
  connect(store_, &ModelStore::changed, this, [this] {
    bool nowBusy = busy();
    if (wasBusy_ && !nowBusy) lumeric_->refresh();
    wasBusy_ = nowBusy;
    if (store_->cached != lastCached_) {
      lastCached_ = store_->cached;
      lumeric_->refresh();
    }
    scheduleRebuild();
  });
  connect(lumeric_, &LumericStore::changed, this, &ModelSettingsView::scheduleRebuild);
  lastCached_ = store_->cached;
  rebuild();
}

std::string ModelSettingsView::grammarDetail() const {
  if (!store_->grammarSize) return "约 " + formatBytes(398'357'548) + " · 未下载";
  return formatBytes(*store_->grammarSize) + (store_->grammarEnabled ? " · 已启用" : " · 已停用");
}

void ModelSettingsView::showEvent(QShowEvent*) {
  store_->refresh();
  lumeric_->startWatching();
}

void ModelSettingsView::hideEvent(QHideEvent*) { lumeric_->stopWatching(); }

InferenceMode ModelSettingsView::mode() const {
  if (!lumeric_->enabled && store_->activeTitle()) return InferenceMode::single;
  return lumeric_->mode == "fused" ? InferenceMode::quarne : InferenceMode::single;
}

bool ModelSettingsView::aiOn() const { return lumeric_->enabled || store_->activeTitle().has_value(); }

std::vector<LumericModel> ModelSettingsView::librarySingles() const {
  std::vector<LumericModel> out;
  for (const auto& m : lumeric_->availableModels()) {
    if (m.role == "expert" || !m.owned) continue;
    bool twin = false;
    for (const auto& c : store_->models())
      if (c.sha256 == m.sha256 && c.vocab_sha256 == m.vocab_sha256) twin = true;
    if (!twin) out.push_back(m);
  }
  return out;
}

void ModelSettingsView::setAI(bool on) {
  if (on) {
    auto c = lumeric_->combination();
    if (lumeric_->mode == "fused" && c) return chooseCombination(*c);
    if (!lumeric_->resumeSingle()) useDefaultCatalogModel();
    return;
  }
  lumeric_->disable();
  store_->disable();
}

void ModelSettingsView::setMode(InferenceMode m) {
  if (m == mode()) return;
  if (m == InferenceMode::quarne) {
    if (auto c = lumeric_->combination()) chooseCombination(*c);
    return;
  }
  if (!lumeric_->resumeSingle() && !store_->activeTitle()) useDefaultCatalogModel();
}

void ModelSettingsView::chooseCombination(const LumericCombination& c) {
  if (busy()) return;
  auto plan = lumeric_->plan(c);
  switch (plan.kind) {
    case LumericActivationPlan::Kind::ready: lumeric_->apply(c); break;
    case LumericActivationPlan::Kind::unavailable: break;
    case LumericActivationPlan::Kind::download:
      pending_ = PendingDownload{c, lumeric_->missingModels(c)};
      // Asked from the event loop, not from inside the click that chose the pair.
      QTimer::singleShot(0, this, &ModelSettingsView::askPending);
      break;
  }
}

void ModelSettingsView::askPending() {
  if (!pending_) return;
  PendingDownload p = *pending_;
  bool yes = confirm && confirm(QStringLiteral("下载并使用模型？"), QString::fromStdString(pendingMessage(p)));
  pending_.reset();
  if (yes) store_->downloadForCombination(p.models, lumeric_, p.combination);
}

std::string ModelSettingsView::pendingMessage(const PendingDownload& p) {
  std::string names;
  int64_t total = 0;
  for (size_t i = 0; i < p.models.size(); ++i) {
    names += (i ? "、" : "") + p.models[i].pickerTitle();
    // Sizes are checked downloadable (at most 10 GB each), so the sum cannot overflow.
    total += p.models[i].size + p.models[i].vocab_size;
  }
  return "需要下载 " + names + "（约 " + formatBytes(total) + "）。下载完成后自动切换。";
}

void ModelSettingsView::useDefaultCatalogModel() {
  if (store_->hasLegacy && !store_->legacyModelID) return store_->useLegacy();
  std::vector<CatalogModel> present;
  for (const auto& m : store_->models())
    if (store_->cached.count(m.id) || (store_->hasLegacy && store_->legacyModelID == m.id)) present.push_back(m);
  auto rec = ModelLibrary::recommended(store_->models());
  if (rec)
    for (const auto& m : present)
      if (m.id == rec->id) return store_->use(*rec);
  if (!present.empty()) return store_->use(present.front());
  if (rec) store_->use(*rec);
}

void ModelSettingsView::scheduleRebuild() {
  if (rebuildQueued_) return;
  rebuildQueued_ = true;
  QTimer::singleShot(0, this, [this] {
    rebuildQueued_ = false;
    rebuild();
  });
}

void ModelSettingsView::rebuild() {
  while (QLayoutItem* item = body_->takeAt(0)) {
    if (QWidget* w = item->widget()) {
      // A row's own button may be what called us: unparent now, delete later.
      w->hide();
      w->setParent(nullptr);
      w->deleteLater();
    }
    delete item;
  }
  const bool isBusy = busy();

  // AI reranking.
  auto* ai = new QWidget;
  ai->setObjectName(QStringLiteral("aiSection"));
  auto* aiBox = new QVBoxLayout(ai);
  aiBox->addWidget(heading("AI 排序"));
  auto* toggle = new QCheckBox(QStringLiteral("启用 AI 排序"));
  toggle->setObjectName(QStringLiteral("aiToggle"));
  toggle->setChecked(aiOn());
  toggle->setEnabled(!isBusy);
  connect(toggle, &QCheckBox::toggled, this, [this](bool on) { setAI(on); });
  aiBox->addWidget(toggle);
  auto* modeRow = new QHBoxLayout;
  modeRow->addWidget(new QLabel(QStringLiteral("推理模式")));
  modeRow->addStretch();
  auto* modeSwitch = new InferenceModeSwitch([this] { return mode(); }, [this](InferenceMode m) { setMode(m); },
                                             !aiOn() || isBusy);
  modeSwitch->setObjectName(QStringLiteral("modeSwitch"));
  modeRow->addWidget(modeSwitch);
  aiBox->addLayout(modeRow);
  if (store_->error) aiBox->addWidget(errorLine(*store_->error, "storeError"));
  if (store_->feedback) aiBox->addWidget(label("✓ " + *store_->feedback, "storeFeedback"));
  auto progressRow = [&](QVBoxLayout* into, const std::string& target, bool stops) {
    auto title = store_->progressTitle(target);
    if (!title) return;
    auto* row = new QWidget;
    row->setObjectName(QString::fromStdString("progress:" + target));
    auto* h = new QHBoxLayout(row);
    h->addWidget(label(*title, "progressTitle"));
    auto* bar = new QProgressBar;
    bar->setRange(0, 1000);
    bar->setValue(static_cast<int>(std::min(1.0, store_->progress) * 1000));
    h->addWidget(bar);
    auto* pct = label(std::to_string(static_cast<int>(std::min(1.0, store_->progress) * 100 + 0.5)) + "%",
                      "progressPercent");
    h->addWidget(pct);
    auto* stop = new QPushButton(QString::fromUtf8(stops ? "停止" : "取消"));
    stop->setObjectName(QStringLiteral("progressStop"));
    stop->setEnabled(store_->canCancel());
    connect(stop, &QPushButton::clicked, store_, &ModelStore::cancel);
    h->addWidget(stop);
    into->addWidget(row);
  };
  progressRow(aiBox, "lumeric-combination", true);
  if (lumeric_->error) aiBox->addWidget(errorLine(*lumeric_->error, "lumericError"));
  body_->addWidget(ai);

  // One model, or the pair.
  auto* models = new QWidget;
  auto* mBox = new QVBoxLayout(models);
  if (mode() == InferenceMode::quarne) {
    models->setObjectName(QStringLiteral("quarneSection"));
    mBox->addWidget(new QuarneSection(lumeric_, [this](const LumericCombination& c) { chooseCombination(c); }));
    models->setEnabled(!isBusy);
  } else {
    models->setObjectName(QStringLiteral("singleSection"));
    mBox->addWidget(heading("AI 排序模型"));
    if (store_->catalogError()) mBox->addWidget(errorLine(*store_->catalogError(), "catalogError"));
    auto rec = ModelLibrary::recommended(store_->models());
    for (const auto& m : store_->models()) {
      std::optional<LumericModel> shared;
      for (const auto& l : lumeric_->models)
        if (l.sha256 == m.sha256 && l.vocab_sha256 == m.vocab_sha256 && l.available) {
          shared = l;
          break;
        }
      bool selected = (!lumeric_->enabled && store_->isSelected(m)) ||
                      (lumeric_->isLibrarySingle() && shared && lumeric_->idSingle == shared->id);
      bool available = store_->isAvailable(m);
      bool downloaded = available || shared;
      auto* row = new QWidget;
      row->setObjectName(QString::fromStdString("row:" + m.id));
      auto* v = new QVBoxLayout(row);
      auto* h = new QHBoxLayout;
      std::string title = m.title + (rec && rec->id == m.id ? "  推荐" : "");
      h->addWidget(label(title, "rowTitle"));
      h->addStretch();
      if (selected) {
        h->addWidget(new SelectedMark);
      } else {
        auto* b = new QPushButton(QString::fromUtf8(downloaded ? "使用" : "下载"));
        b->setObjectName(QStringLiteral("rowAction"));
        b->setEnabled(!isBusy);
        connect(b, &QPushButton::clicked, this, [this, m, shared, available] {
          if (!available && shared) return lumeric_->useSingle(shared->id);
          lumeric_->yieldToCatalog();
          store_->use(m);
        });
        h->addWidget(b);
      }
      v->addLayout(h);
      v->addWidget(label("约 " + formatBytes(m.size + m.vocab_size) + " · " + (downloaded ? "已下载" : "未下载"),
                         "rowDetail"));
      progressRow(v, m.id, false);
      mBox->addWidget(row);
    }
    for (const auto& l : librarySingles()) {
      auto* row = new QWidget;
      row->setObjectName(QString::fromStdString("library:" + l.id));
      auto* h = new QHBoxLayout(row);
      h->addWidget(label(l.title + "\n" + (l.note.empty() ? "" : l.note + " · ") + "已下载", "rowTitle"));
      h->addStretch();
      if (lumeric_->isLibrarySingle() && lumeric_->idSingle == l.id) {
        h->addWidget(new SelectedMark);
      } else {
        auto* b = new QPushButton(QStringLiteral("使用"));
        b->setObjectName(QStringLiteral("rowAction"));
        b->setEnabled(!isBusy);
        connect(b, &QPushButton::clicked, this, [this, id = l.id] { lumeric_->useSingle(id); });
        h->addWidget(b);
      }
      mBox->addWidget(row);
    }
    if (store_->hasCustomLegacy()) {
      auto* row = new QWidget;
      row->setObjectName(QStringLiteral("row:custom"));
      auto* h = new QHBoxLayout(row);
      bool inUse = !lumeric_->enabled && store_->selection == ModelLibrary::Selection::legacy();
      h->addWidget(label(std::string("自定义模型\nZavo 目录中的 zavo.gguf") + (inUse ? " · 正在使用" : ""), "rowTitle"));
      h->addStretch();
      if (!inUse) {
        auto* b = new QPushButton(QStringLiteral("使用"));
        b->setObjectName(QStringLiteral("rowAction"));
        b->setEnabled(!isBusy);
        connect(b, &QPushButton::clicked, this, [this] {
          lumeric_->yieldToCatalog();
          store_->useLegacy();
        });
        h->addWidget(b);
      }
      mBox->addWidget(row);
    }
    mBox->addWidget(label("根据设备性能与输入需求选择模型。"));
  }
  body_->addWidget(models);

  // Grammar model.
  auto* grammar = new QWidget;
  grammar->setObjectName(QStringLiteral("grammarSection"));
  auto* gBox = new QVBoxLayout(grammar);
  gBox->addWidget(heading("语法模型"));
  auto* gRow = new QHBoxLayout;
  auto* gText = new QVBoxLayout;
  gText->addWidget(label("万象 LTS 简体中文", "grammarTitle"));
  gText->addWidget(label(grammarDetail(), "grammarDetail"));
  gRow->addLayout(gText);
  gRow->addStretch();
  auto* gControls = new QWidget;
  gControls->setObjectName(QStringLiteral("grammarControls"));
  auto* gButtons = new QHBoxLayout(gControls);
  gButtons->setSpacing(8);
  if (!store_->grammarSize) {
    auto* pick = new QPushButton(QStringLiteral("从文件选择…"));
    pick->setObjectName(QStringLiteral("grammarImport"));
    connect(pick, &QPushButton::clicked, this, [this] {
      if (auto file = chooseGrammarFile ? chooseGrammarFile() : std::nullopt) store_->importGrammar(*file);
    });
    auto* get = new QPushButton(QStringLiteral("下载"));
    get->setObjectName(QStringLiteral("grammarDownload"));
    connect(get, &QPushButton::clicked, store_, &ModelStore::downloadGrammar);
    gButtons->addWidget(pick);
    gButtons->addWidget(get);
  } else {
    auto* trash = new QPushButton(QStringLiteral("🗑"));
    trash->setObjectName(QStringLiteral("grammarRemove"));
    trash->setFlat(true);
    trash->setToolTip(QStringLiteral("删除本地文件"));
    trash->setAccessibleName(QStringLiteral("删除语法模型"));
    connect(trash, &QPushButton::clicked, this, [this] {
      if (confirmGrammarRemoval && confirmGrammarRemoval()) store_->removeGrammar();
    });
    auto* on = new QCheckBox;
    on->setObjectName(QStringLiteral("grammarSwitch"));
    on->setAccessibleName(QStringLiteral("启用语法模型"));
    on->setChecked(store_->grammarEnabled);
    connect(on, &QCheckBox::toggled, this, [this](bool value) { store_->setGrammarEnabled(value); });
    gButtons->addWidget(trash);
    gButtons->addWidget(on);
  }
  gControls->setEnabled(!isBusy);
  if (!store_->progressTitle("grammar")) gRow->addWidget(gControls);
  gBox->addLayout(gRow);
  progressRow(gBox, "grammar", false);
  gBox->addWidget(label("改善整句组词效果，可与任意 AI 推理模式同时使用。"));
  body_->addWidget(grammar);

  // Storage.
  auto* storage = new QWidget;
  auto* sBox = new QVBoxLayout(storage);
  sBox->addWidget(heading("存储"));
  auto* manage = new QPushButton(QStringLiteral("管理已下载的模型  ›"));
  manage->setObjectName(QStringLiteral("manageButton"));
  connect(manage, &QPushButton::clicked, this, [this] {
    if (openManager) return openManager();
    ModelManagerSheet sheet(store_, lumeric_, hasPartial, this);
    sheet.exec();
  });
  sBox->addWidget(manage);
  body_->addWidget(storage);
  body_->addStretch();
  // Widgets added to a shown layout would only appear after the next turn of the loop.
  for (int i = 0; i < body_->count(); ++i)
    if (QWidget* w = body_->itemAt(i)->widget()) w->show();
}

}  // namespace zavo::settings::models

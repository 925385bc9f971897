/*
 * Draws the model page from the model store and the library store, and turns its switches and rows
 * into store calls. Control runs in a circle: a control calls a method here, the method changes a
 * store, the store's changed signal queues a rebuild, and the rebuild replaces the widgets with
 * ones drawn from the new state. A pair whose files are missing waits in pending_ until the user
 * has answered the download question. A running operation in the model store locks the main
 * controls, and its end refreshes the library store.
 */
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
#include "settings/models/model_rows.h"
#include "settings/ui/byte_count.h"
#include "settings/ui/form_section.h"
#include "settings/ui/symbols.h"
#include "settings/ui/widgets.h"

namespace zavo::settings::models {

std::string formatBytes(int64_t bytes) { return formatByteCount(bytes).toStdString(); }

namespace {

QWidget* errorLine(const std::string& text, const char* name) {
  auto* l = symbolLabel(QStringLiteral("exclamationmark.triangle"), QString::fromStdString(text), systemRed());
  l->setObjectName(QString::fromLatin1(name));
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
  chooseGrammarFile = [this] { return GrammarModelRow::pickGrammarFile(*store_, this); };
  confirmGrammarRemoval = [this] { return GrammarModelRow::askRemoval(this); };
  // The library store is refreshed when an operation ends, seen as wasBusy_ true and busy() now
  // false. start() signals once the operation is set, and the refresh at its end signals after the
  // reset, so both edges reach this slot.
  connect(store_, &ModelStore::changed, this, [this] {
    bool nowBusy = busy();
    if (wasBusy_ && !nowBusy) lumeric_->refresh();
    wasBusy_ = nowBusy;
    // Catches file changes made without an operation: remove() drops an id from cached while
    // busy() stays false throughout.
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

std::string ModelSettingsView::grammarDetail() const { return GrammarModelRow::detail(*store_); }

void ModelSettingsView::showEvent(QShowEvent*) {
  store_->refresh();
  lumeric_->startWatching();
}

void ModelSettingsView::hideEvent(QHideEvent*) { lumeric_->stopWatching(); }

// A stored mode of "fused" counts unless the library store is off while the model store has an
// active title; then the page shows the single mode.
InferenceMode ModelSettingsView::mode() const {
  if (!lumeric_->enabled && store_->activeTitle()) return InferenceMode::single;
  return lumeric_->mode == "fused" ? InferenceMode::quarne : InferenceMode::single;
}

bool ModelSettingsView::aiOn() const { return lumeric_->enabled || store_->activeTitle().has_value(); }

// Library models that the catalog rows don't already cover. A twin must match both digests: equal
// weights with another vocabulary stay a row of their own.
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

// Turning on prefers what was set up before: the pair, then the library's single model, then a
// catalog model. Turning off must reach both stores, as aiOn() is true while either is active.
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
  // An active catalog model is kept; the default is used when neither store has a single model to
  // go back to.
  if (!lumeric_->resumeSingle() && !store_->activeTitle()) useDefaultCatalogModel();
}

void ModelSettingsView::chooseCombination(const LumericCombination& c) {
  // start() would refuse a download during another operation, so no question is raised then
  // either.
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
  // A copy, because the question runs an event loop in which pending_ can change. pending_ itself
  // stays set until the answer, so pendingDownload() reports it meanwhile. An empty confirm counts
  // as no.
  PendingDownload p = *pending_;
  bool yes = confirm && confirm(QStringLiteral("下载并使用模型？"), QString::fromStdString(pendingMessage(p)));
  pending_.reset();
  if (yes) store_->downloadForCombination(p.models, lumeric_, p.combination);
}

// Adds the weights and vocabulary of each model. Two models of 198,200,000 bytes with vocabularies
// of 1,000,000 give 398,400,000, shown as 398.4 MB.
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

// Picks in this order: legacy files not matched to a catalog model, the recommended model if its
// files are here, the first present model in catalog order, and last the recommended one with a
// download. With A recommended but absent, and B listed before C and both present, B is used.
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

// Gathers many signals into one rebuild on a later turn of the loop, after the click handler that
// caused them has returned. The flag is cleared first, so a change signalled during rebuild()
// queues another.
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
    // takeAt() gives up ownership of the item, and deleting it leaves its widget alone.
    delete item;
  }
  const bool isBusy = busy();

  // AI reranking.
  auto* ai = new FormSection(QStringLiteral("AI 排序"), lumeric_->isQuarne());
  ai->setObjectName(QStringLiteral("aiSection"));
  auto* toggle = new SwitchToggle;
  toggle->setObjectName(QStringLiteral("aiToggle"));
  toggle->setAccessibleName(QStringLiteral("启用 AI 排序"));
  // Set before the connect below; otherwise a rebuild with AI on would emit toggled and call
  // setAI().
  toggle->setChecked(aiOn());
  toggle->setEnabled(!isBusy);
  connect(toggle, &QCheckBox::toggled, this, [this](bool on) { setAI(on); });
  ai->addRow(labeledRow(QStringLiteral("启用 AI 排序"), toggle));
  auto* modeSwitch = new InferenceModeSwitch([this] { return mode(); }, [this](InferenceMode m) { setMode(m); },
                                             !aiOn() || isBusy);
  modeSwitch->setObjectName(QStringLiteral("modeSwitch"));
  ai->addRow(labeledRow(QStringLiteral("推理模式"), modeSwitch));
  if (store_->error || store_->feedback) ai->addRow(new ModelStatusMessage(store_));
  // The target string must equal the one downloadForCombination() gives its operation; other
  // operations return nothing here.
  if (auto title = store_->progressTitle("lumeric-combination")) {
    auto* row = new ModelProgressView(store_, *title, true);
    row->setObjectName(QStringLiteral("progress:lumeric-combination"));
    ai->addRow(row);
  }
  if (lumeric_->error) ai->addRow(errorLine(*lumeric_->error, "lumericError"));
  body_->addWidget(ai);

  // One model, or the pair.
  if (mode() == InferenceMode::quarne) {
    auto* models = new QWidget;
    models->setObjectName(QStringLiteral("quarneSection"));
    auto* mBox = new QVBoxLayout(models);
    mBox->setContentsMargins(0, 0, 0, 0);
    mBox->addWidget(new QuarneSection(lumeric_, [this](const LumericCombination& c) { chooseCombination(c); }));
    models->setEnabled(!isBusy);
    body_->addWidget(models);
  } else {
    auto* models = new FormSection(QStringLiteral("AI 排序模型"), lumeric_->isQuarne());
    models->setObjectName(QStringLiteral("singleSection"));
    if (store_->catalogError()) models->addRow(errorLine(*store_->catalogError(), "catalogError"));
    for (const auto& m : store_->models()) models->addRow(new SingleCatalogRow(store_, lumeric_, m, availableTwin(*lumeric_, m)));
    for (const auto& l : librarySingles()) models->addRow(new SingleLibraryRow(lumeric_, l, isBusy));
    // Shown once identification has ended without a match; recognised legacy files belong to their
    // catalog row.
    if (store_->hasCustomLegacy()) models->addRow(new CustomModelRow(store_, lumeric_));
    models->setFooter(QStringLiteral("根据设备性能与输入需求选择模型。"));
    body_->addWidget(models);
  }

  // Grammar model.
  auto* grammar = new FormSection(QStringLiteral("语法模型"), lumeric_->isQuarne());
  grammar->setObjectName(QStringLiteral("grammarSection"));
  GrammarModelRow::Hooks hooks;
  // Reads the member when the row asks, so a function replaced after this rebuild still counts. An
  // empty one acts as a cancelled choice, and below as a refused removal.
  hooks.chooseFile = [this] { return chooseGrammarFile ? chooseGrammarFile() : std::nullopt; };
  hooks.confirmRemoval = [this] { return confirmGrammarRemoval && confirmGrammarRemoval(); };
  grammar->addRow(new GrammarModelRow(store_, hooks));
  grammar->setFooter(QStringLiteral("改善整句组词效果，可与任意 AI 推理模式同时使用。"));
  body_->addWidget(grammar);

  // Storage: one clickable row into the manager.
  auto* storage = new FormSection(QStringLiteral("存储"), lumeric_->isQuarne());
  auto* manage = new QPushButton;
  manage->setObjectName(QStringLiteral("manageButton"));
  manage->setFlat(true);
  manage->setCursor(Qt::PointingHandCursor);
  manage->setAccessibleName(QStringLiteral("管理已下载的模型"));
  auto* mh = new QHBoxLayout(manage);
  mh->setContentsMargins(0, 6, 0, 6);
  mh->setSpacing(10);
  auto* icon = new QLabel;
  icon->setFixedWidth(20);
  icon->setPixmap(symbolPixmap(QStringLiteral("list.bullet.rectangle"), QuarneTheme::accent(palette()), 16));
  mh->addWidget(icon);
  mh->addWidget(new QLabel(QStringLiteral("管理已下载的模型")));
  mh->addStretch(1);
  auto* chevron = new QLabel;
  chevron->setPixmap(symbolPixmap(QStringLiteral("chevron.right"), secondaryColor(this), 11));
  mh->addWidget(chevron);
  // A push button sizes itself by its own text and icon, not by a layout inside it, so without
  // this the row could be too low for its content.
  manage->setMinimumHeight(mh->sizeHint().height());
  for (QLabel* l : manage->findChildren<QLabel*>()) l->setAttribute(Qt::WA_TransparentForMouseEvents);
  connect(manage, &QPushButton::clicked, this, [this] {
    if (openManager) return openManager();
    ModelManagerSheet sheet(store_, lumeric_, hasPartial, this);
    sheet.exec();
  });
  storage->addRow(manage);
  body_->addWidget(storage);
  body_->addStretch();
  // Widgets added to a shown layout would only appear after the next turn of the loop.
  for (int i = 0; i < body_->count(); ++i)
    if (QWidget* w = body_->itemAt(i)->widget()) w->show();
}

}  // namespace zavo::settings::models

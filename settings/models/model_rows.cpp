/*
 * Builds the widgets of the model lists: progress, status messages and one row type for each kind
 * of model. A row reads the stores while it is constructed and doesn't listen for changes, so its
 * owner must build new rows after one. ModelRowLayout gives most rows their shape of title, detail
 * and one trailing control, and shows a progress view in place of that control while the store has
 * a progress title for the row's target. Clicks go straight to the stores, often with the state
 * seen at construction captured in the handler.
 */
#include "settings/models/model_rows.h"

#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <memory>
#include <unicode/numfmt.h>

#include "settings/models/model_settings_view.h"
#include "settings/models/quarne_theme.h"
#include "settings/ui/form_section.h"
#include "settings/ui/symbols.h"
#include "settings/ui/widgets.h"

namespace zavo::settings::models {
namespace {

QString q(const std::string& s) { return QString::fromStdString(s); }

// Scales the font the widget has now, so any other font must be set before the call. It needs a
// font sized in points; pointSizeF() is -1 for one sized in pixels.
QFont calloutFont(const QWidget* w) {
  QFont f = w->font();
  f.setPointSizeF(f.pointSizeF() * 0.92);
  return f;
}

QLabel* textLabel(const QString& text, const char* name, QWidget* parent) {
  auto* l = new QLabel(text, parent);
  // Titles and notes come from data. Under Qt's automatic format, text that looks like markup
  // would be drawn as rich text.
  l->setTextFormat(Qt::PlainText);
  if (name) l->setObjectName(QString::fromLatin1(name));
  return l;
}

QLabel* titleLabel(const QString& text, QWidget* parent) {
  auto* l = textLabel(text, "rowTitle", parent);
  QFont f = l->font();
  f.setWeight(QFont::Medium);
  l->setFont(f);
  return l;
}

QLabel* detailLabel(const QString& text, QWidget* parent) {
  auto* l = textLabel(text, "rowDetail", parent);
  l->setFont(calloutFont(l));
  l->setWordWrap(true);
  setTextColor(l, secondaryColor(parent));
  return l;
}

// The accent on a capsule of the accent at 12 %.
QLabel* badgeLabel(const QString& text, QWidget* parent) {
  auto* l = textLabel(text, "rowBadge", parent);
  QFont f = l->font();
  f.setPointSizeF(f.pointSizeF() * 0.85);
  f.setWeight(QFont::Medium);
  l->setFont(f);
  const QColor accent = QuarneTheme::accent(parent ? parent->palette() : l->palette());
  // Half the text height plus the padding of 1 px above and below, which gives round ends: for a
  // font 14 px high, (14 + 2) / 2 = 8.
  const int radius = (QFontMetrics(f).height() + 2) / 2;
  // A plain name() would drop the alpha; HexArgb writes #AARRGGBB, which Qt style sheets accept.
  l->setStyleSheet(QStringLiteral("QLabel { color: %1; background: %2; border-radius: %3px; padding: 1px 6px; }")
                       .arg(accent.name(), QuarneTheme::withAlpha(accent, 0.12).name(QColor::HexArgb))
                       .arg(radius));
  return l;
}

// The parent is null when a trailing builder calls this; ModelRowLayout then adopts the button.
QPushButton* actionButton(const QString& text, bool enabled, QWidget* parent) {
  auto* b = new QPushButton(text, parent);
  b->setObjectName(QStringLiteral("rowAction"));
  b->setEnabled(enabled);
  return b;
}

}  // namespace

// Takes a share, not a percentage: 0.42 gives "42%". ICU places the sign as the default locale
// wants, so German puts a space before it.
QString percentText(double fraction) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::NumberFormat> format(icu::NumberFormat::createPercentInstance(status));
  // Without a formatter the number is rounded by hand and the sign simply appended.
  if (U_FAILURE(status) || !format) return QString::number(std::lround(fraction * 100)) + QLatin1Char('%');
  format->setMaximumFractionDigits(0);
  icu::UnicodeString out;
  format->format(fraction, out);
  // Both types hold UTF-16, which makes the cast possible. The QString copies the characters, so
  // it doesn't depend on out.
  return QString(reinterpret_cast<const QChar*>(out.getBuffer()), out.length());
}

// Stricter than ModelManagerSheet::shared(): the twin must also be available, so a result means
// the library can supply the model now.
std::optional<LumericModel> availableTwin(const LumericStore& lumeric, const CatalogModel& model) {
  for (const auto& l : lumeric.models)
    if (l.sha256 == model.sha256 && l.vocab_sha256 == model.vocab_sha256 && l.available) return l;
  return std::nullopt;
}

// ---- SwitchToggle

SwitchToggle::SwitchToggle(QWidget* parent) : QCheckBox(parent) {
  setCursor(Qt::PointingHandCursor);
  // Keeps layouts from stretching the switch beyond its size hint.
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

// Paints the whole control without calling the base class, so the checked, disabled and focused
// looks all have to be drawn here.
void SwitchToggle::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF track = QRectF(rect()).adjusted(1, 1, -1, -1);
  const double r = track.height() / 2;
  const QPalette& pal = palette();
  QColor fill = isChecked() ? QuarneTheme::accent(pal) : QuarneTheme::withAlpha(pal.color(QPalette::WindowText), 0.18);
  // Halves the alpha the fill already has: the off colour goes from 0.18 to 0.09, an opaque accent
  // to 0.5.
  if (!isEnabled()) fill = QuarneTheme::withAlpha(fill, fill.alphaF() * 0.5);
  p.setPen(Qt::NoPen);
  p.setBrush(fill);
  p.drawRoundedRect(track, r, r);
  const double d = track.height() - 4;
  // The knob keeps 2 px from the track. In a widget of 40 by 22 the track runs from x = 1 to 39
  // and is 20 high, so the knob is 16 wide and sits at 3 when off and at 39 - 2 - 16 = 21 when on.
  const double x = isChecked() ? track.right() - 2 - d : track.left() + 2;
  p.setBrush(isEnabled() ? QColor(Qt::white) : QColor(245, 245, 245));
  p.setPen(QPen(QColor(0, 0, 0, 30), 0.5));
  p.drawEllipse(QRectF(x, track.top() + 2, d, d));
  if (hasFocus()) {
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(QuarneTheme::withAlpha(QuarneTheme::accent(pal), 0.5), 2));
    p.drawRoundedRect(track.adjusted(-0.5, -0.5, 0.5, 0.5), r, r);
  }
}

// ---- ModelProgressView

ModelProgressView::ModelProgressView(ModelStore* store, const std::string& title, bool stopsDownload,
                                     QWidget* parent)
    : QWidget(parent) {
  setObjectName(QStringLiteral("modelProgress"));
  auto* v = new QVBoxLayout(this);
  v->setContentsMargins(0, 0, 0, 0);
  v->setSpacing(6);
  auto* line = new QHBoxLayout;
  line->setSpacing(8);
  auto* t = textLabel(q(title), "progressTitle", this);
  t->setFont(calloutFont(t));
  line->addWidget(t);
  line->addStretch(1);
  // A share is shown only for a download that isn't being cancelled; for other work the bar just
  // moves.
  determinate_ = store->isDownloading() && !store->cancelling;
  // QProgressBar ignores values outside its range, so a progress of 1.02 would not fill the bar
  // without the clamp.
  const double fraction = std::clamp(store->progress, 0.0, 1.0);
  if (determinate_) {
    auto* pct = textLabel(percentText(fraction), "progressPercent", this);
    pct->setFont(calloutFont(pct));
    setTextColor(pct, secondaryColor(this));
    line->addWidget(pct);
  }
  if (store->canCancel()) {
    // Only the word differs; both call ModelStore::cancel.
    auto* stop = new QPushButton(QString::fromUtf8(stopsDownload ? "停止" : "取消"), this);
    stop->setObjectName(QStringLiteral("progressStop"));
    QFont f = stop->font();
    f.setPointSizeF(f.pointSizeF() * 0.9);
    stop->setFont(f);
    // The store checks again that the operation can still be cancelled.
    connect(stop, &QPushButton::clicked, store, &ModelStore::cancel);
    line->addWidget(stop);
  }
  v->addLayout(line);
  auto* bar = new QProgressBar(this);
  bar->setObjectName(QStringLiteral("progressBar"));
  bar->setTextVisible(false);
  bar->setFixedHeight(6);
  // The bar draws no text, so a screen reader gets the title from here.
  bar->setAccessibleName(q(title));
  if (determinate_) {
    // Steps of a tenth of a percent: 0.4567 becomes 456.
    bar->setRange(0, 1000);
    bar->setValue(static_cast<int>(fraction * 1000));
  } else {
    // Qt shows a bar whose minimum and maximum are both 0 as busy.
    bar->setRange(0, 0);
  }
  const QColor accent = QuarneTheme::accent(palette());
  bar->setStyleSheet(QStringLiteral("QProgressBar { background: %1; border: none; border-radius: 3px; }"
                                    "QProgressBar::chunk { background: %2; border-radius: 3px; }")
                         .arg(QuarneTheme::withAlpha(palette().color(QPalette::WindowText), 0.1).name(QColor::HexArgb),
                              accent.name()));
  v->addWidget(bar);
}

// ---- ModelStatusMessage

ModelStatusMessage::ModelStatusMessage(ModelStore* store, QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("modelStatusMessage"));
  auto* h = new QHBoxLayout(this);
  h->setContentsMargins(0, 0, 0, 0);
  h->setSpacing(6);
  // With nothing to report the widget exists but stays hidden. The Ignored policy keeps its size
  // hint out of the layout should a parent show it.
  if (!store->error && !store->feedback) {
    hide();
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
    return;
  }
  // When both are set, the error wins and the feedback isn't shown.
  const bool error = store->error.has_value();
  const QColor color = error ? systemRed() : secondaryColor(parent ? parent : this);
  auto* icon = new QLabel(this);
  icon->setPixmap(symbolPixmap(error ? QStringLiteral("exclamationmark.triangle") : QStringLiteral("checkmark.circle"),
                               color, 14));
  h->addWidget(icon, 0, Qt::AlignTop);
  auto* text = textLabel(q(error ? *store->error : *store->feedback), error ? "storeError" : "storeFeedback", this);
  text->setWordWrap(true);
  setTextColor(text, color);
  // An error can be marked and copied; feedback can't.
  if (error) text->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  h->addWidget(text, 1);
}

// ---- ModelRowLayout

ModelRowLayout::ModelRowLayout(ModelStore* store, const std::string& target, const std::string& title,
                               const std::optional<std::string>& badge, const std::string& detail,
                               const std::function<QWidget*()>& trailing, QWidget* parent)
    : QWidget(parent), target_(target) {
  // The raw key is stored, so the row can be found by the same text that
  // ModelStore::progressTitle() takes.
  setProperty("target", q(target));
  auto* v = new QVBoxLayout(this);
  v->setContentsMargins(0, 4, 0, 4);
  v->setSpacing(10);
  auto* line = new QHBoxLayout;
  line->setSpacing(12);
  auto* texts = new QVBoxLayout;
  texts->setSpacing(3);
  auto* titleLine = new QHBoxLayout;
  titleLine->setSpacing(6);
  titleLine->addWidget(titleLabel(q(title), this));
  if (badge) titleLine->addWidget(badgeLabel(q(*badge), this));
  titleLine->addStretch(1);
  texts->addLayout(titleLine);
  texts->addWidget(detailLabel(q(detail), this));
  // The stretch gives spare width to the texts, where the detail wraps, and leaves the trailing
  // control at its own width.
  line->addLayout(texts, 1);
  line->addSpacing(12);
  const auto progress = store->progressTitle(target);
  // trailing is called at most once, here, and not at all while progress is shown. Both an empty
  // function and a null result mean a row without a control.
  if (!progress && trailing) {
    if (QWidget* t = trailing()) {
      // Builders may return a widget without a parent; from here on it is deleted with the row.
      t->setParent(this);
      line->addWidget(t, 0, Qt::AlignVCenter);
    }
  }
  v->addLayout(line);
  if (progress) {
    // The "lumeric/" prefix marks library downloads, whose button says stop; other targets get the
    // cancel wording.
    auto* p = new ModelProgressView(store, *progress, target.rfind("lumeric/", 0) == 0, this);
    p->setObjectName(q("progress:" + target));
    v->addWidget(p);
  }
}

// ---- SingleCatalogRow

bool SingleCatalogRow::selected(const ModelStore& store, const LumericStore& lumeric, const CatalogModel& model,
                                const std::optional<LumericModel>& shared) {
  // Either route is enough. While lumeric is enabled the catalog's selection doesn't count, and
  // the row is selected only if the library runs its twin as the single model.
  return (!lumeric.enabled && store.isSelected(model)) ||
         (lumeric.isLibrarySingle() && shared && lumeric.idSingle == shared->id);
}

std::string SingleCatalogRow::detail(const ModelStore& store, const CatalogModel& model,
                                     const std::optional<LumericModel>& shared) {
  // A twin counts as downloaded without a look at its available flag, so the caller should pass
  // one found by availableTwin().
  const bool downloaded = store.isAvailable(model) || shared.has_value();
  return formatBytes(model.size + model.vocab_size) + " · " + (downloaded ? "已下载" : "未下载");
}

namespace {
// The answer is worked out again for each row. Catalog ids are unique after parseCatalog(), so one
// row at most gets the badge.
std::optional<std::string> recommendedBadge(const ModelStore& store, const CatalogModel& model) {
  auto rec = ModelLibrary::recommended(store.models());
  if (rec && rec->id == model.id) return std::string("推荐");
  return std::nullopt;
}
}  // namespace

SingleCatalogRow::SingleCatalogRow(ModelStore* store, LumericStore* lumeric, const CatalogModel& model,
                                   const std::optional<LumericModel>& shared, QWidget* parent)
    : ModelRowLayout(
          store, model.id, model.title, recommendedBadge(*store, model), detail(*store, model, shared),
          [store, lumeric, model, shared]() -> QWidget* {
            // A selected row shows a mark that can't be clicked, so choosing the same model twice
            // isn't possible here.
            if (selected(*store, *lumeric, model, shared)) return new SelectedMark;
            const bool available = store->isAvailable(model);
            auto* b = actionButton(QString::fromUtf8(available || shared ? "使用" : "下载"),
                                   !store->operation.has_value(), nullptr);
            // The store is the context, and the stores' state is captured by value. The connection
            // ends with the button, its sender, so the handler can't run after the row is gone.
            QObject::connect(b, &QPushButton::clicked, store, [store, lumeric, model, shared, available] {
              // The files are only in the library, so the model is used from there and the catalog
              // store isn't involved.
              if (!available && shared) return lumeric->useSingle(shared->id);
              // The library has to give way first, since selected() disregards the catalog's
              // choice while lumeric is enabled.
              lumeric->yieldToCatalog();
              // The same call serves both labels, also when the files are not there yet.
              store->use(model);
            });
            return b;
          },
          parent) {
  setObjectName(q("row:" + model.id));
}

// ---- SingleLibraryRow

SingleLibraryRow::SingleLibraryRow(LumericStore* lumeric, const LumericModel& model, bool busy, QWidget* parent)
    : QWidget(parent) {
  setObjectName(q("library:" + model.id));
  auto* h = new QHBoxLayout(this);
  h->setContentsMargins(0, 4, 0, 4);
  h->setSpacing(12);
  auto* texts = new QVBoxLayout;
  texts->setSpacing(3);
  texts->addWidget(titleLabel(q(model.title), this));
  // Says downloaded without testing model.available, so only available models should be passed in.
  texts->addWidget(detailLabel(q(model.note.empty() ? "已下载" : model.note + " · 已下载"), this));
  h->addLayout(texts, 1);
  // idSingle counts only while the library runs a single model, the same rule as in
  // SingleCatalogRow::selected().
  if (lumeric->isLibrarySingle() && lumeric->idSingle == model.id) {
    h->addWidget(new SelectedMark(this));
  } else {
    auto* b = actionButton(QStringLiteral("使用"), !busy, this);
    connect(b, &QPushButton::clicked, lumeric, [lumeric, id = model.id] { lumeric->useSingle(id); });
    h->addWidget(b);
  }
}

// ---- CustomModelRow

namespace {
// legacy is also what ModelLibrary::selection() reads when there is no selection file, so this can
// be true before the user has chosen anything.
bool customInUse(const ModelStore& store) { return store.selection == ModelLibrary::Selection::legacy(); }
}  // namespace

CustomModelRow::CustomModelRow(ModelStore* store, LumericStore* lumeric, QWidget* parent)
    : ModelRowLayout(
          store, "custom", "自定义模型", std::nullopt,
          customInUse(*store) ? "Zavo 目录中的 zavo.gguf · 正在使用" : "Zavo 目录中的 zavo.gguf",
          [store, lumeric]() -> QWidget* {
            const bool inUse = customInUse(*store);
            auto* b = actionButton(QString::fromUtf8(inUse ? "停用" : "使用"), !store->operation.has_value(), nullptr);
            // inUse is captured, so a click does what the label said even if the selection has
            // changed since.
            QObject::connect(b, &QPushButton::clicked, store, [store, lumeric, inUse] {
              if (inUse) return store->disable();
              // lumeric may be null in this row, unlike in SingleCatalogRow.
              if (lumeric) lumeric->yieldToCatalog();
              store->useLegacy();
            });
            return b;
          },
          parent) {
  setObjectName(QStringLiteral("row:custom"));
}

// ---- GrammarModelRow

std::string GrammarModelRow::detail(const ModelStore& store) {
  // The fixed number is only an estimate shown while there is no file; afterwards the real size is
  // used.
  if (!store.grammarSize) return "约 " + formatBytes(398'357'548) + " · 未下载";
  return formatBytes(*store.grammarSize) + (store.grammarEnabled ? " · 已启用" : " · 已停用");
}

std::optional<std::filesystem::path> GrammarModelRow::pickGrammarFile(const ModelStore& store, QWidget* parent) {
  QFileDialog dialog(parent, QStringLiteral("选择万象语法模型"));
  dialog.setLabelText(QFileDialog::FileName,
                      QStringLiteral("选择 wanxiang-lts-zh-hans.gram。文件会复制到 Zavo 的目录，原文件不变。"));
  // Only a help for choosing: ModelLibrary::importGrammar() tests the extension itself, without
  // regard to case.
  dialog.setNameFilter(QStringLiteral("万象语法模型 (*.gram *.GRAM)"));
  dialog.setFileMode(QFileDialog::ExistingFile);
  const auto& rime = store.library().rimeDir;
  std::error_code ec;
  // The Rime folder is a starting point and not a condition. If it is unset, gone or can't be
  // examined, the dialog opens at its own default.
  if (rime && std::filesystem::exists(*rime, ec)) dialog.setDirectory(QString::fromStdString(rime->string()));
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
  return std::filesystem::path(dialog.selectedFiles().first().toStdString());
}

// Cancel is the box's escape button, so Esc and closing the window both return false.
bool GrammarModelRow::askRemoval(QWidget* parent) {
  QMessageBox box(QMessageBox::Warning, QStringLiteral("删除语法模型？"),
                  QStringLiteral("只想暂时不用时，关闭开关即可。删除后再次使用需要重新下载。"), QMessageBox::Cancel,
                  parent);
  QPushButton* remove = box.addButton(QStringLiteral("删除"), QMessageBox::DestructiveRole);
  box.exec();
  return box.clickedButton() == remove;
}

GrammarModelRow::GrammarModelRow(ModelStore* store, Hooks hooks, QWidget* parent)
    : ModelRowLayout(
          store, "grammar", "万象 LTS 简体中文", std::nullopt, detail(*store),
          [this, store, hooks]() -> QWidget* {
            // Runs inside the ModelRowLayout constructor, when the QWidget part of this object
            // exists but GrammarModelRow's own part doesn't. Here this may therefore serve only as
            // a QWidget.
            auto* controls = new QWidget;
            controls->setObjectName(QStringLiteral("grammarControls"));
            auto* h = new QHBoxLayout(controls);
            h->setContentsMargins(0, 0, 0, 0);
            h->setSpacing(8);
            // The presence of a local file decides the controls: pick or download without one,
            // delete and switch with one.
            if (!store->grammarSize) {
              auto* pick = new QPushButton(QStringLiteral("从文件选择…"), controls);
              pick->setObjectName(QStringLiteral("grammarImport"));
              QObject::connect(pick, &QPushButton::clicked, store, [this, store, hooks] {
                // A hook, when set, takes the place of the dialog. window() is asked at the click,
                // when the row has its final place in a window.
                auto file = hooks.chooseFile ? hooks.chooseFile() : pickGrammarFile(*store, window());
                if (file) store->importGrammar(*file);
              });
              auto* get = new QPushButton(QStringLiteral("下载"), controls);
              get->setObjectName(QStringLiteral("grammarDownload"));
              QObject::connect(get, &QPushButton::clicked, store, &ModelStore::downloadGrammar);
              h->addWidget(pick);
              h->addWidget(get);
            } else {
              auto* trash = new QPushButton(controls);
              trash->setObjectName(QStringLiteral("grammarRemove"));
              trash->setFlat(true);
              trash->setIcon(symbolIcon(QStringLiteral("trash"), secondaryColor(this), 16));
              trash->setToolTip(QStringLiteral("删除本地文件"));
              trash->setAccessibleName(QStringLiteral("删除语法模型"));
              QObject::connect(trash, &QPushButton::clicked, store, [this, store, hooks] {
                // As with the file choice, a hook replaces the built-in question, and a refusal
                // leaves the store untouched.
                if (hooks.confirmRemoval ? hooks.confirmRemoval() : askRemoval(window())) store->removeGrammar();
              });
              auto* on = new SwitchToggle(controls);
              on->setObjectName(QStringLiteral("grammarSwitch"));
              on->setAccessibleName(QStringLiteral("启用语法模型"));
              // Set before toggled is connected, so showing the current state doesn't call
              // setGrammarEnabled().
              on->setChecked(store->grammarEnabled);
              QObject::connect(on, &QCheckBox::toggled, store, [store](bool value) { store->setGrammarEnabled(value); });
              h->addWidget(trash);
              h->addWidget(on);
            }
            // Disabling the container disables the buttons and the switch inside it, so nothing
            // new starts while an operation runs.
            controls->setEnabled(!store->operation.has_value());
            return controls;
          },
          parent) {
  setObjectName(QStringLiteral("grammarRow"));
}

}  // namespace zavo::settings::models

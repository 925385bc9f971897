/*
 * Builds the dictionary settings page and the dialogs it opens. Controls call the DictStore, whose
 * changed signal leads back to DictsView::rebuild, which remakes nearly all rows from the store's
 * state. The import and review dialogs follow that state too: presentSheets opens them while a
 * preview or review exists and removes them afterwards, so their buttons change the store and do
 * not close the dialog. The rename, details, deletion and deleted-words dialogs are opened
 * straight from clicks. Two functions at the end create the service and the page.
 */
#include "settings/dicts/views/dicts_view.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDateTime>
#include <QFileDialog>
#include <QFormLayout>
#include <QFrame>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <unicode/datefmt.h>
#include <unicode/unistr.h>

#include "settings/dicts/views/deleted_words_sheet.h"
#include "settings/ui/widgets.h"

namespace zavo::settings::dicts {
namespace fs = std::filesystem;
namespace {

// Texts are looked up by their Chinese wording, in the program's one context.
QString zh(const char* text) { return QCoreApplication::translate("Zavo", text); }

QString q(const std::string& s) { return QString::fromStdString(s); }
QString number(int64_t n) { return q(groupedNumber(n)); }

// The color is taken from the label itself after it exists, and the font is scaled from the
// label's own size, so both follow the current style.
QLabel* caption(const QString& text, QWidget* parent = nullptr) {
  auto* l = new QLabel(text, parent);
  QFont f = l->font();
  f.setPointSizeF(f.pointSizeF() * 0.85);
  l->setFont(f);
  QPalette p = l->palette();
  p.setColor(QPalette::WindowText, secondaryColor(l));
  l->setPalette(p);
  return l;
}

// The prefix is exactly two characters long, and footerTexts cuts off two characters to get the
// bare message back. The sheets that set the text again repeat the same prefix.
QLabel* redLine(const QString& text) {
  auto* l = new QLabel(QStringLiteral("⚠ ") + text);
  l->setObjectName(QStringLiteral("error"));
  QPalette p = l->palette();
  p.setColor(QPalette::WindowText, systemRed());
  l->setPalette(p);
  l->setWordWrap(true);
  return l;
}

QFrame* divider() {
  auto* line = new QFrame;
  line->setFrameShape(QFrame::HLine);
  line->setFrameShadow(QFrame::Sunken);
  return line;
}

// Empties a layout, going down into nested ones. Deleting the item also deletes a nested layout,
// because a layout is its own item, so its contents have to be cleared first. Widgets go through
// deleteLater and live until control is back in the event loop, which lets a widget whose signal
// led here finish its handler.
void clear(QLayout* layout) {
  while (auto* item = layout->takeAt(0)) {
    if (auto* w = item->widget()) w->deleteLater();
    if (auto* l = item->layout()) clear(l);
    delete item;
  }
}

// ICU counts time in milliseconds, so 1700000000 seconds become 1700000000000 before formatting.
// The text follows ICU's default locale and time zone. If no formatter can be made, the bare
// number of seconds is returned.
std::string importTime(int64_t seconds) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::DateFormat> format(
      icu::DateFormat::createDateTimeInstance(icu::DateFormat::kLong, icu::DateFormat::kShort));
  if (!format) return std::to_string(seconds);
  icu::UnicodeString out;
  format->format(static_cast<UDate>(seconds) * 1000.0, out, status);
  std::string text;
  out.toUTF8String(text);
  return text;
}

}  // namespace

// ---- DictRow

DictRow::DictRow(DictStore& store, Dict dict, std::function<void()> onRename,
                 std::function<void()> onDetails, std::function<void()> onDelete, QWidget* parent)
    : QWidget(parent), store_(store), dict_(std::move(dict)) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(10);
  icon_ = dict_.format == "txt" ? QStringLiteral("doc.text") : QStringLiteral("book");
  row->addWidget(new DictIcon(icon_));
  row->addWidget(new RowText(q(dict_.name), detail(dict_)));
  row->addSpacing(8);
  row->addStretch(1);

  mode_ = new QComboBox;
  mode_->setToolTip(zh("排序策略"));
  mode_->setAccessibleName(zh("排序策略"));
  mode_->addItem(zh("补充"), QStringLiteral("supplement"));
  mode_->addItem(zh("常用"), QStringLiteral("common"));
  // For a mode not in the list findData gives -1, which leaves the box without a selection.
  mode_->setCurrentIndex(mode_->findData(q(dict_.mode)));  // "source" matches neither
  // activated is emitted for a choice by the user and not by setCurrentIndex, so filling the box
  // does not write the mode back to the store.
  connect(mode_, &QComboBox::activated, this, [this](int index) {
    store_.setMode(dict_, mode_->itemData(index).toString().toStdString());
  });
  row->addWidget(mode_);

  toggle_ = new QCheckBox;
  toggle_->setChecked(dict_.enabled);
  toggle_->setAccessibleName(q(dict_.name));
  // clicked, unlike toggled, is not emitted by setChecked, so only the user's action reaches the
  // store.
  connect(toggle_, &QCheckBox::clicked, this, [this](bool on) { store_.setEnabled(dict_, on); });
  row->addWidget(toggle_);

  more_ = new QToolButton;
  more_->setText(QStringLiteral("…"));
  more_->setToolTip(zh("更多操作"));
  more_->setAccessibleName(zh("更多操作"));
  more_->setPopupMode(QToolButton::InstantPopup);
  menu_ = new QMenu(more_);
  // Review is offered when the doubtful readings were left out at import ("skip") and some remain.
  // With any other pending value or a count of 0 the menu starts with renaming.
  if (dict_.pending == "skip" && dict_.counts.low_confidence > 0) {
    menu_->addAction(zh("校对读音（") + number(dict_.counts.low_confidence) + zh(" 条待确认）"),
                     this, [this] { store_.startReview(dict_); });
  }
  menu_->addAction(zh("重命名…"), this, [onRename] { onRename(); });
  menu_->addAction(zh("词库详情…"), this, [onDetails] { onDetails(); });
  menu_->addSeparator();
  menu_->addAction(zh("删除词库…"), this, [onDelete] { onDelete(); })->setObjectName("destructive");
  more_->setMenu(menu_);
  row->addWidget(more_);

  // No change may start while the input method builds or the core applies one.
  bool locked = store_.isBuilding() || store_.changing();
  // The lock is read once, when the row is built. It stays current because a store change makes
  // DictsView replace the rows, so a row kept by other means would go stale.
  mode_->setEnabled(!locked);
  toggle_->setEnabled(!locked);
  more_->setEnabled(!locked);
}

// With 120 entries, 5 of them doubtful, and pending at "skip", the text is the format label
// followed by " · 120 条 · 5 条待确认". With any other pending value the last part is left out.
QString DictRow::detail(const Dict& d) {
  QString text = q(formatLabel(d.format)) + QStringLiteral(" · ") + number(d.counts.total) + zh(" 条");
  if (d.pending == "skip" && d.counts.low_confidence > 0)
    text += QStringLiteral(" · ") + number(d.counts.low_confidence) + zh(" 条待确认");
  return text;
}

// ---- AddonRow

AddonRow::AddonRow(DictStore& store, Addon addon, QWidget* parent)
    : QWidget(parent), store_(store), addon_(std::move(addon)) {
  setToolTip(q(addon_.source));
  // An empty optional here means there is no installed dictionary for this add-on, and the row
  // then describes the download instead.
  auto installed = store_.installed(addon_);
  bool loading = store_.downloading().count(addon_.id) > 0;
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(10);
  row->addWidget(new DictIcon(QStringLiteral("book")));
  text_ = new RowText(q(addon_.title), detail(addon_, installed, loading));
  row->addWidget(text_);
  row->addSpacing(8);
  row->addStretch(1);
  spinner_ = new Spinner(16);
  spinner_->setVisible(loading);
  row->addWidget(spinner_);
  toggle_ = new QCheckBox;
  // A running download counts as switched on although nothing is installed yet, so the box does
  // not fall back to off while the user waits. It is disabled during that time, which prevents a
  // second click.
  toggle_->setChecked(loading || (installed && installed->enabled));
  toggle_->setEnabled(!loading && !store_.isBuilding() && !store_.changing());
  toggle_->setAccessibleName(q(addon_.title));
  connect(toggle_, &QCheckBox::clicked, this, [this](bool on) { store_.setAddonEnabled(addon_, on); });
  row->addWidget(toggle_);
}

// isHidden looks at the spinner's own flag. isVisible would also be false whenever the page or a
// parent is not on screen.
bool AddonRow::spinning() const { return !spinner_->isHidden(); }

// The order of the tests matters: a running download wins over an installed dictionary, and the
// download size appears only when neither applies.
QString AddonRow::detail(const Addon& a, const std::optional<Dict>& installed, bool loading) {
  if (loading) return zh("正在下载…");
  if (installed) return number(installed->counts.total) + zh(" 条 · ") + q(a.license);
  return q(byteCount(a.size)) + QStringLiteral(" · ") + q(a.license) + zh(" · 启用时下载");
}

// ---- RenameSheet

RenameSheet::RenameSheet(Dict dict, std::function<void(const std::string&)> commit, QWidget* parent)
    : QDialog(parent), dict_(std::move(dict)), commit_(std::move(commit)) {
  setWindowTitle(zh("重命名词库"));
  setFixedWidth(340);
  auto* col = new QVBoxLayout(this);
  col->setContentsMargins(20, 20, 20, 20);
  col->setSpacing(14);
  auto* title = new QLabel(zh("重命名词库"));
  QFont f = title->font();
  f.setBold(true);
  title->setFont(f);
  col->addWidget(title);
  name_ = new QLineEdit(q(dict_.name));
  name_->setPlaceholderText(zh("词库名称"));
  name_->setAccessibleName(zh("词库名称"));
  col->addWidget(name_);
  auto* bar = new QHBoxLayout;
  bar->addStretch(1);
  auto* cancel = new QPushButton(zh("取消"));
  rename_ = new QPushButton(zh("重命名"));
  rename_->setDefault(true);
  bar->addWidget(cancel);
  bar->addWidget(rename_);
  col->addLayout(bar);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  // Return in the field reaches the default button; a second handler would rename twice.
  connect(rename_, &QPushButton::clicked, this, &RenameSheet::apply);
  // Run on each change and once right away, so a dictionary that arrives with a blank name also
  // starts with the button off.
  auto update = [this] { rename_->setEnabled(!trimSpaces(name_->text().toStdString()).empty()); };
  connect(name_, &QLineEdit::textChanged, this, update);
  update();
  auto* focus = new NoInitialFocus(this);
  focus->setTrigger(static_cast<int>(qHash(q(dict_.id))));
}

// The name is trimmed before it is passed on, and a blank one leaves the dialog open. The callback
// runs before accept because closing may schedule this dialog for deletion. The callback given by
// DictsView ignores a name equal to the old one.
void RenameSheet::apply() {
  std::string name = trimSpaces(name_->text().toStdString());
  if (name.empty()) return;
  commit_(name);
  accept();
}

// ---- DictImportSheet

DictImportSheet::DictImportSheet(DictStore& store, Preview preview, QWidget* parent)
    : QDialog(parent), store_(store), preview_(std::move(preview)) {
  setWindowTitle(zh("导入词库"));
  // Doubtful readings decide both the height of the sheet and whether the box with the three
  // choices is built. Without that box, pending_ keeps its initial value.
  const bool pending = preview_.counts.low_confidence > 0;
  setFixedSize(500, pending ? 580 : 440);
  auto* col = new QVBoxLayout(this);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(0);

  auto* header = new QVBoxLayout;
  header->setContentsMargins(20, 18, 20, 0);
  header->setSpacing(4);
  auto* title = new QLabel(zh("导入词库"));
  QFont tf = title->font();
  tf.setBold(true);
  tf.setPointSizeF(tf.pointSizeF() * 1.3);
  title->setFont(tf);
  header->addWidget(title);
  auto* file = caption(q(store_.previewFileName()));
  file->setObjectName(QStringLiteral("fileName"));
  header->addWidget(file);
  col->addLayout(header);

  auto* form = new QVBoxLayout;
  form->setContentsMargins(20, 10, 20, 10);
  auto* first = new QFormLayout;
  name_ = new QLineEdit(q(preview_.name));
  name_->setAccessibleName(zh("词库名称"));
  first->addRow(zh("词库名称"), name_);
  auto* modes = new QHBoxLayout;
  auto* modeGroup = new QButtonGroup(this);
  const char* modeLabels[] = {"补充", "常用"};
  for (int i = 0; i < 2; ++i) {
    modeButtons_[i] = new QRadioButton(zh(modeLabels[i]));
    modeGroup->addButton(modeButtons_[i]);
    modes->addWidget(modeButtons_[i]);
    // clicked is not emitted by setChecked, so setMode can check the button itself without being
    // called again.
    connect(modeButtons_[i], &QRadioButton::clicked, this,
            [this, i] { setMode(i == 0 ? "supplement" : "common"); });
  }
  modeButtons_[0]->setChecked(true);
  first->addRow(zh("排序策略"), modes);
  form->addLayout(first);
  footer_ = caption(QString());
  footer_->setWordWrap(true);
  form->addWidget(footer_);

  auto* analysis = new QGroupBox(zh("词条分析"));
  auto* rows = new QFormLayout(analysis);
  rows->addRow(zh("词条总数"), new QLabel(number(preview_.counts.total)));
  rows->addRow(zh("已确定读音"), new QLabel(number(preview_.counts.certain)));
  if (preview_.counts.low_confidence >= 1)
    rows->addRow(zh("待读音确认"), new QLabel(number(preview_.counts.low_confidence)));
  // These words are shown for information and are not part of importCount under any choice.
  if (preview_.counts.no_reading >= 1)
    rows->addRow(zh("无法补全读音（不导入）"), new QLabel(number(preview_.counts.no_reading)));
  form->addWidget(analysis);

  if (pending) {
    auto* box = new QGroupBox(zh("读音处理"));
    pendingBox_ = box;
    auto* options = new QVBoxLayout(box);
    auto* group = new QButtonGroup(this);
    const char* titles[] = {"跳过待确认词条", "使用自动推断的读音", "手动校对读音"};
    const char* notes[] = {"仅导入读音已确定的词条。", "导入全部词条，部分读音可能不准确。",
                           "先导入读音已确定的词条，再逐条校对其余词条。"};
    const char* values[] = {"skip", "include", "review"};
    for (int i = 0; i < 3; ++i) {
      pendingButtons_[i] = new QRadioButton(zh(titles[i]));
      group->addButton(pendingButtons_[i]);
      options->addWidget(pendingButtons_[i]);
      options->addWidget(caption(zh(notes[i])));
      std::string value = values[i];
      connect(pendingButtons_[i], &QRadioButton::clicked, this, [this, value] { setPending(value); });
    }
    pendingButtons_[0]->setChecked(true);
    form->addWidget(box);
  }
  error_ = redLine(QString());
  form->addWidget(error_);
  form->addStretch(1);
  col->addLayout(form, 1);
  col->addWidget(divider());

  auto* bar = new QHBoxLayout;
  bar->setContentsMargins(16, 16, 16, 16);
  summary_ = caption(QString());
  bar->addWidget(summary_);
  bar->addStretch(1);
  auto* cancel = new QPushButton(zh("取消"));
  import_ = new QPushButton(zh("导入"));
  import_->setDefault(true);
  bar->addWidget(cancel);
  bar->addWidget(import_);
  col->addLayout(bar);

  // Cancelling clears the preview and leaves the dialog open for the moment; presentSheets removes
  // it once it sees that no preview is left. Escape takes the same path through the rejected
  // handler in DictsView.
  connect(cancel, &QPushButton::clicked, this, [this] { store_.setPreview(std::nullopt); });
  // The sheet does not close on import. It stays for as long as the store has a preview, and
  // refresh shows an error from the store in the meantime.
  connect(import_, &QPushButton::clicked, this, [this] {
    if (!import_->isEnabled()) return;
    store_.commitPreview(name_->text().toStdString(), mode_, pending_);
  });
  connect(name_, &QLineEdit::textChanged, this, &DictImportSheet::refresh);
  // Store changes matter here for two things: the button depends on changing(), and the red line
  // depends on error().
  connect(&store_, &DictService::changed, this, &DictImportSheet::refresh);
  auto* focus = new NoInitialFocus(this);
  focus->setTrigger(static_cast<int>(qHash(q(preview_.token))));
  refresh();
}

// Checks the matching button as well, so a call from code and a click end in the same state. Any
// value other than "common" selects the first button.
void DictImportSheet::setMode(const std::string& mode) {
  mode_ = mode;
  modeButtons_[mode == "common" ? 1 : 0]->setChecked(true);
  refresh();
}

void DictImportSheet::setPending(const std::string& pending) {
  pending_ = pending;
  refresh();
}

// With 900 certain, 80 doubtful and 20 unreadable entries, "include" gives 980, while "skip" and
// "review" give 900. For "review" the 80 are not counted, since they are to be confirmed after the
// import.
int64_t DictImportSheet::importCount() const {
  return pending_ == "include" ? preview_.counts.certain + preview_.counts.low_confidence
                               : preview_.counts.certain;
}

// Recomputes all that depends on the name, the two choices and the store, so each handler just
// sets its value and calls this.
void DictImportSheet::refresh() {
  footer_->setText(mode_ == "common" ? zh("按常用词排序，与内置词库重复的词也会靠前。")
                                     : zh("只加入新词，不改变内置词库已有词的顺序。"));
  summary_->setText(zh("将导入 ") + number(importCount()) + zh(" 条词条"));
  bool blank = trimSpaces(name_->text().toStdString()).empty();
  // A commit in progress keeps the button off, so the same preview is not sent twice.
  import_->setEnabled(!blank && importCount() > 0 && !store_.changing());
  error_->setVisible(store_.error().has_value());
  if (store_.error()) error_->setText(QStringLiteral("⚠ ") + q(*store_.error()));
}

// ---- DictDetailsSheet

DictDetailsSheet::DictDetailsSheet(Dict d, QWidget* parent) : QDialog(parent) {
  setWindowTitle(q(d.name));
  setFixedSize(440, 420);
  auto* col = new QVBoxLayout(this);
  col->setContentsMargins(0, 0, 0, 0);
  auto* title = new QLabel(q(d.name));
  QFont tf = title->font();
  tf.setBold(true);
  tf.setPointSizeF(tf.pointSizeF() * 1.3);
  title->setFont(tf);
  title->setContentsMargins(20, 18, 20, 0);
  col->addWidget(title);
  // Each fact goes both on screen and into rows_, in the same order, so rows_ matches what the
  // user sees. A row added to a form directly would be missing from it.
  auto add = [this](QFormLayout* form, const QString& label, const QString& value) {
    form->addRow(label, new QLabel(value));
    rows_.push_back({label, value});
  };
  auto* facts = new QGroupBox;
  auto* first = new QFormLayout(facts);
  add(first, zh("格式"), q(formatLabel(d.format)));
  add(first, zh("来源文件"), q(d.source));
  // A value below 1 means no time is known. Formatting 0 would show a date around the start of
  // 1970.
  if (d.imported_at >= 1) add(first, zh("导入时间"), q(importTime(d.imported_at)));
  add(first, zh("排序策略"), d.mode == "common" ? zh("常用") : zh("补充"));
  auto* analysis = new QGroupBox(zh("词条分析"));
  auto* second = new QFormLayout(analysis);
  add(second, zh("词条总数"), number(d.counts.total));
  add(second, zh("已确定读音"), number(d.counts.certain));
  // The label says what became of the doubtful entries: with "skip" they were left out, otherwise
  // they went in with their inferred reading.
  if (d.counts.low_confidence >= 1)
    add(second, d.pending == "skip" ? zh("待读音确认（未导入）") : zh("待读音确认（按推断读音导入）"),
        number(d.counts.low_confidence));
  if (d.counts.no_reading >= 1) add(second, zh("无法补全读音（不导入）"), number(d.counts.no_reading));
  auto* body = new QVBoxLayout;
  body->setContentsMargins(20, 10, 20, 10);
  body->addWidget(facts);
  body->addWidget(analysis);
  body->addStretch(1);
  col->addLayout(body, 1);
  col->addWidget(divider());
  auto* bar = new QHBoxLayout;
  bar->setContentsMargins(16, 16, 16, 16);
  bar->addStretch(1);
  auto* done = new QPushButton(zh("完成"));
  done->setDefault(true);
  connect(done, &QPushButton::clicked, this, &QDialog::accept);
  bar->addWidget(done);
  col->addLayout(bar);
}

// ---- ReadingReviewSheet

namespace {

// One word with an editable reading, submitted by Return. It holds its own copy of the entry, so
// it does not depend on the store's list staying in place.
class ReadingRow : public QWidget {
 public:
  ReadingRow(DictStore& store, Entry entry, QWidget* parent = nullptr)
      : QWidget(parent), store_(store), entry_(std::move(entry)) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(12);
    auto* word = new QLabel(q(entry_.word));
    word->setFixedWidth(160);
    row->addWidget(word);
    field_ = new QLineEdit(q(entry_.reading));
    field_->setAccessibleName(zh("读音"));
    field_->setObjectName(QStringLiteral("reading"));
    row->addWidget(field_, 1);
    auto* source = caption(q(sourceLabel(entry_.source)));
    source->setFixedWidth(64);
    source->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    row->addWidget(source);
    connect(field_, &QLineEdit::returnPressed, this, [this] { apply(); });
  }
  void apply() {
    std::string text = trimSpaces(field_->text().toStdString());
    // Blank input is not sent to the store; the field goes back to the reading it started with.
    if (text.empty()) {
      field_->setText(q(entry_.reading));
      return;
    }
    // On success the store drops the entry and this row goes with the next redraw.
    QPointer<QLineEdit> field = field_;
    // A successful call may lead to this row being deleted, entry_ included, so the code after it
    // relies on this local copy and on the QPointer, which turns null once the field is gone. A
    // refused reading is replaced by the earlier one.
    Entry entry = entry_;
    if (!store_.setReading(entry, text) && field) field->setText(q(entry.reading));
  }

 private:
  DictStore& store_;
  Entry entry_;
  QLineEdit* field_;
};

}  // namespace

ReadingReviewSheet::ReadingReviewSheet(DictStore& store, Dict dict, QWidget* parent)
    : QDialog(parent), store_(store), dict_(std::move(dict)) {
  setWindowTitle(zh("校对读音"));
  setFixedSize(560, 520);
  auto* col = new QVBoxLayout(this);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(0);
  auto* header = new QHBoxLayout;
  header->setContentsMargins(20, 16, 20, 16);
  auto* titles = new QVBoxLayout;
  titles->setSpacing(4);
  auto* title = new QLabel(zh("校对读音"));
  QFont tf = title->font();
  tf.setBold(true);
  tf.setPointSizeF(tf.pointSizeF() * 1.3);
  title->setFont(tf);
  titles->addWidget(title);
  subtitle_ = caption(QString());
  titles->addWidget(subtitle_);
  header->addLayout(titles);
  header->addStretch(1);
  search_ = new QLineEdit;
  search_->setPlaceholderText(zh("搜索词或拼音"));
  search_->setFixedWidth(180);
  header->addWidget(search_);
  col->addLayout(header);
  col->addWidget(divider());

  auto* scroll = new QScrollArea;
  scroll->setWidgetResizable(true);
  rowsBox_ = new QWidget;
  auto* list = new QVBoxLayout(rowsBox_);
  // A nested layout for the rows alone, so clear(rows_) leaves the button and the empty text below
  // it in place.
  rows_ = new QVBoxLayout;
  list->addLayout(rows_);
  more_ = new QPushButton(zh("加载更多"));
  more_->setFlat(true);
  list->addWidget(more_);
  empty_ = caption(QString());
  empty_->setAlignment(Qt::AlignCenter);
  list->addWidget(empty_);
  list->addStretch(1);
  scroll->setWidget(rowsBox_);
  col->addWidget(scroll, 1);
  error_ = redLine(QString());
  error_->setContentsMargins(20, 8, 20, 0);
  col->addWidget(error_);
  col->addWidget(divider());
  auto* bar = new QHBoxLayout;
  bar->setContentsMargins(16, 16, 16, 16);
  bar->addWidget(caption(zh("修改读音后按回车确认，音节之间用空格分隔。")));
  bar->addStretch(1);
  acceptAll_ = new QPushButton(zh("全部使用推断读音"));
  auto* done = new QPushButton(zh("完成"));
  done->setAutoDefault(false);
  bar->addWidget(acceptAll_);
  bar->addWidget(done);
  col->addLayout(bar);

  connect(search_, &QLineEdit::returnPressed, this,
          [this] { store_.loadReview(search_->text().toStdString(), false); });
  // Only emptying the field loads by itself, which brings the whole list back. Other text waits
  // for Return.
  connect(search_, &QLineEdit::textChanged, this, [this](const QString& text) {
    if (text.isEmpty()) store_.loadReview("", false);
  });
  // Uses the text now in the search field, with true as the second argument, whereas the searches
  // above pass false.
  connect(more_, &QPushButton::clicked, this,
          [this] { store_.loadReview(search_->text().toStdString(), true); });
  connect(acceptAll_, &QPushButton::clicked, this, [this] { store_.acceptAllPending(dict_); });
  // Ends the review in the store and leaves the dialog to presentSheets, as does Escape through
  // the rejected handler there.
  connect(done, &QPushButton::clicked, this, [this] { store_.finishReview(); });
  connect(&store_, &DictService::changed, this, &ReadingReviewSheet::refresh);
  refresh();
}

// Finds the fields by the object name ReadingRow gives them, so the two names must stay the same.
std::vector<QLineEdit*> ReadingReviewSheet::readingFields() const {
  std::vector<QLineEdit*> out;
  for (int i = 0; i < rows_->count(); ++i)
    if (auto* w = rows_->itemAt(i)->widget())
      if (auto* f = w->findChild<QLineEdit*>(QStringLiteral("reading"))) out.push_back(f);
  return out;
}

void ReadingReviewSheet::refresh() {
  subtitle_->setText(q(dict_.name) + zh(" · 待读音确认 ") + number(store_.reviewMatched()) + zh(" 条"));
  // The ids are compared with those last drawn, order included. An equal list leaves the widgets
  // alone, so a store change about something else does not wipe a reading being typed. Any
  // difference, such as a, b, c becoming a, c, builds the list anew.
  std::vector<std::string> ids;
  for (const auto& e : store_.reviewEntries()) ids.push_back(e.id());
  if (ids != shownIds_) {
    // Rows that stay keep their widgets (and any typing in them).
    clear(rows_);
    for (const auto& e : store_.reviewEntries()) rows_->addWidget(new ReadingRow(store_, e));
    shownIds_ = ids;
  }
  // Offered while fewer entries are loaded than match: at 100 of 250 it shows, at 250 of 250 it
  // hides.
  more_->setVisible(static_cast<int64_t>(store_.reviewEntries().size()) < store_.reviewMatched());
  bool none = store_.reviewEntries().empty();
  empty_->setVisible(none);
  empty_->setText(search_->text().isEmpty() ? zh("没有待确认的读音。") : zh("没有找到匹配的词条。"));
  error_->setVisible(store_.error().has_value());
  if (store_.error()) error_->setText(QStringLiteral("⚠ ") + q(*store_.error()));
  acceptAll_->setEnabled(store_.reviewMatched() != 0);
}

// ---- DictsView

DictsView::DictsView(DictStore& store, QWidget* parent) : QWidget(parent), store_(store) {
  setObjectName(QStringLiteral("page:dicts"));
  // Asks for one existing file and returns nullopt when the user cancels. pickFile calls it
  // through the member, so whatever function is stored there supplies the path.
  chooser_ = [this]() -> std::optional<fs::path> {
    QFileDialog panel(this, zh("选择要导入的词库"));
    panel.setFileMode(QFileDialog::ExistingFile);
    panel.setNameFilters({zh("词库文件 (*.txt *.yaml *.scel)"), zh("文本 (*.txt)")});
    if (panel.exec() != QDialog::Accepted || panel.selectedFiles().isEmpty()) return std::nullopt;
    return fs::path(panel.selectedFiles().front().toStdString());
  };

  auto* outer = new QVBoxLayout(this);
  auto* scroll = new QScrollArea;
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  auto* content = new QWidget;
  auto* col = new QVBoxLayout(content);
  col->setSpacing(16);

  // Adds a header and a form, and hands back the layouts that rebuild fills later. A null footer
  // pointer leaves the footer out, as the deleted-words section does, since its one row is fixed.
  auto section = [&](QWidget* header, QVBoxLayout** rows, QVBoxLayout** footer) {
    col->addWidget(header);
    auto* form = new SettingsForm;
    *rows = new QVBoxLayout(form);
    col->addWidget(form);
    if (footer) {
      *footer = new QVBoxLayout;
      (*footer)->setSpacing(4);
      col->addLayout(*footer);
    }
  };
  section(new QLabel(zh("内置词库")), &builtinRows_, &builtinFooter_);

  auto* importedHeader = new QWidget;
  auto* hh = new QHBoxLayout(importedHeader);
  hh->setContentsMargins(0, 0, 0, 0);
  hh->setSpacing(6);
  hh->addWidget(new QLabel(zh("外部词库")));
  hh->addStretch(1);
  importSpinner_ = new Spinner(14);
  hh->addWidget(importSpinner_);
  import_ = new QPushButton(QStringLiteral("+ ") + zh("导入词库…"));
  hh->addWidget(import_);
  connect(import_, &QPushButton::clicked, this, &DictsView::pickFile);
  section(importedHeader, &importedRows_, &importedFooter_);

  QVBoxLayout* deletedRows = nullptr;
  section(new QLabel(zh("已删除的词")), &deletedRows, nullptr);
  auto* deleted = new QWidget;
  auto* dr = new QHBoxLayout(deleted);
  dr->setContentsMargins(0, 0, 0, 0);
  dr->setSpacing(12);
  dr->addWidget(new DictIcon(QStringLiteral("trash.slash")));
  auto* texts = new QVBoxLayout;
  texts->setSpacing(2);
  texts->addWidget(new QLabel(zh("小黑屋")));
  texts->addWidget(caption(zh("查找并恢复通过快捷键删除的用户词条。")));
  dr->addLayout(texts);
  dr->addStretch(1);
  auto* find = new QPushButton(zh("查找与恢复"));
  connect(find, &QPushButton::clicked, this, &DictsView::showDeletedWords);
  dr->addWidget(find);
  deletedRows->addWidget(deleted);
  col->addStretch(1);
  scroll->setWidget(content);
  outer->addWidget(scroll);

  // This row must stay the first item of builtinRows_: rebuild removes everything from index 1 on
  // and leaves index 0 alone.
  builtinRows_->addWidget(new BuiltinMainRow(store_));
  // Five signals in a row lead to one rebuild, because the flag stays set until the timer fires.
  // The delay also lets a checkbox or menu finish its handler before its row is replaced. With
  // this as the context object, the call is dropped if the view is destroyed first.
  connect(&store_, &DictService::changed, this, [this] {
    if (rebuildQueued_) return;
    rebuildQueued_ = true;
    QTimer::singleShot(0, this, [this] {
      // Cleared before the rebuild, so that a change signalled during it queues another and is not
      // lost.
      rebuildQueued_ = false;
      rebuild();
    });
  });
  rebuild();
}

DictsView::~DictsView() = default;

// Runs on each showing and not just the first, so the page asks for fresh data whenever the user
// comes back to it.
void DictsView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  store_.refresh();
  store_.refreshPackStatus();
  store_.checkPackUpdate(true);
}

// An unset chooser and a cancelled one both do nothing. A chosen file is not imported yet: the
// store is asked for a preview, and presentSheets opens the import sheet when there is one.
void DictsView::pickFile() {
  if (auto file = chooser_ ? chooser_() : std::nullopt) store_.previewFile(*file);
}

void DictsView::rebuild() {
  // Everything but the built-in pack row, which follows the store by itself.
  while (builtinRows_->count() > 1) {
    // The later items move down after each removal, so taking index 1 repeatedly empties the list
    // behind the first row.
    auto* item = builtinRows_->takeAt(1);
    if (item->widget()) item->widget()->deleteLater();
    delete item;
  }
  for (const auto& addon : store_.addons()) builtinRows_->addWidget(new AddonRow(store_, addon));
  clear(builtinFooter_);
  if (store_.packError()) builtinFooter_->addWidget(redLine(q(*store_.packError())));
  if (store_.addonError()) builtinFooter_->addWidget(redLine(q(*store_.addonError())));

  clear(importedRows_);
  // clear has just scheduled the old caption for deletion, so the pointer must be dropped even
  // when no new caption follows.
  empty_ = nullptr;
  auto imported = store_.imported();
  if (imported.empty()) {
    empty_ = caption(zh("还没有导入词库。支持 Rime 词库（.dict.yaml）、搜狗细胞词库（.scel）和文本词表（.txt）。"));
    empty_->setWordWrap(true);
    importedRows_->addWidget(empty_);
  }
  for (const auto& d : imported) {
    // The callbacks run when a menu entry is chosen, long after this loop, so each one captures
    // its own copy of d and not a reference into the local list.
    importedRows_->addWidget(new DictRow(
        store_, d,
        [this, d] {
          renameSheet_ = new RenameSheet(d, [this, d](const std::string& name) {
            // An unchanged name is not sent to the store, so confirming the dialog without an edit
            // starts no change.
            if (name != d.name) store_.rename(d, name);
          }, this);
          // The dialog is opened without blocking and deletes itself on closing, so nothing here
          // has to wait for it.
          renameSheet_->setAttribute(Qt::WA_DeleteOnClose);
          renameSheet_->open();
        },
        [this, d] {
          detailsSheet_ = new DictDetailsSheet(d, this);
          detailsSheet_->setAttribute(Qt::WA_DeleteOnClose);
          detailsSheet_->open();
        },
        [this, d] { requestDelete(d); }));
  }
  clear(importedFooter_);
  if (store_.error()) importedFooter_->addWidget(redLine(q(*store_.error())));
  if (auto summary = store_.buildSummary())
    importedFooter_->addWidget(new BuildStatus(store_, q(*summary)));

  // The spinner takes the button's place while the store is busy. When idle, the button is still
  // disabled if no shared data directory is known.
  import_->setVisible(!store_.busy());
  importSpinner_->setVisible(store_.busy());
  import_->setEnabled(!store_.busy() && store_.sharedDataDir().has_value());
  presentSheets();
}

// Brings the two dialogs in line with the store and may be called at any time. If dialog and state
// already agree, nothing happens, so repeated rebuilds do not reopen a sheet or lose what was
// typed in it.
void DictsView::presentSheets() {
  // The import sheet is shown while the store has a preview; a dismissal clears it.
  if (store_.preview() && (!importSheet_ || shownPreviewToken_ != store_.preview()->token)) {
    // A different token means another file was previewed while the sheet was open. The old sheet
    // shows the earlier file's data, so it is replaced and not updated.
    if (importSheet_) importSheet_->deleteLater();
    shownPreviewToken_ = store_.preview()->token;
    importSheet_ = new DictImportSheet(store_, *store_.preview(), this);
    connect(importSheet_, &QDialog::rejected, this, [this] { store_.setPreview(std::nullopt); });
    importSheet_->open();
  } else if (!store_.preview() && importSheet_) {
    // Cut off before deletion, so a late rejected signal from this sheet cannot clear a preview
    // that came after it.
    importSheet_->disconnect(this);
    importSheet_->deleteLater();
    importSheet_ = nullptr;
    shownPreviewToken_.clear();
  }
  // The review sheet is shown while a review is open; a dismissal ends the review.
  if (store_.reviewing() && !reviewSheet_) {
    // The sheet receives the dictionary under review by value, while the entries are read from the
    // store on each refresh.
    reviewSheet_ = new ReadingReviewSheet(store_, *store_.reviewing(), this);
    connect(reviewSheet_, &QDialog::rejected, this, [this] { store_.finishReview(); });
    reviewSheet_->open();
  } else if (!store_.reviewing() && reviewSheet_) {
    // As with the import sheet, the connection goes first, or a late rejection could end a review
    // opened afterwards.
    reviewSheet_->disconnect(this);
    reviewSheet_->deleteLater();
    reviewSheet_ = nullptr;
  }
}

// The cast skips the caption that stands in this layout when nothing has been imported, so the
// result is then empty.
std::vector<DictRow*> DictsView::dictRows() const {
  std::vector<DictRow*> out;
  for (int i = 0; i < importedRows_->count(); ++i)
    if (auto* r = qobject_cast<DictRow*>(importedRows_->itemAt(i)->widget())) out.push_back(r);
  return out;
}

// The first item is the built-in row, which is not an AddonRow and is passed over by the cast.
std::vector<AddonRow*> DictsView::addonRows() const {
  std::vector<AddonRow*> out;
  for (int i = 0; i < builtinRows_->count(); ++i)
    if (auto* r = qobject_cast<AddonRow*>(builtinRows_->itemAt(i)->widget())) out.push_back(r);
  return out;
}

QStringList DictsView::footerTexts() const {
  QStringList out;
  for (QLayout* footer : {static_cast<QLayout*>(builtinFooter_), static_cast<QLayout*>(importedFooter_)})
    for (int i = 0; i < footer->count(); ++i) {
      QWidget* w = footer->itemAt(i)->widget();
      // Labels in the footers come from redLine, so "⚠ abc" becomes "abc".
      if (auto* l = qobject_cast<QLabel*>(w)) out << l->text().mid(2);
      if (auto* b = qobject_cast<BuildStatus*>(w)) out << b->textLabel()->text();
    }
  return out;
}

// A further click does nothing while deletedSheet_ is set, which keeps it to one sheet at a time.
void DictsView::showDeletedWords() {
  if (deletedSheet_) return;
  deletedSheet_ = new DeletedWordsSheet(store_.userDataDir(), this);
  deletedSheet_->setAttribute(Qt::WA_DeleteOnClose);
  deletedSheet_->open();
}

void DictsView::requestDelete(const Dict& dict) {
  // open returns at once, so the dictionary is kept as a copy until the user answers. The rows may
  // be rebuilt in the meantime.
  pendingDelete_ = dict;
  confirm_ = new QDialog(this);
  confirm_->setAttribute(Qt::WA_DeleteOnClose);
  confirm_->setWindowTitle(zh("删除词库“") + q(dict.name) + zh("”？"));
  auto* col = new QVBoxLayout(confirm_);
  auto* title = new QLabel(confirm_->windowTitle());
  title->setObjectName(QStringLiteral("title"));
  col->addWidget(title);
  col->addWidget(new QLabel(zh("只想暂时不用时，关闭开关即可。删除后要用需重新导入原文件。")));
  auto* bar = new QHBoxLayout;
  bar->addStretch(1);
  auto* cancel = new QPushButton(zh("取消"));
  auto* remove = new QPushButton(zh("删除"));
  bar->addWidget(cancel);
  bar->addWidget(remove);
  col->addLayout(bar);
  connect(remove, &QPushButton::clicked, this, [this] { confirmDelete(true); });
  connect(cancel, &QPushButton::clicked, this, [this] { confirmDelete(false); });
  // Covers Escape and the window's close button, which reach neither of the two button handlers.
  connect(confirm_, &QDialog::rejected, this, [this] { pendingDelete_.reset(); });
  confirm_->open();
}

// The removal has to come first, since the next line drops the copy it reads. Closing then rejects
// the dialog, whose handler resets pendingDelete_ once more, with no effect.
void DictsView::confirmDelete(bool destructive) {
  if (destructive && pendingDelete_) store_.remove(*pendingDelete_);
  pendingDelete_.reset();
  if (confirm_) confirm_->close();
}

}  // namespace zavo::settings::dicts

#include "settings/store/settings_store.h"
#include "settings/ui/pages.h"

namespace zavo::settings::dicts {

// Without a settings store the result is a plain DictService, which makeDictsPage does not accept,
// so no dictionary page is made.
std::shared_ptr<DictService> makeDictService(SettingsStore* store) {
  if (!store) return std::make_shared<DictService>();
  return std::make_shared<DictStore>(store->userDataDir(), DictStore::locateSharedData());
}

// Returns null when the context has no service or one that is not a DictStore, so callers must
// check. The view keeps a reference and not a share, so the store has to outlive the page, and the
// page is returned without a parent.
QWidget* makeDictsPage(PageContext& context) {
  auto* store = dynamic_cast<DictStore*>(context.dicts.get());
  return store ? new DictsView(*store) : nullptr;
}

}  // namespace zavo::settings::dicts

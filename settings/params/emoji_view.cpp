/*
 * Shows the mapping list as a card of rows, one of which may be an inline editor, with a status
 * bar below. Clicks and typing go to an EmojiEditModel, which changes the store; the view then
 * throws its rows away and builds them again from the store's list and the model's state. A change
 * signal from the store leads to the same rebuild, so the widgets hold no data of their own that
 * has to be kept in step. Handlers call the model first and rebuild() second.
 */
#include "settings/params/emoji_view.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include "settings/params/page_colors.h"
#include "settings/store/settings_store.h"
#include "settings/ui/widgets.h"

namespace zavo::settings {

namespace {

QString q(const std::string& s) { return QString::fromStdString(s); }

// A row that opens its entry for edit when clicked outside its buttons.
class ClickRow : public QWidget {
 public:
  ClickRow(std::function<void()> onClick, QWidget* parent) : QWidget(parent), onClick_(std::move(onClick)) {}

 protected:
  // Does not call the base class, which would ignore the press and pass it on to the parents.
  // There the filter on content_ would take it as a background tap and settle the edit just
  // opened. The pencil and trash buttons accept their own presses, so those do not arrive here.
  void mousePressEvent(QMouseEvent* e) override {
    if (e->button() == Qt::LeftButton && onClick_) onClick_();
  }

 private:
  std::function<void()> onClick_;
};

QToolButton* iconButton(const QString& glyph, const QString& tip, const QString& name, QWidget* parent) {
  auto* b = new QToolButton(parent);
  b->setText(glyph);
  b->setToolTip(tip);
  // The button shows a bare symbol, so the spoken name has to be given separately.
  b->setAccessibleName(name);
  b->setAutoRaise(true);
  b->setFixedSize(22, 22);
  return b;
}

}  // namespace

EmojiMappingView::EmojiMappingView(SettingsStore& store, bool quarneActive, QWidget* parent)
    : QWidget(parent), store_(store), quarneActive_(quarneActive) {
  setObjectName(QStringLiteral("emojiMapping"));
  // The callback holds `this`; the view owns the model, so the model does not outlive it.
  model_ = std::make_unique<EmojiEditModel>(store_, [this] { dismissFocus(); });
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(0);

  content_ = new QWidget;
  // The filter sees presses on content_ itself and those its children leave unaccepted, such as
  // clicks on labels or empty space.
  content_->installEventFilter(this);
  auto* column = new QVBoxLayout(content_);
  column->setSpacing(14);
  column->setContentsMargins(24, 20, 24, 20);
  auto* header = new QHBoxLayout;
  auto* title = new QLabel(QStringLiteral("我的映射"), content_);
  QFont tf = title->font();
  tf.setBold(true);
  title->setFont(tf);
  count_ = new QLabel(content_);
  count_->setObjectName(QStringLiteral("count"));
  add_ = new QPushButton(QStringLiteral("＋ 添加映射"), content_);
  add_->setAccessibleName(QStringLiteral("添加映射"));
  connect(add_, &QPushButton::clicked, this, [this] {
    model_->addNewMapping();
    rebuild();
  });
  header->addWidget(title);
  header->addSpacing(8);
  header->addWidget(count_);
  header->addStretch();
  header->addWidget(add_);
  column->addLayout(header);

  auto* card = new QFrame(content_);
  card->setObjectName(QStringLiteral("mappingCard"));
  card_ = card;
  auto* cardColumn = new QVBoxLayout(card);
  cardColumn->setContentsMargins(0, 0, 0, 0);
  cardColumn->setSpacing(0);
  auto* columns = new QHBoxLayout;
  columns->setContentsMargins(16, 10, 16, 10);
  auto* keyTitle = new QLabel(QStringLiteral("拼音或词语"), card);
  // 172 is also the width of the key label and the key field in the rows, which keeps the column
  // lined up; change all three together.
  keyTitle->setFixedWidth(172);
  columns->addWidget(keyTitle);
  columns->addWidget(new QLabel(QStringLiteral("自定义候选"), card), 1);
  columns->addSpacing(52);
  cardColumn->addLayout(columns);
  auto* line = new QFrame(card);
  line->setFrameShape(QFrame::HLine);
  cardColumn->addWidget(line);
  rowsHost_ = new QWidget(card);
  rows_ = new QVBoxLayout(rowsHost_);
  rows_->setContentsMargins(0, 0, 0, 0);
  rows_->setSpacing(0);
  cardColumn->addWidget(rowsHost_);
  empty_ = new QLabel(QStringLiteral("还没有自定义映射，点击右上角“添加映射”创建。"), card);
  empty_->setAlignment(Qt::AlignCenter);
  // Room for the text plus 28 above and 28 below, as the label is centred.
  empty_->setMinimumHeight(28 * 2 + empty_->sizeHint().height());
  cardColumn->addWidget(empty_);
  column->addWidget(card);
  auto* hint = new QLabel(QStringLiteral("纯字母按拼音匹配，其他内容按候选词匹配。多个候选以空格分隔。"), content_);
  hint->setContentsMargins(2, 0, 0, 0);
  column->addWidget(hint);
  column->addStretch();

  auto* area = new QScrollArea(this);
  // Lets content_ follow the width of the viewport; with the horizontal bar switched off, wider
  // content could not be scrolled to.
  area->setWidgetResizable(true);
  area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  area->setFrameShape(QFrame::NoFrame);
  // content_ was made without a parent, and the scroll area takes ownership of it here.
  area->setWidget(content_);
  outer->addWidget(area, 1);
  auto* divider = new QFrame(this);
  divider->setFrameShape(QFrame::HLine);
  outer->addWidget(divider);

  auto* bar = new QHBoxLayout;
  bar->setContentsMargins(24, 12, 24, 12);
  bar->setSpacing(6);
  statusIcon_ = new QLabel(this);
  status_ = new QLabel(this);
  status_->setObjectName(QStringLiteral("status"));
  more_ = new QToolButton(this);
  more_->setText(QStringLiteral("…"));
  more_->setAccessibleName(QStringLiteral("更多操作"));
  more_->setPopupMode(QToolButton::InstantPopup);
  auto* menu = new QMenu(more_);
  menu->addAction(QStringLiteral("重新读取"), this, [this] {
    model_->reload();
    rebuild();
  });
  more_->setMenu(menu);
  bar->addWidget(statusIcon_);
  bar->addWidget(status_);
  bar->addStretch();
  bar->addWidget(more_);
  outer->addLayout(bar);

  // A changed list needs new rows, unless rebuild() is already at work, which would otherwise be
  // entered a second time. A changed error text touches the status line alone, so an open editor
  // keeps its focus and cursor.
  connect(&store_, &SettingsStore::changed, this, [this](const QString& p) {
    if (p == QLatin1String("emojiEntries")) {
      if (!rebuilding_) rebuild();
    } else if (p == QLatin1String("emojiErrorText")) {
      refreshStatus();
    }
  });
  // Both calls come last, since they use the card, the row layout and the labels made above.
  applyStyles();
  rebuild();
}

// Colours are written into the style sheet as text, so they do not follow the palette by
// themselves. The selector names the card, which keeps the border and the round corners off the
// widgets inside it.
void EmojiMappingView::applyStyles() {
  card_->setStyleSheet(QStringLiteral("#mappingCard { background: %1; border: 1px solid %2; border-radius: 12px; }")
                           .arg(PageColors::css(PageColors::cardSurface(palette(), quarneActive_)),
                                PageColors::css(PageColors::withAlpha(palette().color(QPalette::WindowText), 0.08))));
}

void EmojiMappingView::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  // The check on card_ covers a palette change that arrives before the card is made.
  if (event->type() == QEvent::PaletteChange && card_) applyStyles();
}

void EmojiMappingView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // May re-read the list, so the rows are built again afterwards to carry the current ids.
  model_->pageShown();
  rebuild();
}

bool EmojiMappingView::eventFilter(QObject* watched, QEvent* event) {
  // The press is noticed but not consumed: the base class gets to answer, and the event goes on as
  // usual.
  if (watched == content_ && event->type() == QEvent::MouseButtonPress) backgroundTap();
  return QWidget::eventFilter(watched, event);
}

void EmojiMappingView::backgroundTap() {
  model_->handleBackgroundTap();
  rebuild();
}

void EmojiMappingView::dismissFocus() {
  if (QWidget* w = window()) NoInitialFocus::clearTextFocus(w);
}

QWidget* EmojiMappingView::displayRow(const SettingsBridge::EmojiEntry& entry) {
  // Copied, because `entry` refers into the store's list, which may have been replaced by the time
  // a click arrives.
  QUuid id = entry.id;
  auto* row = new ClickRow([this, id] {
    model_->beginEdit(id);
    rebuild();
  }, rowsHost_);
  row->setObjectName(QStringLiteral("displayRow"));
  auto* h = new QHBoxLayout(row);
  h->setContentsMargins(16, 11, 16, 11);
  h->setSpacing(12);
  auto* key = new QLabel(q(entry.key), row);
  key->setObjectName(QStringLiteral("key"));
  key->setFixedWidth(172);
  h->addWidget(key);
  auto* arrow = new QLabel(QStringLiteral("→"), row);
  h->addWidget(arrow);
  auto* cands = new QLabel(q(entry.candidates), row);
  cands->setObjectName(QStringLiteral("candidates"));
  h->addWidget(cands, 1);
  // The key is part of the spoken name, so that the same button in different rows can be told
  // apart.
  auto* pencil = iconButton(QStringLiteral("✎"), QStringLiteral("编辑此项"), QStringLiteral("编辑 ") + q(entry.key), row);
  connect(pencil, &QToolButton::clicked, this, [this, id] {
    model_->beginEdit(id);
    rebuild();
  });
  auto* trash = iconButton(QStringLiteral("🗑"), QStringLiteral("删除此项"), QStringLiteral("删除 ") + q(entry.key), row);
  trash->setObjectName(QStringLiteral("delete"));
  connect(trash, &QToolButton::clicked, this, [this, id] {
    model_->deleteEntry(id);
    rebuild();
  });
  h->addWidget(pencil);
  h->addWidget(trash);
  return row;
}

// Fills the fields from the model and not from the entry, so text typed but not yet saved survives
// a rebuild in the middle of an edit.
QWidget* EmojiMappingView::inlineEditRow(const SettingsBridge::EmojiEntry&) {
  auto* row = new QWidget(rowsHost_);
  row->setObjectName(QStringLiteral("editRow"));
  auto* h = new QHBoxLayout(row);
  h->setContentsMargins(16, 8, 16, 8);
  h->setSpacing(12);
  keyField_ = new QLineEdit(q(model_->editKey()), row);
  keyField_->setPlaceholderText(QStringLiteral("拼音或词"));
  keyField_->setFixedWidth(172);
  candidatesField_ = new QLineEdit(q(model_->editCandidates()), row);
  candidatesField_->setPlaceholderText(QStringLiteral("多个候选以空格分隔"));
  check_ = new QPushButton(QStringLiteral("✓"), row);
  check_->setToolTip(QStringLiteral("保存"));
  check_->setAccessibleName(QStringLiteral("保存修改"));
  check_->setFlat(true);
  check_->setFixedSize(22, 22);
  auto* cancel = iconButton(QStringLiteral("✕"), QStringLiteral("取消"), QStringLiteral("取消编辑"), row);
  // The lambdas hold these local pointers because rebuild() clears the members or points them at
  // the fields of a newer row.
  QLineEdit* key = keyField_;
  QLineEdit* cands = candidatesField_;
  QPushButton* check = check_;
  auto sync = [this, check] { check->setEnabled(model_->canSave()); };
  connect(key, &QLineEdit::textChanged, row, [this, key, sync](const QString& t) {
    model_->setEditKey(t.toStdString());
    // The model drops line breaks, and the field is set back to what it kept: "a", a line break
    // and "b" become "ab". setText() raises textChanged once more, but then both texts agree and
    // it stops.
    if (key->text() != q(model_->editKey())) key->setText(q(model_->editKey()));
    sync();
  });
  connect(cands, &QLineEdit::textChanged, row, [this, cands, sync](const QString& t) {
    model_->setEditCandidates(t.toStdString());
    if (cands->text() != q(model_->editCandidates())) cands->setText(q(model_->editCandidates()));
    sync();
  });
  auto commit = [this] {
    // Return on a half-filled row does nothing and leaves it open. Without this check commitEdit()
    // would take the blank field as a cancel and remove a new draft.
    if (!model_->canSave()) return;
    model_->commitEdit();
    rebuild();
  };
  // With `row` as the context object, these connections end when the row is deleted.
  connect(key, &QLineEdit::returnPressed, row, commit);
  connect(cands, &QLineEdit::returnPressed, row, commit);
  connect(check, &QPushButton::clicked, row, commit);
  connect(cancel, &QToolButton::clicked, this, [this] {
    model_->cancelEdit();
    rebuild();
  });
  h->addWidget(keyField_);
  h->addWidget(new QLabel(QStringLiteral("→"), row));
  h->addWidget(candidatesField_, 1);
  h->addWidget(check_);
  h->addWidget(cancel);
  // Sets the first state of the save button, as textChanged has not fired yet: a new draft starts
  // with it disabled.
  sync();
  return row;
}

void EmojiMappingView::rebuild() {
  rebuilding_ = true;
  // Cleared before the old rows go, since these members point into them; inlineEditRow() sets them
  // again if a row is in edit.
  keyField_ = candidatesField_ = nullptr;
  check_ = nullptr;
  // takeAt() hands over the layout item, which has to be deleted here. That does not delete the
  // widget it holds, so the widget is dealt with separately.
  while (QLayoutItem* item = rows_->takeAt(0)) {
    if (QWidget* w = item->widget()) {
      w->hide();
      w->setParent(nullptr);  // off the list at once; deleted once its own slot returned
      w->deleteLater();
    }
    delete item;
  }
  const auto& entries = store_.emojiEntries();
  for (size_t i = 0; i < entries.size(); ++i) {
    const auto& e = entries[i];
    bool editing = model_->editingId() && *model_->editingId() == e.id;
    QWidget* row = editing ? inlineEditRow(e) : displayRow(e);
    rows_->addWidget(row);
    // A child made after its parent became visible stays hidden until it is shown.
    row->show();
    // Lines go between rows and not after the last: three rows get two.
    if (i + 1 < entries.size()) {
      auto* divider = new QFrame(rowsHost_);
      divider->setObjectName(QStringLiteral("rowDivider"));
      divider->setFrameShape(QFrame::HLine);
      divider->setContentsMargins(16, 0, 0, 0);
      rows_->addWidget(divider);
      divider->show();
    }
  }
  empty_->setVisible(entries.empty());
  // The count is that of the store's list, so a new draft is included before it is saved, and
  // adding to an empty list shows 1 at once.
  count_->setText(QStringLiteral("%1 项").arg(entries.size()));
  refreshStatus();
  rebuilding_ = false;
}

void EmojiMappingView::refreshStatus() {
  status_->setText(q(model_->statusText()));
  bool error = model_->statusIsError();
  // Same order as in statusText(), error first, then editing, then saved, so that symbol and text
  // agree.
  statusIcon_->setText(error ? QStringLiteral("⚠") : model_->editingId() ? QStringLiteral("✎") : QStringLiteral("✓"));
  // The grey is taken from the palette at the time of the call and keeps that value until the next
  // refresh.
  QString color = error ? PageColors::css(PageColors::red()) : PageColors::css(PageColors::secondary(palette()));
  status_->setStyleSheet(QStringLiteral("color: %1;").arg(color));
  statusIcon_->setStyleSheet(QStringLiteral("color: %1;").arg(color));
}

}  // namespace zavo::settings

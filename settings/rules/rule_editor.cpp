/*
 * Shows a modal sheet for editing one rule, with draggable blocks that stand for its formula.
 * draft_ is the state that counts: handlers copy it, change the copy and pass it to setDraft(),
 * which checks the whole rule set and then redraws through refresh(). The formula strip is not
 * part of refresh(), so code that changes tokens must call rebuildStrip() or updateStripOrder()
 * after setDraft(). syncing_ marks values the sheet writes itself, so that their signals are not
 * taken for user input. Saving hands draft_ to a callback and is possible only after a check that
 * passed.
 */
#include "settings/rules/rule_editor.h"

#include <QApplication>
#include <QCheckBox>
#include <QDrag>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QTimer>
#include <QVBoxLayout>

#include "settings/rules/workshop_palette.h"
#include "settings/ui/widgets.h"

namespace zavo::settings {

namespace {

QString q(const std::string& s) { return QString::fromStdString(s); }

QLabel* label(const QString& text, QWidget* parent, bool medium = false) {
  auto* l = new QLabel(text, parent);
  if (medium) {
    QFont f = l->font();
    f.setWeight(QFont::Medium);
    l->setFont(f);
  }
  return l;
}

QLabel* caption(const QString& text, QWidget* parent) {
  auto* l = new QLabel(text, parent);
  l->setWordWrap(true);
  l->setStyleSheet(QStringLiteral("color: %1; font-size: 11px;").arg(PageColors::css(PageColors::secondary(l->palette()))));
  return l;
}

// A one-line field: a pasted line break is dropped, it would break the rules file.
QLineEdit* oneLine(const QString& placeholder, QWidget* parent) {
  auto* e = new QLineEdit(parent);
  e->setPlaceholderText(placeholder);
  // setText() emits textChanged again with the clean text, and that nested pass finds nothing to
  // remove and ends. The outer emission then goes on to handlers connected later with the original
  // text, which is why those drop line breaks on their own as well.
  QObject::connect(e, &QLineEdit::textChanged, e, [e](const QString& t) {
    if (t.contains(u'\n') || t.contains(u'\r')) {
      QString clean = t;
      clean.remove(u'\n').remove(u'\r');
      e->setText(clean);
    }
  });
  return e;
}

}  // namespace

// ---- token blocks

bool TokenDropDelegate::dropEntered() {
  // Reorders while the block is still hovering, not at the drop. With no drag recorded, or over
  // the dragged block itself, it reports false and the caller leaves the draft alone.
  if (!dragging || dragging->id == target.id) return false;
  return moveToken(tokens, dragging->id, target.id);
}

// The order was already changed by dropEntered(); the drop just ends the drag by clearing
// dragging.
bool TokenDropDelegate::performDrop() {
  dragging.reset();
  return true;
}

// onRemove has to be callable, since it runs without a test, while the three drag callbacks may be
// empty. The body reads token_ because the parameter has been moved from.
DraggableTokenBlock::DraggableTokenBlock(FormulaTokenItem token, std::function<void()> onRemove,
                                         std::function<void()> onDragStart,
                                         std::function<void()> onEnter, std::function<void()> onDrop,
                                         QWidget* parent)
    : QFrame(parent), token_(std::move(token)), onDragStart_(std::move(onDragStart)),
      onEnter_(std::move(onEnter)), onDrop_(std::move(onDrop)) {
  setObjectName(QStringLiteral("tokenBlock"));
  setAcceptDrops(true);
  QColor text, fill;
  switch (token_.kind) {
    case FormulaTokenItem::Kind::var1:
      text = WorkshopPalette::brandPurple(palette());
      fill = WorkshopPalette::softPurpleStrongBg(palette());
      break;
    case FormulaTokenItem::Kind::var2:
      text = WorkshopPalette::softBlueText();
      fill = WorkshopPalette::softBlueBg();
      break;
    case FormulaTokenItem::Kind::literal:
      text = palette().color(QPalette::WindowText);
      fill = PageColors::withAlpha(text, 0.08);
      break;
  }
  // The #tokenBlock selector keeps the fill off the label and the button inside.
  setStyleSheet(QStringLiteral("#tokenBlock { background: %1; border-radius: 7px; }").arg(PageColors::css(fill)));
  auto* h = new QHBoxLayout(this);
  h->setContentsMargins(9, 4, 9, 4);
  h->setSpacing(5);
  auto* l = new QLabel(q(token_.label()), this);
  l->setObjectName(QStringLiteral("tokenLabel"));
  l->setStyleSheet(QStringLiteral("color: %1; font-weight: 600;").arg(PageColors::css(text)));
  remove_ = new QPushButton(QStringLiteral("×"), this);
  remove_->setFlat(true);
  remove_->setFixedSize(16, 16);
  remove_->setAccessibleName(QStringLiteral("移除 ") + q(token_.label()));
  remove_->setStyleSheet(QStringLiteral("color: %1;").arg(PageColors::css(PageColors::withAlpha(text, 0.65))));
  connect(remove_, &QPushButton::clicked, this, [onRemove] { onRemove(); });
  h->addWidget(l);
  h->addWidget(remove_);
}

void DraggableTokenBlock::mousePressEvent(QMouseEvent* e) {
  pressAt_ = e->position().toPoint();
  QFrame::mousePressEvent(e);
}

void DraggableTokenBlock::mouseMoveEvent(QMouseEvent* e) {
  // A press becomes a drag only once the pointer has moved the platform's start distance away from
  // pressAt_, so a slightly shaky click starts nothing.
  if (!(e->buttons() & Qt::LeftButton) ||
      (e->position().toPoint() - pressAt_).manhattanLength() < QApplication::startDragDistance()) {
    return;
  }
  // Must come before exec(), which runs its own event loop until the drop: the enter events of
  // other blocks arrive inside that call and already need to know which token is moving.
  if (onDragStart_) onDragStart_();
  auto* drag = new QDrag(this);
  auto* mime = new QMimeData;
  // Having text is what makes dragEnterEvent() accept the drag. Which token moves is taken from
  // the sheet's dragging_, not from this id.
  mime->setText(token_.id.toString(QUuid::WithoutBraces));
  drag->setMimeData(mime);
  drag->exec(Qt::MoveAction);
}

void DraggableTokenBlock::dragEnterEvent(QDragEnterEvent* e) {
  if (!e->mimeData()->hasText()) return;
  // Qt delivers dropEvent() only if the drag was accepted on its way in.
  e->acceptProposedAction();
  if (onEnter_) onEnter_();
}

void DraggableTokenBlock::dropEvent(QDropEvent* e) {
  e->acceptProposedAction();
  if (onDrop_) onDrop_();
}

// ---- the sheet

RuleEditorSheet::RuleEditorSheet(WorkshopRule draft, std::vector<WorkshopRule> existingRules,
                                 bool isNew, std::function<void(const WorkshopRule&)> onSave,
                                 std::function<void()> onCancel, QWidget* parent)
    : QDialog(parent), draft_(std::move(draft)), existing_(std::move(existingRules)), isNew_(isNew),
      onSave_(std::move(onSave)), onCancel_(std::move(onCancel)) {
  setObjectName(QStringLiteral("ruleEditor"));
  setModal(true);
  setFixedWidth(540);
  // Has to be ready before buildWordSet(), which fills its editor from it.
  bulkText_ = zavo::settings::wordSetBulkText(draft_.setEntries);
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(0);

  auto* header = new QHBoxLayout;
  header->setContentsMargins(20, 14, 20, 14);
  auto* title = label(isNew_ ? QStringLiteral("新建规则") : QStringLiteral("编辑规则"), this);
  QFont tf = title->font();
  tf.setBold(true);
  title->setFont(tf);
  header->addWidget(title);
  header->addStretch();
  auto* kind = caption(q(rawValue(draft_.mode)), this);
  kind->setObjectName(QStringLiteral("modeName"));
  header->addWidget(kind);
  outer->addLayout(header);
  auto* d1 = new QFrame(this);
  d1->setFrameShape(QFrame::HLine);
  outer->addWidget(d1);

  auto* body = new QVBoxLayout;
  body->setContentsMargins(20, 16, 20, 16);
  body->setSpacing(14);
  auto* nameRow = new QHBoxLayout;
  nameRow->setSpacing(12);
  nameRow->addWidget(label(QStringLiteral("规则名称"), this, true));
  name_ = oneLine(QStringLiteral("选填，便于识别"), this);
  // The text is set before the handler is connected, so opening a rule does not count as an edit.
  // The alias and word-set fields keep the same order.
  name_->setText(q(draft_.name));
  connect(name_, &QLineEdit::textChanged, this, [this](const QString& t) {
    if (syncing_) return;
    WorkshopRule r = draft_;
    r.name = dropLineBreaks(t.toStdString());
    setDraft(r);
  });
  nameRow->addWidget(name_);
  body->addLayout(nameRow);
  // The mode is read while building, and widgets of the other modes are not created; refresh()
  // tests those pointers before it uses them.
  if (draft_.mode == FormulaRuleMode::alias) {
    body->addWidget(buildAliasFields());
  } else {
    body->addWidget(buildFormulaBuilder());
    if (draft_.mode == FormulaRuleMode::wordSet) body->addWidget(buildWordSet());
  }
  body->addWidget(buildPreview());
  outer->addLayout(body);

  auto* d2 = new QFrame(this);
  d2->setFrameShape(QFrame::HLine);
  outer->addWidget(d2);
  auto* footer = new QHBoxLayout;
  footer->setContentsMargins(20, 12, 20, 12);
  auto* cancel = new QPushButton(QStringLiteral("取消"), this);
  // Without this a focused Cancel button would take the Enter key over from the default Save
  // button.
  cancel->setAutoDefault(false);
  connect(cancel, &QPushButton::clicked, this, &RuleEditorSheet::reject);
  save_ = new QPushButton(isNew_ ? QStringLiteral("创建规则") : QStringLiteral("保存修改"), this);
  save_->setDefault(true);
  // Stays off until the check at the end of the constructor has judged the draft.
  save_->setEnabled(false);
  connect(save_, &QPushButton::clicked, this, [this] {
    if (!save_->isEnabled()) return;
    // Passes the current draft out; this handler does not close the sheet.
    if (onSave_) onSave_(draft_);
  });
  footer->addWidget(cancel);
  footer->addStretch();
  footer->addWidget(save_);
  outer->addLayout(footer);

  // Comes last because refresh() fills widgets that the build functions and the footer create.
  runValidation();
  refresh();
}

// Cancel and the Escape key both end here, and QDialog also calls it when a visible dialog is
// closed, so onCancel_ hears of those ways out too. The callback runs before the dialog is hidden.
void RuleEditorSheet::reject() {
  if (onCancel_) onCancel_();
  QDialog::reject();
}

void RuleEditorSheet::showEvent(QShowEvent* e) {
  QDialog::showEvent(e);
  runValidation();
  refresh();
  clearInitialFocus();
}

void RuleEditorSheet::mousePressEvent(QMouseEvent* e) {
  // A click on the sheet's background ends text editing.
  dismissFocus();
  QDialog::mousePressEvent(e);
}

// An equal rule returns early, which saves a full check. Validation has to precede refresh(),
// which reads validation_ for the messages and the Save button.
void RuleEditorSheet::setDraft(WorkshopRule rule) {
  if (rule == draft_) return;
  draft_ = std::move(rule);
  runValidation();
  refresh();
}

// Checks the draft together with the other rules, so the result is for the set as it would be
// after saving. If the check throws, validation_ is emptied, and refresh() then shows no messages
// and keeps Save off.
void RuleEditorSheet::runValidation() {
  std::string text = WorkshopCodec::serialize(rulesWithDraft(existing_, draft_, isNew_));
  try {
    validation_ = SettingsBridge::validateFormulaYaml(text);
  } catch (const std::exception&) {
    validation_.reset();
  }
}

void RuleEditorSheet::dismissFocus() {
  // Covers the active window too, which may be a different one from the sheet.
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (w->isVisible() && (w == this || w == QApplication::activeWindow())) NoInitialFocus::clearTextFocus(w);
  }
  // Reaches the sheet even when the loop passes over it, as it does while the sheet is not visible
  // or is not a top-level window.
  NoInitialFocus::clearTextFocus(this);
}

void RuleEditorSheet::clearInitialFocus() {
  // The window focuses its first line edit once it is shown; take it off now and once more.
  dismissFocus();
  // The timer is tied to this, so it is dropped if the sheet is destroyed within the 80 ms.
  QTimer::singleShot(80, this, [this] { dismissFocus(); });
}

QWidget* RuleEditorSheet::buildFormulaBuilder() {
  auto* box = new QWidget(this);
  auto* v = new QVBoxLayout(box);
  v->setContentsMargins(0, 0, 0, 0);
  v->setSpacing(8);
  auto* titleRow = new QHBoxLayout;
  titleRow->addWidget(label(QStringLiteral("构词公式"), box, true));
  titleRow->addStretch();
  for (const auto& preset : formulaPresets()) {
    auto* chip = new QPushButton(q(preset.chip), box);
    chip->setObjectName(QStringLiteral("presetChip"));
    chip->setFlat(true);
    auto make = preset.tokens;
    connect(chip, &QPushButton::clicked, this, [this, make] {
      dismissFocus();
      WorkshopRule r = draft_;
      // Replaces the whole formula, including tokens the user had put together.
      r.tokens = make();
      setDraft(r);
      rebuildStrip();
    });
    chips_.push_back(chip);
    titleRow->addWidget(chip);
  }
  v->addLayout(titleRow);

  auto* area = new QScrollArea(box);
  area->setObjectName(QStringLiteral("tokenStripArea"));
  area->setMinimumHeight(42);
  area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  area->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  area->setWidgetResizable(true);
  // Created without a parent; the scroll area takes ownership in setWidget().
  strip_ = new QWidget;
  strip_->setObjectName(QStringLiteral("tokenStrip"));
  stripLayout_ = new QHBoxLayout(strip_);
  stripLayout_->setContentsMargins(10, 7, 10, 7);
  stripLayout_->setSpacing(6);
  area->setWidget(strip_);
  v->addWidget(area);
  // Placed after stripLayout_ is set, because without a layout the call returns at once.
  rebuildStrip();

  auto* add = new QHBoxLayout;
  add->setSpacing(7);
  addA_ = new QPushButton(QStringLiteral("+ A"), box);
  addB_ = new QPushButton(QStringLiteral("+ B"), box);
  addA_->setStyleSheet(QStringLiteral("color: %1; background: %2; font-weight: 600; border-radius: 6px; padding: 4px 9px;")
                           .arg(PageColors::css(WorkshopPalette::brandPurple(palette())),
                                PageColors::css(WorkshopPalette::softPurpleBg(palette()))));
  addB_->setStyleSheet(QStringLiteral("color: %1; background: %2; font-weight: 600; border-radius: 6px; padding: 4px 9px;")
                           .arg(PageColors::css(WorkshopPalette::softBlueText()),
                                PageColors::css(WorkshopPalette::softBlueBg())));
  for (auto [button, var] : {std::pair{addA_, 1}, std::pair{addB_, 2}}) {
    button->setAutoDefault(false);
    connect(button, &QPushButton::clicked, this, [this, var] {
      dismissFocus();
      WorkshopRule r = draft_;
      r.tokens.push_back(var == 1 ? FormulaTokenItem::var1() : FormulaTokenItem::var2());
      setDraft(r);
      rebuildStrip();
    });
  }
  litText_ = oneLine(QStringLiteral("固定文字"), box);
  litPinyin_ = oneLine(QStringLiteral("读音"), box);
  litPinyin_->setFixedWidth(84);
  insert_ = new QPushButton(QStringLiteral("插入"), box);
  insert_->setAutoDefault(false);
  // Typing goes through composer_, which may change the other field too: new text brings a new
  // automatic reading unless one was typed by hand. syncLiteralFields() then shows the composer's
  // state in both fields.
  connect(litText_, &QLineEdit::textChanged, this, [this](const QString& t) {
    if (syncing_) return;
    composer_.setText(t.toStdString());
    syncLiteralFields();
  });
  connect(litPinyin_, &QLineEdit::textChanged, this, [this](const QString& t) {
    if (syncing_) return;
    composer_.setPinyin(t.toStdString());
    syncLiteralFields();
  });
  connect(insert_, &QPushButton::clicked, this, [this] {
    auto token = composer_.take();
    // An empty result leaves the fields and the formula as they were. After a successful take()
    // the composer is empty, so syncLiteralFields() clears both fields.
    if (!token) return;
    WorkshopRule r = draft_;
    r.tokens.push_back(*token);
    syncLiteralFields();
    setDraft(r);
    rebuildStrip();
  });
  add->addWidget(addA_);
  add->addWidget(addB_);
  add->addWidget(litText_, 1);
  add->addWidget(litPinyin_);
  add->addWidget(insert_);
  v->addLayout(add);
  v->addWidget(caption(QStringLiteral("A、B 分别代表原词的第一、第二个字，支持拖动排序。"), box));
  syncLiteralFields();
  return box;
}

void RuleEditorSheet::syncLiteralFields() {
  // Writing a field emits textChanged at once, so the flag has to be up around both writes, or the
  // handlers would treat them as typing and call back into this method.
  syncing_ = true;
  // An equal text is not written again because setText() moves the cursor to the end, which would
  // disturb typing in the middle of a word.
  if (litText_->text() != q(composer_.text)) litText_->setText(q(composer_.text));
  if (litPinyin_->text() != q(composer_.pinyin)) litPinyin_->setText(q(composer_.pinyin));
  syncing_ = false;
  insert_->setEnabled(composer_.canInsert());
}

// Discards the blocks and builds new ones from draft_.tokens. Not for use during a drag, when
// QDrag::exec() is still running inside one of the blocks; updateStripOrder() serves that case.
void RuleEditorSheet::rebuildStrip() {
  if (!stripLayout_) return;
  while (QLayoutItem* item = stripLayout_->takeAt(0)) {
    if (QWidget* w = item->widget()) {
      w->hide();
      w->setParent(nullptr);  // off the list at once; deleted once its own slot returned
      w->deleteLater();
    }
    delete item;
  }
  if (draft_.tokens.empty()) {
    auto* l = new QLabel(QStringLiteral("点击下方 + A、+ B 或插入固定文字拼装公式"), strip_);
    l->setObjectName(QStringLiteral("stripPlaceholder"));
    l->setStyleSheet(QStringLiteral("color: %1;").arg(PageColors::css(PageColors::tertiary(palette()))));
    stripLayout_->addWidget(l);
  }
  for (const auto& token : draft_.tokens) {
    QUuid id = token.id;
    auto* block = new DraggableTokenBlock(
        token,
        [this, id] {
          WorkshopRule r = draft_;
          // Matches by id because tokens can look alike: A里AB holds two A tokens, and just the
          // clicked one may go.
          std::erase_if(r.tokens, [&](const auto& t) { return t.id == id; });
          setDraft(r);
          // The click comes from a button inside the block to be removed, so the rebuild waits
          // until the click has been handled.
          QTimer::singleShot(0, this, [this] { rebuildStrip(); });
        },
        [this, token] { dragging_ = token; },
        [this, token] {
          // token is the block being entered and dragging_ the one on the move. The draft takes
          // the new order while the mouse button is still down.
          WorkshopRule r = draft_;
          TokenDropDelegate drop{token, r.tokens, dragging_};
          if (drop.dropEntered()) {
            setDraft(r);
            updateStripOrder();
          }
        },
        [this, token] {
          WorkshopRule r = draft_;
          // The copy r is discarded: the draft got its order from the last enter, and the call
          // matters for ending the drag.
          TokenDropDelegate{token, r.tokens, dragging_}.performDrop();
        },
        strip_);
    stripLayout_->addWidget(block);
  }
  stripLayout_->addStretch();
}

void RuleEditorSheet::updateStripOrder() {
  // Reorders the blocks in place: the one being dragged must outlive the drag.
  std::vector<DraggableTokenBlock*> blocks;
  for (int i = 0; i < stripLayout_->count(); ++i) {
    // The stretch has no widget, so the cast gives null and it is not collected.
    if (auto* b = qobject_cast<DraggableTokenBlock*>(stripLayout_->itemAt(i)->widget())) blocks.push_back(b);
  }
  // Takes the blocks out of the layout but not out of the strip, so they stay alive. The stretch
  // remains, and inserting at 0, 1, 2 and so on keeps it last.
  for (auto* b : blocks) stripLayout_->removeWidget(b);
  int at = 0;
  for (const auto& t : draft_.tokens) {
    for (auto* b : blocks) {
      if (b->token().id == t.id) stripLayout_->insertWidget(at++, b);
    }
  }
}

QWidget* RuleEditorSheet::buildWordSet() {
  auto* box = new QWidget(this);
  auto* v = new QVBoxLayout(box);
  v->setContentsMargins(0, 0, 0, 0);
  v->setSpacing(6);
  v->addWidget(label(QStringLiteral("应用词集"), box, true));
  bulk_ = new QPlainTextEdit(box);
  bulk_->setObjectName(QStringLiteral("wordSetEditor"));
  bulk_->setFixedHeight(72);
  bulk_->setPlaceholderText(QStringLiteral("输入词语，空格或换行分隔（自动识别拼音，多音字可在行内词后附拼音）"));
  bulk_->setPlainText(q(bulkText_));
  // Parses the whole text again on a change and does not write it back, so separators and a
  // half-typed reading stay as the user entered them.
  connect(bulk_, &QPlainTextEdit::textChanged, this, [this] {
    bulkText_ = bulk_->toPlainText().toStdString();
    WorkshopRule r = draft_;
    r.setEntries = wordSetEntriesFromText(bulkText_);
    setDraft(r);
  });
  v->addWidget(bulk_);
  return box;
}

QWidget* RuleEditorSheet::buildAliasFields() {
  auto* box = new QWidget(this);
  auto* v = new QVBoxLayout(box);
  v->setContentsMargins(0, 0, 0, 0);
  v->setSpacing(10);
  auto* out = new QHBoxLayout;
  out->setSpacing(12);
  out->addWidget(label(QStringLiteral("输出文字"), box, true));
  surface_ = oneLine(QStringLiteral("输入想要的文字"), box);
  surface_->setText(q(draft_.aliasSurface));
  // No syncing_ test is needed here because refresh() does not write the alias fields.
  connect(surface_, &QLineEdit::textChanged, this, [this](const QString& t) {
    WorkshopRule r = draft_;
    r.aliasSurface = dropLineBreaks(t.toStdString());
    setDraft(r);
  });
  out->addWidget(surface_);
  v->addLayout(out);
  auto* spell = new QHBoxLayout;
  spell->setSpacing(12);
  spell->addWidget(label(QStringLiteral("对应拼音"), box, true));
  spelling_ = oneLine(QStringLiteral("输入空格分隔的拼音"), box);
  spelling_->setText(q(draft_.aliasSpelling));
  connect(spelling_, &QLineEdit::textChanged, this, [this](const QString& t) {
    WorkshopRule r = draft_;
    r.aliasSpelling = dropLineBreaks(t.toStdString());
    setDraft(r);
  });
  spell->addWidget(spelling_);
  v->addLayout(spell);
  auto* cap = caption(QStringLiteral("音节之间使用空格分隔。"), box);
  cap->setContentsMargins(68, 0, 0, 0);
  v->addWidget(cap);
  return box;
}

// Builds the lower part to suit the mode: an alias shows its own source, while the other modes
// take a trial word and add the checkbox for the original meaning. The labels for source, result
// and explanation start empty, and refresh() fills them.
QWidget* RuleEditorSheet::buildPreview() {
  auto* box = new QWidget(this);
  auto* v = new QVBoxLayout(box);
  v->setContentsMargins(0, 0, 0, 0);
  v->setSpacing(10);
  auto* strip = new QFrame(box);
  strip->setObjectName(QStringLiteral("previewStrip"));
  strip->setMinimumHeight(42);
  strip->setStyleSheet(QStringLiteral("#previewStrip { background: %1; border-radius: 8px; }")
                           .arg(PageColors::css(WorkshopPalette::previewStripBg(palette()))));
  auto* h = new QHBoxLayout(strip);
  h->setContentsMargins(12, 8, 12, 8);
  h->setSpacing(10);
  QString accent = PageColors::css(PageColors::withAlpha(WorkshopPalette::brandPurple(palette()), 0.88));
  auto* eye = new QLabel(QStringLiteral("👁 预览"), strip);
  eye->setStyleSheet(QStringLiteral("color: %1; font-weight: 500;").arg(accent));
  h->addWidget(eye);
  if (draft_.mode == FormulaRuleMode::alias) {
    source_ = new QLabel(strip);
    source_->setObjectName(QStringLiteral("previewSource"));
    h->addWidget(source_);
  } else {
    sample_ = new QLineEdit(strip);
    sample_->setFixedWidth(100);
    sample_->setPlaceholderText(draft_.mode == FormulaRuleMode::inverse ? QStringLiteral("输入二字词")
                                                                       : QStringLiteral("输入试打词"));
    connect(sample_, &QLineEdit::textChanged, this, [this](const QString& t) {
      sampleWord_ = t.toStdString();
      refresh();  // the trial word is the sheet's own; the rule and its check stay
    });
    h->addWidget(sample_);
  }
  auto* arrow = new QLabel(QStringLiteral("→"), strip);
  arrow->setStyleSheet(QStringLiteral("color: %1;").arg(
      PageColors::css(PageColors::withAlpha(WorkshopPalette::brandPurple(palette()), 0.5))));
  h->addWidget(arrow);
  result_ = new QLabel(strip);
  result_->setObjectName(QStringLiteral("previewResult"));
  h->addWidget(result_);
  h->addStretch();
  v->addWidget(strip);

  if (draft_.mode != FormulaRuleMode::alias) {
    auto* sem = new QVBoxLayout;
    sem->setSpacing(3);
    restore_ = new QCheckBox(QStringLiteral("保留原词语义"), box);
    restore_->setChecked(draft_.restoreContext);
    connect(restore_, &QCheckBox::toggled, this, [this](bool on) {
      // toggled also fires for the setChecked() call in refresh(), which must not count as a
      // user's choice or move the focus.
      if (syncing_) return;
      dismissFocus();
      WorkshopRule r = draft_;
      r.restoreContext = on;
      setDraft(r);
    });
    explain_ = caption({}, box);
    explain_->setObjectName(QStringLiteral("semanticExplanation"));
    explain_->setContentsMargins(20, 0, 0, 0);
    sem->addWidget(restore_);
    sem->addWidget(explain_);
    v->addLayout(sem);
  }
  checks_ = new QWidget(box);
  checks_->setObjectName(QStringLiteral("checkLines"));
  checkLayout_ = new QVBoxLayout(checks_);
  checkLayout_->setContentsMargins(0, 0, 0, 0);
  checkLayout_->setSpacing(3);
  v->addWidget(checks_);
  return box;
}

// Draws the state of draft_, validation_ and sampleWord_ without changing them. It does not
// validate, so after a change to the rule runValidation() must have run first.
void RuleEditorSheet::refresh() {
  PreviewResult p = draft_.previewResult(sampleWord_);
  if (source_) source_->setText(q(p.source));
  if (result_) {
    if (p.hint) {
      result_->setText(q(*p.hint));
      result_->setStyleSheet(QStringLiteral("color: %1; font-size: 11px;").arg(PageColors::css(PageColors::orange())));
    } else {
      result_->setText(q(p.surface));
      result_->setStyleSheet(QStringLiteral("color: %1; font-weight: 600;")
                                 .arg(PageColors::css(WorkshopPalette::brandPurple(palette()))));
    }
  }
  if (explain_) explain_->setText(q(semanticExplanation(draft_, p)));
  if (restore_) {
    syncing_ = true;
    restore_->setChecked(draft_.restoreContext);
    syncing_ = false;
  }
  std::string formula = draft_.formulaDisplayString();
  for (auto* chip : chips_) {
    // Compared as text, so a formula put together by hand that reads AABB lights its chip just as
    // a press on the preset does.
    bool active = chip->text().toStdString() == formula;
    chip->setProperty("active", active);
    chip->setStyleSheet(active ? QStringLiteral("color: %1; background: %2; font-weight: 500; border-radius: 6px; padding: 3px 8px;")
                                     .arg(PageColors::css(WorkshopPalette::brandPurple(palette())),
                                          PageColors::css(WorkshopPalette::softPurpleBg(palette())))
                               : QStringLiteral("color: %1; background: %2; border-radius: 6px; padding: 3px 8px;")
                                     .arg(PageColors::css(PageColors::secondary(palette())),
                                          PageColors::css(PageColors::withAlpha(palette().color(QPalette::WindowText), 0.03))));
  }
  if (checkLayout_) {
    while (QLayoutItem* item = checkLayout_->takeAt(0)) {
      // These labels can be deleted at once, unlike the strip's blocks, because no signal of
      // theirs leads here.
      delete item->widget();
      delete item;
    }
    if (validation_) {
      bool errors = !validation_->errors.empty();
      // Warnings wait until the errors are gone: with one error and two warnings, just the error
      // is listed.
      const auto& list = errors ? validation_->errors : validation_->warnings;
      for (const auto& d : list) {
        auto* line = new QLabel((errors ? QStringLiteral("⚠ ") : QStringLiteral("ⓘ ")) + q(d.message), checks_);
        line->setObjectName(errors ? QStringLiteral("checkError") : QStringLiteral("checkWarning"));
        line->setWordWrap(true);
        line->setStyleSheet(QStringLiteral("color: %1; font-size: 11px;")
                                .arg(PageColors::css(errors ? PageColors::red() : PageColors::orange())));
        checkLayout_->addWidget(line);
      }
    }
  }
  // Both parts are needed: a check that threw leaves validation_ empty, and one that finished may
  // still have found the rules wrong.
  if (save_) save_->setEnabled(validation_ && validation_->ok);
}

}  // namespace zavo::settings

/*
 * Shows the workshop page: a list of cards built from rules_, with sheets for choosing a type,
 * editing, trying out and deleting. Edits, switches and deletions run the same way: rules_ is
 * altered, persistRules serializes and saves it, and refresh rebuilds the cards; if saving fails,
 * the list is read back from the file. Sheets open without blocking and report through callbacks,
 * so editingRule_, deletingRule_ and isCreatingNew_ carry the state between the steps. Widgets are
 * dropped with deleteLater, as this often happens while one of their own signals is running.
 */
#include "settings/rules/workshop_view.h"

#include <QAction>
#include <QEvent>
#include <QCheckBox>
#include <QFileDialog>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QStyle>
#include <QSignalBlocker>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <system_error>

#include "settings/rules/rule_editor.h"
#include "settings/rules/workshop_palette.h"
#include "settings/store/settings_store.h"

namespace zavo::settings {

namespace {

QString q(const std::string& s) { return QString::fromStdString(s); }

// The core refuses larger rules files; a bigger import is not read at all.
constexpr uintmax_t kImportLimit = 1024 * 1024;

QString modeSymbol(FormulaRuleMode mode) {
  switch (mode) {
    case FormulaRuleMode::inverse: return QStringLiteral("⇄");
    case FormulaRuleMode::wordSet: return QStringLiteral("☰");
    case FormulaRuleMode::alias: return QStringLiteral("字");
  }
  return {};
}

QLabel* styled(const QString& text, const QString& css, QWidget* parent) {
  auto* l = new QLabel(text, parent);
  l->setStyleSheet(css);
  return l;
}

// The colour is resolved now and becomes fixed text in the string; a later palette change needs a
// new string.
QString secondaryCss(const QWidget* w) {
  return QStringLiteral("color: %1;").arg(PageColors::css(PageColors::secondary(w->palette())));
}

}  // namespace

// ---- type picker

RuleTypePickerSheet::RuleTypePickerSheet(std::function<void(FormulaRuleMode)> onSelect,
                                         std::function<void()> onCancel, QWidget* parent)
    : QDialog(parent), onSelect_(std::move(onSelect)), onCancel_(std::move(onCancel)) {
  // The sheet decides nothing itself: a card click is passed to onSelect_ and leaves the sheet
  // open, while ✕, 取消 and Esc end in reject.
  setObjectName(QStringLiteral("ruleTypePicker"));
  setModal(true);
  setFixedWidth(440);
  auto* v = new QVBoxLayout(this);
  v->setContentsMargins(0, 0, 0, 0);
  v->setSpacing(0);
  auto* header = new QHBoxLayout;
  header->setContentsMargins(22, 16, 22, 16);
  auto* title = new QLabel(QStringLiteral("新建规则"), this);
  QFont f = title->font();
  f.setBold(true);
  title->setFont(f);
  close_ = new QPushButton(QStringLiteral("✕"), this);
  close_->setFlat(true);
  // Push buttons in a dialog are auto-default unless told otherwise; without this, Enter could
  // press the close button.
  close_->setAutoDefault(false);
  close_->setAccessibleName(QStringLiteral("关闭"));
  connect(close_, &QPushButton::clicked, this, &RuleTypePickerSheet::reject);
  header->addWidget(title);
  header->addStretch();
  header->addWidget(close_);
  v->addLayout(header);
  auto* d1 = new QFrame(this);
  d1->setFrameShape(QFrame::HLine);
  v->addWidget(d1);
  auto* body = new QVBoxLayout;
  body->setContentsMargins(22, 22, 22, 22);
  body->setSpacing(14);
  body->addWidget(styled(QStringLiteral("选择你想创造的表达方式。"), secondaryCss(this), this));
  struct Card {
    FormulaRuleMode mode;
    const char* description;
    const char* example;
  } cards[] = {
      {FormulaRuleMode::inverse, "让任意二字词按你的公式变换。", "二字原词 → 衍生表达"},
      {FormulaRuleMode::wordSet, "为指定的一组词语套用同一个公式。", "自定义词集 → 衍生表达"},
      {FormulaRuleMode::alias, "为自定义文字指定输入拼音。", "指定拼音 → 目标文字"},
  };
  for (const auto& c : cards) {
    auto* button = new QPushButton(this);
    button->setObjectName(QStringLiteral("typeCard"));
    button->setAutoDefault(false);
    button->setAccessibleName(q(rawValue(c.mode)));
    button->setMinimumHeight(70);
    auto* row = new QHBoxLayout(button);
    row->setContentsMargins(14, 14, 14, 14);
    row->setSpacing(14);
    auto* icon = styled(modeSymbol(c.mode), QStringLiteral("color: %1; background: %2; border-radius: 10px;")
                                                 .arg(PageColors::css(WorkshopPalette::brandPurple(palette())),
                                                      PageColors::css(WorkshopPalette::softPurpleBg(palette()))),
                        button);
    icon->setFixedSize(42, 42);
    icon->setAlignment(Qt::AlignCenter);
    // The labels lie on top of the button. Letting the pointer through makes the whole card one
    // click target.
    icon->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto* text = new QVBoxLayout;
    text->setSpacing(4);
    for (auto* l : {styled(q(rawValue(c.mode)), QStringLiteral("font-weight: 600;"), button),
                    styled(QString::fromUtf8(c.description), secondaryCss(this), button),
                    styled(QString::fromUtf8(c.example),
                           QStringLiteral("color: %1;").arg(PageColors::css(WorkshopPalette::brandPurple(palette()))),
                           button)}) {
      l->setAttribute(Qt::WA_TransparentForMouseEvents);
      text->addWidget(l);
    }
    row->addWidget(icon);
    row->addLayout(text);
    row->addStretch();
    auto* chevron = styled(QStringLiteral("›"), secondaryCss(this), button);
    chevron->setAttribute(Qt::WA_TransparentForMouseEvents);
    row->addWidget(chevron);
    // Copied because c refers to an element of the local array, which is gone when the constructor
    // returns, while the click handler lives as long as the button.
    FormulaRuleMode mode = c.mode;
    connect(button, &QPushButton::clicked, this, [this, mode] {
      if (onSelect_) onSelect_(mode);
    });
    cards_.push_back({mode, button});
    body->addWidget(button);
  }
  v->addLayout(body);
  auto* d2 = new QFrame(this);
  d2->setFrameShape(QFrame::HLine);
  v->addWidget(d2);
  auto* footer = new QHBoxLayout;
  footer->setContentsMargins(22, 14, 22, 14);
  auto* cancel = new QPushButton(QStringLiteral("取消"), this);
  cancel->setAutoDefault(false);
  connect(cancel, &QPushButton::clicked, this, &RuleTypePickerSheet::reject);
  footer->addWidget(cancel);
  footer->addStretch();
  v->addLayout(footer);
}

QPushButton* RuleTypePickerSheet::card(FormulaRuleMode mode) const {
  for (const auto& [m, b] : cards_) {
    if (m == mode) return b;
  }
  return nullptr;
}

// ✕, 取消 and Esc all arrive here because reject is virtual. The callback runs first and asks for
// this sheet's deletion, but deleteLater acts only once control is back in the event loop, so the
// base call still has a valid object. Deleting directly in the callback would break that.
void RuleTypePickerSheet::reject() {
  if (onCancel_) onCancel_();
  QDialog::reject();
}

// ---- trial sheet

TryRulesSheet::TryRulesSheet(std::vector<WorkshopRule> rules, std::function<void()> onClose, QWidget* parent)
    : QDialog(parent), onClose_(std::move(onClose)) {
  // Lists the rules it is given without looking at their enabled flag; openTrySheet passes in only
  // the enabled ones. The texts are read once, so the sheet is a snapshot.
  setObjectName(QStringLiteral("tryRules"));
  setModal(true);
  setFixedWidth(420);
  auto* v = new QVBoxLayout(this);
  v->setContentsMargins(22, 22, 22, 22);
  v->setSpacing(16);
  auto* header = new QHBoxLayout;
  auto* title = new QLabel(QStringLiteral("试用规则"), this);
  QFont f = title->font();
  f.setBold(true);
  title->setFont(f);
  auto* close = new QPushButton(QStringLiteral("✕"), this);
  close->setFlat(true);
  close->setAutoDefault(false);
  connect(close, &QPushButton::clicked, this, &TryRulesSheet::reject);
  header->addWidget(title);
  header->addStretch();
  header->addWidget(close);
  v->addLayout(header);
  auto* hint = styled(QStringLiteral("切换到 Zavo 输入法后，直接在下方输入框里试打你配置的拼音。"), secondaryCss(this), this);
  hint->setWordWrap(true);
  v->addWidget(hint);
  input_ = new QLineEdit(this);
  input_->setPlaceholderText(QStringLiteral("在这里试打拼音…"));
  v->addWidget(input_);
  if (!rules.empty()) {
    box_ = new QFrame(this);
    box_->setObjectName(QStringLiteral("enabledRules"));
    box_->setStyleSheet(QStringLiteral("#enabledRules { background: %1; border-radius: 10px; }")
                            .arg(PageColors::css(WorkshopPalette::previewCardBg(palette()))));
    auto* list = new QVBoxLayout(box_);
    list->setContentsMargins(12, 12, 12, 12);
    list->setSpacing(6);
    list->addWidget(styled(QStringLiteral("当前已启用规则"), secondaryCss(this), box_));
    for (const auto& r : rules) {
      auto* row = new QHBoxLayout;
      row->addWidget(styled(q(r.displayTitle()), QStringLiteral("font-weight: 500;"), box_));
      row->addStretch();
      row->addWidget(styled(q(r.formulaDisplayString()),
                            QStringLiteral("font-weight: 600; color: %1;")
                                .arg(PageColors::css(WorkshopPalette::brandPurple(palette()))),
                            box_));
      list->addLayout(row);
    }
    v->addWidget(box_);
  }
  auto* footer = new QHBoxLayout;
  footer->addStretch();
  auto* done = new QPushButton(QStringLiteral("完成"), this);
  // Enter in the line edit presses the default button, and so closes the sheet.
  done->setDefault(true);
  connect(done, &QPushButton::clicked, this, &TryRulesSheet::reject);
  footer->addWidget(done);
  v->addLayout(footer);
}

void TryRulesSheet::reject() {
  if (onClose_) onClose_();
  QDialog::reject();
}

// ---- the page

FormulaWorkshopView::FormulaWorkshopView(SettingsStore& store, bool quarneActive, QWidget* parent)
    : QWidget(parent), store_(store), quarneActive_(quarneActive) {
  // Builds the fixed frame only; the rules are read from the file in showEvent. applyStyles and
  // refresh stand last because they use hero_, mark_, error_, count_, export_, try_ and
  // cardsLayout_, which are set on the way.
  setObjectName(QStringLiteral("formulaWorkshop"));
  // Both choosers return nullopt when the user cancels the dialog; importYamlFile and
  // exportYamlFile then leave everything as it is.
  chooseImport_ = [this]() -> std::optional<std::filesystem::path> {
    QString path = QFileDialog::getOpenFileName(this, QStringLiteral("导入规则文件"), QString(),
                                                QStringLiteral("YAML 或文本 (*.yaml *.yml *.txt)"));
    if (path.isEmpty()) return std::nullopt;
    return std::filesystem::path(path.toStdString());
  };
  chooseExport_ = [this]() -> std::optional<std::filesystem::path> {
    QString path = QFileDialog::getSaveFileName(this, QStringLiteral("导出规则文件"),
                                                QStringLiteral("zavo_variants.yaml"),
                                                QStringLiteral("YAML 或文本 (*.yaml *.yml *.txt)"));
    if (path.isEmpty()) return std::nullopt;
    return std::filesystem::path(path.toStdString());
  };

  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(0);
  // Created without a parent; setWidget below hands it to the scroll area, which then owns it.
  auto* content = new QWidget;
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(24, 20, 24, 20);
  column->setSpacing(20);

  auto* hero = new QFrame(content);
  hero->setObjectName(QStringLiteral("hero"));
  QColor purple = WorkshopPalette::brandPurple(palette());
  hero_ = hero;
  auto* heroRow = new QHBoxLayout(hero);
  heroRow->setContentsMargins(24, 20, 24, 20);
  heroRow->setSpacing(20);
  auto* heroText = new QVBoxLayout;
  heroText->setSpacing(8);
  heroText->addWidget(styled(QStringLiteral("ZAVO · WORDS"),
                             QStringLiteral("color: %1; font-size: 10px; font-weight: 600; letter-spacing: 2px;")
                                 .arg(PageColors::css(PageColors::withAlpha(purple, 0.85))),
                             hero));
  heroText->addWidget(styled(QStringLiteral("一个公式，无数种表达。"), QStringLiteral("font-size: 20px; font-weight: bold;"), hero));
  heroText->addWidget(styled(QStringLiteral("创造独属于你的表达方式。"), secondaryCss(this), hero));
  heroRow->addLayout(heroText);
  heroRow->addStretch();
  auto* mark = new QLabel(hero);
  mark_ = mark;
  heroRow->addWidget(mark);
  column->addWidget(hero);

  error_ = styled({}, QStringLiteral("color: %1;").arg(PageColors::css(PageColors::red())), content);
  error_->setObjectName(QStringLiteral("errorText"));
  error_->setWordWrap(true);
  column->addWidget(error_);

  auto* header = new QHBoxLayout;
  auto* titles = new QVBoxLayout;
  titles->setSpacing(2);
  titles->addWidget(styled(QStringLiteral("我的规则"), QStringLiteral("font-size: 15px; font-weight: 600;"), content));
  count_ = styled({}, secondaryCss(this), content);
  count_->setObjectName(QStringLiteral("count"));
  titles->addWidget(count_);
  header->addLayout(titles);
  header->addStretch();
  more_ = new QToolButton(content);
  more_->setText(QStringLiteral("…"));
  more_->setToolTip(QStringLiteral("导入或导出规则"));
  more_->setAccessibleName(QStringLiteral("更多操作"));
  more_->setPopupMode(QToolButton::InstantPopup);
  auto* menu = new QMenu(more_);
  import_ = menu->addAction(QStringLiteral("导入规则文件…"), this, &FormulaWorkshopView::importYamlFile);
  export_ = menu->addAction(QStringLiteral("导出规则文件…"), this, &FormulaWorkshopView::exportYamlFile);
  more_->setMenu(menu);
  new_ = new QPushButton(QStringLiteral("＋ 新建规则"), content);
  new_->setAccessibleName(QStringLiteral("新建规则"));
  connect(new_, &QPushButton::clicked, this, &FormulaWorkshopView::showTypePicker);
  header->addWidget(more_);
  header->addWidget(new_);
  column->addLayout(header);

  cards_ = new QWidget(content);
  cardsLayout_ = new QVBoxLayout(cards_);
  cardsLayout_->setContentsMargins(0, 0, 0, 0);
  cardsLayout_->setSpacing(10);
  column->addWidget(cards_);
  column->addStretch();

  auto* area = new QScrollArea(this);
  area->setWidgetResizable(true);
  area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  area->setFrameShape(QFrame::NoFrame);
  area->setWidget(content);
  outer->addWidget(area, 1);
  auto* divider = new QFrame(this);
  divider->setFrameShape(QFrame::HLine);
  outer->addWidget(divider);
  auto* bar = new QHBoxLayout;
  bar->setContentsMargins(24, 12, 24, 12);
  bar->addWidget(styled(QStringLiteral("✦ 让表达不止一种可能。"), secondaryCss(this), this));
  bar->addStretch();
  try_ = new QPushButton(QStringLiteral("试用规则 ↗"), this);
  try_->setAccessibleName(QStringLiteral("试用规则"));
  connect(try_, &QPushButton::clicked, this, &FormulaWorkshopView::openTrySheet);
  bar->addWidget(try_);
  outer->addLayout(bar);

  applyStyles();
  refresh();
}

// These styles contain palette colours as fixed text, so they must be rebuilt after a palette
// change. Selecting by #hero keeps the border and the gradient off the labels inside the frame.
void FormulaWorkshopView::applyStyles() {
  QColor purple = WorkshopPalette::brandPurple(palette());
  hero_->setStyleSheet(
      QStringLiteral("#hero { border-radius: 14px; border: 1px solid %1; background: qlineargradient(x1:0, y1:0, "
                     "x2:1, y2:0, stop:0 %2, stop:1 %3); }")
          .arg(PageColors::css(PageColors::withAlpha(purple, 0.14)),
               PageColors::css(WorkshopPalette::heroStart(palette())),
               PageColors::css(WorkshopPalette::heroEnd(palette()))));
  // The label's HTML takes the plain #rrggbb form that name() gives. One arg call fills %1 at all
  // four places.
  mark_->setText(QStringLiteral("<b style='color:%1'>A</b>&nbsp;<b style='color:%1'>A</b>&nbsp;"
                                "<span style='color:%2'>又</span>&nbsp;<b style='color:%1'>B</b>&nbsp;"
                                "<b style='color:%1'>B</b>")
                     .arg(purple.name(), PageColors::secondary(palette()).name()));
  mark_->setStyleSheet(QStringLiteral("font-size: 16px; padding: 10px 18px; border-radius: 10px; background: %1;")
                           .arg(PageColors::css(PageColors::withAlpha(palette().color(QPalette::Window), 0.92))));
}

void FormulaWorkshopView::changeEvent(QEvent* e) {
  QWidget::changeEvent(e);
  // The hero_ test passes over palette events that come before the page is built. refresh runs
  // ahead of the loop below, so the loop meets the new cards and not the old ones, which have left
  // the widget tree by then.
  if (e->type() == QEvent::PaletteChange && hero_) {
    applyStyles();
    refresh();
    // Styled labels keep the palette they were polished with.
    for (QWidget* w : findChildren<QWidget*>()) {
      if (!w->styleSheet().isEmpty()) {
        w->style()->unpolish(w);
        w->style()->polish(w);
      }
    }
  }
}

void FormulaWorkshopView::showEvent(QShowEvent* e) {
  QWidget::showEvent(e);
  // Reads the file anew each time the page is shown, which picks up changes made elsewhere and
  // clears an old message. Changes made on the page are saved at once, so they do not depend on
  // rules_ surviving this.
  loadRules();
}

int FormulaWorkshopView::enabledCount() const {
  return static_cast<int>(std::count_if(rules_.begin(), rules_.end(), [](const auto& r) { return r.enabled; }));
}

WorkshopRule FormulaWorkshopView::makeNewRule(FormulaRuleMode mode) const {
  // The qualified name is needed: inside the class, makeNewRule alone would find this member,
  // which hides the free function.
  return zavo::settings::makeNewRule(mode, rules_.size());
}

void FormulaWorkshopView::applyRuleChange(const WorkshopRule& rule, bool isNew) {
  // The whole list is replaced, not one element, so references into the old rules_ do not survive
  // this. Cards hold ids and copies for that reason.
  rules_ = rulesWithDraft(rules_, rule, isNew);
  persistRules();
}

// Looks the rule up by id, because the card that calls this was built from an earlier state of the
// list. An id that is no longer there changes nothing and writes nothing.
void FormulaWorkshopView::setRuleEnabled(const QUuid& id, bool enabled) {
  auto it = std::find_if(rules_.begin(), rules_.end(), [&](const auto& r) { return r.id == id; });
  if (it == rules_.end()) return;
  it->enabled = enabled;
  persistRules();
}

// Replaces rules_ with the file's content. If nothing can be read or the bytes are not valid
// UTF-8, text stays empty and the page shows no rules. The error text is cleared here, so a caller
// with something to report must set it afterwards. Rule ids are new after each call.
void FormulaWorkshopView::loadRules() {
  std::string text;
  if (auto bytes = readFile(store_.userDataDir() / SettingsBridge::kFormulaFileName); bytes && validUtf8(*bytes)) {
    text = *bytes;
  }
  rules_ = WorkshopCodec::parse(text);
  errorText_.reset();
  refresh();
}

void FormulaWorkshopView::persistRules() {
  try {
    SettingsBridge::saveFormulaYaml(store_.userDataDir(), WorkshopCodec::serialize(rules_));
    errorText_.reset();
    refresh();
  } catch (const std::exception& e) {
    // Order matters: loadRules drops the change that was not saved, so the page matches the file
    // again, but it also clears errorText_. The message is therefore set after it and needs a
    // second refresh to appear.
    loadRules();
    errorText_ = errorDescription(e);
    refresh();
  }
}

// Checks size, readability and encoding before anything is saved; each of these failures leaves
// the list as it was and shows a message. Whether the text holds usable rules is not checked,
// since parse skips what it cannot read.
void FormulaWorkshopView::importYamlFile() {
  auto path = chooseImport_ ? chooseImport_() : std::nullopt;
  if (!path) return;
  std::error_code ec;
  uintmax_t size = std::filesystem::file_size(*path, ec);
  if (!ec && size > kImportLimit) {
    errorText_ = "导入失败：文件超过 1 MiB";
    refresh();
    return;
  }
  // Asks for one byte over the limit, 1048577, so that a file which grew after the size check
  // still shows as too large. Exactly 1 MiB is accepted. A failed size query counts as unreadable.
  auto bytes = ec ? std::nullopt : readFile(*path, kImportLimit + 1);
  if (!bytes || bytes->size() > kImportLimit) {
    errorText_ = bytes ? "导入失败：文件超过 1 MiB" : "导入失败：无法读取文件“" + path->filename().string() + "”";
    refresh();
    return;
  }
  if (!validUtf8(*bytes)) {
    errorText_ = "导入失败：文件“" + path->filename().string() + "”不是有效的 UTF-8 文本";
    refresh();
    return;
  }
  try {
    // The bytes are handed over as read, so comments and unknown keys are not stripped at this
    // point. The next change on the page saves the output of serialize instead, which contains
    // only what parse understood.
    SettingsBridge::saveFormulaYaml(store_.userDataDir(), *bytes);
  } catch (const std::exception& e) {
    errorText_ = "导入失败：" + errorDescription(e);
    refresh();
    return;
  }
  loadRules();
  errorText_.reset();
  refresh();
}

void FormulaWorkshopView::exportYamlFile() {
  auto path = chooseExport_ ? chooseExport_() : std::nullopt;
  if (!path) return;
  try {
    // Exports the rules in memory, freshly serialized, rather than copying the stored file, so ids
    // and set names come out unique. refresh disables the menu entry while the list is empty.
    writeFileAtomically(*path, WorkshopCodec::serialize(rules_));
    errorText_.reset();
  } catch (const std::exception& e) {
    errorText_ = "导出失败：" + errorDescription(e);
  }
  refresh();
}

void FormulaWorkshopView::showTypePicker() {
  if (picker_) return;
  picker_ = new RuleTypePickerSheet(
      [this](FormulaRuleMode mode) {
        // hide does not go through reject, so a choice does not trigger the cancel callback.
        // Deletion is deferred because the click signal of a button inside the picker is still
        // running.
        if (picker_) picker_->hide(), picker_->deleteLater();
        isCreatingNew_ = true;
        // The editor opens on the next turn, after the picker was asked to close.
        QTimer::singleShot(0, this, [this, mode] {
          // Does not run if the page is destroyed before the timer fires, as the page is the
          // timer's context object. makeNewRule counts rules_ at this later moment.
          editingRule_ = makeNewRule(mode);
          openEditor();
        });
      },
      [this] {
        if (picker_) picker_->deleteLater();
      },
      this);
  picker_->open();
}

void FormulaWorkshopView::startEditing(const WorkshopRule& rule) {
  // Set before openEditor, which hands the flag to the sheet; the save callback reads it once more
  // for applyRuleChange.
  isCreatingNew_ = false;
  editingRule_ = rule;
  openEditor();
}

// Relies on the caller having set editingRule_ and isCreatingNew_; without a rule it does nothing.
// A sheet left from before is discarded first. Cancelling clears the draft and leaves rules_
// alone.
void FormulaWorkshopView::openEditor() {
  if (!editingRule_) return;
  if (editor_) editor_->deleteLater();
  editor_ = new RuleEditorSheet(
      *editingRule_, rules_, isCreatingNew_,
      [this](const WorkshopRule& rule) {
        // rule may refer to a value inside the sheet, so it is applied before closeEditor lets the
        // sheet go.
        applyRuleChange(rule, isCreatingNew_);
        closeEditor();
      },
      [this] {
        editingRule_.reset();
        if (editor_) editor_->deleteLater();
      },
      this);
  editor_->open();
}

void FormulaWorkshopView::closeEditor() {
  editingRule_.reset();
  if (editor_) {
    editor_->hide();
    editor_->deleteLater();
  }
}

void FormulaWorkshopView::openTrySheet() {
  std::vector<WorkshopRule> on;
  for (const auto& r : rules_) {
    if (r.enabled) on.push_back(r);
  }
  trySheet_ = new TryRulesSheet(on, [this] {
    if (trySheet_) trySheet_->deleteLater();
  }, this);
  trySheet_->open();
}

void FormulaWorkshopView::askDelete(const WorkshopRule& rule) {
  // Keeps a copy until the user answers, since the box does not block and the card may be rebuilt
  // meanwhile.
  deletingRule_ = rule;
  auto* box = new QMessageBox(QMessageBox::Warning, QStringLiteral("删除规则？"),
                              QStringLiteral("删除规则？"), QMessageBox::NoButton, this);
  box->setObjectName(QStringLiteral("deleteAlert"));
  box->setInformativeText(QStringLiteral("删除后「") + q(rule.displayTitle()) + QStringLiteral("」将不再触发。"));
  QPushButton* cancel = box->addButton(QStringLiteral("取消"), QMessageBox::RejectRole);
  QPushButton* remove = box->addButton(QStringLiteral("删除"), QMessageBox::DestructiveRole);
  remove->setObjectName(QStringLiteral("deleteConfirm"));
  // Makes Esc and closing the box count as 取消, so the rule stays.
  box->setEscapeButton(cancel);
  connect(box, &QMessageBox::finished, this, [this, box, remove] {
    // finished is emitted however the box is closed, so the clicked button decides. confirmDelete
    // must come before the reset, as it reads deletingRule_.
    if (box->clickedButton() == remove) confirmDelete();
    deletingRule_.reset();
    box->deleteLater();
  });
  deleteAlert_ = box;
  box->open();
}

void FormulaWorkshopView::confirmDelete() {
  if (deletingRule_) {
    QUuid id = deletingRule_->id;
    // Matches by id, so another rule with the same texts stays in the list.
    std::erase_if(rules_, [&](const auto& r) { return r.id == id; });
    persistRules();
  }
  deletingRule_.reset();
}

// Builds one card as a snapshot of the rule; later changes show only when refresh makes a new one.
// The switch keeps an id and the menu a copy, not a reference, since rules_ can be reassigned
// while the card is still in use.
QWidget* FormulaWorkshopView::ruleCard(const WorkshopRule& rule) {
  auto* card = new QFrame(cards_);
  card->setObjectName(QStringLiteral("ruleCard"));
  card->setStyleSheet(QStringLiteral("#ruleCard { background: %1; border: 1px solid %2; border-radius: 12px; }")
                          .arg(PageColors::css(PageColors::cardSurface(palette(), quarneActive_)),
                               PageColors::css(WorkshopPalette::cardBorder(palette()))));
  auto* row = new QHBoxLayout(card);
  row->setContentsMargins(16, 14, 16, 14);
  row->setSpacing(14);
  QColor purple = WorkshopPalette::brandPurple(palette());
  auto* icon = styled(modeSymbol(rule.mode), QStringLiteral("color: %1; background: %2; border-radius: 10px;")
                                                 .arg(PageColors::css(purple),
                                                      PageColors::css(WorkshopPalette::softPurpleBg(palette()))),
                      card);
  icon->setFixedSize(40, 40);
  icon->setAlignment(Qt::AlignCenter);
  row->addWidget(icon);

  auto* textBox = new QWidget(card);
  textBox->setObjectName(QStringLiteral("cardText"));
  auto* text = new QVBoxLayout(textBox);
  text->setContentsMargins(0, 0, 0, 0);
  text->setSpacing(5);
  auto* titleRow = new QHBoxLayout;
  titleRow->setSpacing(8);
  auto* title = styled(q(rule.displayTitle()), QStringLiteral("font-weight: 600;"), textBox);
  title->setObjectName(QStringLiteral("title"));
  titleRow->addWidget(title);
  titleRow->addWidget(styled(q(rawValue(rule.mode)),
                             QStringLiteral("%1 font-size: 10px; padding: 2px 7px; border-radius: 5px; background: %2;")
                                 .arg(secondaryCss(this),
                                      PageColors::css(PageColors::withAlpha(palette().color(QPalette::WindowText), 0.06))),
                             textBox));
  titleRow->addStretch();
  text->addLayout(titleRow);
  auto* formula = styled(q(rule.formulaDisplayString()),
                         QStringLiteral("font-size: 15px; font-weight: bold; color: %1;").arg(PageColors::css(purple)),
                         textBox);
  formula->setObjectName(QStringLiteral("formula"));
  text->addWidget(formula);
  // An empty sample asks for the default example: an inverse rule shows AB → AA又BB, a word set its
  // first filled entry, and an alias its spelling followed by its text.
  PreviewResult sample = rule.previewResult("");
  // All values go into one arg call, so a %1 inside a rule's text is not taken for a placeholder.
  // Source and surface are escaped because the label shows rich text.
  QString line = QStringLiteral("<span style='color:%1'>%2 → </span><span style='font-weight:500'>%3</span>")
                     .arg(PageColors::css(PageColors::secondary(palette())), q(sample.source).toHtmlEscaped(),
                          q(sample.surface).toHtmlEscaped());
  if (rule.restoreContext && rule.mode != FormulaRuleMode::alias) {
    line += QStringLiteral(" <span style='color:%1'>·</span> <span style='color:%2'>✦ AI 按原词理解</span>")
                .arg(PageColors::css(PageColors::tertiary(palette())), PageColors::css(PageColors::secondary(palette())));
  }
  auto* sampleLine = new QLabel(line, textBox);
  sampleLine->setObjectName(QStringLiteral("sample"));
  sampleLine->setTextFormat(Qt::RichText);
  text->addWidget(sampleLine);
  if (!rule.enabled) {
    // Only the text is dimmed, so the switch and the menu of a disabled rule keep their full
    // strength. The widget takes ownership of the effect.
    auto* dim = new QGraphicsOpacityEffect(textBox);
    dim->setOpacity(0.48);
    textBox->setGraphicsEffect(dim);
  }
  row->addWidget(textBox);
  row->addStretch();

  auto* toggle = new QCheckBox(card);
  toggle->setObjectName(QStringLiteral("enabledSwitch"));
  // Set before the signal is connected; otherwise building the card of an enabled rule would call
  // setRuleEnabled, save the file and start another refresh in the middle of this one.
  toggle->setChecked(rule.enabled);
  toggle->setAccessibleName(QStringLiteral("启用或停用 ") + q(rule.displayTitle()));
  QUuid id = rule.id;
  connect(toggle, &QCheckBox::toggled, this, [this, id](bool on) {
    setRuleEnabled(id, on);
  });
  row->addWidget(toggle);
  auto* menuButton = new QToolButton(card);
  menuButton->setObjectName(QStringLiteral("cardMenu"));
  menuButton->setText(QStringLiteral("…"));
  menuButton->setAccessibleName(QStringLiteral("更多操作"));
  menuButton->setPopupMode(QToolButton::InstantPopup);
  auto* menu = new QMenu(menuButton);
  WorkshopRule copy = rule;
  menu->addAction(QStringLiteral("编辑规则"), this, [this, copy] { startEditing(copy); });
  menu->addSeparator();
  menu->addAction(QStringLiteral("删除规则"), this, [this, copy] { askDelete(copy); });
  menuButton->setMenu(menu);
  row->addWidget(menuButton);
  return card;
}

// Brings the page in line with rules_ and errorText_, and must run after a change to either. Cards
// are rebuilt rather than updated, so a card pointer is good only until the next call.
void FormulaWorkshopView::refresh() {
  error_->setText(q(errorText_.value_or("")));
  error_->setVisible(errorText_.has_value());
  count_->setText(QStringLiteral("已启用 %1 / %2 条规则").arg(enabledCount()).arg(rules_.size()));
  export_->setEnabled(!rules_.empty());
  try_->setEnabled(enabledCount() > 0);
  // takeAt hands over the layout item but not the widget behind it, so the two are disposed of
  // separately. The loop ends when an empty layout returns null.
  while (QLayoutItem* item = cardsLayout_->takeAt(0)) {
    if (QWidget* w = item->widget()) {
      w->hide();
      w->setParent(nullptr);  // off the list at once; deleted once its own slot returned
      w->deleteLater();
    }
    delete item;
  }
  if (rules_.empty()) {
    auto* empty = styled(QStringLiteral("还没有构词规则，点右上角「新建规则」开始创建。"),
                         QStringLiteral("%1 padding: 32px 0; background: %2; border: 1px solid %3; border-radius: 12px;")
                             .arg(secondaryCss(this),
                                  PageColors::css(PageColors::cardSurface(palette(), quarneActive_)),
                                  PageColors::css(WorkshopPalette::cardBorder(palette()))),
                         cards_);
    empty->setObjectName(QStringLiteral("emptyState"));
    empty->setAlignment(Qt::AlignCenter);
    cardsLayout_->addWidget(empty);
    // A child added to a parent that is already visible stays hidden until it is shown, so the
    // widgets made here and below get an explicit show.
    empty->show();
    return;
  }
  for (const auto& r : rules_) {
    QWidget* card = ruleCard(r);
    cardsLayout_->addWidget(card);
    card->show();
  }
  auto* hint = styled(QStringLiteral("规则修改后自动生效，无需重新部署。"), secondaryCss(this), cards_);
  hint->setObjectName(QStringLiteral("hint"));
  hint->setContentsMargins(2, 0, 0, 0);
  cardsLayout_->addWidget(hint);
  hint->show();
}

}  // namespace zavo::settings

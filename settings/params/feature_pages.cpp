/*
 * Builds two settings pages from the field groups in SettingsStore: the input features, and the
 * ranking parameters, which stay behind a lock until the user confirms a warning. Controls write
 * an edit to the store, and the store's changed signal leads rows and pages to read the current
 * state back. Signal blockers keep that reading back from counting as a new edit. The pinyin row
 * also polls the compiled schema on a timer to learn whether the chosen scheme is in effect yet.
 * Rows and pages hold the store by reference, so it must outlive them.
 */
#include "settings/params/feature_pages.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDesktopServices>
#include <QGridLayout>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

#include "settings/params/field_model.h"
#include "settings/params/page_colors.h"
#include "settings/store/services.h"
#include "settings/store/settings_store.h"
#include "settings/ui/numeric_field.h"
#include "settings/ui/widgets.h"

namespace zavo::settings {

namespace {

// fromStdString reads the bytes as UTF-8, so labels and help in Chinese come through intact.
QString q(const std::string& s) { return QString::fromStdString(s); }

QLabel* caption(const QString& text, QWidget* parent) {
  auto* l = new QLabel(text, parent);
  l->setWordWrap(true);
  QFont f = l->font();
  f.setPointSizeF(f.pointSizeF() * 0.85);
  l->setFont(f);
  l->setStyleSheet(QStringLiteral("color: %1;").arg(PageColors::css(PageColors::secondary(l->palette()))));
  return l;
}

// Starts hidden, so it takes no room in the layout until a page's refresh() finds an error to
// show.
QLabel* errorLine(QWidget* parent) {
  auto* l = new QLabel(parent);
  l->setObjectName(QStringLiteral("errorText"));
  l->setWordWrap(true);
  l->setStyleSheet(QStringLiteral("color: %1;").arg(PageColors::css(PageColors::red())));
  l->hide();
  return l;
}

// A section of the form: its header and a card holding the rows.
QVBoxLayout* addSection(QVBoxLayout* page, const QString& header, bool quarneActive, QWidget* parent) {
  // A group without a name gets its card but no header label.
  if (!header.isEmpty()) {
    auto* h = new QLabel(header, parent);
    h->setObjectName(QStringLiteral("sectionHeader"));
    QFont f = h->font();
    f.setBold(true);
    h->setFont(f);
    page->addWidget(h);
  }
  auto* card = new SettingsForm(quarneActive, parent);
  // The layout belongs to the card, so a row the caller adds becomes the card's child even if it
  // was created with another parent.
  auto* rows = new QVBoxLayout(card);
  rows->setContentsMargins(12, 8, 12, 8);
  page->addWidget(card);
  return rows;
}

// The closed padlock over the locked form.
class LockGlyph : public QWidget {
 public:
  explicit LockGlyph(QWidget* parent) : QWidget(parent) {
    setFixedSize(34, 40);
    setAccessibleName(QString());
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QColor c = PageColors::secondary(palette());
    p.setPen(QPen(c, 3.5));
    p.setBrush(Qt::NoBrush);
    // Qt counts arc angles in sixteenths of a degree, so 180 * 16 is the upper half of the
    // ellipse. The rectangle spans y 3 to 25, so the arc ends at y 14, x 8 and 26, just where the
    // two straight legs begin.
    p.drawArc(QRectF(8, 3, 18, 22), 0, 180 * 16);
    p.drawLine(QPointF(8, 14), QPointF(8, 19));
    p.drawLine(QPointF(26, 14), QPointF(26, 19));
    p.setPen(Qt::NoPen);
    p.setBrush(c);
    // Drawn last: the body starts at y 18 and covers the ends of the legs, which reach y 19.
    p.drawRoundedRect(QRectF(3, 18, 28, 20), 4, 4);
  }
};

// The area takes ownership of content. With the horizontal bar off, content has to follow the
// width of the viewport, which setWidgetResizable provides.
QScrollArea* scrolling(QWidget* content, QWidget* parent) {
  auto* area = new QScrollArea(parent);
  area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  area->setWidgetResizable(true);
  area->setFrameShape(QFrame::NoFrame);
  area->setWidget(content);
  return area;
}

}  // namespace

// ---- one field

FieldRowView::FieldRowView(SettingField field, SettingsStore& store, QWidget* parent)
    : QWidget(parent), field_(std::move(field)), store_(store) {
  // The argument was moved into field_, so from here on only field_ may be read.
  setObjectName(q("field:" + field_.key));
  auto* stack = new QVBoxLayout(this);
  stack->setSpacing(3);
  stack->setContentsMargins(0, 2, 0, 2);
  auto* line = new QHBoxLayout;
  auto* label = new QLabel(q(field_.label), this);
  line->addWidget(label);
  line->addStretch();
  switch (field_.type) {
    case SettingFieldType::boolean:
      toggle_ = new QCheckBox(this);
      toggle_->setAccessibleName(q(field_.label));
      connect(toggle_, &QCheckBox::toggled, this, [this](bool on) {
        // A gated field accepts no edit: nothing is stored, and refresh() puts the box back to
        // off.
        if (store_.isGated(field_)) {
          refresh();
          return;
        }
        store_.setValue(SettingValue::boolean(on), field_);
        refresh();
      });
      line->addWidget(toggle_);
      break;
    // The braces give r a scope of its own; without them the later case labels would jump over its
    // initialisation, which C++ forbids.
    case SettingFieldType::integer:
    case SettingFieldType::floating: {
      NumberRange r = numberRange(field_);
      number_ = new NumberControl(field_, store_, r.min, r.max, r.step, this);
      line->addWidget(number_);
      break;
    }
    case SettingFieldType::choice:
      picker_ = new QComboBox(this);
      picker_->setAccessibleName(q(field_.label));
      for (const auto& o : field_.options.value_or(std::vector<std::string>{})) picker_->addItem(q(o));
      // The signal activated comes from user choices only, not from setCurrentIndex(). The row
      // index itself is stored as the value, so picking the third option stores 2, and the items
      // must stay in the order of the field's options.
      connect(picker_, qOverload<int>(&QComboBox::activated), this,
              [this](int index) { store_.setNumber(field_, index); });
      line->addWidget(picker_);
      break;
    // No control for this kind; the row shows just the label and the help.
    case SettingFieldType::key:
      break;
  }
  stack->addLayout(line);
  help_ = caption({}, this);
  stack->addWidget(help_);
  // Other change names are skipped, since the row depends on the values alone.
  connect(&store_, &SettingsStore::changed, this, [this](const QString& p) {
    if (p == QLatin1String("values") || p == QLatin1String("savedValues")) refresh();
  });
  refresh();
}

// Brings the checkbox, the picker and the help in line with the store. number_ is not touched
// here, as NumberControl was given the field and the store itself.
void FieldRowView::refresh() {
  SettingValue v = store_.value(field_);
  if (toggle_) {
    // setChecked() would otherwise emit toggled, whose handler writes to the store and calls
    // refresh() again.
    QSignalBlocker block(toggle_);
    bool gated = store_.isGated(field_);
    toggle_->setEnabled(!gated);
    // A gated field shows as off even when its stored value is on; the stored value itself is left
    // alone.
    toggle_->setChecked(!gated && fieldIsOn(v));
  }
  if (picker_) {
    QSignalBlocker block(picker_);
    // An empty picker has no valid row, so it gets -1 and choiceIndex() is not called with a count
    // of zero.
    picker_->setCurrentIndex(picker_->count() ? choiceIndex(v, picker_->count()) : -1);
  }
  // The help can depend on the current value, so it is looked up on each refresh, and an empty
  // text frees its line.
  std::string text = currentHelp(field_, v);
  help_->setText(q(text));
  help_->setVisible(!text.empty());
}

// ---- the pinyin method

ShuangpinRow::ShuangpinRow(SettingField field, SettingsStore& store, QWidget* parent)
    : QWidget(parent), field_(std::move(field)), store_(store) {
  setObjectName(QStringLiteral("shuangpinRow"));
  auto* stack = new QVBoxLayout(this);
  stack->setSpacing(3);
  stack->setContentsMargins(0, 2, 0, 2);
  auto* line = new QHBoxLayout;
  line->setSpacing(8);
  line->addWidget(new QLabel(q(field_.label), this));
  line->addStretch();
  scheme_ = new QComboBox(this);
  scheme_->setAccessibleName(QStringLiteral("双拼方案"));
  const auto options = field_.options.value_or(std::vector<std::string>{});
  // Option 0 is full pinyin and belongs to the mode picker, so the schemes start at 1. Row 0 here
  // carries option 1, and the item data keeps the real option index for set().
  for (size_t i = 1; i < options.size(); ++i) scheme_->addItem(q(options[i]), static_cast<int>(i));
  connect(scheme_, qOverload<int>(&QComboBox::activated), this,
          [this](int row) { set(scheme_->itemData(row).toInt()); });
  mode_ = new QComboBox(this);
  mode_->setAccessibleName(q(field_.label));
  mode_->addItem(QStringLiteral("全拼"), 0);
  mode_->addItem(QStringLiteral("双拼"), 1);
  // The first row always means choice 0. The second stands for several schemes, so
  // doublePinyinChoice() decides which one to select.
  connect(mode_, qOverload<int>(&QComboBox::activated), this, [this](int row) {
    set(row == 0 ? 0 : Shuangpin::doublePinyinChoice(field_));
  });
  line->addWidget(scheme_);
  line->addWidget(mode_);
  stack->addLayout(line);
  help_ = caption({}, this);
  stack->addWidget(help_);

  hintRow_ = new QWidget(this);
  auto* hintLine = new QHBoxLayout(hintRow_);
  hintLine->setContentsMargins(0, 0, 0, 0);
  hintLine->setSpacing(8);
  hint_ = new QLabel(hintRow_);
  hint_->setObjectName(QStringLiteral("deployHint"));
  hint_->setStyleSheet(QStringLiteral("color: %1;").arg(PageColors::css(PageColors::orange())));
  deploy_ = new QPushButton(QStringLiteral("立即部署"), hintRow_);
  connect(deploy_, &QPushButton::clicked, this, &ShuangpinRow::requestDeploy);
  hintLine->addWidget(hint_);
  hintLine->addWidget(deploy_);
  hintLine->addStretch();
  stack->addWidget(hintRow_);

  // Created stopped, and needed before the refresh() below, which reaches poll() and so uses the
  // timer.
  timer_ = new QTimer(this);
  timer_->setInterval(2000);
  connect(timer_, &QTimer::timeout, this, &ShuangpinRow::poll);
  connect(&store_, &SettingsStore::changed, this, [this](const QString& p) {
    if (p == QLatin1String("values")) refresh();
  });
  // watchedCurrent_ is still empty, so this first refresh also reads the compiled schema and
  // starts the timer if that differs from the choice.
  refresh();
}

// A new choice outdates any earlier deploy request, so the flag is cleared first and the deploy
// button can come back.
void ShuangpinRow::set(int index) {
  deployRequested_ = false;
  Shuangpin::set(store_, field_, index);
  refresh();
}

// Only posts the request and switches the hint to its progress text. Whether the deployment is
// done is learned later, when poll() reads the compiled schema.
void ShuangpinRow::requestDeploy() {
  deployRequested_ = true;
  Notifications::post(SettingsBridge::deployNotification);
  refresh();
}

// Compares the compiled scheme with the chosen one. With choice 2 and compiled 5 the timer keeps
// ticking every two seconds; once 2 is read, or nothing can be read, the timer stops and the
// request counts as finished.
void ShuangpinRow::poll() {
  int current = Shuangpin::current(store_, field_);
  compiled_ = Shuangpin::readCompiled(store_.userDataDir());
  if (!compiled_ || *compiled_ == current) {
    deployRequested_ = false;
    timer_->stop();
  } else if (!timer_->isActive()) {
    timer_->start();
  }
  refresh();
}

void ShuangpinRow::watch() {
  // Restarted whenever the choice changes.
  timer_->stop();
  // Reads at once instead of waiting for the first tick; poll() restarts the timer if it is still
  // needed.
  poll();
}

void ShuangpinRow::refresh() {
  // Stops a nested call while the widgets are being updated.
  if (updating_) return;
  updating_ = true;
  int current = Shuangpin::current(store_, field_);
  {
    QSignalBlocker a(scheme_), b(mode_);
    scheme_->setVisible(current >= 1);
    // The picker leaves out option 0, so choice 3 sits in row 2. Full pinyin selects nothing, and
    // the picker is hidden.
    scheme_->setCurrentIndex(current >= 1 ? current - 1 : -1);
    mode_->setCurrentIndex(current > 0 ? 1 : 0);
  }
  std::string text = field_.help;
  // Help for the single option wins if the list reaches that far; otherwise the field's general
  // help stays.
  if (field_.optionHelp && current >= 0 && static_cast<size_t>(current) < field_.optionHelp->size()) {
    text = (*field_.optionHelp)[current];
  }
  help_->setText(q(text));
  help_->setVisible(!text.empty());
  // Without a compiled value there is nothing to compare, so the hint stays hidden.
  bool differs = compiled_ && *compiled_ != current;
  hintRow_->setVisible(differs);
  hint_->setText(deployRequested_ ? QStringLiteral("⟳ 正在重新部署…") : QStringLiteral("⟳ 重新部署后生效"));
  deploy_->setVisible(!deployRequested_);
  // Cleared before watch(), because poll() ends in refresh(); with the flag still set, that inner
  // call would return early and the hint would not show the value just read.
  updating_ = false;
  if (!watchedCurrent_ || *watchedCurrent_ != current) {
    // Recorded before watch(), so the refresh() inside poll() sees an unchanged choice. The other
    // way round, the two would call each other without end.
    watchedCurrent_ = current;
    watch();
  }
}

// ---- input features

// The switch the fuzzy pairs depend on.
constexpr const char* kFuzzyAIKey = "llm_rerank/unified/fp";

InputFeaturesView::InputFeaturesView(SettingsStore& store, bool quarneActive, QWidget* parent)
    : QWidget(parent), store_(store) {
  setObjectName(QStringLiteral("inputFeatures"));
  auto* content = new QWidget;
  auto* page = new QVBoxLayout(content);
  page->setContentsMargins(20, 16, 20, 16);
  error_ = errorLine(content);
  page->addWidget(error_);
  for (const auto& [group, fields] : store_.grouped(true)) {
    QVBoxLayout* rows = addSection(page, q(group), quarneActive, content);
    std::vector<SettingField> fuzzy;
    for (const auto& f : fields) {
      // Fuzzy pairs are held back and share one line of checkboxes after the group's other rows,
      // wherever they stood in the list.
      if (f.key.starts_with("zavo_fuzzy/")) {
        fuzzy.push_back(f);
      } else if (f.key == Shuangpin::fieldKey) {
        shuangpin_ = new ShuangpinRow(f, store_, content);
        rows->addWidget(shuangpin_);
      } else {
        auto* row = new FieldRowView(f, store_, content);
        rows_.push_back(row);
        rows->addWidget(row);
      }
    }
    if (!fuzzy.empty()) {
      auto* line = new QWidget(content);
      line->setObjectName(QStringLiteral("fuzzyRow"));
      auto* h = new QHBoxLayout(line);
      h->setSpacing(24);
      h->setContentsMargins(0, 2, 0, 2);
      for (const auto& f : fuzzy) {
        auto* box = new QCheckBox(q(f.label), line);
        box->setToolTip(q(f.help));
        // The lambda keeps its own copy of f, because the fuzzy vector is gone after this group
        // while the checkbox lives on.
        connect(box, &QCheckBox::toggled, this, [this, f](bool on) {
          store_.setValue(SettingValue::boolean(on), f);
          refresh();
        });
        fuzzy_.push_back({f.key, box});
        h->addWidget(box);
      }
      h->addStretch();
      rows->addWidget(line);
      // The pairs take effect through the AI fuzzy matching only, as their help says.
      fuzzyHint_ = caption(QStringLiteral("开启 AI 模糊音增强后生效。"), content);
      fuzzyHint_->setObjectName(QStringLiteral("fuzzyHint"));
      rows->addWidget(fuzzyHint_);
    }
  }
  page->addStretch();
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->addWidget(scrolling(content, this));
  // Reacts to every change name, since the error text, the shuangpin choice and the fuzzy switch
  // all affect this page.
  connect(&store_, &SettingsStore::changed, this, [this](const QString&) { refresh(); });
  refresh();
}

// Finds ordinary rows only: the pinyin row and the fuzzy pairs are not in rows_, so their keys
// give null, as do unknown ones.
FieldRowView* InputFeaturesView::row(const std::string& key) const {
  for (auto* r : rows_) {
    if (r->field().key == key) return r;
  }
  return nullptr;
}

QCheckBox* InputFeaturesView::fuzzyBox(const std::string& key) const {
  for (const auto& [k, box] : fuzzy_) {
    if (k == key) return box;
  }
  return nullptr;
}

void InputFeaturesView::refresh() {
  // An error about the features takes precedence; the store's general error shows only when there
  // is none.
  const auto& text = store_.featureErrorText() ? store_.featureErrorText() : store_.errorText();
  error_->setText(q(text.value_or("")));
  error_->setVisible(text.has_value());
  // The row exists only if the store lists that field, and it is visible only while a shuangpin
  // scheme is chosen.
  if (auto* raw = row("zavo_shuangpin/raw_preedit")) raw->setVisible(shuangpinChosen(store_));
  const SettingField* ai = store_.field(kFuzzyAIKey);
  // If the store has no such switch, the pairs stay usable.
  const bool fuzzyActive = !ai || fieldIsOn(store_.value(*ai));
  for (const auto& [key, box] : fuzzy_) {
    const SettingField* f = store_.field(key);
    // Without it, setChecked() would emit toggled and write the value back to the store.
    QSignalBlocker block(box);
    // A disabled box still shows its stored value, so the user's pairs remain visible while the
    // switch is off.
    box->setChecked(f && fieldIsOn(store_.value(*f)));
    box->setEnabled(fuzzyActive);
  }
  if (fuzzyHint_) fuzzyHint_->setVisible(!fuzzyActive);
}

// ---- ranking parameters

ParametersView::ParametersView(SettingsStore& store, bool quarneActive, QWidget* parent)
    : QWidget(parent), store_(store) {
  setObjectName(QStringLiteral("aiAndRanking"));
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(0);

  auto* area = new QWidget(this);
  auto* grid = new QGridLayout(area);
  grid->setContentsMargins(0, 0, 0, 0);
  auto* content = new QWidget;
  auto* page = new QVBoxLayout(content);
  page->setContentsMargins(20, 16, 20, 16);
  error_ = errorLine(content);
  page->addWidget(error_);
  for (const auto& [group, fields] : store_.grouped(false)) {
    QVBoxLayout* rows = addSection(page, q(group), quarneActive, content);
    for (const auto& f : fields) {
      auto* row = new FieldRowView(f, store_, content);
      rows_.push_back(row);
      rows->addWidget(row);
    }
  }
  page->addStretch();
  form_ = scrolling(content, area);
  form_->setObjectName(QStringLiteral("parameterForm"));
  grid->addWidget(form_, 0, 0);

  // Created after the form and placed in the same grid cell, so it lies on top of it and takes the
  // mouse clicks.
  overlay_ = new QWidget(area);
  overlay_->setObjectName(QStringLiteral("lockOverlay"));
  overlay_->setAutoFillBackground(true);
  QPalette pal = overlay_->palette();
  // At 0.76 opacity about a quarter of the form shows through. The colour is painted only because
  // autoFillBackground is on.
  pal.setColor(QPalette::Window, PageColors::withAlpha(PageColors::detailBase(pal), 0.76));
  overlay_->setPalette(pal);
  auto* lockBox = new QVBoxLayout(overlay_);
  lockBox->setSpacing(12);
  lockBox->setContentsMargins(28, 28, 28, 28);
  lockBox->addStretch();
  auto* icon = new LockGlyph(overlay_);
  auto* title = new QLabel(QStringLiteral("排序参数已锁定"), overlay_);
  QFont tf = title->font();
  tf.setBold(true);
  tf.setPointSizeF(tf.pointSizeF() * 1.25);
  title->setFont(tf);
  auto* sub = caption(QStringLiteral("默认值已按当前模型调好，一般不需要修改。"), overlay_);
  // caption() turns wrapping on; here the sentence should stay on one centred line.
  sub->setWordWrap(false);
  unlockButton_ = new QPushButton(QStringLiteral("解锁"), overlay_);
  connect(unlockButton_, &QPushButton::clicked, this, &ParametersView::confirmUnlock);
  for (QWidget* w : std::initializer_list<QWidget*>{icon, title, sub}) lockBox->addWidget(w, 0, Qt::AlignHCenter);
  lockBox->addSpacing(4);
  lockBox->addWidget(unlockButton_, 0, Qt::AlignHCenter);
  lockBox->addStretch();
  grid->addWidget(overlay_, 0, 0);
  outer->addWidget(area, 1);

  auto* divider = new QFrame(this);
  divider->setFrameShape(QFrame::HLine);
  outer->addWidget(divider);
  auto* bar = new QHBoxLayout;
  bar->setContentsMargins(18, 12, 18, 12);
  // The bar lies outside form_, so locking does not disable its buttons; only the lock button is
  // hidden while locked.
  reset_ = new QPushButton(QStringLiteral("恢复默认"), this);
  connect(reset_, &QPushButton::clicked, this, [this] { store_.resetToDefaults(); });
  openDir_ = new QPushButton(QStringLiteral("打开数据目录"), this);
  connect(openDir_, &QPushButton::clicked, this, [this] {
    openFolderOrTell(this, q(store_.userDataDir().string()));
  });
  lock_ = new QPushButton(QStringLiteral("锁定"), this);
  connect(lock_, &QPushButton::clicked, this, [this] { setUnlocked(false); });
  save_ = new QPushButton(QStringLiteral("保存"), this);
  save_->setDefault(true);
  connect(save_, &QPushButton::clicked, this, [this] { store_.save(); });
  bar->addWidget(reset_);
  bar->addWidget(openDir_);
  bar->addStretch();
  bar->addWidget(lock_);
  bar->addWidget(save_);
  outer->addLayout(bar);

  connect(&store_, &SettingsStore::changed, this, [this](const QString&) { refresh(); });
  // Each new page starts locked. This has to come last, as it uses the form, the overlay and the
  // lock button, and its refresh() uses the error line and the save button.
  setUnlocked(false);
}

FieldRowView* ParametersView::row(const std::string& key) const {
  for (auto* r : rows_) {
    if (r->field().key == key) return r;
  }
  return nullptr;
}

QMessageBox* ParametersView::makeUnlockAlert() {
  auto* box = new QMessageBox(QMessageBox::Critical, QString(), QStringLiteral("确定要解锁排序参数吗？"),
                              QMessageBox::NoButton, window());
  box->setObjectName(QStringLiteral("unlockAlert"));
  const QString red = PageColors::css(PageColors::red());
  box->setTextFormat(Qt::RichText);
  box->setInformativeText(
      QStringLiteral("<small>修改排序参数可能<b style=\"color:%1\">降低重排准确率</b>或"
                     "<b style=\"color:%1\">导致部分功能不正常</b>。默认参数已针对当前模型优化，"
                     "需要还原时可点按“恢复默认”。</small>")
          .arg(red));
  QPushButton* go = box->addButton(QStringLiteral("仍要解锁"), QMessageBox::DestructiveRole);
  QPushButton* cancel = box->addButton(QStringLiteral("取消"), QMessageBox::RejectRole);
  // Escape and Return both lead to cancel, so unlocking takes a deliberate press of the other
  // button.
  box->setEscapeButton(cancel);
  box->setDefaultButton(cancel);
  go->setObjectName(QStringLiteral("unlockConfirm"));
  cancel->setObjectName(QStringLiteral("unlockCancel"));
  return box;
}

// Blocks until the warning is answered. The answer is recognised by the button's object name, so
// the visible label can change freely but the name must match the one set in makeUnlockAlert().
void ParametersView::confirmUnlock() {
  QMessageBox* box = makeUnlockAlert();
  box->exec();
  bool yes = box->clickedButton() && box->clickedButton()->objectName() == QLatin1String("unlockConfirm");
  box->deleteLater();
  if (yes) setUnlocked(true);
}

// Keeps the flag, the form and the overlay in step. Disabling the form matters as well as covering
// it: the overlay stops the mouse, but the keyboard could still reach an enabled field.
void ParametersView::setUnlocked(bool on) {
  unlocked_ = on;
  form_->setEnabled(on);
  overlay_->setVisible(!on);
  lock_->setVisible(on);
  refresh();
}

void ParametersView::keyPressEvent(QKeyEvent* event) {
  // Return does nothing special while there is nothing to save; the event then goes on to QWidget.
  // Using click() runs the same path as the button.
  if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && save_->isEnabled()) {
    save_->click();
    return;
  }
  QWidget::keyPressEvent(event);
}

// Updates the error line and the save button only; the field rows listen to the store themselves.
void ParametersView::refresh() {
  error_->setText(q(store_.errorText().value_or("")));
  error_->setVisible(store_.errorText().has_value());
  save_->setEnabled(store_.isDirty());
}

}  // namespace zavo::settings

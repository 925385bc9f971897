/*
 * Lists the key bindings and records new ones by catching key presses in an application-wide event
 * filter. A row's button calls back into the page, which starts the recorder for that row's
 * setting key; the next press that converts to a Rime key string is saved in the store. The
 * recorder's and the store's change signals then lead to refresh(), which reads the bindings from
 * the store again, so the rows keep no values of their own. The rows share one recorder, so at
 * most one of them records at a time.
 */
#include "settings/rules/shortcuts_view.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "settings/params/page_colors.h"
#include "settings/store/settings_store.h"
#include "settings/ui/widgets.h"

namespace zavo::settings {

namespace {

QString q(const std::string& s) { return QString::fromStdString(s); }

QLabel* caption(const QString& text, QWidget* parent) {
  auto* l = new QLabel(text, parent);
  l->setWordWrap(true);
  l->setStyleSheet(QStringLiteral("color: %1; font-size: 11px;").arg(PageColors::css(PageColors::secondary(l->palette()))));
  return l;
}

// The style hint lets Qt pick another fixed-width font where no family is called "monospace".
QFont mono(const QFont& base) {
  QFont f = base;
  f.setFamily(QStringLiteral("monospace"));
  f.setStyleHint(QFont::Monospace);
  return f;
}

}  // namespace

// ---- recorder

ShortcutRecorder::ShortcutRecorder() = default;

ShortcutRecorder::~ShortcutRecorder() { stop(); }

// Clicking the recording row again cancels, while clicking another row moves the recording there.
// Going from key a to key b emits changed() twice: from stop(), with nothing recording, and at the
// end, with b recording.
void ShortcutRecorder::toggle(const std::string& key, std::function<void(const std::string&)> onRecorded) {
  if (recordingKey_ == key) {
    stop();
    return;
  }
  stop();
  // stop() leaves the hint alone, so a message from the previous recording has to be cleared here.
  hintText_.reset();
  recordingKey_ = key;
  onRecorded_ = std::move(onRecorded);
  if (QWidget* w = QApplication::activeWindow()) w->activateWindow();
  if (qApp) {
    qApp->installEventFilter(this);
    monitoring_ = true;
  }
  emit changed();
}

// May be called at any time: changed() is emitted only if a recording was running. The key is
// cleared before the signal, so a listener that asks recordingKey() already sees the idle state.
void ShortcutRecorder::stop() {
  if (monitoring_ && qApp) qApp->removeEventFilter(this);
  monitoring_ = false;
  bool was = recordingKey_.has_value();
  recordingKey_.reset();
  if (was) emit changed();
}

bool ShortcutRecorder::handle(const ShortcutKeyPress& press) {
  if (!recordingKey_) return false;
  // Cancels only when none of the upper 16 flag bits is set; with a modifier there, the same key
  // code goes on to the checks below. The press counts as swallowed, so the focused widget does
  // not get it.
  if (press.keyCode == 53 && (press.modifierFlags & 0xFFFF0000u) == 0) {
    hintText_.reset();
    stop();
    return true;
  }
  if (press.modifierFlags & ShortcutKeyPress::command) {
    stop();
    return false;  // the menu's key equivalents keep working
  }
  if (auto key = RimeShortcutFormatter::rimeString(press)) {
    hintText_.reset();
    // The callback is copied and the recording ended before it runs, so it may start a new
    // recording, which would overwrite onRecorded_, without destroying the function being
    // executed.
    auto done = onRecorded_;
    stop();
    if (done) done(*key);
    // The signal from stop() came before the callback, when the new value was not yet stored, so
    // listeners need a second one.
    emit changed();
    return true;
  }
  // A key without a Rime spelling does not end the recording: the press is swallowed, the hint
  // shows, and the next press is tried again.
  hintText_ = "该按键暂不支持，请按其他快捷键。";
  emit changed();
  return true;
}

bool ShortcutRecorder::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::ShortcutOverride && recordingKey_) {
    // Keep shortcuts from taking the press before the recorder sees it, unless Super is held.
    auto* key = static_cast<QKeyEvent*>(event);
    // Qt asks with ShortcutOverride before it matches shortcuts. Accepting it makes the key arrive
    // as an ordinary KeyPress, which the branch below then records.
    if (!(key->modifiers() & Qt::MetaModifier)) {
      event->accept();
      return true;
    }
    stop();  // Super stands for Command: recording ends and the shortcut acts
    return false;
  }
  // An application filter sees a key press first on its way to the window object and again for the
  // widget. Acting only on widgets keeps one press from being handled twice.
  if (event->type() == QEvent::KeyPress && watched->isWidgetType()) {
    auto* key = static_cast<QKeyEvent*>(event);
    // Repeats from a held key are swallowed while recording but never taken as the new binding.
    if (key->isAutoRepeat()) return recordingKey_.has_value();
    return handle(RimeShortcutFormatter::keyPress(*key));
  }
  return QObject::eventFilter(watched, event);
}

// ---- rows

EditableShortcutRow::EditableShortcutRow(const EditableShortcutSpec& spec, QWidget* parent) : QWidget(parent) {
  setObjectName(q("shortcut:" + spec.settingKey));
  auto* v = new QVBoxLayout(this);
  v->setSpacing(3);
  v->setContentsMargins(0, 2, 0, 2);
  auto* line = new QHBoxLayout;
  line->addWidget(new QLabel(q(spec.label), this));
  line->addStretch();
  auto* controls = new QHBoxLayout;
  controls->setSpacing(6);
  record_ = new QPushButton(this);
  record_->setFont(mono(record_->font()));
  // Keeps Enter in a surrounding dialog from pressing the button; NoFocus below keeps a click from
  // taking the keyboard focus.
  record_->setAutoDefault(false);
  record_->setFocusPolicy(Qt::NoFocus);
  // The callbacks are assigned after construction, so they are looked up and tested at click time.
  connect(record_, &QPushButton::clicked, this, [this] {
    if (onToggleRecord) onToggleRecord();
  });
  reset_ = new QPushButton(QStringLiteral("↩"), this);
  reset_->setFlat(true);
  reset_->setToolTip(QStringLiteral("恢复默认"));
  reset_->setAccessibleName(QStringLiteral("恢复默认"));
  reset_->setFocusPolicy(Qt::NoFocus);
  connect(reset_, &QPushButton::clicked, this, [this] {
    if (onReset) onReset();
  });
  controls->addWidget(record_);
  controls->addWidget(reset_);
  line->addLayout(controls);
  v->addLayout(line);
  if (!spec.help.empty()) v->addWidget(caption(q(spec.help), this));
}

// This name hides QWidget::update(), so a repaint of a row must be requested with the qualified
// base name.
void EditableShortcutRow::update(const std::string& current, const std::string& defaultKey, bool recording) {
  if (recording) {
    record_->setText(QStringLiteral("按下快捷键…"));
    record_->setMinimumWidth(88);
    record_->setToolTip(QStringLiteral("按 Esc 取消"));
  } else {
    record_->setText(q(RimeShortcutFormatter::displayString(current)));
    record_->setMinimumWidth(52);
    record_->setToolTip(QStringLiteral("点击修改快捷键"));
  }
  record_->setProperty("recording", recording);
  // The reset button shows only while the binding differs from its default, whether or not the row
  // is recording.
  reset_->setVisible(current != defaultKey);
}

// ---- page

ShortcutsView::ShortcutsView(SettingsStore& store, bool quarneActive, QWidget* parent)
    : QWidget(parent), store_(store) {
  setObjectName(QStringLiteral("shortcuts"));
  // Has no parent yet; the scroll area takes ownership in setWidget() below.
  auto* content = new QWidget;
  auto* page = new QVBoxLayout(content);
  page->setContentsMargins(20, 16, 20, 16);
  message_ = new QLabel(content);
  message_->setObjectName(QStringLiteral("message"));
  message_->setWordWrap(true);
  message_->setStyleSheet(QStringLiteral("color: %1;").arg(PageColors::css(PageColors::secondary(palette()))));
  page->addWidget(message_);

  // Adds a header, a card and an optional footer to the page and returns the card's layout, which
  // the caller fills with rows.
  auto section = [&](const QString& header, const std::optional<std::string>& footer) {
    auto* h = new QLabel(header, content);
    h->setObjectName(QStringLiteral("sectionHeader"));
    QFont f = h->font();
    f.setBold(true);
    h->setFont(f);
    page->addWidget(h);
    auto* card = new SettingsForm(quarneActive, content);
    auto* rows = new QVBoxLayout(card);
    rows->setContentsMargins(12, 8, 12, 8);
    page->addWidget(card);
    if (footer) page->addWidget(caption(q(*footer), content));
    return rows;
  };

  QVBoxLayout* editable = section(QStringLiteral("自定义快捷键"),
                                  std::string("点击按钮后按下新的快捷键即可修改，修改后立即生效。"));
  for (const auto& spec : editableShortcuts()) {
    auto* row = new EditableShortcutRow(spec, content);
    std::string key = spec.settingKey, fallback = spec.defaultRimeKey;
    // The key is captured by value because the callback runs long after the loop variables are
    // gone.
    row->onToggleRecord = [this, key] {
      store_.clearShortcutError();
      recorder_.toggle(key, [this, key](const std::string& value) { store_.saveShortcut(key, value); });
      refresh();
    };
    row->onReset = [this, key, fallback] {
      // Ends a recording first, so a later key press cannot replace the default that is saved
      // next.
      recorder_.stop();
      store_.saveShortcut(key, store_.shortcutDefault(key, fallback));
      refresh();
    };
    rows_.push_back({spec, row});
    editable->addWidget(row);
  }
  for (const auto& group : readonlyShortcutGroups()) {
    QVBoxLayout* rows = section(q(group.title), group.footer);
    for (const auto& item : group.items) {
      auto* row = new QWidget(content);
      row->setObjectName(q("fixed:" + item.label));
      auto* v = new QVBoxLayout(row);
      v->setSpacing(3);
      v->setContentsMargins(0, 2, 0, 2);
      auto* line = new QHBoxLayout;
      line->addWidget(new QLabel(q(item.label), row));
      line->addStretch();
      auto* caps = new QHBoxLayout;
      caps->setSpacing(4);
      for (const auto& k : item.keys) caps->addWidget(new KeyCap(q(k), row));
      line->addLayout(caps);
      v->addLayout(line);
      if (!item.help.empty()) v->addWidget(caption(q(item.help), row));
      rows->addWidget(row);
      ++readonlyRows_;
    }
  }
  page->addStretch();
  auto* area = new QScrollArea(this);
  area->setWidgetResizable(true);
  area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  area->setFrameShape(QFrame::NoFrame);
  area->setWidget(content);
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->addWidget(area);

  // Connected after the rows are built, because refresh() walks through all of them.
  connect(&recorder_, &ShortcutRecorder::changed, this, &ShortcutsView::refresh);
  connect(&store_, &SettingsStore::changed, this, [this](const QString& p) {
    if (p == QLatin1String("values") || p == QLatin1String("shortcutErrorText")) refresh();
  });
  // The record buttons have no text until the first refresh.
  refresh();
}

// Stopping here lets the last changed() reach refresh() while the rows still exist; the recorder's
// own destructor then finds nothing to stop and emits nothing.
ShortcutsView::~ShortcutsView() { recorder_.stop(); }

void ShortcutsView::hideEvent(QHideEvent* e) {
  // A recorder left running behind a hidden page would go on swallowing key presses meant for
  // other widgets.
  recorder_.stop();
  QWidget::hideEvent(e);
}

EditableShortcutRow* ShortcutsView::row(const std::string& settingKey) const {
  for (const auto& [spec, row] : rows_) {
    if (spec.settingKey == settingKey) return row;
  }
  return nullptr;
}

void ShortcutsView::refresh() {
  // The recorder's hint takes precedence over a store error; with neither, the message label is
  // hidden.
  std::optional<std::string> message = recorder_.hintText() ? recorder_.hintText() : store_.shortcutErrorText();
  message_->setText(message ? QStringLiteral("⚠ ") + q(*message) : QString());
  message_->setVisible(message.has_value());
  for (const auto& [spec, row] : rows_) {
    std::string current = store_.shortcutValue(spec.settingKey, spec.defaultRimeKey);
    std::string def = store_.shortcutDefault(spec.settingKey, spec.defaultRimeKey);
    // An empty optional equals no string, so no row is marked while nothing is recorded.
    row->update(current, def, recorder_.recordingKey() == spec.settingKey);
  }
}

}  // namespace zavo::settings

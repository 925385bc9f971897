/*
 * Supplies the small widgets that settings pages are put together from, with the colours and
 * helper functions they share. The tiles, spinner and key cap paint themselves, taking colours
 * from the palette or theme at paint time. The image box gets its numbers from the single function
 * imageBoxSize(), so its size hint, height and content geometry agree. The widgets bound to
 * DictService keep no copy of its state: they call refresh() once when built and again on each
 * changed signal, and their buttons only pass requests to the service.
 */
#include "settings/ui/widgets.h"

#include <functional>

#include <QApplication>
#include <QLabel>
#include <QAbstractButton>
#include <QEvent>
#include <QDesktopServices>
#include <QMessageBox>
#include <QUrl>
#include <QIcon>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QImageReader>
#include <QLineEdit>
#include <QMovie>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <QAbstractSpinBox>
#include <QTextEdit>
#include <QPlainTextEdit>
#include <cmath>

#include "platform/bundle/bundle.h"
#include "settings/ui/app_appearance.h"
#include "settings/ui/page_services.h"
#include "settings/ui/symbols.h"

namespace zavo::settings {

QColor systemGreen() { return QColor(0x34, 0xC7, 0x59); }
QColor systemOrange() { return QColor(0xFF, 0x95, 0x00); }
QColor systemRed() { return QColor(0xFF, 0x3B, 0x30); }
// A null widget falls back to the application's palette. Callers that set another alpha replace
// the 0.55 rather than scale it.
QColor secondaryColor(const QWidget* w) {
  QColor c = (w ? w->palette() : QApplication::palette()).color(QPalette::WindowText);
  c.setAlphaF(0.55);
  return c;
}

namespace {
QLabel* symbolLabel(const QString& name, const QColor& color, int size) {
  auto* l = new QLabel;
  l->setPixmap(symbolPixmap(name, color, size, 2.0));
  l->setObjectName(name);
  l->setFixedSize(size, size);
  return l;
}
}  // namespace

// ---- Spinner

Spinner::Spinner(int size, QWidget* parent) : QWidget(parent), size_(size) {
  setObjectName(QStringLiteral("spinner"));
  setFixedSize(size, size);
}

void Spinner::showEvent(QShowEvent*) {
  // timer_ is 0 while no timer runs, and the check stops a second show event from starting a timer
  // whose id would be lost. Twelve steps of 30° at 80 ms make a turn in 960 ms, and a hidden
  // spinner costs no wake-ups.
  if (!timer_) timer_ = startTimer(80);
}
void Spinner::hideEvent(QHideEvent*) {
  if (timer_) killTimer(timer_);
  timer_ = 0;
}
void Spinner::timerEvent(QTimerEvent*) {
  angle_ = (angle_ + 30) % 360;
  update();
}
void Spinner::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  QPen pen(secondaryColor(this), std::max(1.5, size_ / 8.0), Qt::SolidLine, Qt::RoundCap);
  p.setPen(pen);
  QRectF r = QRectF(rect()).adjusted(2, 2, -2, -2);
  // drawArc() counts sixteenths of a degree, positive being counter-clockwise, so the negated
  // start turns the arc clockwise. 270° leaves a quarter open, which makes the turning visible.
  p.drawArc(r, -angle_ * 16, 270 * 16);
}

// ---- SettingsSymbol

SettingsSymbol::SettingsSymbol(QString name, bool quarneActive, QWidget* parent)
    : QWidget(parent), name_(std::move(name)), quarne_(quarneActive) {
  setFixedSize(42, 42);
  setObjectName(QStringLiteral("symbol:") + name_);
  setAccessibleName(QString());
}

void SettingsSymbol::setName(QString name) {
  name_ = std::move(name);
  setObjectName(QStringLiteral("symbol:") + name_);
  update();
}

void SettingsSymbol::setQuarneActive(bool on) {
  quarne_ = on;
  update();
}

void SettingsSymbol::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  QColor accent = QuarneTheme::accentFor(quarne_);
  QColor tile = accent;
  tile.setAlphaF(0.12);
  QPainterPath path;
  path.addRoundedRect(QRectF(rect()), 10, 10);
  p.fillPath(path, tile);
  // An offset of 12 centres the 18-wide symbol in the 42-wide tile.
  p.drawPixmap(12, 12, symbolPixmap(name_, accent, 18, devicePixelRatioF()));
}

// ---- NoInitialFocus

NoInitialFocus::NoInitialFocus(QWidget* window) : QObject(window), window_(window) {
  // Waiting one event loop turn lets focus given out during the current one settle first. With
  // `this` as context, the call is dropped if the object is destroyed before then.
  QTimer::singleShot(0, this, [this] { clearTextFocus(window_); });
}

void NoInitialFocus::setTrigger(int trigger) {
  // last_ starts empty, so the first trigger counts as a change whatever its value, 0 included.
  if (last_ == trigger) return;
  last_ = trigger;
  QTimer::singleShot(0, this, [this] { clearTextFocus(window_); });
}

void NoInitialFocus::clearTextFocus(QWidget* window) {
  if (!window) return;
  // Looks at the focus widget of the whole top-level window, so a text field outside `window` but
  // in the same top-level loses focus too.
  QWidget* focus = window->window()->focusWidget();
  if (!focus) return;
  if (qobject_cast<QLineEdit*>(focus) || qobject_cast<QTextEdit*>(focus) ||
      qobject_cast<QPlainTextEdit*>(focus) || qobject_cast<QAbstractSpinBox*>(focus)) {
    focus->clearFocus();
  }
}

// ---- ImageBox

ImageBoxSize imageBoxSize(double proposed, double aspect, double natural,
                          std::optional<double> width, bool percent) {
  // A zero, negative or non-finite proposal is replaced by the natural width.
  double a = std::isfinite(proposed) && proposed > 0 ? proposed : natural;
  // A percentage is taken of the available width, not of the natural one. With 600 available,
  // aspect 0.5 and width 50 %, t is 300 and the height 150; with no width and a natural 800, t is
  // 800 and the next line cuts it to 600.
  double t = !width ? natural : percent ? a * *width / 100 : *width;
  double d = std::max(std::min(a, t), 1.0);
  double h = std::round(aspect * d);
  return {a, d, h};
}

ImageBox::ImageBox(double aspect, double natural, std::optional<double> width, bool percent,
                   QWidget* content, QWidget* parent)
    : QWidget(parent), aspect_(aspect), natural_(natural), width_(width), percent_(percent),
      content_(content) {
  // Reparenting makes the box the owner of its content; null is accepted and leaves the box empty.
  if (content_) content_->setParent(this);
  QSizePolicy sp(QSizePolicy::Expanding, QSizePolicy::Preferred);
  // Layouts ask for heightForWidth() when the size policy carries this flag, which lets the height
  // follow the width they give.
  sp.setHeightForWidth(true);
  setSizePolicy(sp);
}

int ImageBox::heightForWidth(int w) const {
  return static_cast<int>(imageBoxSize(w, aspect_, natural_, width_, percent_).drawnHeight);
}

QSize ImageBox::sizeHint() const {
  auto s = imageBoxSize(natural_, aspect_, natural_, width_, percent_);
  return {static_cast<int>(s.available), static_cast<int>(s.drawnHeight)};
}

void ImageBox::resizeEvent(QResizeEvent*) {
  if (!content_) return;
  auto s = imageBoxSize(width(), aspect_, natural_, width_, percent_);
  int w = static_cast<int>(std::lround(s.drawnWidth));
  // Centres the content horizontally and keeps it at the top: in a box 600 wide, a drawn width of
  // 300 starts at x = 150.
  content_->setGeometry((width() - w) / 2, 0, w, static_cast<int>(s.drawnHeight));
}

// ---- AnimatedImage

AnimatedImage::AnimatedImage(QWidget* parent) : QLabel(parent) {
  setAlignment(Qt::AlignCenter);
  // The label's size hint follows its pixmap, and resizeEvent() sets a new pixmap. Ignoring the
  // hint keeps the picture from steering the layout that sizes it, and lets it shrink.
  setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
  setMinimumSize(1, 1);
}

void AnimatedImage::setFile(const QString& path) {
  // The same path keeps a running animation going; it also means that a file rewritten under that
  // path is not read again.
  if (path == path_) return;
  path_ = path;
  if (movie_) movie_->deleteLater();
  movie_ = nullptr;
  QImageReader reader(path);
  // A file in an animated format that reports a single frame is shown as a still.
  if (reader.supportsAnimation() && reader.imageCount() > 1) {
    movie_ = new QMovie(path, QByteArray(), this);
    movie_->setScaledSize(size());
    setMovie(movie_);
    movie_->start();
  } else {
    still_ = QPixmap::fromImageReader(&reader);
    setPixmap(still_.scaled(size(), Qt::KeepAspectRatio, Qt::SmoothTransformation));
  }
}

void AnimatedImage::resizeEvent(QResizeEvent* e) {
  QLabel::resizeEvent(e);
  if (movie_) {
    movie_->setScaledSize(size());
  } else if (!still_.isNull()) {
    // Scales from the picture as loaded, not from the pixmap on show, so repeated resizing does
    // not add up to blur.
    setPixmap(still_.scaled(size(), Qt::KeepAspectRatio, Qt::SmoothTransformation));
  }
}

// ---- SettingsForm

SettingsForm::SettingsForm(bool quarneActive, QWidget* parent) : QFrame(parent) {
  setObjectName(QStringLiteral("settingsForm"));
  setAutoFillBackground(true);
  setQuarneActive(quarneActive);
}

void SettingsForm::setQuarneActive(bool on) {
  // Remembered so that event() can work out the surface again when the application's palette
  // changes.
  quarne_ = on;
  QPalette p = palette();
  p.setColor(QPalette::Window, QuarneTheme::cardSurface(on));
  setPalette(p);
}

bool SettingsForm::event(QEvent* event) {
  // The base class handles the event first. The setPalette() call that follows sends this widget a
  // PaletteChange, not an ApplicationPaletteChange, so it does not come back here in a loop.
  const bool handled = QFrame::event(event);
  // its surface is a colour of its own, taken from the application's palette of the moment
  if (event->type() == QEvent::ApplicationPaletteChange) setQuarneActive(quarne_);
  return handled;
}

// ---- dictionary pieces

ErrorText::ErrorText(const QString& text, QWidget* parent) : QWidget(parent) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->addWidget(symbolLabel(QStringLiteral("exclamationmark.triangle.fill"), systemRed(), 14));
  auto* label = new QLabel(text);
  label->setWordWrap(true);
  QPalette p = label->palette();
  p.setColor(QPalette::WindowText, systemRed());
  label->setPalette(p);
  row->addWidget(label, 1);
}

BuildStatus::BuildStatus(DictService& store, const QString& text, QWidget* parent)
    : QWidget(parent), store_(store) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(6);
  spinner_ = new Spinner(12);
  mark_ = new QLabel;
  mark_->setFixedSize(14, 14);
  text_ = new QLabel(text);
  row->addWidget(spinner_);
  row->addWidget(mark_);
  row->addWidget(text_, 1);
  setToolTip(QStringLiteral("不含白霜里已有的词；多个词库里重复的词只算一次。"));
  connect(&store_, &DictService::changed, this, &BuildStatus::refresh);
  refresh();
}

QString BuildStatus::indicator() const { return shown_; }

// A running build takes precedence over the attention mark in the indicator, while the text colour
// below follows buildNeedsAttention() even during a build. The wording is fixed at construction;
// this changes only mark, spinner and colour.
void BuildStatus::refresh() {
  bool building = store_.isBuilding();
  spinner_->setVisible(building);
  mark_->setVisible(!building);
  if (building) {
    shown_ = QStringLiteral("spinner");
  } else if (store_.buildNeedsAttention()) {
    shown_ = QStringLiteral("exclamationmark.circle.fill");
    mark_->setPixmap(symbolPixmap(shown_, systemOrange(), 14, 2.0));
  } else {
    shown_ = QStringLiteral("checkmark.circle");
    mark_->setPixmap(symbolPixmap(shown_, systemGreen(), 14, 2.0));
  }
  text_->setForegroundRole(store_.buildNeedsAttention() ? QPalette::WindowText
                                                       : QPalette::PlaceholderText);
}

RowText::RowText(const QString& title, const QString& detail, QWidget* parent) : QWidget(parent) {
  auto* col = new QVBoxLayout(this);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(2);
  title_ = new QLabel(title);
  detail_ = new QLabel(detail);
  QFont f = detail_->font();
  f.setPointSizeF(f.pointSizeF() * 0.85);
  detail_->setFont(f);
  detail_->setForegroundRole(QPalette::PlaceholderText);
  col->addWidget(title_);
  col->addWidget(detail_);
}

void RowText::setDetail(const QString& detail) { detail_->setText(detail); }

DictIcon::DictIcon(QString symbol, QWidget* parent) : QWidget(parent), symbol_(std::move(symbol)) {
  setFixedSize(30, 30);
}

void DictIcon::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  QColor bg = secondaryColor(this);
  bg.setAlphaF(0.10);
  QPainterPath path;
  path.addRoundedRect(QRectF(rect()), 7, 7);
  p.fillPath(path, bg);
  // (30 - 14) / 2 = 8 centres the symbol.
  p.drawPixmap(8, 8, symbolPixmap(symbol_, palette().color(QPalette::WindowText), 14,
                                  devicePixelRatioF()));
}

BuiltinMainRow::BuiltinMainRow(DictService& store, QWidget* parent)
    : QWidget(parent), store_(store) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(10);
  row->addWidget(new DictIcon(QStringLiteral("character.book.closed")));
  text_ = new RowText(QStringLiteral("白霜词库"), QString());
  row->addWidget(text_);
  row->addStretch(1);
  spinner_ = new Spinner(16);
  update_ = new QPushButton(symbolIcon(QStringLiteral("arrow.down.circle"),
                                       palette().color(QPalette::ButtonText)),
                            QStringLiteral("更新"));
  update_->setToolTip(QStringLiteral("白霜词库有新版本，下载后重新编译词库"));
  check_ = new QPushButton(QStringLiteral("检查更新"));
  check_->setFlat(true);
  row->addWidget(spinner_);
  row->addWidget(update_);
  row->addWidget(check_);
  // The buttons change nothing in the row themselves; it takes its new look when the service emits
  // changed.
  connect(update_, &QPushButton::clicked, this, [this] { store_.updatePack(); });
  connect(check_, &QPushButton::clicked, this, [this] { store_.checkPackUpdate(false); });
  connect(&store_, &DictService::changed, this, &BuiltinMainRow::refresh);
  refresh();
}

void BuiltinMainRow::refresh() {
  // Indexed by the numeric value of packPhase(), so the order must match that enum: value 3 shows
  // the downloading text. A new phase needs an entry here at its own index, or the lookup runs
  // past the array.
  static const char* details[] = {"内置主词库 · 始终启用", "内置主词库 · 始终启用 · 正在检查更新…",
                                  "内置主词库 · 始终启用 · 已是最新版本", "正在下载新版词库…",
                                  "正在安装新版词库…"};
  text_->setDetail(QCoreApplication::translate("Zavo", details[static_cast<int>(store_.packPhase())]));
  // The first match wins, so at most one trailing control is shown: a busy service hides a waiting
  // update, and an update hides the check button.
  if (store_.packBusy()) trailing_ = Trailing::spinner;
  else if (store_.packUpdate()) trailing_ = Trailing::update;
  else if (store_.packStatus()) trailing_ = Trailing::check;
  else trailing_ = Trailing::none;
  spinner_->setVisible(trailing_ == Trailing::spinner);
  update_->setVisible(trailing_ == Trailing::update);
  // During a dictionary build the update button stays in view but cannot be pressed.
  update_->setEnabled(!store_.isBuilding());
  check_->setVisible(trailing_ == Trailing::check);
}

KeyCap::KeyCap(const QString& text, QWidget* parent) : QLabel(text, parent) {
  QFont f = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  setFont(f);
  setContentsMargins(6, 1, 6, 1);
  setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
}

void KeyCap::paintEvent(QPaintEvent* e) {
  {
    // This painter lives in its own block because it must end before QLabel opens another on the
    // same widget. The cap is drawn first so that the text lands on top.
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QColor fill = secondaryColor(this), border = secondaryColor(this);
    fill.setAlphaF(0.12);
    border.setAlphaF(0.25);
    // Half a pixel of inset puts the 1-wide border on pixel centres, so it is sharp and not
    // clipped at the edge.
    QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath path;
    path.addRoundedRect(r, 5, 5);
    p.fillPath(path, fill);
    p.setPen(QPen(border, 1));
    p.drawPath(path);
  }
  QLabel::paintEvent(e);
}

SelectedMark::SelectedMark(QWidget* parent) : QWidget(parent) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(4);
  row->addWidget(symbolLabel(QStringLiteral("checkmark"), systemGreen(), 12));
  auto* label = new QLabel(QStringLiteral("已选中"));
  label->setObjectName(QStringLiteral("selectedTitle"));
  QPalette p = label->palette();
  p.setColor(QPalette::WindowText, systemGreen());
  label->setPalette(p);
  row->addWidget(label);
}

void openFolderOrTell(QWidget* parent, const QString& folder) {
  if (QDesktopServices::openUrl(QUrl::fromLocalFile(folder))) return;
  auto* box = new QMessageBox(QMessageBox::Information, QStringLiteral("无法打开文件夹"),
                              QStringLiteral("没有找到能打开文件夹的程序。文件夹在："), QMessageBox::Ok,
                              parent);
  box->setObjectName(QStringLiteral("noFileManager"));
  box->setInformativeText(folder);
  box->setTextInteractionFlags(Qt::TextSelectableByMouse);
  // open() returns without waiting for an answer, so the box has to live on the heap and delete
  // itself once closed.
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->open();
}

void useApplicationIcon() {
  if (!QApplication::windowIcon().isNull()) return;
  const auto file = platform::Bundle::main().contents() / "Resources" / "AppIcon.svg";
  QIcon icon(QString::fromStdString(file.string()));
  if (!icon.isNull()) QApplication::setWindowIcon(icon);
}

QString widgetOutline(const QWidget* root) {
  QString out;
  std::function<void(const QWidget*, int)> walk = [&](const QWidget* w, int depth) {
    // isHidden() is the widget's own flag, not its visibility on screen, so children of a page not
    // yet shown are still listed. A hidden widget takes its whole subtree out, and a hidden root
    // gives an empty string.
    if (w->isHidden()) return;
    QString text;
    if (auto* label = qobject_cast<const QLabel*>(w)) text = label->text();
    else if (auto* button = qobject_cast<const QAbstractButton*>(w)) text = button->text();
    else if (auto* edit = qobject_cast<const QLineEdit*>(w)) text = edit->text();
    out += QString(depth * 2, QLatin1Char(' ')) + QString::fromLatin1(w->metaObject()->className());
    // simplified() turns line breaks and runs of spaces into single spaces, which keeps each
    // widget on one line.
    if (!text.isEmpty()) out += QStringLiteral(" \"") + text.simplified() + QLatin1Char('"');
    out += QLatin1Char('\n');
    for (QObject* child : w->children()) {
      // Child dialogs and other windows are left out. Siblings come in children() order, which
      // raise() and lower() change.
      if (auto* cw = qobject_cast<const QWidget*>(child); cw && !cw->isWindow()) walk(cw, depth + 1);
    }
  };
  if (root) walk(root, 0);
  return out;
}

}  // namespace zavo::settings

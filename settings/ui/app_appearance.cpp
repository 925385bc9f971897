/*
 * Switches the application between its own light and dark palettes and the one Qt started with,
 * and answers which look is showing. One State, reached through state(), holds the start palette
 * and the applied mode; applyAppAppearance writes the mode, and the colour helpers read it through
 * effectiveDark. The start palette has to be captured before the first switch, so
 * applyAppAppearance calls state() before it sets a palette. ReduceMotion stands apart and answers
 * from an override or one reading of the desktop setting.
 */
#include "settings/ui/app_appearance.h"

#include <QApplication>
#include <QEvent>
#include <QWidget>
#include <QProcess>
#include <QStandardPaths>

namespace zavo::settings {

namespace {

struct State {
  QPalette start;
  bool captured = false;
  std::string applied = "system";
};

// The capture waits until the application object exists, because there is no start palette to read
// before that. It happens once; a later capture could pick up a palette set by applyAppAppearance.
State& state() {
  static State s;
  if (!s.captured && qApp) {
    s.start = QApplication::palette();
    s.captured = true;
  }
  return s;
}

// Lightness runs from 0 to 255, so 128 is the middle: the dark palette's window colour has 31, the
// light one's 236.
bool paletteIsDark(const QPalette& p) { return p.color(QPalette::Window).lightness() < 128; }

}  // namespace

namespace QuarneTheme {

QColor accent(bool dark) { return dark ? QColor(0xE0, 0xA4, 0x5C) : QColor(0xB5, 0x6B, 0x2A); }

QColor systemAccent() { return state().start.color(QPalette::Highlight); }

QColor accentFor(bool quarneActive) {
  return quarneActive ? accent(effectiveDark()) : QApplication::palette().color(QPalette::Highlight);
}

QColor cardSurface(bool quarneActive) {
  if (quarneActive) return effectiveDark() ? QColor(0x2A, 0x26, 0x22) : QColor(0xFB, 0xF8, 0xF2);
  return QApplication::palette().color(QPalette::Base);
}

namespace {

// The few colours a palette is made of; every role derives from one of them.
struct PaletteColors {
  QColor window, text, base, alternateBase, button, highlight, toolTipBase, mid, link;
};

QPalette makePalette(const PaletteColors& c) {
  QPalette p;
  // The text colour made partly transparent: 0x66 is 102 of 255, or 40%, for placeholders, and
  // 0x55 is a third, for disabled text.
  auto faded = [&](int alpha) {
    QColor q = c.text;
    q.setAlpha(alpha);
    return q;
  };
  p.setColor(QPalette::Window, c.window);
  p.setColor(QPalette::WindowText, c.text);
  p.setColor(QPalette::Base, c.base);
  p.setColor(QPalette::AlternateBase, c.alternateBase);
  p.setColor(QPalette::Text, c.text);
  p.setColor(QPalette::PlaceholderText, faded(0x66));
  p.setColor(QPalette::Button, c.button);
  p.setColor(QPalette::ButtonText, c.text);
  p.setColor(QPalette::Highlight, c.highlight);
  p.setColor(QPalette::HighlightedText, Qt::white);
  p.setColor(QPalette::ToolTipBase, c.toolTipBase);
  p.setColor(QPalette::ToolTipText, c.text);
  p.setColor(QPalette::Mid, c.mid);
  // link-style buttons draw in it; left to Qt's default it is a dark blue, lost on a dark window
  p.setColor(QPalette::Link, c.link);
  p.setColor(QPalette::LinkVisited, c.link);
  // Must come after the calls above, which set a role for all colour groups at once and would
  // overwrite the disabled colours.
  for (QPalette::ColorRole role : {QPalette::Text, QPalette::ButtonText, QPalette::WindowText})
    p.setColor(QPalette::Disabled, role, faded(0x55));
  return p;
}

}  // namespace

QPalette lightPalette() {
  return makePalette({QColor(0xEC, 0xEC, 0xEC), QColor(0x1D, 0x1D, 0x1F), QColor(0xFF, 0xFF, 0xFF),
                      QColor(0xF5, 0xF5, 0xF5), QColor(0xFA, 0xFA, 0xFA), QColor(0x00, 0x7A, 0xFF),
                      QColor(0xFF, 0xFF, 0xF0), QColor(0xC8, 0xC8, 0xC8), QColor(0x00, 0x66, 0xD6)});
}

QPalette darkPalette() {
  return makePalette({QColor(0x1E, 0x1E, 0x20), QColor(0xEC, 0xEC, 0xEE), QColor(0x2A, 0x2A, 0x2D),
                      QColor(0x32, 0x32, 0x35), QColor(0x3A, 0x3A, 0x3D), QColor(0x0A, 0x84, 0xFF),
                      QColor(0x3A, 0x3A, 0x3D), QColor(0x50, 0x50, 0x54), QColor(0x4D, 0xA3, 0xFF)});
}

void applyAppAppearance(const std::string& mode) {
  State& s = state();
  std::string target = mode == "dark" || mode == "light" ? mode : "system";
  if (target == s.applied) return;
  s.applied = target;
  if (!qApp) return;
  if (target == "dark") QApplication::setPalette(darkPalette());
  else if (target == "light") QApplication::setPalette(lightPalette());
  else QApplication::setPalette(s.start);
  // Qt passes the change to no window (and so to nothing inside one) before its event loop
  // runs, as at the first show, and never to the windows themselves: the windows first, then
  // what keeps colours of its own.
  const QWidgetList widgets = QApplication::allWidgets();
  for (bool windows : {true, false}) {
    for (QWidget* w : widgets) {
      if (w->isWindow() != windows) continue;
      // sendEvent delivers before it returns, so the event can live on the stack.
      QEvent changed(QEvent::ApplicationPaletteChange);
      QCoreApplication::sendEvent(w, &changed);
    }
  }
}

std::string appliedAppearance() { return state().applied; }

bool systemIsDark() { return paletteIsDark(state().start); }

// "system" is judged by the captured start palette, not by the palette now set.
bool effectiveDark() {
  const std::string& a = state().applied;
  return a == "dark" || (a == "system" && systemIsDark());
}

}  // namespace QuarneTheme

namespace ReduceMotion {

namespace {
std::optional<bool>& override() {
  static std::optional<bool> v;
  return v;
}

// True only if gsettings reports that animations are off. A missing tool, a wait of over a second
// or a failing exit code count as no wish for less motion.
bool readDesktop() {
  QString tool = QStandardPaths::findExecutable(QStringLiteral("gsettings"));
  if (tool.isEmpty()) return false;
  QProcess p;
  p.start(tool, {QStringLiteral("get"), QStringLiteral("org.gnome.desktop.interface"),
                 QStringLiteral("enable-animations")});
  if (!p.waitForFinished(1000) || p.exitCode() != 0) return false;
  return QString::fromUtf8(p.readAllStandardOutput()).trimmed() == QStringLiteral("false");
}
}  // namespace

// The override is checked on each call, so tests can change it at any time. The desktop is asked
// once, on the first call without an override, so later calls do not wait for a process.
bool enabled() {
  if (override()) return *override();
  static const bool desktop = readDesktop();
  return desktop;
}

void setOverride(std::optional<bool> value) { override() = value; }

}  // namespace ReduceMotion

}  // namespace zavo::settings

#include "settings/ui/app_appearance.h"

#include <QApplication>
#include <QProcess>
#include <QStandardPaths>

namespace zavo::settings {

namespace {

struct State {
  QPalette start;
  bool captured = false;
  std::string applied = "system";
};

State& state() {
  static State s;
  if (!s.captured && qApp) {
    s.start = QApplication::palette();
    s.captured = true;
  }
  return s;
}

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

QPalette lightPalette() {
  QPalette p;
  p.setColor(QPalette::Window, QColor(0xEC, 0xEC, 0xEC));
  p.setColor(QPalette::WindowText, QColor(0x1D, 0x1D, 0x1F));
  p.setColor(QPalette::Base, QColor(0xFF, 0xFF, 0xFF));
  p.setColor(QPalette::AlternateBase, QColor(0xF5, 0xF5, 0xF5));
  p.setColor(QPalette::Text, QColor(0x1D, 0x1D, 0x1F));
  p.setColor(QPalette::PlaceholderText, QColor(0x1D, 0x1D, 0x1F, 0x66));
  p.setColor(QPalette::Button, QColor(0xFA, 0xFA, 0xFA));
  p.setColor(QPalette::ButtonText, QColor(0x1D, 0x1D, 0x1F));
  p.setColor(QPalette::Highlight, QColor(0x00, 0x7A, 0xFF));
  p.setColor(QPalette::HighlightedText, Qt::white);
  p.setColor(QPalette::ToolTipBase, QColor(0xFF, 0xFF, 0xF0));
  p.setColor(QPalette::ToolTipText, QColor(0x1D, 0x1D, 0x1F));
  p.setColor(QPalette::Mid, QColor(0xC8, 0xC8, 0xC8));
  p.setColor(QPalette::Disabled, QPalette::Text, QColor(0x1D, 0x1D, 0x1F, 0x55));
  p.setColor(QPalette::Disabled, QPalette::ButtonText, QColor(0x1D, 0x1D, 0x1F, 0x55));
  p.setColor(QPalette::Disabled, QPalette::WindowText, QColor(0x1D, 0x1D, 0x1F, 0x55));
  return p;
}

QPalette darkPalette() {
  QPalette p;
  p.setColor(QPalette::Window, QColor(0x1E, 0x1E, 0x20));
  p.setColor(QPalette::WindowText, QColor(0xEC, 0xEC, 0xEE));
  p.setColor(QPalette::Base, QColor(0x2A, 0x2A, 0x2D));
  p.setColor(QPalette::AlternateBase, QColor(0x32, 0x32, 0x35));
  p.setColor(QPalette::Text, QColor(0xEC, 0xEC, 0xEE));
  p.setColor(QPalette::PlaceholderText, QColor(0xEC, 0xEC, 0xEE, 0x66));
  p.setColor(QPalette::Button, QColor(0x3A, 0x3A, 0x3D));
  p.setColor(QPalette::ButtonText, QColor(0xEC, 0xEC, 0xEE));
  p.setColor(QPalette::Highlight, QColor(0x0A, 0x84, 0xFF));
  p.setColor(QPalette::HighlightedText, Qt::white);
  p.setColor(QPalette::ToolTipBase, QColor(0x3A, 0x3A, 0x3D));
  p.setColor(QPalette::ToolTipText, QColor(0xEC, 0xEC, 0xEE));
  p.setColor(QPalette::Mid, QColor(0x50, 0x50, 0x54));
  p.setColor(QPalette::Disabled, QPalette::Text, QColor(0xEC, 0xEC, 0xEE, 0x55));
  p.setColor(QPalette::Disabled, QPalette::ButtonText, QColor(0xEC, 0xEC, 0xEE, 0x55));
  p.setColor(QPalette::Disabled, QPalette::WindowText, QColor(0xEC, 0xEC, 0xEE, 0x55));
  return p;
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
}

std::string appliedAppearance() { return state().applied; }

bool systemIsDark() { return paletteIsDark(state().start); }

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

bool enabled() {
  if (override()) return *override();
  static const bool desktop = readDesktop();
  return desktop;
}

void setOverride(std::optional<bool> value) { override() = value; }

}  // namespace ReduceMotion

}  // namespace zavo::settings

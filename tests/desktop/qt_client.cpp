// A Qt Widgets host for the desktop test: a line edit and a text edit below it. Commands on
// standard input, one per line:
//   clear                 empty both edits
//   focus plain|other     give the line edit or the text edit the keyboard focus
//   dump PATH             write "plain=...\nother=...\npreedit=...\n" to PATH
//   covered PATH          save the screen around the line edit as PATH.png and write to PATH
//                         "differing=N" for the pixels of the caret's line that differ between
//                         the screen and the line edit's own drawing (0: nothing covers it)
// and prints "ready <window id>" once its window is shown.
#include <QApplication>
#include <QFile>
#include <QImage>
#include <QInputMethodEvent>
#include <QLineEdit>
#include <QPixmap>
#include <QScreen>
#include <QSocketNotifier>
#include <QTextEdit>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>
#include <cstdio>
#include <iostream>
#include <string>
#include <unistd.h>

namespace {

QString g_preedit;

class Edit : public QLineEdit {
 protected:
  void inputMethodEvent(QInputMethodEvent* e) override {
    g_preedit = e->preeditString();
    QLineEdit::inputMethodEvent(e);
  }
};

class TextEdit : public QTextEdit {
 protected:
  void inputMethodEvent(QInputMethodEvent* e) override {
    g_preedit = e->preeditString();
    QTextEdit::inputMethodEvent(e);
  }
};

void writeAtomically(const QString& path, const QByteArray& text) {
  QFile out(path + ".tmp");
  if (!out.open(QIODevice::WriteOnly)) return;
  out.write(text);
  out.close();
  std::rename((path + ".tmp").toLocal8Bit().constData(), path.toLocal8Bit().constData());
}

// Pixels of the caret's line (the edit's whole width) that differ between the screen and the
// edit's own drawing.
int differingPixels(QLineEdit* edit, const QString& imagePath) {
  const QRect caret = edit->inputMethodQuery(Qt::ImCursorRectangle).toRect();
  const QRect line(0, caret.top(), edit->width(), caret.height());
  const QImage own = edit->grab(line).toImage().convertToFormat(QImage::Format_RGB32);
  const QPoint origin = edit->mapToGlobal(line.topLeft());
  QScreen* screen = edit->screen();
  const QImage shown = screen->grabWindow(0, origin.x(), origin.y(), line.width(), line.height())
                           .toImage()
                           .convertToFormat(QImage::Format_RGB32);
  // the screen around the edit, for a person to look at
  const QPoint around = edit->mapToGlobal(QPoint(0, 0)) - QPoint(20, 20);
  screen->grabWindow(0, around.x(), around.y(), edit->width() + 40, edit->height() + 120)
      .save(imagePath);
  if (own.size() != shown.size()) return own.width() * own.height();
  int differing = 0;
  for (int y = 0; y < own.height(); ++y)
    for (int x = 0; x < own.width(); ++x) {
      const QRgb a = own.pixel(x, y), b = shown.pixel(x, y);
      if (std::abs(qRed(a) - qRed(b)) + std::abs(qGreen(a) - qGreen(b)) +
              std::abs(qBlue(a) - qBlue(b)) > 48)
        ++differing;
    }
  return differing;
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setCursorFlashTime(0);  // the caret drawn the same in every picture
  QWidget window;
  window.setWindowTitle("Zavo desktop test (Qt)");
  auto* layout = new QVBoxLayout(&window);
  auto* edit = new Edit;
  auto* other = new TextEdit;
  layout->addWidget(edit);
  layout->addWidget(other);
  window.resize(420, 160);
  window.show();
  edit->setFocus();
  QTimer::singleShot(200, [&] {
    std::printf("ready %llu\n", static_cast<unsigned long long>(window.winId()));
    std::fflush(stdout);
  });
  QSocketNotifier input(0, QSocketNotifier::Read);
  QObject::connect(&input, &QSocketNotifier::activated, [&] {
    std::string line;
    char c;
    ssize_t n;
    while ((n = read(0, &c, 1)) == 1 && c != '\n') line += c;
    if (n <= 0) app.quit();  // the test closed its end
    if (line == "clear") {
      edit->clear();
      other->clear();
    } else if (line == "focus plain") {
      edit->setFocus();
    } else if (line == "focus other") {
      other->setFocus();
    } else if (line.rfind("dump ", 0) == 0) {
      writeAtomically(QString::fromStdString(line.substr(5)),
                      ("plain=" + edit->text() + "\nother=" + other->toPlainText() +
                       "\npreedit=" + g_preedit + "\n")
                          .toUtf8());
    } else if (line.rfind("covered ", 0) == 0) {
      const QString path = QString::fromStdString(line.substr(8));
      const int differing = differingPixels(edit, path + ".png");
      writeAtomically(path, "differing=" + QByteArray::number(differing) + "\n");
    }
  });
  return app.exec();
}

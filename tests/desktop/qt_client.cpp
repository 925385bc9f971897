// A Qt Widgets host for the desktop test: one line edit. Commands on standard input, one per
// line: "clear", "dump PATH" (writes "plain=...\npreedit=...\n"); prints "ready <window id>"
// once its window is shown.
#include <QApplication>
#include <QFile>
#include <QInputMethodEvent>
#include <QLineEdit>
#include <QSocketNotifier>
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

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QWidget window;
  window.setWindowTitle("Zavo desktop test (Qt)");
  auto* layout = new QVBoxLayout(&window);
  auto* edit = new Edit;
  layout->addWidget(edit);
  window.resize(420, 60);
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
    } else if (line.rfind("dump ", 0) == 0) {
      const QString path = QString::fromStdString(line.substr(5));
      QFile out(path + ".tmp");
      if (out.open(QIODevice::WriteOnly)) {
        out.write(("plain=" + edit->text() + "\npreedit=" + g_preedit + "\n").toUtf8());
        out.close();
        std::rename((path + ".tmp").toLocal8Bit().constData(), path.toLocal8Bit().constData());
      }
    }
  });
  return app.exec();
}

#include "platform/runtime/qt_loop.h"

#include <QCoreApplication>
#include <QThread>
#include <QTimer>

#include <cstdlib>

namespace zavo::platform {

QtMainLoop::QtMainLoop() {
  if (!QCoreApplication::instance()) std::abort();
}

void QtMainLoop::post(Task task) {
  // Queued calls to one receiver are delivered in posting order.
  QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(task), Qt::QueuedConnection);
}

void QtMainLoop::post_after(Millis delay, Task task) {
  // Timers belong to the thread that starts them, so start it on the main thread.
  auto start = [delay, task = std::move(task)]() mutable {
    QTimer::singleShot(delay, Qt::PreciseTimer, QCoreApplication::instance(), std::move(task));
  };
  if (on_loop_thread()) start();
  else post(std::move(start));
}

Millis QtMainLoop::now() const {
  return std::chrono::duration_cast<Millis>(std::chrono::steady_clock::now().time_since_epoch());
}

bool QtMainLoop::on_loop_thread() const {
  auto* app = QCoreApplication::instance();
  return app && QThread::currentThread() == app->thread();
}

}  // namespace zavo::platform

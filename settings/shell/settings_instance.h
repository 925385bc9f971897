#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>

namespace zavo::settings {

// One settings program per user: the first start owns the program's name on the session bus;
// a later start hands its request (the guide, a page) to that owner, which brings its window to
// the front and opens it, and ends, so two windows never edit the same settings from stale copies.
class SettingsInstance : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "tovakri.zavo.inputmethod.Zavo.Settings")
 public:
  static constexpr const char* busName = "tovakri.zavo.inputmethod.Zavo.Settings";
  static constexpr const char* objectPath = "/zavo/settings";
  // How long a later start waits for the running window to answer: a window that takes
  // longer is stuck, and the user is told so.
  static constexpr int kAnswerTimeoutMs = 4000;

  enum class Claim {
    owner,      // this process runs the window
    forwarded,  // the running program was handed the request; this one ends
    unguarded,  // no session bus: this process runs the window on its own
    failed,     // another program holds the name and did not answer
  };

  explicit SettingsInstance(QObject* parent = nullptr);
  ~SettingsInstance() override;

  // Needs a QCoreApplication. `request`: this start's arguments, for the running window when
  // there is one. `why` gets the reason of a failure.
  Claim claim(const QStringList& request, QString* why = nullptr);
  Claim claim(QString* why = nullptr) { return claim({}, why); }
  // Called on the main thread when a later start asks for the window, with its request
  // (empty from a start that only asks for the window).
  void setRequestHandler(std::function<void(const QStringList&)> handler) {
    handler_ = std::move(handler);
  }
  void setActivationHandler(std::function<void()> handler) {
    handler_ = [handler = std::move(handler)](const QStringList&) { handler(); };
  }

  // Tells the user that the running window does not answer: a desktop notification, else a
  // message window (which waits for the user to close it).
  static void tellNotAnswering(const QString& why);
  // The notification alone; false when no notification service took it.
  static bool notifyNotAnswering(const QString& why, int timeoutMs = 2000);

 public slots:
  Q_SCRIPTABLE void Activate();
  // Activate with the later start's arguments ("--setup", "--show-update", ...).
  Q_SCRIPTABLE void Open(const QStringList& arguments);

 private:
  bool owner_ = false;
  std::function<void(const QStringList&)> handler_;
};

}  // namespace zavo::settings

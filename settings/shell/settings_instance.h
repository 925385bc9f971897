#pragma once

#include <QObject>
#include <QString>
#include <functional>

namespace zavo::settings {

// One settings program per user: the first start owns the program's name on the session bus;
// a later start asks that owner to bring its window to the front and ends, so two windows
// never edit the same settings from stale copies.
class SettingsInstance : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "tovakri.zavo.inputmethod.Zavo.Settings")
 public:
  static constexpr const char* busName = "tovakri.zavo.inputmethod.Zavo.Settings";
  static constexpr const char* objectPath = "/zavo/settings";

  enum class Claim {
    owner,      // this process runs the window
    forwarded,  // the running program was asked to show its window; this one ends
    unguarded,  // no session bus: this process runs the window on its own
    failed,     // another program holds the name and did not answer
  };

  explicit SettingsInstance(QObject* parent = nullptr);
  ~SettingsInstance() override;

  // Needs a QCoreApplication. `why` gets the reason of a failure.
  Claim claim(QString* why = nullptr);
  // Called on the main thread when a later start asks for the window.
  void setActivationHandler(std::function<void()> handler) { handler_ = std::move(handler); }

 public slots:
  Q_SCRIPTABLE void Activate();

 private:
  bool owner_ = false;
  std::function<void()> handler_;
};

}  // namespace zavo::settings

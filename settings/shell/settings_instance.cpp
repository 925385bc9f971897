#include "settings/shell/settings_instance.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>

namespace zavo::settings {

SettingsInstance::SettingsInstance(QObject* parent) : QObject(parent) {}

SettingsInstance::~SettingsInstance() {
  if (!owner_) return;
  QDBusConnection bus = QDBusConnection::sessionBus();
  bus.unregisterService(QString::fromLatin1(busName));
  bus.unregisterObject(QString::fromLatin1(objectPath));
}

SettingsInstance::Claim SettingsInstance::claim(QString* why) {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) return Claim::unguarded;
  const QString name = QString::fromLatin1(busName), path = QString::fromLatin1(objectPath);
  // The object is there before the name, so a start that finds the name can always call it.
  if (!bus.registerObject(path, this, QDBusConnection::ExportScriptableSlots)) {
    if (why) *why = QStringLiteral("cannot export the window's object");
    return Claim::failed;
  }
  // Twice: an owner that is just ending lets the name go instead of answering.
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto reply = bus.interface()->registerService(name, QDBusConnectionInterface::DontQueueService,
                                                  QDBusConnectionInterface::DontAllowReplacement);
    if (reply.isValid() && reply.value() == QDBusConnectionInterface::ServiceRegistered) {
      owner_ = true;
      return Claim::owner;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(
        name, path, QString::fromLatin1(busName), QStringLiteral("Activate"));
    QDBusMessage answer = bus.call(call, QDBus::Block, 10000);
    if (answer.type() == QDBusMessage::ReplyMessage) {
      bus.unregisterObject(path);
      return Claim::forwarded;
    }
    if (why) *why = answer.errorMessage();
  }
  bus.unregisterObject(path);
  return Claim::failed;
}

void SettingsInstance::Activate() {
  if (handler_) handler_();
}

}  // namespace zavo::settings

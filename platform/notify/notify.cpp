/*
 * Sends and receives named notifications as D-Bus signals on the session bus. The part of a name
 * before its last dot becomes the signal's interface and the rest its member, while the user info
 * travels as one string that is not parsed here. post() and observe() both validate the name
 * first, and the object observe() returns holds the subscription until it is destroyed.
 */
#include "platform/notify/notify.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QObject>

namespace zavo::platform {
namespace {

bool valid_element(const std::string& s) {
  if (s.empty() || (s[0] >= '0' && s[0] <= '9')) return false;
  for (char c : s) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    if (!ok) return false;
  }
  return true;
}

bool split(const std::string& name, QString* interface, QString* member) {
  if (!valid_notification_name(name)) return false;
  // "a.b.Changed" gives interface "a.b" and member "Changed". The check above guarantees a dot, so
  // rfind() cannot miss.
  auto dot = name.rfind('.');
  *interface = QString::fromStdString(name.substr(0, dot));
  *member = QString::fromStdString(name.substr(dot + 1));
  return true;
}

class Receiver final : public QObject, public Observation {
  Q_OBJECT
 public:
  Receiver(QString interface, QString member, std::function<void(const std::string&)> handler)
      : interface_(std::move(interface)), member_(std::move(member)), handler_(std::move(handler)) {}
  ~Receiver() override {
    // These arguments must match the ones in attach(), or the subscription is not found and stays.
    QDBusConnection::sessionBus().disconnect(QString(), kNotifyPath, interface_, member_, this,
                                             SLOT(deliver(QString)));
  }
  bool attach() {
    // The empty service name accepts the signal from any sender on the bus.
    return QDBusConnection::sessionBus().connect(QString(), kNotifyPath, interface_, member_, this,
                                                 SLOT(deliver(QString)));
  }

 public slots:
  void deliver(const QString& user_info) {
    QByteArray utf8 = user_info.toUtf8();
    // Senders need not go through post(), so its limit is applied again here, to UTF-8 bytes and
    // not to QString's UTF-16 units.
    if (static_cast<size_t>(utf8.size()) > kMaxUserInfoBytes) return;
    if (handler_) handler_(utf8.toStdString());
  }

 private:
  QString interface_;
  QString member_;
  std::function<void(const std::string&)> handler_;
};

}  // namespace

// An interface needs at least two elements and the member is one more: "a.b.C" passes, while "a.C"
// and "a..C" do not.
bool valid_notification_name(const std::string& name) {
  if (name.size() > 255) return false;
  size_t parts = 0;
  size_t start = 0;
  for (;;) {
    size_t dot = name.find('.', start);
    std::string part = name.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
    if (!valid_element(part)) return false;
    ++parts;
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  return parts >= 3;
}

bool DistributedCenter::post(const std::string& name, const std::string& user_info_json) {
  QString interface, member;
  if (!split(name, &interface, &member) || user_info_json.size() > kMaxUserInfoBytes) return false;
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) return false;
  QDBusMessage signal = QDBusMessage::createSignal(kNotifyPath, interface, member);
  signal << QString::fromStdString(user_info_json);
  if (!bus.send(signal)) return false;
  // A round trip to the bus daemon returns only after the signal ahead of it was written.
  bus.interface()->isServiceRegistered(QStringLiteral("org.freedesktop.DBus"));
  // Signals have no reply, so true does not mean that anyone received it.
  return true;
}

// Null when the name is invalid or the subscription fails. Keep the result, since dropping it ends
// the observation; the handler is called from the Qt event loop.
std::unique_ptr<Observation> DistributedCenter::observe(
    const std::string& name, std::function<void(const std::string&)> handler) {
  QString interface, member;
  if (!split(name, &interface, &member)) return nullptr;
  auto receiver = std::make_unique<Receiver>(interface, member, std::move(handler));
  if (!receiver->attach()) return nullptr;
  return receiver;
}

}  // namespace zavo::platform

#include "notify.moc"

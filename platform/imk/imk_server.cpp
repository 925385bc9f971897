#include "platform/imk/imk_server.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusServiceWatcher>
#include <QDBusVirtualObject>

namespace zavo::platform {

// Answers the server interface on the bus without generated adaptor code.
class ImkServer::Object final : public QDBusVirtualObject {
 public:
  explicit Object(ImkServer* server) : server_(server) {}

  QString introspect(const QString&) const override {
    return QStringLiteral(
        "<interface name=\"zavo.imk.Server\">"
        "<method name=\"Connect\"><arg type=\"s\" direction=\"out\"/></method>"
        "<method name=\"Disconnect\"/>"
        "<method name=\"BundleIdentifier\"><arg type=\"s\" direction=\"out\"/></method>"
        "</interface>");
  }

  bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
    if (message.type() != QDBusMessage::MethodCallMessage ||
        message.interface() != QLatin1String(kImkServerInterface))
      return false;
    const std::string client = message.service().toStdString();
    const QString member = message.member();
    QDBusMessage reply;
    if (member == QLatin1String("Connect")) {
      if (!server_->connect_client(client)) {
        reply = message.createErrorReply(QStringLiteral("zavo.imk.Error.Refused"),
                                         QStringLiteral("controller not created"));
      } else {
        reply = message.createReply(QString::fromStdString(server_->bundle_id()));
      }
    } else if (member == QLatin1String("Disconnect")) {
      server_->disconnect_client(client);
      reply = message.createReply();
    } else if (member == QLatin1String("BundleIdentifier")) {
      reply = message.createReply(QString::fromStdString(server_->bundle_id()));
    } else {
      return false;
    }
    connection.send(reply);
    return true;
  }

 private:
  ImkServer* server_;
};

std::unique_ptr<ImkServer> ImkServer::create(const std::string& connection_name,
                                             const std::string& bundle_id, Factory factory,
                                             std::string* error) {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) {
    if (error) *error = "no session bus";
    return nullptr;
  }
  std::unique_ptr<ImkServer> server(new ImkServer);
  server->name_ = connection_name;
  server->bundle_id_ = bundle_id;
  server->factory_ = std::move(factory);
  server->object_ = std::make_unique<Object>(server.get());
  if (!bus.registerVirtualObject(kImkServerPath, server->object_.get())) {
    if (error) *error = "server object already registered";
    return nullptr;
  }
  if (!bus.registerService(QString::fromStdString(connection_name))) {
    bus.unregisterObject(kImkServerPath);
    if (error) *error = bus.lastError().message().toStdString();
    if (error && error->empty()) *error = "connection name is taken";
    return nullptr;
  }
  server->watcher_ = std::make_unique<QDBusServiceWatcher>();
  server->watcher_->setConnection(bus);
  server->watcher_->setWatchMode(QDBusServiceWatcher::WatchForUnregistration);
  ImkServer* self = server.get();
  QObject::connect(server->watcher_.get(), &QDBusServiceWatcher::serviceUnregistered,
                   [self](const QString& client) { self->disconnect_client(client.toStdString()); });
  return server;
}

ImkServer::~ImkServer() {
  QDBusConnection bus = QDBusConnection::sessionBus();
  controllers_.clear();
  bus.unregisterService(QString::fromStdString(name_));
  bus.unregisterObject(kImkServerPath);
}

ImkController* ImkServer::controller(const std::string& client) const {
  auto it = controllers_.find(client);
  return it == controllers_.end() ? nullptr : it->second.get();
}

bool ImkServer::connect_client(const std::string& client) {
  if (controllers_.count(client)) return true;
  auto controller = factory_ ? factory_(client) : std::make_shared<ImkController>(client);
  if (!controller) return false;
  controllers_.emplace(client, std::move(controller));
  watcher_->addWatchedService(QString::fromStdString(client));
  return true;
}

void ImkServer::disconnect_client(const std::string& client) {
  auto it = controllers_.find(client);
  if (it == controllers_.end()) return;
  watcher_->removeWatchedService(QString::fromStdString(client));
  controllers_.erase(it);
}

}  // namespace zavo::platform

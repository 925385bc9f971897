#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "platform/imk/text_client.h"

class QDBusServiceWatcher;

namespace zavo::platform {

inline constexpr const char* kImkServerPath = "/zavo/imk";
inline constexpr const char* kImkServerInterface = "zavo.imk.Server";

// One per connected host client; the server (or the IBus engine) keeps it while the client
// is connected. The entry points are what the backend calls on the main loop; the input
// method's controller overrides them.
class ImkController {
 public:
  explicit ImkController(std::string client) : client_(std::move(client)) {}
  virtual ~ImkController() = default;
  // The client's unique bus name.
  const std::string& client() const { return client_; }

  virtual void activateServer(const std::shared_ptr<TextClient>& sender) {}
  virtual void inputControllerWillClose() {}
  virtual void commitComposition(const std::shared_ptr<TextClient>& sender) {}
  virtual void hidePalettes() {}
  // True when the input method consumed the event.
  virtual bool handle(const InputEvent& event, const std::shared_ptr<TextClient>& sender) {
    return false;
  }
  virtual Menu menu() { return {}; }
  // Runs the menu item's action by its name.
  virtual void performMenuAction(const std::string& action) {}

 private:
  std::string client_;
};

// The server owns `connection_name` on the user's session bus for its whole life. A host
// application calls Connect() on kImkServerPath; the server makes one controller per calling
// client and drops it on Disconnect() or when the client leaves the bus.
class ImkServer {
 public:
  using Factory = std::function<std::shared_ptr<ImkController>(const std::string& client)>;

  // Null with `error` set when there is no session bus or the name is owned elsewhere.
  // Needs a running QCoreApplication.
  static std::unique_ptr<ImkServer> create(const std::string& connection_name,
                                           const std::string& bundle_id, Factory factory,
                                           std::string* error);
  ~ImkServer();

  const std::string& connection_name() const { return name_; }
  const std::string& bundle_id() const { return bundle_id_; }
  size_t controller_count() const { return controllers_.size(); }
  ImkController* controller(const std::string& client) const;

  // Called by the bus object; public for it only.
  bool connect_client(const std::string& client);
  void disconnect_client(const std::string& client);

 private:
  class Object;
  ImkServer() = default;

  std::string name_;
  std::string bundle_id_;
  Factory factory_;
  std::unique_ptr<Object> object_;
  std::unique_ptr<QDBusServiceWatcher> watcher_;
  std::map<std::string, std::shared_ptr<ImkController>> controllers_;
};

}  // namespace zavo::platform

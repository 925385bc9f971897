#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "frontend/control/user_dict_control_ipc.h"
#include "frontend/core/core_handle.h"
#include "platform/dnssd/dnssd.h"
#include "platform/runtime/serial_queue.h"

namespace zavo::frontend {

// Hosts the core's device sync for the input method: starts the service on the attached core,
// advertises and finds nearby devices, keeps a small state (prompt, progress, notices) from
// the service's events and answers the settings program's "sync." requests.
class DeviceSync {
 public:
  struct Nearby {
    std::string id;
    std::string name;
    std::string platform;
    std::string host;
    int32_t port = 0;
  };
  using DnssdFactory =
      std::function<std::shared_ptr<platform::dnssd::Service>(platform::SerialQueue* queue)>;

  static constexpr int32_t kPort = 47321;
  static constexpr const char* kServiceType = "_zavo-sync._tcp";
  static constexpr const char* kPlatform = "linux";
  static constexpr int kNoticeLimit = 8;
  static constexpr int kPairingWindowSeconds = 120;

  // The program's instance, over the system's discovery daemon.
  static DeviceSync& shared();
  // Tests make their own, with a discovery stand-in and a shorter browse window.
  explicit DeviceSync(DnssdFactory dnssd = {},
                      platform::Millis browseWindow = platform::Millis(30000));
  ~DeviceSync();
  DeviceSync(const DeviceSync&) = delete;
  DeviceSync& operator=(const DeviceSync&) = delete;

  // Main loop: a core is in place; starts the service when there are paired devices or it ran
  // before in this process.
  void attach(const std::shared_ptr<CoreHandle>& core, const std::filesystem::path& userDataDir);
  // Main loop: stops the service (before its core goes); `completion` runs once, after the
  // service is destroyed, possibly on another thread.
  void stop(std::function<void()> completion);
  // At exit: destroys the service on the calling thread.
  void shutdown();
  // Control threads: one "sync." request.
  UserDictControlIPC::Response handle(const UserDictControlIPC::Request& request);

  // The nearby switch and a browse window.
  void setNearby(bool on);
  void discover();

  // The state document, for the handle of a running service.
  std::string state(const ZavoCoreApi& api, ZavoSync* sync);
  // The service's events (core threads).
  void onEvent(const std::string& name, const std::string& json);

  static bool hasPeers(const std::filesystem::path& userDataDir);
  static std::optional<nlohmann::json> object(const std::optional<std::string>& text);
  static std::string json(const nlohmann::json& value);

  // Tests: replaces what stop does after clearing the state (for example a service that never
  // reports back).
  void setStopForTesting(std::function<void(std::function<void()>)> stop) {
    stop_override_ = std::move(stop);
  }
  void setDeviceNameForTesting(std::string name) { deviceNameOverride_ = std::move(name); }
  // Tests: runs everything submitted to the discovery queue so far.
  void drainForTesting();

 private:
  // The core's sync handle with the core it belongs to. Requests copy it under the lock and
  // call the core without it; the handle is destroyed when the last user lets go, so a stop
  // during a request never frees it under the request.
  struct Service {
    std::shared_ptr<CoreHandle> core;
    ZavoSync* raw = nullptr;
    std::function<void()> onDestroyed;
    ~Service();
  };

  // Like a DNS-SD resolution context: lives while its resolution runs.
  struct ResolveBox {
    std::string name;
    std::unique_ptr<platform::dnssd::Ref> ref;
  };

  void start(const std::shared_ptr<CoreHandle>& core);
  void addNotice(const std::string& peer, bool ok, const std::string& text, bool pair);
  std::string deviceName() const;
  std::filesystem::path markerPath() const;  // lock held

  // On `queue_`.
  void registerService();
  void stopBrowse();
  void withdraw();
  void browsed(bool added, uint32_t interface, const std::string& name, const std::string& type,
               const std::string& domain);
  void resolved(const std::string& name, const ResolveBox* box, const std::optional<Nearby>& value);
  platform::dnssd::Service* dnssd();

  std::mutex lock_;
  std::unique_ptr<platform::SerialQueue> queue_;
  DnssdFactory dnssdFactory_;
  platform::Millis browseWindow_;

  // lock_
  std::shared_ptr<Service> syncRef_;
  std::string myId_;
  std::string myName_;
  int32_t port_ = 0;
  bool searching_ = false;
  std::optional<std::filesystem::path> userDataDir_;
  std::weak_ptr<CoreHandle> pendingCore_;
  bool wanted_ = false;
  std::map<std::string, Nearby> nearby_;
  std::optional<nlohmann::json> prompt_;
  std::map<std::string, std::string> busy_;
  bool pairing_ = false;
  int64_t noticeSeq_ = 0;
  std::vector<nlohmann::json> notices_;

  // queue_
  std::shared_ptr<platform::dnssd::Service> dnssd_;
  std::unique_ptr<platform::dnssd::Ref> registerRef_;
  std::unique_ptr<platform::dnssd::Ref> browseRef_;
  uint64_t browseTimer_ = 0;  // the live window's number; a timer of another number is stale
  std::map<std::string, std::unique_ptr<ResolveBox>> resolving_;

  std::function<void(std::function<void()>)> stop_override_;
  std::optional<std::string> deviceNameOverride_;
};

namespace ZavoApp {
// Asks the core to sync the librime user data and tells the user how that went.
void requestSync();
}  // namespace ZavoApp

}  // namespace zavo::frontend

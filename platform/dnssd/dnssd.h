#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/runtime/serial_queue.h"

namespace zavo::platform::dnssd {

// 0 is success; other values are the backend's error codes, for logs only.
using Error = int32_t;
inline constexpr Error kNoError = 0;
// No daemon to talk to: discovery is off, nothing is advertised or found.
inline constexpr Error kNotRunning = -65563;
inline constexpr Error kBadParam = -65540;

// Key/value pairs in order. Keys are ASCII without '='; each pair is at most 255 bytes.
using TxtRecord = std::vector<std::pair<std::string, std::string>>;
// The value of `key`, empty when missing.
std::string txt_value(const TxtRecord& txt, const std::string& key);

struct Resolved {
  std::string host_name;  // a name in the local domain
  std::string address;    // numeric, with "%interface" for a link-local IPv6 address; may be empty
  uint16_t port = 0;      // host byte order
  TxtRecord txt;
};

// A running registration, browse or resolution. Destroy it on the service's queue: no reply
// runs after the destructor has returned.
class Ref {
 public:
  virtual ~Ref() = default;
};

using RegisterReply = std::function<void(Error error, const std::string& name)>;
using BrowseReply = std::function<void(Error error, bool added, uint32_t interface,
                                       const std::string& name, const std::string& type,
                                       const std::string& domain)>;
using ResolveReply = std::function<void(Error error, const Resolved& resolved)>;

// Service discovery with every reply delivered on one serial queue, the one given at creation.
// Operations may be called from any thread; a failed operation returns its error and no Ref.
class Service {
 public:
  virtual ~Service() = default;
  // Whether a daemon is reachable now.
  virtual bool available() = 0;
  // Advertises `name` of `type` ("_x._tcp") in the default domain on all interfaces; a name in
  // use is replaced by an alternative one, which the reply gives.
  virtual Error register_service(const std::string& name, const std::string& type, uint16_t port,
                                 const TxtRecord& txt, RegisterReply reply,
                                 std::unique_ptr<Ref>* out) = 0;
  virtual Error browse(const std::string& type, BrowseReply reply, std::unique_ptr<Ref>* out) = 0;
  virtual Error resolve(uint32_t interface, const std::string& name, const std::string& type,
                        const std::string& domain, ResolveReply reply,
                        std::unique_ptr<Ref>* out) = 0;
};

// The system's daemon (Avahi) over its client library; replies run on `queue`, which must
// outlive the service.
std::shared_ptr<Service> make_avahi_service(SerialQueue* queue);

// An in-process registry shared by the services made from it, for tests: what one registers
// the others browse and resolve, as host "localhost", address "127.0.0.1".
class LoopbackRegistry : public std::enable_shared_from_this<LoopbackRegistry> {
 public:
  std::shared_ptr<Service> make_service(SerialQueue* queue);
  // Tests: stands in for a device elsewhere (no Ref: it stays until withdrawn).
  void announce(const std::string& name, const std::string& type, uint16_t port,
                const TxtRecord& txt);
  void withdraw(const std::string& name, const std::string& type);
  // How many resolutions were started, by service name.
  int resolve_count(const std::string& name);
  // The services registered, by name.
  std::vector<std::pair<std::string, TxtRecord>> registered(const std::string& type);
  // While true, resolutions never answer (to test what happens meanwhile).
  void hold_resolutions(bool hold);

  struct Impl;
  LoopbackRegistry();
  ~LoopbackRegistry();

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace zavo::platform::dnssd

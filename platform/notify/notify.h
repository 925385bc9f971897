#pragma once

#include <functional>
#include <memory>
#include <string>

namespace zavo::platform {

// Distributed notifications between the user's programs. A name "a.b.c.event" travels as the
// D-Bus signal "event" of interface "a.b.c" on object kNotifyPath of the session bus, with one
// string argument: the user information as a JSON object text ("" for none). The session bus
// already limits delivery to the same user.
inline constexpr const char* kNotifyPath = "/zavo/notify";
inline constexpr size_t kMaxUserInfoBytes = 64 * 1024;

// Whether `name` maps onto a D-Bus interface and member (at least three dot-separated parts of
// letters, digits and underscores, not starting with a digit; 255 bytes at most).
bool valid_notification_name(const std::string& name);

class Observation {
 public:
  virtual ~Observation() = default;
};

class DistributedCenter {
 public:
  // Sends the notification and waits until the bus has it, so that a process may exit right
  // after. Needs a QCoreApplication. False for an invalid name, oversized user information or
  // no session bus.
  static bool post(const std::string& name, const std::string& user_info_json = "");
  // Calls `handler` on the main thread with the user information text for each notification
  // of that name, until the returned object is destroyed. Null for an invalid name or no bus.
  static std::unique_ptr<Observation> observe(const std::string& name,
                                              std::function<void(const std::string&)> handler);
};

}  // namespace zavo::platform

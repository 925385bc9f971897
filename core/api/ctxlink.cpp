#include "core/api/ctxlink.h"

#include <mutex>
#include <unordered_map>

namespace zavo::input {
namespace {

struct Link {
  std::mutex mutex;
  std::unordered_map<const ZavoSession*, std::string> text;
};

Link& link() {
  static Link* instance = new Link;
  return *instance;
}

}  // namespace

void ctxlink_bind_session(const ZavoSession* owner, const std::string&, bool secure,
                          int32_t source, const std::string& text, bool) {
  std::lock_guard lock(link().mutex);
  link().text[owner] = (secure || source == 0) ? std::string() : text;
}

void ctxlink_unbind_session(const ZavoSession* owner) {
  std::lock_guard lock(link().mutex);
  link().text.erase(owner);
}

void ctxlink_update_host_context(const ZavoSession* owner, bool secure, int32_t source,
                                 const std::string& text) {
  std::lock_guard lock(link().mutex);
  auto it = link().text.find(owner);
  if (it != link().text.end()) it->second = (secure || source == 0) ? std::string() : text;
}

}  // namespace zavo::input

namespace zavo::ctxlink {
void invalidate() {}
}  // namespace zavo::ctxlink

namespace zavo::input {
std::string ctxlink_host_text(const ZavoSession* owner) {
  std::lock_guard lock(link().mutex);
  auto it = link().text.find(owner);
  return it == link().text.end() ? std::string() : it->second;
}
}  // namespace zavo::input

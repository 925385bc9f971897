#include "core/api/seams/logic.h"

#include <atomic>

namespace zavo::input::logic_services {
namespace {
std::atomic<unsigned long> overrides_changes{0};
}

void overrides_notify_changed() { overrides_changes.fetch_add(1, std::memory_order_relaxed); }

}  // namespace zavo::input::logic_services

namespace zavo::input::logic_services {

std::optional<std::string> overrides_get_json(const std::string&, const std::string&) {
  return std::nullopt;
}

}  // namespace zavo::input::logic_services

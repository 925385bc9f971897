#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include "core/sync/core_link.h"
#include "core/sync/host.h"

namespace zavo::input::sync {

struct DesktopHostTiming {
    std::chrono::milliseconds deadline{300000};
    std::chrono::milliseconds busy_poll{200};
    std::chrono::milliseconds wait_poll{100};
    // Asked between polls; true gives up the wait at once (the sync handle is being destroyed).
    std::function<bool()> cancelled;
};

// The data host over a created core's user data directory and its librime instance.
std::unique_ptr<Host> make_desktop_host(CoreLink link, DesktopHostTiming timing = {});

}  // namespace zavo::input::sync

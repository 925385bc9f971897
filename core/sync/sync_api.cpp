/*
 * Puts a C interface over the sync service. A ZavoSync handle owns a desktop host and the service
 * running on it; zavo_sync_create builds both from a core, and zavo_sync_destroy takes them down.
 * The calls in between check their arguments, pass them to the service and turn its answer into a
 * status: 0 for success, 1 for a bad argument, 8 for an exception, and other numbers where the
 * service declines. Exceptions are caught here because they must not cross into C callers.
 */
#include <atomic>
#include <memory>
#include <string>

#include "core/include/zavo_sync.h"
#include "core/services/json/flat_json.h"
#include "core/sync/core_link.h"
#include "core/sync/desktop_host.h"
#include "core/sync/device_name.h"
#include "core/sync/service.h"

struct ZavoSync {
    // Set by destroy, so that a librime wait inside a running session ends with the service.
    std::shared_ptr<std::atomic<bool>> closing = std::make_shared<std::atomic<bool>>(false);
    // Declared before service, which is built on *host: members are destroyed in reverse order, so
    // the service goes first even when no explicit reset ran.
    std::unique_ptr<zavo::input::sync::Host> host;
    std::unique_ptr<zavo::input::sync::Service> service;
};

namespace {

using zavo::input::sync::Service;
using zavo::input::sync::valid_device_id;

// For ports to connect to, so 0 is refused; zavo_sync_start has its own check, which lets 0
// through.
bool port_ok(int32_t p) { return p >= 1 && p <= 65535; }

ZavoStatus copy_out(const std::string& s, char** out) {
    *out = zavo::input::json::dup(s);
    return 0;
}

}  // namespace

extern "C" {

ZAVO_API ZavoStatus zavo_sync_create(ZavoCore* core, const char* name, const char* platform,
                                     ZavoSyncEventCallback callback, void* user_data,
                                     ZavoSync** out) {
    // *out is cleared before core is checked, so a caller that gave a valid out finds null there
    // after any failure.
    if (!out) return 1;
    *out = nullptr;
    if (!core) return 1;
    try {
        auto link = zavo::input::sync::core_link(core);
        if (!link) return 8;
        auto sync = std::make_unique<ZavoSync>();
        // Copied now because link is moved into the host below, before the service needs the
        // directory.
        std::string dir = link->user_dir;
        zavo::input::sync::DesktopHostTiming timing;
        // Captures the shared flag, not the handle, so the flag stays valid for as long as the
        // host keeps this function.
        timing.cancelled = [closing = sync->closing] { return closing->load(); };
        sync->host = zavo::input::sync::make_desktop_host(std::move(*link), std::move(timing));
        zavo::input::sync::EventSink sink;
        if (callback) {
            sink = [callback, user_data](const std::string& n, const std::string& j) {
                // The two C strings belong to the event and are valid only during the call; a
                // callback that needs them later must copy them.
                callback(user_data, n.c_str(), j.c_str());
            };
        }
        sync->service = std::make_unique<Service>(
            std::move(dir), zavo::input::sync::HelloInfo{name ? name : "", platform ? platform : ""},
            *sync->host, std::move(sink));
        *out = sync.release();
        return 0;
    } catch (...) {
        return 8;
    }
}

ZAVO_API void zavo_sync_destroy(ZavoSync* sync) {
    if (!sync) return;
    try {
        // Raised before the service is reset, so that a session still waiting in the host sees it
        // and gives up instead of holding up the teardown.
        sync->closing->store(true);
        sync->service.reset();
        sync->host.reset();
    } catch (...) {
    }
    // Outside the try, so the handle is freed even if the teardown threw; it must not be used
    // afterwards.
    delete sync;
}

ZAVO_API ZavoStatus zavo_sync_start(ZavoSync* sync, int32_t port, int32_t* out_port) {
    if (!sync || port < 0 || port > 65535) return 1;
    try {
        int used = 0;
        if (!sync->service->start(port, &used, nullptr)) return 5;
        // Written only on success, and optional: a caller that does not need the port in use
        // passes null.
        if (out_port) *out_port = used;
        return 0;
    } catch (...) {
        return 8;
    }
}

ZAVO_API ZavoStatus zavo_sync_identity_json(ZavoSync* sync, char** out_json) {
    if (!sync || !out_json) return 1;
    *out_json = nullptr;
    try {
        // The JSON is built before copy_out runs, so if that throws, *out_json is still null.
        return copy_out(sync->service->identity_json(), out_json);
    } catch (...) {
        return 8;
    }
}

ZAVO_API ZavoStatus zavo_sync_start_over(ZavoSync* sync) {
    if (!sync) return 1;
    try {
        // The service's result is itself the status and is passed on unchanged, unlike the true or
        // false of most calls here.
        return static_cast<ZavoStatus>(sync->service->start_over());
    } catch (...) {
        return 8;
    }
}

ZAVO_API ZavoStatus zavo_sync_peers_json(ZavoSync* sync, char** out_json) {
    if (!sync || !out_json) return 1;
    *out_json = nullptr;
    try {
        return copy_out(sync->service->peers_json(), out_json);
    } catch (...) {
        return 8;
    }
}

ZAVO_API ZavoStatus zavo_sync_pair(ZavoSync* sync, const char* host, int32_t port, bool as_host) {
    if (!sync || !host || !port_ok(port)) return 1;
    try {
        return sync->service->pair(host, port, as_host, nullptr) ? 0 : 3;
    } catch (...) {
        return 8;
    }
}

ZAVO_API ZavoStatus zavo_sync_pair_device(ZavoSync* sync, const char* host, int32_t port,
                                          bool as_host, const char* device_id) {
    // The id's form is checked here, so a malformed one gives 1, while a pairing the service
    // declines gives 3.
    if (!sync || !host || !port_ok(port) || !device_id || !valid_device_id(device_id)) return 1;
    try {
        return sync->service->pair(host, port, as_host, device_id, nullptr) ? 0 : 3;
    } catch (...) {
        return 8;
    }
}

ZAVO_API ZavoStatus zavo_sync_open_pairing(ZavoSync* sync, int32_t seconds) {
    if (!sync || seconds < 0 || seconds > Service::kMaxPairWindowSeconds) return 1;
    try {
        sync->service->open_pairing(seconds);
        return 0;
    } catch (...) {
        return 8;
    }
}

ZAVO_API ZavoStatus zavo_sync_confirm(ZavoSync* sync, const char* peer_id, bool accept) {
    if (!sync || !peer_id) return 1;
    try {
        return sync->service->confirm(peer_id, accept) ? 0 : 4;
    } catch (...) {
        return 8;
    }
}

ZAVO_API ZavoStatus zavo_sync_now(ZavoSync* sync, const char* peer_id, const char* host,
                                  int32_t port) {
    if (!sync || !peer_id) return 1;
    // A null and an empty host mean the same: no address given. The port is then ignored, so ""
    // with 70000 reaches the service as "" and 0, while a real host with 70000 returns 1.
    const bool has_host = host && *host;
    if (has_host && !port_ok(port)) return 1;
    try {
        return sync->service->sync_now(peer_id, has_host ? host : "", has_host ? port : 0, nullptr) ? 0 : 4;
    } catch (...) {
        return 8;
    }
}

ZAVO_API ZavoStatus zavo_sync_set_peer(ZavoSync* sync, const char* peer_id, const char* options_json) {
    if (!sync || !peer_id || !options_json) return 1;
    try {
        return sync->service->set_peer(peer_id, options_json, nullptr) ? 0 : 6;
    } catch (...) {
        return 8;
    }
}

ZAVO_API ZavoStatus zavo_sync_forget(ZavoSync* sync, const char* peer_id) {
    if (!sync || !peer_id) return 1;
    try {
        return sync->service->forget(peer_id) ? 0 : 5;
    } catch (...) {
        return 8;
    }
}

}  // extern "C"

/* Device sync entry points of the core.
 *
 * A sync handle belongs to one created core and must be destroyed before it. Long work runs on
 * the handle's own threads; its outcome arrives through the event callback, called on those
 * threads (possibly several at once) with an event name and a one-line JSON text, both valid
 * only during the call. Returned texts are malloc'd UTF-8 released with zavo_string_free. */
#ifndef ZAVO_SYNC_H_
#define ZAVO_SYNC_H_

#include <stdbool.h>
#include <stdint.h>

#include "zavo_export.h"

#ifdef __cplusplus
extern "C" {
#endif

#if !defined(ZAVO_CORE_H_) && !defined(ZAVO_STATUS_DEFINED_)
#define ZAVO_STATUS_DEFINED_
typedef uint32_t ZavoStatus;
#endif

typedef struct ZavoCore ZavoCore;
typedef struct ZavoSync ZavoSync;

typedef void (*ZavoSyncEventCallback)(void* user_data, const char* name, const char* json);

/* 0; 1 when out or core is null; 8 when the handle could not be built. name, platform and
 * callback may be null. */
ZAVO_API ZavoStatus zavo_sync_create(ZavoCore* core, const char* name, const char* platform,
                                     ZavoSyncEventCallback callback, void* user_data,
                                     ZavoSync** out);
/* Stops the service and waits for its threads; never from inside the callback. */
ZAVO_API void zavo_sync_destroy(ZavoSync* sync);
/* port 0..65535 (0: any). 0; 1 bad argument; 5 listening failed. A busy port is replaced by a
 * free one: read *out_port. */
ZAVO_API ZavoStatus zavo_sync_start(ZavoSync* sync, int32_t port, int32_t* out_port);
/* Carries "error" while this device's key file is malformed: it was renamed aside and the
 * service has no identity until the user chooses to start over. */
ZAVO_API ZavoStatus zavo_sync_identity_json(ZavoSync* sync, char** out_json);
/* Starts over with a new identity after a malformed key file; earlier pairings no longer hold.
 * 0 done; 1 bad argument; 3 the identity is fine (nothing changed); 5 the key was not written. */
ZAVO_API ZavoStatus zavo_sync_start_over(ZavoSync* sync);
ZAVO_API ZavoStatus zavo_sync_peers_json(ZavoSync* sync, char** out_json);
/* 0 started; 1 bad argument; 3 not started. Also opens this device's pairing window. */
ZAVO_API ZavoStatus zavo_sync_pair(ZavoSync* sync, const char* host, int32_t port, bool as_host);
/* As zavo_sync_pair, but only with the device the user chose ("zv" and 16 lowercase hex
 * digits): a device answering with another identity is refused before either side prompts
 * ("pair_failed"). 0 started; 1 bad argument; 3 not started. */
ZAVO_API ZavoStatus zavo_sync_pair_device(ZavoSync* sync, const char* host, int32_t port,
                                          bool as_host, const char* device_id);
/* Lets other devices pair with this one for `seconds` (1..600; 0 closes the window). Outside a
 * window incoming pairings are refused unseen; three failed or aborted attempts close it, each
 * reported as "pair_failed". 0; 1 bad argument. */
ZAVO_API ZavoStatus zavo_sync_open_pairing(ZavoSync* sync, int32_t seconds);
/* 0 taken; 1 bad argument; 4 no pairing with that device waits. */
ZAVO_API ZavoStatus zavo_sync_confirm(ZavoSync* sync, const char* peer_id, bool accept);
/* host null or empty: the stored addresses. 0 started; 1 bad argument; 4 not started. */
ZAVO_API ZavoStatus zavo_sync_now(ZavoSync* sync, const char* peer_id, const char* host,
                                  int32_t port);
/* 0 saved; 1 bad argument; 6 not saved. */
ZAVO_API ZavoStatus zavo_sync_set_peer(ZavoSync* sync, const char* peer_id, const char* options_json);
/* 0 (also for a device never paired); 1 bad argument; 5 the peer file was not written. */
ZAVO_API ZavoStatus zavo_sync_forget(ZavoSync* sync, const char* peer_id);

#ifdef __cplusplus
}
#endif

#endif /* ZAVO_SYNC_H_ */

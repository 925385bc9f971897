#pragma once

// The running centre of device sync: owns the identity and the peer store, listens for other
// devices, runs every connection on a task thread of its own (pairing, sync or forget), and
// reports what happens as (event name, one-line JSON) pairs to its sink, from its own threads.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/sync/crypto.h"
#include "core/sync/handshake.h"
#include "core/sync/host.h"
#include "core/sync/store.h"
#include "core/sync/tcp_transport.h"

namespace zavo::input::sync {

using EventSink = std::function<void(const std::string& name, const std::string& json)>;

// 7 to 69 bytes: one label of ASCII letters, digits and inner hyphens, then ".local".
bool valid_local_hostname(const std::string& name);
// "host:port", an IPv6 host in brackets. Outputs untouched on false.
bool parse_addr(const std::string& addr, std::string* host, int* port);

class Service {
public:
    Service(std::string dir, HelloInfo hello, Host& host, EventSink on_event);
    ~Service();
    Service(const Service&) = delete;
    Service& operator=(const Service&) = delete;

    bool start(int port, int* out_port, std::string* error);
    // Must not be called from a task thread: it waits for all of them.
    void stop();

    // With "error" while the identity file is malformed and set aside.
    std::string identity_json();
    // The user's choice after a malformed identity file: a new identity (every old pairing is
    // gone). 0 done; 3 the identity is fine (nothing changes); 5 the new key was not written.
    int start_over();
    std::string peers_json();

    // Pairs with whatever device answers at host:port, or, when expected_id is not empty, only
    // with that device: another identity is refused before either side prompts. Opens this
    // device's pairing window too, since its user is pairing now.
    bool pair(const std::string& host, int port, bool want_host, std::string* error);
    bool pair(const std::string& host, int port, bool want_host, const std::string& expected_id,
              std::string* error);
    // Lets other devices pair with this one for `seconds` (at most kMaxPairWindowSeconds; 0
    // closes). A window also closes after kMaxPairFailures failed or aborted attempts, and
    // after a pairing succeeded; outside a window a pairing connection is refused before this
    // device reveals anything, and the refusal is logged. The window that `pair` opens closes
    // again when that outgoing attempt fails.
    void open_pairing(int seconds);
    bool pairing_open();
    bool confirm(const std::string& peer_id, bool accept);
    bool sync_now(const std::string& peer_id, const std::string& fresh_host, int fresh_port,
                  std::string* error);
    bool set_peer(const std::string& peer_id, const std::string& json, std::string* error);
    bool forget(const std::string& peer_id);

    static constexpr int kPairWindowSeconds = 120;
    static constexpr int kMaxPairWindowSeconds = 600;
    static constexpr int kMaxPairFailures = 3;
    static constexpr int kPairedConnections = 16;
    // Connections one paired device may hold at once.
    static constexpr int kConnectionsPerPeer = 3;
    static constexpr std::size_t kMaxPairSources = 1024;
    // How long a pairing prompt waits for the user.
    static constexpr int kDecisionSeconds = 60;
    // A connection must deliver its first handshake frame within this, and finish the
    // handshake within handshake_ms.
    int first_bytes_ms = 3000;
    int handshake_ms = 10000;
    // A sync session ends by this long after its handshake plus the time its bytes (both ways)
    // take at session_floor_bytes_per_second: an honest state of any size passes on a link at
    // the floor or faster, however long it takes, and a trickle is cut soon. A session also ends
    // when a wait for one read or write passes session_idle_ms. The responder waits
    // session_start_ms for the session's first bytes before it takes the sync lock.
    int session_ms = 60 * 1000;
    int session_floor_bytes_per_second = 16 * 1024;
    int session_idle_ms = 60 * 1000;
    // In place of the idle time, how long one side waits on the other's own work (its merges, its
    // own snapshot) once it has written all it owed; that time counts against neither.
    int session_answer_ms = 3 * 60 * 1000;
    // The bytes from the peer that earn a session time at the floor: at the floor a session
    // ends within about 26 minutes, and the lock goes to the devices that waited; a faster
    // peer carries more in that time (an honest 88 MB at 70 kB/s takes 21 minutes).
    std::uint64_t session_earn_bytes = std::uint64_t(24) << 20;
    int session_start_ms = 15000;
    // A device whose session ended at one of those limits is turned away busy this long before
    // it may hold the sync lock again.
    int lock_hold_off_ms = 5 * 60 * 1000;
    // A device turned away because another held the lock keeps its place for this long after the
    // lock is let go (its claim window); only its own coming back renews it. Once it has come
    // back, it goes before the devices served more recently (and the one turned away earlier
    // before the later): they are turned away, and a session of theirs that got in ahead of it
    // ends at once once it has waited a turn. One that never comes back keeps no one out.
    int lock_turn_ms = 2 * 60 * 1000;
    // Once another paired device waits for the lock, a session ends this long after it took the
    // lock (what it carried stays carried; the rest goes in its next session): its answer waits,
    // its earned time and a slow peer's reading of this device's bytes all count.
    int session_turn_ms = 3 * 60 * 1000;
    // How long a device that had a session goes after the devices waiting: longer than any
    // number of turns, so that two identities of one peer taking turns pass no one.
    int lock_memory_ms = 60 * 60 * 1000;
    // After a pairing attempt from one address fails or is refused, that address's next
    // attempt is refused without counting until this has passed, inside a window or not.
    int pair_retry_ms = 5000;
    // Incoming connections not yet known as a paired device or the admitted pairing.
    int max_strangers = 16;
    // How long stop lets connections end by themselves before cutting them.
    int stop_grace_ms = 2000;
    // Where large received records wait for their merge; empty keeps them in memory.
    std::string spool_dir;

    // Listen on 127.0.0.1 only (tests, local tools).
    bool loopback_only = false;
    // This device's ".local" name; empty means ask the system. Tests set it.
    std::string local_hostname_override;

private:
    int current_port() const;
    bool spawn(std::function<void()> task);
    void accept_loop();
    // True when the connection ended with both devices paired.
    bool handle(std::unique_ptr<TcpStream> stream, bool initiator, Mode mode,
                const std::string& expected_id, bool want_host, std::string* error_sink);
    // True when the attempt ended with both devices paired. With `outcome`, the closing event
    // ("pair_failed" or "paired") is left there for the caller to emit once the slot is free.
    bool run_pair(TcpStream& stream, Handshake& hs, bool initiator, bool want_host,
                  const std::string& remote, std::pair<std::string, std::string>* outcome = nullptr);
    // `gone` is set when the prompt ended because the connection closed.
    bool wait_decision(const std::string& peer_id, TcpStream* stream = nullptr, bool* gone = nullptr);
    Refusal admit_pairing(const std::string& source);
    // Starts the source's wait before its next attempt; how many it had turned away. Under mu.
    int hold_off(const std::string& source, std::int64_t now);
    // `failure`, when given, is the attempt's own "pair_failed" event, shown once its slot is free.
    void end_pairing_attempt(const std::string& source, bool paired, const std::string& failure = {});
    void track(TcpStream* stream, bool add, bool stranger = false);
    // The connection is a paired device's session (with its id) or the pairing attempt
    // admitted now. False, and not counted, when that device already holds
    // kConnectionsPerPeer connections.
    bool settled(TcpStream* stream, const std::string& peer_id = {});
    // The staged dictionary snapshot and what the peer had seen; its backups stay.
    void forget_peer_data(const std::string& peer_id);
    // Ends every session of the device at once: it sends and merges nothing more.
    void end_sessions_of(const std::string& peer_id);
    // Tells the other side to try later; a sync this device started reports that it did not run.
    void answer_busy(Handshake& hs, bool initiator, const char* text = nullptr);
    // Whether a session with the device may take the sync lock now (`got_lock` whether it was
    // free); the text to turn it away with otherwise. Under the sync lock when got; `stream` is
    // the session's, ended at its turn once another device waits.
    const char* lock_turn(const std::string& peer_id, bool initiator, bool got_lock, TcpStream* stream);
    void run_sync(Handshake& hs, bool initiator, const std::string& remote, TcpStream* stream);
    void attempt(const std::string& peer_id, std::vector<std::pair<std::string, int>> candidates);
    std::string local_hostname() const;
    void emit(const std::string& name, const std::string& json);
    void tell_peers_lost();

    std::string dir;
    HelloInfo hello;
    Host& data_host;
    EventSink on_event;
    Store store;
    KeyPair identity;
    // Set once identity holds the key; read without a lock by the callers' threads.
    std::atomic<bool> has_identity{false};
    // Something but a file stood in place of the trust list and went, not yet told.
    std::atomic<bool> peers_lost{false};
    // The trust list was found a file that cannot be read, not yet told.
    std::atomic<bool> peers_unreadable{false};
    std::string identity_error;  // guarded by start_mu after construction
    TcpListener listener;
    std::mutex start_mu;  // serialises start and stop: two racing starts would both listen
    std::thread accept_thread;
    std::atomic<bool> running{false};
    std::mutex mu;
    std::condition_variable decision_cv;
    std::map<std::string, int> decisions;
    std::mutex sync_lock;
    // By device id, guarded by mu: a device turned away by a held lock, when it was first turned
    // away, since when its claim runs (0 while the lock it waits for is still held) and whether it
    // came back since; and until when a device whose session ended at a limit is turned away.
    struct LockWaiter {
        std::int64_t first = 0;
        std::int64_t claim_from = 0;
        bool back = false;
    };
    // Where a device stands among those that want the lock: served longest ago (or never) first,
    // then turned away first. Under mu.
    std::pair<std::int64_t, std::int64_t> lock_rank(const std::string& peer_id, std::int64_t now) const;
    std::map<std::string, LockWaiter> lock_waiters;
    std::map<std::string, std::int64_t> lock_held_off;
    std::map<std::string, std::int64_t> lock_had_turn;  // when each device's last session ended
    std::string lock_holder;  // the device whose session holds the sync lock, guarded by mu
    TcpStream* holder_stream = nullptr;  // its connection while it runs, guarded by mu
    std::int64_t holder_since = 0;
    std::pair<std::int64_t, std::int64_t> holder_rank{};
    std::int32_t active_tasks = 0;
    std::condition_variable tasks_cv;
    bool stopping = false;
    // Pairing window, guarded by mu.
    std::chrono::steady_clock::time_point window_until{};
    int window_failures = 0;
    bool pair_in_flight = false;  // one pairing, in or out, at a time
    // Per remote address: when its next pairing attempt is looked at (steady ms), and how many
    // came before that and were turned away uncounted.
    struct PairSource {
        std::int64_t retry_at = 0;
        int waved_off = 0;
    };
    std::map<std::string, PairSource> pair_sources;
    std::condition_variable pair_slot_cv;
    std::set<TcpStream*> live_streams;  // interrupted by stop, guarded by mu
    // Incoming connections not yet settled, with their arrival order; guarded by mu.
    std::map<TcpStream*, std::uint64_t> strangers;
    std::uint64_t stranger_seq = 0;
    // Settled sync connections and their device ids; guarded by mu.
    std::map<TcpStream*, std::string> paired_streams;
    // Those of them whose device was forgotten while they ran; guarded by mu.
    std::set<TcpStream*> forgotten_streams;
};

}  // namespace zavo::input::sync

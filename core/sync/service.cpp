/*
 * Runs pairing and syncing with other devices: it accepts and dials connections, asks the user
 * about a pairing, runs sync sessions one at a time and reports results as JSON events. Pairing
 * and sync connections in either direction go through handle, on detached threads that spawn
 * counts. mu guards the connection sets, the pairing window, the decisions and the queue for the
 * sync lock; start_mu guards starting, stopping and the identity error. sync_lock is only tried,
 * never waited for. stop waits until the task count is zero, which is what lets the destructor
 * free the members those threads use.
 */
#include "core/sync/service.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <system_error>
#include <utility>

#include "core/services/json/flat_json.h"
#include "core/sync/atomic_file.h"
#include "core/sync/device_name.h"
#include "core/sync/peer_history.h"
#include "core/sync/session.h"
#include "core/sync/sync_log.h"
#include "core/sync/userdb_snapshot.h"

namespace zavo::input::sync {

namespace json = zavo::input::json;

namespace {

constexpr char kNoIdentity[] = "无法生成本机密钥";
constexpr char kNotPaired[] = "没有配对这台设备";
constexpr char kNoTask[] = "无法启动同步任务";
constexpr char kPeersLost[] = "已配对设备的列表不是可读的文件，已移开；之前配对的设备需要重新配对";
constexpr char kPeersUnreadable[] =
    "已配对设备的列表（zavo_sync/peers.tsv）读不出来，已原样保留；修复或移走它之前，不能同步，也不能配对新设备";

// Wall-clock time, used for the stamps stored in peer records.
std::int64_t wall_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Monotonic time for waits, claims and hold-offs, which a change of the system clock must not
// lengthen or shorten.
std::int64_t steady_now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

const char* b(bool v) { return v ? "true" : "false"; }

// Members are appended in call order; the object has no whitespace.
class Obj {
public:
    Obj& str(const char* k, const std::string& v) { return raw(k, json::quote(v)); }
    Obj& boolean(const char* k, bool v) { return raw(k, b(v)); }
    Obj& num(const char* k, std::int64_t v) { return raw(k, std::to_string(v)); }
    Obj& str_if(const char* k, const std::string& v) { return v.empty() ? *this : str(k, v); }
    // s_ carries its opening brace but not the closing one, so done adds it to a copy and the
    // builder can still be extended afterwards.
    std::string done() const { return s_.empty() ? "{}" : s_ + "}"; }

private:
    Obj& raw(const char* k, const std::string& v) {
        s_ += s_.empty() ? "{" : ",";
        s_ += json::quote(k);
        s_ += ':';
        s_ += v;
        return *this;
    }
    std::string s_;
};

// The leading decimal number, as atoi reads it, but a value out of int range (which atoi leaves
// undefined) gives 0.
int atoi_text(const std::string& s) {
    // strtol reports overflow only through errno, which must be cleared first. Text without a
    // leading number gives 0, and so does "99999999999".
    errno = 0;
    long v = std::strtol(s.c_str(), nullptr, 10);
    if (errno == ERANGE || v < INT32_MIN || v > INT32_MAX) return 0;
    return static_cast<int>(v);
}

std::string join_addr(const std::string& host, int port) {
    // A host containing a colon gets brackets, so that the port's colon stays distinct: host
    // "a::b" with port 7000 becomes "[a::b]:7000". parse_addr takes the brackets off again.
    std::string h = host.find(':') != std::string::npos ? "[" + host + "]" : host;
    return h + ":" + std::to_string(port);
}

}  // namespace

// Accepts a single label followed by ".local". The lengths follow from the 6-byte suffix: 7 is a
// one-character label and 69 a 63-character one. Dots inside the label are refused by the
// character check.
bool valid_local_hostname(const std::string& name) {
    constexpr std::string_view suffix = ".local";
    if (name.size() < 7 || name.size() > 69) return false;
    if (name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0) return false;
    const std::size_t n = name.size() - suffix.size();
    if (name[0] == '-' || name[n - 1] == '-') return false;
    for (std::size_t i = 0; i < n; ++i) {
        char c = name[i];
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
        if (!ok) return false;
    }
    return true;
}

bool parse_addr(const std::string& addr, std::string* host, int* port) {
    if (addr.empty()) return false;
    // The last colon separates the port, so colons inside a bracketed host stay with the host.
    // host and port are written only when the whole address has been accepted.
    std::size_t colon = addr.rfind(':');
    if (colon == std::string::npos || colon == 0 || colon == addr.size() - 1) return false;
    std::string h = addr.substr(0, colon);
    if (h.size() >= 2 && h.front() == '[' && h.back() == ']') h = h.substr(1, h.size() - 2);
    long p = std::strtol(addr.c_str() + colon + 1, nullptr, 10);
    if (h.empty() || p < 1 || p > 65535) return false;
    *host = h;
    *port = static_cast<int>(p);
    return true;
}

Service::Service(std::string dir_, HelloInfo hello_, Host& host, EventSink sink)
    : dir(std::move(dir_)), hello(std::move(hello_)), data_host(host), on_event(std::move(sink)),
      store(dir) {
    // Told with the next event or at the end of the connection that found it, never under the
    // store's lock.
    store.on_peers_lost = [this] { peers_lost = true; };
    store.on_peers_unreadable = [this] { peers_unreadable = true; };
    // What writers killed part way left: a stale identity.key.tmp holds a secret.
    remove_dead_temps(store.dir());
    std::string kept_aside;
    // If a damaged key file was put aside, the reason is kept for start and identity_json to show,
    // and the device stays without an identity until start_over.
    has_identity = store.identity(&identity, &kept_aside);
    if (!kept_aside.empty())
        identity_error = "本机密钥文件已损坏，已另存为 " + kept_aside +
                         "；可以选择重新开始（之前配对的设备需要重新配对）";
}

// Returns 0 on success, 3 when an identity already exists, and 5 when the store could not create
// one. An existing identity is never replaced by this call.
int Service::start_over() {
    std::lock_guard start_lock(start_mu);
    if (has_identity.load()) return 3;
    KeyPair fresh;
    if (!store.new_identity(&fresh)) return 5;
    identity = fresh;
    wipe(&fresh, sizeof fresh);
    identity_error.clear();
    // Set last: pair and sync_now test this flag without start_mu and then read identity, so the
    // key pair must be complete by then.
    has_identity.store(true);
    return 0;
}

Service::~Service() {
    // stop comes first because tasks still running read identity in their handshakes; only once
    // they are gone can the secret be wiped.
    stop();
    wipe(identity.secret.data(), identity.secret.size());
}

void Service::emit(const std::string& name, const std::string& text) {
    if (!on_event) return;
    // A pending notice about the peer list goes out ahead of the event that follows it.
    tell_peers_lost();
    on_event(name, text);
}

void Service::tell_peers_lost() {
    if (!on_event) return;
    // exchange clears the flag as it reads it, so two threads arriving together report one loss
    // once. Without a sink the flags are not cleared.
    if (peers_lost.exchange(false)) on_event("peers_lost", Obj().str("error", kPeersLost).done());
    if (peers_unreadable.exchange(false)) on_event("peers_lost", Obj().str("error", kPeersUnreadable).done());
}

int Service::current_port() const { return running.load() ? listener.port : 0; }

bool Service::start(int port, int* out_port, std::string* error) {
    std::lock_guard start_lock(start_mu);
    if (!has_identity) {
        if (error) *error = identity_error.empty() ? kNoIdentity : identity_error;
        return false;
    }
    // Already running counts as success. The caller gets the port in use, which may differ from
    // the one asked for.
    if (running.load()) {
        if (out_port) *out_port = listener.port;
        return true;
    }
    listener.loopback_only = loopback_only;
    // Strangers have their own share (see track); paired devices the rest.
    listener.max_connections = max_strangers + kPairedConnections;
    std::string err;
    // If the wanted port cannot be had, port 0 lets the system choose one. Only when that fails
    // too, or 0 was asked for at first, does start fail.
    if (!listener.listen(port, &err) && (port == 0 || !listener.listen(0, &err))) {
        if (error) *error = err;
        return false;
    }
    {
        std::lock_guard lock(mu);
        // An earlier stop leaves this set, and new connections would be interrupted at once by
        // track.
        stopping = false;
    }
    // Must be true before the thread exists, because accept_loop ends as soon as it reads false.
    // It is taken back if the thread cannot be created.
    running = true;
    try {
        accept_thread = std::thread([this] { accept_loop(); });
    } catch (const std::system_error&) {
        running = false;
        listener.close();
        if (error) *error = kNoTask;
        return false;
    }
    if (out_port) *out_port = listener.port;
    return true;
}

void Service::stop() {
    {
        std::lock_guard lock(mu);
        stopping = true;
        // Prompts still open are answered with a refusal, so their threads wake and finish instead
        // of waiting out the decision time.
        for (auto& [_, d] : decisions) {
            if (d == 0) d = -1;
        }
    }
    decision_cv.notify_all();
    pair_slot_cv.notify_all();
    {
        // start takes start_mu and then mu. Here mu was released first, so the two methods never
        // wait for each other with the locks held in opposite order.
        std::lock_guard start_lock(start_mu);
        running = false;
        // Once the accept thread has been joined, no further incoming connection can add a task.
        if (accept_thread.joinable()) accept_thread.join();
        listener.close();
    }
    std::unique_lock lock(mu);
    window_until = {};
    // Connections get a moment to end politely (a declined pairing still tells the other
    // side); after that, whatever a peer does, every read and write fails at once.
    if (!tasks_cv.wait_for(lock, std::chrono::milliseconds(stop_grace_ms),
                           [this] { return active_tasks == 0; })) {
        for (TcpStream* s : live_streams) s->interrupt();
    }
    // Waits without a time limit: returning earlier would let the destructor free members that a
    // task still uses.
    tasks_cv.wait(lock, [this] { return active_tasks == 0; });
}

bool Service::spawn(std::function<void()> task) {
    {
        std::lock_guard lock(mu);
        // Counted before the thread is created, so stop cannot see zero while a task is about to
        // begin.
        ++active_tasks;
    }
    auto finish = [this] {
        std::lock_guard lock(mu);
        --active_tasks;
        // Notified with mu held, so the waiter in stop cannot run on and free the condition
        // variable while this call is using it.
        tasks_cv.notify_all();
    };
    try {
        std::thread([task = std::move(task), finish]() mutable {
            try {
                // Destroyed before the count drops: stop() may free the service right after.
                std::function<void()> t = std::move(task);
                t();
            } catch (...) {
                // A task that throws (out of memory) ends alone; the others go on.
            }
            finish();
        }).detach();
    } catch (...) {
        // No thread was started, or the task could not be stored, so the count is taken back here;
        // the caller learns that nothing will run.
        finish();
        return false;
    }
    return true;
}

void Service::accept_loop() {
    // running is checked between accepts, which is how stop ends this loop without interrupting
    // it.
    while (running.load()) {
        std::unique_ptr<TcpStream> s = listener.accept(200);
        if (!s) continue;
        // std::function needs a copyable callable and a unique_ptr is not one, hence the shared
        // holder around it. If spawn fails, dropping the holder closes the connection's owner too.
        auto shared = std::make_shared<std::unique_ptr<TcpStream>>(std::move(s));
        spawn([this, shared] {
            handle(std::move(*shared), false, Mode::sync, "", false, nullptr);
            tell_peers_lost();
        });
    }
}

// Returns true only for a completed pairing. error_sink is given for a sync dialled from here: its
// presence makes the peer's identity be checked against expected_id, and an empty sink afterwards
// means the right device was reached.
bool Service::handle(std::unique_ptr<TcpStream> stream, bool initiator, Mode mode,
                     const std::string& expected_id, bool want_host, std::string* error_sink) {
    track(stream.get(), true, !initiator);
    // Removes the stream from all sets on every way out. As a local it is destroyed before the
    // stream parameter, so stop and end_sessions_of never find a pointer to a destroyed stream.
    struct Untrack {
        Service* self;
        TcpStream* s;
        ~Untrack() { self->track(s, false); }
    } untrack{this, stream.get()};

    // A stranger that connects and says nothing gives the slot back soon, and one that sends
    // each step just in time still has one deadline for the whole handshake.
    stream->set_timeout(initiator ? 15000 : first_bytes_ms);
    stream->set_deadline(stream->clock_ms() + handshake_ms);
    bool admitted = false;  // this connection is an attempt counted in the pairing window
    const std::string source = initiator ? std::string() : stream->peer_host();
    // Handed to the responder's handshake to judge the mode the other side asks for. Only pairing
    // needs admission; sync and forget are judged by the stored key once the handshake is done.
    const ModeGate gate = [&](Mode m) {
        stream->set_timeout(15000);
        if (m != Mode::pair) return Refusal::none;
        const Refusal why = admit_pairing(source);
        admitted = why == Refusal::none;
        return why;
    };
    Handshake hs = initiator ? handshake_initiator(*stream, identity, hello, mode)
                             : handshake_responder(*stream, identity, hello, gate);
    // A failed handshake goes to the caller of a dialled sync, or to the user when it concerned
    // pairing. A failed incoming sync from an unknown source raises no event.
    if (!hs.ok) {
        if (error_sink) {
            *error_sink = hs.error.empty() ? "握手失败" : hs.error;
        } else if (mode == Mode::pair || hs.mode == Mode::pair || admitted) {
            // An attempt aborted mid-handshake is shown too: silent retries are how a code is
            // ground.
            const std::string shown = Obj().str("peer", hs.peer_id).str("error", hs.error).done();
            if (admitted) {
                // The slot is free before the failure is shown: a retry on seeing it gets in.
                end_pairing_attempt(source, false, shown);
                return false;
            }
            emit("pair_failed", shown);
        }
        if (admitted) end_pairing_attempt(source, false);
        return false;
    }
    // The user picked one device from a list, and a different one answered at that address.
    if (initiator && hs.mode == Mode::pair && !expected_id.empty() && hs.peer_id != expected_id) {
        emit("pair_failed", Obj().str("peer", hs.peer_id).str("error", "对方不是选中的设备").done());
        stream->finish(1000);
        return false;
    }
    if (error_sink) {
        // A dialled sync goes on only with the device that was meant: both the id and the stored
        // public key must match the handshake's.
        auto rec = store.find(expected_id);
        if (hs.peer_id != expected_id || !rec || !rec->pub ||
            !equal_ct(rec->pub->data(), hs.peer_pub.data(), hs.peer_pub.size())) {
            *error_sink = "对方不是这台已配对的设备";
            return false;
        }
    }
    auto matches = [&](const std::optional<Peer>& rec) {
        return rec && rec->pub && equal_ct(rec->pub->data(), hs.peer_pub.data(), hs.peer_pub.size());
    };
    switch (hs.mode) {
        case Mode::forget: {
            // The key must match the stored record before anything is removed, so a device can
            // only unpair itself. A request that does not match gets no different answer.
            auto rec = store.find(hs.peer_id);
            if (matches(rec) && store.remove(hs.peer_id)) {
                // Runs after the record is gone: sessions still open are cut off, and then the
                // data kept for the peer is deleted.
                end_sessions_of(hs.peer_id);
                forget_peer_data(hs.peer_id);
                emit("unpaired", Obj().str("peer", hs.peer_id).str("name", rec->name).done());
            }
            stream->finish(1000);
            break;
        }
        case Mode::pair: {
            // The handshake deadline is lifted because a person now has to compare codes. The
            // attempt also gives up its stranger slot, so newcomers cannot push it out while the
            // user decides.
            stream->set_deadline(0);
            if (admitted) settled(stream.get());
            stream->set_timeout(70000);
            const std::string remote = stream->peer_host();
            // An admitted attempt frees its slot (and closes the window it used) before its end
            // is shown, so a retry or a new window on seeing the event is not refused.
            std::pair<std::string, std::string> outcome;
            const bool paired = run_pair(*stream, hs, initiator, want_host, remote, admitted ? &outcome : nullptr);
            if (admitted) {
                const bool failure = outcome.first == "pair_failed";
                // A failure is shown by end_pairing_attempt itself; a success is emitted only
                // after the slot has been released.
                end_pairing_attempt(source, paired, failure ? outcome.second : std::string());
                if (!failure && !outcome.first.empty()) emit(outcome.first, outcome.second);
            }
            stream->finish(1000);
            return paired;
        }
        default: {
            auto rec = store.find(hs.peer_id);
            // For a device whose key matches, settled registers the stream under its id; false
            // means that device already has its full number of connections.
            if (matches(rec) && !settled(stream.get(), hs.peer_id)) {
                // One device has no use for more than a few connections at once; more would
                // only take the slots every other device shares.
                answer_busy(hs, initiator);
            } else if (matches(rec)) {
                // The whole session keeps a floor rate, and a responder takes the sync lock only
                // once the other side has begun: a connection that sends nothing, or a byte now
                // and then, keeps no other device out for long.
                stream->set_deadline(0);
                stream->set_pace(session_ms, session_floor_bytes_per_second);
                stream->set_answer_wait(session_answer_ms);
                stream->set_earn_cap(session_earn_bytes);
                // Large records are allowed only now, after the peer's key has matched a paired
                // record.
                hs.channel->max_frame = kMaxFrame;
                stream->set_timeout(session_idle_ms);
                const std::string remote = stream->peer_host();
                if (initiator || stream->wait_readable(session_start_ms)) run_sync(hs, initiator, remote, stream.get());
            } else {
                // As responder, the initiator's opening record is read first and dropped, whatever
                // it holds. The 'X' then tells the other side that the pairing no longer exists
                // here.
                if (!initiator) {
                    std::uint8_t t;
                    std::string discard;
                    hs.channel->recv(&t, &discard);
                }
                hs.channel->send('X', "对方已解除配对");
            }
            stream->finish(2000);
            break;
        }
    }
    return false;
}

bool Service::pair(const std::string& host, int port, bool want_host, std::string* error) {
    return pair(host, port, want_host, "", error);
}

bool Service::pair(const std::string& host, int port, bool want_host, const std::string& expected_id,
                   std::string* error) {
    if (!has_identity) {
        if (error) *error = kNoIdentity;
        return false;
    }
    open_pairing(kPairWindowSeconds);
    std::chrono::steady_clock::time_point opened;
    {
        std::lock_guard lock(mu);
        // Kept as the mark of this particular window, so that a later comparison shows whether the
        // user has opened another one since.
        opened = window_until;
    }
    bool ok = spawn([this, host, port, want_host, expected_id, opened] {
        // Outgoing and incoming pairings share one slot: this device never has two codes live.
        // An attempt that is just ending is waited for.
        bool busy = false;
        {
            std::unique_lock lock(mu);
            // The wait ends when the slot is free or the service is stopping, so stopping is
            // tested again; five seconds without either counts as busy.
            busy = !pair_slot_cv.wait_for(lock, std::chrono::seconds(5),
                                          [this] { return !pair_in_flight || stopping; }) ||
                   stopping;
            if (!busy) pair_in_flight = true;
        }
        if (busy) {
            emit("pair_failed", Obj().str("peer", "").str("error", "正在和另一台设备配对，请稍后再试").done());
            return;
        }
        // The window this pairing opened here closes with its failure, unless the user has
        // opened one since.
        struct Release {
            Service* self;
            std::chrono::steady_clock::time_point opened;
            bool paired = false;
            // Runs on every way out of the task, including a failed connect. The waiters are
            // notified after mu is released, so the one that wakes can take it at once.
            ~Release() {
                {
                    std::lock_guard lock(self->mu);
                    self->pair_in_flight = false;
                    if (!paired && self->window_until == opened) self->window_until = {};
                }
                self->pair_slot_cv.notify_all();
            }
        } release{this, opened};
        std::string err;
        std::unique_ptr<TcpStream> s = tcp_connect(host, port, 5000, &err);
        if (!s) {
            emit("pair_failed", Obj().str("peer", "").str("error", err).done());
            return;
        }
        release.paired = handle(std::move(s), true, Mode::pair, expected_id, want_host, nullptr);
    });
    if (!ok && error) *error = kNoTask;
    return ok;
}

void Service::open_pairing(int seconds) {
    // 0 seconds closes the window, and longer requests are cut to kMaxPairWindowSeconds. Opening
    // also clears the failure count, giving the new window its full number of attempts.
    seconds = std::clamp(seconds, 0, kMaxPairWindowSeconds);
    std::lock_guard lock(mu);
    window_failures = 0;
    window_until = seconds == 0 ? std::chrono::steady_clock::time_point{}
                                : std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
}

bool Service::pairing_open() {
    std::lock_guard lock(mu);
    return std::chrono::steady_clock::now() < window_until && window_failures < kMaxPairFailures;
}

// One attempt at a time, so that an attacker never holds several codes of this device at once.
// An address whose last attempt failed or was refused waits before its next one counts, so one
// stranger can neither use up the window's attempts in a burst nor poll for a window for free.
Refusal Service::admit_pairing(const std::string& source) {
    const std::int64_t now = steady_now_ms();
    int waved_off = 0;
    {
        std::lock_guard lock(mu);
        auto it = pair_sources.find(source);
        // Still inside the waiting time. The try is counted but does not extend the wait, and it
        // uses up none of the window's attempts.
        if (it != pair_sources.end() && now < it->second.retry_at) {
            ++it->second.waved_off;
            return Refusal::too_often;
        }
        if (!stopping && window_failures < kMaxPairFailures &&
            std::chrono::steady_clock::now() < window_until) {
            // Another pairing holds the slot. This is not the caller's failure, so no waiting time
            // is imposed and it may try again at once.
            if (pair_in_flight) return Refusal::busy;
            // Taken here and given back by end_pairing_attempt; every admitted attempt must reach
            // that call or no further pairing gets in.
            pair_in_flight = true;
            if (it != pair_sources.end()) pair_sources.erase(it);
            return Refusal::none;
        }
        waved_off = hold_off(source, now);
    }
    // Logged after mu is released. Tries during the wait returned earlier, so an address causes at
    // most one line per waiting period however often it knocks.
    sync_log("pairing attempt refused: this device is not accepting pairings now (%d more from that "
             "address turned away before)",
             waved_off);
    return Refusal::closed;
}

// The caller must hold mu. Starts the waiting time for an address and returns how many of its
// tries were turned away during the last one, starting that count again at 0.
int Service::hold_off(const std::string& source, std::int64_t now) {
    // Keeps the table bounded: expired entries go first, and if it is still full the entry nearest
    // its end makes room for the new one.
    if (pair_sources.size() >= kMaxPairSources) {
        std::erase_if(pair_sources, [now](const auto& e) { return e.second.retry_at <= now; });
        if (pair_sources.size() >= kMaxPairSources) {
            pair_sources.erase(std::min_element(
                pair_sources.begin(), pair_sources.end(),
                [](const auto& a, const auto& b) { return a.second.retry_at < b.second.retry_at; }));
        }
    }
    PairSource& src = pair_sources[source];
    src.retry_at = now + pair_retry_ms;
    return std::exchange(src.waved_off, 0);
}

void Service::end_pairing_attempt(const std::string& source, bool paired, const std::string& failure) {
    bool closed = false;
    {
        std::lock_guard lock(mu);
        pair_in_flight = false;
        pair_slot_cv.notify_all();
        if (!paired) hold_off(source, steady_now_ms());
        if (paired) {
            window_until = {};
        } else if (++window_failures == kMaxPairFailures) {
            closed = std::chrono::steady_clock::now() < window_until;
            window_until = {};
        }
    }
    // Events go out with mu released, so a sink that answers by calling open_pairing or confirm
    // does not block on it.
    if (!failure.empty()) emit("pair_failed", failure);
    if (closed) {
        emit("pair_failed",
             Obj().str("peer", "").str("error", "配对失败次数太多，已停止接受配对").done());
    }
}

void Service::forget_peer_data(const std::string& peer_id) {
    remove_peer_snapshot(dir, peer_id);
    forget_peer_seen(dir, peer_id);
    forget_resume(dir + "/zavo_sync/resume", peer_id);
}

void Service::end_sessions_of(const std::string& peer_id) {
    std::lock_guard lock(mu);
    for (const auto& [stream, id] : paired_streams) {
        if (id != peer_id) continue;
        // The mark stays until the connection's own thread untracks it, which is how run_sync
        // learns that its session ended because the device was forgotten.
        forgotten_streams.insert(stream);
        stream->interrupt();
    }
}

void Service::track(TcpStream* stream, bool add, bool stranger) {
    std::lock_guard lock(mu);
    if (!add) {
        live_streams.erase(stream);
        strangers.erase(stream);
        paired_streams.erase(stream);
        forgotten_streams.erase(stream);
        return;
    }
    live_streams.insert(stream);
    // A connection that arrives after stop has begun fails on its next read or write instead of
    // holding stop up.
    if (stopping) stream->interrupt();
    if (!stranger) return;
    // Connections not yet known as paired devices share their own slots; when those are full
    // the one that has held its slot longest gives it up, so that no number of slow strangers
    // keeps a paired device out.
    if (strangers.size() >= std::size_t(max_strangers)) {
        auto oldest = std::min_element(strangers.begin(), strangers.end(),
                                       [](const auto& a, const auto& b) { return a.second < b.second; });
        // The evicted stream is only interrupted. Its own thread sees the failure, ends and
        // untracks it; it leaves this set now so that the slot counts as free.
        oldest->first->interrupt();
        strangers.erase(oldest);
    }
    // The growing number records arrival order, which is what the eviction above compares.
    strangers.emplace(stream, ++stranger_seq);
}

// Takes a stream out of the strangers' share once it has earned it. With an id it also counts the
// device's other connections and returns false at kConnectionsPerPeer, leaving this one
// unregistered.
bool Service::settled(TcpStream* stream, const std::string& peer_id) {
    std::lock_guard lock(mu);
    strangers.erase(stream);
    if (peer_id.empty()) return true;
    const auto same = std::count_if(paired_streams.begin(), paired_streams.end(),
                                    [&](const auto& e) { return e.second == peer_id; });
    if (same >= kConnectionsPerPeer) return false;
    paired_streams.emplace(stream, peer_id);
    return true;
}

// After the handshake three exchanges follow: 'R' carries the initiator's role, 'P' each side's
// decision and 'A' each side's listening port. The peer is stored only when both users accepted.
bool Service::run_pair(TcpStream& stream, Handshake& hs, bool initiator, bool want_host,
                       const std::string& remote, std::pair<std::string, std::string>* outcome) {
    SecureChannel& ch = *hs.channel;
    // With outcome given, the final event is handed back for the caller to emit after freeing the
    // pairing slot; otherwise it is emitted here.
    auto finish = [&](const char* type, std::string payload) {
        if (outcome) *outcome = {type, std::move(payload)};
        else emit(type, payload);
    };
    auto failed = [&](const char* text) {
        finish("pair_failed", Obj().str("peer", hs.peer_id).str("error", text).done());
        return false;
    };
    bool host_role = false;
    if (initiator) {
        if (!ch.send('R', want_host ? "host" : "client")) return failed("连接中断");
        host_role = want_host;
    } else {
        // The initiator sends its role right after the handshake.
        stream.set_timeout(15000);
        std::uint8_t t = 0;
        std::string p;
        if (!ch.recv(&t, &p) || t != 'R' || (p != "host" && p != "client")) {
            return failed("对方的消息不对");
        }
        stream.set_timeout(70000);
        // The roles are opposite: an initiator that says "client" makes this device the host, and
        // one that says "host" makes it the client.
        host_role = p == "client";
    }
    {
        std::lock_guard lock(mu);
        // The entry must exist before the prompt is shown, because confirm refuses an id without
        // one and a quick answer would be lost.
        decisions[hs.peer_id] = 0;
    }
    // A name is only what the other device says it is: one that a paired device already goes
    // by, however it is spelt, is pointed out with the newcomer's id, so that the user does not
    // take a newcomer for a known device.
    std::string warning;
    for (const Peer& known : store.peers()) {
        if (known.pub && known.id != hs.peer_id && names_look_alike(known.name, hs.peer_name)) {
            warning = "已配对的设备中已有一台叫“" + known.name + "”，这是另一台设备（" + id_shown(hs.peer_id) +
                      "），请确认对方确实是你要配对的设备";
            break;
        }
    }
    Obj prompt;
    prompt.str("peer", hs.peer_id)
        .str("name", hs.peer_name)
        .str("platform", hs.peer_platform)
        .str("code", hs.code)
        .boolean("incoming", !initiator)
        .str("role", host_role ? "host" : "client");
    prompt.str_if("warning", warning);
    emit("pair_code", prompt.done());
    const std::int64_t prompt_started = stream.clock_ms();
    bool gone = false;
    const bool accepted = wait_decision(hs.peer_id, &stream, &gone);
    if (gone) return failed("连接中断");
    // The other side's decision comes within its own prompt, which began with this one.
    stream.set_deadline(prompt_started + (kDecisionSeconds + 5) * 1000);

    auto exchange = [&](std::uint8_t type, const std::string& mine, std::uint8_t* t, std::string* p,
                        bool* first_ok) {
        // The initiator speaks first and the responder listens first, so the two never both wait
        // for the other to begin.
        if (initiator) {
            *first_ok = ch.send(type, mine);
            return *first_ok && ch.recv(t, p);
        }
        *first_ok = ch.recv(t, p);
        return *first_ok && ch.send(type, mine);
    };
    std::uint8_t t = 0;
    std::string p;
    bool first_ok = false;
    const bool both = exchange('P', accepted ? "1" : "0", &t, &p, &first_ok);
    // The local refusal is tested before the connection, so a user who declined sees that reason
    // even if the exchange broke off.
    if (!accepted) return failed("本机未确认");
    if (!both) return failed("连接中断");
    if (t != 'P' || p != "1") return failed("对方未确认");

    t = 0;
    p.clear();
    int remote_port = 0;
    // Losing this exchange does not undo the pairing. The port stays 0 and the record keeps
    // whatever address it had.
    if (exchange('A', std::to_string(current_port()), &t, &p, &first_ok) && t == 'A') {
        remote_port = atoi_text(p);
    }

    Peer rec;
    auto old = store.find_any(hs.peer_id);
    // Pairing again starts from the earlier record, so the choices of what to sync survive;
    // identity, role, name and time are then overwritten.
    if (old) rec = *old;
    // The config switch is the host's to set, so its old value is kept only if this device was the
    // host before. Otherwise it starts switched on.
    const bool keep_config = old && old->host;
    rec.id = hs.peer_id;
    rec.pub = hs.peer_pub;
    rec.host = host_role;
    rec.name = hs.peer_name;
    rec.platform = hs.peer_platform;
    rec.paired_ms = wall_ms();
    if (!keep_config) rec.config = true;
    // Joins the address seen on this connection with the port the peer says it listens on, for
    // later dialling.
    if (!remote.empty() && remote_port >= 1 && remote_port <= 65535) rec.addr = join_addr(remote, remote_port);
    if (!store.put(rec)) return failed("写不进信任列表");
    finish("paired", Obj().str("peer", rec.id).str("name", rec.name).str("platform", rec.platform).done());
    return true;
}

// A decision is 0 while open, 1 for yes and -1 for no. The prompt ends with an answer, with stop,
// at the deadline or when the peer closes; everything but a yes counts as no.
bool Service::wait_decision(const std::string& peer_id, TcpStream* stream, bool* gone) {
    std::unique_lock lock(mu);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kDecisionSeconds);
    for (;;) {
        // Looked up again on each round, since mu is released during the wait and other prompts
        // may come and go.
        int& d = decisions[peer_id];
        if (d != 0 || stopping) break;
        // A prompt lives no longer than its connection: look at it every 200 ms.
        const auto slice = std::min(deadline, std::chrono::steady_clock::now() +
                                                  std::chrono::milliseconds(200));
        if (decision_cv.wait_until(lock, slice) == std::cv_status::timeout) {
            if (std::chrono::steady_clock::now() >= deadline) break;
            // gone is set only for a closed connection, so the caller can report that instead of a
            // refusal by the user.
            if (stream && stream->peer_closed()) {
                if (gone) *gone = true;
                break;
            }
        }
    }
    const bool ok = decisions[peer_id] == 1 && !stopping;
    // The entry goes with the prompt, so a late confirm for it returns false.
    decisions.erase(peer_id);
    return ok;
}

bool Service::confirm(const std::string& peer_id, bool accept) {
    {
        std::lock_guard lock(mu);
        auto it = decisions.find(peer_id);
        // The first answer stands: a second one, or one for a device that is not being asked
        // about, returns false.
        if (it == decisions.end() || it->second != 0) return false;
        it->second = accept ? 1 : -1;
    }
    decision_cv.notify_all();
    return true;
}

// Builds the list of places to try and starts a task; true means only that the task began. How the
// sync went arrives later as a "synced" event.
bool Service::sync_now(const std::string& peer_id, const std::string& fresh_host, int fresh_port,
                       std::string* error) {
    if (!has_identity) {
        if (error) *error = kNotPaired;
        return false;
    }
    auto rec = store.find(peer_id);
    tell_peers_lost();
    if (!rec) {
        if (error) *error = kNotPaired;
        return false;
    }
    // Tried in order: the address just discovered, the stored one, then the stored host name with
    // the stored port. Duplicates are left out, so a fresh address equal to the stored one is
    // dialled once.
    std::vector<std::pair<std::string, int>> candidates;
    const bool fresh = !fresh_host.empty() && fresh_port >= 1 && fresh_port <= 65535;
    if (fresh) candidates.emplace_back(fresh_host, fresh_port);
    std::string stored_host;
    int stored_port = 0;
    if (parse_addr(rec->addr, &stored_host, &stored_port)) {
        if (!fresh || stored_host != fresh_host || stored_port != fresh_port) {
            candidates.emplace_back(stored_host, stored_port);
        }
        if (valid_local_hostname(rec->hostname) && rec->hostname != stored_host &&
            !(fresh && rec->hostname == fresh_host && stored_port == fresh_port)) {
            candidates.emplace_back(rec->hostname, stored_port);
        }
    }
    if (candidates.empty()) {
        if (error) *error = "不知道对方的地址，打开“发现附近的设备”查找一次";
        return false;
    }
    bool ok = spawn([this, peer_id, candidates = std::move(candidates)]() mutable {
        attempt(peer_id, std::move(candidates));
    });
    if (!ok && error) *error = kNoTask;
    return ok;
}

void Service::attempt(const std::string& peer_id, std::vector<std::pair<std::string, int>> candidates) {
    std::string err;
    for (const auto& [host, port] : candidates) {
        // A name may resolve to several addresses, and each is tried before the next candidate.
        std::vector<std::string> addrs = resolve_addresses(host, port, &err);
        for (const std::string& a : addrs) {
            {
                std::lock_guard lock(mu);
                if (stopping) {  // no new connections once stop has begun
                    err = "同步已停止";
                    break;
                }
            }
            std::unique_ptr<TcpStream> s = tcp_connect(a, port, 5000, &err);
            if (!s) continue;
            // Cleared because handle reports only by filling it. An earlier failed connect would
            // otherwise look like a failure of this attempt.
            err.clear();
            handle(std::move(s), true, Mode::sync, peer_id, false, &err);
            // The right device answered. Whether the session itself went well is reported further
            // down the call, so no other address is tried.
            if (err.empty()) return;
        }
    }
    // No candidate led to the device. The last error is stored with the record and shown, so a
    // failed try stays visible in the peer list.
    const std::int64_t now = wall_ms();
    store.update(peer_id, [&](Peer& p) {
        p.last_ms = now;
        p.last_ok = false;
        p.last_error = err;
        return true;
    });
    emit("synced", Obj().str("peer", peer_id).boolean("ok", false).str("error", err).done());
}

std::string Service::local_hostname() const {
    if (!local_hostname_override.empty()) {
        // An override that is not a valid name gives an empty result; the system's name is not
        // used in its place.
        return valid_local_hostname(local_hostname_override) ? local_hostname_override : "";
    }
    char buf[64] = {};
    // One byte of the zeroed buffer is held back, so the text is terminated even if the system
    // cuts a long name.
    if (::gethostname(buf, sizeof buf - 1) != 0) return "";
    std::string name(buf);
    // Only the first label is kept: "desk.example" becomes "desk.local".
    if (auto dot = name.find('.'); dot != std::string::npos) name.resize(dot);
    name += ".local";
    return valid_local_hostname(name) ? name : "";
}

void Service::answer_busy(Handshake& hs, bool initiator, const char* text) {
    hs.channel->send('Z', text ? text : "对方正在和别的设备同步，请稍后再试");
    // Only the side that started the sync shows it as failed. On the answering side the user asked
    // for nothing.
    if (initiator) {
        emit("synced", Obj()
                           .str("peer", hs.peer_id)
                           .boolean("ok", false)
                           .str("error", "正在和别的设备同步，请稍后再试")
                           .done());
    }
}

// Call with mu held. The smaller pair goes first: a device's last turn, then when it began to
// wait. A never-served device waiting since 500 has (0, 500) and goes before one served at 300 and
// waiting since 100, which has (300, 100).
std::pair<std::int64_t, std::int64_t> Service::lock_rank(const std::string& peer_id, std::int64_t now) const {
    const auto served = lock_had_turn.find(peer_id);
    const auto waiting = lock_waiters.find(peer_id);
    return {served == lock_had_turn.end() ? 0 : served->second,
            waiting == lock_waiters.end() ? now : waiting->second.first};
}

// Decides whether this connection may use the sync lock it got or failed to get. Null means go
// ahead, with the holder fields set; otherwise the text is the reason sent to the peer.
const char* Service::lock_turn(const std::string& peer_id, bool initiator, bool got_lock, TcpStream* stream) {
    static constexpr char kBusy[] = "对方正在和别的设备同步，请稍后再试";
    const std::int64_t now = steady_now_ms();
    std::lock_guard lock(mu);
    // A claim is a waiter's right to go first and lasts lock_turn_ms from claim_from. The value 0
    // means that the claim has not begun to run, so such entries stay.
    std::erase_if(lock_waiters, [&](const auto& e) {
        return e.second.claim_from > 0 && now - e.second.claim_from >= lock_turn_ms;
    });
    std::erase_if(lock_had_turn, [&](const auto& e) { return now - e.second >= lock_memory_ms; });
    std::erase_if(lock_held_off, [&](const auto& e) { return e.second <= now; });
    if (!got_lock) {
        // A device turned away by its own session is owed nothing.
        if (peer_id == lock_holder) return kBusy;
        // The first refusal fixes the time the wait began, and later ones keep it. back becomes
        // true when the device returns while its claim is running, which shows that it really
        // wants the lock.
        LockWaiter& w = lock_waiters.try_emplace(peer_id, LockWaiter{now, 0, false}).first->second;
        w.back = w.back || w.claim_from > 0;
        // A session is running, so the claim is put on hold; it starts to run when that session
        // releases the lock.
        w.claim_from = 0;
        if (holder_stream) {
            // Someone waits: the session that runs has its turn, and ends now when it got the lock
            // ahead of a device that came back for it having waited a turn already.
            const bool owed = w.back && now - w.first >= session_turn_ms && lock_rank(peer_id, now) < holder_rank;
            // Normally the holder may finish session_turn_ms counted from its start. If the
            // returning device has waited that long and ranks first, the turn ends at once.
            holder_stream->end_turn_at(owed ? now : holder_since + session_turn_ms);
        }
        return kBusy;
    }
    // Worked out before the device's own waiting entry is erased below, because its rank depends
    // on it.
    const std::pair rank = lock_rank(peer_id, now);
    // Only a device coming back is held off: a sync this device starts is its user's.
    if (!initiator) {
        if (lock_held_off.count(peer_id)) return "上次同步超时，请稍后再试";
        // A device that came back for the lock goes before every device ranked after it; one
        // that never came back keeps no one out while no session runs.
        const auto self = lock_waiters.find(peer_id);
        for (const auto& [waiter, w] : lock_waiters) {
            if (waiter == peer_id || !w.back || lock_rank(waiter, now) >= rank) continue;
            // This device gives way to a better-ranked one but keeps its place: its original
            // waiting time stays and its claim runs afresh from now.
            if (self != lock_waiters.end()) {
                self->second.claim_from = now;
                self->second.back = true;
            }
            return kBusy;
        }
    }
    lock_waiters.erase(peer_id);
    lock_holder = peer_id;
    holder_stream = stream;
    holder_since = now;
    holder_rank = rank;
    // Others are already waiting, so the session starts with a limited turn. Without waiters it is
    // limited only once someone is turned away.
    if (stream && !lock_waiters.empty()) stream->end_turn_at(now + session_turn_ms);
    return nullptr;
}

void Service::run_sync(Handshake& hs, bool initiator, const std::string& remote, TcpStream* stream) {
    // Never waits: a device that finds the lock taken is told so at once, and its thread does not
    // pile up behind the session.
    std::unique_lock busy(sync_lock, std::try_to_lock);
    if (const char* refusal = lock_turn(hs.peer_id, initiator, busy.owns_lock(), stream)) {
        // Refused although the lock was free, because another device is ahead in the queue. It is
        // released before the slower talk with this peer, so that the other one can take it.
        if (busy.owns_lock()) busy.unlock();
        // Only the other side's short opening is read here: no session, no large record.
        hs.channel->max_frame = kConfirmedFrame;
        // The initiator sends its opening record first, so it is read and dropped before the
        // reply.
        if (!initiator) {
            std::uint8_t t;
            std::string discard;
            hs.channel->recv(&t, &discard);
        }
        answer_busy(hs, initiator, refusal);
        return;
    }
    // Declared after busy and so destroyed before it: the queue is brought up to date before
    // another connection can get sync_lock. It also drops holder_stream while the stream still
    // exists.
    struct Release {
        Service* self;
        ~Release() {
            const std::int64_t now = steady_now_ms();
            std::lock_guard lock(self->mu);
            self->lock_had_turn[self->lock_holder] = now;
            // The claims of those turned away meanwhile run from now; a claim already running
            // is not renewed by another device's session.
            for (auto& [_, w] : self->lock_waiters) {
                if (w.claim_from == 0) w.claim_from = now;
            }
            self->lock_holder.clear();
            self->holder_stream = nullptr;
        }
    } release{this};
    auto rec = store.find(hs.peer_id);
    // The device may have been removed between the check in handle and this point.
    if (!rec) return;
    SessionPrefs prefs;
    prefs.userdb = rec->userdb;
    prefs.cold = rec->cold;
    prefs.recent = rec->recent;
    prefs.mapping = rec->mapping;
    prefs.host = rec->host;
    prefs.config = rec->config;
    prefs.port = current_port();
    prefs.have = rec->have;
    // Without a spool directory of its own, the session uses the service's sync folder.
    prefs.spool_dir = spool_dir.empty() ? dir + "/zavo_sync" : spool_dir;
    prefs.resume_dir = dir + "/zavo_sync/resume";
    if (hello.platform != "android") prefs.hostname = local_hostname();
    const std::string peer_id = hs.peer_id;
    prefs.progress = [this, peer_id](const std::string& stage) {
        emit("sync_progress", Obj().str("peer", peer_id).str("stage", stage).done());
    };
    // Asked during the session and again after it. True once end_sessions_of has marked this
    // stream.
    const auto forgotten = [this, stream] {
        std::lock_guard lock(mu);
        return forgotten_streams.count(stream) > 0;
    };
    prefs.forgotten = forgotten;
    SessionResult r = run_session(*hs.channel, initiator, data_host, peer_id, prefs);
    if (forgotten()) {
        // What the session wrote for the device before it ended goes too.
        forget_peer_data(peer_id);
        // The event carries both the failure and the unpaired mark. Returning here skips the
        // record update below, since the device has been removed.
        emit("synced", Obj().str("peer", peer_id).boolean("ok", false).str("error", r.error).boolean("unpaired", true).done());
        return;
    }
    // A session that had its turn because another device waited is not held off: it goes after
    // those that waited.
    if (const StreamLimit hit = hs.channel->stream.limit_hit(); hit != StreamLimit::none && hit != StreamLimit::turn) {
        // Reached when the session broke a stream limit other than its turn. The device is then
        // refused for lock_hold_off_ms when it connects by itself, though a sync started here
        // still goes through.
        std::lock_guard lock(mu);
        lock_held_off[peer_id] = steady_now_ms() + lock_hold_off_ms;
    }
    // The other side ended it as busy and will show that itself; nothing is recorded or shown
    // here.
    if (!initiator && r.busy) return;
    // A paired device renames itself on any sync: taking a name another paired device goes by
    // is pointed out, with its id, as a newcomer's is.
    std::string warning;
    if (!r.unpaired && !hs.peer_name.empty() && hs.peer_name != rec->name) {
        for (const Peer& known : store.peers()) {
            if (known.pub && known.id != peer_id && names_look_alike(known.name, hs.peer_name)) {
                warning = "已配对的设备“" + rec->name + "”改名为“" + hs.peer_name + "”，已配对的设备中已有一台叫“" +
                          known.name + "”，这是另一台设备（" + id_shown(peer_id) + "）";
                break;
            }
        }
    }
    if (r.unpaired) {
        // The peer no longer knows this device, so the record is dropped on this side too,
        // together with the data kept for it.
        if (store.remove(peer_id)) forget_peer_data(peer_id);
    } else {
        // The marks rise only after a session in which both sides wrote. Raised earlier, they
        // would treat changes the peer never stored as known to it.
        if (r.written) note_peer_seen(dir, peer_id, r.seen);
        const std::int64_t now = wall_ms();
        const std::string peer_name = hs.peer_name;
        store.update(
            peer_id,
            [&](Peer& p) {
                p.last_ms = now;
                p.last_ok = r.ok;
                p.last_error = r.error;
                p.have = r.have;
                // The name comes from the peer and is dialled later by sync_now, so only a valid
                // local name is stored; otherwise the old one stays.
                if (valid_local_hostname(r.hostname)) p.hostname = r.hostname;
                if (!remote.empty() && r.port > 0) p.addr = join_addr(remote, r.port);
                if (!peer_name.empty()) p.name = peer_name;
                return true;
            },
            &hs.peer_pub);
    }
    emit("synced", Obj()
                       .str("peer", peer_id)
                       .boolean("ok", r.ok)
                       .str("error", r.error)
                       .str("note", r.note)
                       .boolean("unpaired", r.unpaired)
                       .boolean("userdb_sent", r.userdb_sent)
                       .boolean("userdb_received", r.userdb_received)
                       .boolean("cold_sent", r.cold_sent)
                       .boolean("cold_received", r.cold_received)
                       .boolean("recent_sent", r.recent_sent)
                       .boolean("recent_received", r.recent_received)
                       .boolean("mapping_sent", r.mapping_sent)
                       .boolean("mapping_received", r.mapping_received)
                       .boolean("config_sent", r.config_sent)
                       .boolean("config_received", r.config_received)
                       .str("config_applied", r.config_applied)
                       .str_if("warning", warning)
                       .done());
}

bool Service::set_peer(const std::string& peer_id, const std::string& text, std::string* error) {
    json::Object obj;
    if (!json::parse_flat_object(text, &obj, nullptr)) {
        if (error) *error = "格式不对";
        return false;
    }
    // Holds the error for the point reached. It stays "not paired" if the callback never runs, and
    // becomes a write error once the callback has accepted the changes.
    std::string pending = kNotPaired;
    bool ok = store.update(peer_id, [&](Peer& p) {
        for (const auto& [k, v] : obj) {
            // Values of another kind and unknown keys are ignored, and switches that are not named
            // keep their state.
            if (v.kind != 1) continue;
            if (k == "userdb") p.userdb = v.boolean;
            else if (k == "cold") p.cold = v.boolean;
            else if (k == "recent") p.recent = v.boolean;
            else if (k == "mapping") p.mapping = v.boolean;
            else if (k == "config") {
                // Only the host's side may change the config switch. On a client the callback
                // returns false with its own message.
                if (!p.host) {
                    pending = "同步配置由主机决定";
                    return false;
                }
                p.config = v.boolean;
            }
        }
        pending = "写不进信任列表";
        return true;
    });
    tell_peers_lost();
    if (!ok && error) *error = pending;
    return ok;
}

bool Service::forget(const std::string& peer_id) {
    std::optional<Peer> rec;
    // Read before the removal, since the address is needed afterwards to tell the other device.
    if (has_identity) rec = store.find(peer_id);
    const bool removed = store.remove(peer_id);
    tell_peers_lost();
    if (removed && rec) {
        end_sessions_of(peer_id);
        forget_peer_data(peer_id);
        std::string host;
        int port = 0;
        if (parse_addr(rec->addr, &host, &port)) {
            // Telling the other side is a single attempt in the background. The local removal
            // already stands, and the return value does not depend on this.
            spawn([this, host, port] {
                std::string err;
                std::unique_ptr<TcpStream> s = tcp_connect(host, port, 2500, &err);
                if (!s) return;
                // Tracked like other connections so that stop can interrupt it, and untracked
                // below before the stream is destroyed.
                track(s.get(), true);
                s->set_timeout(5000);
                { Handshake ignored = handshake_initiator(*s, identity, hello, Mode::forget); }
                s->finish(1000);
                track(s.get(), false);
            });
        }
    }
    return removed;
}

std::string Service::identity_json() {
    std::string problem;
    if (!has_identity) {
        // identity_error is cleared by start_over under the same lock, so it is copied here
        // instead of being read while it changes.
        std::lock_guard start_lock(start_mu);
        problem = identity_error;
    }
    Obj o;
    // Without an identity the id is an empty string, and the error member says why when a reason
    // is known.
    o.str("id", has_identity ? device_id_of(identity.pub) : std::string())
        .str("name", hello.name)
        .str("platform", hello.platform)
        .num("port", current_port());
    if (!problem.empty()) o.str("error", problem);
    return o.done();
}

std::string Service::peers_json() {
    std::string out = "[";
    bool first = true;
    const std::vector<Peer> peers = store.peers();
    // A list found unreadable or set aside at this look is told now, not at the next sync.
    tell_peers_lost();
    for (const Peer& p : peers) {
        // A record without a public key is not a paired device and is left out. The comma depends
        // on what has been written, not on the position in the list, so skipped records leave no
        // gap.
        if (!p.pub) continue;
        if (!first) out += ',';
        first = false;
        out += Obj()
                   .str("id", p.id)
                   .str("name", p.name)
                   .str("platform", p.platform)
                   .boolean("userdb", p.userdb)
                   .boolean("cold", p.cold)
                   .boolean("recent", p.recent)
                   .boolean("mapping", p.mapping)
                   .str("role", p.host ? "host" : "client")
                   .boolean("config", p.config)
                   .num("paired_ms", p.paired_ms)
                   .num("last_ms", p.last_ms)
                   .boolean("last_ok", p.last_ok)
                   .str("last_error", p.last_error)
                   .str("addr", p.addr)
                   .done();
    }
    return out + "]";
}

}  // namespace zavo::input::sync

#pragma once

// The running centre of device sync: owns the identity and the peer store, listens for other
// devices, runs every connection on a task thread of its own (pairing, sync or forget), and
// reports what happens as (event name, one-line JSON) pairs to its sink, from its own threads.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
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

    std::string identity_json();
    std::string peers_json();

    bool pair(const std::string& host, int port, bool want_host, std::string* error);
    bool confirm(const std::string& peer_id, bool accept);
    bool sync_now(const std::string& peer_id, const std::string& fresh_host, int fresh_port,
                  std::string* error);
    bool set_peer(const std::string& peer_id, const std::string& json, std::string* error);
    bool forget(const std::string& peer_id);

    // Listen on 127.0.0.1 only (tests, local tools).
    bool loopback_only = false;
    // This device's ".local" name; empty means ask the system. Tests set it.
    std::string local_hostname_override;

private:
    int current_port() const;
    bool spawn(std::function<void()> task);
    void accept_loop();
    void handle(std::unique_ptr<TcpStream> stream, bool initiator, Mode mode,
                const std::string& expected_id, bool want_host, std::string* error_sink);
    void run_pair(TcpStream& stream, Handshake& hs, bool initiator, bool want_host,
                  const std::string& remote);
    bool wait_decision(const std::string& peer_id);
    void run_sync(Handshake& hs, bool initiator, const std::string& remote);
    void attempt(const std::string& peer_id, std::vector<std::pair<std::string, int>> candidates);
    std::string local_hostname() const;
    void emit(const std::string& name, const std::string& json);

    std::string dir;
    HelloInfo hello;
    Host& data_host;
    EventSink on_event;
    Store store;
    KeyPair identity;
    bool has_identity = false;
    TcpListener listener;
    std::mutex start_mu;  // serialises start and stop: two racing starts would both listen
    std::thread accept_thread;
    std::atomic<bool> running{false};
    std::mutex mu;
    std::condition_variable decision_cv;
    std::map<std::string, int> decisions;
    std::mutex sync_lock;
    std::int32_t active_tasks = 0;
    std::condition_variable tasks_cv;
    bool stopping = false;
};

}  // namespace zavo::input::sync

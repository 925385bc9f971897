#pragma once

// TCP under the secure channel: streams with time-outs, a dual-stack listener, resolution that
// prefers ordinary addresses over link-local, 198.18.0.0/15 and Teredo ones, and connects with a
// time-out per address. Sockets never raise SIGPIPE.

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/sync/stream.h"

namespace zavo::input::sync {

class TcpStream : public Stream {
public:
    // Monotonic milliseconds; injectable so tests need not wait for real deadlines.
    using Clock = std::function<std::int64_t()>;

    // Takes ownership of a connected socket and gives it 30-second time-outs.
    explicit TcpStream(int fd);
    ~TcpStream() override;
    TcpStream(const TcpStream&) = delete;
    TcpStream& operator=(const TcpStream&) = delete;

    // Both time-outs: a single wait for data and the base of the whole-call budget.
    void set_timeout(int ms);
    // Every read and write also ends by this monotonic time (now_ms() scale); 0 lifts it. One
    // deadline for a run of steps, so that a peer sending each just in time cannot stretch them.
    void set_deadline(std::int64_t at_ms) { deadline_ms_ = at_ms; }
    std::int64_t clock_ms() const { return now_ms(); }
    // From now on every read and write also ends by now + grace_ms + the time the bytes received
    // since take at floor_bytes_per_second, in place of the per-call floor below: a transfer at
    // the floor or faster never meets it however long it runs, a trickle soon does. This side's
    // own bytes earn time only while the link still carries them (at most what they take at the
    // floor), and its own work (own_work) and waits for an answer (answer_ms) do not count.
    // A floor of 0 lifts it.
    void set_pace(std::int64_t grace_ms, std::int64_t floor_bytes_per_second);
    // Paced, the first read after this side's own writes may wait this long for the other side's
    // work once the link has taken them, in place of the idle time-out; 0 keeps the time-out.
    void set_answer_wait(int ms) { answer_ms_ = ms; }
    // Paced, the bytes received past this earn no more time (0: all do), so that a peer at the
    // floor cannot stretch one session without end.
    void set_earn_cap(std::uint64_t bytes) { earn_cap_ = bytes; }
    // From any thread: every read and write also ends by this monotonic time (now_ms() scale),
    // told as StreamLimit::turn; 0 lifts it. A paced stream sees it within 200 ms.
    void end_turn_at(std::int64_t at_ms) { turn_at_ms_ = at_ms; }
    void own_work(bool begin) override;
    StreamLimit limit_hit() const override { return limit_; }
    // Without a pace, a read or write must also finish within timeout + n / 64 KiB/s overall, so
    // a peer that trickles a byte now and then cannot hold the thread for hours. A failure by one
    // of these limits is told by limit_hit.
    bool read_exact(void* buf, std::size_t n) override;
    bool write_all(const void* data, std::size_t n) override;
    int close() override;
    // Half-closes, drains what the peer still sends (at most 16 MiB and at most `ms` in all, so
    // a peer dripping a byte now and then cannot keep it open), then closes.
    int finish(int ms);
    std::string peer_host() const;
    // True once the peer has closed or reset its side (data still queued does not count).
    bool peer_closed();
    // True once data can be read within ms (and by the deadline); false on time-out, close or
    // interrupt.
    bool wait_readable(int ms);
    // From any thread: makes every pending and later read and write of this stream fail at once.
    void interrupt();

    void set_clock(Clock clock) { clock_ = std::move(clock); }
    // Held while the stream is open; the listener uses them to count live connections.
    void hold_slot(std::shared_ptr<std::atomic<int>> counter);
    void hold_address_slot(std::shared_ptr<std::atomic<int>> counter);

    int fd = -1;

private:
    std::int64_t now_ms() const;
    bool transfer(char* p, std::size_t n, bool sending);
    void release_slot();

    // The pace deadline, or 0 without one.
    std::int64_t pace_deadline() const;

    int timeout_ms_ = 30000;
    std::int64_t deadline_ms_ = 0;
    // Bytes not yet taken by the link.
    std::size_t unsent() const;

    std::int64_t pace_start_ms_ = 0, pace_grace_ms_ = 0, pace_floor_ = 0;
    std::uint64_t received_ = 0, sent_ = 0, earn_cap_ = 0;
    // Time that is not the peer's: this side's work and its waits for an answer; and the time
    // the link spent on this side's bytes.
    std::int64_t credit_ms_ = 0, drain_ms_ = 0, work_since_ms_ = 0;
    int answer_ms_ = 0;
    bool wrote_last_ = false;
    StreamLimit limit_ = StreamLimit::none;
    std::atomic<bool> interrupted_{false};
    std::atomic<std::int64_t> turn_at_ms_{0};
    std::mutex fd_mu_;  // interrupt() never touches a descriptor that close() has given back
    Clock clock_;
    std::shared_ptr<std::atomic<int>> slot_;
    std::shared_ptr<std::atomic<int>> address_slot_;
};

// Rank of a numeric address text: 0 ordinary, 1 link-local, 2 198.18.0.0/15 or Teredo.
int address_rank(const std::string& text);
// Stable sort of numeric address texts by rank.
std::vector<std::string> order_by_rank(std::vector<std::string> addresses);
std::vector<std::string> resolve_addresses(const std::string& host, int port, std::string* error);
std::unique_ptr<TcpStream> tcp_connect(const std::string& host, int port, int timeout_ms,
                                       std::string* error);

class TcpListener {
public:
    TcpListener() = default;
    ~TcpListener();
    TcpListener(const TcpListener&) = delete;
    TcpListener& operator=(const TcpListener&) = delete;

    bool listen(int port, std::string* error);
    // None on time-out, on a closed listener, or when max_connections accepted streams are
    // still open, or max_per_address from the same remote address (the extra connection is
    // then closed at once rather than left queued).
    std::unique_ptr<TcpStream> accept(int timeout_ms);
    int close();

    std::atomic<int> fd{-1};
    int port = 0;
    int max_connections = 16;
    // One address cannot take every slot: a real peer elsewhere still gets in.
    int max_per_address = 4;
    // Bind 127.0.0.1 (through the IPv6 socket as a mapped address) instead of every address;
    // for tests and local tools that must not be reachable from the network.
    bool loopback_only = false;

private:
    std::shared_ptr<std::atomic<int>> live_ = std::make_shared<std::atomic<int>>(0);
    std::mutex per_address_mu_;
    std::map<std::string, std::shared_ptr<std::atomic<int>>> per_address_;
};

}  // namespace zavo::input::sync

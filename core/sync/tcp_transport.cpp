/*
 * Moves bytes over TCP sockets under several time limits at once, and opens those sockets by
 * connecting or listening. Exact reads and full writes share one transfer loop, which polls, keeps
 * the pace counters and records the limit that ended the call. Connecting tries the resolved
 * addresses one by one in rank order until one succeeds. The listener counts live connections
 * through shared counters that an accepted stream holds until it closes. Closing and interrupting
 * a stream take the same mutex, so a shutdown from another thread cannot hit a descriptor number
 * already given back.
 */
#include "core/sync/tcp_transport.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <linux/sockios.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

namespace zavo::input::sync {
namespace {

constexpr int kDefaultTimeoutMs = 30000;
// Upper bound of one send or recv, 1 MiB, so a large transfer comes back to the limit checks
// between pieces.
constexpr std::size_t kChunk = 1 << 20;
// Slowest sustained rate a peer may keep up before a long transfer is cut off.
constexpr std::int64_t kMinBytesPerSecond = 64 * 1024;

std::int64_t steady_ms() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

void set_socket_timeouts(int fd, int ms) {
    timeval tv{};
    tv.tv_sec = ms / 1000;
    // The remainder goes in as microseconds: 1500 ms becomes 1 s and 500000 µs.
    tv.tv_usec = (ms % 1000) * 1000;
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    // Linux has no per-socket SIGPIPE switch; every send carries MSG_NOSIGNAL instead.
}

// Turns off Nagle's algorithm, so a small frame need not wait until earlier data is acknowledged.
void set_nodelay(int fd) {
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

int rank_v4(const std::uint8_t* a) {
    if (a[0] == 169 && a[1] == 254) return 1;
    // The mask drops the lowest bit, so a second byte of 18 or 19 matches, which is the whole /15.
    if (a[0] == 198 && (a[1] & 0xfe) == 18) return 2;
    return 0;
}

int rank_v6(const std::uint8_t* a) {
    static constexpr std::uint8_t kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    if (std::memcmp(a, kMapped, 12) == 0) return rank_v4(a + 12);
    // fe80::/10: only the top two bits of the second byte count, so fe80 to febf match and fec0
    // does not.
    if (a[0] == 0xfe && (a[1] & 0xc0) == 0x80) return 1;
    if (a[0] == 0x20 && a[1] == 0x01 && a[2] == 0 && a[3] == 0) return 2;
    return 0;
}

int rank_of(const sockaddr* sa) {
    if (sa->sa_family == AF_INET) {
        return rank_v4(reinterpret_cast<const std::uint8_t*>(
            &reinterpret_cast<const sockaddr_in*>(sa)->sin_addr));
    }
    if (sa->sa_family == AF_INET6) {
        return rank_v6(reinterpret_cast<const sockaddr_in6*>(sa)->sin6_addr.s6_addr);
    }
    return 0;
}

// Null covers a port out of range and a failed lookup alike; any other result must be released by
// the caller with freeaddrinfo.
addrinfo* lookup(const std::string& host, int port) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    // Without a socket type the resolver would list the same address once per type.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* res = nullptr;
    // The resolver takes 70000 as 4464; a port that does not fit 16 bits names no address.
    if (port < 0 || port > 65535) return nullptr;
    std::string service = std::to_string(port);
    if (getaddrinfo(host.c_str(), service.c_str(), &hints, &res) != 0) return nullptr;
    return res;
}

void set_error(std::string* error, const char* message) {
    if (error) *error = message;
}

// Waits for `events` for at most ms, retrying on interruption. True when ready.
bool wait_for(int fd, short events, int ms) {
    // Fixed once, so signals cannot stretch the wait: interrupted after 300 of 1000 ms, the next
    // poll gets 700.
    std::int64_t deadline = steady_ms() + ms;
    for (;;) {
        pollfd p{fd, events, 0};
        int left = int(std::max<std::int64_t>(0, deadline - steady_ms()));
        int r = ::poll(&p, 1, left);
        if (r > 0) return true;
        if (r == 0) return false;
        if (errno != EINTR) return false;
    }
}

}  // namespace

TcpStream::TcpStream(int fd) : fd(fd) {
    if (fd != -1) set_socket_timeouts(fd, kDefaultTimeoutMs);
}

TcpStream::~TcpStream() { close(); }

void TcpStream::set_timeout(int ms) {
    if (fd == -1) return;
    timeout_ms_ = ms < 0 ? 0 : ms;
    set_socket_timeouts(fd, timeout_ms_);
}

// An injected clock moves the limits only; poll still waits in real time.
std::int64_t TcpStream::now_ms() const { return clock_ ? clock_() : steady_ms(); }

void TcpStream::set_pace(std::int64_t grace_ms, std::int64_t floor_bytes_per_second) {
    pace_start_ms_ = now_ms();
    pace_grace_ms_ = grace_ms;
    pace_floor_ = std::max<std::int64_t>(floor_bytes_per_second, 0);
    // Bytes and credits from before this call must not earn time under the new pace.
    received_ = sent_ = 0;
    credit_ms_ = drain_ms_ = 0;
}

// An end without a begin adds nothing, because work_since_ms_ is then 0; a second begin restarts
// the span.
void TcpStream::own_work(bool begin) {
    if (begin) {
        work_since_ms_ = now_ms();
    } else if (work_since_ms_ > 0) {
        credit_ms_ += std::max<std::int64_t>(0, now_ms() - work_since_ms_);
        work_since_ms_ = 0;
    }
}

std::int64_t TcpStream::pace_deadline() const {
    // 0 stands for no pace; transfer and wait_readable test for > 0 before using the result.
    if (pace_floor_ <= 0) return 0;
    const std::uint64_t floor = std::uint64_t(pace_floor_);
    // Only the peer's own bytes earn it time; this side's bytes only while the link still
    // carries them.
    const std::int64_t drain = std::min<std::int64_t>(drain_ms_, std::int64_t(sent_ * 1000 / floor));
    const std::uint64_t earned = earn_cap_ > 0 ? std::min(received_, earn_cap_) : received_;
    // With start 0, a grace of 10000 ms and a floor of 1000 bytes/s, 5000 bytes received earn 5000
    // ms and 2000 sent with 800 ms of drain earn 800, so the deadline is 15800. An earn cap of
    // 3000 bytes would make it 13800.
    return pace_start_ms_ + pace_grace_ms_ + credit_ms_ + drain + std::int64_t(earned * 1000 / floor);
}

// For TCP, SIOCOUTQ also counts bytes sent but not yet acknowledged. A failed query reads as an
// empty queue and so adds no drain time.
std::size_t TcpStream::unsent() const {
    int queued = 0;
    if (fd == -1 || ::ioctl(fd, SIOCOUTQ, &queued) != 0 || queued < 0) return 0;
    return std::size_t(queued);
}

// Loops until all n bytes have moved or a limit, an error, a close or an interrupt ends it. On
// failure some bytes may already have moved and their number is not told, so the caller cannot
// resume in the middle of a frame.
bool TcpStream::transfer(char* p, std::size_t n, bool sending) {
    // If a failure leaves this at none, the socket, a close or an interrupt ended the call, not a
    // limit.
    limit_ = StreamLimit::none;
    const std::int64_t start = now_ms();
    // 1 MiB at 64 KiB/s adds 16 s, so a 30 s time-out gives the call 46 s. The integer division
    // comes first, so fewer than 64 KiB add nothing.
    const std::int64_t budget = start + timeout_ms_ + std::int64_t(n / kMinBytesPerSecond) * 1000;
    const bool paced = pace_floor_ > 0;
    // The first read after this side's own writes waits on the other side's work (its merges,
    // its own snapshot): not idle, and not the peer's time, up to answer_ms.
    bool answer = paced && !sending && wrote_last_ && answer_ms_ > 0;
    std::int64_t last = start, progress = start;
    std::size_t queued = paced ? unsent() : 0;
    while (n > 0) {
        if (fd == -1 || interrupted_.load()) return false;
        const std::int64_t now = now_ms();
        if (paced) {
            // The link still carries this side's bytes: the wait is the link's, and their
            // taking counts as progress.
            const std::size_t q = unsent();
            // The time since the last pass is booked by the queue seen then: bytes still queued
            // make it the link's time, while an empty queue at both passes makes it credit if an
            // answer is due.
            if (queued > 0) drain_ms_ += now - last;
            if (q < queued) progress = now;
            if (answer && queued == 0 && q == 0) credit_ms_ += now - last;
            queued = q;
        }
        last = now;
        // The answer allowance applies only once the queue has emptied. Until then the ordinary
        // idle time-out holds, renewed whenever the queue shrinks.
        const bool answering = answer && queued == 0;
        const std::int64_t idle_ms = answering ? answer_ms_ : timeout_ms_;
        if (now - progress >= idle_ms) {
            limit_ = answering ? StreamLimit::answer : StreamLimit::idle;
            return false;
        }
        // The nearest of the limits, and which one it is.
        std::int64_t until = budget;
        // The per-call budget and the pace deadline are both reported as pace. The comparisons
        // below are strict, so on a tie the limit tested first is the one named.
        StreamLimit which = StreamLimit::pace;
        if (const std::int64_t pace = pace_deadline(); pace > 0) until = pace;
        if (deadline_ms_ > 0 && deadline_ms_ < until) {
            until = deadline_ms_;
            which = StreamLimit::deadline;
        }
        if (const std::int64_t turn = turn_at_ms_.load(); turn > 0 && turn < until) {
            until = turn;
            which = StreamLimit::turn;
        }
        const std::int64_t left = until - now;
        if (left <= 0) {
            limit_ = which;
            return false;
        }
        pollfd pf{fd, short(sending ? POLLOUT : POLLIN), 0};
        // Paced, a wait is looked at again often: what the link took and the other side's work
        // move its limits.
        std::int64_t wait = std::min(left, progress + idle_ms - now);
        if (paced) wait = std::min<std::int64_t>(wait, 200);
        int r = ::poll(&pf, 1, int(std::max<std::int64_t>(wait, 0)));
        if (r < 0 && errno == EINTR) continue;
        // A poll that ran out is no failure in itself: the next pass compares the clock with the
        // limits and names the one that was met.
        if (r == 0) continue;
        if (r < 0) return false;
        std::size_t want = std::min(n, kChunk);
        ssize_t got = sending ? ::send(fd, p, want, MSG_NOSIGNAL) : ::recv(fd, p, want, 0);
        if (got > 0) {
            p += got;
            n -= std::size_t(got);
            // Read afresh, since a blocking send may have taken a while after the top of the loop.
            progress = now_ms();
            if (sending) {
                sent_ += std::uint64_t(got);
                wrote_last_ = true;
            } else {
                received_ += std::uint64_t(got);
                wrote_last_ = false;
                // The first piece received ends the allowance: the answer has begun, and later
                // gaps count as idle time again.
                answer = false;
            }
            continue;
        }
        if (got == 0) return false;  // the peer closed
        // EAGAIN can also mean that the socket's own SO_RCVTIMEO or SO_SNDTIMEO ran out; looping
        // leaves the verdict to the limits above.
        if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
        return false;
    }
    return true;
}

bool TcpStream::read_exact(void* buf, std::size_t n) {
    // Zero bytes succeed without touching the socket, even on a closed stream, and leave limit_ as
    // the previous call set it.
    return n == 0 || transfer(static_cast<char*>(buf), n, false);
}

bool TcpStream::write_all(const void* data, std::size_t n) {
    // The cast only serves the shared signature; when sending, transfer does not write through the
    // pointer.
    return n == 0 || transfer(const_cast<char*>(static_cast<const char*>(data)), n, true);
}

// The old counter goes down before the new one goes up, so passing the same counter again leaves
// it unchanged, for example 3, 2, 3.
void TcpStream::hold_slot(std::shared_ptr<std::atomic<int>> counter) {
    if (slot_) --*slot_;
    slot_ = std::move(counter);
    if (slot_) ++*slot_;
}

void TcpStream::hold_address_slot(std::shared_ptr<std::atomic<int>> counter) {
    if (address_slot_) --*address_slot_;
    address_slot_ = std::move(counter);
    if (address_slot_) ++*address_slot_;
}

// Resetting the pointers means each hold is given back once, however often this runs.
void TcpStream::release_slot() {
    if (slot_) --*slot_;
    slot_.reset();
    if (address_slot_) --*address_slot_;
    address_slot_.reset();
}

// A repeated call returns -1 and leaves the counters alone, so the destructor can follow an
// explicit close.
int TcpStream::close() {
    std::lock_guard lock(fd_mu_);
    if (fd == -1) return -1;
    int r = ::close(fd);
    fd = -1;
    release_slot();
    return r;
}

void TcpStream::interrupt() {
    // Set before the shutdown, so that a thread woken by it finds the flag, and a later transfer
    // fails at its first check.
    interrupted_ = true;
    std::lock_guard lock(fd_mu_);
    // Wakes a thread blocked in poll or recv on this socket; the descriptor stays ours.
    if (fd != -1) ::shutdown(fd, SHUT_RDWR);
}

bool TcpStream::peer_closed() {
    if (fd == -1 || interrupted_.load()) return true;
    pollfd p{fd, short(POLLIN | POLLRDHUP), 0};
    // A zero time-out makes this a look rather than a wait; a failing poll reads as not closed.
    if (::poll(&p, 1, 0) <= 0) return false;
    return (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

bool TcpStream::wait_readable(int ms) {
    std::int64_t deadline = now_ms() + std::max(ms, 0);
    if (deadline_ms_ > 0) deadline = std::min(deadline, deadline_ms_);
    if (const std::int64_t paced = pace_deadline(); paced > 0) deadline = std::min(deadline, paced);
    for (;;) {
        if (fd == -1 || interrupted_.load()) return false;
        const std::int64_t left = deadline - now_ms();
        if (left <= 0) return false;
        pollfd p{fd, POLLIN, 0};
        const int r = ::poll(&p, 1, int(left));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        if (interrupted_.load()) return false;
        char c;
        // Poll also reports a socket readable at end of stream, and only recv tells the two apart
        // by returning 0 there. Peeking leaves the byte in place for read_exact.
        const ssize_t got = ::recv(fd, &c, 1, MSG_PEEK | MSG_DONTWAIT);
        if (got > 0) return true;
        if (got < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
        return false;
    }
}

int TcpStream::finish(int ms) {
    if (fd == -1) return -1;
    ::shutdown(fd, SHUT_WR);
    set_timeout(ms);
    const std::int64_t deadline = now_ms() + std::max(ms, 0);
    char buf[4096];
    // Closing with unread input makes TCP send a reset, which can cost the peer data it has not
    // read yet, so input is drained first within both bounds.
    for (std::size_t drained = 0; drained < (std::size_t(16) << 20) && !interrupted_.load();) {
        std::int64_t left = deadline - now_ms();
        if (left <= 0) break;
        pollfd p{fd, POLLIN, 0};
        int r = ::poll(&p, 1, int(left));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        ssize_t got = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
        if (got < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
        if (got <= 0) break;
        drained += std::size_t(got);
    }
    return close();
}

std::string TcpStream::peer_host() const {
    if (fd == -1) return "";
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&ss), &len) != 0) return "";
    char buf[INET6_ADDRSTRLEN] = {0};
    if (ss.ss_family == AF_INET6) {
        const auto* s6 = reinterpret_cast<const sockaddr_in6*>(&ss);
        if (IN6_IS_ADDR_V4MAPPED(&s6->sin6_addr)) {
            if (!inet_ntop(AF_INET, s6->sin6_addr.s6_addr + 12, buf, sizeof buf)) return "";
            return buf;
        }
        if (!inet_ntop(AF_INET6, &s6->sin6_addr, buf, sizeof buf)) return "";
        std::string out = buf;
        // A link-local address means little without its interface: fe80::1 with scope 3 becomes
        // fe80::1%3.
        if (s6->sin6_scope_id != 0) out += "%" + std::to_string(s6->sin6_scope_id);
        return out;
    }
    if (ss.ss_family == AF_INET) {
        const auto* s4 = reinterpret_cast<const sockaddr_in*>(&ss);
        if (!inet_ntop(AF_INET, &s4->sin_addr, buf, sizeof buf)) return "";
        return buf;
    }
    return "";
}

int address_rank(const std::string& text) {
    // inet_pton takes no scope suffix, so it is cut off; without a '%' the whole text is kept.
    std::string addr = text.substr(0, text.find('%'));
    std::uint8_t bytes[16];
    if (inet_pton(AF_INET, addr.c_str(), bytes) == 1) return rank_v4(bytes);
    if (inet_pton(AF_INET6, addr.c_str(), bytes) == 1) return rank_v6(bytes);
    // Text that is no numeric address counts as ordinary and so sorts with the first group.
    return 0;
}

std::vector<std::string> order_by_rank(std::vector<std::string> addresses) {
    std::stable_sort(addresses.begin(), addresses.end(),
                     [](const std::string& a, const std::string& b) {
                         return address_rank(a) < address_rank(b);
                     });
    return addresses;
}

std::vector<std::string> resolve_addresses(const std::string& host, int port, std::string* error) {
    addrinfo* res = lookup(host, port);
    if (!res) {
        set_error(error, "找不到对方的地址");
        return {};
    }
    std::vector<std::pair<int, std::string>> found;
    for (addrinfo* ai = res; ai; ai = ai->ai_next) {
        char buf[1025];
        // NI_NUMERICHOST gives the address text without a reverse name lookup; an entry that
        // cannot be converted is skipped.
        if (getnameinfo(ai->ai_addr, ai->ai_addrlen, buf, sizeof buf, nullptr, 0, NI_NUMERICHOST) !=
            0) {
            continue;
        }
        bool seen =
            std::any_of(found.begin(), found.end(), [&](const auto& f) { return f.second == buf; });
        if (!seen) found.emplace_back(rank_of(ai->ai_addr), buf);
    }
    freeaddrinfo(res);
    // Stable, so that within a rank the resolver's own order of preference survives.
    std::stable_sort(found.begin(), found.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::string> out;
    for (auto& f : found) out.push_back(std::move(f.second));
    if (out.empty()) set_error(error, "找不到对方的地址");
    return out;
}

// timeout_ms applies to each address in turn, so three silent ones can take three times as long
// before the call fails.
std::unique_ptr<TcpStream> tcp_connect(const std::string& host, int port, int timeout_ms,
                                       std::string* error) {
    addrinfo* res = lookup(host, port);
    if (!res) {
        set_error(error, "找不到对方的地址");
        return nullptr;
    }
    // These pointers lead into res, so the list is freed only after the loop.
    std::vector<addrinfo*> order;
    for (addrinfo* ai = res; ai; ai = ai->ai_next) order.push_back(ai);
    std::stable_sort(order.begin(), order.end(), [](addrinfo* a, addrinfo* b) {
        return rank_of(a->ai_addr) < rank_of(b->ai_addr);
    });
    std::unique_ptr<TcpStream> stream;
    for (addrinfo* ai : order) {
        int fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC, ai->ai_protocol);
        if (fd < 0) continue;
        int flags = fcntl(fd, F_GETFL, 0);
        // Non-blocking for the connect alone; a blocking one would wait for the kernel's limit
        // instead of timeout_ms.
        fcntl(fd, F_SETFL, flags | O_NONBLOCK);
        if (::connect(fd, ai->ai_addr, ai->ai_addrlen) != 0) {
            int err = 0;
            socklen_t len = sizeof err;
            // Becoming writable only says that the attempt has ended; SO_ERROR says whether it
            // succeeded.
            if (errno != EINPROGRESS || !wait_for(fd, POLLOUT, timeout_ms) ||
                getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0) {
                ::close(fd);
                continue;
            }
        }
        // Blocking again, because the socket time-outs the stream sets act on blocking calls only.
        fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
        set_nodelay(fd);
        stream = std::make_unique<TcpStream>(fd);
        break;
    }
    freeaddrinfo(res);
    if (!stream) set_error(error, "连不上对方");
    return stream;
}

TcpListener::~TcpListener() { close(); }

bool TcpListener::listen(int want_port, std::string* error) {
    close();
    // The cast to 16 bits below would turn 65536 into 0, which asks the kernel for any free port.
    if (want_port < 0 || want_port > 65535) {
        set_error(error, "无法监听端口");
        return false;
    }
    bool in_use = false;
    auto attempt = [&](int family) -> bool {
        int s = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (s < 0) return false;
        int one = 1;
        // Lets a restarted listener bind while old connections on the port are still in TIME_WAIT.
        setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_storage ss{};
        socklen_t len;
        if (family == AF_INET6) {
            // Dual stack: IPv4 peers arrive as mapped addresses.
            int zero = 0;
            setsockopt(s, IPPROTO_IPV6, IPV6_V6ONLY, &zero, sizeof zero);
            auto* s6 = reinterpret_cast<sockaddr_in6*>(&ss);
            s6->sin6_family = AF_INET6;
            s6->sin6_addr = in6addr_any;
            if (loopback_only) {
                // Together with the zeros of in6addr_any, bytes 10 to 15 become ff ff 7f 00 00 01,
                // which is ::ffff:127.0.0.1.
                s6->sin6_addr.s6_addr[10] = 0xff;
                s6->sin6_addr.s6_addr[11] = 0xff;
                s6->sin6_addr.s6_addr[12] = 127;
                s6->sin6_addr.s6_addr[15] = 1;
            }
            s6->sin6_port = htons(std::uint16_t(want_port));
            len = sizeof *s6;
        } else {
            auto* s4 = reinterpret_cast<sockaddr_in*>(&ss);
            s4->sin_family = AF_INET;
            s4->sin_addr.s_addr = htonl(loopback_only ? INADDR_LOOPBACK : INADDR_ANY);
            s4->sin_port = htons(std::uint16_t(want_port));
            len = sizeof *s4;
        }
        if (::bind(s, reinterpret_cast<sockaddr*>(&ss), len) != 0) {
            // Read before the close below, which may overwrite errno.
            if (errno == EADDRINUSE) in_use = true;
            ::close(s);
            return false;
        }
        len = sizeof ss;
        if (::listen(s, 8) != 0 || getsockname(s, reinterpret_cast<sockaddr*>(&ss), &len) != 0) {
            if (errno == EADDRINUSE) in_use = true;
            ::close(s);
            return false;
        }
        // Taken from getsockname, since with want_port 0 the kernel picks the port.
        port = ntohs(family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port
                                        : reinterpret_cast<sockaddr_in*>(&ss)->sin_port);
        // Stored after port, so a thread that sees the new descriptor also sees its port.
        fd = s;
        return true;
    };
    if (attempt(AF_INET6)) return true;
    // IPv4 is the fallback where the IPv6 socket cannot be set up. A port in use is reported
    // instead, not half served over IPv4 alone.
    if (!in_use && attempt(AF_INET)) return true;
    set_error(error, in_use ? "端口被占用" : "无法监听端口");
    return false;
}

std::unique_ptr<TcpStream> TcpListener::accept(int timeout_ms) {
    int s = fd.load();
    if (s == -1 || !wait_for(s, POLLIN, timeout_ms)) return nullptr;
    int c = ::accept4(s, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) return nullptr;
    if (live_->load() >= max_connections) {
        ::close(c);
        return nullptr;
    }
    auto stream = std::make_unique<TcpStream>(c);
    std::shared_ptr<std::atomic<int>> per;
    {
        std::lock_guard lock(per_address_mu_);
        // Entries without an open stream go at each accept, so the map does not grow with every
        // address ever seen.
        for (auto it = per_address_.begin(); it != per_address_.end();) {
            it = it->second->load() == 0 ? per_address_.erase(it) : std::next(it);
        }
        auto& slot = per_address_[stream->peer_host()];
        if (!slot) slot = std::make_shared<std::atomic<int>>(0);
        per = slot;
    }
    if (per->load() >= max_per_address) return nullptr;  // the stream closes the socket
    set_nodelay(c);
    // Both counters are taken after both checks, so a refused stream has nothing to give back.
    // They are shared, so a stream may outlive the listener.
    stream->hold_slot(live_);
    stream->hold_address_slot(per);
    return stream;
}

int TcpListener::close() {
    // The exchange hands the descriptor to one caller only, so two closes at once cannot close it
    // twice.
    int s = fd.exchange(-1);
    if (s == -1) return -1;
    // Wakes a thread blocked in accept on this socket.
    ::shutdown(s, SHUT_RDWR);
    return ::close(s);
}

}  // namespace zavo::input::sync

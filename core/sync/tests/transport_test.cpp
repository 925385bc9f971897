#include <gtest/gtest.h>

#include <thread>

#include "core/sync/tcp_transport.h"

namespace zavo::input::sync {
namespace {

struct Pair {
    TcpListener listener;
    std::unique_ptr<TcpStream> client, server;
};

// A connected loopback pair through a listener on a system-chosen port.
void connect_pair(Pair* p) {
    std::string error;
    p->listener.loopback_only = true;
    ASSERT_TRUE(p->listener.listen(0, &error)) << error;
    p->client = tcp_connect("127.0.0.1", p->listener.port, 2000, &error);
    ASSERT_TRUE(p->client) << error;
    p->server = p->listener.accept(2000);
    ASSERT_TRUE(p->server);
}

TEST(AddressRank, Table) {
    struct Row {
        const char* text;
        int rank;
    } rows[] = {
        {"169.254.3.4", 1},    {"fe80::1", 1},        {"fe80::1%2", 1},   {"::ffff:169.254.1.1", 1},
        {"198.19.255.255", 2}, {"198.18.0.0", 2},     {"2001:0:1::5", 2}, {"::ffff:198.18.1.1", 2},
        {"198.20.0.1", 0},     {"198.17.255.255", 0}, {"10.0.0.2", 0},    {"2001:db8::1", 0},
        {"127.0.0.1", 0},      {"not an address", 0},
    };
    for (const Row& r : rows) EXPECT_EQ(address_rank(r.text), r.rank) << r.text;
    EXPECT_EQ(order_by_rank({"198.18.0.5", "fe80::2", "192.168.1.9", "10.0.0.1"}),
              (std::vector<std::string>{"192.168.1.9", "10.0.0.1", "fe80::2", "198.18.0.5"}));
}

TEST(Transport, ResolvesNumericLoopback) {
    std::string error = "untouched";
    EXPECT_EQ(resolve_addresses("127.0.0.1", 1, &error), std::vector<std::string>{"127.0.0.1"});
    EXPECT_EQ(error, "untouched");
}

TEST(Transport, ListenConnectExchangeAndClose) {
    Pair p;
    connect_pair(&p);
    EXPECT_NE(p.listener.port, 0);
    // An IPv4 peer of the dual-stack listener is shown in dotted form.
    EXPECT_EQ(p.server->peer_host(), "127.0.0.1");
    EXPECT_EQ(p.client->peer_host(), "127.0.0.1");

    char buf[8] = {0};
    EXPECT_TRUE(p.server->read_exact(buf, 0));
    ASSERT_TRUE(p.client->write_all("ping", 4));
    ASSERT_TRUE(p.server->read_exact(buf, 4));
    EXPECT_EQ(std::string(buf, 4), "ping");

    ASSERT_TRUE(p.server->write_all("bye", 3));
    // finish half-closes and drains until the client, having seen the end, closes too.
    std::thread server([&] { EXPECT_EQ(p.server->finish(20000), 0); });
    EXPECT_TRUE(p.client->read_exact(buf, 3));
    EXPECT_FALSE(p.client->read_exact(buf, 1));  // the peer closed
    EXPECT_EQ(p.client->close(), 0);
    server.join();
    EXPECT_EQ(p.server->finish(2000), -1);
    EXPECT_EQ(p.client->close(), -1);
    EXPECT_FALSE(p.client->write_all("x", 1));
}

TEST(Transport, TakenPortAndRefusedConnect) {
    TcpListener a, b;
    std::string error;
    a.loopback_only = true;
    ASSERT_TRUE(a.listen(0, &error));
    b.loopback_only = true;
    EXPECT_FALSE(b.listen(a.port, &error));
    EXPECT_EQ(error, "端口被占用");
    EXPECT_EQ(b.fd, -1);

    // A port that does not fit 16 bits is refused, never truncated to another port.
    EXPECT_FALSE(b.listen(65536 + a.port, &error));
    EXPECT_EQ(error, "无法监听端口");
    EXPECT_FALSE(tcp_connect("127.0.0.1", 65536 + a.port, 2000, &error));
    EXPECT_EQ(error, "找不到对方的地址");
    EXPECT_FALSE(a.accept(0));

    int closed_port = a.port;
    a.close();
    EXPECT_EQ(a.close(), -1);
    EXPECT_FALSE(a.accept(10));
    error.clear();
    EXPECT_FALSE(tcp_connect("127.0.0.1", closed_port, 2000, &error));
    EXPECT_EQ(error, "连不上对方");
}

TEST(Transport, AcceptTimesOutWithoutConnection) {
    TcpListener l;
    l.loopback_only = true;
    ASSERT_TRUE(l.listen(0, nullptr));
    EXPECT_FALSE(l.accept(20));
}

TEST(Transport, CloseFromAnotherThreadEndsAccept) {
    TcpListener l;
    l.loopback_only = true;
    ASSERT_TRUE(l.listen(0, nullptr));
    std::thread t([&] { EXPECT_FALSE(l.accept(20000)); });
    l.close();
    t.join();
}

// The overall budget of a read is measured on the stream's clock: a peer that keeps sending a
// little at a time cannot stretch one read past it.
TEST(Transport, ReadIsBoundedByTotalTime) {
    Pair p;
    connect_pair(&p);
    std::int64_t now = 0;
    p.server->set_clock([&] { return now; });
    p.server->set_timeout(1000);
    char buf[4];
    ASSERT_TRUE(p.client->write_all("abcd", 4));
    EXPECT_TRUE(p.server->read_exact(buf, 4));

    ASSERT_TRUE(p.client->write_all("ab", 2));
    bool first = true;
    p.server->set_clock([&] {
        // The clock jumps past the budget after the start of the read.
        if (first) return first = false, now;
        return now + 1001;
    });
    EXPECT_FALSE(p.server->read_exact(buf, 4));
}

TEST(Transport, ListenerLimitsLiveConnections) {
    TcpListener l;
    l.loopback_only = true;
    ASSERT_TRUE(l.listen(0, nullptr));
    l.max_connections = 2;
    std::vector<std::unique_ptr<TcpStream>> clients, accepted;
    for (int i = 0; i < 3; ++i) {
        clients.push_back(tcp_connect("127.0.0.1", l.port, 2000, nullptr));
        ASSERT_TRUE(clients.back());
    }
    accepted.push_back(l.accept(2000));
    accepted.push_back(l.accept(2000));
    ASSERT_TRUE(accepted[0] && accepted[1]);
    EXPECT_FALSE(l.accept(2000));  // the third is closed at once
    char c;
    EXPECT_FALSE(clients[2]->read_exact(&c, 1));

    accepted[0].reset();
    clients.push_back(tcp_connect("127.0.0.1", l.port, 2000, nullptr));
    ASSERT_TRUE(clients.back());
    EXPECT_TRUE(l.accept(2000));
}

}  // namespace
}  // namespace zavo::input::sync

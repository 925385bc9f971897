/*
 * Runs Service instances against one another over loopback TCP, and against scripted peers, to pin
 * down address parsing, identity recovery, pairing, syncing, forgetting and the handling of a
 * damaged peer list. Calls such as pair and sync_now only report that the work was accepted; the
 * outcome comes later as a named JSON event from a service thread. Events gathers these under a
 * mutex, a test blocks in wait for one by name, and member picks a field out of its JSON. Since
 * wait returns the earliest match, a test that expects the same name twice clears the list in
 * between.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>
#include <vector>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "core/services/json/flat_json.h"
#include "core/sync/service.h"
#include "core/sync/store.h"
#include "core/sync/tests/fake_host.h"
#include "core/sync/tests/pairing.h"
#include "core/sync/tests/temp_dir.h"

namespace zavo::input::sync {
namespace {

using testing::confirm_pairing;
using testing::FakeHost;
using testing::request_pairing;
using testing::TempDir;

// Collects events from the service's threads; waits are bounded so a fault fails, not hangs.
struct Events {
    // Guards list, which service threads append to while the test thread searches it.
    std::mutex mu;
    std::condition_variable cv;
    std::vector<std::pair<std::string, std::string>> list;

    // The returned function holds a bare pointer to this object, so the Events must outlive the
    // service that was given the sink.
    EventSink sink() {
        return [this](const std::string& n, const std::string& j) {
            std::lock_guard l(mu);
            list.emplace_back(n, j);
            cv.notify_all();
        };
    }
    // The JSON of the first event with that name, waiting up to 20 s for it.
    std::string wait(const std::string& name) {
        std::unique_lock l(mu);
        std::string out;
        // The predicate scans from the start of the list, so an event that arrived before the call
        // is found at once. On timeout out stays empty, which callers see as an empty string.
        cv.wait_for(l, std::chrono::seconds(20), [&] {
            for (auto& [n, j] : list) {
                if (n == name) {
                    out = j;
                    return true;
                }
            }
            return false;
        });
        return out;
    }
    // Looks without waiting, so a false result means something only after a wait for an event that
    // would have come later.
    bool has(const std::string& name) {
        std::lock_guard l(mu);
        for (auto& [n, _] : list) {
            if (n == name) return true;
        }
        return false;
    }
    void clear() {
        std::lock_guard l(mu);
        list.clear();
    }
};

std::string member(const std::string& json_text, const std::string& key) {
    json::Object o;
    if (!json::parse_flat_object(json_text, &o, nullptr)) return "<bad>";
    for (auto& [k, v] : o) {
        if (k == key) {
            if (v.kind == 1) return v.boolean ? "true" : "false";
            if (v.kind == 2) return std::to_string(static_cast<long long>(v.number));
            return v.text;
        }
    }
    return "<none>";
}

struct Device {
    TempDir dir;
    FakeHost host;
    Events events;
    // Declared after dir, host and events so that it is destroyed before them; its threads may
    // still reach the event sink until then.
    std::unique_ptr<Service> svc;
    int port = 0;
    explicit Device(const std::string& name) {
        svc = std::make_unique<Service>(dir.path(), HelloInfo{name, "linux"}, host, events.sink());
        // Set before start so that the listener opens on loopback from the beginning.
        svc->loopback_only = true;
        svc->local_hostname_override = name + ".local";
        std::string err;
        // Port 0 asks for any free port, and the one obtained lands in port. EXPECT is used
        // because ASSERT needs a function returning void and cannot stand in a constructor.
        EXPECT_TRUE(svc->start(0, &port, &err)) << err;
    }
    std::string id() { return member(svc->identity_json(), "id"); }
};

TEST(Service, AddressesAndHostNames) {
    struct Row {
        std::string addr, host;
        int port;
        bool ok;
    } rows[] = {
        {"[fe80::1%en0]:47321", "fe80::1%en0", 47321, true},
        {"192.168.1.5:47321", "192.168.1.5", 47321, true},
        {"h:0", "", 0, false},
        {"h:70000", "", 0, false},
        {"h:", "", 0, false},
        {":5", "", 0, false},
        {"nocolon", "", 0, false},
        {"[]:5", "", 0, false},
    };
    for (const Row& r : rows) {
        // A sentinel value: a rejected address must leave the caller's host as it was, not half
        // filled. In the accepted rows the brackets are stripped but the IPv6 zone stays, so
        // "[fe80::1%en0]:47321" yields "fe80::1%en0".
        std::string host = "unchanged";
        int port = -1;
        EXPECT_EQ(parse_addr(r.addr, &host, &port), r.ok) << r.addr;
        if (r.ok) {
            EXPECT_EQ(host, r.host);
            EXPECT_EQ(port, r.port);
        } else {
            EXPECT_EQ(host, "unchanged");
        }
    }
    for (const char* good : {"mac-mini.local", "a.local", "A1.local"}) EXPECT_TRUE(valid_local_hostname(good)) << good;
    // The bad names cover a hyphen at either end of the label, a second label, an empty label, 64
    // characters where a DNS label may have 63, and a suffix other than .local.
    for (const std::string& bad : {std::string("-a.local"), std::string("a-.local"), std::string("a.b.local"),
                                  std::string(".local"), std::string(64, 'a') + ".local", std::string("a.lan")}) {
        EXPECT_FALSE(valid_local_hostname(bad)) << bad;
    }
}

TEST(Service, MalformedIdentityIsReportedUntilTheUserStartsOver) {
    TempDir dir;
    FakeHost host;
    Events events;
    std::filesystem::create_directories(dir.path() + "/zavo_sync");
    // The temporary stream is destroyed at the end of this statement, so the file is written and
    // closed before the service is constructed and reads it.
    std::ofstream(dir.path() + "/zavo_sync/identity.key") << "not a key\n";
    Service svc(dir.path(), HelloInfo{"desk", "linux"}, host, events.sink());
    svc.loopback_only = true;
    const std::string shown = svc.identity_json();
    EXPECT_EQ(member(shown, "id"), "");
    const std::string error = member(shown, "error");
    EXPECT_NE(error.find("identity.key.bad-"), std::string::npos) << shown;
    std::string err;
    // The failed start must repeat the error that identity_json already gave, so the user sees one
    // consistent message whichever call comes first.
    EXPECT_FALSE(svc.start(0, nullptr, &err));
    EXPECT_EQ(err, error);

    EXPECT_EQ(svc.start_over(), 0);
    EXPECT_EQ(member(svc.identity_json(), "error"), "<none>");
    // "zv" followed by 16 characters makes 18, the same shape as the made-up id zv0000000000000000
    // used further down.
    EXPECT_EQ(member(svc.identity_json(), "id").size(), 18u);
    EXPECT_EQ(svc.start_over(), 3);  // a good identity is never replaced
    int port = 0;
    EXPECT_TRUE(svc.start(0, &port, &err)) << err;
    svc.stop();
}

TEST(Service, StartStopPorts) {
    Device d("one");
    EXPECT_GT(d.port, 0);
    EXPECT_EQ(member(d.svc->identity_json(), "port"), std::to_string(d.port));
    int again = 0;
    // Starting a running service succeeds and hands back the port already in use instead of
    // opening a second listener.
    EXPECT_TRUE(d.svc->start(0, &again, nullptr));
    EXPECT_EQ(again, d.port);
    // A busy wanted port falls back to any free one.
    Device e("two");
    // Without this stop, e would simply report its current port, and the check below would pass
    // without the busy port ever being tried.
    e.svc->stop();
    int other = 0;
    EXPECT_TRUE(e.svc->start(d.port, &other, nullptr));
    EXPECT_NE(other, d.port);
    d.svc->stop();
    EXPECT_EQ(member(d.svc->identity_json(), "port"), "0");
    // Stopping clears the port but not the identity, which stays readable.
    EXPECT_EQ(d.id().size(), 18u);

    // Starts racing on one handle listen once and agree on the port.
    e.svc->stop();
    // Sized up front and not resized, because the threads below write through references to its
    // elements until they are joined.
    std::vector<int> ports(4, 0);
    std::vector<std::thread> starters;
    for (int& p : ports) starters.emplace_back([&e, &p] { e.svc->start(0, &p, nullptr); });
    for (std::thread& t : starters) t.join();
    for (int p : ports) EXPECT_EQ(p, ports[0]);
    // Equal ports alone would not prove a start, since four untouched zeros agree as well.
    EXPECT_GT(ports[0], 0);
}

TEST(Service, PairSyncAndForgetEndToEnd) {
    Device a("alpha"), b("beta");
    b.svc->open_pairing(60);
    // The third argument makes the caller the host, which the two role checks below confirm from
    // both ends.
    ASSERT_TRUE(a.svc->pair("127.0.0.1", b.port, true, nullptr));
    const std::string code_a = a.events.wait("pair_code");
    const std::string code_b = b.events.wait("pair_code");
    ASSERT_FALSE(code_a.empty());
    ASSERT_FALSE(code_b.empty());
    EXPECT_EQ(member(code_a, "code"), member(code_b, "code"));
    EXPECT_EQ(member(code_a, "role"), "host");
    EXPECT_EQ(member(code_b, "role"), "client");
    EXPECT_EQ(member(code_a, "incoming"), "false");
    EXPECT_EQ(member(code_b, "incoming"), "true");
    EXPECT_EQ(member(code_a, "peer"), b.id());
    EXPECT_FALSE(a.svc->confirm("zv0000000000000000", true));
    EXPECT_TRUE(a.svc->confirm(b.id(), true));
    // The decision was consumed by the confirm above, so a second answer for the same device finds
    // nothing waiting and returns false.
    EXPECT_FALSE(a.svc->confirm(b.id(), true));
    EXPECT_TRUE(b.svc->confirm(a.id(), true));
    EXPECT_EQ(member(a.events.wait("paired"), "name"), "beta");
    EXPECT_EQ(member(b.events.wait("paired"), "name"), "alpha");
    EXPECT_NE(a.svc->peers_json().find("\"role\":\"host\""), std::string::npos);
    EXPECT_NE(b.svc->peers_json().find("\"role\":\"client\""), std::string::npos);
    EXPECT_NE(a.svc->peers_json().find("\"addr\":\"127.0.0.1:" + std::to_string(b.port) + "\""),
              std::string::npos);

    // set_peer: the client may not decide about the configuration.
    std::string err;
    // The refusal covers the whole request: userdb was also sent as false, yet it must still read
    // true afterwards. A client's update is not applied in part.
    EXPECT_FALSE(b.svc->set_peer(a.id(), "{\"userdb\":false,\"config\":false}", &err));
    EXPECT_EQ(err, "同步配置由主机决定");
    EXPECT_NE(b.svc->peers_json().find("\"userdb\":true"), std::string::npos);
    EXPECT_TRUE(b.svc->set_peer(a.id(), "{\"userdb\":\"no\"}", &err));
    EXPECT_FALSE(b.svc->set_peer(a.id(), "[", &err));
    EXPECT_EQ(err, "格式不对");
    EXPECT_FALSE(b.svc->set_peer("zv0000000000000000", "{}", &err));
    EXPECT_EQ(err, "没有配对这台设备");

    a.host.userdb = "snapA";
    a.host.cold = "coldA";
    a.host.config = "{\"x\":1}";
    b.host.recent = "recentB";
    ASSERT_TRUE(a.svc->sync_now(b.id(), "", 0, &err)) << err;
    const std::string sa = a.events.wait("synced");
    const std::string sb = b.events.wait("synced");
    EXPECT_EQ(member(sa, "ok"), "true") << sa;
    EXPECT_EQ(member(sb, "ok"), "true") << sb;
    EXPECT_EQ(member(sb, "config_applied"), "[\"a\"]");
    EXPECT_TRUE(a.events.has("sync_progress"));
    // The host fields are compared after both synced events have been waited for, so the transfer
    // in both directions is over by the time they are read.
    EXPECT_EQ(b.host.got_userdb, "snapA");
    EXPECT_EQ(b.host.got_config, "{\"x\":1}");
    EXPECT_EQ(a.host.got_recent, "recentB");
    EXPECT_NE(a.svc->peers_json().find("\"last_ok\":true"), std::string::npos);

    // b forgets a; a hears of it and unpairs too.
    EXPECT_TRUE(b.svc->forget(a.id()));
    EXPECT_EQ(member(a.events.wait("unpaired"), "name"), "beta");
    EXPECT_EQ(a.svc->peers_json(), "[]");
    EXPECT_EQ(b.svc->peers_json(), "[]");
    // Passing a working address does not help: the pairing is looked up first, so the call fails
    // directly and no event needs awaiting.
    EXPECT_FALSE(a.svc->sync_now(b.id(), "127.0.0.1", b.port, &err));
    EXPECT_EQ(err, "没有配对这台设备");
}

TEST(Service, StaleSyncAnsweredUnpairedAndDeclinedPairing) {
    Device a("alpha"), b("beta");
    b.svc->pair_retry_ms = 0;  // the second pairing follows the declined one at once
    ASSERT_TRUE(request_pairing(a, b, false));
    EXPECT_TRUE(b.svc->confirm(a.id(), false));
    EXPECT_TRUE(a.svc->confirm(b.id(), true));
    // The two sides get different texts for one refusal: the device that declined is told that it
    // did not confirm itself, the other that its counterpart did not.
    EXPECT_EQ(member(b.events.wait("pair_failed"), "error"), "本机未确认");
    EXPECT_EQ(member(a.events.wait("pair_failed"), "error"), "对方未确认");
    EXPECT_EQ(a.svc->peers_json(), "[]");

    // Pair again; b then forgets a while a is not listening, so a never hears of it.
    a.events.clear();
    b.events.clear();
    ASSERT_TRUE(request_pairing(a, b, false));
    ASSERT_TRUE(confirm_pairing(a, b));
    a.svc->stop();
    EXPECT_TRUE(b.svc->forget(a.id()));
    b.svc->stop();  // waits for the failed notification
    int port = 0;
    ASSERT_TRUE(a.svc->start(0, &port, nullptr));
    // Overwrites port, which held a's number until here, with the one b really got. That can
    // differ from b.port if the old port was taken meanwhile, so the sync below uses port.
    ASSERT_TRUE(b.svc->start(b.port, &port, nullptr));
    a.events.clear();
    std::string err;
    ASSERT_TRUE(a.svc->sync_now(b.id(), "127.0.0.1", port, &err)) << err;
    const std::string s = a.events.wait("synced");
    // The answer that the pairing is gone makes a drop its own record too, which is how a device
    // that missed the forget notice catches up.
    EXPECT_EQ(member(s, "unpaired"), "true") << s;
    EXPECT_EQ(member(s, "error"), "对方已解除配对");
    EXPECT_EQ(a.svc->peers_json(), "[]");
}

TEST(Service, StopEndsWaitingPairingAndUnreachablePeer) {
    Device a("alpha");
    // The call succeeds although nothing is expected to listen on port 1; the failed connection is
    // reported through pair_failed, with an empty peer because no handshake revealed an id.
    ASSERT_TRUE(a.svc->pair("127.0.0.1", 1, false, nullptr));
    const std::string f = a.events.wait("pair_failed");
    EXPECT_EQ(member(f, "peer"), "");
    EXPECT_NE(member(f, "error"), "");

    Device b("beta");
    // The pair_failed from the unreachable attempt must go, or the last wait on a would return
    // that one.
    a.events.clear();
    ASSERT_TRUE(request_pairing(a, b, false));
    EXPECT_TRUE(a.svc->confirm(b.id(), true));
    b.svc->stop();  // declines the waiting decision and returns once its thread ended
    EXPECT_EQ(member(b.events.wait("pair_failed"), "error"), "本机未确认");
    EXPECT_EQ(member(a.events.wait("pair_failed"), "error"), "对方未确认");
}

// A scripted peer that completes the handshake itself and then misbehaves.
struct RawPeer {
    KeyPair key;
    std::unique_ptr<TcpStream> stream;
    Handshake hs;
    // Makes a fresh key per instance, so the device under test has no pairing for it. After a
    // failed connect the constructor returns early and hs keeps its default state, which is why
    // tests assert hs.ok before touching the channel.
    RawPeer(int port, Mode mode) {
        EXPECT_TRUE(make_keypair(&key));
        std::string err;
        stream = tcp_connect("127.0.0.1", port, 5000, &err);
        EXPECT_TRUE(stream) << err;
        if (!stream) return;
        stream->set_timeout(5000);
        hs = handshake_initiator(*stream, key, HelloInfo{"evil", "linux"}, mode);
        EXPECT_TRUE(hs.ok) << hs.error;
    }
};

TEST(Service, HostilePeersChangeNothing) {
    Device b("beta");
    b.svc->pair_retry_ms = 0;  // every peer here comes from the same address, one after another
    b.svc->open_pairing(60);
    {
        // A role that is neither "host" nor "client".
        RawPeer p(b.port, Mode::pair);
        ASSERT_TRUE(p.hs.ok);
        ASSERT_TRUE(p.hs.channel->send('R', "boss"));
        EXPECT_EQ(member(b.events.wait("pair_failed"), "error"), "对方的消息不对");
        // Checked after pair_failed has arrived, when the attempt is over, so a missing pair_code
        // shows that the bad role was refused before the user was asked.
        EXPECT_FALSE(b.events.has("pair_code"));
    }
    {
        // A sync from a key this device never paired is answered "unpaired".
        RawPeer p(b.port, Mode::sync);
        ASSERT_TRUE(p.hs.ok);
        ASSERT_TRUE(p.hs.channel->send('H', "{}"));
        std::uint8_t t = 0;
        std::string payload;
        ASSERT_TRUE(p.hs.channel->recv(&t, &payload));
        EXPECT_EQ(t, 'X');
        EXPECT_EQ(payload, "对方已解除配对");
    }
    {
        // A forget from an unknown key is ignored.
        RawPeer p(b.port, Mode::forget);
        p.stream->finish(1000);
    }
    {
        // A port far out of range announced while pairing stores no address.
        RawPeer p(b.port, Mode::pair);
        ASSERT_TRUE(p.hs.ok);
        ASSERT_TRUE(p.hs.channel->send('R', "client"));
        ASSERT_FALSE(b.events.wait("pair_code").empty());
        // The id the user confirms is derived from the peer's public key, not from anything the
        // peer claims in a message.
        ASSERT_TRUE(b.svc->confirm(device_id_of(p.key.pub), true));
        ASSERT_TRUE(p.hs.channel->send('P', "1"));
        std::uint8_t t = 0;
        std::string payload;
        ASSERT_TRUE(p.hs.channel->recv(&t, &payload));
        EXPECT_EQ(payload, "1");
        // Twenty digits, more than the 64-bit maximum of 18446744073709551615, so the value cannot
        // even be held in an integer before a range check. The pairing must still complete, just
        // with an empty address.
        ASSERT_TRUE(p.hs.channel->send('A', "99999999999999999999"));
        ASSERT_TRUE(p.hs.channel->recv(&t, &payload));
        EXPECT_EQ(t, 'A');
        EXPECT_EQ(member(b.events.wait("paired"), "name"), "evil");
        EXPECT_NE(b.svc->peers_json().find("\"addr\":\"\""), std::string::npos) << b.svc->peers_json();
    }
    // Covers the forget block above: a forget from a stranger must not surface as an event.
    EXPECT_FALSE(b.events.has("unpaired"));
}

// A paired device that answers the user's sync busy, with a text as long as it likes.
struct BusyPeer {
    KeyPair key;
    TcpListener listener;
    std::thread thread;
    explicit BusyPeer(std::string text) {
        EXPECT_TRUE(make_keypair(&key));
        listener.loopback_only = true;
        EXPECT_TRUE(listener.listen(0, nullptr));
        // Started last, once the key and the listener are ready, since the thread uses both
        // through this.
        thread = std::thread([this, text = std::move(text)] {
            std::unique_ptr<TcpStream> s = listener.accept(20000);
            if (!s) return;
            s->set_timeout(10000);
            Handshake hs = handshake_responder(*s, key, HelloInfo{"busy", "linux"});
            if (!hs.ok) return;
            hs.channel->max_frame = kMaxFrame;
            std::uint8_t t = 0;
            std::string p;
            // Whatever the first message is, the reply is 'Z' with the text.
            if (hs.channel->recv(&t, &p)) hs.channel->send('Z', text);
            s->finish(2000);
        });
    }
    // The thread uses members of this object, so it has to end before they are destroyed. The
    // limit on accept lets the join return even if nobody connects.
    ~BusyPeer() { thread.join(); }
    std::string id() const { return device_id_of(key.pub); }
};

// One paired device's long busy answer leaves every pairing as it was: the text is kept short,
// the trust list stays readable, another paired device syncs and a new one pairs.
TEST(Service, ALongBusyAnswerLosesNoPairing) {
    Device a("alpha"), c("gamma"), d("delta");
    ASSERT_TRUE(request_pairing(c, a, false));
    ASSERT_TRUE(confirm_pairing(c, a));
    a.events.clear();
    c.events.clear();
    // The second size is 20 * 1048576 = 20971520 bytes, so both a moderately long and a huge
    // answer are tried.
    for (const std::size_t bytes : {std::size_t(60000), std::size_t(20) << 20}) {
        SCOPED_TRACE(bytes);
        BusyPeer busy(std::string(bytes, 'z'));
        Peer rec;
        rec.id = busy.id();
        rec.pub = busy.key.pub;
        rec.name = "busy";
        rec.addr = "127.0.0.1:" + std::to_string(busy.listener.port);
        // Writes the record straight into a's peer list through a separate Store, standing in for
        // a pairing exchange that BusyPeer does not implement. The running service has to pick up
        // the new entry for the sync below to start.
        ASSERT_TRUE(Store(a.dir.path()).put(rec));
        std::string err;
        ASSERT_TRUE(a.svc->sync_now(busy.id(), "", 0, &err)) << err;
        const std::string said = a.events.wait("synced");
        EXPECT_EQ(member(said, "ok"), "false");
        EXPECT_LE(member(said, "error").size(), kPeerTextBytes);
        // Needed inside the loop: the next round would otherwise read this round's synced event.
        a.events.clear();
    }
    // The limit is 65536 bytes. A single uncut 60000-byte answer could still fit under it, so the
    // length check in the loop and the search below are needed too.
    EXPECT_LT(std::filesystem::file_size(a.dir.path() + "/zavo_sync/peers.tsv"), std::uintmax_t(1) << 16);
    // Searches for a run of z four longer than kPeerTextBytes, so a text cut exactly at the limit
    // does not match but a longer one does.
    EXPECT_EQ(a.svc->peers_json().find("zzzz" + std::string(kPeerTextBytes, 'z')), std::string::npos);

    std::string err;
    ASSERT_TRUE(c.svc->sync_now(a.id(), "127.0.0.1", a.port, &err)) << err;
    EXPECT_EQ(member(c.events.wait("synced"), "ok"), "true");
    EXPECT_EQ(member(a.events.wait("synced"), "ok"), "true");
    ASSERT_TRUE(request_pairing(d, a, false));
    ASSERT_TRUE(confirm_pairing(d, a));
    // The four are gamma, the two busy peers and delta.
    EXPECT_EQ(Store(a.dir.path()).peers().size(), 4u);  // both busy devices too
    EXPECT_FALSE(a.events.has("peers_lost"));
}

// A trust list found set aside or unreadable at a look at the device list is told then, once.
TEST(Service, ATrustListFoundBadAtALookIsToldAtOnce) {
    // The two rows expect different treatment. A folder in place of the list is moved aside and
    // the user is told to pair again; a file of 16777217 bytes, one over 16 MiB, is left where it
    // is, and syncing and new pairings are blocked until it is repaired or moved.
    struct Row {
        const char* what;
        std::function<void(const std::string&)> plant;
        const char* told;
    } rows[] = {
        {"a folder", [](const std::string& path) { std::filesystem::create_directories(path + "/x"); },
         "已配对设备的列表不是可读的文件，已移开；之前配对的设备需要重新配对"},
        {"too large", [](const std::string& path) { testing::write_text(path, std::string((16 << 20) + 1, '#')); },
         "已配对设备的列表（zavo_sync/peers.tsv）读不出来，已原样保留；修复或移走它之前，不能同步，也不能配对新设备"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        Device a("alpha");
        // Planted after Device has started its service, so the damage is met by the peers_json
        // call and not at startup.
        row.plant(a.dir.path() + "/zavo_sync/peers.tsv");
        EXPECT_EQ(a.svc->peers_json(), "[]");
        EXPECT_EQ(member(a.events.wait("peers_lost"), "error"), row.told);
        a.svc->peers_json();
        // Taken directly because the count walks the list itself. Being declared after a, the lock
        // is released before a is destroyed, so events sent during shutdown can still get the
        // mutex.
        std::lock_guard l(a.events.mu);
        EXPECT_EQ(std::count_if(a.events.list.begin(), a.events.list.end(),
                                [](const auto& e) { return e.first == "peers_lost"; }),
                  1);
    }
}

}  // namespace
}  // namespace zavo::input::sync

// A real service over real files, attacked by a device written from the protocol alone: one
// test per attack of the table below; each checks what the user's device shows and keeps.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "core/services/json/flat_json.h"
#include "core/sync/desktop_host.h"
#include "core/sync/habits.h"
#include "core/sync/installation.h"
#include "core/sync/mapping_sync.h"
#include "core/sync/peer_history.h"
#include "core/sync/service.h"
#include "core/sync/session.h"
#include "core/sync/store.h"
#include "core/sync/sync_log.h"
#include "core/sync/tests/pairing.h"
#include "core/sync/tests/protocol_peer.h"
#include "core/sync/tests/temp_dir.h"

namespace zavo::input::sync {
namespace {

using testing::ProtocolPeer;
using testing::read_text;
using testing::TempDir;
using testing::write_text;

constexpr std::uint8_t kPair = 1, kSync = 2, kForget = 3;

struct Events {
    std::mutex mu;
    std::condition_variable cv;
    std::vector<std::pair<std::string, std::string>> list;

    EventSink sink() {
        return [this](const std::string& n, const std::string& j) {
            std::lock_guard l(mu);
            list.emplace_back(n, j);
            cv.notify_all();
        };
    }
    // The JSON texts of events with that name once there are n of them (20 s at most).
    std::vector<std::string> wait(const std::string& name, std::size_t n = 1) {
        std::unique_lock l(mu);
        std::vector<std::string> out;
        cv.wait_for(l, std::chrono::seconds(20), [&] {
            out.clear();
            for (auto& [k, j] : list) {
                if (k == name) out.push_back(j);
            }
            return out.size() >= n;
        });
        return out;
    }
    void clear() {
        std::lock_guard l(mu);
        list.clear();
    }
    std::size_t count(const std::string& name) {
        std::lock_guard l(mu);
        std::size_t n = 0;
        for (auto& [k, _] : list) n += k == name;
        return n;
    }
};

std::string member(const std::string& text, const std::string& key) {
    json::Object o;
    if (!json::parse_flat_object(text, &o, nullptr)) return "<bad>";
    for (auto& [k, v] : o) {
        if (k == key) return v.kind == 1 ? (v.boolean ? "true" : "false") : v.text;
    }
    return "<none>";
}

// A user dictionary entry as librime holds it.
struct DictValue {
    long long commits = 0;
    double dee = 0;
    unsigned long long tick = 0;
};

// The entries of a snapshot file, the last line of a key winning, and its tick.
std::map<std::string, DictValue> read_dict(const std::string& path, unsigned long long* tick) {
    std::map<std::string, DictValue> out;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("#@/tick\t", 0) == 0) *tick = std::max(*tick, std::stoull(line.substr(8)));
        if (line.empty() || line[0] == '#') continue;
        const std::size_t a = line.find('\t'), b = line.find('\t', a + 1);
        if (a == std::string::npos || b == std::string::npos) continue;
        DictValue v;
        std::sscanf(line.c_str() + b + 1, "c=%lld d=%lf t=%llu", &v.commits, &v.dee, &v.tick);
        out[line.substr(0, b)] = v;
    }
    return out;
}

// librime's user-data sync as far as sync relies on it: every other folder's snapshot merged
// into this device's dictionary (the larger count by size wins, the larger weight, the newest
// tick), and this device's snapshot written out again. `grows`: each merged entry comes out
// longer than any estimate, its code with the trailing space and its weight decayed in full.
void merge_dictionaries(const std::string& user_dir, bool grows = false) {
    const std::string own = sync_dir(user_dir) + "/" + installation_id(user_dir) + "/rime_ice.userdb.txt";
    unsigned long long tick = 0;
    auto dict = read_dict(own, &tick);
    std::error_code ec;
    for (const auto& folder : std::filesystem::directory_iterator(sync_dir(user_dir), ec)) {
        const std::string path = folder.path().string() + "/rime_ice.userdb.txt";
        if (path == own || !std::filesystem::exists(path)) continue;
        for (const auto& [k, v] : read_dict(path, &tick)) {
            std::string key = k;
            if (const std::size_t tab = key.find('\t'); grows && tab > 0 && key[tab - 1] != ' ') key.insert(tab, " ");
            DictValue& o = dict[key];
            if (std::llabs(o.commits) < std::llabs(v.commits)) o.commits = v.commits;
            o.dee = std::max(o.dee, grows ? v.dee * 0.990909 : v.dee);
            o.tick = tick;
        }
    }
    std::string text = "#@/db_name\trime_ice\n#@/db_type\tuserdb\n#@/tick\t" + std::to_string(tick) + "\n";
    for (const auto& [key, v] : dict) {
        char value[96];
        std::snprintf(value, sizeof value, grows ? "c=%lld d=%.17g t=%llu" : "c=%lld d=%g t=%llu", v.commits, v.dee, v.tick);
        text += key + "\t" + value + "\n";
    }
    write_text(own, text);
}

// The user's device: a service on a desktop host over a temporary user directory. The cold
// merge runs through the link's store update, which counts its reloads. With a dictionary
// limit, librime's user-data sync is stood in for by merge_dictionaries, and the device reads
// back dictionary snapshots up to that limit.
struct Device {
    TempDir dir;
    std::atomic<int> cold_reloads{0};
    // How long librime's user-data sync takes here (with a dictionary limit).
    std::atomic<int> rime_sync_ms{0};
    std::unique_ptr<Host> host;
    Events events;
    std::unique_ptr<Service> svc;
    int port = 0;

    explicit Device(const std::string& name, std::int64_t dict_limit = 0, bool merge_grows = false) {
        CoreLink link;
        link.user_dir = dir.path();
        link.start_user_sync = [](std::shared_ptr<const std::atomic<std::int32_t>>*) { return 5; };
        if (dict_limit > 0) {
            write_text(dir.file("installation.yaml"), "installation_id: desk-" + name + "\n");
            link.snapshot_limit = dict_limit;
            link.start_user_sync = [this, merge_grows](std::shared_ptr<const std::atomic<std::int32_t>>* status) {
                std::this_thread::sleep_for(std::chrono::milliseconds(rime_sync_ms.load()));
                merge_dictionaries(dir.path(), merge_grows);
                *status = std::make_shared<std::atomic<std::int32_t>>(0);
                return 0;
            };
        }
        link.is_maintaining = [] { return false; };
        link.update_cold_words = [this](const std::function<bool()>& step) {
            if (step()) ++cold_reloads;
        };
        host = make_desktop_host(std::move(link));
        svc = std::make_unique<Service>(dir.path(), HelloInfo{name, "linux"}, *host, events.sink());
        svc->loopback_only = true;
        svc->first_bytes_ms = 1000;
        EXPECT_TRUE(svc->start(0, &port, nullptr));
    }
    std::string id() { return member(svc->identity_json(), "id"); }
    // Trusts the peer's key as if a pairing had completed, syncing only the given kinds.
    void trust(const ProtocolPeer& p, bool cold, bool mapping, bool userdb = false) {
        Peer rec;
        rec.id = device_id_of(p.id.pub);
        rec.pub = p.id.pub;
        rec.name = "evil";
        rec.userdb = userdb;
        rec.recent = false;
        rec.cold = cold;
        rec.mapping = mapping;
        ASSERT_TRUE(Store(dir.path()).put(rec));
    }
    std::string drop_file() { return dir.file("zavo/cold_word_drop.tsv"); }
    std::string state_file() { return dir.file("zavo_sync/cold_state.tsv"); }
    std::string map_file() { return dir.file("emoji_custom.txt"); }
    std::string own_dict() { return sync_dir(dir.path()) + "/" + installation_id(dir.path()) + "/rime_ice.userdb.txt"; }
};

// The hostile side of a sync session as initiator: announces the kinds, sends its records,
// reads the device's (kept in `got` when given), and claims to have written everything.
// Returns the device's "D" answer.
std::string play_session(ProtocolPeer& p, bool cold, bool mapping,
                         const std::vector<std::pair<std::uint8_t, std::string>>& records,
                         bool userdb = false, std::map<std::uint8_t, std::string>* got = nullptr) {
    std::string prepare = std::string("{\"userdb\":") + (userdb ? "true" : "false") +
                          ",\"cold\":" + (cold ? "true" : "false") +
                          ",\"recent\":false,\"mapping\":" + (mapping ? "true" : "false") +
                          ",\"host\":false,\"config\":false,\"port\":0,\"have\":\"\"}";
    std::uint8_t t = 0;
    std::string payload;
    if (!p.send('H', prepare) || !p.recv(&t, &payload) || t != 'H') return "<no prepare>";
    for (const auto& [type, body] : records) {
        if (!p.send(type, body)) return "<send failed>";
    }
    if (!p.send('E', "")) return "<send failed>";
    do {
        if (!p.recv(&t, &payload)) return "<recv failed>";
        if (got) (*got)[t] = payload;
    } while (t != 'E');
    if (!p.send('D', "1") || !p.recv(&t, &payload) || t != 'D') return "<no answer>";
    return payload;
}

// A paired peer's cold-word session, opened and left in its transfer: from here it holds the
// device's sync lock.
void open_session(Device& b, ProtocolPeer& p) {
    b.trust(p, true, false);
    ASSERT_TRUE(p.connect(b.port));
    ASSERT_TRUE(p.handshake(kSync));
    std::uint8_t t = 0;
    std::string payload;
    ASSERT_TRUE(p.send('H', "{\"cold\":true}") && p.recv(&t, &payload));
    b.events.wait("sync_progress");
}

TEST(HostilePeer, PairingOutsideAWindowIsRefusedUnseen) {
    Device b("beta");
    ProtocolPeer p;
    ASSERT_TRUE(p.connect(b.port));
    ASSERT_TRUE(p.commit(kPair));
    EXPECT_FALSE(p.read_hello());  // nothing revealed, so no code to compare against
    // A sync handshake still works outside the window.
    ProtocolPeer q;
    ASSERT_TRUE(q.connect(b.port));
    EXPECT_TRUE(q.handshake(kSync));
    EXPECT_EQ(b.events.count("pair_code"), 0u);
    EXPECT_EQ(b.events.count("pair_failed"), 0u);
}

TEST(HostilePeer, ThreeAbortedAttemptsCloseTheWindowAndEachIsShown) {
    Device b("beta");
    b.svc->open_pairing(60);
    for (std::size_t i = 1; i <= Service::kMaxPairFailures; ++i) {
        ProtocolPeer p;
        const std::string from = "127.0.0." + std::to_string(1 + i);  // one address would wait
        ASSERT_TRUE(p.connect(b.port, from.c_str()));
        ASSERT_TRUE(p.commit(kPair));
        ASSERT_TRUE(p.read_hello()) << "attempt " << i;
        p.close();  // the code did not match the one fixed elsewhere: abort and retry
        ASSERT_GE(b.events.wait("pair_failed", i).size(), i);
    }
    const auto failed = b.events.wait("pair_failed", Service::kMaxPairFailures + 1);
    EXPECT_EQ(member(failed.back(), "error"), "配对失败次数太多，已停止接受配对");
    EXPECT_FALSE(b.svc->pairing_open());
    ProtocolPeer fourth;
    ASSERT_TRUE(fourth.connect(b.port, "127.0.0.5"));
    ASSERT_TRUE(fourth.commit(kPair));
    EXPECT_FALSE(fourth.read_hello());
    EXPECT_EQ(fourth.refusal, 1);
    EXPECT_EQ(b.events.count("pair_code"), 0u);
    // Only the user reopens it.
    b.svc->open_pairing(60);
    ProtocolPeer again;
    ASSERT_TRUE(again.connect(b.port, "127.0.0.6"));
    ASSERT_TRUE(again.commit(kPair));
    EXPECT_TRUE(again.read_hello());
}

TEST(HostilePeer, SecondAttemptWhileOneIsLiveIsRefusedWithoutCounting) {
    Device b("beta");
    b.svc->open_pairing(60);
    ProtocolPeer held;
    ASSERT_TRUE(held.connect(b.port));
    ASSERT_TRUE(held.commit(kPair));
    ASSERT_TRUE(held.read_hello());  // one code of this device is live
    for (int i = 0; i < 5; ++i) {
        ProtocolPeer other;
        ASSERT_TRUE(other.connect(b.port));
        ASSERT_TRUE(other.commit(kPair));
        EXPECT_FALSE(other.read_hello()) << i;
    }
    held.close();
    ASSERT_EQ(b.events.wait("pair_failed").size(), 1u);
    EXPECT_TRUE(b.svc->pairing_open());  // the refused ones cost the window nothing
}

TEST(HostilePeer, PromptEndsWhenItsConnectionCloses) {
    Device b("beta");
    b.svc->open_pairing(60);
    ProtocolPeer p;
    ASSERT_TRUE(p.connect(b.port));
    ASSERT_TRUE(p.handshake(kPair));
    ASSERT_TRUE(p.send('R', "client"));
    const auto code = b.events.wait("pair_code");
    ASSERT_EQ(code.size(), 1u);
    EXPECT_EQ(member(code[0], "code"), p.code);
    p.close();
    const auto failed = b.events.wait("pair_failed");
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(member(failed[0], "error"), "连接中断");
    EXPECT_FALSE(b.svc->confirm(device_id_of(p.id.pub), true));
}

TEST(HostilePeer, WrongExpectedDeviceIsRefusedBeforeAnyPrompt) {
    Device a("alpha"), b("beta");
    b.svc->pair_retry_ms = 0;  // both initiators connect from 127.0.0.1, one right after the other
    b.svc->open_pairing(60);
    ASSERT_TRUE(a.svc->pair("127.0.0.1", b.port, false, "zv0123456789abcdef", nullptr));
    const auto failed = a.events.wait("pair_failed");
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(member(failed[0], "error"), "对方不是选中的设备");
    EXPECT_EQ(member(failed[0], "peer"), b.id());
    b.events.wait("pair_failed");
    EXPECT_EQ(a.events.count("pair_code") + b.events.count("pair_code"), 0u);
    // The right id pairs.
    Device a2("alpha2");
    b.svc->open_pairing(60);
    ASSERT_TRUE(a2.svc->pair("127.0.0.1", b.port, false, b.id(), nullptr));
    EXPECT_EQ(a2.events.wait("pair_code").size(), 1u);
}

TEST(HostilePeer, IdleConnectionsDoNotLockOutARealPeer) {
    Device b("beta");
    std::vector<std::unique_ptr<ProtocolPeer>> idle;
    for (int i = 0; i < 8; ++i) {
        idle.push_back(std::make_unique<ProtocolPeer>());
        ASSERT_TRUE(idle.back()->connect(b.port, "127.0.0.2"));
    }
    ProtocolPeer real("real");
    ASSERT_TRUE(real.connect(b.port, "127.0.0.1"));
    ASSERT_TRUE(real.handshake(kSync));
    // Not paired here: answered as such, which needs a working conversation.
    ASSERT_TRUE(real.send('H', "{}"));
    std::uint8_t t = 0;
    std::string payload;
    ASSERT_TRUE(real.recv(&t, &payload));
    EXPECT_EQ(t, 'X');
    // Silent connections are given up after the first-bytes deadline.
    for (auto& p : idle) EXPECT_TRUE(p->closed_within(10000));
}

TEST(HostilePeer, SlowDripEndsAndStopReturns) {
    Device b("beta");
    ProtocolPeer p;
    ASSERT_TRUE(p.connect(b.port));
    ASSERT_TRUE(p.handshake(kForget));
    // One byte every 100 ms into the end-of-connection drain: cut off after its one deadline.
    int drips = 0;
    while (drips < 600 && p.write_raw("x")) {
        ++drips;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_LT(drips, 100);

    // A paired peer that stalls a session mid-transfer does not hold stop.
    ProtocolPeer q;
    open_session(b, q);
    auto stopped = std::async(std::launch::async, [&] { b.svc->stop(); });
    EXPECT_EQ(stopped.wait_for(std::chrono::seconds(30)), std::future_status::ready);
}

TEST(HostilePeer, OversizedMergeIsRefusedAndFilesStayAsTheyWere) {
    Device b("beta");
    std::string drop;
    for (int i = 0; i < 30000; ++i) drop += "drop\t" + std::to_string(i) + std::string(400, 'w') + "\n";
    write_text(b.drop_file(), drop);
    std::string out;
    ASSERT_TRUE(export_cold_state(b.dir.path(), &out, nullptr, 0));
    const std::string state_before = read_text(b.state_file());

    struct Row {
        const char* name;
        std::string peer_state;
        const char* error;
    };
    std::string grow = "# alive\tts\tkind\tword\tcode\n";
    for (int i = 0; grow.size() < kMaxColdPayloadBytes - 1024; ++i) {
        grow += "1\t1\tdrop\tp" + std::to_string(i) + std::string(400, 'q') + "\n";
    }
    const Row rows[] = {
        {"pushes the files past their limit", grow, "合并小黑屋失败：合并后的小黑屋数据超过上限，没有合并"},
        {"one record past its kind's limit", grow + std::string(2048, 'z'), "合并小黑屋失败：对方发来的数据过大"},
    };
    for (const Row& r : rows) {
        ProtocolPeer p;
        b.trust(p, true, false);
        ASSERT_TRUE(p.connect(b.port));
        ASSERT_TRUE(p.handshake(kSync));
        EXPECT_EQ(play_session(p, true, false, {{'B', r.peer_state}}), "0") << r.name;
        const auto synced = b.events.wait("synced", 1);
        ASSERT_FALSE(synced.empty());
        EXPECT_EQ(member(synced.back(), "error"), r.error) << r.name;
        EXPECT_EQ(read_text(b.drop_file()), drop) << r.name;
        EXPECT_EQ(read_text(b.state_file()), state_before) << r.name;
        b.events.clear();
    }
    EXPECT_EQ(b.cold_reloads, 0);

    // Many records, each within its limit, cannot add up past one session's budget.
    ProtocolPeer p;
    b.trust(p, true, false);
    ASSERT_TRUE(p.connect(b.port));
    ASSERT_TRUE(p.handshake(kSync));
    std::uint8_t t = 0;
    std::string payload;
    ASSERT_TRUE(p.send('H', "{\"cold\":true}") && p.recv(&t, &payload));
    for (std::size_t sent = 0; sent <= kMaxSessionBytes && p.send('B', grow);) sent += grow.size();
    const auto synced = b.events.wait("synced");
    ASSERT_FALSE(synced.empty());
    EXPECT_EQ(member(synced.back(), "error"), "对方发来的数据超过一次同步的上限");
    EXPECT_EQ(read_text(b.drop_file()), drop);
}

TEST(HostilePeer, RemovalsCanBeUndoneAndLaterLocalEditsWin) {
    Device b("beta");
    std::vector<std::string> log;
    std::mutex log_mu;
    set_sync_log_sink([&](const std::string& line) {
        std::lock_guard l(log_mu);
        log.push_back(line);
    });
    write_text(b.drop_file(), "drop\tw1\ndrop\tw2\n");
    write_text(b.map_file(), "# mine\nkey\tc1 c2\n");
    std::string out;
    std::string map_out;
    ASSERT_TRUE(export_cold_state(b.dir.path(), &out, nullptr, 0));
    ASSERT_TRUE(export_mapping(b.dir.path(), &map_out, nullptr));
    std::this_thread::sleep_for(std::chrono::milliseconds(5));

    // A tombstone from far in the future and a removal at the highest version a peer may send,
    // from a peer that had been sent both entries in a completed session.
    ProtocolPeer p;
    b.trust(p, true, true);
    ASSERT_TRUE(note_peer_seen(b.dir.path(), device_id_of(p.id.pub),
                               {cold_state_top(out), mapping_top_version(map_out)}));
    ASSERT_TRUE(p.connect(b.port));
    ASSERT_TRUE(p.handshake(kSync));
    const std::string far = "9000000000000000";
    EXPECT_EQ(play_session(p, true, true,
                           {{'B', "# alive\tts\tkind\tword\tcode\n0\t" + far + "\tdrop\tw1\n"},
                            {'M', "mapping-v1\n" + std::to_string(kMaxPeerMappingVersion) +
                                      "\t1\t0\tkey\tc1\n"}}),
              "1");
    ASSERT_EQ(member(b.events.wait("synced")[0], "ok"), "true");
    EXPECT_EQ(read_text(b.drop_file()), "drop\tw2\n");
    EXPECT_EQ(read_text(b.map_file()), "# mine\nkey\tc2\n");
    EXPECT_EQ(b.cold_reloads, 1);  // merged under the store's update, which reloaded it
    // One generation back of each file the merge took entries from.
    EXPECT_EQ(read_text(b.drop_file() + ".bak"), "drop\tw1\ndrop\tw2\n");
    EXPECT_EQ(read_text(b.map_file() + ".bak"), "# mine\nkey\tc1 c2\n");
    {
        std::lock_guard l(log_mu);
        std::string all;
        for (auto& line : log) all += line + "\n";
        EXPECT_NE(all.find("cold-word merge: 0 rules added, 1 removed, 0"), std::string::npos) << all;
        EXPECT_NE(all.find("candidate-mapping merge: 0 mappings added, 1 removed, 0"), std::string::npos)
            << all;
    }
    set_sync_log_sink(nullptr);
    const std::string state = read_text(b.state_file());
    EXPECT_EQ(state.find(far), std::string::npos) << state;

    // The user puts both back; the edits win here, and a device that follows the protocol takes
    // them (a version past what a peer may send would make it refuse the whole document).
    write_text(b.drop_file(), "drop\tw1\ndrop\tw2\n");
    write_text(b.map_file(), "# mine\nkey\tc1 c2\n");
    std::string cold_doc, map_doc;
    ASSERT_TRUE(export_cold_state(b.dir.path(), &cold_doc, nullptr, 0));
    ASSERT_TRUE(export_mapping(b.dir.path(), &map_doc, nullptr));
    TempDir c;
    write_text(c.file("zavo/cold_word_drop.tsv"), "");
    write_text(c.file("emoji_custom.txt"), "");
    std::string err;
    ASSERT_TRUE(merge_cold_state(c.path(), cold_doc, nullptr, &err, 0)) << err;
    ASSERT_TRUE(merge_mapping(c.path(), map_doc, &err)) << err;
    EXPECT_EQ(read_text(c.file("zavo/cold_word_drop.tsv")), "drop\tw1\ndrop\tw2\n");
    EXPECT_EQ(read_text(c.file("emoji_custom.txt")), "key\tc1 c2\n");
}

}  // namespace
}  // namespace zavo::input::sync

namespace zavo::input::sync {
namespace {

// One whole session of the hostile peer; the device's "D" answer.
std::string run_one(Device& b, ProtocolPeer& p, const std::vector<std::pair<std::uint8_t, std::string>>& records,
                    bool userdb = false) {
    if (!p.connect(b.port) || !p.handshake(kSync)) return "<no handshake>";
    const std::string answer = play_session(p, true, true, records, userdb);
    b.events.wait("synced");
    b.events.clear();
    p.close();
    return answer;
}

std::string cold_doc(const char* alive, std::initializer_list<const char*> words) {
    std::string s = "# alive\tts\tkind\tword\tcode\n";
    for (const char* w : words) s += std::string(alive) + "\t" + std::to_string(INT64_MAX) + "\tdrop\t" + w + "\n";
    return s;
}

// Versions past every local one: odd says present, even says removed.
std::string map_doc(bool present, const char* key, std::initializer_list<const char*> cands) {
    std::string s = "mapping-v1\n";
    const std::int64_t v = present ? kMaxPeerMappingVersion - 1 : kMaxPeerMappingVersion;
    for (const char* c : cands) s += std::to_string(v) + "\t1\t0\t" + key + "\t" + c + "\n";
    return s;
}

TEST(HostilePeer, APairedPeerCannotEraseForGood) {
    Device b("beta");
    write_text(b.drop_file(), "drop\tw1\ndrop\tw2\n");
    write_text(b.map_file(), "key\tc1 c2\n");
    std::string out;
    ASSERT_TRUE(export_cold_state(b.dir.path(), &out, nullptr, 0));
    ASSERT_TRUE(export_mapping(b.dir.path(), &out, nullptr));
    ProtocolPeer p;
    b.trust(p, true, true);
    const std::string peer = device_id_of(p.id.pub);
    const std::vector<std::pair<std::uint8_t, std::string>> erase_all = {
        {'B', cold_doc("0", {"w1", "w2"})}, {'M', map_doc(false, "key", {"c1", "c2"})}};

    // The first session: the peer was never sent these, so it cannot have removed them.
    EXPECT_EQ(run_one(b, p, erase_all), "1");
    EXPECT_EQ(read_text(b.drop_file()), "drop\tw1\ndrop\tw2\n");
    EXPECT_EQ(read_text(b.map_file()), "key\tc1 c2\n");
    // Now it has been sent them, and a removal is a peer's right; it is backed up.
    EXPECT_EQ(run_one(b, p, erase_all), "1");
    EXPECT_EQ(read_text(b.drop_file()), "");
    // Junk added and removed again, many times over, does not push the originals out.
    for (int round = 0; round < 2 * kBackupGenerations; ++round) {
        const std::vector<std::pair<std::uint8_t, std::string>> add = {
            {'B', cold_doc("1", {"junk"})}, {'M', map_doc(true, "junk", {"j"})}};
        const std::vector<std::pair<std::uint8_t, std::string>> remove = {
            {'B', cold_doc("0", {"junk"})}, {'M', map_doc(false, "junk", {"j"})}};
        ASSERT_EQ(run_one(b, p, add), "1");
        ASSERT_EQ(run_one(b, p, {{'M', "mapping-v1\n"}}), "1");  // the device sends what it took: now seen
        ASSERT_EQ(run_one(b, p, remove), "1");
    }
    EXPECT_EQ(read_text(b.drop_file()), "");
    auto kept = [&](const char* name, const std::string& text) {
        for (int g = 1; g <= kBackupGenerations; ++g) {
            if (read_text(peer_backup_path(b.dir.path(), peer, name, g)) == text) return true;
        }
        return false;
    };
    EXPECT_TRUE(kept("cold_word_drop.tsv", "drop\tw1\ndrop\tw2\n"));
    EXPECT_TRUE(kept("emoji_custom.txt", "key\tc1 c2\n"));

    // What the user puts back wins over the same removal replayed.
    write_text(b.drop_file(), "drop\tw1\n");
    write_text(b.map_file(), "key\tc1\n");
    EXPECT_EQ(run_one(b, p, erase_all), "1");
    EXPECT_EQ(read_text(b.drop_file()), "drop\tw1\n");
    EXPECT_EQ(read_text(b.map_file()), "key\tc1\n");
}

TEST(HostilePeer, UserDictionaryCountsAndTicksAreBounded) {
    Device b("beta");
    ProtocolPeer p;
    b.trust(p, false, false, true);
    const std::string snapshot =
        "#@/db_name\trime_ice\n#@/db_type\tuserdb\n#@/tick\t999999999\n"
        "ni \t你\tc=-99999 d=nan t=999999999\nhao \t好\tc=2147483647 d=0.5 t=-7\n"
        // librime takes the leading number, the third field, and stops at a value it cannot read.
        "shi jie \t时节\tc=-99999x d=1 t=5\n"
        "zhong guo \t中国\tc=-99999\tc=1 d=1\n"
        "da \t大\tc=7 d=x c=-99999\n"
        "xiao \t小\tc=\v-99999 \t \n"
        "lonely\n"
        // Past the comments' end a line led by '#' is an entry like any other.
        "# no comment\n"
        "#x \t词\tc=99999999 d=nan t=999999999\n";
    ASSERT_TRUE(p.connect(b.port) && p.handshake(kSync));
    play_session(p, false, false, {{'U', snapshot}}, true);
    b.events.wait("synced");
    // What librime would merge: no tick far past this device's, a removal no larger than a
    // count the peer ever showed, counts no more than a step above this device's, weights
    // that are numbers.
    const std::string staged =
        read_text(sync_dir(b.dir.path()) + "/" + device_id_of(p.id.pub) + "/rime_ice.userdb.txt");
    EXPECT_EQ(staged,
              "#@/db_name\trime_ice\n#@/db_type\tuserdb\n#@/tick\t1048576\n"
              "ni \t你\tc=-1 d=0 t=1048576\nhao \t好\tc=1024 d=0.5 t=1048576\n"
              "shi jie \t时节\tc=-1 d=1 t=5\nzhong guo \t中国\tc=-1 d=0 t=0\n"
              "da \t大\tc=7 d=0 t=0\nxiao \t小\tc=-1 d=0 t=0\n"
              "# no comment\n#x \t词\tc=1024 d=0 t=1048576\n");
}

TEST(HostilePeer, TombstonesForUnknownRulesCannotBreakSync) {
    Device b("beta");
    write_text(b.drop_file(), "drop\tmine\n");
    ProtocolPeer p;
    b.trust(p, true, false);
    for (int session = 0; session < 2; ++session) {
        std::string junk = "# alive\tts\tkind\tword\tcode\n";
        for (int i = 0; junk.size() < (std::size_t(8) << 20) - 1024; ++i) {
            junk += "0\t1\tdrop\t" + std::to_string(session) + "-" + std::to_string(i) + std::string(480, 'x') + "\n";
        }
        ASSERT_EQ(run_one(b, p, {{'B', junk}}), "1");
    }
    EXPECT_LT(read_text(b.state_file()).size(), 1024u);
    EXPECT_EQ(read_text(b.drop_file()), "drop\tmine\n");

    // A state as large as this device may hold is one it takes from a peer.
    std::string big = "# alive\tts\tkind\tword\tcode\n";
    for (int i = 0; big.size() < (std::size_t(12) << 20); ++i) {
        big += "1\t1\tdrop\tr" + std::to_string(i) + std::string(480, 'y') + "\n";
    }
    ASSERT_EQ(run_one(b, p, {{'B', big}}), "1");
    EXPECT_GT(read_text(b.drop_file()).size(), std::size_t(11) << 20);
}

// 32,768 records filling a state `total` bytes long: `head` is the document's first line,
// `line(i, word)` one record.
template <typename F>
std::string state_fill(std::string head, std::size_t total, F&& line) {
    constexpr int kRecords = 32768;
    const std::size_t base = line(0, std::string()).size();
    const std::size_t room = total - head.size();
    std::string out = std::move(head);
    for (int i = 0; i < kRecords; ++i) {
        const std::size_t len = room / kRecords - base + (std::size_t(i) < room % kRecords ? 1 : 0);
        std::string word = std::to_string(i);
        word += std::string(len - word.size(), 'x');
        out += line(i, word);
    }
    return out;
}

// A cold-word state of 32,768 rules, all alive ("1") or all removed ("0"), 16 bytes under the
// cap, stamped just before now.
std::string cold_fill(const char* alive) {
    const std::int64_t now =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    return state_fill("# alive\tts\tkind\tword\tcode\n", kMaxColdFileBytes - 16, [&](int i, const std::string& w) {
        return std::string(alive) + "\t" + std::to_string(now - 100000 + i) + "\tdrop\t" + w + "\n";
    });
}

TEST(HostilePeer, OneLocalEditOnAFullStateStillSyncsBothWays) {
    Device b("beta"), c("gamma");
    ProtocolPeer p;
    b.trust(p, true, true);
    // What a peer's 32,768 added-and-removed rules leave behind: 16 bytes under the cap.
    const std::string cold = cold_fill("0");
    const std::string mapping = state_fill("mapping-v1\n", kMaxMappingFileBytes - 16, [&](int i, const std::string& w) {
        return std::to_string(1000 + 2 * (i % 400)) + "\t1\t0\tk\t" + w + "\n";
    });
    ASSERT_EQ(cold.size(), kMaxColdFileBytes - 16);
    ASSERT_EQ(mapping.size(), kMaxMappingFileBytes - 16);
    write_text(b.state_file(), cold);
    write_text(b.dir.file("zavo_sync/mapping_state.tsv"), mapping);
    // One ordinary local edit each.
    write_text(b.drop_file(), "drop\tmine\n");
    write_text(b.map_file(), "key\tm1 m2\n");

    std::string cold_out, map_out, err;
    ASSERT_TRUE(export_cold_state(b.dir.path(), &cold_out, &err, 0)) << err;
    ASSERT_TRUE(export_mapping(b.dir.path(), &map_out, &err)) << err;
    EXPECT_LE(cold_out.size(), kMaxColdFileBytes);
    EXPECT_LE(map_out.size(), kMaxMappingFileBytes);
    // A peer takes both.
    EXPECT_TRUE(merge_cold_state(c.dir.path(), cold_out, nullptr, &err, 0)) << err;
    EXPECT_TRUE(merge_mapping(c.dir.path(), map_out, &err)) << err;
    EXPECT_EQ(read_text(c.drop_file()), "drop\tmine\n");
    EXPECT_EQ(read_text(c.map_file()), "key\tm1 m2\n");
    // And this device takes the peer's, also after the local edit is undone.
    EXPECT_EQ(run_one(b, p, {{'B', cold_doc("1", {"theirs"})}, {'M', map_doc(true, "theirs", {"t"})}}), "1");
    EXPECT_EQ(read_text(b.drop_file()), "drop\tmine\ndrop\ttheirs\n");
    EXPECT_EQ(read_text(b.map_file()), "key\tm1 m2\ntheirs\tt\n");
    write_text(b.drop_file(), "drop\ttheirs\n");
    ASSERT_TRUE(export_cold_state(b.dir.path(), &cold_out, &err, 0)) << err;
    EXPECT_LE(cold_out.size(), kMaxColdFileBytes);
    EXPECT_LE(read_text(b.state_file()).size(), kMaxColdFileBytes);
}

// Live rules or mappings are never shed: more of them than a peer takes is refused here with a
// clear error and nothing written, and removing some is all it takes to sync again.
TEST(HostilePeer, LiveStateOverTheCapIsRefusedNotWritten) {
    Device b("beta"), c("gamma");
    std::string drop, map;
    for (int i = 0; drop.size() <= kMaxColdFileBytes || map.size() <= kMaxMappingFileBytes; ++i) {
        const std::string word = std::to_string(i) + std::string(500, 'x');
        drop += "drop\t" + word + "\n";
        map += "k" + std::to_string(i) + "\t" + word + "\n";
    }
    write_text(b.state_file(), "# alive\tts\tkind\tword\tcode\n1\t1\tdrop\told\n");
    write_text(b.drop_file(), drop);
    write_text(b.map_file(), map);
    const std::string cold_before = read_text(b.state_file());
    std::string out = "stale", err;
    EXPECT_FALSE(export_cold_state(b.dir.path(), &out, &err, 0));
    EXPECT_EQ(err, "小黑屋的规则太多，超过了同步上限，请删掉一些后再同步");
    EXPECT_TRUE(read_text(b.state_file()) == cold_before);  // no 16 MiB dump on failure
    err.clear();
    EXPECT_FALSE(export_mapping(b.dir.path(), &out, &err));
    EXPECT_EQ(err, "候选映射太多，超过了同步上限，请删掉一些后再同步");
    EXPECT_FALSE(std::filesystem::exists(b.dir.file("zavo_sync/mapping_state.tsv")));

    write_text(b.drop_file(), "drop\tmine\n");
    write_text(b.map_file(), "key\tm1\n");
    ASSERT_TRUE(export_cold_state(b.dir.path(), &out, &err, 0)) << err;
    EXPECT_TRUE(merge_cold_state(c.dir.path(), out, nullptr, &err, 0)) << err;
    ASSERT_TRUE(export_mapping(b.dir.path(), &out, &err)) << err;
    EXPECT_TRUE(merge_mapping(c.dir.path(), out, &err)) << err;
    EXPECT_EQ(read_text(c.drop_file()), "drop\tmine\n");
    EXPECT_EQ(read_text(c.map_file()), "key\tm1\n");
}

}  // namespace
}  // namespace zavo::input::sync

namespace zavo::input::sync {
namespace {

std::int64_t resident_kib() {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("VmRSS:", 0) == 0) return std::atoll(line.c_str() + 6);
    }
    return 0;
}

TEST(HostilePeer, SlowStrangersCannotKeepAPairedPeerOut) {
    Device b("beta");
    b.svc->handshake_ms = 3000;
    // Four connections from each of four addresses, each stalling the handshake after every step.
    std::vector<std::unique_ptr<ProtocolPeer>> slow;
    for (int i = 0; i < 16; ++i) {
        slow.push_back(std::make_unique<ProtocolPeer>());
        const std::string from = "127.0.0." + std::to_string(2 + i / 4);
        ASSERT_TRUE(slow.back()->connect(b.port, from.c_str()));
        ASSERT_TRUE(slow.back()->commit(kSync));
        ASSERT_TRUE(slow.back()->read_hello()) << i;
    }
    ProtocolPeer real("real");
    b.trust(real, true, false);
    const auto asked = std::chrono::steady_clock::now();
    ASSERT_TRUE(real.connect(b.port, "127.0.0.9"));
    ASSERT_TRUE(real.handshake(kSync));
    EXPECT_EQ(play_session(real, true, false, {}), "1");
    std::printf("paired peer kept out for %lld ms by 16 slow strangers\n",
                static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                           std::chrono::steady_clock::now() - asked)
                                           .count()));
    // The rest are cut off by the handshake's one deadline, not after a deadline per step.
    for (auto& p : slow) EXPECT_TRUE(p->closed_within(5000));
}

TEST(HostilePeer, BusyConnectionsAnnouncingLargeRecordsHoldNoMemory) {
    Device b("beta");
    ProtocolPeer holder;
    open_session(b, holder);
    std::uint8_t t = 0;
    std::string payload;

    const std::int64_t before = resident_kib();
    std::vector<std::unique_ptr<ProtocolPeer>> busy;
    for (int i = 0; i < 15; ++i) {
        busy.push_back(std::make_unique<ProtocolPeer>());
        ProtocolPeer& p = *busy.back();
        p.id = holder.id;  // the same paired device, on another connection
        const std::string from = "127.0.0." + std::to_string(2 + i / 4);
        ASSERT_TRUE(p.connect(b.port, from.c_str()));
        ASSERT_TRUE(p.handshake(kSync));
        ASSERT_TRUE(p.write_raw(std::string("\x04\x00\x00\x00", 4) + std::string(1024, 'x')));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    std::printf("memory held by 15 busy connections announcing 64 MiB each: %lld KiB\n",
                static_cast<long long>(resident_kib() - before));
    // Refused at the header: the device says it is busy and lets the connection go.
    for (auto& p : busy) {
        ASSERT_TRUE(p->recv(&t, &payload));
        EXPECT_EQ(t, 'Z');
        EXPECT_TRUE(p->closed_within(5000));
    }
}

}  // namespace
}  // namespace zavo::input::sync

namespace zavo::input::sync {
namespace {

// The warning the device shows when a newcomer called `name` asks to pair while a paired device
// goes by `known`; "<none>" without one. `id` is the newcomer's.
std::string pairing_warning(const std::string& known_name, const std::string& name, std::string* id) {
    Device b("beta");
    ProtocolPeer known;
    Peer rec;
    rec.id = device_id_of(known.id.pub);
    rec.pub = known.id.pub;
    rec.name = known_name;
    EXPECT_TRUE(Store(b.dir.path()).put(rec));
    b.svc->open_pairing(60);
    ProtocolPeer impostor(name);
    *id = device_id_of(impostor.id.pub);
    if (!impostor.connect(b.port) || !impostor.handshake(kPair) || !impostor.send('R', "client")) return "<no pairing>";
    const auto code = b.events.wait("pair_code");
    if (code.size() != 1) return "<no prompt>";
    EXPECT_EQ(member(code[0], "name"), name);
    return member(code[0], "warning");
}

struct NameCase {
    const char* what;
    const char* name;
    bool warned;
};

// Each newcomer is warned of, with its whole key digest (grinding a key to match it takes far
// longer than a pairing window is open), exactly when it should be.
void expect_warnings(const std::string& known_name, const std::vector<NameCase>& cases) {
    for (const NameCase& c : cases) {
        std::string id;
        const std::string warning = pairing_warning(known_name, c.name, &id);
        const std::string expected = "已配对的设备中已有一台叫“" + known_name + "”，这是另一台设备（" +
                                     id.substr(id.size() - 16) + "），请确认对方确实是你要配对的设备";
        EXPECT_EQ(warning, c.warned ? expected : "<none>") << c.what;
    }
}

TEST(HostilePeer, ANewcomerUsingAPairedDevicesNameIsPointedOut) {
    expect_warnings("evil's desk", {
        {"the same name", "evil's desk", true},
        {"a trailing space", "evil's desk ", true},
        {"a no-break space", "evil's\u00a0desk", true},
        {"a zero-width space", "evil's de\u200bsk", true},
        // Invisible characters that normalisation keeps.
        {"a private-use character", "evil's de\ue000sk", true},
        {"an unassigned code point", "evil's de\u0378sk", true},
        {"an interlinear annotation anchor", "evil's de\ufff9sk", true},
        {"a right single quotation mark", "evil\u2019s desk", true},
        {"a Cyrillic e", "\u0435vil's desk", true},
        {"full-width capitals", "\uff25\uff36\uff29\uff2c's  desk", true},
        {"another name", "evil's desk 2", false},
    });
}

// Capitals of other scripts are matched as they look, before case folding makes them other
// letters, and a name is compared in the order it is shown.
TEST(HostilePeer, CapitalLookalikesAndReversedNamesArePointedOut) {
    expect_warnings("Bob's desktop", {
        {"a Greek capital beta", "\u0392ob's desktop", true},
        {"a Cyrillic capital ve", "\u0412ob's desktop", true},
        {"stored backwards under an override", "\u202epotksed s'boB", true},
        {"an override inside", "Bob's \u202epotksed", true},
        {"isolates and marks", "\u2067\u200fBob's desktop\u2069\u061c", true},
        {"another name", "Rob's desktop", false},
    });
}

// A paired device that later takes a name another paired device goes by is pointed out with its
// id on the sync that renames it, however it spells the name.
TEST(HostilePeer, APairedDeviceRenamedLikeAnotherIsPointedOut) {
    for (const char* name : {"Bob's desktop", "\u0392ob's desktop", "\u0412ob's desktop", "\u202epotksed s'boB"}) {
        Device b("beta");
        ProtocolPeer bob;
        Peer rec;
        rec.id = device_id_of(bob.id.pub);
        rec.pub = bob.id.pub;
        rec.name = "Bob's desktop";
        ASSERT_TRUE(Store(b.dir.path()).put(rec));
        ProtocolPeer renamed(name);
        b.trust(renamed, true, false);
        ASSERT_TRUE(renamed.connect(b.port) && renamed.handshake(kSync));
        ASSERT_EQ(play_session(renamed, true, false, {}), "1");
        const auto synced = b.events.wait("synced");
        ASSERT_EQ(synced.size(), 1u);
        const std::string id = device_id_of(renamed.id.pub);
        EXPECT_EQ(member(synced[0], "warning"), "已配对的设备“evil”改名为“" + std::string(name) +
                                                    "”，已配对的设备中已有一台叫“Bob's desktop”，这是另一台设备（" +
                                                    id.substr(id.size() - 16) + "）")
            << name;
        EXPECT_NE(b.svc->peers_json().find(name), std::string::npos) << name;
    }
}

}  // namespace
}  // namespace zavo::input::sync

namespace zavo::input::sync {
namespace {

// An attempt at pairing from one address: 0 when admitted (the peer then aborts it by closing),
// else the refusal byte the device answered with.
int pair_attempt(Device& b, const char* from) {
    ProtocolPeer p;
    if (!p.connect(b.port, from) || !p.commit(kPair)) return -1;
    return p.read_hello() ? 0 : p.refusal;
}

TEST(HostilePeer, OneAddressCanNeitherPollForAWindowNorUseItUp) {
    Device b("beta");
    std::mutex log_mu;
    std::vector<std::string> log;
    set_sync_log_sink([&](const std::string& line) {
        std::lock_guard l(log_mu);
        log.push_back(line);
    });
    // Polling while no window is open: the first poll is refused and logged, the rest wait.
    EXPECT_EQ(pair_attempt(b, "127.0.0.2"), 1);
    for (int i = 0; i < 20; ++i) EXPECT_EQ(pair_attempt(b, "127.0.0.2"), 3) << i;
    b.svc->open_pairing(60);
    EXPECT_EQ(pair_attempt(b, "127.0.0.2"), 3);  // the window opening does not let it in at once
    {
        std::lock_guard l(log_mu);
        std::size_t refused = 0;
        for (const auto& line : log) refused += line.find("pairing attempt refused") != std::string::npos;
        EXPECT_EQ(refused, 1u);
    }
    set_sync_log_sink(nullptr);

    // A burst of aborted attempts from one address costs the window one attempt.
    EXPECT_EQ(pair_attempt(b, "127.0.0.3"), 0);
    ASSERT_EQ(b.events.wait("pair_failed").size(), 1u);
    EXPECT_EQ(pair_attempt(b, "127.0.0.3"), 3);
    EXPECT_EQ(pair_attempt(b, "127.0.0.3"), 3);
    EXPECT_EQ(b.events.count("pair_failed"), 1u);
    EXPECT_TRUE(b.svc->pairing_open());
    EXPECT_EQ(pair_attempt(b, "127.0.0.4"), 0);  // the real device still gets in
}

bool eventually(const std::function<bool()>& pred) {
    for (int i = 0; i < 100 && !pred(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return pred();
}

TEST(HostilePeer, ARealDeviceTurnedAwayIsToldWhyAndItsOwnWindowCloses) {
    Device a("alpha"), b("beta");
    auto try_pair = [&](int port) {
        a.events.clear();
        EXPECT_TRUE(a.svc->pair("127.0.0.1", port, false, nullptr));
        const auto failed = a.events.wait("pair_failed");
        EXPECT_TRUE(eventually([&] { return !a.svc->pairing_open(); }))
            << "the window this pairing opened stays open after it failed";
        return failed.empty() ? std::string("<none>") : member(failed[0], "error");
    };
    b.svc->open_pairing(60);
    ProtocolPeer holder;  // a stranger holds the one pairing slot
    ASSERT_TRUE(holder.connect(b.port, "127.0.0.2"));
    ASSERT_TRUE(holder.commit(kPair));
    ASSERT_TRUE(holder.read_hello());
    EXPECT_EQ(try_pair(b.port), "对方正在和另一台设备配对，请稍后再试");
    holder.close();
    b.events.wait("pair_failed");
    b.svc->open_pairing(0);
    EXPECT_EQ(try_pair(b.port), "对方现在不接受配对，请先在对方设备上打开配对");
    b.svc->open_pairing(60);
    EXPECT_EQ(try_pair(b.port), "配对尝试太频繁，对方暂不接受，请稍后再试");

    // A connection that breaks still reads as one.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(fd, 1), 0);
    ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len), 0);
    std::thread cutter([fd] {
        const int c = ::accept(fd, nullptr, nullptr);
        char buf[41];
        if (c >= 0 && ::recv(c, buf, sizeof buf, MSG_WAITALL) > 0) ::close(c);
    });
    EXPECT_EQ(try_pair(ntohs(addr.sin_port)), "连接中断");
    cutter.join();
    ::close(fd);
}

TEST(HostilePeer, APairedSessionAnnouncingALargeRecordHoldsLittle) {
    Device b("beta");
    ProtocolPeer p;
    open_session(b, p);
    const std::int64_t before = resident_kib();
    // A record of 64 MiB announced inside the session, 1 KiB of it sent.
    ASSERT_TRUE(p.write_raw(std::string("\x04\x00\x00\x00", 4) + std::string(1024, 'x')));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const std::int64_t held = resident_kib() - before;
    std::printf("memory held by a paired session announcing a 64 MiB record and sending 1 KiB: %lld KiB\n",
                static_cast<long long>(held));
    EXPECT_LT(held, 16 * 1024);
    p.close();
    EXPECT_EQ(member(b.events.wait("synced")[0], "ok"), "false");
}

}  // namespace
}  // namespace zavo::input::sync

namespace zavo::input::sync {
namespace {

// True once the device has closed the connection, whatever it sent before.
bool ends_within(ProtocolPeer& p, int ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (p.closed_within(int(std::max<std::int64_t>(left.count(), 1)))) return true;
    }
    return false;
}

// Another paired device's whole session, as initiator from `from`: its "D" answer.
std::string other_device_syncs(Device& b, const char* from) {
    ProtocolPeer other("other");
    b.trust(other, true, false);
    if (!other.connect(b.port, from) || !other.handshake(kSync)) return "<no handshake>";
    return play_session(other, true, false, {});
}

TEST(HostilePeer, SilentPairedConnectionsHoldNeitherTheLockNorTheSlots) {
    Device b("beta");
    b.svc->session_start_ms = 1500;
    ProtocolPeer silent;
    b.trust(silent, true, false);
    ASSERT_TRUE(silent.connect(b.port, "127.0.0.2") && silent.handshake(kSync));
    EXPECT_EQ(other_device_syncs(b, "127.0.0.3"), "1");
    EXPECT_TRUE(ends_within(silent, 5000));

    // 8 addresses, 4 connections each, all of one paired device, all silent after the handshake.
    std::vector<std::unique_ptr<ProtocolPeer>> held;
    for (int i = 0; i < 32; ++i) {
        held.push_back(std::make_unique<ProtocolPeer>());
        held.back()->id = silent.id;
        const std::string from = "127.0.0." + std::to_string(10 + i / 4);
        if (held.back()->connect(b.port, from.c_str())) held.back()->handshake(kSync);
    }
    // Those past the first few are turned away at once and let go after the short drain of
    // any refusal; the other device and a stranger get in while the rest still hang on.
    const auto began = std::chrono::steady_clock::now();
    std::string answer;
    while ((answer = other_device_syncs(b, "127.0.0.3")) != "1" &&
           std::chrono::steady_clock::now() - began < std::chrono::seconds(10)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_EQ(answer, "1");
    bool stranger_in = false;
    while (!stranger_in && std::chrono::steady_clock::now() - began < std::chrono::seconds(10)) {
        ProtocolPeer stranger;
        stranger_in = stranger.connect(b.port, "127.0.0.4") && stranger.handshake(kSync);
    }
    EXPECT_TRUE(stranger_in);
    std::printf("another paired device synced and a stranger got in %lld ms after 32 silent connections\n",
                static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                           std::chrono::steady_clock::now() - began)
                                           .count()));
    for (auto& p : held) EXPECT_TRUE(ends_within(*p, 5000));
}

// A sync this device starts with a device that already holds all the connections one device
// may hold here is refused, and says so like any other sync that did not run.
TEST(HostilePeer, AnOutgoingSyncPastThePerDeviceLimitIsReported) {
    Device b("beta"), c("gamma");
    b.svc->session_start_ms = 20000;
    KeyPair c_key;
    ASSERT_TRUE(Store(c.dir.path()).identity(&c_key));
    // c's own key, on connections that say nothing after their handshake.
    std::vector<std::unique_ptr<ProtocolPeer>> held;
    for (int i = 0; i <= Service::kConnectionsPerPeer; ++i) {
        if (i == Service::kConnectionsPerPeer) std::this_thread::sleep_for(std::chrono::milliseconds(200));
        held.push_back(std::make_unique<ProtocolPeer>("gamma"));
        held.back()->id = c_key;
        if (i == 0) b.trust(*held.back(), true, false);
        ASSERT_TRUE(held.back()->connect(b.port) && held.back()->handshake(kSync));
    }
    std::uint8_t t = 0;
    std::string payload;
    ASSERT_TRUE(held.back()->recv(&t, &payload));
    ASSERT_EQ(t, 'Z');  // the one past the limit
    std::string err;
    ASSERT_TRUE(b.svc->sync_now(c.id(), "127.0.0.1", c.port, &err)) << err;
    const auto synced = b.events.wait("synced");
    ASSERT_FALSE(synced.empty());
    EXPECT_EQ(member(synced[0], "ok"), "false");
    EXPECT_EQ(member(synced[0], "error"), "正在和别的设备同步，请稍后再试");
}

TEST(HostilePeer, ADrippingSessionEndsByItsDeadline) {
    Device b("beta");
    b.svc->session_ms = 2000;
    ProtocolPeer holder;
    const auto began = std::chrono::steady_clock::now();
    open_session(b, holder);
    // A byte every 200 ms, well inside the idle limit, into a record that never ends.
    ASSERT_TRUE(holder.write_raw(std::string("\x00\x00\x10\x00", 4)));
    while (holder.write_raw("x") && std::chrono::steady_clock::now() - began < std::chrono::seconds(20)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(10));
    const auto synced = b.events.wait("synced");
    ASSERT_FALSE(synced.empty());
    EXPECT_EQ(member(synced[0], "ok"), "false");
    EXPECT_EQ(other_device_syncs(b, "127.0.0.3"), "1");
}

}  // namespace
}  // namespace zavo::input::sync

namespace zavo::input::sync {
namespace {

// Pairs two devices through the real pairing, syncing cold words and mappings.
void pair_devices(Device& a, Device& b) {
    ASSERT_TRUE(testing::request_pairing(a, b, true));
    ASSERT_TRUE(testing::confirm_pairing(a, b));
    std::string err;
    for (auto [from, to] : {std::pair{&a, &b}, std::pair{&b, &a}}) {
        const char* kinds = "{\"userdb\":false,\"recent\":false,\"cold\":true,\"mapping\":true}";
        ASSERT_TRUE(from->svc->set_peer(to->id(), kinds, &err)) << err;
    }
    a.events.clear();
    b.events.clear();
}

void sync_devices(Device& a, Device& b) {
    std::string err;
    ASSERT_TRUE(a.svc->sync_now(b.id(), "127.0.0.1", b.port, &err)) << err;
    for (Device* d : {&a, &b}) {
        const auto synced = d->events.wait("synced");
        ASSERT_FALSE(synced.empty());
        EXPECT_EQ(member(synced[0], "ok"), "true") << synced[0];
        d->events.clear();
    }
}

TEST(HostilePeer, AnHonestRemovalReachesTheThirdDeviceInTheNextSyncs) {
    Device a("alpha"), b("beta"), c("gamma");
    write_text(a.drop_file(), "drop\tr\n");
    write_text(a.map_file(), "key\tm\n");
    pair_devices(a, b);
    pair_devices(b, c);
    sync_devices(a, b);
    sync_devices(b, c);
    ASSERT_EQ(read_text(c.drop_file()), "drop\tr\n");
    ASSERT_EQ(read_text(c.map_file()), "key\tm\n");
    // Removed on the first device: one sync along each link takes it away.
    write_text(a.drop_file(), "");
    write_text(a.map_file(), "");
    sync_devices(a, b);
    EXPECT_EQ(read_text(b.drop_file()), "");
    EXPECT_EQ(read_text(b.map_file()), "");
    sync_devices(b, c);
    EXPECT_EQ(read_text(c.drop_file()), "");
    EXPECT_EQ(read_text(c.map_file()), "");
}

}  // namespace
}  // namespace zavo::input::sync

namespace zavo::input::sync {
namespace {

const std::string kDictHead = "#@/db_name\trime_ice\n#@/db_type\tuserdb\n#@/tick\t100000\n";

// A peer's dictionary session; the device's "D" answer, and the error it reports in `error`.
// `got`, when given, keeps the device's records.
std::string send_dictionary(Device& b, ProtocolPeer& p, const std::string& snapshot, std::string* error = nullptr,
                            std::map<std::uint8_t, std::string>* got = nullptr) {
    if (!p.connect(b.port) || !p.handshake(kSync)) return "<no handshake>";
    const std::string answer = play_session(p, false, false, {{'U', snapshot}}, true, got);
    const auto synced = b.events.wait("synced");
    if (error) *error = synced.empty() ? "<no event>" : member(synced[0], "error");
    b.events.clear();
    p.close();
    return answer;
}

TEST(HostilePeer, ARepeatedDictionaryKeyNeitherErasesNorInflatesWords) {
    const char* keys[] = {"ni \t你", "hao \t好", "ma \t吗"};
    auto lines = [&](std::initializer_list<const char*> values) {
        std::string s = kDictHead;
        for (const char* k : keys) {
            for (const char* v : values) s += std::string(k) + "\t" + v + "\n";
        }
        return s;
    };
    struct Row {
        const char* what;
        std::vector<std::string> sessions;
    };
    const Row rows[] = {
        {"a large count then a small one, then a removal as large",
         {lines({"c=999999 d=1 t=9", "c=1 d=1 t=9"}), lines({"c=-999999 d=1 t=9"})}},
        {"a small count then a large one", {lines({"c=1 d=1 t=9", "c=999999 d=1 t=9"})}},
        {"one large count", {lines({"c=999999 d=1 t=9"})}},
    };
    for (const Row& r : rows) {
        Device b("beta", kSnapshotLimit);
        write_text(b.own_dict(), lines({"c=3 d=1 t=5"}));
        ProtocolPeer p;
        b.trust(p, false, false, true);
        for (std::size_t i = 0; i < r.sessions.size(); ++i) {
            std::string error;
            const std::string answer = send_dictionary(b, p, r.sessions[i], &error);
            // A snapshot holding a key twice is refused, and the peer is told so.
            if (r.sessions[i].find("c=1 d") != std::string::npos) {
                EXPECT_EQ(answer, "0") << r.what << ", session " << i;
                EXPECT_EQ(error, "合并词典失败：词典快照里有重复的词条") << r.what;
            }
        }
        unsigned long long tick = 0;
        const auto dict = read_dict(b.own_dict(), &tick);
        for (const char* k : keys) {
            ASSERT_TRUE(dict.count(k)) << r.what;
            EXPECT_GT(dict.at(k).commits, 0) << r.what << ": " << k;
            EXPECT_LE(dict.at(k).commits, 3 + 1024) << r.what << ": " << k;
        }
    }
}

TEST(HostilePeer, AHugeDictionarySnapshotLeavesTheDeviceSyncingWithOthers) {
    // The device's read limit scaled down, the peer's snapshot just under it.
    constexpr std::int64_t kLimit = 256 << 10;
    Device b("beta", kLimit);
    std::string own = kDictHead;
    for (int i = 0; i < 2000; ++i) own += "ji " + std::to_string(i) + " \t己" + std::to_string(i) + "\tc=2 d=1 t=9\n";
    write_text(b.own_dict(), own);
    ProtocolPeer p;
    b.trust(p, false, false, true);
    std::string big = kDictHead;
    int n = 0;
    for (; big.size() < std::size_t(kLimit) - 64; ++n) {
        big += "xin " + std::to_string(n) + " \t新" + std::to_string(n) + "\tc=1 d=1 t=" + std::to_string(1 + n) + "\n";
    }
    std::string error;
    const std::string answer = send_dictionary(b, p, big, &error);
    // The answer not written carries the count the error tells.
    const std::size_t at = error.find("较旧的 ");
    ASSERT_NE(at, std::string::npos) << error;
    EXPECT_EQ(answer, "0 " + std::to_string(std::stoul(error.substr(at + std::strlen("较旧的 ")))));
    EXPECT_LE(std::int64_t(std::filesystem::file_size(b.own_dict())), kLimit);
    unsigned long long tick = 0;
    const auto dict = read_dict(b.own_dict(), &tick);
    // The newest of the peer's words are the ones taken; the device's own all stay.
    EXPECT_TRUE(dict.count("xin " + std::to_string(n - 1) + " \t新" + std::to_string(n - 1)));
    EXPECT_FALSE(dict.count("xin 0 \t新0"));
    EXPECT_TRUE(dict.count("ji 1999 \t己1999"));

    // Another device, and the same peer again, still sync the dictionary with it.
    ProtocolPeer other("other");
    b.trust(other, false, false, true);
    EXPECT_EQ(send_dictionary(b, other, kDictHead + "ta \t他\tc=1 d=1 t=1\n", &error), "1") << error;
    EXPECT_TRUE(read_dict(b.own_dict(), &tick).count("ta \t他"));
    EXPECT_LE(std::int64_t(std::filesystem::file_size(b.own_dict())), kLimit);
    send_dictionary(b, p, big);
    EXPECT_LE(std::int64_t(std::filesystem::file_size(b.own_dict())), kLimit);
    EXPECT_EQ(send_dictionary(b, other, kDictHead + "ta \t他\tc=1 d=1 t=1\n", &error), "1") << error;
}

TEST(HostilePeer, AMergeLongerThanAnyEstimateLeavesTheDeviceSendingItsDictionary) {
    // Codes without their space, full weights and old ticks: librime writes each merged entry
    // back well over 18 bytes longer.
    constexpr std::int64_t kLimit = 256 << 10;
    Device b("beta", kLimit, true);
    std::string own = kDictHead;
    for (int i = 0; i < 2000; ++i) own += "ji " + std::to_string(i) + " \t己" + std::to_string(i) + "\tc=2 d=1 t=9\n";
    write_text(b.own_dict(), own);
    ProtocolPeer p;
    b.trust(p, false, false, true);
    std::string big = "#@/db_name\trime_ice\n#@/db_type\tuserdb\n#@/tick\t1100000\n";
    for (int n = 0; big.size() < std::size_t(kLimit) - 64; ++n) {
        big += "xin" + std::to_string(n) + "\t新" + std::to_string(n) + "\tc=1 d=1 t=" + std::to_string(1 + n) + "\n";
    }
    send_dictionary(b, p, big);
    // A newly paired device's one word is taken, and the device still sends its dictionary,
    // within its limit, with the user's own words and the newest.
    ProtocolPeer other("other");
    b.trust(other, false, false, true);
    std::string error;
    EXPECT_EQ(send_dictionary(b, other, kDictHead + "ta\t他\tc=1 d=1 t=1\n", &error), "1") << error;
    std::map<std::uint8_t, std::string> got;
    EXPECT_EQ(send_dictionary(b, other, kDictHead + "ta\t他\tc=1 d=1 t=1\n", &error, &got), "1") << error;
    ASSERT_TRUE(got.count('U'));
    const std::string& sent = got['U'];
    EXPECT_LE(std::int64_t(sent.size()), kLimit);
    EXPECT_NE(sent.find("\nta \t他\t"), std::string::npos);
    EXPECT_NE(sent.find("\nji 1999 \t己1999\t"), std::string::npos);
    EXPECT_NE(sent.find("\nji 0 \t己0\t"), std::string::npos);
    // And with the first peer again.
    send_dictionary(b, p, big, &error);
    EXPECT_EQ(error.find("导出词典失败"), std::string::npos) << error;
}

// A peer fills the dictionary past its read limit, then pushes the tick session after session
// and sends the user's words back as its own: exports still carry every word learned here, the
// tick has moved by one lead in all, and the cut is told in the event and the status.
TEST(HostilePeer, APeerPushingTheTickAndStagingTheUsersWordsLeavesEveryLearnedWordInExports) {
    constexpr std::int64_t kLimit = 256 << 10;
    Device b("beta", kLimit, true);
    std::string learned;
    for (int i = 0; i < 6; ++i) {
        learned += "wo " + std::to_string(i) + " \t我" + std::to_string(i) + "\tc=3 d=1 t=" + std::to_string(10 + i) + "\n";
    }
    write_text(b.own_dict(), kDictHead + learned);
    ProtocolPeer p;
    b.trust(p, false, false, true);
    std::string big = kDictHead;
    for (int n = 0; big.size() < std::size_t(kLimit) - 64; ++n) {
        big += "xin" + std::to_string(n) + "\t新" + std::to_string(n) + "\tc=1 d=1 t=" + std::to_string(1 + n) + "\n";
    }
    send_dictionary(b, p, big);
    unsigned long long first_tick = 0;
    read_dict(b.own_dict(), &first_tick);
    for (unsigned long long s = 1; s <= 10; ++s) {
        const std::string ahead = "#@/db_name\trime_ice\n#@/db_type\tuserdb\n#@/tick\t" +
                                  std::to_string(first_tick + s * (1ull << 20)) + "\n";
        send_dictionary(b, p, ahead + learned);
    }
    unsigned long long tick = 0;
    read_dict(b.own_dict(), &tick);
    // One lead in all, and a tick for every few seconds the test ran.
    EXPECT_LE(tick, first_tick + (1ull << 20) + 100);

    ProtocolPeer fresh("fresh");
    b.trust(fresh, false, false, true);
    std::string error;
    std::map<std::uint8_t, std::string> got;
    send_dictionary(b, fresh, kDictHead + "ta \t他\tc=1 d=1 t=1\n", &error, &got);
    ASSERT_TRUE(got.count('U'));
    EXPECT_LE(std::int64_t(got['U'].size()), kLimit);
    for (int i = 0; i < 6; ++i) {
        EXPECT_NE(got['U'].find("\nwo " + std::to_string(i) + " \t我" + std::to_string(i) + "\t"), std::string::npos) << i;
    }
    EXPECT_NE(error.find("个从其他设备同步来的词条没有发送"), std::string::npos) << error;
    const std::string fresh_id = device_id_of(fresh.id.pub);
    const std::string peers = b.svc->peers_json();
    const std::size_t at = peers.find(json::quote(fresh_id));
    ASSERT_NE(at, std::string::npos);
    const std::string status = peers.substr(peers.rfind('{', at), peers.find('}', at) - peers.rfind('{', at) + 1);
    EXPECT_EQ(member(status, "last_ok"), "false") << status;
    EXPECT_EQ(member(status, "last_error"), error);
}

TEST(HostilePeer, APeersFillLeavesRoomForOneLocalEdit) {
    Device b("beta"), c("gamma");
    ProtocolPeer p;
    b.trust(p, true, true);
    // 32,768 live rules and mappings, 16 bytes under each cap.
    const std::string cold = cold_fill("1");
    const std::string mapping = state_fill("mapping-v1\n", kMaxMappingFileBytes - 16, [&](int, const std::string& w) {
        return "1001\t1\t0\tk\t" + w + "\n";
    });
    EXPECT_EQ(run_one(b, p, {{'B', cold}, {'M', mapping}}), "0");

    // One local edit each, then syncs with another device, both ways, also once it is undone.
    pair_devices(b, c);
    write_text(b.drop_file(), read_text(b.drop_file()) + "drop\tmine\n");
    write_text(b.map_file(), read_text(b.map_file()) + "mine\tm\n");
    sync_devices(b, c);
    EXPECT_NE(read_text(c.drop_file()).find("drop\tmine\n"), std::string::npos);
    EXPECT_NE(read_text(c.map_file()).find("mine\tm"), std::string::npos);
    write_text(c.drop_file(), read_text(c.drop_file()) + "drop\ttheirs\n");
    sync_devices(c, b);
    EXPECT_NE(read_text(b.drop_file()).find("drop\ttheirs\n"), std::string::npos);
    write_text(b.drop_file(), "drop\ttheirs\n");
    sync_devices(b, c);
    EXPECT_EQ(read_text(c.drop_file()), "drop\ttheirs\n");
}

// Limits scaled down so that a session cut at one ends in about a second.
void scale_limits(Device& d) {
    d.svc->session_ms = 1500;
    d.svc->session_idle_ms = 1000;
    d.svc->session_answer_ms = 1000;
    d.svc->session_floor_bytes_per_second = 4096;
}

// One whole session of a paired device, as initiator from `from`, on a new connection: its
// "D" answer.
std::string sync_as(Device& b, ProtocolPeer& p, const char* from) {
    p.close();
    if (!p.connect(b.port, from) || !p.handshake(kSync)) return "<no handshake>";
    return play_session(p, true, false, {});
}

enum class Hold { idle, drip, whole };

const char* hold_name(Hold how) {
    return how == Hold::idle ? "idle" : how == Hold::drip ? "dripping" : "whole sessions";
}

// A paired device that keeps the sync lock by coming back: its next connection is made shortly
// before the current session ends and begins the moment it does. Each session is left idle after
// its opening, fed a byte of a record that never ends every 50 ms, or played out whole after a
// pause, within every limit, while a third connection asks for the lock.
void hold_the_lock(Device& b, const KeyPair& key, Hold how, const std::atomic<bool>& stop) {
    auto ready = [&] {
        auto p = std::make_unique<ProtocolPeer>();
        p->id = key;
        if (!p->connect(b.port, "127.0.0.2") || !p->handshake(kSync)) p.reset();
        return p;
    };
    std::unique_ptr<ProtocolPeer> next;
    while (!stop.load()) {
        std::unique_ptr<ProtocolPeer> cur = next ? std::move(next) : ready();
        std::uint8_t t = 0;
        std::string payload;
        if (!cur || !cur->send('H', "{\"cold\":true}") || !cur->recv(&t, &payload) || t != 'H') {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            continue;
        }
        const auto opened = std::chrono::steady_clock::now();
        if (how == Hold::drip && !cur->write_raw(std::string("\x00\x00\x10\x00", 4))) continue;
        bool played = false;
        if (how == Hold::whole) {
            // Turned away by its own session, as if it were waiting for the lock too.
            if (auto poke = ready()) poke->send('H', "{\"cold\":true}") && poke->recv(&t, &payload);
        }
        while (!stop.load() && !cur->closed_within(50)) {
            const auto held = std::chrono::steady_clock::now() - opened;
            if (!next && held > std::chrono::milliseconds(how == Hold::whole ? 300 : 700)) next = ready();
            if (how == Hold::drip && !cur->write_raw("x")) break;
            if (how == Hold::whole && !played && held > std::chrono::milliseconds(500)) {
                played = true;
                if (!cur->send('E', "")) break;
                while (cur->recv(&t, &payload) && t != 'E') {
                }
                // The next session begins once the device has let this one go.
                if (!cur->send('D', "1") || !cur->recv(&t, &payload)) break;
            }
        }
    }
}

TEST(HostilePeer, APeerComingBackToTheLockLetsAnotherDeviceSync) {
    for (const Hold how : {Hold::idle, Hold::drip, Hold::whole}) {
        Device b("beta");
        scale_limits(b);
        // Left idle, only the idle limit ends a session.
        if (how == Hold::idle) b.svc->session_ms = 60000;
        ProtocolPeer holder;
        b.trust(holder, true, false);
        std::atomic<bool> stop{false};
        std::thread hostile([&] { hold_the_lock(b, holder.id, how, stop); });
        ASSERT_FALSE(b.events.wait("sync_progress").empty());
        // Another paired device tries every 200 ms, as a device retrying after "busy" does.
        ProtocolPeer other("other");
        b.trust(other, true, false);
        const auto began = std::chrono::steady_clock::now();
        std::string answer;
        // A clean run gets in within 2 s; a device the lock does not wait for gets in by luck.
        while ((answer = sync_as(b, other, "127.0.0.3")) != "1" &&
               std::chrono::steady_clock::now() - began < std::chrono::seconds(5)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        EXPECT_EQ(answer, "1") << hold_name(how);
        std::printf("another paired device synced %lld ms after a peer began coming back to the lock (%s)\n",
                    static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                               std::chrono::steady_clock::now() - began)
                                               .count()),
                    hold_name(how));
        stop = true;
        hostile.join();
        if (how == Hold::whole) continue;
        // The session that was cut says which limit cut it.
        const std::string holder_id = device_id_of(holder.id.pub);
        // Left idle after the device's opening, the peer owes its records: the wait is for its
        // answer.
        const char* expected = how == Hold::drip ? "传输速度低于同步的最低速度，同步已中断"
                                                 : "等待对方处理超过时限，同步已中断";
        bool named = false;
        for (const auto& e : b.events.wait("synced")) {
            named = named || (member(e, "peer") == holder_id && member(e, "error") == expected);
        }
        EXPECT_TRUE(named) << hold_name(how);
    }
}

// Carries bytes between a loopback port of its own and `to_port`, at most `bytes_per_second`
// each way, for one connection. Its sockets buffer little, as a real link's far end takes
// bytes only as they arrive.
class PacedLink {
public:
    // `cut_back_after`: the link breaks once it has carried that many bytes back (0: never).
    PacedLink(int to_port, int bytes_per_second, std::size_t cut_back_after = 0)
        : rate_(bytes_per_second), cut_back_after_(cut_back_after) {
        listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        const int small = 4096;
        ::setsockopt(listen_fd_, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        EXPECT_EQ(::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        EXPECT_EQ(::listen(listen_fd_, 1), 0);
        EXPECT_EQ(::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len), 0);
        port = ntohs(addr.sin_port);
        main_ = std::thread([this, to_port, small] {
            const int in = ::accept(listen_fd_, nullptr, nullptr);
            const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
            sockaddr_in dst{};
            dst.sin_family = AF_INET;
            dst.sin_port = htons(std::uint16_t(to_port));
            dst.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            if (in < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&dst), sizeof dst) != 0) return;
            std::thread back([&] {
                pump(fd, in, cut_back_after_);
                if (cut_back_after_ > 0) ::shutdown(fd, SHUT_RDWR);
            });
            pump(in, fd, 0);
            back.join();
            ::close(in);
            ::close(fd);
        });
    }
    ~PacedLink() {
        stop_ = true;
        ::shutdown(listen_fd_, SHUT_RDWR);
        main_.join();
        ::close(listen_fd_);
    }
    int port = 0;

private:
    // A twentieth of a second's bytes every 50 ms, until either side closes.
    void pump(int from, int to, std::size_t cut_after) {
        std::vector<char> buf(std::size_t(std::max(rate_ / 20, 1)));
        std::size_t carried = 0;
        while (!stop_.load() && (cut_after == 0 || carried < cut_after)) {
            pollfd p{from, POLLIN, 0};
            if (::poll(&p, 1, 100) == 0) continue;
            const ssize_t got = ::recv(from, buf.data(), buf.size(), 0);
            if (got <= 0 || ::send(to, buf.data(), std::size_t(got), MSG_NOSIGNAL) != got) break;
            carried += std::size_t(got);
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        ::shutdown(to, SHUT_WR);
    }

    int rate_;
    std::size_t cut_back_after_;
    int listen_fd_ = -1;
    std::atomic<bool> stop_{false};
    std::thread main_;
};

TEST(HostilePeer, AnHonestStateOnASlowLinkFinishesPastAFixedDeadline) {
    Device a("alpha"), b("beta");
    pair_devices(a, b);
    for (Device* d : {&a, &b}) {
        scale_limits(*d);
        d->svc->session_ms = 2500;
        // More than loopback's large segments and the link's own buffers take to pass (real
        // links move smaller segments; a real answer wait is minutes).
        d->svc->session_idle_ms = 3000;
        d->svc->session_answer_ms = 5000;
    }
    // Far larger than the socket buffers: the sender waits, for many idle times, on the link
    // taking what it wrote, and then on the other side's answer.
    std::string mappings;
    for (int i = 10000; i < 12400; ++i) mappings += "key" + std::to_string(i) + "\tvalue" + std::to_string(i) + "\n";
    write_text(a.map_file(), mappings);
    // Just above the floor rate: the state takes several times the grace of the session.
    PacedLink link(b.port, 5 * 1024);
    const auto began = std::chrono::steady_clock::now();
    std::string err;
    ASSERT_TRUE(a.svc->sync_now(b.id(), "127.0.0.1", link.port, &err)) << err;
    for (Device* d : {&a, &b}) {
        const auto synced = d->events.wait("synced");
        ASSERT_FALSE(synced.empty());
        EXPECT_EQ(member(synced[0], "ok"), "true") << member(synced[0], "error");
    }
    const auto took = std::chrono::steady_clock::now() - began;
    EXPECT_GT(took, std::chrono::milliseconds(a.svc->session_ms));
    std::printf("a state of %zu bytes of mappings synced in %lld ms through a 5 KiB/s link\n", mappings.size(),
                static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
    EXPECT_TRUE(read_text(b.map_file()) == mappings);
}

}  // namespace
}  // namespace zavo::input::sync

namespace zavo::input::sync {
namespace {

// A paired peer's session as initiator, opened up to its first record.
std::unique_ptr<ProtocolPeer> open_as(Device& b, const KeyPair& key, const char* from, const char* kinds) {
    auto p = std::make_unique<ProtocolPeer>();
    p->id = key;
    std::uint8_t t = 0;
    std::string payload;
    if (!p->connect(b.port, from) || !p->handshake(kSync) || !p->send('H', kinds) || !p->recv(&t, &payload) ||
        t != 'H') {
        return nullptr;
    }
    return p;
}

// Milliseconds until a session of `other` from `from`, tried every `retry_ms`, goes through;
// -1 past `within_ms`.
long long ms_until_synced(Device& b, ProtocolPeer& other, const char* from, int retry_ms, int within_ms) {
    const auto began = std::chrono::steady_clock::now();
    for (;;) {
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began).count();
        if (ms > within_ms) return -1;
        if (sync_as(b, other, from) == "1") return ms;
        std::this_thread::sleep_for(std::chrono::milliseconds(retry_ms));
    }
}

TEST(HostilePeer, ASessionCutAtALimitHoldsItsDeviceOffWithNobodyWaiting) {
    Device b("beta");
    scale_limits(b);
    b.svc->lock_hold_off_ms = 2500;
    ProtocolPeer p;
    b.trust(p, true, false);
    // Opened and left silent: cut at the limit of the wait for the peer's records.
    auto idle = open_as(b, p.id, "127.0.0.2", "{\"cold\":true}");
    ASSERT_TRUE(idle);
    const auto cut = b.events.wait("synced");
    ASSERT_FALSE(cut.empty());
    EXPECT_EQ(member(cut[0], "error"), "等待对方处理超过时限，同步已中断");
    const auto ended = std::chrono::steady_clock::now();
    EXPECT_EQ(sync_as(b, p, "127.0.0.2"), "<no prepare>");
    std::this_thread::sleep_until(ended + std::chrono::milliseconds(b.svc->lock_hold_off_ms + 200));
    EXPECT_EQ(sync_as(b, p, "127.0.0.2"), "1");
}

TEST(HostilePeer, ADeviceThatOnlyPokesWhileAnotherSyncsKeepsNobodyOut) {
    Device b("beta");
    ProtocolPeer running("running"), poker("poker"), other("other");
    for (ProtocolPeer* d : {&running, &poker, &other}) b.trust(*d, true, false);
    auto session = open_as(b, running.id, "127.0.0.2", "{\"cold\":true}");
    ASSERT_TRUE(session);
    // Turned away while the other session runs; it never comes back.
    EXPECT_FALSE(open_as(b, poker.id, "127.0.0.3", "{\"cold\":true}"));
    session->close();
    ASSERT_FALSE(b.events.wait("synced").empty());
    // No session runs: a device that never waited is not turned away.
    EXPECT_EQ(sync_as(b, other, "127.0.0.4"), "1");
}

enum class Keep { closes_itself, drips_after_reading, floor_rate };

// A paired device that keeps the lock within every limit: it closes each session itself
// before a limit and comes back at once, reads the device's large state and then drips its
// answer, or sends a record that never ends at 1.2 times the floor rate.
void keep_the_lock(Device& b, const KeyPair& key, Keep how, const std::atomic<bool>& stop) {
    std::unique_ptr<ProtocolPeer> next;
    while (!stop.load()) {
        const char* kinds = how == Keep::closes_itself ? "{\"cold\":true}" : "{\"mapping\":true}";
        std::unique_ptr<ProtocolPeer> cur = next ? std::move(next) : open_as(b, key, "127.0.0.2", kinds);
        if (!cur) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            continue;
        }
        const auto opened = std::chrono::steady_clock::now();
        if (how == Keep::drips_after_reading) {
            std::uint8_t t = 0;
            std::string payload;
            if (!cur->send('E', "")) continue;
            while (cur->recv(&t, &payload) && t != 'E') {
            }
        }
        if (!cur->write_raw(std::string("\x00\x10\x00\x00", 4))) continue;
        const bool paced = how == Keep::floor_rate;
        while (!stop.load() && !cur->closed_within(paced ? 50 : 100)) {
            const auto held = std::chrono::steady_clock::now() - opened;
            if (how == Keep::closes_itself && held > std::chrono::milliseconds(1200)) {
                next = open_as(b, key, "127.0.0.2", kinds);
                break;
            }
            // 4096 bytes a second is the scaled floor.
            if (!cur->write_raw(paced ? std::string(245, 'x') : "x")) break;
        }
    }
}

TEST(HostilePeer, APeerKeepingTheLockWithinItsLimitsLetsAWaitingDeviceSync) {
    struct Row {
        const char* what;
        Keep how;
        int retry_ms;
    };
    // A device that waited retries less often than its turn is kept for it after a session.
    const Row rows[] = {
        {"closes each session itself", Keep::closes_itself, 1500},
        {"drips its answer after reading a large state", Keep::drips_after_reading, 200},
        {"sends at 1.2 times the floor", Keep::floor_rate, 200},
    };
    for (const Row& r : rows) {
        Device b("beta");
        scale_limits(b);
        b.svc->lock_turn_ms = 1000;
        b.svc->session_earn_bytes = 8 << 10;
        std::string mappings;
        for (int i = 0; i < 2000; ++i) mappings += "key" + std::to_string(i) + "\tvalue" + std::to_string(i) + "\n";
        write_text(b.map_file(), mappings);
        ProtocolPeer holder, other("other");
        b.trust(holder, true, true);
        b.trust(other, true, false);
        std::atomic<bool> stop{false};
        std::thread hostile([&] { keep_the_lock(b, holder.id, r.how, stop); });
        ASSERT_FALSE(b.events.wait("sync_progress").empty());
        const long long ms = ms_until_synced(b, other, "127.0.0.3", r.retry_ms, 8000);
        stop = true;
        hostile.join();
        EXPECT_GE(ms, 0) << r.what;
        std::printf("a waiting device synced %lld ms after a peer began keeping the lock (%s)\n", ms, r.what);
    }
}

}  // namespace
}  // namespace zavo::input::sync

namespace zavo::input::sync {
namespace {

TEST(HostilePeer, OneSidesOwnSlowWorkCutsNeitherSide) {
    struct Row {
        const char* what;
        bool initiator_slow;
    };
    const Row rows[] = {{"librime's sync slow on the responder", false}, {"librime's sync slow on the initiator", true}};
    for (const Row& r : rows) {
        Device a("alpha", kSnapshotLimit), b("beta", kSnapshotLimit);
        pair_devices(a, b);
        std::string err;
        ASSERT_TRUE(a.svc->set_peer(b.id(), "{\"userdb\":true}", &err)) << err;
        ASSERT_TRUE(b.svc->set_peer(a.id(), "{\"userdb\":true}", &err)) << err;
        write_text(a.own_dict(), kDictHead + "ni \t你\tc=1 d=1 t=1\n");
        write_text(b.own_dict(), kDictHead + "hao \t好\tc=1 d=1 t=1\n");
        for (Device* d : {&a, &b}) {
            scale_limits(*d);
            d->svc->session_answer_ms = 6000;
        }
        // Each of its exports and merges takes over twice the idle time and the session's grace.
        (r.initiator_slow ? a : b).rime_sync_ms = 3200;
        sync_devices(a, b);
        unsigned long long tick = 0;
        EXPECT_TRUE(read_dict(b.own_dict(), &tick).count("ni \t你")) << r.what;
    }
}

}  // namespace
}  // namespace zavo::input::sync

namespace zavo::input::sync {
namespace {

TEST(HostilePeer, ASessionCutMidwayIsFinishedByTheNext) {
    Device a("alpha"), b("beta");
    pair_devices(a, b);
    std::string mine, theirs;
    for (int i = 0; i < 2000; ++i) {
        mine += "a" + std::to_string(i) + "\tone\n";
        theirs += "b" + std::to_string(i) + "\ttwo\n";
    }
    write_text(a.map_file(), mine);
    write_text(b.map_file(), theirs);
    write_text(a.drop_file(), "drop\tmine\n");
    {
        // Cut while the responder's records come back: it has taken the initiator's.
        PacedLink link(b.port, 1 << 20, 8000);
        std::string err;
        ASSERT_TRUE(a.svc->sync_now(b.id(), "127.0.0.1", link.port, &err)) << err;
        for (Device* d : {&a, &b}) {
            const auto synced = d->events.wait("synced");
            ASSERT_FALSE(synced.empty());
            EXPECT_EQ(member(synced[0], "ok"), "false");
            d->events.clear();
        }
    }
    sync_devices(a, b);
    // The same lines on both sides, in whatever order each keeps them.
    auto lines = [](const std::string& path) {
        std::multiset<std::string> out;
        std::istringstream in(read_text(path));
        for (std::string l; std::getline(in, l);) out.insert(l);
        return out;
    };
    EXPECT_TRUE(lines(a.map_file()) == lines(b.map_file()));
    EXPECT_EQ(lines(a.map_file()).size(), 4000u);
    EXPECT_TRUE(lines(a.drop_file()) == lines(b.drop_file()));
    EXPECT_EQ(lines(b.drop_file()).count("drop\tmine"), 1u);
}

}  // namespace
}  // namespace zavo::input::sync

namespace zavo::input::sync {
namespace {

// A paired device that holds each session as long as the answer waits let it: silent after its
// opening, and again before its last answer, just inside each wait.
void wait_out_answers(Device& b, const KeyPair& key, const char* from, int wait_ms, const std::atomic<bool>& stop) {
    auto pause = [&](int ms) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (!stop.load() && std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    };
    while (!stop.load()) {
        std::unique_ptr<ProtocolPeer> cur = open_as(b, key, from, "{\"cold\":true}");
        if (!cur) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            continue;
        }
        std::uint8_t t = 0;
        std::string payload;
        pause(wait_ms);
        if (!cur->send('E', "")) continue;
        while (cur->recv(&t, &payload) && t != 'E') {
        }
        pause(wait_ms);
        if (cur->send('D', "1")) cur->recv(&t, &payload);
    }
}

// Once another paired device waits, a session ends at its turn, however the peer stretches it
// within its limits; the waiting device goes next, before the identities that had sessions.
TEST(HostilePeer, APeerStretchingItsSessionsLetsAWaitingDeviceSyncWithinOneTurn) {
    enum class How { answer_waits, floor_with_state, two_identities };
    struct Row {
        const char* what;
        How how;
    };
    const Row rows[] = {
        {"waits out both answer waits", How::answer_waits},
        {"sends just above the floor to a device with a large state", How::floor_with_state},
        {"two paired identities taking turns", How::two_identities},
    };
    for (const Row& r : rows) {
        Device b("beta");
        scale_limits(b);
        b.svc->session_answer_ms = 4000;
        b.svc->session_turn_ms = 2000;
        std::string mappings;
        for (int i = 0; i < 2000; ++i) mappings += "key" + std::to_string(i) + "\tvalue" + std::to_string(i) + "\n";
        write_text(b.map_file(), mappings);
        ProtocolPeer x, y, other("other");
        b.trust(x, true, true);
        b.trust(y, true, false);
        b.trust(other, true, false);
        std::atomic<bool> stop{false};
        std::vector<std::thread> hostile;
        if (r.how == How::floor_with_state) {
            hostile.emplace_back([&] { keep_the_lock(b, x.id, Keep::floor_rate, stop); });
        } else {
            hostile.emplace_back([&] { wait_out_answers(b, x.id, "127.0.0.2", 3500, stop); });
        }
        if (r.how == How::two_identities) {
            hostile.emplace_back([&] { wait_out_answers(b, y.id, "127.0.0.4", 3500, stop); });
            // Both identities have had sessions before the other device begins to wait.
            std::this_thread::sleep_for(std::chrono::milliseconds(5000));
        }
        ASSERT_FALSE(b.events.wait("sync_progress").empty());
        const long long ms = ms_until_synced(b, other, "127.0.0.3", 200, 12000);
        stop = true;
        for (std::thread& t : hostile) t.join();
        std::printf("a waiting device synced %lld ms after it first tried, with a peer that %s\n", ms, r.what);
        EXPECT_GE(ms, 0) << r.what;
        // One turn, and a little for the retries and the session itself.
        EXPECT_LE(ms, b.svc->session_turn_ms + 2500) << r.what;
    }
}

// A device that poked once while another synced and never came back keeps out neither the
// device that just synced nor, while other devices' sessions come and go, anyone else.
TEST(HostilePeer, APokeThatNeverComesBackKeepsOutNotEvenTheDeviceThatJustSynced) {
    Device b("beta");
    ProtocolPeer running("running"), poker("poker");
    for (ProtocolPeer* d : {&running, &poker}) b.trust(*d, true, false);
    auto session = open_as(b, running.id, "127.0.0.2", "{\"cold\":true}");
    ASSERT_TRUE(session);
    EXPECT_FALSE(open_as(b, poker.id, "127.0.0.3", "{\"cold\":true}"));
    session->close();
    ASSERT_FALSE(b.events.wait("synced").empty());
    // New devices sync one after another, each let go in turn.
    std::atomic<bool> stop{false};
    std::thread others([&] {
        while (!stop.load()) {
            ProtocolPeer newcomer("newcomer");
            b.trust(newcomer, true, false);
            sync_as(b, newcomer, "127.0.0.4");
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    });
    // Its claim window is two minutes: well within it, and in a few retries.
    const long long ms = ms_until_synced(b, running, "127.0.0.2", 200, 6000);
    stop = true;
    others.join();
    EXPECT_GE(ms, 0);
    EXPECT_LE(ms, 3000);
}

// A session cut at the limit of a wait for the peer's answer says so, not what failed before.
TEST(HostilePeer, AnAnswerWaitEndIsToldAsSuch) {
    Device b("beta");
    scale_limits(b);
    ProtocolPeer p;
    b.trust(p, false, true);
    auto cur = open_as(b, p.id, "127.0.0.2", "{\"mapping\":true}");
    ASSERT_TRUE(cur);
    // A mapping record that its merge refuses, then no last answer.
    std::uint8_t t = 0;
    std::string payload;
    ASSERT_TRUE(cur->send('M', "not a state") && cur->send('E', ""));
    while (cur->recv(&t, &payload) && t != 'E') {
    }
    const auto synced = b.events.wait("synced");
    ASSERT_FALSE(synced.empty());
    EXPECT_EQ(member(synced[0], "error"), "等待对方处理超过时限，同步已中断");
    EXPECT_EQ(member(synced[0], "ok"), "false");
}

}  // namespace
}  // namespace zavo::input::sync

namespace zavo::input::sync {
namespace {

// The ordinary path: two paired devices with a few hundred learned words each sync their
// dictionaries once, both ways, whole, and say so.
TEST(MiddleRoad, ASmallDictionarySyncsBetweenTwoDevices) {
    Device a("alpha", kSnapshotLimit), b("beta", kSnapshotLimit);
    pair_devices(a, b);
    std::string err;
    ASSERT_TRUE(a.svc->set_peer(b.id(), "{\"userdb\":true}", &err)) << err;
    ASSERT_TRUE(b.svc->set_peer(a.id(), "{\"userdb\":true}", &err)) << err;
    std::string mine = kDictHead, theirs = kDictHead;
    for (int i = 0; i < 300; ++i) {
        mine += "a " + std::to_string(i) + " \t甲" + std::to_string(i) + "\tc=2 d=1 t=" + std::to_string(99000 + i) + "\n";
        theirs += "b " + std::to_string(i) + " \t乙" + std::to_string(i) + "\tc=1 d=1 t=" + std::to_string(99000 + i) + "\n";
    }
    write_text(a.own_dict(), mine);
    write_text(b.own_dict(), theirs);
    for (int round = 0; round < 2; ++round) {
        ASSERT_TRUE(a.svc->sync_now(b.id(), "127.0.0.1", b.port, &err)) << err;
        for (Device* d : {&a, &b}) {
            const auto synced = d->events.wait("synced");
            ASSERT_FALSE(synced.empty());
            EXPECT_EQ(member(synced[0], "ok"), "true") << synced[0];
            EXPECT_EQ(member(synced[0], "error"), "") << synced[0];
            d->events.clear();
        }
    }
    for (Device* d : {&a, &b}) {
        unsigned long long tick = 0;
        const auto dict = read_dict(d->own_dict(), &tick);
        EXPECT_EQ(dict.size(), 600u);
        EXPECT_TRUE(dict.count("a 299 \t甲299") && dict.count("b 0 \t乙0"));
        EXPECT_EQ(tick, 100000u);
    }
}

}  // namespace
}  // namespace zavo::input::sync

namespace zavo::input::sync {
namespace {

// A dictionary of `words` entries under `prefix`, each line about 40 bytes.
std::string many_words(const std::string& prefix, int words) {
    std::string s = kDictHead;
    for (int i = 0; i < words; ++i) {
        s += prefix + " " + std::to_string(i) + " \t词" + prefix + std::to_string(i) + "\tc=1 d=1 t=" +
             std::to_string(99000 + i % 1000) + "\n";
    }
    return s;
}

// A candidate mapping file of `n` lines under `prefix`.
std::string many_mappings(const std::string& prefix, int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += prefix + std::to_string(i) + "\tcandidate" + std::to_string(i) + "\n";
    return s;
}

std::size_t line_count(const std::string& path) {
    std::istringstream in(read_text(path));
    std::size_t n = 0;
    for (std::string l; std::getline(in, l);) n += !l.empty();
    return n;
}

// Syncs `from` with `to` through a link of `bytes_per_second`, again after each end that is not
// ok, until one is; the milliseconds that took, or -1 past `within_ms`.
long long sync_until_ok(Device& from, Device& to, int bytes_per_second, int within_ms) {
    const auto began = std::chrono::steady_clock::now();
    for (;;) {
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began).count();
        if (ms > within_ms) return -1;
        std::string ok;
        {
            PacedLink link(to.port, bytes_per_second);
            std::string err;
            if (!from.svc->sync_now(to.id(), "127.0.0.1", link.port, &err)) return -1;
            const auto synced = from.events.wait("synced");
            ok = synced.empty() ? "<none>" : member(synced[0], "ok");
            from.events.clear();
        }
        if (ok == "true") {
            return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began).count();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
}

// Every entry of `dict` is in the device's dictionary.
bool holds_all(Device& d, const std::string& dict) {
    unsigned long long tick = 0;
    const std::string path = d.dir.file("want.txt");
    write_text(path, dict);
    const auto want = read_dict(path, &tick);
    const auto have = read_dict(d.own_dict(), &tick);
    for (const auto& [key, _] : want) {
        if (!have.count(key)) return false;
    }
    return true;
}

void pair_for_words(Device& a, Device& b) {
    pair_devices(a, b);
    std::string err;
    ASSERT_TRUE(a.svc->set_peer(b.id(), "{\"userdb\":true}", &err)) << err;
    ASSERT_TRUE(b.svc->set_peer(a.id(), "{\"userdb\":true}", &err)) << err;
}

// A first sync longer than a turn, on a slow link, while a third device keeps asking for the
// lock: each session that ends at its turn keeps what it carried, and the next goes on.
TEST(HostilePeer, ALargeSyncOverASlowLinkFinishesWhileAThirdDeviceAsks) {
    enum class Third { only_says_hello, syncs_often };
    struct Row {
        const char* what;
        Third how;
    };
    const Row rows[] = {{"a third device that only says hello", Third::only_says_hello},
                        {"an honest third device that syncs often", Third::syncs_often}};
    for (const Row& r : rows) {
        Device fresh("fresh", kSnapshotLimit), old("old", kSnapshotLimit);
        pair_for_words(fresh, old);
        const std::string theirs = many_words("o", 5000), mine = many_words("n", 20);
        write_text(old.own_dict(), theirs);
        write_text(fresh.own_dict(), mine);
        // About three turns' worth at the link's rate.
        old.svc->session_turn_ms = 1500;
        ProtocolPeer third("third");
        old.trust(third, true, false);
        std::atomic<bool> stop{false};
        std::thread asking([&] {
            while (!stop.load()) {
                if (r.how == Third::syncs_often) {
                    sync_as(old, third, "127.0.0.3");
                } else if (third.connect(old.port, "127.0.0.3") && third.handshake(kSync)) {
                    third.send('H', "{\"cold\":true}");
                }
                third.close();
                std::this_thread::sleep_for(std::chrono::milliseconds(300));
            }
        });
        const long long ms = sync_until_ok(fresh, old, 64 << 10, 60000);
        stop = true;
        asking.join();
        std::printf("%zu bytes synced over a 64 KiB/s link in %lld ms with %s\n", theirs.size(), ms, r.what);
        EXPECT_GE(ms, 0) << r.what;
        EXPECT_TRUE(holds_all(fresh, theirs)) << r.what;
        EXPECT_TRUE(holds_all(old, mine)) << r.what;
    }
}

}  // namespace
}  // namespace zavo::input::sync

namespace zavo::input::sync {
namespace {

// Both sides cut: the exporting side's error names the other's merge cut with its count, and
// its own export's.
TEST(HostilePeer, AnErrorNamesEveryCutOnEitherSide) {
    constexpr std::int64_t kLimit = 64 << 10;
    Device a("alpha", kLimit), b("beta", kLimit);
    pair_for_words(a, b);
    write_text(a.own_dict(), many_words("a", 3000));
    write_text(b.own_dict(), many_words("b", 1700));
    std::string err;
    ASSERT_TRUE(a.svc->sync_now(b.id(), "127.0.0.1", b.port, &err)) << err;
    const auto mine = a.events.wait("synced"), theirs = b.events.wait("synced");
    ASSERT_FALSE(mine.empty());
    ASSERT_FALSE(theirs.empty());
    const std::string error = member(mine[0], "error"), their_error = member(theirs[0], "error");
    const std::size_t at = their_error.find("较旧的 ");
    ASSERT_NE(at, std::string::npos) << their_error;
    const std::string count = std::to_string(std::stoul(their_error.substr(at + std::strlen("较旧的 "))));
    EXPECT_NE(error.find("对方没能写入：本机的词典超出对方能存的大小，" + count + " 个词条对方没有合并"), std::string::npos) << error;
    EXPECT_NE(error.find("本机词典超出能发送的大小"), std::string::npos) << error;
    EXPECT_EQ(member(mine[0], "ok"), "false");
}

}  // namespace
}  // namespace zavo::input::sync

namespace zavo::input::sync {
namespace {

// The ordinary path of a home with three devices, one of them new: its first sync of a few
// megabytes (a dictionary and the user's many candidate mappings) over a slow link ends while the
// third device syncs now and then, though each of its turns carries only part of them, and every
// word and mapping reaches every side.
TEST(MiddleRoad, ANewDeviceSyncsAFewMegabytesOverASlowLinkWhileAThirdSyncs) {
    Device fresh("fresh", kSnapshotLimit), old("old", kSnapshotLimit), third("third", kSnapshotLimit);
    pair_for_words(fresh, old);
    pair_for_words(third, old);
    const std::string theirs = many_words("o", 60000), mine = many_words("n", 300), others = many_words("t", 300);
    write_text(old.own_dict(), theirs);
    write_text(fresh.own_dict(), mine);
    write_text(third.own_dict(), others);
    write_text(old.map_file(), many_mappings("o", 20000));
    old.svc->session_turn_ms = 8000;
    std::atomic<bool> stop{false};
    std::thread syncing([&] {
        while (!stop.load()) {
            std::string err;
            if (third.svc->sync_now(old.id(), "127.0.0.1", old.port, &err)) third.events.wait("synced");
            third.events.clear();
            std::this_thread::sleep_for(std::chrono::milliseconds(1000));
        }
    });
    const long long ms = sync_until_ok(fresh, old, 128 << 10, 200000);
    stop = true;
    syncing.join();
    std::printf("%zu bytes synced to a new device over a 128 KiB/s link in %lld ms while a third device synced\n",
                theirs.size(), ms);
    EXPECT_GE(ms, 0);
    // Once more each, so that what came to the old device from one reaches the other (each in its
    // turn: the devices that waited go first).
    for (auto [from, to] : {std::pair{&third, &old}, std::pair{&fresh, &old}, std::pair{&third, &old}}) {
        EXPECT_GE(sync_until_ok(*from, *to, 16 << 20, 60000), 0);
    }
    for (Device* d : {&fresh, &old, &third}) {
        for (const std::string* words : {&theirs, &mine, &others}) EXPECT_TRUE(holds_all(*d, *words));
        EXPECT_EQ(line_count(d->map_file()), 20000u);
    }
}

}  // namespace
}  // namespace zavo::input::sync

namespace zavo::input::sync {
namespace {

// Two devices turned away while a session runs, both coming back: once it ends, the one turned
// away first goes first.
TEST(HostilePeer, OfTwoWaitersThatCameBackTheOneTurnedAwayFirstGetsTheLock) {
    Device b("beta");
    ProtocolPeer running("running"), first("first"), second("second");
    for (ProtocolPeer* d : {&running, &first, &second}) b.trust(*d, true, false);
    auto session = open_as(b, running.id, "127.0.0.2", "{\"cold\":true}");
    ASSERT_TRUE(session);
    EXPECT_FALSE(open_as(b, first.id, "127.0.0.3", "{\"cold\":true}"));
    EXPECT_FALSE(open_as(b, second.id, "127.0.0.4", "{\"cold\":true}"));
    session->close();
    ASSERT_FALSE(b.events.wait("synced").empty());
    // The next session begins before either comes back; both come back while it runs.
    b.events.clear();
    session = open_as(b, running.id, "127.0.0.2", "{\"cold\":true}");
    ASSERT_TRUE(session);
    EXPECT_FALSE(open_as(b, second.id, "127.0.0.4", "{\"cold\":true}"));
    EXPECT_FALSE(open_as(b, first.id, "127.0.0.3", "{\"cold\":true}"));
    session->close();
    ASSERT_FALSE(b.events.wait("synced").empty());
    EXPECT_NE(sync_as(b, second, "127.0.0.4"), "1");
    EXPECT_EQ(sync_as(b, first, "127.0.0.3"), "1");
    EXPECT_EQ(sync_as(b, second, "127.0.0.4"), "1");
}

// A waiter that came back and then went silent keeps others out for its claim window only, however
// many sessions (here the device's own) end meanwhile.
TEST(HostilePeer, ASilentWaiterStopsKeepingOthersOutWhileSessionsKeepEnding) {
    Device b("beta"), c("gamma");
    pair_devices(b, c);
    b.svc->lock_turn_ms = 1000;
    ProtocolPeer running("running"), silent("silent"), other("other");
    for (ProtocolPeer* d : {&running, &silent, &other}) b.trust(*d, true, false);
    // Turned away, then back while the next session runs: from its end it holds a claim.
    for (int round = 0; round < 2; ++round) {
        auto session = open_as(b, running.id, "127.0.0.2", "{\"cold\":true}");
        ASSERT_TRUE(session);
        EXPECT_FALSE(open_as(b, silent.id, "127.0.0.3", "{\"cold\":true}"));
        session->close();
        ASSERT_FALSE(b.events.wait("synced").empty());
        b.events.clear();
    }
    std::atomic<bool> stop{false};
    std::thread own([&] {
        while (!stop.load()) {
            std::string err;
            b.svc->sync_now(c.id(), "127.0.0.1", c.port, &err);
            std::this_thread::sleep_for(std::chrono::milliseconds(150));
        }
    });
    const long long ms = ms_until_synced(b, other, "127.0.0.4", 200, 8000);
    stop = true;
    own.join();
    EXPECT_GE(ms, 0);
    EXPECT_LE(ms, b.svc->lock_turn_ms + 3000);
}

}  // namespace
}  // namespace zavo::input::sync

namespace zavo::input::sync {
namespace {

// Records of every kind longer than a turn, on a slow link, while another device asks for the
// lock: each goes on from where the last session stopped, one that came whole is merged though
// the session is cut right after, and the new device ends ok.
TEST(HostilePeer, LargeRecordsOfEveryKindFinishOverASlowLinkBesideAnotherDevice) {
    enum class Third { only_says_hello, syncs_often };
    struct Row {
        const char* what;
        int words, mappings;
        Third how;
    };
    const Row rows[] = {{"a dictionary then a large mapping record beside an honest third device", 5000, 5000, Third::syncs_often},
                        {"a large mapping record alone beside a device that says hello", 0, 9000, Third::only_says_hello}};
    for (const Row& r : rows) {
        Device fresh("fresh", kSnapshotLimit), old("old", kSnapshotLimit);
        pair_for_words(fresh, old);
        const std::string theirs = many_words("o", r.words), mine = many_words("n", 20);
        write_text(old.own_dict(), theirs);
        write_text(fresh.own_dict(), mine);
        write_text(old.map_file(), many_mappings("o", r.mappings));
        write_text(fresh.map_file(), many_mappings("n", 20));
        old.svc->session_turn_ms = 1500;
        ProtocolPeer third("third");
        old.trust(third, true, false);
        std::atomic<bool> stop{false};
        std::thread asking([&] {
            while (!stop.load()) {
                if (r.how == Third::syncs_often) {
                    sync_as(old, third, "127.0.0.3");
                } else if (third.connect(old.port, "127.0.0.3") && third.handshake(kSync)) {
                    third.send('H', "{\"cold\":true}");
                }
                third.close();
                std::this_thread::sleep_for(std::chrono::milliseconds(300));
            }
        });
        const long long ms = sync_until_ok(fresh, old, 64 << 10, 90000);
        stop = true;
        asking.join();
        std::printf("%s: ok in %lld ms over a 64 KiB/s link\n", r.what, ms);
        EXPECT_GE(ms, 0) << r.what;
        EXPECT_TRUE(holds_all(fresh, theirs)) << r.what;
        EXPECT_EQ(line_count(fresh.map_file()), std::size_t(r.mappings + 20)) << r.what;
        EXPECT_TRUE(holds_all(old, mine)) << r.what;
    }
}

// Forgotten as its session starts, a device gets nothing more and nothing of it is merged; what
// was kept for it, both ways, goes.
TEST(HostilePeer, ADeviceForgottenAsItsSessionStartsGetsNothingAndLeavesNothing) {
    Device b("beta", kSnapshotLimit);
    // More than the socket buffers take, so that a peer that stops reading leaves it part sent.
    write_text(b.own_dict(), many_words("b", 150000));
    const std::string resume = b.dir.file("zavo_sync/resume");
    ProtocolPeer p;
    const std::string id = device_id_of(p.id.pub);
    const std::string theirs = many_words("p", 4000);
    const std::string spec = snapshot_hash(theirs) + " " + std::to_string(theirs.size()) + " 0";
    const char* opening = "{\"userdb\":true,\"pieces\":true,\"records\":true}";
    std::uint8_t t = 0;
    std::string payload;
    // First a session cut both ways: part of the peer's dictionary kept, part of this device's sent.
    b.trust(p, false, false, true);
    {
        auto s = open_as(b, p.id, "127.0.0.2", opening);
        ASSERT_TRUE(s);
        ASSERT_TRUE(s->send('W', spec) && s->send('w', theirs.substr(0, kPieceBytes)));
    }
    b.events.wait("synced");
    b.events.clear();
    {
        auto s = open_as(b, p.id, "127.0.0.2", opening);
        ASSERT_TRUE(s);
        ASSERT_TRUE(s->send('E', "") && s->recv(&t, &payload));
        EXPECT_EQ(t, 'W');
        EXPECT_TRUE(eventually([&] { return std::filesystem::exists(resume + "/" + id + ".out"); }));
    }
    b.events.wait("synced");
    b.events.clear();
    ASSERT_TRUE(std::filesystem::exists(resume + "/" + id + ".in"));
    ASSERT_TRUE(std::filesystem::exists(resume + "/" + id + ".out"));
    // Forgotten, paired again by the test, and forgotten once its next session has begun.
    ASSERT_TRUE(b.svc->forget(id));
    EXPECT_FALSE(std::filesystem::exists(resume + "/" + id + ".in"));
    EXPECT_FALSE(std::filesystem::exists(resume + "/" + id + ".out"));
    b.trust(p, false, false, true);
    auto s = open_as(b, p.id, "127.0.0.2", opening);
    ASSERT_TRUE(s);
    ASSERT_TRUE(b.svc->forget(id));
    std::set<std::uint8_t> got;
    if (s->send('W', spec)) {
        for (std::size_t at = 0; at < theirs.size() && s->send('w', theirs.substr(at, kPieceBytes)); at += kPieceBytes) {
        }
        if (s->send('E', "")) {
            while (s->recv(&t, &payload)) got.insert(t);
        }
    }
    const auto synced = b.events.wait("synced");
    ASSERT_FALSE(synced.empty());
    EXPECT_EQ(member(synced[0], "ok"), "false");
    EXPECT_TRUE(got.empty()) << got.size();
    EXPECT_FALSE(holds_all(b, many_words("p", 1)));
    EXPECT_FALSE(std::filesystem::exists(sync_dir(b.dir.path()) + "/" + id));
    EXPECT_TRUE(!std::filesystem::exists(resume) || std::filesystem::is_empty(resume));
}

// With the record of what peers taught found damaged, the peer's entries are merged all the same:
// the peer is told so (its session ends ok), and this device names the damage, not a failed merge.
TEST(HostilePeer, ADamagedRecordOfWhatPeersTaughtIsToldAsMerged) {
    Device a("alpha", kSnapshotLimit), b("beta", kSnapshotLimit);
    pair_for_words(a, b);
    write_text(a.own_dict(), many_words("a", 50));
    write_text(b.own_dict(), many_words("b", 50));
    write_text(b.dir.file("zavo_sync/rime_ice.peer_taught"), "zavo-peer-taught 2 0 0 0 9\nshort");
    std::string err;
    ASSERT_TRUE(a.svc->sync_now(b.id(), "127.0.0.1", b.port, &err)) << err;
    const auto mine = a.events.wait("synced"), theirs = b.events.wait("synced");
    ASSERT_FALSE(mine.empty());
    ASSERT_FALSE(theirs.empty());
    EXPECT_EQ(member(mine[0], "ok"), "true") << mine[0];
    EXPECT_EQ(member(theirs[0], "error"), "本机记录其他设备同步来的词条的文件已损坏，已重新记录");
    EXPECT_TRUE(holds_all(b, many_words("a", 50)));
}

// A folder where the dictionary's merge keeps a file (the record of when the user last used what
// merges stamp, the peer's staged snapshot): set aside with what it holds, and the session ends ok.
TEST(HostilePeer, AFolderInPlaceOfADictionaryFileIsSetAsideAndTheSessionEndsOk) {
    for (const bool staged : {false, true}) {
        Device a("alpha", kSnapshotLimit), b("beta", kSnapshotLimit);
        pair_for_words(a, b);
        write_text(a.own_dict(), many_words("a", 50));
        write_text(b.own_dict(), many_words("b", 50));
        const std::string path = staged ? sync_dir(b.dir.path()) + "/" + a.id() + "/rime_ice.userdb.txt"
                                        : b.dir.file("zavo_sync/rime_ice.own_use");
        write_text(path + "/kept.txt", "kept");
        std::string err;
        ASSERT_TRUE(a.svc->sync_now(b.id(), "127.0.0.1", b.port, &err)) << err;
        const auto mine = a.events.wait("synced"), theirs = b.events.wait("synced");
        ASSERT_FALSE(mine.empty());
        ASSERT_FALSE(theirs.empty());
        EXPECT_EQ(member(mine[0], "ok"), "true") << staged << mine[0];
        EXPECT_EQ(member(theirs[0], "ok"), "true") << staged << theirs[0];
        EXPECT_TRUE(holds_all(b, many_words("a", 50))) << staged;
        EXPECT_FALSE(std::filesystem::is_directory(path)) << staged;
        std::string aside;
        for (const auto& f : std::filesystem::directory_iterator(std::filesystem::path(path).parent_path())) {
            if (f.path().filename().string().rfind(std::filesystem::path(path).filename().string() + ".set-aside-", 0) == 0) aside = f.path();
        }
        EXPECT_EQ(read_text(aside + "/kept.txt"), "kept") << staged;
    }
}

}  // namespace
}  // namespace zavo::input::sync

#include "core/sync/session.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <filesystem>
#include <optional>

#include "core/services/json/flat_json.h"
#include "core/sync/crypto.h"
#include "core/sync/habits.h"
#include "core/sync/mapping_sync.h"

namespace zavo::input::sync {

namespace {

namespace json = zavo::input::json;

// A legitimate peer sends at most six records before 'E'; more is a peer stalling the session.
constexpr int kMaxTransferRecords = 16;

constexpr char kTooLarge[] = "对方发来的数据过大";

// One received payload: in memory, or, when large, in an unlinked file of the spool folder
// until its merge reads it back.
class Payload {
public:
    Payload() = default;
    Payload(const Payload&) = delete;
    Payload& operator=(const Payload&) = delete;
    ~Payload() { drop(); }

    void put(std::string&& text, std::size_t cap, const std::string& spool_dir) {
        drop();
        if (text.size() > cap) {
            too_large = true;
            return;
        }
        too_large = false;
        if (text.size() > kSpoolThreshold && !spool_dir.empty()) {
            fd_ = open_spool(spool_dir);
            if (fd_ >= 0 && write_all(fd_, text)) {
                size_ = text.size();
                std::string().swap(text);
                return;
            }
            drop();
        }
        mem_ = std::move(text);
    }
    // The payload, read back from its file when it was spooled.
    bool take(std::string* out) {
        if (fd_ < 0) {
            *out = std::move(mem_);
            return true;
        }
        out->assign(size_, '\0');
        std::size_t done = 0;
        while (done < size_) {
            ssize_t r = ::pread(fd_, out->data() + done, size_ - done, off_t(done));
            if (r < 0 && errno == EINTR) continue;
            if (r <= 0) return false;
            done += std::size_t(r);
        }
        drop();
        return true;
    }

    bool too_large = false;

private:
    static int open_spool(const std::string& dir) {
        std::error_code ec;
        std::filesystem::create_directories(dir, ec);
        int fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
        if (fd >= 0) return fd;
        std::string tmpl = dir + "/spool-XXXXXX";
        fd = ::mkostemp(tmpl.data(), O_CLOEXEC);
        if (fd >= 0) ::unlink(tmpl.c_str());
        return fd;
    }
    static bool write_all(int fd, const std::string& text) {
        std::size_t done = 0;
        while (done < text.size()) {
            ssize_t r = ::write(fd, text.data() + done, text.size() - done);
            if (r < 0 && errno == EINTR) continue;
            if (r <= 0) return false;
            done += std::size_t(r);
        }
        return true;
    }
    void drop() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
        size_ = 0;
        std::string().swap(mem_);
    }

    std::string mem_;
    int fd_ = -1;
    std::size_t size_ = 0;
};

struct Incoming {
    bool has_userdb = false, userdb_same = false, has_config = false, has_cold = false,
         has_recent = false, has_mapping = false;
    Payload userdb, config, cold, recent, mapping;
    bool oversize = false;  // the session's byte budget ran out
};

// This side's own work: no limit on the peer counts it.
struct OwnWork {
    explicit OwnWork(Stream& s) : stream(s) { stream.own_work(true); }
    ~OwnWork() { stream.own_work(false); }
    OwnWork(const OwnWork&) = delete;
    OwnWork& operator=(const OwnWork&) = delete;
    Stream& stream;
};

SessionResult& fail(SessionResult& r, const std::string& message) {
    r.ok = false;
    if (r.error.empty()) r.error = message;
    return r;
}

// A broken connection that one of this side's limits ended is told by that limit, in place of
// whatever failed earlier in the session: that is what ended it.
SessionResult& fail_broken(SessionResult& r, const SecureChannel& ch, const char* otherwise) {
    const char* limit = nullptr;
    switch (ch.stream.limit_hit()) {
        case StreamLimit::idle: limit = "对方超过空闲时限没有响应，同步已中断"; break;
        case StreamLimit::answer: limit = "等待对方处理超过时限，同步已中断"; break;
        case StreamLimit::pace: limit = "传输速度低于同步的最低速度，同步已中断"; break;
        case StreamLimit::deadline: limit = "同步超过了时限，已中断"; break;
        case StreamLimit::turn: limit = "这次同步的时间已到，先让等待的设备同步，其余的下次继续"; break;
        case StreamLimit::none: break;
    }
    if (limit == nullptr) return fail(r, otherwise);
    r.ok = false;
    r.error = limit;
    return r;
}

std::string prepare_json(const SessionPrefs& p) {
    auto b = [](bool v) { return v ? "true" : "false"; };
    std::string s = "{\"userdb\":";
    s += b(p.userdb);
    s += ",\"cold\":";
    s += b(p.cold);
    s += ",\"recent\":";
    s += b(p.recent);
    s += ",\"mapping\":";
    s += b(p.mapping);
    s += ",\"host\":";
    s += b(p.host);
    s += ",\"config\":";
    s += b(p.config);
    s += ",\"port\":" + std::to_string(p.port);
    s += ",\"have\":" + json::quote(p.have);
    if (!p.hostname.empty()) s += ",\"hostname\":" + json::quote(p.hostname);
    s += "}";
    return s;
}

// Every frame is read against what is left of the session's budget, so a peer cannot make this
// side hold more than kMaxSessionBytes; at most one record is in memory at a time.
bool receive_all(SecureChannel& ch, Incoming* in, const std::string& spool_dir) {
    std::size_t received = 0;
    const std::uint32_t saved_max = ch.max_frame;
    for (int n = 0; n <= kMaxTransferRecords; ++n) {
        std::uint8_t type = 0;
        std::string payload;
        ch.max_frame = std::uint32_t(std::min<std::size_t>(saved_max, kMaxSessionBytes - received));
        const bool got = ch.recv(&type, &payload);
        ch.max_frame = saved_max;
        if (!got) {
            in->oversize = ch.oversize;
            return false;
        }
        received += payload.size() + 17;
        switch (type) {
            case 'E': return true;
            case 'U': in->has_userdb = true; in->userdb.put(std::move(payload), kMaxFrame, spool_dir); break;
            case 'u': in->userdb_same = true; break;
            case 'C':
                in->has_config = true;
                in->config.put(std::move(payload), kMaxConfigPayloadBytes, spool_dir);
                break;
            case 'B':
                in->has_cold = true;
                in->cold.put(std::move(payload), kMaxColdPayloadBytes, spool_dir);
                break;
            case 'R':
                in->has_recent = true;
                in->recent.put(std::move(payload), kMaxRecentPayloadBytes, spool_dir);
                break;
            case 'M':
                in->has_mapping = true;
                in->mapping.put(std::move(payload), kMaxMappingPayloadBytes, spool_dir);
                break;
            default: return false;
        }
    }
    return false;
}

// The payload for its merge, or false with the message when it was refused or lost.
bool take_payload(Payload& p, std::string* out, std::string* msg) {
    if (p.too_large) {
        *msg = kTooLarge;
        return false;
    }
    if (!p.take(out)) {
        *msg = "读不回暂存的同步数据";
        return false;
    }
    return true;
}

// The newest stamp or version here after a merge. What this device took from the peer, the
// peer has seen too (its stamps are bounded to now, its versions to a step above ours): a later
// removal of it from that peer then counts at once, instead of only after this device has sent
// it back. 0 when the export fails.
std::int64_t taken_top(Host& host, bool (Host::*fn)(std::string*, std::string*),
                       std::int64_t (*top)(const std::string&)) {
    std::string text, error;
    return (host.*fn)(&text, &error) ? top(text) : 0;
}

}  // namespace

std::string snapshot_hash(const std::string& text) { return to_hex(blake2b(text, 32)); }

SessionResult run_session(SecureChannel& ch, bool initiator, Host& host, const std::string& peer_id,
                          const SessionPrefs& prefs) {
    SessionResult r;
    r.have = prefs.have;
    auto progress = [&](const char* stage) {
        if (prefs.progress) prefs.progress(stage);
    };

    // Prepare.
    const std::string hello = prepare_json(prefs);
    std::uint8_t type = 0;
    std::string payload;
    bool exchanged = initiator ? ch.send('H', hello) && ch.recv(&type, &payload)
                               : ch.recv(&type, &payload) && ch.send('H', hello);
    if (!exchanged) return fail_broken(r, ch, "连接中断");
    if (type == 'Z') {
        r.busy = true;
        return fail(r, payload.empty() ? "对方正在和别的设备同步，请稍后再试" : payload);
    }
    if (type == 'X') {
        r.unpaired = true;
        return fail(r, payload.empty() ? "对方已解除配对" : payload);
    }
    if (type != 'H') return fail(r, "对方的消息不对");
    json::Object obj;
    if (!json::parse_flat_object(payload, &obj, nullptr)) return fail(r, "对方的消息不对");
    bool p_userdb = false, p_cold = false, p_recent = false, p_mapping = false, p_host = false,
         p_config = false;
    std::string p_have;
    for (const auto& [k, v] : obj) {
        if (v.kind == 1) {
            if (k == "userdb") p_userdb = v.boolean;
            else if (k == "cold") p_cold = v.boolean;
            else if (k == "recent") p_recent = v.boolean;
            else if (k == "mapping") p_mapping = v.boolean;
            else if (k == "host") p_host = v.boolean;
            else if (k == "config") p_config = v.boolean;
        } else if (v.kind == 2 && k == "port") {
            if (v.number > 0 && v.number <= 65535) r.port = static_cast<std::int32_t>(v.number);
        } else if (v.kind == 3) {
            if (k == "have") p_have = v.text;
            else if (k == "hostname") r.hostname = v.text;
        }
    }

    // Agreement.
    const bool do_userdb = prefs.userdb && p_userdb;
    const bool do_cold = prefs.cold && p_cold;
    const bool do_recent = prefs.recent && p_recent;
    const bool do_mapping = prefs.mapping && p_mapping;
    const bool send_config = prefs.host && !p_host && prefs.config;
    const bool accept_config = p_host && !prefs.host && p_config;
    if (prefs.host == p_host) r.note = "两台设备的主机设置对不上，没有同步配置，请重新配对";

    // Exports, this side's own work: the responder makes them once it has the initiator's
    // records, so that the initiator, having written, waits on its answer and not on a stalled
    // write.
    // Cleared before each host call, so that a failure never shows an earlier call's text.
    // The first failure stops the exports after it.
    std::string userdb, cold, recent, mapping, msg;
    // What an export that went out in part left out: the session is not a success.
    std::string left_out;
    bool have_userdb = false, have_cold = false, have_recent = false, have_mapping = false;
    auto export_one = [&](bool wanted, bool (Host::*fn)(std::string*, std::string*),
                          std::string* out, const char* failure) {
        if (!wanted || !r.error.empty()) return false;
        msg.clear();
        if ((host.*fn)(out, &msg)) {
            if (fn == &Host::export_userdb) left_out = msg;
            return true;
        }
        r.error = failure + msg;
        return false;
    };
    auto export_all = [&] {
        OwnWork work(ch.stream);
        have_userdb = export_one(do_userdb, &Host::export_userdb, &userdb, "导出词典失败：");
        have_cold = export_one(do_cold, &Host::export_cold, &cold, "导出小黑屋失败：");
        have_recent = export_one(do_recent, &Host::export_recent, &recent, "导出最近用词失败：");
        have_mapping = export_one(do_mapping, &Host::export_mapping, &mapping, "导出候选映射失败：");
        if (have_cold) r.seen.cold_ms = cold_state_top(cold);
        if (have_mapping) r.seen.mapping_version = mapping_top_version(mapping);
        return true;
    };

    auto send_all = [&]() {
        if (have_userdb && !userdb.empty()) {
            if (!p_have.empty() && p_have == snapshot_hash(userdb)) {
                if (!ch.send('u', "")) return false;
            } else {
                if (!ch.send('U', userdb)) return false;
                r.userdb_sent = true;
            }
        }
        if (have_cold && !cold.empty()) {
            if (!ch.send('B', cold)) return false;
            r.cold_sent = true;
        }
        if (have_recent && !recent.empty()) {
            if (!ch.send('R', recent)) return false;
            r.recent_sent = true;
        }
        if (have_mapping) {
            if (!ch.send('M', mapping)) return false;
            r.mapping_sent = true;
        }
        if (send_config) {
            if (!ch.send('C', host.export_config())) return false;
            r.config_sent = true;
        }
        // Sent: the merges that follow each hold a large record of their own.
        for (std::string* sent : {&userdb, &cold, &recent, &mapping}) std::string().swap(*sent);
        return ch.send('E', "");
    };

    // Transfer.
    progress("prepare");
    if (initiator) export_all();
    progress("transfer");
    Incoming in;
    bool moved = initiator ? send_all() && receive_all(ch, &in, prefs.spool_dir)
                           : receive_all(ch, &in, prefs.spool_dir) && export_all() && send_all();
    if (!moved) {
        return in.oversize ? fail(r, "对方发来的数据超过一次同步的上限") : fail_broken(r, ch, "传输数据时连接中断");
    }

    // Merge.
    if (in.has_userdb || in.has_config || in.has_cold || in.has_recent || in.has_mapping) {
        progress("merge");
    }
    bool all_written = r.error.empty();
    std::string text;
    std::optional<OwnWork> merging(std::in_place, ch.stream);
    if (do_userdb && in.has_userdb) {
        msg.clear();
        if (take_payload(in.userdb, &text, &msg) && host.import_userdb(peer_id, text, &msg)) {
            r.userdb_received = true;
            r.have = snapshot_hash(text);
        } else {
            r.error = "合并词典失败：" + msg;
            all_written = false;
        }
        std::string().swap(text);
    }
    if (do_cold && in.has_cold) {
        msg.clear();
        if (take_payload(in.cold, &text, &msg) && host.import_cold(peer_id, text, &msg)) {
            r.cold_received = true;
            r.seen.cold_ms = std::max(r.seen.cold_ms, taken_top(host, &Host::export_cold, cold_state_top));
        } else {
            all_written = false;
            if (r.error.empty()) r.error = "合并小黑屋失败：" + msg;
        }
        std::string().swap(text);
    }
    if (do_recent && in.has_recent) {
        msg.clear();
        if (take_payload(in.recent, &text, &msg) && host.import_recent(text, &msg)) {
            r.recent_received = true;
        } else {
            all_written = false;
            if (r.error.empty()) r.error = "合并最近用词失败：" + msg;
        }
        std::string().swap(text);
    }
    if (have_mapping) {
        msg.clear();
        if (in.has_mapping && take_payload(in.mapping, &text, &msg) &&
            host.import_mapping(peer_id, text, &msg)) {
            r.mapping_received = true;
            r.seen.mapping_version =
                std::max(r.seen.mapping_version, taken_top(host, &Host::export_mapping, mapping_top_version));
        } else {
            all_written = false;
            if (r.error.empty()) {
                r.error = in.has_mapping ? "合并候选映射失败：" + msg : "对方未发送候选映射";
            }
        }
        std::string().swap(text);
    }
    if (accept_config && in.has_config) {
        std::string applied;
        msg.clear();
        if (take_payload(in.config, &text, &msg) && host.import_config(text, &applied, &msg)) {
            r.config_received = true;
            r.config_applied = applied.empty() ? "[]" : applied;
        } else {
            r.error = "导入配置失败：" + msg;
            all_written = false;
        }
        std::string().swap(text);
    }

    merging.reset();

    // Wait.
    progress("wait");
    const std::string mine = all_written ? "1" : "0";
    type = 0;
    payload.clear();
    exchanged = initiator ? ch.send('D', mine) && ch.recv(&type, &payload)
                          : ch.recv(&type, &payload) && ch.send('D', mine);
    if (!exchanged) return fail_broken(r, ch, "等待对方确认时连接中断");
    if (type != 'D') return fail(r, "对方的消息不对");
    if (all_written && payload != "1") {
        r.error = "对方没能写入";
        all_written = false;
    }
    r.written = all_written;
    r.ok = all_written && left_out.empty();
    if (r.error.empty()) r.error = left_out;
    return r;
}

}  // namespace zavo::input::sync

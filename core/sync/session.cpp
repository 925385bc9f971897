#include "core/sync/session.h"

#include <cmath>

#include "core/services/json/flat_json.h"
#include "core/sync/crypto.h"

namespace zavo::input::sync {

namespace {

namespace json = zavo::input::json;

// A legitimate peer sends at most six records before 'E'; more is a peer stalling the session.
constexpr int kMaxTransferRecords = 16;

struct Incoming {
    bool has_userdb = false, userdb_same = false, has_config = false, has_cold = false,
         has_recent = false, has_mapping = false;
    std::string userdb, config, cold, recent, mapping;
};

SessionResult& fail(SessionResult& r, const std::string& message) {
    r.ok = false;
    if (r.error.empty()) r.error = message;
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

bool receive_all(SecureChannel& ch, Incoming* in) {
    for (int n = 0; n <= kMaxTransferRecords; ++n) {
        std::uint8_t type = 0;
        std::string payload;
        if (!ch.recv(&type, &payload)) return false;
        switch (type) {
            case 'E': return true;
            case 'U': in->has_userdb = true; in->userdb = std::move(payload); break;
            case 'u': in->userdb_same = true; break;
            case 'C': in->has_config = true; in->config = std::move(payload); break;
            case 'B': in->has_cold = true; in->cold = std::move(payload); break;
            case 'R': in->has_recent = true; in->recent = std::move(payload); break;
            case 'M': in->has_mapping = true; in->mapping = std::move(payload); break;
            default: return false;
        }
    }
    return false;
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
    if (!exchanged) return fail(r, "连接中断");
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

    // Exports.
    progress("prepare");
    // Cleared before each host call, so that a failure never shows an earlier call's text.
    // The first failure stops the exports after it.
    std::string userdb, cold, recent, mapping, msg;
    auto export_one = [&](bool wanted, bool (Host::*fn)(std::string*, std::string*),
                          std::string* out, const char* failure) {
        if (!wanted || !r.error.empty()) return false;
        msg.clear();
        if ((host.*fn)(out, &msg)) return true;
        r.error = failure + msg;
        return false;
    };
    const bool have_userdb =
        export_one(do_userdb, &Host::export_userdb, &userdb, "导出词典失败：");
    const bool have_cold = export_one(do_cold, &Host::export_cold, &cold, "导出小黑屋失败：");
    const bool have_recent =
        export_one(do_recent, &Host::export_recent, &recent, "导出最近用词失败：");
    const bool have_mapping =
        export_one(do_mapping, &Host::export_mapping, &mapping, "导出候选映射失败：");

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
        return ch.send('E', "");
    };

    // Transfer.
    progress("transfer");
    Incoming in;
    bool moved = initiator ? send_all() && receive_all(ch, &in) : receive_all(ch, &in) && send_all();
    if (!moved) return fail(r, "传输数据时连接中断");

    // Merge.
    if (in.has_userdb || in.has_config || in.has_cold || in.has_recent || in.has_mapping) {
        progress("merge");
    }
    bool all_written = r.error.empty();
    if (do_userdb && in.has_userdb) {
        const std::string hash = snapshot_hash(in.userdb);
        msg.clear();
        if (host.import_userdb(peer_id, in.userdb, &msg)) {
            r.userdb_received = true;
            r.have = hash;
        } else {
            r.error = "合并词典失败：" + msg;
            all_written = false;
        }
    }
    if (do_cold && in.has_cold) {
        msg.clear();
        if (host.import_cold(in.cold, &msg)) {
            r.cold_received = true;
        } else {
            all_written = false;
            if (r.error.empty()) r.error = "合并小黑屋失败：" + msg;
        }
    }
    if (do_recent && in.has_recent) {
        msg.clear();
        if (host.import_recent(in.recent, &msg)) {
            r.recent_received = true;
        } else {
            all_written = false;
            if (r.error.empty()) r.error = "合并最近用词失败：" + msg;
        }
    }
    if (have_mapping) {
        msg.clear();
        if (in.has_mapping && host.import_mapping(in.mapping, &msg)) {
            r.mapping_received = true;
        } else {
            all_written = false;
            if (r.error.empty()) {
                r.error = in.has_mapping ? "合并候选映射失败：" + msg : "对方未发送候选映射";
            }
        }
    }
    if (accept_config && in.has_config) {
        std::string applied;
        msg.clear();
        if (host.import_config(in.config, &applied, &msg)) {
            r.config_received = true;
            r.config_applied = applied.empty() ? "[]" : applied;
        } else {
            r.error = "导入配置失败：" + msg;
            all_written = false;
        }
    }

    // Wait.
    progress("wait");
    const std::string mine = all_written ? "1" : "0";
    type = 0;
    payload.clear();
    exchanged = initiator ? ch.send('D', mine) && ch.recv(&type, &payload)
                          : ch.recv(&type, &payload) && ch.send('D', mine);
    if (!exchanged) return fail(r, "等待对方确认时连接中断");
    if (type != 'D') return fail(r, "对方的消息不对");
    if (all_written && payload != "1") {
        r.error = "对方没能写入";
        all_written = false;
    }
    r.ok = all_written;
    return r;
}

}  // namespace zavo::input::sync

#include "core/sync/session.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string_view>

#include "core/services/json/flat_json.h"
#include "core/sync/crypto.h"
#include "core/sync/habits.h"
#include "core/sync/mapping_sync.h"
#include "core/sync/atomic_file.h"
#include "core/sync/userdb_snapshot.h"

namespace zavo::input::sync {

namespace {

namespace json = zavo::input::json;

// A legitimate peer sends at most six records before 'E'; more is a peer stalling the session.
constexpr int kMaxTransferRecords = 16;

constexpr char kTooLarge[] = "对方发来的数据过大";

bool write_all(int fd, std::string_view text) {
    std::size_t done = 0;
    while (done < text.size()) {
        ssize_t r = ::write(fd, text.data() + done, text.size() - done);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        done += std::size_t(r);
    }
    return true;
}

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

// A dictionary record in pieces, kept in "<dir>/<peer>.in" (while it arrives) and
// "<dir>/<peer>.out" (while it is sent): a line naming the whole record, its digest and size,
// then its bytes, all of them or those received so far.
constexpr char kResumeMagic[] = "zavo-resume";

std::string resume_path(const std::string& dir, const std::string& peer_id, const char* ext) {
    if (dir.empty() || !valid_name(peer_id)) return {};
    return dir + "/" + peer_id + ext;
}

struct ResumeHead {
    std::string hash;
    std::uint64_t size = 0;
    std::uint64_t have = 0;  // bytes of the record in the file
    std::size_t head_bytes = 0;
};

std::string head_line(const std::string& hash, std::uint64_t size) {
    return std::string(kResumeMagic) + " 1 " + hash + " " + std::to_string(size) + "\n";
}

// "<hash> <size>" or "<hash> <size> <from>": a digest of 64 hex digits and a size a record may have.
bool parse_spec(const std::string& text, std::string* hash, std::uint64_t* size, std::uint64_t* from) {
    std::istringstream in(text);
    std::string extra;
    if (!(in >> *hash >> *size)) return false;
    if (from && !(in >> *from)) return false;
    if (in >> extra) return false;
    if (hash->size() != 64 || hash->find_first_not_of("0123456789abcdef") != std::string::npos) return false;
    return *size > 0 && *size <= kMaxFrame && (!from || *from < *size);
}

// A file that names a record and holds no more of it than that; false otherwise.
bool read_head(const std::string& path, ResumeHead* out) {
    if (path.empty()) return false;
    std::ifstream f(path, std::ios::binary);
    std::string line;
    if (!f || !std::getline(f, line) || line.rfind(std::string(kResumeMagic) + " 1 ", 0) != 0) return false;
    if (!parse_spec(line.substr(sizeof kResumeMagic + 2), &out->hash, &out->size, nullptr)) return false;
    std::error_code ec;
    const std::uintmax_t bytes = std::filesystem::file_size(path, ec);
    out->head_bytes = line.size() + 1;
    if (ec || bytes < out->head_bytes || bytes - out->head_bytes > out->size) return false;
    out->have = bytes - out->head_bytes;
    return true;
}

// The record's bytes after its line, when they are all there and are what the line names.
bool read_body(const std::string& path, const ResumeHead& head, std::string* out) {
    std::ifstream f(path, std::ios::binary);
    f.seekg(std::streamoff(head.head_bytes));
    out->assign(std::size_t(head.size), '\0');
    return f.read(out->data(), std::streamsize(head.size)) && snapshot_hash(*out) == head.hash;
}

// The receiving side: the pieces of the record go to its file as they arrive; a session that
// ends midway leaves them there, and the next one goes on from where the file ends, when the
// peer names the same record. A record whose bytes are not what its digest says is dropped.
class PieceIn {
public:
    PieceIn(const std::string& dir, const std::string& peer_id) : path_(resume_path(dir, peer_id, ".in")) {}
    ~PieceIn() { close(); }
    PieceIn(const PieceIn&) = delete;
    PieceIn& operator=(const PieceIn&) = delete;

    // "hash:have" for the peer's opening when part of a record is kept, else empty.
    std::string kept() const {
        ResumeHead h;
        if (!read_head(path_, &h) || h.have == 0) return {};
        return h.hash + ":" + std::to_string(h.have);
    }
    bool begin(const std::string& spec, std::string* error) {
        std::uint64_t from = 0;
        if (path_.empty() || fd_ >= 0 || !parse_spec(spec, &hash_, &size_, &from)) {
            *error = "对方的消息不对";
            return false;
        }
        ResumeHead h;
        if (from > 0 && (!read_head(path_, &h) || h.hash != hash_ || h.size != size_ || h.have != from)) {
            std::filesystem::remove(path_);
            *error = "对方续传的位置和本机收到的不符，下次同步从头传";
            return false;
        }
        std::error_code ec;
        std::filesystem::create_directories(std::filesystem::path(path_).parent_path(), ec);
        fd_ = ::open(path_.c_str(), O_WRONLY | O_CLOEXEC | (from == 0 ? O_CREAT | O_TRUNC : O_APPEND), 0600);
        if (fd_ < 0 || (from == 0 && !write_all(fd_, head_line(hash_, size_)))) {
            *error = "写不进同步目录";
            return false;
        }
        have_ = from;
        return true;
    }
    // The whole record in `whole` once its last piece came; empty until then.
    bool add(const std::string& piece, std::string* whole, std::string* error) {
        if (fd_ < 0 || piece.empty() || piece.size() > kPieceBytes || have_ + piece.size() > size_) {
            *error = "对方的消息不对";
            return false;
        }
        if (!write_all(fd_, piece)) {
            *error = "写不进同步目录";
            return false;
        }
        have_ += piece.size();
        if (have_ < size_) return true;
        close();
        ResumeHead h;
        const bool whole_ok = read_head(path_, &h) && h.have == size_ && read_body(path_, h, whole);
        std::filesystem::remove(path_);
        if (!whole_ok) {
            whole->clear();
            *error = "续传的词典数据和对方说的不符，下次同步从头传";
            return false;
        }
        return true;
    }

private:
    void close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }
    std::string path_, hash_;
    std::uint64_t size_ = 0, have_ = 0;
    int fd_ = -1;
};

// The sending side: where the pieces of `record` begin. When the peer keeps part of a record
// this side sent before, that record goes on from there, whether it is `record` or the copy
// kept of it; otherwise `record` goes whole and a copy of it is kept until its last piece went.
std::uint64_t pieces_from(const std::string& dir, const std::string& peer_id, const std::string& peer_keeps,
                          const std::string& hash, std::string* record) {
    const std::string path = resume_path(dir, peer_id, ".out");
    if (path.empty()) return 0;
    const std::size_t colon = peer_keeps.find(':');
    std::string kept_hash;
    std::uint64_t size = 0, have = 0;
    const bool keeps = colon != std::string::npos &&
                       parse_spec(peer_keeps.substr(0, colon) + " " + std::to_string(kMaxFrame) + " " + peer_keeps.substr(colon + 1),
                                  &kept_hash, &size, &have);
    ResumeHead h;
    const bool copy = read_head(path, &h) && h.have == h.size;
    if (keeps && copy && h.hash == kept_hash && kept_hash != hash && have < h.size) {
        std::string older;
        if (read_body(path, h, &older)) {
            *record = std::move(older);
            return have;
        }
    }
    if (!copy || h.hash != hash) {
        std::error_code ec;
        std::filesystem::create_directories(dir, ec);
        if (!write_file_atomic(path, head_line(hash, record->size()) + *record, true)) return 0;
    }
    return keeps && kept_hash == hash && have < record->size() ? have : 0;
}

struct Incoming {
    bool has_userdb = false, userdb_same = false, has_config = false, has_cold = false,
         has_recent = false, has_mapping = false;
    Payload userdb, config, cold, recent, mapping;
    bool oversize = false;  // the session's byte budget ran out
    std::string error;      // why a record in pieces was refused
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

std::string prepare_json(const SessionPrefs& p, const std::string& resume) {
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
    // Takes a large dictionary record in pieces, and keeps what it has of one (`resume`).
    if (!p.resume_dir.empty()) s += ",\"pieces\":true";
    if (!resume.empty()) s += ",\"resume\":" + json::quote(resume);
    if (!p.hostname.empty()) s += ",\"hostname\":" + json::quote(p.hostname);
    s += "}";
    return s;
}

// Every frame is read against what is left of the session's budget, so a peer cannot make this
// side hold more than kMaxSessionBytes; at most one record is in memory at a time.
bool receive_all(SecureChannel& ch, Incoming* in, const std::string& spool_dir, PieceIn& pieces) {
    std::size_t received = 0;
    std::string whole;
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
            // A dictionary record in pieces: its digest, size and where they begin, then each
            // piece, none of which counts as a record.
            case 'W':
                if (!pieces.begin(payload, &in->error)) return false;
                break;
            case 'w':
                --n;
                if (!pieces.add(payload, &whole, &in->error)) return false;
                if (!whole.empty()) {
                    in->has_userdb = true;
                    in->userdb.put(std::move(whole), kMaxFrame, spool_dir);
                    whole.clear();
                }
                break;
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

void forget_resume_out(const std::string& dir, const std::string& peer_id) {
    std::error_code ec;
    if (const std::string path = resume_path(dir, peer_id, ".out"); !path.empty()) std::filesystem::remove(path, ec);
}

}  // namespace

void forget_resume(const std::string& dir, const std::string& peer_id) {
    std::error_code ec;
    for (const char* ext : {".in", ".out"}) {
        if (const std::string path = resume_path(dir, peer_id, ext); !path.empty()) std::filesystem::remove(path, ec);
    }
}

std::string snapshot_hash(const std::string& text) { return to_hex(blake2b(text, 32)); }

SessionResult run_session(SecureChannel& ch, bool initiator, Host& host, const std::string& peer_id,
                          const SessionPrefs& prefs) {
    SessionResult r;
    r.have = prefs.have;
    auto progress = [&](const char* stage) {
        if (prefs.progress) prefs.progress(stage);
    };

    // Prepare.
    PieceIn pieces(prefs.resume_dir, peer_id);
    const std::string hello = prepare_json(prefs, pieces.kept());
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
         p_config = false, p_pieces = false;
    std::string p_have, p_keeps;
    for (const auto& [k, v] : obj) {
        if (v.kind == 1) {
            if (k == "userdb") p_userdb = v.boolean;
            else if (k == "cold") p_cold = v.boolean;
            else if (k == "recent") p_recent = v.boolean;
            else if (k == "mapping") p_mapping = v.boolean;
            else if (k == "host") p_host = v.boolean;
            else if (k == "config") p_config = v.boolean;
            else if (k == "pieces") p_pieces = v.boolean;
        } else if (v.kind == 2 && k == "port") {
            if (v.number > 0 && v.number <= 65535) r.port = static_cast<std::int32_t>(v.number);
        } else if (v.kind == 3) {
            if (k == "have") p_have = v.text;
            else if (k == "resume") p_keeps = v.text;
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
            const std::string hash = snapshot_hash(userdb);
            if (!p_have.empty() && p_have == hash) {
                if (!ch.send('u', "")) return false;
            } else if (p_pieces && !prefs.resume_dir.empty() && userdb.size() > kPieceBytes) {
                const std::uint64_t from = pieces_from(prefs.resume_dir, peer_id, p_keeps, hash, &userdb);
                const std::string sent_hash = from > 0 ? snapshot_hash(userdb) : hash;
                if (!ch.send('W', sent_hash + " " + std::to_string(userdb.size()) + " " + std::to_string(from))) {
                    return false;
                }
                for (std::size_t at = std::size_t(from); at < userdb.size(); at += kPieceBytes) {
                    if (!ch.send('w', userdb.substr(at, kPieceBytes))) return false;
                }
                forget_resume_out(prefs.resume_dir, peer_id);
                r.userdb_sent = true;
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
    bool moved = initiator ? send_all() && receive_all(ch, &in, prefs.spool_dir, pieces)
                           : receive_all(ch, &in, prefs.spool_dir, pieces) && export_all() && send_all();
    if (!moved) {
        if (!in.error.empty()) return fail(r, in.error);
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
    // Not written: "0", and the count when the dictionary merge left entries out.
    std::string mine = all_written ? "1" : "0";
    if (!all_written && do_userdb && in.has_userdb && host.import_left_out() > 0) {
        mine += " " + std::to_string(host.import_left_out());
    }
    type = 0;
    payload.clear();
    exchanged = initiator ? ch.send('D', mine) && ch.recv(&type, &payload)
                          : ch.recv(&type, &payload) && ch.send('D', mine);
    if (!exchanged) return fail_broken(r, ch, "等待对方确认时连接中断");
    if (type != 'D') return fail(r, "对方的消息不对");
    if (payload != "1") {
        // Every cut is named, on either side.
        std::string theirs = "对方没能写入";
        unsigned long long cut = 0;
        char extra = 0;
        if (std::sscanf(payload.c_str(), "0 %llu%c", &cut, &extra) == 1 && cut > 0) {
            theirs += "：本机的词典超出对方能存的大小，" + std::to_string(cut) + " 个词条对方没有合并";
        }
        if (all_written) r.error = theirs;
        else if (theirs.size() > std::strlen("对方没能写入")) r.error += "；" + theirs;
        all_written = false;
    }
    r.written = all_written;
    r.ok = all_written && left_out.empty();
    if (r.error.empty()) r.error = left_out;
    else if (!left_out.empty() && r.error.find(left_out) == std::string::npos) r.error += "；" + left_out;
    return r;
}

}  // namespace zavo::input::sync

#include "core/sync/session.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <sstream>
#include <string_view>
#include <vector>

#include "core/services/json/flat_json.h"
#include "core/sync/crypto.h"
#include "core/sync/habits.h"
#include "core/sync/mapping_sync.h"
#include "core/sync/atomic_file.h"
#include "core/sync/store.h"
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

// A record in pieces, kept in "<dir>/<peer>.in" while it arrives and, once whole, until its
// merge, and in "<dir>/<peer>.out" while it is sent (the dictionary's; another kind's are
// "<peer>.<type>.in" and ".out"): a line naming the whole record, its digest and size, then its
// bytes, all of them or those received so far. "<peer>.have" names, for each other kind, the
// last record merged from that peer.
constexpr char kResumeMagic[] = "zavo-resume";
constexpr char kRecordKinds[] = "UBRMC";
constexpr char kUnfinished[] = "对方宣布的数据没有发完";
// The most a record's announcement in pieces takes: its digest, size, start and kind.
constexpr std::size_t kSpecBytes = 256;

std::size_t kind_cap(char kind) {
    switch (kind) {
        case 'C': return kMaxConfigPayloadBytes;
        case 'B': return kMaxColdPayloadBytes;
        case 'R': return kMaxRecentPayloadBytes;
        case 'M': return kMaxMappingPayloadBytes;
        default: return kMaxFrame;
    }
}

const char* kind_name(char kind) {
    switch (kind) {
        case 'C': return "配置";
        case 'B': return "小黑屋";
        case 'R': return "最近用词";
        case 'M': return "候选映射";
        default: return "词典";
    }
}

std::string resume_path(const std::string& dir, const std::string& peer_id, char kind, const char* ext) {
    if (dir.empty() || !valid_name(peer_id)) return {};
    return dir + "/" + peer_id + (kind == 'U' ? std::string() : std::string(".") + kind) + ext;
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

bool valid_hash(const std::string& hash) {
    return hash.size() == 64 && hash.find_first_not_of("0123456789abcdef") == std::string::npos;
}

// "<hash> <size>" or "<hash> <size> <from>": a digest of 64 hex digits and a size a record may
// have; a record in pieces of another kind than the dictionary names its type after that.
bool parse_spec(const std::string& text, std::string* hash, std::uint64_t* size, std::uint64_t* from,
                char* kind = nullptr) {
    std::istringstream in(text);
    std::string extra;
    if (!(in >> *hash >> *size)) return false;
    if (from && !(in >> *from)) return false;
    if (kind) {
        *kind = 'U';
        if (in >> extra) {
            if (extra.size() != 1 || !std::strchr(kRecordKinds, extra[0])) return false;
            *kind = extra[0];
        }
    }
    if (in >> extra) return false;
    if (!valid_hash(*hash)) return false;
    return *size > 0 && *size <= kMaxFrame && (!from || *from < *size);
}

// A regular file that names a record and holds no more of it than that; false otherwise.
bool read_head(const std::string& path, ResumeHead* out) {
    if (path.empty()) return false;
    const int fd = open_regular(path, O_RDONLY);
    if (fd < 0) return false;
    struct stat st;
    char buf[160];
    ssize_t n = -1;
    if (::fstat(fd, &st) == 0) {
        do n = ::pread(fd, buf, sizeof buf, 0);
        while (n < 0 && errno == EINTR);
    }
    ::close(fd);
    if (n <= 0) return false;
    const std::string_view text(buf, std::size_t(n));
    const std::size_t nl = text.find('\n');
    const std::string prefix = std::string(kResumeMagic) + " 1 ";
    if (nl == std::string_view::npos || text.substr(0, prefix.size()) != prefix) return false;
    if (!parse_spec(std::string(text.substr(prefix.size(), nl - prefix.size())), &out->hash, &out->size, nullptr)) {
        return false;
    }
    out->head_bytes = nl + 1;
    const std::uint64_t bytes = std::uint64_t(st.st_size);
    if (bytes < out->head_bytes || bytes - out->head_bytes > out->size) return false;
    out->have = bytes - out->head_bytes;
    return true;
}

// The record's bytes after its line, when they are all there and are what the line names.
bool read_body(const std::string& path, const ResumeHead& head, std::string* out) {
    const int fd = open_regular(path, O_RDONLY);
    if (fd < 0) return false;
    out->assign(std::size_t(head.size), '\0');
    const bool ok = read_at(fd, out->data(), out->size(), off_t(head.head_bytes));
    ::close(fd);
    if (ok && snapshot_hash(*out) == head.hash) return true;
    std::string().swap(*out);
    return false;
}

// One received payload: in memory; or, when large, in an unlinked file of the spool folder
// until its merge reads it back; or, when it came in pieces, in the file that kept them, which
// outlives a session cut before the merge and goes once the merge is done.
class Payload {
public:
    Payload() = default;
    Payload(const Payload&) = delete;
    Payload& operator=(const Payload&) = delete;
    ~Payload() { drop(false); }

    void put(std::string&& text, std::size_t cap, const std::string& spool_dir) {
        drop(true);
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
            drop(true);
        }
        mem_ = std::move(text);
    }
    // A whole record kept in `path`, read back (and checked again) at its merge.
    void keep(const std::string& path, const ResumeHead& head) {
        drop(true);
        too_large = false;
        kept_path_ = path;
        kept_ = head;
    }
    // Forgets a kept record whose file a new one of the same kind has taken over.
    void release() {
        kept_path_.clear();
        drop(false);
    }
    // The payload, read back from its file when it was spooled or kept.
    bool take(std::string* out) {
        if (!kept_path_.empty()) return read_body(kept_path_, kept_, out);
        if (fd_ < 0) {
            *out = std::move(mem_);
            return true;
        }
        out->assign(size_, '\0');
        const bool ok = read_at(fd_, out->data(), size_, 0);
        drop(false);
        return ok;
    }
    // After its merge: a kept record's file goes.
    void done() { drop(true); }

    bool too_large = false;

private:
    void drop(bool remove_kept) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
        size_ = 0;
        std::string().swap(mem_);
        if (remove_kept && !kept_path_.empty()) {
            std::error_code ec;
            std::filesystem::remove(kept_path_, ec);
        }
        kept_path_.clear();
    }

    std::string mem_;
    int fd_ = -1;
    std::size_t size_ = 0;
    std::string kept_path_;
    ResumeHead kept_;
};

// The receiving side: the pieces of a record go to its file as they arrive; a session that
// ends midway leaves them there, and the next one goes on from where the file ends, when the
// peer names the same record. A record whose bytes are not what its digest says is dropped; one
// that is whole stays until it is merged.
class PieceIn {
public:
    PieceIn(const std::string& dir, const std::string& peer_id) : dir_(dir), peer_(peer_id) {}
    ~PieceIn() { close(); }
    PieceIn(const PieceIn&) = delete;
    PieceIn& operator=(const PieceIn&) = delete;

    // "hash:have" for the peer's opening when part of a record of `kind` is kept, else empty.
    std::string kept(char kind) const {
        ResumeHead h;
        if (!read_head(resume_path(dir_, peer_, kind, ".in"), &h) || h.have == 0 || h.have >= h.size) return {};
        return h.hash + ":" + std::to_string(h.have);
    }
    // A whole record of `kind` that a session ended before merging.
    bool whole(char kind, std::string* path, ResumeHead* h) const {
        *path = resume_path(dir_, peer_, kind, ".in");
        return read_head(*path, h) && h->have == h->size;
    }
    bool begin(const std::string& spec, char* kind, std::string* error) {
        std::uint64_t from = 0;
        char k = 'U';
        if (dir_.empty() || !valid_name(peer_) || !parse_spec(spec, &hash_, &size_, &from, &k)) {
            *error = "对方的消息不对";
            return false;
        }
        if (fd_ >= 0) {
            *error = kUnfinished;
            return false;
        }
        if (size_ > kind_cap(k)) {
            *error = kTooLarge;
            return false;
        }
        kind_ = k;
        path_ = resume_path(dir_, peer_, k, ".in");
        // Whatever but a file holds the name goes, a FIFO, a link or a folder put there too, and
        // whatever but a folder holds the folder's.
        if (!make_real_folder(dir_) || !clear_for_file(path_)) {
            *error = "写不进同步目录";
            return false;
        }
        ResumeHead h;
        std::error_code ec;
        if (from > 0 && (!read_head(path_, &h) || h.hash != hash_ || h.size != size_ || h.have != from)) {
            std::filesystem::remove(path_, ec);
            *error = "对方续传的位置和本机收到的不符，下次同步从头传";
            return false;
        }
        if (from == 0) {
            // A new file: a file that held the name goes.
            ::unlink(path_.c_str());
            fd_ = open_regular(path_, O_WRONLY | O_CREAT | O_EXCL, 0600);
        } else {
            fd_ = open_regular(path_, O_WRONLY | O_APPEND);
        }
        if (fd_ < 0 || (from == 0 && !write_all(fd_, head_line(hash_, size_)))) {
            close();
            *error = "写不进同步目录";
            return false;
        }
        have_ = from;
        *kind = k;
        return true;
    }
    // `whole` once the last piece came and the record is what its digest says.
    bool add(const std::string& piece, bool* whole, std::string* error) {
        *whole = false;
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
        std::string body;
        if (!read_head(path_, &head_) || head_.hash != hash_ || head_.size != size_ || head_.have != size_ ||
            !read_body(path_, head_, &body)) {
            std::error_code ec;
            std::filesystem::remove(path_, ec);
            *error = std::string("续传的") + kind_name(kind_) + "数据和对方说的不符，下次同步从头传";
            return false;
        }
        *whole = true;
        return true;
    }
    bool open() const { return fd_ >= 0; }
    char kind() const { return kind_; }
    const std::string& path() const { return path_; }
    const ResumeHead& head() const { return head_; }

private:
    void close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }
    std::string dir_, peer_, path_, hash_;
    ResumeHead head_;
    char kind_ = 'U';
    std::uint64_t size_ = 0, have_ = 0;
    int fd_ = -1;
};

// The entries a record holds alive, each by its key: a dictionary entry with a count that is no
// removal, a present candidate mapping, a live cold-word rule. Other kinds have none.
template <typename F>
void each_alive(char kind, std::string_view text, F&& f) {
    std::string key;
    std::vector<std::string_view> fields;
    while (!text.empty()) {
        const std::size_t nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.remove_suffix(1);
        if (line.empty() || line[0] == '#') continue;
        fields.clear();
        for (std::string_view rest = line;;) {
            const std::size_t tab = rest.find('\t');
            fields.push_back(rest.substr(0, tab));
            if (tab == std::string_view::npos) break;
            rest.remove_prefix(tab + 1);
        }
        const auto give = [&](std::string_view a, std::string_view b, std::string_view c = {}) {
            key.assign(a).append("\t").append(b).append("\t").append(c);
            f(std::string_view(key));
        };
        if (kind == 'U' && fields.size() >= 3) {
            const std::size_t c = fields[2].find("c=");
            std::string_view code = fields[0];
            while (!code.empty() && code.back() == ' ') code.remove_suffix(1);
            if (c == std::string_view::npos || fields[2].substr(c + 2, 1) != "-") give(code, fields[1]);
        } else if (kind == 'M' && fields.size() == 5) {
            if (!fields[0].empty() && (fields[0].back() - '0') % 2 == 1) give(fields[3], fields[4]);
        } else if (kind == 'B' && fields.size() >= 4) {
            if (fields[0] == "1") give(fields[2], fields[3], fields.size() > 4 ? fields[4] : std::string_view());
        }
    }
}

// The hashes of the keys `text` holds alive, sorted.
std::vector<std::size_t> alive_keys(char kind, std::string_view text) {
    std::vector<std::size_t> alive;
    each_alive(kind, text, [&](std::string_view key) { alive.push_back(process_hash(key)); });
    std::sort(alive.begin(), alive.end());
    return alive;
}

bool holds_key(const std::vector<std::size_t>& alive, std::string_view key) {
    return std::binary_search(alive.begin(), alive.end(), process_hash(key));
}

// Whether what `older` holds alive `current` still does: a send may go on from an older copy
// only then, or a word the user deleted since would reach the peer. Kinds that name no entries
// go on only from the very record. Keys are compared by hash, so that a large dictionary's keys
// are not held twice.
bool still_holds(char kind, const std::string& older, const std::string& current) {
    if (kind != 'U' && kind != 'M' && kind != 'B') return older == current;
    const std::vector<std::size_t> alive = alive_keys(kind, current);
    bool holds = true;
    each_alive(kind, older, [&](std::string_view key) { holds = holds && holds_key(alive, key); });
    return holds;
}

// The same for a copy on disk, read a buffer at a time (its line naming the record names no
// entry). False when it cannot be read.
bool file_still_holds(char kind, const std::string& path, const std::vector<std::size_t>& alive) {
    const int fd = open_regular(path, O_RDONLY);
    if (fd < 0) return false;
    bool holds = true, ok = true;
    std::string buf(std::size_t(1) << 20, '\0'), carry;
    for (off_t at = 0; holds;) {
        const ssize_t n = ::pread(fd, buf.data(), buf.size(), at);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) ok = false;
        if (n <= 0) break;
        at += n;
        carry.append(buf.data(), std::size_t(n));
        const std::size_t last = carry.rfind('\n');
        if (last == std::string::npos) continue;
        each_alive(kind, std::string_view(carry).substr(0, last + 1),
                   [&](std::string_view key) { holds = holds && holds_key(alive, key); });
        carry.erase(0, last + 1);
    }
    if (holds && ok && !carry.empty()) each_alive(kind, carry, [&](std::string_view key) { holds = holds && holds_key(alive, key); });
    ::close(fd);
    return ok && holds;
}

// The sending side: where the pieces of `record` begin. When the peer keeps part of a record
// this side sent before, that record goes on from there: `record` itself, or the copy kept of
// an older one while nothing it holds has gone from `record` since. Otherwise `record` goes
// whole, and the copy kept of it (in place of any older) stays until its last piece went.
std::uint64_t pieces_from(const std::string& dir, const std::string& peer_id, char kind, const std::string& peer_keeps,
                          const std::string& hash, std::string* record) {
    const std::string path = resume_path(dir, peer_id, kind, ".out");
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
        if (read_body(path, h, &older) && still_holds(kind, older, *record)) {
            *record = std::move(older);
            return have;
        }
    }
    if (!copy || h.hash != hash) {
        std::error_code ec;
        if (!make_real_folder(dir) || !write_file_atomic(path, head_line(hash, record->size()) + *record, true)) return 0;
    }
    return keeps && kept_hash == hash && have < record->size() ? have : 0;
}

// The copies kept of this kind for any peer that hold what `current` no longer does: what the
// user deleted stays on disk no longer than the export that first leaves it out.
void drop_stale_copies(const std::string& dir, char kind, const std::string& current) {
    if (dir.empty()) return;
    const std::string ext = kind == 'U' ? ".out" : std::string(".") + kind + ".out";
    std::error_code ec;
    std::vector<std::string> copies;
    for (const auto& e : std::filesystem::directory_iterator(dir, ec)) {
        const std::string name = e.path().filename().string();
        if (name.size() <= ext.size() || name.compare(name.size() - ext.size(), ext.size(), ext) != 0) continue;
        ResumeHead h;
        if (valid_name(name.substr(0, name.size() - ext.size())) && read_head(e.path().string(), &h) && h.have == h.size) {
            copies.push_back(e.path().string());
        }
    }
    if (copies.empty()) return;
    const std::vector<std::size_t> alive = alive_keys(kind, current);
    for (const std::string& path : copies) {
        if (!file_still_holds(kind, path, alive)) std::filesystem::remove(path, ec);
    }
}

// The digest of the last record of each kind but the dictionary merged from the peer.
std::map<char, std::string> read_haves(const std::string& dir, const std::string& peer_id) {
    std::map<char, std::string> out;
    const std::string path = resume_path(dir, peer_id, 'U', ".have");
    std::string text;
    if (path.empty() || read_whole_file(path, &text, 4096) != ReadResult::ok) return out;
    std::istringstream in(text);
    std::string kind, hash;
    while (in >> kind >> hash) {
        if (kind.size() == 1 && kind[0] != 'U' && std::strchr(kRecordKinds, kind[0]) && valid_hash(hash)) out[kind[0]] = hash;
    }
    return out;
}

void write_haves(const std::string& dir, const std::string& peer_id, const std::map<char, std::string>& haves) {
    const std::string path = resume_path(dir, peer_id, 'U', ".have");
    if (path.empty()) return;
    std::string text;
    for (const auto& [kind, hash] : haves) text += std::string(1, kind) + " " + hash + "\n";
    if (make_real_folder(dir)) write_file_atomic(path, text, true);
}

struct Incoming {
    bool has_userdb = false, userdb_same = false, has_config = false, has_cold = false,
         has_recent = false, has_mapping = false;
    Payload userdb, config, cold, recent, mapping;
    // Kinds the peer sent as the record of theirs merged here last.
    std::string same;
    bool oversize = false;  // the session's byte budget ran out
    std::string error;      // why a record in pieces was refused

    bool& has(char kind) {
        switch (kind) {
            case 'C': return has_config;
            case 'B': return has_cold;
            case 'R': return has_recent;
            case 'M': return has_mapping;
            default: return has_userdb;
        }
    }
    Payload& payload(char kind) {
        switch (kind) {
            case 'C': return config;
            case 'B': return cold;
            case 'R': return recent;
            case 'M': return mapping;
            default: return userdb;
        }
    }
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

std::string prepare_json(const SessionPrefs& p, const PieceIn& pieces, const std::map<char, std::string>& haves) {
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
    // Takes a large dictionary record in pieces, and keeps what it has of one (`resume`); since
    // "records", a large record of any kind, with "resume_<type>" for what it keeps of each and
    // "have_<type>" naming the last one merged.
    if (!p.resume_dir.empty()) {
        s += ",\"pieces\":true,\"records\":true";
        for (const char* k = kRecordKinds; *k; ++k) {
            const std::string kept = pieces.kept(*k);
            if (!kept.empty()) s += (*k == 'U' ? std::string(",\"resume\":") : ",\"resume_" + std::string(1, *k) + "\":") + json::quote(kept);
        }
        for (const auto& [kind, hash] : haves) s += ",\"have_" + std::string(1, kind) + "\":" + json::quote(hash);
    }
    if (!p.hostname.empty()) s += ",\"hostname\":" + json::quote(p.hostname);
    s += "}";
    return s;
}

// Every frame is read against what is left of the session's budget, so a peer cannot make this
// side hold more than kMaxSessionBytes; at most one record is in memory at a time.
bool receive_all(SecureChannel& ch, Incoming* in, const std::string& spool_dir, PieceIn& pieces) {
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
            case 'E':
                // A record announced in pieces and not sent whole is not what the peer had.
                if (pieces.open()) {
                    in->error = kUnfinished;
                    return false;
                }
                return true;
            case 'U': in->has_userdb = true; in->userdb.put(std::move(payload), kMaxFrame, spool_dir); break;
            case 'u': in->userdb_same = true; break;
            // A record in pieces: its digest, size, where they begin and (but for the dictionary)
            // its type, then each piece, none of which counts as a record.
            case 'W': {
                char kind = 'U';
                // A digest, two sizes and a kind: read only when it is that short.
                if (payload.size() > kSpecBytes) {
                    in->error = "对方的消息不对";
                    return false;
                }
                if (!pieces.begin(payload, &kind, &in->error)) return false;
                in->has(kind) = false;
                in->payload(kind).release();
                break;
            }
            case 'w': {
                --n;
                bool whole = false;
                if (!pieces.add(payload, &whole, &in->error)) return false;
                if (whole) {
                    in->has(pieces.kind()) = true;
                    in->payload(pieces.kind()).keep(pieces.path(), pieces.head());
                }
                break;
            }
            // The record of this kind that was merged here last.
            case 'S':
                if (payload.size() != 1 || payload[0] == 'U' || !std::strchr(kRecordKinds, payload[0])) {
                    in->error = "对方的消息不对";
                    return false;
                }
                in->same += payload;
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
    in->error = "对方发来的记录超过一次同步能有的数目，同步已中断";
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

void forget_resume_out(const std::string& dir, const std::string& peer_id, char kind) {
    std::error_code ec;
    if (const std::string path = resume_path(dir, peer_id, kind, ".out"); !path.empty()) std::filesystem::remove(path, ec);
}

}  // namespace

void forget_resume(const std::string& dir, const std::string& peer_id) {
    std::error_code ec;
    std::vector<std::string> names;
    for (const char* k = kRecordKinds; *k; ++k) {
        for (const char* ext : {".in", ".out"}) {
            if (const std::string path = resume_path(dir, peer_id, *k, ext); !path.empty()) names.push_back(path);
        }
    }
    if (const std::string path = resume_path(dir, peer_id, 'U', ".have"); !path.empty()) names.push_back(path);
    for (std::string& path : names) {
        std::filesystem::remove(path, ec);
        path = std::filesystem::path(path).filename().string();
    }
    if (names.empty()) return;
    // And what was set aside in the place of any of them.
    for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (std::any_of(names.begin(), names.end(), [&](const std::string& n) { return is_set_aside_of(name, n); })) {
            std::error_code gone;
            std::filesystem::remove_all(it->path(), gone);
        }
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
    // Nothing goes to a device, nor is merged from it, once it is forgotten.
    auto forgotten = [&] { return prefs.forgotten && prefs.forgotten(); };
    constexpr char kForgotten[] = "已解除与这台设备的配对，同步已停止";

    // Prepare.
    PieceIn pieces(prefs.resume_dir, peer_id);
    std::map<char, std::string> haves = read_haves(prefs.resume_dir, peer_id);
    const std::string hello = prepare_json(prefs, pieces, haves);
    std::uint8_t type = 0;
    std::string payload;
    // The opening (or a busy or unpaired answer in its place) is small: it is held to a frame of
    // its own size before it is read, and so is the closing answer.
    const std::uint32_t saved_max = ch.max_frame;
    ch.max_frame = std::min(saved_max, kOpeningFrame);
    bool exchanged = initiator ? ch.send('H', hello) && ch.recv(&type, &payload)
                               : ch.recv(&type, &payload) && ch.send('H', hello);
    ch.max_frame = saved_max;
    if (!exchanged) return fail_broken(r, ch, ch.oversize ? "对方的开场消息过长" : "连接中断");
    if (type == 'Z') {
        r.busy = true;
        return fail(r, payload.empty() ? "对方正在和别的设备同步，请稍后再试" : peer_text(payload));
    }
    if (type == 'X') {
        r.unpaired = true;
        return fail(r, payload.empty() ? "对方已解除配对" : peer_text(payload));
    }
    if (type != 'H') return fail(r, "对方的消息不对");
    json::Object obj;
    if (!json::parse_flat_object(payload, &obj, nullptr)) return fail(r, "对方的消息不对");
    bool p_userdb = false, p_cold = false, p_recent = false, p_mapping = false, p_host = false,
         p_config = false, p_pieces = false, p_records = false;
    std::string p_have;
    std::map<char, std::string> p_keeps, p_haves;
    for (const auto& [k, v] : obj) {
        if (v.kind == 1) {
            if (k == "userdb") p_userdb = v.boolean;
            else if (k == "cold") p_cold = v.boolean;
            else if (k == "recent") p_recent = v.boolean;
            else if (k == "mapping") p_mapping = v.boolean;
            else if (k == "host") p_host = v.boolean;
            else if (k == "config") p_config = v.boolean;
            else if (k == "pieces") p_pieces = v.boolean;
            else if (k == "records") p_records = v.boolean;
        } else if (v.kind == 2 && k == "port") {
            if (v.number > 0 && v.number <= 65535) r.port = static_cast<std::int32_t>(v.number);
        } else if (v.kind == 3) {
            if (k == "have") p_have = v.text;
            else if (k == "resume") p_keeps['U'] = v.text;
            else if (k == "hostname") r.hostname = v.text;
            else if (k.size() == 8 && k.rfind("resume_", 0) == 0 && k[7] != 'U' && std::strchr(kRecordKinds, k[7])) p_keeps[k[7]] = v.text;
            else if (k.size() == 6 && k.rfind("have_", 0) == 0 && k[5] != 'U' && std::strchr(kRecordKinds, k[5])) p_haves[k[5]] = v.text;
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
        if (have_userdb) drop_stale_copies(prefs.resume_dir, 'U', userdb);
        if (have_cold) drop_stale_copies(prefs.resume_dir, 'B', cold);
        if (have_mapping) drop_stale_copies(prefs.resume_dir, 'M', mapping);
        return true;
    };

    // One record: whole, or in pieces when the peer takes its kind so and it is large; one
    // that the peer merged last goes as a mark only. `sent`: the peer was sent its content.
    auto send_record = [&](char kind, std::string& text, bool* sent) {
        if (forgotten()) return false;
        const bool in_pieces = !prefs.resume_dir.empty() && text.size() > kPieceBytes && (kind == 'U' ? p_pieces : p_records);
        if (!in_pieces) {
            if (!ch.send(std::uint8_t(kind), text)) return false;
            *sent = true;
            return true;
        }
        const std::string hash = snapshot_hash(text);
        if (kind != 'U' && p_haves[kind] == hash) return ch.send('S', std::string(1, kind));
        const std::uint64_t from = pieces_from(prefs.resume_dir, peer_id, kind, p_keeps[kind], hash, &text);
        const std::string sent_hash = from > 0 ? snapshot_hash(text) : hash;
        std::string spec = sent_hash + " " + std::to_string(text.size()) + " " + std::to_string(from);
        if (kind != 'U') spec += std::string(" ") + kind;
        if (!ch.send('W', spec)) return false;
        for (std::size_t at = std::size_t(from); at < text.size(); at += kPieceBytes) {
            if (forgotten() || !ch.send('w', text.substr(at, kPieceBytes))) return false;
        }
        forget_resume_out(prefs.resume_dir, peer_id, kind);
        *sent = true;
        return true;
    };

    auto send_all = [&]() {
        if (have_userdb && !userdb.empty()) {
            const std::string hash = snapshot_hash(userdb);
            if (!p_have.empty() && p_have == hash) {
                if (!ch.send('u', "")) return false;
            } else if (!send_record('U', userdb, &r.userdb_sent)) {
                return false;
            }
        }
        if (have_cold && !cold.empty() && !send_record('B', cold, &r.cold_sent)) return false;
        if (have_recent && !recent.empty() && !send_record('R', recent, &r.recent_sent)) return false;
        if (have_mapping && !send_record('M', mapping, &r.mapping_sent)) return false;
        if (send_config) {
            std::string config = host.export_config();
            if (!send_record('C', config, &r.config_sent)) return false;
        }
        // Sent: the merges that follow each hold a large record of their own.
        for (std::string* sent : {&userdb, &cold, &recent, &mapping}) std::string().swap(*sent);
        return !forgotten() && ch.send('E', "");
    };

    // Transfer. A whole record kept from a session that ended before its merge is merged in
    // this one, unless the peer sends that kind anew.
    progress("prepare");
    Incoming in;
    for (const char* k = kRecordKinds; *k; ++k) {
        std::string path;
        ResumeHead h;
        if (pieces.whole(*k, &path, &h)) {
            in.has(*k) = true;
            in.payload(*k).keep(path, h);
        }
    }
    if (forgotten()) return fail(r, kForgotten);
    if (initiator) export_all();
    progress("transfer");
    bool moved = initiator ? send_all() && receive_all(ch, &in, prefs.spool_dir, pieces)
                           : receive_all(ch, &in, prefs.spool_dir, pieces) && export_all() && send_all();
    if (forgotten()) return fail(r, kForgotten);
    // Cut by the link or a limit: what arrived whole is merged all the same, and the session
    // names the cut first. A peer that broke the rules has nothing of this session merged.
    std::string cut;
    if (!moved) {
        const bool refused = !in.error.empty() || in.oversize;
        if (!in.error.empty()) fail(r, in.error);
        else if (in.oversize) fail(r, "对方发来的数据超过一次同步的上限");
        else fail_broken(r, ch, "传输数据时连接中断");
        if (refused) {
            for (const char* k = kRecordKinds; *k; ++k) in.payload(*k).done();
            return r;
        }
        cut = r.error;
        r.error.clear();
    }
    const auto same = [&](char kind) { return in.same.find(kind) != std::string::npos; };
    // A record merged here is named in the next opening, so that an unchanged one is not sent
    // again.
    bool haves_changed = false;
    const auto merged = [&](char kind, const std::string& text) {
        const std::string hash = snapshot_hash(text);
        if (haves[kind] != hash) haves_changed = true;
        haves[kind] = hash;
    };

    // Merge.
    if (in.has_userdb || in.has_config || in.has_cold || in.has_recent || in.has_mapping) {
        progress("merge");
    }
    bool all_written = r.error.empty();
    std::string text;
    std::optional<OwnWork> merging(std::in_place, ch.stream);
    // Asked before each merge: a forget that came during the one before stops the rest.
    const auto forgotten_now = [&] {
        if (!forgotten()) return false;
        for (const char* k = kRecordKinds; *k; ++k) in.payload(*k).done();
        r.ok = false;
        r.error = kForgotten;
        return true;
    };
    if (do_userdb && in.has_userdb) {
        if (forgotten_now()) return r;
        msg.clear();
        if (take_payload(in.userdb, &text, &msg) && host.import_userdb(peer_id, text, &msg, forgotten)) {
            r.userdb_received = true;
            r.have = snapshot_hash(text);
            // Merged whole, with a remark of the host's own (its record of what peers taught
            // was found damaged and begun anew).
            if (!msg.empty() && r.error.empty()) r.error = msg;
        } else {
            r.error = "合并词典失败：" + msg;
            all_written = false;
        }
        std::string().swap(text);
    }
    if (do_cold && in.has_cold) {
        if (forgotten_now()) return r;
        msg.clear();
        if (take_payload(in.cold, &text, &msg) && host.import_cold(peer_id, text, &msg)) {
            r.cold_received = true;
            merged('B', text);
            r.seen.cold_ms = std::max(r.seen.cold_ms, taken_top(host, &Host::export_cold, cold_state_top));
        } else {
            all_written = false;
            if (r.error.empty()) r.error = "合并小黑屋失败：" + msg;
        }
        std::string().swap(text);
    }
    if (do_recent && in.has_recent) {
        if (forgotten_now()) return r;
        msg.clear();
        if (take_payload(in.recent, &text, &msg) && host.import_recent(text, &msg)) {
            r.recent_received = true;
            merged('R', text);
        } else {
            all_written = false;
            if (r.error.empty()) r.error = "合并最近用词失败：" + msg;
        }
        std::string().swap(text);
    }
    // Cut before this side's own export, a mapping record that came whole is merged all the same.
    if ((have_mapping || (!moved && do_mapping)) && in.has_mapping) {
        if (forgotten_now()) return r;
        msg.clear();
        if (take_payload(in.mapping, &text, &msg) && host.import_mapping(peer_id, text, &msg)) {
            r.mapping_received = true;
            merged('M', text);
            r.seen.mapping_version =
                std::max(r.seen.mapping_version, taken_top(host, &Host::export_mapping, mapping_top_version));
        } else {
            all_written = false;
            if (r.error.empty()) r.error = "合并候选映射失败：" + msg;
        }
        std::string().swap(text);
    } else if (have_mapping && moved && !same('M')) {
        all_written = false;
        if (r.error.empty()) r.error = "对方未发送候选映射";
    }
    if (accept_config && in.has_config) {
        if (forgotten_now()) return r;
        std::string applied;
        msg.clear();
        if (take_payload(in.config, &text, &msg) && host.import_config(text, &applied, &msg)) {
            r.config_received = true;
            r.config_applied = applied.empty() ? "[]" : applied;
            merged('C', text);
        } else {
            r.error = "导入配置失败：" + msg;
            all_written = false;
        }
        std::string().swap(text);
    }
    if (forgotten_now()) return r;
    // Merged, or not to be merged: what was kept for the merge goes.
    for (const char* k = kRecordKinds; *k; ++k) in.payload(*k).done();
    if (haves_changed) write_haves(prefs.resume_dir, peer_id, haves);

    merging.reset();
    if (!moved) {
        const std::string merge_error = r.error;
        r.error = cut;
        if (!merge_error.empty()) r.error += "；" + merge_error;
        r.ok = false;
        return r;
    }

    // Wait.
    progress("wait");
    // Not written: "0", and the count when the dictionary merge left entries out.
    std::string mine = all_written ? "1" : "0";
    if (!all_written && do_userdb && in.has_userdb && host.import_left_out() > 0) {
        mine += " " + std::to_string(host.import_left_out());
    }
    type = 0;
    payload.clear();
    ch.max_frame = std::min(saved_max, kOpeningFrame);
    exchanged = initiator ? ch.send('D', mine) && ch.recv(&type, &payload)
                          : ch.recv(&type, &payload) && ch.send('D', mine);
    ch.max_frame = saved_max;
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

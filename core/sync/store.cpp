#include "core/sync/store.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <string_view>
#include <system_error>

#include "core/logic/temp_files.h"
#include "core/sync/atomic_file.h"

namespace zavo::input::sync {
namespace {

constexpr char kHeader[] =
    "# id\tname\tplatform\tpub\tuserdb\trole\tpaired_ms\tlast_ms\tlast_ok\tlast_error\thave\taddr"
    "\tcold\trecent\thostname\tmapping\n";
// Far more than any real list; a larger file is not ours to load.
constexpr std::int64_t kPeersLimit = 16 << 20;
constexpr std::int64_t kIdentityLimit = 4096;

std::mutex& store_mutex() {
    static std::mutex m;
    return m;
}

std::string clean(std::string_view s) {
    std::string out = peer_text(s);
    for (char& c : out) {
        if (c == '\t' || c == '\n' || c == '\r') c = ' ';
    }
    return out;
}

// Leading blanks, an optional sign, then digits up to the first other byte; saturates.
std::int64_t parse_ms(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size() && (s[i] == ' ' || (s[i] >= '\t' && s[i] <= '\r'))) ++i;
    bool neg = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) neg = s[i++] == '-';
    std::uint64_t v = 0;
    constexpr std::uint64_t kMax = std::uint64_t(INT64_MAX);
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
        v = v * 10 + std::uint64_t(s[i] - '0');
        if (v > kMax + 1) v = kMax + 1;
    }
    if (neg) return v > kMax ? INT64_MIN : -std::int64_t(v);
    return v > kMax ? INT64_MAX : std::int64_t(v);
}

std::vector<std::string_view> split(std::string_view s, char sep) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    for (;;) {
        std::size_t p = s.find(sep, start);
        if (p == std::string_view::npos) {
            out.push_back(s.substr(start));
            return out;
        }
        out.push_back(s.substr(start, p - start));
        start = p + 1;
    }
}

std::optional<Peer> parse_row(std::string_view line) {
    auto col = split(line, '\t');
    if (col.size() < 11) return std::nullopt;
    Peer p;
    p.id = col[0];
    p.name = peer_text(col[1]);
    p.platform = peer_text(col[2]);
    if (!col[3].empty()) {
        Key k;
        if (!key_from_hex(col[3], &k) || device_id_of(k) != p.id) return std::nullopt;
        p.pub = k;
    }
    p.userdb = col[4] == "1";
    if (col[5] == "host") {
        p.host = true;
        p.config = true;
    } else if (col[5] == "host-off") {
        p.host = true;
        p.config = false;
    } else if (col[5] == "client") {
        p.host = false;
        p.config = true;
    } else {
        return std::nullopt;
    }
    p.paired_ms = parse_ms(col[6]);
    p.last_ms = parse_ms(col[7]);
    p.last_ok = col[8] == "1";
    p.last_error = peer_text(col[9]);
    p.have = peer_text(col[10]);
    if (col.size() >= 12) p.addr = peer_text(col[11]);
    if (col.size() >= 13) p.cold = col[12] != "0";
    if (col.size() >= 14) p.recent = col[13] != "0";
    if (col.size() >= 16) p.mapping = col[15] != "0";
    if (col.size() >= 15) p.hostname = peer_text(col[14]);
    return p;
}

}  // namespace

std::string peer_text(std::string_view text) {
    if (text.size() <= kPeerTextBytes) return std::string(text);
    std::size_t end = kPeerTextBytes;
    // Back to the start of the character that would pass the cut.
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return std::string(text.substr(0, end));
}

std::vector<Peer> Store::parse(const std::string& text) {
    std::vector<Peer> out;
    for (std::string_view line : split(text, '\n')) {
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.empty() || line[0] == '#') continue;
        if (auto p = parse_row(line)) out.push_back(std::move(*p));
    }
    return out;
}

std::string Store::serialize(const std::vector<Peer>& peers) {
    std::string out = kHeader;
    auto b = [](bool v) { return v ? "1" : "0"; };
    for (const Peer& p : peers) {
        const char* role = !p.host ? "client" : p.config ? "host" : "host-off";
        out += p.id + '\t' + clean(p.name) + '\t' + clean(p.platform) + '\t' +
               (p.pub ? to_hex(*p.pub) : std::string()) + '\t' + b(p.userdb) + '\t' + role + '\t' +
               std::to_string(p.paired_ms) + '\t' + std::to_string(p.last_ms) + '\t' +
               b(p.last_ok) + '\t' + clean(p.last_error) + '\t' + clean(p.have) + '\t' +
               clean(p.addr) + '\t' + b(p.cold) + '\t' + b(p.recent) + '\t' + clean(p.hostname) +
               '\t' + b(p.mapping) + '\n';
    }
    return out;
}

std::string Store::dir() const {
    if (base.empty() || base.back() == '/') return base + "zavo_sync";
    return base + "/zavo_sync";
}

std::string Store::peers_path() const { return dir() + "/peers.tsv"; }

std::vector<Peer> Store::load(bool* readable) {
    const std::string path = peers_path();
    std::string text;
    bool cleared = false;
    // A link to a regular file (a list kept elsewhere by the user) is read through; whatever
    // else stands there goes.
    ReadResult r = read_own_file(path, &text, kPeersLimit, &cleared, true);
    // What stood there held no pairing this device can read: the devices pair again.
    if (cleared && on_peers_lost) on_peers_lost();
    const bool ok = r == ReadResult::ok || r == ReadResult::missing;
    if (!ok && !unreadable_told && on_peers_unreadable) on_peers_unreadable();
    unreadable_told = !ok;
    if (readable) *readable = ok;
    if (r != ReadResult::ok) return {};
    return parse(text);
}

bool Store::save(const std::vector<Peer>& peers) const {
    const std::string text = serialize(peers);
    // Never a list its own reader would refuse: the pairings in it would all be lost.
    if (std::int64_t(text.size()) > kPeersLimit) return false;
    const std::string path = peers_path();
    return write_file_atomic(path, text, false, ".tmp", true);
}

namespace {

constexpr char kIdentityFile[] = "identity.key";
constexpr char kKeptAsidePrefix[] = "identity.key.bad";

// A malformed key file set aside earlier, still waiting for the user's decision; empty when none.
std::string kept_aside_in(const std::string& dir) {
    std::error_code ec;
    std::string found;
    for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.rfind(kKeptAsidePrefix, 0) == 0 && name > found) found = name;
    }
    return found;
}

bool write_new_identity(const std::string& path, KeyPair* out) {
    KeyPair kp;
    if (!make_keypair(&kp)) return false;
    // Every copy of the key text is wiped; reserving keeps a reallocation from leaving one.
    std::string hex;
    hex.reserve(2 * kKeyBytes + 1);
    {
        std::string digits = to_hex(kp.secret);
        hex.append(digits).push_back('\n');
        wipe(digits.data(), digits.size());
    }
    bool written = write_file_atomic(path, hex, true);
    wipe(hex.data(), hex.size());
    if (written) *out = kp;
    wipe(&kp, sizeof kp);
    return written;
}

}  // namespace

bool Store::identity(KeyPair* out, std::string* kept_aside) {
    std::lock_guard lock(store_mutex());
    if (kept_aside) kept_aside->clear();
    const std::string path = dir() + "/" + kIdentityFile;
    std::string text;
    ReadResult r = read_whole_file(path, &text, kIdentityLimit);
    if (r == ReadResult::ok) {
        std::size_t end = text.size();
        while (end > 0 && (text[end - 1] == ' ' || text[end - 1] == '\r' || text[end - 1] == '\n'))
            --end;
        KeyPair kp;
        bool valid = key_from_hex(std::string_view(text).substr(0, end), &kp.secret);
        wipe(text.data(), text.size());
        if (valid) {
            kp.pub = public_of(kp.secret);
            *out = kp;
            wipe(&kp, sizeof kp);
            return true;
        }
    } else if (r == ReadResult::error) {
        // Replacing a key we merely failed to read would silently break every pairing.
        return false;
    }
    if (r == ReadResult::missing) {
        // A key set aside before still waits for the user to choose to start over.
        const std::string earlier = kept_aside_in(dir());
        if (!earlier.empty()) {
            if (kept_aside) *kept_aside = earlier;
            return false;
        }
        return write_new_identity(path, out);
    }
    // Malformed or oversized: a new key would break every pairing without a word. Keep the file
    // for the user (or a repair) and let them decide.
    // Never over an earlier one: a second bad key within the second gets the next name, which
    // sorts after it.
    const std::string stamp = std::string(kKeptAsidePrefix) + "-" +
                              std::to_string(static_cast<long long>(std::time(nullptr)));
    for (int n = 1; n < 100; ++n) {
        char suffix[8] = "";
        if (n > 1) std::snprintf(suffix, sizeof suffix, ".%02d", n);
        const std::string aside = stamp + suffix;
        if (::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, (dir() + "/" + aside).c_str(),
                        RENAME_NOREPLACE) == 0) {
            zavo::logic::sync_dir_of(path);
            if (kept_aside) *kept_aside = aside;
            return false;
        }
        if (errno != EEXIST) return false;
    }
    return false;
}

bool Store::new_identity(KeyPair* out) {
    std::lock_guard lock(store_mutex());
    return write_new_identity(dir() + "/" + kIdentityFile, out);
}

std::vector<Peer> Store::peers() {
    std::lock_guard lock(store_mutex());
    std::vector<Peer> all = load();
    std::vector<Peer> out;
    for (Peer& p : all) {
        if (p.pub) out.push_back(std::move(p));
    }
    return out;
}

std::optional<Peer> Store::find(const std::string& id) {
    for (Peer& p : peers()) {
        if (p.id == id) return std::move(p);
    }
    return std::nullopt;
}

std::optional<Peer> Store::find_any(const std::string& id) {
    std::lock_guard lock(store_mutex());
    for (Peer& p : load()) {
        if (p.id == id) return std::move(p);
    }
    return std::nullopt;
}

bool Store::put(const Peer& peer) {
    std::lock_guard lock(store_mutex());
    bool readable = true;
    std::vector<Peer> all = load(&readable);
    // A file that exists but cannot be read still holds every pairing; never write over it.
    if (!readable) return false;
    bool matched = false;
    for (Peer& p : all) {
        if (p.id == peer.id) {
            p = peer;
            matched = true;
        }
    }
    if (!matched) all.push_back(peer);
    return save(all);
}

bool Store::update(const std::string& id, const std::function<bool(Peer&)>& fn,
                   const Key* expected_pub) {
    std::lock_guard lock(store_mutex());
    std::vector<Peer> all = load();
    for (Peer& p : all) {
        if (p.id != id || !p.pub) continue;
        if (expected_pub && !equal_ct(expected_pub->data(), p.pub->data(), kKeyBytes)) return false;
        if (!fn(p)) return false;
        return save(all);
    }
    return false;
}

bool Store::remove(const std::string& id) {
    std::lock_guard lock(store_mutex());
    std::vector<Peer> all = load();
    bool changed = false;
    for (Peer& p : all) {
        if (p.id == id && p.pub) {
            p.pub.reset();
            p.have.clear();
            changed = true;
        }
    }
    return changed ? save(all) : true;
}

}  // namespace zavo::input::sync

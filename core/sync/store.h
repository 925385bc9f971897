#pragma once

// The device's long-term sync identity ("identity.key") and its list of known devices
// ("peers.tsv"), both in <base>/zavo_sync. Nothing is cached: every call re-reads the file.
// One process-wide lock serialises every read-modify-write; it is not recursive, so the
// callable given to update() must not call back into any Store.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/sync/crypto.h"

namespace zavo::input::sync {

// What is kept and shown of a text a peer chose (its name, an error it sent): at most this many
// bytes, cut before a character that would pass it.
constexpr std::size_t kPeerTextBytes = 1024;
std::string peer_text(std::string_view text);

struct Peer {
    std::string id;
    std::string name;
    std::string platform;
    std::optional<Key> pub;  // present only while paired
    bool userdb = true;
    bool cold = true;
    bool recent = true;
    bool mapping = true;
    bool host = false;   // this device's configuration counts between the two
    bool config = true;  // as host, send the configuration to the peer
    std::int64_t paired_ms = 0;
    std::int64_t last_ms = 0;
    bool last_ok = false;
    std::string last_error;
    std::string have;  // snapshot hash of the peer's user dictionary last merged
    std::string addr;
    std::string hostname;

    bool operator==(const Peer&) const = default;
};

class Store {
public:
    explicit Store(std::string base) : base(std::move(base)) {}

    std::string dir() const;
    // Loads or creates the identity. False, out untouched, when the key file exists but cannot
    // be read (it is then left alone), when a new key cannot be written, and when the file is
    // malformed: it is then renamed to "identity.key.bad-<unix seconds>", and that name goes to
    // *kept_aside, on this and every later call until new_identity() starts over.
    bool identity(KeyPair* out, std::string* kept_aside = nullptr);
    // Starts over with a new identity, whatever identity.key held.
    bool new_identity(KeyPair* out);
    std::vector<Peer> peers();
    std::optional<Peer> find(const std::string& id);
    std::optional<Peer> find_any(const std::string& id);
    // False, writing nothing, when peers.tsv exists but cannot be read, and when the list would
    // not be read back (larger than any list loaded).
    bool put(const Peer& peer);
    bool update(const std::string& id, const std::function<bool(Peer&)>& fn,
                const Key* expected_pub = nullptr);
    bool remove(const std::string& id);

    // The peers.tsv codec, exposed for tests and for readers of the file.
    static std::vector<Peer> parse(const std::string& text);
    static std::string serialize(const std::vector<Peer>& peers);

    // Called when something but a file stood in place of peers.tsv and went: every pairing is
    // gone with it.
    std::function<void()> on_peers_lost;
    // Called once when peers.tsv is found a file that cannot be read (too large, or a read
    // error); it is kept as it is. Once read again, a later failure is told again.
    std::function<void()> on_peers_unreadable;

private:
    std::string peers_path() const;
    // An empty list when the file is missing or unreadable; `readable` tells the two apart.
    std::vector<Peer> load(bool* readable = nullptr);
    bool save(const std::vector<Peer>& peers) const;

    std::string base;
    bool unreadable_told = false;  // under the store's lock
};

}  // namespace zavo::input::sync

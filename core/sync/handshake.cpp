/*
 * Agrees on session keys between two devices over a plain stream and gives back a channel both
 * ends have tested. The initiator sends a commitment to its hello, the responder answers with its
 * own hello or a refusal, and only then does the initiator reveal the hello it committed to. Both
 * sides compute three X25519 secrets, hash them with the whole transcript into two directional
 * keys and a six-digit code, and swap a confirmation over the new channel. The two entry points
 * mirror each other, so message order, transcript order and secret order must change on both sides
 * together.
 */
#include "core/sync/handshake.h"

#include <cstring>
#include <string_view>

#include "core/sync/store.h"

namespace zavo::input::sync {
namespace {

// Ample for a hello, whose largest encoding is 5 + 64 + 2 * (2 + 1024) = 2121 bytes.
constexpr std::uint32_t kHandshakeFrame = 4096;
// Four bytes of tag, one of mode and 32 of BLAKE2b digest.
constexpr std::size_t kCommitBytes = 37;
constexpr std::size_t kTextCap = 1024;
constexpr std::uint8_t kConfirmType = 75;  // 'K'

// Key-schedule labels: fixed for this protocol version, distinct from one another.
constexpr std::string_view kContextLabel = "zavo-sync-v1";
constexpr std::string_view kI2rLabel = "i2r";
constexpr std::string_view kR2iLabel = "r2i";
constexpr std::string_view kCodeLabel = "code";
constexpr std::string_view kConfirm = "zvok";
static_assert(kContextLabel.size() == 12 && kI2rLabel.size() == 3 && kCodeLabel.size() == 4);

// A hello as decoded. The texts are the peer's raw bytes until set_peer passes them through
// peer_text.
struct Hello {
    Mode mode = Mode::sync;
    Key identity_pub{};
    Key ephemeral_pub{};
    std::string name;
    std::string platform;
};

// Checked on the raw byte before it is cast to Mode.
bool valid_mode(std::uint8_t m) { return m >= 1 && m <= 3; }

// A view, not a copy: the key must outlive it.
std::string_view bytes_of(const Key& k) {
    return {reinterpret_cast<const char*>(k.data()), k.size()};
}

struct Reader {
    std::string_view data;
    std::size_t pos = 0;

    bool bytes(std::size_t n, std::string_view* out) {
        // pos never passes data.size(), so the subtraction cannot wrap, whereas pos + n could for
        // a huge n.
        if (data.size() - pos < n) return false;
        *out = data.substr(pos, n);
        pos += n;
        return true;
    }
    bool key(Key* out) {
        std::string_view b;
        if (!bytes(32, &b)) return false;
        std::memcpy(out->data(), b.data(), 32);
        return true;
    }
    bool str16(std::string* out) {
        std::string_view len;
        std::string_view b;
        if (!bytes(2, &len)) return false;
        // Big-endian, as put16 writes it: bytes 0x01 0x2C give 300.
        std::size_t n = std::size_t(std::uint8_t(len[0])) << 8 | std::uint8_t(len[1]);
        if (!bytes(n, &b)) return false;
        out->assign(b);
        return true;
    }
};

// Text past kTextCap is cut off here, so the length always fits the two-byte prefix.
void put16(std::string* out, std::string_view text) {
    std::size_t n = std::min(text.size(), kTextCap);
    out->push_back(char(n >> 8));
    out->push_back(char(n));
    out->append(text.substr(0, n));
}

// Layout: tag, mode, identity key, ephemeral key, then name and platform, each with its length in
// front. decode_hello reads the fields in this same order.
std::string encode_hello(Mode mode, const Key& identity_pub, const Key& ephemeral_pub,
                         const HelloInfo& info) {
    std::string out = "ZVH1";
    out.push_back(char(mode));
    out.append(bytes_of(identity_pub));
    out.append(bytes_of(ephemeral_pub));
    put16(&out, info.name);
    put16(&out, info.platform);
    return out;
}

bool decode_hello(std::string_view text, Hello* hello) {
    if (text.size() < 5 || text.substr(0, 4) != "ZVH1") return false;
    std::uint8_t m = std::uint8_t(text[4]);
    if (!valid_mode(m)) return false;
    Reader r{text, 5};
    Hello h;
    h.mode = Mode(m);
    // Bytes left over after the platform text make the hello invalid. Decoding goes into a local,
    // so a failure leaves the caller's Hello as it was.
    if (!r.key(&h.identity_pub) || !r.key(&h.ephemeral_pub) || !r.str16(&h.name) ||
        !r.str16(&h.platform) || r.pos != text.size()) {
        return false;
    }
    *hello = std::move(h);
    return true;
}

// Mixes the secrets with a hash of everything sent, so the two ends get the same keys and code
// only if they saw the same messages.
void derive(std::string_view transcript, const Key& ee, const Key& es, const Key& se, Key* key_i2r,
            Key* key_r2i, std::string* code) {
    std::string th_in(kContextLabel);
    th_in.append(transcript);
    const std::string th = blake2b(th_in, 64);
    // Reserved up front: a growing string would free copies of the secrets behind our back.
    std::string ikm;
    ikm.reserve(3 * kKeyBytes);
    ikm.append(bytes_of(ee)).append(bytes_of(es)).append(bytes_of(se));
    std::string prk = blake2b(ikm, 64, th);
    auto expand = [&](std::string_view label, std::size_t len) {
        std::string in;
        in.reserve(prk.size() + label.size());
        // No separator is needed: prk is always 64 bytes, so the label always starts at the same
        // place.
        in.append(prk).append(label);
        std::string out = blake2b(in, len);
        wipe(in.data(), in.size());
        return out;
    };
    std::string i2r = expand(kI2rLabel, 32);
    std::string r2i = expand(kR2iLabel, 32);
    std::string c = expand(kCodeLabel, 8);
    std::memcpy(key_i2r->data(), i2r.data(), 32);
    std::memcpy(key_r2i->data(), r2i.data(), 32);
    std::uint64_t v = 0;
    // Eight bytes read as one big-endian number, of which the last six decimal digits are kept. A
    // remainder of 4217 is padded to "004217".
    for (unsigned char b : c) v = v << 8 | b;
    std::string digits = std::to_string(v % 1000000);
    *code = std::string(6 - digits.size(), '0') + digits;
    wipe(ikm.data(), ikm.size());
    wipe(prk.data(), prk.size());
    wipe(i2r.data(), i2r.size());
    wipe(r2i.data(), r2i.size());
    wipe(c.data(), c.size());
}

bool confirm_keys(SecureChannel& channel, bool initiator) {
    const std::string constant(kConfirm);
    auto receive = [&] {
        std::uint8_t type = 0;
        std::string payload;
        return channel.recv(&type, &payload) && type == kConfirmType && payload == constant;
    };
    // The ends must run in opposite order: if both received first, each would wait for the other.
    // A matching reply shows that the keys agree in both directions.
    if (initiator) return channel.send(kConfirmType, constant) && receive();
    return receive() && channel.send(kConfirmType, constant);
}

const char* refusal_text(Refusal why) {
    switch (why) {
        case Refusal::closed: return "对方现在不接受配对，请先在对方设备上打开配对";
        case Refusal::busy: return "对方正在和另一台设备配对，请稍后再试";
        case Refusal::too_often: return "配对尝试太频繁，对方暂不接受，请稍后再试";
        // The reason is a byte from the peer cast unchecked, so unknown values end up here.
        default: return "对方拒绝了配对";
    }
}

// A fresh failed result; the caller's partial one (and its channel) is dropped on return.
Handshake fail(const char* message) {
    Handshake out;
    out.error = message;
    return out;
}

// The three shared secrets, or false when the peer sent a low-order key (all-zero result),
// which would make the keys depend on nothing secret.
bool shared_secrets(const Key& a, const Key& pa, const Key& b, const Key& pb, const Key& c,
                    const Key& pc, Key* ee, Key* es, Key* se) {
    *ee = x25519(a, pa);
    *es = x25519(b, pb);
    *se = x25519(c, pc);
    return !is_zero(*ee) && !is_zero(*es) && !is_zero(*se);
}

void wipe_all(KeyPair* eph, Key* ee, Key* es, Key* se) {
    wipe(eph, sizeof *eph);
    wipe(ee, sizeof *ee);
    wipe(es, sizeof *es);
    wipe(se, sizeof *se);
}

void set_peer(Handshake* h, const Hello& hello) {
    h->mode = hello.mode;
    h->peer_pub = hello.identity_pub;
    h->peer_id = device_id_of(hello.identity_pub);
    // Only what is kept and shown of them: a peer may say anything.
    h->peer_name = peer_text(hello.name);
    h->peer_platform = peer_text(hello.platform);
}

// Why the peer's hello is refused, or nullptr when it is well formed, in the agreed mode and
// not our own identity.
const char* check_peer(std::string_view text, Mode mode, const Key& own_pub, Hello* peer) {
    if (!decode_hello(text, peer) || peer->mode != mode) return "对方的应答不对";
    if (peer->identity_pub == own_pub) return "不能和自己配对";
    return nullptr;
}

// Derives the keys from the transcript (wiping the ephemeral pair and the shared secrets), opens
// the channel and checks that both ends hold the same keys.
Handshake finish(Stream& stream, const Hello& peer, std::string_view transcript, KeyPair* eph,
                 Key* ee, Key* es, Key* se, bool initiator) {
    Handshake h;
    set_peer(&h, peer);
    Key i2r, r2i;
    derive(transcript, *ee, *es, *se, &i2r, &r2i, &h.code);
    wipe_all(eph, ee, es, se);

    // The key order is swapped between the roles, so that what one end sends with is what the
    // other receives with.
    h.channel = initiator ? std::make_unique<SecureChannel>(stream, i2r, r2i)
                          : std::make_unique<SecureChannel>(stream, r2i, i2r);
    wipe(i2r.data(), i2r.size());
    wipe(r2i.data(), r2i.size());
    // Set before the confirmation, which is the first traffic on the channel.
    h.channel->max_frame = kConfirmedFrame;
    if (!confirm_keys(*h.channel, initiator)) return fail("密钥核对失败");
    h.ok = true;
    return h;
}

}  // namespace

Handshake handshake_initiator(Stream& stream, const KeyPair& identity, const HelloInfo& info,
                              Mode mode) {
    KeyPair eph;
    if (!make_keypair(&eph)) return fail("没有随机数");
    const std::string hello_i = encode_hello(mode, identity.pub, eph.pub, info);
    std::string commitment = "ZVC1";
    // The mode travels in clear so that the responder can consult its gate before answering.
    commitment.push_back(char(mode));
    // Binds the initiator to its keys before it sees the responder's, so it cannot try out keys
    // until the short code comes out as wanted.
    commitment += blake2b(hello_i, 32);

    std::string answer;
    if (!write_frame(stream, commitment) || !read_frame(stream, &answer, kHandshakeFrame)) {
        wipe(&eph, sizeof eph);
        return fail("连接中断");
    }
    // Cannot be mistaken for a hello, which takes at least 5 + 64 + 4 = 73 bytes.
    if (answer.size() == 5 && answer.compare(0, 4, "ZVN1") == 0) {
        wipe(&eph, sizeof eph);
        return fail(refusal_text(Refusal(std::uint8_t(answer[4]))));
    }
    Hello peer;
    if (const char* bad = check_peer(answer, mode, identity.pub, &peer)) {
        wipe(&eph, sizeof eph);
        return fail(bad);
    }
    Key ee, es, se;
    // es pairs the initiator's ephemeral key with the responder's identity, and se the reverse.
    // The responder passes its own halves in the order that yields the same three values.
    if (!shared_secrets(eph.secret, peer.ephemeral_pub, eph.secret, peer.identity_pub,
                        identity.secret, peer.ephemeral_pub, &ee, &es, &se)) {
        wipe_all(&eph, &ee, &es, &se);
        return fail("对方的应答不对");
    }
    // Revealed only now that the responder's hello is in and has been checked.
    if (!write_frame(stream, hello_i)) {
        wipe_all(&eph, &ee, &es, &se);
        return fail("连接中断");
    }
    return finish(stream, peer, commitment + answer + hello_i, &eph, &ee, &es, &se, true);
}

Handshake handshake_responder(Stream& stream, const KeyPair& identity, const HelloInfo& info,
                              const ModeGate& gate) {
    std::string commitment;
    // The size test comes first, so reading byte 4 is within bounds.
    if (!read_frame(stream, &commitment, kHandshakeFrame) || commitment.size() != kCommitBytes ||
        commitment.compare(0, 4, "ZVC1") != 0 || !valid_mode(std::uint8_t(commitment[4]))) {
        return fail("不是 Zavo 同步连接");
    }
    const Mode mode = Mode(std::uint8_t(commitment[4]));
    // Without a gate every valid mode is accepted. A refusal is sent before any key is made, and a
    // failed write changes nothing, as the handshake ends either way.
    if (const Refusal why = gate ? gate(mode) : Refusal::none; why != Refusal::none) {
        write_frame(stream, std::string("ZVN1") + char(why));
        return fail("对方现在不接受配对");
    }
    KeyPair eph;
    if (!make_keypair(&eph)) return fail("没有随机数");
    const std::string hello_r = encode_hello(mode, identity.pub, eph.pub, info);
    std::string hello_i;
    if (!write_frame(stream, hello_r) || !read_frame(stream, &hello_i, kHandshakeFrame)) {
        wipe(&eph, sizeof eph);
        return fail("连接中断");
    }
    const std::string digest = blake2b(hello_i, 32);
    // Compares the digest after the five bytes of tag and mode, over the hello's raw bytes and
    // before any of it is parsed.
    if (!equal_ct(digest.data(), commitment.data() + 5, 32)) {
        wipe(&eph, sizeof eph);
        return fail("对方的承诺对不上");
    }
    Hello peer;
    // Also holds the hello to the mode the gate approved: a commitment naming one mode cannot be
    // followed by a hello for another.
    if (const char* bad = check_peer(hello_i, mode, identity.pub, &peer)) {
        wipe(&eph, sizeof eph);
        return fail(bad);
    }
    Key ee, es, se;
    if (!shared_secrets(eph.secret, peer.ephemeral_pub, identity.secret, peer.ephemeral_pub,
                        eph.secret, peer.identity_pub, &ee, &es, &se)) {
        wipe_all(&eph, &ee, &es, &se);
        return fail("对方的应答不对");
    }
    // Same order as the initiator's transcript: commitment, responder's hello, initiator's hello.
    // Any difference gives other keys, and the confirmation fails.
    return finish(stream, peer, commitment + hello_r + hello_i, &eph, &ee, &es, &se, false);
}

}  // namespace zavo::input::sync

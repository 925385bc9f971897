// The responder's side of the handshake, fed what a hostile initiator sends.
#include "core/sync/crypto.h"
#include "core/sync/handshake.h"
#include "fuzz/common.h"

namespace zs = zavo::input::sync;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const zs::KeyPair identity = [] {
    zs::KeyPair k;
    zs::make_keypair(&k);
    return k;
  }();
  zavo::fuzz::BytesStream stream(data, size);
  zs::HelloInfo info{"fuzz", "linux"};
  zs::handshake_responder(stream, identity, info);
  return 0;
}

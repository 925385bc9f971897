// Length-prefixed frames as a peer sends them.
#include "core/sync/secure_channel.h"
#include "fuzz/common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  zavo::fuzz::BytesStream stream(data, size);
  std::string body;
  for (int i = 0; i < 64 && zavo::input::sync::read_frame(stream, &body, 1 << 16); ++i) {
  }
  return 0;
}

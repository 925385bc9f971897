// Requests and answers on the user-dictionary control socket: any bytes decode or are refused,
// and a decoded value encodes to text that decodes to the same text again.
#include <cstdlib>

#include "frontend/control/user_dict_control_ipc.h"
#include "fuzz/common.h"

namespace ipc = zavo::frontend::UserDictControlIPC;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text = zavo::fuzz::text(data, size);
  if (auto request = ipc::decodeRequest(text)) {
    const std::string once = ipc::encode(*request);
    auto again = ipc::decodeRequest(once);
    if (!again || ipc::encode(*again) != once) std::abort();
  }
  if (auto response = ipc::decodeResponse(text)) {
    const std::string once = ipc::encode(*response);
    auto again = ipc::decodeResponse(once);
    if (!again || ipc::encode(*again) != once) std::abort();
  }
  return 0;
}

#pragma once

#include <ostream>

namespace zavo::frontend::CoreBridge {

// The "--handshake" self-test over the bundle's library: prints its report lines to `out`
// and returns true only for a working core built with librime.
bool runHandshakeCheck(std::ostream& out);

}  // namespace zavo::frontend::CoreBridge

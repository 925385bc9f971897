// The reranking logic's view of one librime session (host, configuration, dictionaries).
#pragma once

#include <cstdint>
#include <memory>

#include "core/logic/config_reader.h"
#include "core/logic/session_host.h"

namespace zavo::input::native {

std::unique_ptr<logic::SessionHost> make_host(uint64_t session_id);
// The schema configuration of a session, read anew on every call.
std::unique_ptr<logic::ConfigReader> make_config_reader(uint64_t session_id);

}  // namespace zavo::input::native

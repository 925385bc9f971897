// Around a librime deploy: start the next dictionary installation before it, and after it check
// the compiled table and look sample words up in a private session before keeping it.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include <rime_api.h>

namespace zavo::input::dicts {

enum class VerifyResult : int { none = 0, committed = 1, rolled_back = 2, failed = 3 };

// True when the following deploy must run with a full check.
bool prepare(const std::string& user_dir);
// True when the full-check marker existed; it is deleted.
bool consume_full_check(const std::string& user_dir);
// Blocks up to about two minutes while librime is in maintenance; run it on a worker thread.
// A set `stop` ends the wait early; the pending installation then stays for the next start.
VerifyResult verify_after_deploy(RimeApi* api, const std::string& user_dir,
                                 const std::string& schema_id, std::mutex* mu,
                                 const std::atomic<bool>* stop = nullptr);
// Lets the notification handler skip what the private probe session causes.
bool is_probe_session(uint64_t session_id);
const char* verify_result_name(VerifyResult r);

namespace detail {
// As above with the pause between maintenance polls given, so tests need not wait.
VerifyResult verify_after_deploy(RimeApi* api, const std::string& user_dir,
                                 const std::string& schema_id, std::mutex* mu, int poll_ms,
                                 const std::atomic<bool>* stop = nullptr);
}  // namespace detail

}  // namespace zavo::input::dicts

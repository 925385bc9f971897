#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/runtime/test_loop.h"
#include "settings/dicts/dict_core.h"

namespace zavo::settings::dicts::test {

// Sets a deterministic main loop for the whole test program.
platform::TestLoop& loop();
// Runs the loop (and lets worker threads finish) until `done` or about ten seconds passed.
bool pump(const std::function<bool()>& done, int timeoutMs = 10000);

// A core table whose answers the test scripts; records every call and counts replies.
struct FakeCore {
  struct Call {
    std::string name;
    std::vector<std::string> args;
  };
  using Answer = std::function<std::pair<ZavoStatus, const char*>(const Call&)>;

  FakeCore();
  std::shared_ptr<const DictCoreCalls> table();
  void on(const std::string& name, Answer answer);
  void answer(const std::string& name, ZavoStatus status, const char* reply);
  std::vector<Call> calls(const std::string& name) const;
  void clearCalls();

  std::atomic<int> handedOut{0}, freed{0};

 private:
  ZavoStatus dispatch(Call call, char** out);
  mutable std::mutex mutex_;
  std::map<std::string, Answer> answers_;
  std::vector<Call> calls_;
};

// A list reply with dictionaries imported at the given times.
std::string listJSON(const std::vector<std::pair<std::string, int64_t>>& dicts,
                     const std::string& buildJSON = "");
std::string buildJSON(const std::string& state, const std::string& last = "ok",
                      const std::string& message = "", int64_t active = 0,
                      const std::string& userEntries = "", const std::string& composeError = "");
std::string dictJSON(const std::string& id, int64_t importedAt, const std::string& extra = "");

}  // namespace zavo::settings::dicts::test

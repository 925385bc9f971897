// A core destroyed while its model loads, on the shipped schema and a generated model in the user
// folder: the load is stopped, which says nothing of the model.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include "core/api/tests/harness.h"
#include "core/inference/tools/gen_model.h"
#include "core/inference/zavo_model.h"
#include "core/logic/files.h"

namespace zavo::input::native {
namespace {

std::atomic<bool> loading{false};

// Holds the load at its first progress report until the shutdown stops it (bounded, so that a
// load nobody stops still ends).
void hold_until_stopped(const std::atomic<bool>& stop) {
  loading = true;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (!stop.load() && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

// Destroys a core on a fresh user folder as its first key asks for the model: once the load is
// held mid-way, or at once, so that the shutdown may come before the load begins. Each case is a
// new core in this process, after the one before it was destroyed.
void destroy_core_as_the_model_loads(bool wait_for_the_load) {
  loading = false;
  test::TempDir user;
  std::string error;
  ASSERT_TRUE(gen::write_model(gen::Shape{}, (user.path() / "zavo.gguf").string(),
                               (user.path() / "zavo.vocab.txt").string(), nullptr, &error))
      << error;
  set_load_progress_hook(&hold_until_stopped);
  std::optional<test::CoreHarness> h(std::in_place, std::string(ZAVO_BINARY_DIR) + "/shared",
                                     user.str());
  ZavoSession* session = test::activated_session(h->core());
  ASSERT_TRUE(session);
  {
    test::Snap s;
    test::type(session, "n", s);  // the first key asks for a ranking, which loads the model
  }
  if (wait_for_the_load) {
    for (int i = 0; i < 6000 && !loading; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(loading) << "the model did not start loading";
  }
  zavo_session_destroy(session);
  h.reset();
  set_load_progress_hook(nullptr);

  auto text_of = [&](const char* name) {
    std::string text;
    logic::read_file_text((user.path() / name).string(), text);
    return text;
  };
  // a worker slow to end is detached by the destroy and logs the load's end later
  std::string log;
  for (int i = 0; i < 6000; ++i) {
    log = text_of("rime_llm_log.txt");
    if (log.find("model load stopped (shutdown)") != std::string::npos ||
        log.find("load failed") != std::string::npos)
      break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_NE(log.find("model load stopped (shutdown)"), std::string::npos) << log;
  EXPECT_EQ(log.find("unreadable"), std::string::npos) << log;
  const std::string status = text_of("zavo_lumeric_status.json");
  EXPECT_EQ(status.find("\"state\":\"failed\""), std::string::npos) << status;
}

TEST(ModelShutdown, ACoreDestroyedWhileTheModelLoadsLeavesNoBrokenModelBehind) {
  for (const bool wait_for_the_load : {true, false}) {
    SCOPED_TRACE(wait_for_the_load ? "destroyed mid-load" : "destroyed at once");
    destroy_core_as_the_model_loads(wait_for_the_load);
  }
}

}  // namespace
}  // namespace zavo::input::native

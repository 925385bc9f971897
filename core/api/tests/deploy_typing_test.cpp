// Typing through an ordinary deploy, as `Zavo --reload` starts one: whenever the deploy comes,
// the word typed across it is committed whole.
#include <gtest/gtest.h>

#include <string>

#include "core/api/tests/harness.h"

namespace zavo::test {
namespace {

TEST(DeployTyping, AWordTypedAcrossADeployIsCommittedWhole) {
  CoreHarness h;
  ZavoSession* session = activated_session(h.core());
  ASSERT_NE(session, nullptr);
  Snap s;
  const std::string keys = "nihao ";
  for (size_t at = 0; at <= keys.size(); ++at) {
    for (const bool full_check : {false, true}) {
      SCOPED_TRACE("deploy after " + std::to_string(at) + (full_check ? " (full check)" : ""));
      std::string committed;
      auto note = [&] {
        if (s->commit_text) committed += s->commit_text;
      };
      for (size_t i = 0; i < keys.size(); ++i) {
        if (i == at) ASSERT_EQ(zavo_core_deploy(h.core(), full_check), ZAVO_STATUS_OK);
        ASSERT_EQ(zavo_session_process_key(session, keys[i], 0, s.out()), ZAVO_STATUS_OK);
        EXPECT_TRUE(s->handled) << "key " << i << " passed to the application";
        note();
      }
      if (at == keys.size()) ASSERT_EQ(zavo_core_deploy(h.core(), full_check), ZAVO_STATUS_OK);
      h.wait_idle();
      ASSERT_EQ(zavo_session_snapshot(session, s.out()), ZAVO_STATUS_OK);
      note();
      EXPECT_EQ(committed, "你好");
      EXPECT_FALSE(s->composing);
    }
  }
  zavo_session_destroy(session);
}

}  // namespace
}  // namespace zavo::test

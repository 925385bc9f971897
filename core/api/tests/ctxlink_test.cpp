#include "core/api/ctxlink.h"

#include <gtest/gtest.h>

#include "core/pipeline/engine/engine.h"

namespace zavo::input {
namespace {

const auto* kA = reinterpret_cast<const ZavoSession*>(0x100);
const auto* kB = reinterpret_cast<const ZavoSession*>(0x200);

TEST(CtxLink, HoldsTheBoundSessionsTextUntilStale) {
  std::string text, source;
  ctxlink_bind_session(kA, "org.example.editor", false, 1, "今天天气", true);
  EXPECT_TRUE(zavo::ctxlink::fg_changed());
  EXPECT_FALSE(zavo::ctxlink::fg_changed());  // reported once
  ASSERT_TRUE(zavo::ctxlink::pick(text, source));
  EXPECT_EQ(text, "今天天气");
  EXPECT_EQ(source, "ax");

  ctxlink_update_host_context(kB, false, 1, "not bound");  // ignored
  ASSERT_TRUE(zavo::ctxlink::pick(text, source));
  EXPECT_EQ(text, "今天天气");

  zavo::ctxlink::invalidate();
  EXPECT_FALSE(zavo::ctxlink::pick(text, source));
  ctxlink_bind_session(kA, "org.example.editor", false, 1, "今天天气", false);  // next key
  EXPECT_FALSE(zavo::ctxlink::pick(text, source));  // the stale text stays away
  EXPECT_FALSE(zavo::ctxlink::fg_changed());        // a key never counts as a change
  ctxlink_update_host_context(kA, false, 3, "明天");
  ASSERT_TRUE(zavo::ctxlink::pick(text, source));
  EXPECT_EQ(source, "tsf");

  ctxlink_update_host_context(kA, true, 1, "secret");  // secure input drops the text
  EXPECT_FALSE(zavo::ctxlink::pick(text, source));
  EXPECT_EQ(ctxlink_host_text(kA), "");

  ctxlink_update_host_context(kA, false, 4, "unknown source");
  EXPECT_EQ(ctxlink_host_text(kA), "unknown source");  // stored
  EXPECT_FALSE(zavo::ctxlink::pick(text, source));      // but not lent

  ctxlink_bind_session(kA, "org.example.other", false, 1, "x", true);  // same session, new app
  EXPECT_TRUE(zavo::ctxlink::fg_changed());
  ctxlink_bind_session(kB, "org.example.other", false, 1, "y", true);  // another session
  EXPECT_TRUE(zavo::ctxlink::fg_changed());
  ctxlink_unbind_session(kA);  // not bound: nothing
  EXPECT_EQ(ctxlink_host_text(kB), "y");
  ctxlink_unbind_session(kB);
  EXPECT_FALSE(zavo::ctxlink::pick(text, source));
}

TEST(CtxLink, OnlyRealTextWarmsTheModelContext) {
  ctxlink_bind_session(kA, "org.example.editor", false, 0, "", true);
  // every prepare the engine sees marks its last use
  zavo::Engine& engine = zavo::shared_engine();
  const double before = engine.last_request_ms();
  ctxlink_update_host_context(kA, false, 1, " \n\t \r ");
  ctxlink_update_host_context(kA, false, 1, "a b c");  // 3 bytes without the spaces
  EXPECT_EQ(engine.last_request_ms(), before);
  ctxlink_update_host_context(kA, false, 1, "今天 天气");
  const double prepared = engine.last_request_ms();
  EXPECT_GT(prepared, before);
  ctxlink_update_host_context(kB, false, 1, "今天天气很好");  // not bound: ignored
  EXPECT_EQ(engine.last_request_ms(), prepared);
  ctxlink_unbind_session(kA);
}

}  // namespace
}  // namespace zavo::input

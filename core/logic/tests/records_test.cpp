/*
 * Checks how resolve_selection works out which menu entry the user took. A query with a candidate
 * is answered directly; one without is matched late, by comparing the last commit with the menu's
 * texts. The SelectInfo remembers which tags have had a late answer, so asking again under the
 * same tag gives nothing. The remaining tests cover FormulaContextMap and the defaults and copying
 * of session types.
 */
#include "core/logic/records.h"

#include <gtest/gtest.h>

#include "core/logic/session_host.h"
#include "core/logic/tests/fakes.h"

namespace zavo::logic {
namespace {

std::shared_ptr<SelectInfo> menu(const std::string& input, std::vector<std::string> texts,
                                 int64_t at) {
  auto info = std::make_shared<SelectInfo>();
  info->input = input;
  info->created_at = at;
  int32_t r = 1;
  for (const auto& t : texts) info->add_final(t, r++);
  return info;
}

// Leaving the candidate unset is what sends the query down the late path.
SelectQuery late(const std::string& commit) {
  SelectQuery q;
  q.last_commit = CommitRecord{commit, "phrase"};
  return q;
}

TEST(ResolveSelection, Direct) {
  fakes::FixedClock clock;
  auto info = menu("nihao", {"你好", "拟好"}, clock.now());
  SelectQuery q;
  q.cand = Cand{};
  q.cand->text = "你好";
  q.cand->type = "phrase";
  q.cand->end = 5;
  q.input = "nihao";
  // The index counts from 0 and decides the rank: the result is 2, although this text stands first
  // in the menu.
  q.index = 1;
  auto s = resolve_selection(q, info, "stats");
  ASSERT_TRUE(s);
  EXPECT_EQ(s->rank, 2);
  EXPECT_TRUE(s->whole);
  EXPECT_FALSE(s->late);
  EXPECT_EQ(s->info, info);
  // A direct answer does not use up any tag.
  EXPECT_TRUE(info->served.empty());

  q.cand->end = 2;  // covers less than the input
  // The input no longer equals the menu's "nihao", and the candidate ends at 2 of 7 letters, so
  // the result is partial and carries no menu.
  q.input = "nihaoma";
  s = resolve_selection(q, info, "stats");
  ASSERT_TRUE(s);
  EXPECT_FALSE(s->whole);
  EXPECT_EQ(s->info, nullptr);
  EXPECT_EQ(s->text, "你好");
  EXPECT_EQ(s->input, "nihaoma");
}

TEST(ResolveSelection, LateBySuffixOncePerTag) {
  fakes::FixedClock clock;
  auto info = menu("shijie", {"界", "世界", "视界"}, clock.now());
  EXPECT_FALSE(resolve_selection(SelectQuery{}, info, "stats"));

  auto s = resolve_selection(late("你好世界"), info, "stats");
  ASSERT_TRUE(s);
  // "界" at rank 1 also ends the commit, but the longer match wins.
  EXPECT_EQ(s->text, "世界");
  EXPECT_EQ(s->rank, 2);
  EXPECT_FALSE(s->whole);
  EXPECT_TRUE(s->late);
  EXPECT_EQ(s->input, "shijie");
  EXPECT_FALSE(resolve_selection(late("你好世界"), info, "stats"));
  EXPECT_TRUE(resolve_selection(late("你好世界"), info, "log"));

  auto exact = resolve_selection(late("世界"), info, "choice");
  ASSERT_TRUE(exact);
  EXPECT_TRUE(exact->whole);
  EXPECT_FALSE(resolve_selection(late("无关"), info, "fix"));
  EXPECT_FALSE(resolve_selection(late(""), info, "other"));
  // An empty menu text ends every commit but was never what the user chose.
  auto blank = menu("shijie", {"", "世界"}, clock.now());
  EXPECT_FALSE(resolve_selection(late("无关"), blank, "stats"));
}

TEST(ResolveSelection, LateOnlyWhileFresh) {
  fakes::FixedClock clock;
  auto info = menu("shijie", {"世界"}, clock.now());
  clock.advance(10);
  // An age of 10 still counts and 11 does not. The tags differ from call to call, so the
  // once-per-tag rule cannot cause the refusals.
  EXPECT_TRUE(resolve_selection(late("世界"), info, "a"));
  clock.advance(1);
  EXPECT_FALSE(resolve_selection(late("世界"), info, "b"));
  EXPECT_FALSE(resolve_selection(late("世界"), nullptr, "c"));
  auto empty_input = menu("", {"世界"}, clock.now());
  EXPECT_FALSE(resolve_selection(late("世界"), empty_input, "d"));
}

TEST(SessionState, FormulaContextMap) {
  fakes::FakeHost h, other;
  FormulaContextMap m{"3.14", "π", true, &h};
  // A call from another host changes neither the text nor the map, which still works for h on the
  // next line.
  EXPECT_EQ(m.map(other, "圆周率是3.14"), "圆周率是3.14");
  EXPECT_EQ(m.map(h, "圆周率是3.14"), "圆周率是π");
  EXPECT_TRUE(m.active);
  // The text no longer ends with the formula, so the map passes it through and switches itself
  // off.
  EXPECT_EQ(m.map(h, "圆周率是3.14再"), "圆周率是3.14再");
  EXPECT_FALSE(m.active);

  FormulaContextMap quiet{"3.14", "π", true, &h};
  // Under this option the map leaves the text alone, turns inactive and lets go of its host
  // pointer.
  h.set_option("ai_no_log", true);
  EXPECT_EQ(quiet.map(h, "圆周率是3.14"), "圆周率是3.14");
  EXPECT_FALSE(quiet.active);
  EXPECT_EQ(quiet.host, nullptr);
}

TEST(SessionState, HostDefaultsAndCacheCopies) {
  fakes::FakeHost h;
  SessionHost& base = h;
  EXPECT_FALSE(base.is_weasel());
  struct Plain : fakes::FakeHost {
    using SessionHost::lookup_exact_phrase;
  };
  Plain p;
  // The qualified call runs SessionHost's own default, which finds nothing.
  EXPECT_TRUE(p.SessionHost::lookup_exact_phrase("ni", "hao", 5).empty());

  FilterCache c;
  c.s2 = FilterCache::S2{"a", "b", std::nullopt};
  // The copy must keep unset entries unset, not turn them into empty values.
  FilterCache d = c;
  EXPECT_TRUE(d.s2.has_value());
  EXPECT_FALSE(d.s2c.has_value());
  EXPECT_FALSE(d.s2->tail.has_value());

  SessionState st;
  EXPECT_EQ(st.history_mode, 0);
  EXPECT_FALSE(st.hints.active);
  EXPECT_EQ(st.select_info, nullptr);
}

}  // namespace
}  // namespace zavo::logic

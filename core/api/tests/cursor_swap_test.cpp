#include "core/api/cursor_swap.h"

#include <gtest/gtest.h>

#include <map>

namespace zavo {
namespace {

using Clock = std::chrono::steady_clock;

// Scripted homophones and scores: a left-context score per candidate, and a right-context
// score per "left+candidate".
struct Scripted {
  std::map<std::string, std::vector<std::string>> homophones;
  std::map<std::string, double> left;
  std::map<std::string, double> right;
  bool ready = true;
  int calls = 0;

  SwapModel model() {
    SwapModel m;
    m.homophones = [this](const std::string& w, size_t n) {
      auto it = homophones.find(w);
      if (it == homophones.end()) return std::vector<std::string>{};
      std::vector<std::string> v = it->second;
      if (v.size() > n) v.resize(n);
      return v;
    };
    m.score = [this](const std::string& ctx, const std::vector<std::string>& cands, int64_t) {
      ++calls;
      ScoreResult r;
      r.status = ready ? ScoreStatus::ok : ScoreStatus::no_model;
      for (const auto& c : cands) {
        r.candidates.push_back(c);
        auto l = left.find(c);
        auto rr = right.find(ctx + "|" + c);
        r.scores.push_back(rr != right.end() ? rr->second : l != left.end() ? l->second : -20);
      }
      return r;
    };
    return m;
  }
};

std::vector<SwapOption> offer(Scripted& s, const std::string& text, int32_t pos,
                              std::function<bool()> alive = [] { return true; }) {
  return cursor_swap_offer(s.model(), text, pos, 300.0, alive, Clock::time_point::max());
}

TEST(CursorSwap, PositionsWithoutChineseOrOutOfRangeGiveNothing) {
  Scripted s;
  s.homophones["在"] = {"再"};
  for (auto [text, pos] : std::vector<std::pair<std::string, int32_t>>{
           {"ab在", 0}, {"ab在", 3}, {"ab在", 4}, {"ab在", -1}, {"", 0}})
    EXPECT_TRUE(offer(s, text, pos).empty()) << text << " " << pos;
  // U+9FFF is the last character of the range; U+3400 is outside it
  EXPECT_TRUE(offer(s, "\xE3\x90\x80", 0).empty());
}

TEST(CursorSwap, RanksByMarginWithTheRightContext) {
  Scripted s;
  s.homophones["在"] = {"再", "载"};
  s.left = {{"在", -5}, {"再", -4}, {"载", -9}};
  // right context "见": 再见 is much better
  s.right = {{"我们在|见", -6}, {"我们再|见", -1}, {"我们载|见", -7}};
  const auto out = offer(s, "我们在见", 2);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].text, "再");
  EXPECT_EQ(out[0].start, 2);
  EXPECT_EQ(out[0].end, 3);
  EXPECT_TRUE(out[0].has_margin);
  EXPECT_DOUBLE_EQ(out[0].margin, (-4 + -1) - (-5 + -6));
  EXPECT_EQ(out[1].text, "载");
  EXPECT_EQ(swap_lines(out).rfind("2\t3\t6\t再\n2\t3\t-5\t载\n", 0), 0u) << swap_lines(out);
}

TEST(CursorSwap, UnscoredSpansKeepWindowOrderWithoutMargins) {
  Scripted s;
  s.ready = false;
  s.homophones["在"] = {"再"};
  s.homophones["在见"] = {"再建"};
  const auto out = offer(s, "我们在见", 2);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].text, "再");
  EXPECT_EQ(out[1].text, "再建");
  EXPECT_FALSE(out[0].has_margin);
  EXPECT_EQ(swap_lines(out), "2\t3\t-\t再\n2\t4\t-\t再建\n");
  // no left context: nothing is scored either
  s.ready = true;
  s.calls = 0;
  EXPECT_FALSE(offer(s, "在见", 0)[0].has_margin);
  EXPECT_EQ(s.calls, 0);
}

TEST(CursorSwap, SameResultTextKeepsTheShorterRange) {
  Scripted s;
  s.homophones["在"] = {"再"};
  s.homophones["在见"] = {"再见"};
  s.left = {{"在", -5}, {"再", -4}, {"在见", -5}, {"再见", -4}};
  const auto out = offer(s, "我们在见", 2);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].start, 2);
  EXPECT_EQ(out[0].end, 3);
}

TEST(CursorSwap, OnlyThreeWhenTheFourthIsFarBehind) {
  Scripted s;
  s.homophones["在"] = {"一", "二", "三", "四", "五", "六"};
  s.left = {{"在", 0}, {"一", -1}, {"二", -2}, {"三", -3}, {"四", -9}, {"五", -7.5}, {"六", -20}};
  const auto out = offer(s, "我在", 1);
  // the fourth in rank order is 五 (-7.5), then 四 (-9) stops the list
  ASSERT_EQ(out.size(), 4u);
  EXPECT_EQ(out[3].text, "五");
  s.left["五"] = -9.5;
  EXPECT_EQ(offer(s, "我在", 1).size(), 3u);
}

TEST(CursorSwap, ASpanThatFailsIsLeftOutWhenAnotherScored) {
  Scripted s;
  s.homophones["在"] = {"再"};
  s.homophones["们在"] = {"门再"};
  s.left = {{"在", -5}, {"再", -4}, {"们在", -1e12}, {"门再", -3}};
  const auto out = offer(s, "我们在", 2);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].text, "再");
}

TEST(CursorSwap, ADeadRequestOffersNothing) {
  Scripted s;
  s.homophones["在"] = {"再"};
  s.left = {{"在", -5}, {"再", -4}};
  int checks = 0;
  EXPECT_TRUE(offer(s, "我们在", 2, [&] { return ++checks < 3; }).empty());
  // a deadline already passed: spans are found, but no model call has time
  const auto out = cursor_swap_offer(s.model(), "我们在", 2, 300.0, [] { return true; },
                                     Clock::now() - std::chrono::milliseconds(1));
  ASSERT_EQ(out.size(), 1u);
  EXPECT_FALSE(out[0].has_margin);
}

}  // namespace
}  // namespace zavo

/*
 * Gives each test a menu pipeline that runs in memory, apart from a temporary user directory.
 * SetUp resets the shared state, points the host at that directory and switches ai_rerank on;
 * TearDown resets again so nothing reaches the next test. run feeds a list through a newly built
 * filter, while the host and session state persist between runs within one test.
 */
#pragma once
// A session host, session state and scripted backend for the reranking filter's tests, with the
// process-wide state cleared before each test.

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "core/logic/filter_config_cache.h"
#include "core/logic/rerank/pass.h"
#include "core/logic/rerank/rerank_filter.h"
#include "core/logic/shared.h"
#include "core/logic/tests/fakes.h"

namespace zavo::logic::testing {

// An index of -1 means unset; run replaces it with the position in the list.
inline Cand cand(const std::string& text, size_t end, const std::string& type = "phrase",
                 int32_t index = -1) {
  Cand c;
  c.text = text;
  c.end = end;
  c.type = type;
  c.index = index;
  return c;
}

inline std::vector<std::string> texts(const std::vector<Cand>& list) {
  std::vector<std::string> out;
  for (const auto& c : list) out.push_back(c.text);
  return out;
}

// State added to Shared must be reset here too, or it leaks between tests in the same process.
inline void reset_shared() {
  Shared& sh = shared();
  sh.cache.reset();
  sh.score_cap = 0;
  sh.score_cap_on = false;
  sh.score_calls = 0;
  sh.select_details = false;
  sh.freq.clear();
  sh.pairs.reset_all();
  sh.weird = WeirdWords{};
  sh.stats_ring.assign(16, "");
  sh.stats_next = 0;
  sh.anomaly_at = 0;
  sh.anomaly_count = 0;
  reset_configs();
}

class RerankTest : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_shared();
    host.user = dir.path();
    host.options.insert("ai_rerank");
  }
  void TearDown() override { reset_shared(); }

  // The filter's whole menu for a list, the source handing out each candidate once.
  std::vector<Cand> run(std::vector<Cand> list, AiBackend* b) {
    for (size_t i = 0; i < list.size(); ++i)
      if (list[i].index == -1) list[i].index = static_cast<int32_t>(i);
    size_t next = 0;
    RerankFilter f(host, state, b);
    return f.begin([&]() -> std::optional<Cand> {
      if (next >= list.size()) return std::nullopt;
      return list[next++];
    });
  }
  std::vector<Cand> run(std::vector<Cand> list) { return run(std::move(list), &backend); }

  // A missing file reads as an empty string, so absence needs a separate check.
  std::string read(const std::string& name) const {
    std::ifstream in(dir.file(name));
    return std::string(std::istreambuf_iterator<char>(in), {});
  }


 public:
  fakes::FixedClock clock;
  fakes::TempDir dir;
  fakes::FakeHost host;
  SessionState state;
  fakes::ScriptedBackend backend;
};

}  // namespace zavo::logic::testing

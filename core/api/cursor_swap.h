// Cursor swap: replacements for the Chinese characters around a position in committed text,
// from the lexicon's homophones, ranked by how much better the model scores them in context.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/pipeline/engine/engine_types.h"

namespace zavo {

class Engine;

struct SwapOption {
  std::string text;
  int32_t start = 0;
  int32_t end = 0;
  double margin = 0;
  bool has_margin = false;
};

// What the swap needs of the model; the engine's homophones and quiet scoring by default.
struct SwapModel {
  std::function<std::vector<std::string>(const std::string& word, size_t count)> homophones;
  std::function<ScoreResult(const std::string& context, const std::vector<std::string>& cands,
                            int64_t budget_ms)>
      score;
};

SwapModel swap_model_of(Engine& engine);

std::vector<SwapOption> cursor_swap_offer(const SwapModel& model, const std::string& text,
                                          int32_t position, double budget_ms,
                                          const std::function<bool()>& alive,
                                          std::chrono::steady_clock::time_point deadline);
std::vector<SwapOption> cursor_swap_offer(Engine& engine, const std::string& text,
                                          int32_t position, double budget_ms,
                                          const std::function<bool()>& alive,
                                          std::chrono::steady_clock::time_point deadline);

// "start\tend\tmargin\ttext\n" per option; "-" for an option without a margin.
std::string swap_lines(const std::vector<SwapOption>& options);

}  // namespace zavo

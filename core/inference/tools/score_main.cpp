// Scores text with a model the way the candidate engine does, one character at a time, so that a
// trained model can be checked against its training framework's forward pass.
//   zavo_model_score <model.gguf> <vocab.txt> < lines
// For each input line it prints the loss (negative natural log-probability) of every character,
// each given `<s>` and the characters before it on its line, tab-separated. Lines are cut to the
// longest context the model takes.
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "core/inference/zavo_model.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s model.gguf vocab.txt < lines\n", argv[0]);
    return 2;
  }
  zavo::ModelOptions o;
  o.model_path = argv[1];
  o.vocab_path = argv[2];
  o.n_slots = 1;
  o.max_candidates = 1;
  o.n_threads = 1;  // one short decode at a time: more threads only wait on each other
  o.small_threads = 1;
  std::string error;
  auto model = zavo::ZavoModel::load(o, &error);
  if (!model) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  const size_t limit = static_cast<size_t>(model->n_ctx_train()) - 1;
  std::string line;
  while (std::getline(std::cin, line)) {
    std::vector<int32_t> chars = model->vocab().encode(line);
    if (chars.size() > limit) chars.resize(limit);
    std::vector<int32_t> context = {zavo::kBosToken};
    std::vector<double> out;
    std::string row;
    for (int32_t c : chars) {
      if (!model->score(context, {{c}}, &out, nullptr) || out.size() != 1) {
        std::fprintf(stderr, "scoring failed\n");
        return 1;
      }
      char buf[32];
      std::snprintf(buf, sizeof buf, "%s%.5f", row.empty() ? "" : "\t", -out[0]);
      row += buf;
      context.push_back(c);
    }
    std::printf("%s\n", row.c_str());
  }
  return 0;
}

// Writes a random model of our family and its vocabulary, for tests and benchmarks.
//   zavo_gen_model <out.gguf> <vocab.txt> [variant] [n_vocab n_embd n_head n_layer n_ctx n_ff]
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/inference/tools/gen_model.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s out.gguf vocab.txt [plain|fused|gate|tied] [n_vocab n_embd n_head n_layer n_ctx n_ff]\n", argv[0]);
    return 2;
  }
  zavo::gen::Shape s;
  if (argc > 3) s.variant = argv[3];
  int* fields[] = {&s.n_vocab, &s.n_embd, &s.n_head, &s.n_layer, &s.n_ctx, &s.n_ff};
  for (int i = 0; i < 6 && 4 + i < argc; ++i) *fields[i] = std::atoi(argv[4 + i]);
  std::string err;
  if (!zavo::gen::write_model(s, argv[1], argv[2], nullptr, &err)) {
    std::fprintf(stderr, "%s\n", err.c_str());
    return 1;
  }
  return 0;
}

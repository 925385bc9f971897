// The settings program's model library as the durability test kills it:
//
//   models_child USER GRAMMAR MODEL   selects MODEL in USER's library, imports GRAMMAR as
//                                     the grammar model and switches it off
//
// Prints "done" and exits 0 when every step went through.
#include <cstdio>
#include <exception>
#include <string>

#include "settings/models/model_library.h"

int main(int argc, char** argv) {
  using zavo::settings::models::ModelLibrary;
  if (argc != 4) {
    std::fprintf(stderr, "usage: models_child USER GRAMMAR MODEL\n");
    return 64;
  }
  try {
    ModelLibrary library(argv[1], std::nullopt);
    library.select(ModelLibrary::Selection::managed(argv[3]));
    library.importGrammar(argv[2]);
    library.setGrammarEnabled(false);
  } catch (const std::exception& e) {
    std::printf("failed: %s\n", e.what());
    return 4;
  }
  std::printf("done\n");
  return 0;
}

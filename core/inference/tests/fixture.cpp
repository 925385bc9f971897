/*
 * Gives tests a throwaway folder, generated model files inside it and a llama log cut down to
 * errors. Failures here are non-fatal gtest ones, so the calling test carries on after them.
 */
#include "core/inference/tests/fixture.h"

#include <gtest/gtest.h>
#include <llama.h>

#include <cstdlib>
#include <filesystem>

namespace zavo::testing {

TempDir::TempDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "zavo-inf-XXXXXX").string();
  // mkdtemp replaces the X's in place, so path_ is copied only afterwards.
  if (!mkdtemp(tmpl.data())) ADD_FAILURE() << "mkdtemp failed";
  path_ = tmpl;
}

TempDir::~TempDir() {
  // With ec, a filesystem error is not thrown out of the destructor.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

ModelOptions make_model(const TempDir& dir, const gen::Shape& shape, const std::string& tag,
                        gen::Weights* weights) {
  ModelOptions o;
  o.model_path = dir.file(tag + ".gguf");
  o.vocab_path = dir.file(tag + ".txt");
  o.n_threads = 2;
  o.small_threads = 1;
  std::string err;
  EXPECT_TRUE(gen::write_model(shape, o.model_path, o.vocab_path, weights, &err)) << err;
  return o;
}

void quiet_llama() {
  llama_log_set([](ggml_log_level level, const char* text, void*) {
    if (level == GGML_LOG_LEVEL_ERROR) fputs(text, stderr);
  }, nullptr);
}

}  // namespace zavo::testing

#pragma once

#include <string>

#include "core/inference/scorer.h"
#include "core/inference/tools/gen_model.h"

namespace zavo::testing {

// A fresh temporary folder, removed with everything in it.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Writes the shape into dir as <tag>.gguf and <tag>.txt and returns options pointing at them.
ModelOptions make_model(const TempDir& dir, const gen::Shape& shape, const std::string& tag,
                        gen::Weights* weights = nullptr);
void quiet_llama();

}  // namespace zavo::testing

// The GGUF header check that runs before ggml's reader.
#include <cstdio>
#include <string>

#include "core/inference/gguf_check.h"
#include "fuzz/common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::FILE* f = fmemopen(const_cast<uint8_t*>(data), size, "rb");
  if (!f) return 0;
  std::string error;
  zavo::gguf_header_types_known(f, size, &error);
  std::fclose(f);
  return 0;
}

#pragma once

#include <mutex>
#include <string>

struct ggml_backend_device;

namespace zavo {

// What the accelerator probe found, filled once per process.
struct GpuProbe {
  bool available = false;
  std::string device;
  std::string reason;                          // why no device is usable
  ggml_backend_device* handle = nullptr;       // device to load onto
};

bool gpu_backend_compiled();
const GpuProbe& gpu_probe();
// Serializes backend initialization, model loading and context creation across all models.
std::mutex& ggml_registry_mutex();

}  // namespace zavo

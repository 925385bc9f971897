#include "core/inference/backend.h"

namespace zavo {

bool gpu_backend_compiled() { return false; }

const GpuProbe& gpu_probe() {
  // no accelerator backend is built in; a build with one would look for a device here
  static const GpuProbe probe = [] {
    GpuProbe p;
    if (!gpu_backend_compiled()) p.reason = "no_backend";
    return p;
  }();
  return probe;
}

std::mutex& ggml_registry_mutex() {
  static std::mutex* m = new std::mutex();
  return *m;
}

}  // namespace zavo

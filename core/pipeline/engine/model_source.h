// Where the engine's models come from: the llama.cpp runtime in the product, scripted scorers in
// tests. Everything here runs on the engine's worker (or its warm-up thread).
#pragma once

#include <memory>
#include <string>

#include "core/inference/scorer.h"

namespace zavo {

struct DeviceProbe {
  bool available = false;
  std::string device;
  std::string reason;
};

class ModelSource {
 public:
  virtual ~ModelSource() = default;
  // One model; null with *error set on failure.
  virtual std::shared_ptr<Scorer> load(const ModelOptions& options, std::string* error) = 0;
  // A fused pair of two loaded models; parallel runs model B's half on a helper thread.
  virtual std::shared_ptr<Scorer> fuse(std::shared_ptr<Scorer> a, std::shared_ptr<Scorer> b, bool parallel,
                                       std::string* error) = 0;
  // The fused pair's weight of model A (only for scorers made by fuse).
  virtual double weight_a(const Scorer& fused) const = 0;
  virtual void set_weight_a(Scorer& fused, double weight) = 0;
  // Milliseconds the model spent warming up while it loaded.
  virtual double warmup_ms(const Scorer& model) const = 0;
  // One timed decode; negative on failure.
  virtual double measure_decode_ms(Scorer& model) = 0;
  virtual DeviceProbe probe() const = 0;
  // A second context on a loaded model, sharing its weights; null with *error set on failure.
  virtual std::shared_ptr<Scorer> clone_context(Scorer& model, const ModelOptions& options, std::string* error) {
    if (error) *error = "contexts cannot be cloned";
    return nullptr;
  }
  // Fault injection for a fused pair: the half (1 model A, 2 model B) that throws; 0 none.
  virtual void set_half_fault(Scorer& fused, int half) {}
};

// The llama.cpp runtime: ZavoModel and FusedModel.
std::shared_ptr<ModelSource> runtime_model_source();

}  // namespace zavo

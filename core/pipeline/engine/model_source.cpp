/*
 * Connects the engine's model interface to the llama.cpp runtime. The engine holds plain Scorer
 * objects, so the methods here cast them back to ZavoModel or FusedModel, and a scorer of another
 * kind gets a neutral answer or an error instead of a crash. One shared source serves the whole
 * process, and the log filter is set up beside it.
 */
#include "core/pipeline/engine/model_source.h"

#include <cstdio>
#include <stdexcept>

#include <llama.h>

#include "core/inference/backend.h"
#include "core/inference/fused_model.h"
#include "core/inference/zavo_model.h"

namespace zavo {
namespace {

class RuntimeSource : public ModelSource {
 public:
  std::shared_ptr<Scorer> load(const ModelOptions& options, std::string* error) override {
    return ZavoModel::load(options, error);
  }
  std::shared_ptr<Scorer> fuse(std::shared_ptr<Scorer> a, std::shared_ptr<Scorer> b, bool parallel,
                               std::string* error) override {
    auto ma = std::dynamic_pointer_cast<ZavoModel>(a);
    auto mb = std::dynamic_pointer_cast<ZavoModel>(b);
    // A failed cast gives null, so this also refuses a pair that is already fused.
    if (!ma || !mb) {
      if (error) *error = "fusion needs two loaded models";
      return nullptr;
    }
    return FusedModel::create(ma, mb, parallel, error);
  }
  double weight_a(const Scorer& fused) const override {
    auto* f = dynamic_cast<const FusedModel*>(&fused);
    // A scorer that is not a fused pair counts as all model A.
    return f ? f->weight_a() : 1.0;
  }
  void set_weight_a(Scorer& fused, double weight) override {
    if (auto* f = dynamic_cast<FusedModel*>(&fused)) f->set_weight_a(weight);
  }
  double warmup_ms(const Scorer& model) const override {
    auto* m = dynamic_cast<const ZavoModel*>(&model);
    return m ? m->warmup_ms() : 0;
  }
  double measure_decode_ms(Scorer& model) override {
    auto* m = dynamic_cast<ZavoModel*>(&model);
    // A negative time reads as a failed decode, which hw_accel_accepts() refuses.
    return m ? m->measure_decode_ms() : -1;
  }
  DeviceProbe probe() const override {
    const GpuProbe& p = gpu_probe();
    return {p.available, p.device, p.reason};
  }
  std::shared_ptr<Scorer> clone_context(Scorer& model, const ModelOptions& options, std::string* error) override {
    auto* m = dynamic_cast<ZavoModel*>(&model);
    if (!m) {
      if (error) *error = "not a loaded model";
      return nullptr;
    }
    return std::shared_ptr<Scorer>(m->clone_context(options, true, error));
  }
  void set_half_fault(Scorer& fused, int half) override {
    if (auto* f = dynamic_cast<FusedModel*>(&fused)) f->set_fault_half(half);
  }
};

}  // namespace

std::shared_ptr<ModelSource> runtime_model_source() {
  // Built on the first call; C++ makes that safe when several threads call at once.
  static std::shared_ptr<ModelSource> source = std::make_shared<RuntimeSource>();
  return source;
}

// Only llama.cpp's errors reach standard error, and not those of a decode stopped on purpose.
void quiet_llama_log(ggml_log_level level, const char* text, void*) {
  if (level == GGML_LOG_LEVEL_ERROR && !decode_aborted_on_purpose()) std::fputs(text, stderr);
}

// The llama.cpp log callback is global to the process, so one call covers every engine;
// ensure_worker_locked() makes it before the first worker starts.
void install_quiet_llama_log() { llama_log_set(quiet_llama_log, nullptr); }

}  // namespace zavo

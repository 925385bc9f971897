/*
 * Decides whether acceleration is kept: it loads the accelerated models, times a decode on the GPU
 * and on the CPU, and compares the two. Cancellation is looked at between the steps, and a run
 * seen as cancelled is not accepted.
 */
#include "core/pipeline/engine/hw_accel.h"

namespace zavo {

bool hw_accel_accepts(double gpu_ms, double cpu_ms, std::string* reason) {
  if (gpu_ms < 0) {
    if (reason) *reason = "gpu_decode_failed";
    return false;
  }
  // With a CPU time of 100 ms, a GPU time of 90 is refused and 89 is kept.
  if (cpu_ms > 0 && gpu_ms >= 0.9 * cpu_ms) {
    if (reason) *reason = "slower_than_cpu";
    return false;
  }
  // a failed CPU timing never blocks acceleration
  if (reason) reason->clear();
  return true;
}

HwAccelVerdict decide_hw_accel(const HwAccelTrial& trial, HwAccelState state) {
  HwAccelVerdict v;
  auto cancelled = [&] { return trial.cancel && trial.cancel->load(); };
  state.requested = true;
  state.active = false;
  std::string err;
  double wa = 0, wb = 0;
  if (!trial.load_a || !trial.load_a(&err, &wa) || (trial.load_b && !trial.load_b(&err, &wb))) {
    state.reason = "gpu_load_failed: " + err;
    v.state = state;
    v.cancelled = cancelled();
    return v;
  }
  state.warmup_ms = wa + wb;
  if (cancelled()) {
    v.cancelled = true;
    v.state = state;
    return v;
  }
  state.gpu_ms = trial.gpu_ms_a ? trial.gpu_ms_a() : -1;
  // Only model A's time is kept. Model B just has to decode, and its failure ends as
  // gpu_decode_failed.
  if (state.gpu_ms >= 0 && trial.load_b && trial.gpu_ms_b && trial.gpu_ms_b() < 0) state.gpu_ms = -1;
  state.cpu_ms = cancelled() ? -1 : (trial.cpu_ms ? trial.cpu_ms() : -1);
  v.cancelled = cancelled();
  v.accepted = !v.cancelled && hw_accel_accepts(state.gpu_ms, state.cpu_ms, &state.reason);
  state.active = v.accepted;
  v.state = state;
  return v;
}

}  // namespace zavo

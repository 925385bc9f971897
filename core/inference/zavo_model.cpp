/*
 * Loads a GGUF model, plans and creates its inference context, and warms up or times that context.
 * Loading checks the vocabulary and the file header before the costly library load, then compares
 * the counts again on the loaded model. A first load and a clone both end in init_context, which
 * turns the planned layout into a context, a thread pool and three ranges of sequence ids: context
 * slots, group slots and free scratch sequences. Weights and pool are held by shared pointers, so
 * clones can outlive the model they came from, while each object owns its context alone.
 */
#include "core/inference/zavo_model.h"

#include "core/support/cpu_topology.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <thread>

#include <ggml-cpu.h>
#include <ggml.h>
#include <gguf.h>
#include <llama.h>

#include "core/inference/backend.h"
#include "core/inference/gguf_check.h"
#include "core/inference/model_util.h"
#include "core/inference/r8_cache.h"

namespace zavo {
namespace {

using Clock = std::chrono::steady_clock;

// Rounds v up to a multiple of m, which must not be 0: 300 with m 256 gives 555 / 256 = 2, so 512.
uint32_t round_up(uint64_t v, uint64_t m) { return static_cast<uint32_t>((v + m - 1) / m * m); }

// Atomic because a load may read it on one thread while another sets it; null means no hook.
std::atomic<LoadProgressHook> load_progress_hook{nullptr};

void set_error(std::string* error, const std::string& msg) {
  if (error) *error = msg;
}

struct FileCloser {
  void operator()(FILE* f) const {
    if (f) fclose(f);
  }
};

// Reads the GGUF header before the library sees the file, so that a file that is not a model
// of our family is refused with a clear message instead of whatever the library makes of it.
bool precheck_gguf(const std::string& path, int64_t vocab_entries, std::string* error) {
  // ggml's reader stores type values into its enumerations before it checks them.
  std::string why;
  if (!gguf_file_types_known(path, &why)) {
    set_error(error, "model unreadable: " + path + (why == "not a GGUF file" ? "" : " (" + why + ")"));
    return false;
  }
  gguf_init_params params = {/*no_alloc*/ true, /*ctx*/ nullptr};
  gguf_context* g = gguf_init_from_file(path.c_str(), params);
  if (!g) {
    set_error(error, "model unreadable: " + path);
    return false;
  }
  std::string arch;
  int64_t k = gguf_find_key(g, "general.architecture");
  // The type is tested first because the library's getter aborts on a value of another type.
  if (k >= 0 && gguf_get_kv_type(g, k) == GGUF_TYPE_STRING) arch = gguf_get_val_str(g, k);
  bool ok = arch == "gpt2";
  if (!ok) {
    set_error(error, "not a Zavo model (architecture " + arch + ")");
  } else {
    int64_t t = gguf_find_key(g, "tokenizer.ggml.tokens");
    // A missing token list gives -1 and passes here; load compares the counts again once the
    // library has read the model.
    int64_t n = (t >= 0 && gguf_get_kv_type(g, t) == GGUF_TYPE_ARRAY) ? static_cast<int64_t>(gguf_get_arr_n(g, t)) : -1;
    if (n >= 0 && n != vocab_entries) {
      set_error(error, "vocab has " + std::to_string(vocab_entries) + " entries but model has " + std::to_string(n));
      ok = false;
    }
  }
  gguf_free(g);
  return ok;
}

}  // namespace

void set_load_progress_hook(LoadProgressHook hook) { load_progress_hook.store(hook); }

// Works out sequences, cells and batch size from the options alone, without touching a model. T is
// the longest context and C the longest candidate. With 64 candidates, no beam, 4 slots and 16
// group slots, h is 64, base is 64 + 4 + 112 = 180 and n_seq is 196.
ZavoModel::ContextLayout ZavoModel::plan_context(const ModelOptions& o, int32_t n_ctx_train) {
  ContextLayout l;
  const int64_t T = n_ctx_train;
  const int64_t C = o.max_cand_tokens;
  l.slots = std::max(1, o.n_slots);
  l.group_slots = o.kv_unified ? (o.group_slots < 1 ? 16 : o.group_slots) : 0;
  const int64_t h = std::max(2, o.max_candidates) + 2 * static_cast<int64_t>(o.gen_beam);
  const int64_t base = h + l.slots + 112;
  l.n_seq = static_cast<int32_t>(base + l.group_slots);
  // Group slots are the part given up when the sequences pass 256. With h 132 and 4 slots, base is
  // 248; 16 group slots would make 264, so they are dropped and n_seq becomes 248.
  if (l.n_seq > 256) {
    l.group_slots = 0;
    l.n_seq = static_cast<int32_t>(base);
    l.n_ctx = o.kv_unified ? round_up(T * l.slots + h * C, 256) : static_cast<uint32_t>(base * (T + C));
    l.n_batch = static_cast<int32_t>(std::max<int64_t>(base, T));
  } else if (o.kv_unified && o.ctx_hint > 0) {
    // Group slots get their histories at the hinted length, and never less than one context of
    // any length the model takes; group scoring empties the oldest slots to stay within them.
    const int64_t longest = std::max<int64_t>(T - 1, 1);
    // For T 64 and 16 group slots, a hint of 20 holds 320 cells; a hint of 2 would hold only 32,
    // so the 63 of one longest context is taken instead.
    const int64_t held = l.group_slots * std::min<int64_t>(o.ctx_hint, longest);
    l.group_cells = l.group_slots > 0 ? static_cast<int32_t>(std::max(held, longest)) : 0;
    const int64_t x = static_cast<int64_t>(o.ctx_hint) * l.slots + l.group_cells + h + 112;
    // Adds a fifth on top, rounding up in integers. With hint 20, 4 slots, 320 group cells and h
    // 64, x is 576, which gives 692 and then 768 cells.
    l.n_ctx = round_up((12 * x + 9) / 10, 256);
    const int64_t want = round_up(std::max<int64_t>(h + 4 * static_cast<int64_t>(o.ctx_hint) + 112, l.n_seq), 64);
    // The batch has room for at least one row per sequence, and passes that only as far as T
    // allows.
    l.n_batch = static_cast<int32_t>(std::min<int64_t>(want, std::max<int64_t>(l.n_seq, T)));
  } else if (o.kv_unified) {
    // Group slots hold short histories (the engine cuts them below 32 tokens), and group
    // scoring empties the oldest ones to stay within these cells. A chunk brings at most four
    // contexts, each shorter than T, so one chunk always fits on its own.
    const int64_t chunk = 4 * std::max<int64_t>(T - 1, 1);
    // For T 64 and 16 group slots, held is 496 and beats the chunk's 252; for T 256 the chunk's
    // 1020 wins.
    const int64_t held = l.group_slots * std::min<int64_t>(std::max<int64_t>(T - 1, 1), 31);
    l.group_cells = l.group_slots > 0 ? static_cast<int32_t>(std::max(chunk, held)) : 0;
    l.n_ctx = round_up(T * l.slots + h * C + l.group_cells, 256);
    l.n_batch = static_cast<int32_t>(std::max<int64_t>(l.n_seq, T));
  } else {
    // Without a unified cache the library splits the cells evenly between sequences, so each one
    // gets T + C.
    l.n_ctx = static_cast<uint32_t>(static_cast<int64_t>(l.n_seq) * (T + C));
    l.n_batch = static_cast<int32_t>(std::max<int64_t>(l.n_seq, T));
  }
  return l;
}

// The small count applies only when it is below the normal one. With 4 threads, small_threads 1
// and small_batch 8, a decode of 8 tokens gets 1 thread and one of 9 gets 4.
int32_t ZavoModel::select_threads(const ModelOptions& o, int32_t n_tokens) {
  const int32_t base = std::max(1, o.n_threads);
  if (o.small_threads >= 1 && o.small_threads < base && o.small_batch >= 1 && n_tokens <= o.small_batch) {
    return o.small_threads;
  }
  return base;
}

// Returns null with error set on failure. The cheap refusals come first: vocabulary, GPU probe,
// then header. Once model_ owns the raw model, an early return frees it through the deleter.
std::unique_ptr<ZavoModel> ZavoModel::load(const ModelOptions& options, std::string* error) {
  std::unique_ptr<ZavoModel> m(new ZavoModel());
  m->options_ = options;
  if (!m->vocab_.load(options.vocab_path, error)) return nullptr;

  const GpuProbe* probe = nullptr;
  if (options.gpu) {
    probe = &gpu_probe();
    if (!probe->available) {
      set_error(error, "gpu unavailable: " + probe->reason);
      return nullptr;
    }
  }
  if (!precheck_gguf(options.model_path, static_cast<int64_t>(m->vocab_.size), error)) return nullptr;

  const bool repack = options.repack && !options.gpu;
  std::unique_ptr<FILE, FileCloser> file;
  llama_model* raw = nullptr;
  std::shared_ptr<R8Cache::Mappings> mappings;
  {
    // The cache has to be alive while the library loads. The lock is declared after it and so is
    // released before the cache is destroyed; the mappings are held separately because the tensors
    // need them for longer.
    R8Cache cache(repack, true);
    mappings = cache.mappings();
    std::lock_guard<std::mutex> lock(ggml_registry_mutex());
    llama_backend_init();
    llama_model_params mp = llama_model_default_params();
    // A list that starts with its null terminator means no devices; leaving mp.devices null would
    // let the library use every one it finds.
    static ggml_backend_dev_t no_devices[1] = {nullptr};
    ggml_backend_dev_t gpu_devices[2] = {nullptr, nullptr};
    if (probe && probe->handle) {
      gpu_devices[0] = probe->handle;
      mp.devices = gpu_devices;
      mp.n_gpu_layers = 999;
      m->gpu_active_ = true;
    } else {
      mp.devices = no_devices;
      mp.n_gpu_layers = 0;
    }
    mp.load_mode = LLAMA_LOAD_MODE_MMAP;
    if (options.cancel) {
      // a load asked to stop (the engine shutting down, a warm-up given up) ends early
      mp.progress_callback = [](float, void* flag) {
        // The hook runs before the flag is read, so a stop raised during the hook ends the load at
        // this same report. Returning false is what makes the library give up.
        const auto* stop = static_cast<const std::atomic<bool>*>(flag);
        if (const LoadProgressHook hook = load_progress_hook.load()) hook(*stop);
        return !stop->load();
      };
      mp.progress_callback_user_data = const_cast<std::atomic<bool>*>(options.cancel);
    }
    mp.use_extra_bufts = repack;
    if (options.from_handle) {
      // The open handle serves both the load and the later hash, so both read the same file even
      // if the path is replaced in between.
      file.reset(fopen(options.model_path.c_str(), "rb"));
      if (!file) {
        set_error(error, "model unreadable: " + options.model_path);
        return nullptr;
      }
      raw = llama_model_load_from_file_ptr(file.get(), mp);
    } else {
      raw = llama_model_load_from_file(options.model_path.c_str(), mp);
    }
  }
  if (!raw) {
    // a load the caller stopped read nothing wrong in the file
    const bool stopped = options.cancel && options.cancel->load();
    set_error(error, (stopped ? "model load stopped: " : "model unreadable: ") + options.model_path);
    return nullptr;
  }
  // the weights go first, then the cache mappings the repacked tensors point into
  m->model_ = std::shared_ptr<llama_model>(raw, [mappings](llama_model* p) mutable {
    llama_model_free(p);
    mappings.reset();
  });

  const std::string arch = meta(raw, "general.architecture");
  m->n_vocab_ = llama_vocab_n_tokens(llama_model_get_vocab(raw));
  m->n_ctx_train_ = llama_model_n_ctx_train(raw);
  if (arch != "gpt2") {
    set_error(error, "not a Zavo model (architecture " + arch + ")");
    return nullptr;
  }
  if (static_cast<int64_t>(m->vocab_.size) != m->n_vocab_) {
    set_error(error, "vocab has " + std::to_string(m->vocab_.size) + " entries but model has " +
                         std::to_string(m->n_vocab_));
    return nullptr;
  }
  if (!m->init_context(nullptr, error)) return nullptr;

  if (file) {
    m->identity_.name = meta(raw, "general.name");
    m->identity_.n_layer = llama_model_n_layer(raw);
    m->identity_.n_vocab = m->n_vocab_;
    try {
      // Hashing runs on a detached thread so that load need not wait for it. The thread keeps its
      // own reference to the task, and thus may outlive the model. The handle is released only
      // after the thread has started: if starting it throws, file still closes the handle and the
      // load succeeds without a fingerprint.
      auto task = std::make_shared<std::packaged_task<std::string()>>(
          [f = file.get()] { return hash_prefix(f); });
      auto fingerprint = task->get_future().share();
      std::thread([task] { (*task)(); }).detach();
      file.release();  // the task closes it now
      m->identity_.fingerprint = std::move(fingerprint);
    } catch (...) {
      m->identity_.fingerprint = {};
    }
  }
  return m;
}

// Builds everything that belongs to one context; model_, options_ and n_ctx_train_ must be set
// before. A source lends its thread pool, if it has one; otherwise a new pool is made when the
// options ask for it.
bool ZavoModel::init_context(const ZavoModel* source, std::string* error) {
  layout_ = plan_context(options_, n_ctx_train_);
  llama_context_params cp = llama_context_default_params();
  cp.n_ctx = layout_.n_ctx;
  cp.n_batch = static_cast<uint32_t>(layout_.n_batch);
  // The same value as n_batch, so that a full batch is not cut into smaller physical ones.
  cp.n_ubatch = static_cast<uint32_t>(layout_.n_batch);
  cp.n_seq_max = static_cast<uint32_t>(layout_.n_seq);
  cp.n_threads = std::max(1, options_.n_threads);
  cp.n_threads_batch = std::max(1, options_.n_threads);
  cp.no_perf = true;
  cp.kv_unified = options_.kv_unified;
  cp.flash_attn_type = LLAMA_FLASH_ATTN_TYPE_DISABLED;
  {
    std::lock_guard<std::mutex> lock(ggml_registry_mutex());
    ctx_ = llama_init_from_model(model_.get(), cp);
  }
  if (!ctx_) {
    set_error(error, "cannot create context");
    return false;
  }
  if (options_.own_threadpool) {
    if (source && source->threadpool_) {
      threadpool_ = source->threadpool_;
      pool_threads_ = source->pool_threads_;
    } else {
      ggml_threadpool_params tp;
      ggml_threadpool_params_init(&tp, std::max(1, options_.n_threads));
      tp.prio = GGML_SCHED_PRIO_NORMAL;
      tp.poll = static_cast<uint32_t>(std::clamp(options_.poll, 0, 100));
      tp.strict_cpu = false;
      tp.paused = false;
      // The ids of the pool's threads are found by comparing the process's thread list before and
      // after the pool is created.
      std::vector<pid_t> before = current_threads();
      ggml_threadpool* pool = ggml_threadpool_new(&tp);
      if (pool) {
        threadpool_ = std::shared_ptr<ggml_threadpool>(pool, ggml_threadpool_free);
        for (pid_t t : current_threads()) {
          if (std::find(before.begin(), before.end(), t) == before.end()) pool_threads_.push_back(t);
        }
      }
    }
    if (threadpool_) llama_attach_threadpool(ctx_, threadpool_.get(), threadpool_.get());
  }
  active_threads_ = std::max(1, options_.n_threads);
  slots_.assign(layout_.slots, ContextSlot{});
  groups_.assign(layout_.group_slots, ContextSlot{});
  // Ids are dealt out in order: slots, group slots, then scratch. With 4 slots, 16 group slots and
  // n_seq 196 these are 0 to 3, 4 to 19 and 20 to 195. The free list is filled downwards, so its
  // last element is the lowest id.
  for (int32_t i = 0; i < layout_.slots; ++i) slots_[i].seq = i;
  for (int32_t j = 0; j < layout_.group_slots; ++j) groups_[j].seq = layout_.slots + j;
  free_seqs_.clear();
  for (int32_t s = layout_.n_seq - 1; s >= layout_.slots + layout_.group_slots; --s) free_seqs_.push_back(s);
  if (abort_flag_ || ticks_) set_abort(abort_flag_, ticks_);
  // Comes last because the warm-up reads the layout and decodes on the finished context.
  if (gpu_active_ && !warmup()) {
    set_error(error, "gpu warmup failed");
    return false;
  }
  return true;
}

// Runs decodes of many batch shapes once before real work, then checks that the last one gave
// finite logits. A cancelled warm-up returns false just as a failed decode does, so init_context
// reports both the same way.
bool ZavoModel::warmup() {
  const auto t0 = Clock::now();
  const int32_t P = std::max(2, n_ctx_train_);
  const int32_t u = std::min(8, P / 2);
  std::vector<int32_t> sizes;
  // Each size up to 16, then steps of half: 24, 36, 54. For a batch of 64 the next step, 81, is
  // too large, so 64 itself is appended.
  for (int32_t s = 1; s <= layout_.n_batch; s = s < 16 ? s + 1 : s + s / 2) sizes.push_back(s);
  if (sizes.empty() || sizes.back() != layout_.n_batch) sizes.push_back(layout_.n_batch);
  llama_memory_t mem = llama_get_memory(ctx_);
  int32_t last_out = -1;
  for (int32_t s : sizes) {
    for (int i = 0; i < 4; ++i) {
      if (options_.cancel && options_.cancel->load()) return false;
      // The four passes combine two choices: no prefix or one of u tokens, and output for the last
      // row only or for every row.
      const int32_t k = i < 2 ? 0 : u;
      const int32_t t = P - k;
      // Rows needed beyond one sequence's room spill into the next. With P 64 and a prefix of 8, t
      // is 56, so 100 rows take 2 sequences; row 60 lands in sequence 1 at position 8 + 60 - 56 =
      // 12.
      const int32_t mseq = (s + t - 1) / t;
      // Skips a shape that needs more sequences or cells than the context has, or whose prefixes
      // would not fit in one batch.
      if (mseq > layout_.n_seq || s + mseq * k > static_cast<int32_t>(layout_.n_ctx) || mseq * k > layout_.n_batch) continue;
      llama_memory_clear(mem, false);
      if (k > 0) {
        Batch pre(mseq * k, 1);
        for (int32_t q = 0; q < mseq; ++q)
          for (int32_t p = 0; p < k; ++p) pre.add(1, p, q, p == k - 1);
        clear_decode_abort();
        if (llama_decode(ctx_, pre.get()) != 0) return false;
      }
      Batch main(s, 1);
      for (int32_t j = 0; j < s; ++j) {
        const bool out = (i % 2 == 1) || j == s - 1;
        main.add(1, k + j - t * (j / t), j / t, out);
      }
      clear_decode_abort();
      if (llama_decode(ctx_, main.get()) != 0) return false;
      last_out = s - 1;
    }
  }
  llama_synchronize(ctx_);
  // The index is a row of the last decoded batch, and that row had its output flag set in all four
  // passes.
  const float* lg = last_out >= 0 ? llama_get_logits_ith(ctx_, last_out) : nullptr;
  if (!lg) return false;
  for (int32_t v = 0; v < n_vocab_; ++v)
    if (!std::isfinite(lg[v])) return false;
  llama_memory_clear(mem, false);
  warmup_ms_ = ms_since(t0);
  return true;
}

// The context goes first because it uses both the pool and the weights. The two resets then drop
// only this object's share; a clone may still hold them.
ZavoModel::~ZavoModel() {
  if (ctx_) {
    if (threadpool_) llama_detach_threadpool(ctx_);
    llama_free(ctx_);
  }
  threadpool_.reset();
  model_.reset();
}

// The clone shares the weights but has its own cells, slots and sequences, all empty, and its own
// copy of the vocabulary. It takes over no stop flag, so set_abort must be called on it
// separately. On a GPU it goes through the warm-up again.
std::unique_ptr<ZavoModel> ZavoModel::clone_context(const ModelOptions& options, bool share_threadpool,
                                                    std::string* error) const {
  if (!model_) {
    set_error(error, "no model");
    return nullptr;
  }
  std::unique_ptr<ZavoModel> m(new ZavoModel());
  m->options_ = options;
  m->vocab_ = vocab_;
  m->model_ = model_;
  m->identity_ = identity_;
  m->n_vocab_ = n_vocab_;
  m->n_ctx_train_ = n_ctx_train_;
  m->gpu_active_ = gpu_active_;
  if (!m->init_context(share_threadpool ? this : nullptr, error)) return nullptr;
  return m;
}

// Returns the median time of short candidate decodes after a small prefix, or -1 on failure,
// cancellation or when no size fits. Six passes over four sizes give 24 times, of which the sorted
// element 12 is returned. With P 16 the prefix is 8, so size 16 is skipped and 18 times remain.
double ZavoModel::measure_decode_ms() {
  const int32_t P = std::max(2, n_ctx_train_);
  const int32_t q = std::min(8, P / 2);
  const int32_t L = std::min<int32_t>(P, static_cast<int32_t>(plan_context(options_, n_ctx_train_).n_ctx));
  llama_memory_t mem = llama_get_memory(ctx_);
  std::vector<double> times;
  for (int pass = 0; pass < 6; ++pass) {
    for (int32_t n : {2, 4, 8, 16}) {
      if (options_.cancel && options_.cancel->load()) return -1;
      if (q + n > L) continue;
      llama_memory_clear(mem, false);
      Batch pre(q, 1);
      for (int32_t p = 0; p < q; ++p) pre.add(1 + p, p, 0, p == q - 1);
      if (decode_batch(pre.get()) != 0) return -1;
      // Waits for the prefix to finish, so that its work is not counted in the candidate's time;
      // the second wait makes the clock cover the whole decode.
      llama_synchronize(ctx_);
      Batch cand(n, 1);
      for (int32_t j = 0; j < n; ++j) cand.add(2 + j, q + j, 0, true);
      const auto t0 = Clock::now();
      if (decode_batch(cand.get()) != 0) return -1;
      llama_synchronize(ctx_);
      times.push_back(ms_since(t0));
      const float* lg = llama_get_logits_ith(ctx_, n - 1);
      if (!lg) return -1;
      for (int32_t v = 0; v < n_vocab_; ++v)
        if (!std::isfinite(lg[v])) return -1;
    }
  }
  llama_memory_clear(mem, false);
  // The clears emptied the cells of all sequences, so a slot left valid would claim a context that
  // is no longer there.
  for (auto& s : slots_) s.valid = false, s.tokens.clear(), s.logits.clear();
  for (auto& s : groups_) s.valid = false, s.tokens.clear(), s.logits.clear();
  if (times.empty()) return -1;
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

}  // namespace zavo

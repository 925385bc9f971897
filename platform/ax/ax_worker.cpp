/*
 * Runs accessibility work on one GLib thread, chooses the provider and converts between UTF-8 and
 * UTF-16. run() and runAfter() attach sources to the worker's context from whichever thread calls
 * them, and the loop on the worker thread dispatches them. That thread starts with the first call
 * of worker() or workerContext() and lasts as long as the process. A provider set for tests takes
 * precedence over the built-in one.
 */
#include <glib.h>

#include <deque>
#include <mutex>
#include <thread>

#include "platform/ax/ax_internal.h"

namespace zavo::platform::ax {

namespace {

// A thread running its own GLib main context: AT-SPI's replies and events are dispatched
// there, tasks run in posting order, timers interleave with them.
class GlibWorker final : public Worker {
 public:
  GlibWorker() : context_(g_main_context_new()), loop_(g_main_loop_new(context_, FALSE)) {
    thread_ = std::thread([this] {
      // Asynchronous GLib work begun on this thread then reports back to this context instead of
      // the global default one.
      g_main_context_push_thread_default(context_);
      g_main_loop_run(loop_);
    });
    // Read before detach(), after which get_id() returns an empty id. No task sees it unset,
    // because glibWorker() hands the object out only once the constructor is done.
    id_ = thread_.get_id();
    thread_.detach();  // lives for the process
  }

  void run(std::function<void()> task) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      tasks_.push_back(std::move(task));
    }
    // The task is queued first, so the source finds it. One drain() may take the tasks of several
    // run() calls; the remaining sources then meet an empty queue and remove themselves.
    GSource* s = g_idle_source_new();
    g_source_set_callback(s, &GlibWorker::drain, this, nullptr);
    g_source_attach(s, context_);
    g_source_unref(s);
  }

  void runAfter(uint64_t ms, std::function<void()> task) override {
    auto* held = new std::function<void()>(std::move(task));
    // Capped at ten minutes before the cast, so a large delay cannot wrap: 900000 becomes 600000.
    GSource* s = g_timeout_source_new(static_cast<guint>(ms > 600000 ? 600000 : ms));
    // The last argument frees the task when GLib destroys the source, after its single run.
    g_source_set_callback(
        s,
        [](gpointer p) -> gboolean {
          (*static_cast<std::function<void()>*>(p))();
          return G_SOURCE_REMOVE;
        },
        held, [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
    g_source_attach(s, context_);
    g_source_unref(s);
  }

  bool onWorker() const override { return std::this_thread::get_id() == id_; }
  GMainContext* context() const { return context_; }

 private:
  static gboolean drain(gpointer p) {
    auto* self = static_cast<GlibWorker*>(p);
    for (;;) {
      std::function<void()> task;
      {
        std::lock_guard<std::mutex> lock(self->mutex_);
        if (self->tasks_.empty()) break;
        // Taken out under the lock but run without it, so that a task can call run() itself. What
        // it posts runs in this same pass, before the loop returns to timers.
        task = std::move(self->tasks_.front());
        self->tasks_.pop_front();
      }
      task();
    }
    return G_SOURCE_REMOVE;
  }

  GMainContext* context_;
  GMainLoop* loop_;
  std::mutex mutex_;
  std::deque<std::function<void()>> tasks_;
  std::thread thread_;
  std::thread::id id_;
};

GlibWorker& glibWorker() {
  // Never deleted, because the detached thread keeps using it.
  static GlibWorker* w = new GlibWorker();
  return *w;
}

// Nothing is accessible: used where the AT-SPI backend is not built.
class NullProvider final : public Provider {
 public:
  bool trusted() override { return false; }
  bool secureInput() override { return false; }
  AxResult<Element> focusedElement(int64_t) override { return AxResult<Element>::fail(AxError::kUnsupported); }
  AxResult<bool> isSecure(const Element&) override { return AxResult<bool>::fail(AxError::kUnsupported); }
  AxResult<AxRange> selection(const Element&) override { return AxResult<AxRange>::fail(AxError::kUnsupported); }
  AxResult<int64_t> length(const Element&) override { return AxResult<int64_t>::fail(AxError::kUnsupported); }
  AxResult<std::u16string> text(const Element&, AxRange) override {
    return AxResult<std::u16string>::fail(AxError::kUnsupported);
  }
  AxResult<AxRect> bounds(const Element&, AxRange) override { return AxResult<AxRect>::fail(AxError::kUnsupported); }
  AxError setSelection(const Element&, AxRange) override { return AxError::kUnsupported; }
  AxError insert(const Element&, const std::u16string&) override { return AxError::kUnsupported; }
  uint64_t watch(int64_t, Listener) override { return 0; }
  void unwatch(uint64_t) override {}
};

std::mutex g_provider_mutex;
std::shared_ptr<Provider> g_testing;

}  // namespace

GMainContext* workerContext() { return glibWorker().context(); }

Worker& worker() { return glibWorker(); }

// The reference does not own the provider: one set for tests must stay alive until its users are
// done.
Provider& provider() {
  {
    std::lock_guard<std::mutex> lock(g_provider_mutex);
    if (g_testing) return *g_testing;
  }
#ifdef ZAVO_HAVE_ATSPI
  return atspiProvider();
#else
  static NullProvider none;
  return none;
#endif
}

void setProviderForTesting(std::shared_ptr<Provider> p) {
  std::lock_guard<std::mutex> lock(g_provider_mutex);
  g_testing = std::move(p);
}

std::string toUtf8(const std::u16string& s) {
  glong n = 0;
  gchar* out = g_utf16_to_utf8(reinterpret_cast<const gunichar2*>(s.data()),
                               static_cast<glong>(s.size()), nullptr, &n, nullptr);
  if (!out) {
    // Lone surrogates: convert what is valid, unit by unit.
    std::string r;
    // Each inner call gets one plain unit or one full pair, so the recursion is one level deep.
    // The units a, D800, b give "ab".
    for (size_t i = 0; i < s.size(); ++i) {
      char16_t c = s[i];
      if (c >= 0xD800 && c <= 0xDFFF) {
        if (c <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
          r += toUtf8(s.substr(i, 2));
          ++i;
        }
        continue;
      }
      r += toUtf8(std::u16string(1, c));
    }
    return r;
  }
  std::string r(out, static_cast<size_t>(n));
  g_free(out);
  return r;
}

std::u16string toUtf16(const std::string& s) {
  glong n = 0;
  gunichar2* out = g_utf8_to_utf16(s.data(), static_cast<glong>(s.size()), nullptr, &n, nullptr);
  // Invalid UTF-8 gives an empty string as a whole, whereas toUtf8() drops just the bad units.
  if (!out) return {};
  std::u16string r(reinterpret_cast<char16_t*>(out), static_cast<size_t>(n));
  g_free(out);
  return r;
}

}  // namespace zavo::platform::ax

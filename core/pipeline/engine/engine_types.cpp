/*
 * Turns engine configuration, states, outcomes and statistics into the decisions and texts that
 * other engine code uses. A configuration is first reduced to the files a load opens, and the
 * reload key is built from that plan, so the two cannot disagree. The name tables are indexed by
 * enum value and must keep the enum order. The statistics text is assembled by hand from the
 * number and name helpers, and it reads the counters without taking a lock. Synchronous mode is
 * decided once per process and stretches the budgets passed through here.
 */
#include "core/pipeline/engine/engine_types.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <mutex>

#include "core/support/cpu_topology.h"

namespace zavo {

int32_t EngineConfig::default_threads() { return default_thread_plan().threads; }
int32_t EngineConfig::default_small_threads() { return default_thread_plan().small_threads; }

ModelPlan model_plan(const EngineConfig& c) {
  ModelPlan p;
  const bool has_b = !c.model_b_path.empty() && !c.model_b_vocab_path.empty();
  // A weight of 0 or less leaves model A no share, so B is loaded alone as the main model. This
  // needs both B paths; with one missing, A is used whatever the weight.
  if (has_b && c.fusion_weight_a <= 0) {
    p.model_path = c.model_b_path;
    p.vocab_path = c.model_b_vocab_path;
    return p;
  }
  p.model_path = c.model_path;
  p.vocab_path = c.vocab_path;
  if (has_b && c.fusion_weight_a < 1) {
    p.fused = true;
    p.model_b_path = c.model_b_path;
    p.model_b_vocab_path = c.model_b_vocab_path;
  }
  return p;
}

// Moving the weight from 0.3 to 0.6 keeps the key, but moving it to 1 drops the B paths and so
// changes it. The schedule counts only in a fused plan.
std::string plan_key(const EngineConfig& c) {
  const ModelPlan p = model_plan(c);
  std::string key = p.model_path + "\t" + p.vocab_path;
  if (p.fused)
    key += "\t" + p.model_b_path + "\t" + p.model_b_vocab_path + "\t" + std::to_string(c.fusion_schedule);
  return key;
}

const char* state_name(EngineState state) {
  switch (state) {
    case EngineState::loading: return "loading";
    case EngineState::ready: return "ready";
    case EngineState::failed: return "failed";
    case EngineState::off: return "off";
    default: return "idle";
  }
}

const char* score_reason(ScoreStatus status) {
  static const char* const kReasons[] = {"",      "no_model",       "loading",    "off",
                                         "no_context", "few_candidates", "timeout",    "error",
                                         "no_lexicon", "not_applicable", "busy",       "fault"};
  // The cast to unsigned makes a negative value large, so one comparison covers both ends of the
  // table. A new status needs a new entry and a new bound.
  const auto i = static_cast<uint32_t>(status);
  return i < 12 ? kReasons[i] : "error";
}

const char* miss_class_name(int c) {
  static const char* const kNames[] = {"no_prepare", "other_ctx", "queued", "replaced", "evicted"};
  return c >= 0 && c < kMissClasses ? kNames[c] : "";
}

std::string json_fixed(double v, int decimals) {
  // JSON has no form for infinity or NaN, so both are written as 0.
  if (!std::isfinite(v)) v = 0;
  char buf[512];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, decimals);
  if (ec != std::errc()) return "0";
  return std::string(buf, end);
}

namespace {

// Length of the well-formed UTF-8 sequence at s[i], or 0.
size_t utf8_sequence(const std::string& s, size_t i) {
  const auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c = b(i);
  size_t n;
  uint32_t cp;
  // Lead bytes 0xC0 and 0xC1 could only begin overlong forms, and those above 0xF4 only code
  // points past U+10FFFF.
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2;
    cp = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
    cp = c & 0x0F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
    cp = c & 0x07;
  } else {
    return 0;
  }
  if (i + n > s.size()) return 0;
  for (size_t k = 1; k < n; ++k) {
    if ((b(i + k) & 0xC0) != 0x80) return 0;
    // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
    cp = (cp << 6) | (b(i + k) & 0x3F);
  }
  // Refuses overlong forms such as E0 80 80, values beyond Unicode, and the surrogates D800 to
  // DFFF.
  if ((n == 3 && cp < 0x800) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF)) || (cp >= 0xD800 && cp <= 0xDFFF))
    return 0;
  return n;
}

}  // namespace

std::string json_quote(const std::string& text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  for (size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x20) {
      static const char kHex[] = "0123456789abcdef";
      out += "\\u00";
      out += kHex[c >> 4];
      out += kHex[c & 15];
      ++i;
    } else if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
      ++i;
    } else if (c < 0x80) {
      out += static_cast<char>(c);
      ++i;
    } else if (const size_t n = utf8_sequence(text, i)) {
      out.append(text, i, n);
      i += n;
    } else {
      out += "\\ufffd";  // a path that is not UTF-8 must not make the text invalid JSON
      // Moves on one byte only, so a valid character right after a bad byte is still found.
      ++i;
    }
  }
  out += '"';
  return out;
}

std::string EngineStats::json() const {
  auto u = [](uint64_t v) { return std::to_string(v); };
  // The over_budget and warm counts are reported under "skip" but are not part of this sum.
  const uint64_t skipped = skip_timeout + skip_loading + skip_no_model + skip_off + skip_error + skip_busy + skip_fault;
  std::string o;
  o.reserve(1800);
  o += "\"requests\":" + u(requests) + ",\"ok\":" + u(ok) + ",\"cache_hits\":" + u(cache_hits) +
       ",\"skipped\":" + u(skipped);
  o += ",\"skip\":{\"timeout\":" + u(skip_timeout) + ",\"over_budget\":" + u(skip_over_budget) +
       ",\"warm\":" + u(skip_warm) + ",\"loading\":" + u(skip_loading) + ",\"no_model\":" + u(skip_no_model) +
       ",\"off\":" + u(skip_off) + ",\"error\":" + u(skip_error) + ",\"busy\":" + u(skip_busy) +
       ",\"fault\":" + u(skip_fault) + "}";
  o += ",\"aborts\":" + u(aborts) + ",\"no_context\":" + u(no_context) + ",\"few_candidates\":" + u(few_candidates) +
       ",\"prepares\":" + u(prepares) + ",\"jobs_dropped\":" + u(jobs_dropped) + ",\"loads\":" + u(loads) +
       ",\"load_failures\":" + u(load_failures) + ",\"unloads\":" + u(unloads) +
       ",\"decode_failures\":" + u(decode_failures);
  o += ",\"ctx\":{\"hit\":" + u(ctx_hit) + ",\"partial\":" + u(ctx_partial) + ",\"full\":" + u(ctx_full) +
       ",\"full_long\":" + u(ctx_full_long) + "},\"prep_ctx\":{\"hit\":" + u(prep_ctx_hit) +
       ",\"partial\":" + u(prep_ctx_partial) + ",\"full\":" + u(prep_ctx_full) + "}";
  o += ",\"last_load_ms\":" + json_fixed(last_load_ms, 0);
  o += ",\"gen\":{\"requests\":" + u(gen_requests) + ",\"ok\":" + u(gen_ok) + ",\"timeout\":" + u(gen_timeout) +
       "},\"score_gen\":" + u(score_gen) + ",\"shared\":" + u(shared) + ",\"split\":" + u(split) +
       ",\"cand_tokens\":" + u(cand_tokens) + ",\"decode_calls\":" + u(decode_calls);
  o += ",\"ctx_miss\":{";
  for (int c = 0; c < kMissClasses; ++c) {
    // Each class ends with a comma, which is valid because "late" follows the last one.
    o += std::string("\"") + miss_class_name(c) + "\":{\"n\":" + u(ctx_miss[c].n) + ",\"long\":" +
         u(ctx_miss[c].long_n) + ",\"ms\":" + json_fixed(ctx_miss[c].ms, 0) + "},";
  }
  o += "\"late\":" + u(late) + "}";
  o += ",\"fg_preemptions\":" + u(fg_preemptions) + ",\"wait_ms\":" + wait_ms.json() +
       ",\"queue_ms\":" + queue_ms.json() + ",\"compute_ms\":" + compute_ms.json() +
       ",\"prepare_ms\":" + prepare_ms.json();
  return o;
}

// From an estimate of 10, a sample of 6 gives 8, while a sample of 20 gives 10.2. One slow decode
// therefore hardly moves it.
void update_calibration(double* estimate, double sample) {
  if (*estimate <= 0)
    *estimate = sample;
  else if (sample < *estimate)
    *estimate = (*estimate + sample) / 2;
  else
    *estimate += 0.02 * (sample - *estimate);
}

// Looks at the first character alone: "1" and "false" both turn the mode on, "0" and "01" do not.
bool sync_ai_from(const char* value) { return value && value[0] != '\0' && value[0] != '0'; }

bool sync_ai() {
  static std::once_flag once;
  static bool flag = false;
  std::call_once(once, [] { flag = sync_ai_from(std::getenv("ZAVO_SYNC_AI")); });
  return flag;
}

int64_t effective_budget(int64_t budget_ms) { return sync_ai() ? 600000 : budget_ms; }

}  // namespace zavo

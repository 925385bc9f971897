#pragma once

// The one record of reranking state that every session of the process shares, reached through
// shared(). Its recursive mutex is held by the native session for the whole of each of its entry
// points; members without a lock of their own rely on that.

#include <cstdint>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/logic/formula/store.h"
#include "core/logic/memory/personal_pairs.h"
#include "core/logic/overrides.h"
#include "core/logic/session_host.h"

namespace zavo::logic {

// Decaying frequency of words committed since the process started; decay counts bumps.
struct SessionFreq {
  struct Entry {
    double value = 0;
    int64_t stamp = 0;
  };
  std::unordered_map<std::string, Entry> table;
  int64_t counter = 0;

  double bump(const std::string& word);
  double eff(const std::string& word) const;
  void clear();
};

// Words the reranking always ranks last ("weird_words.tsv", read only).
struct WeirdWords {
  std::set<std::string> words;
  int64_t loaded_at = 0;
  bool loaded = false;

  // Reloads at most once every 3 seconds unless forced.
  void load(const std::string& dir, bool force);
};

// Code point ranges the panel's font cannot show ("glyph_missing.txt", written by the front end).
class GlyphGuard {
 public:
  void set_user_dir(const std::string& dir);
  // Looks at the file at most once every 10 seconds unless forced; an unchanged size counts as
  // an unchanged file.
  void refresh(bool force);
  size_t count() const;
  // Some code point of U+2000 or above is missing; malformed text is bad while any range exists.
  bool bad(const std::string& text) const;
  bool missing(uint32_t cp) const;

 private:
  bool missing_locked(uint32_t cp) const;
  mutable std::mutex mu_;
  std::string path_;
  std::vector<uint32_t> starts_, ends_;
  int64_t size_ = -1;
  int64_t seen_at_ = 0;
  bool seen_ = false;
};

struct Shared {
  std::recursive_mutex mutex;
  PersonalPairs pairs;
  GlyphGuard glyphs;
  WeirdWords weird;
  RuntimeOverrides overrides;
  FormulaStore formulas;
  SessionFreq freq;
  std::optional<FilterCache> cache;
  int32_t score_cap = 0;
  bool score_cap_on = false;
  int64_t score_calls = 0;
  bool select_details = false;
  std::string dictionary;
  std::vector<std::string> stats_ring = std::vector<std::string>(16);
  int32_t stats_next = 0;
  int64_t anomaly_at = 0;
  int32_t anomaly_count = 0;
};

// Created on first use (thread-safe) and destroyed at process exit.
Shared& shared();

}  // namespace zavo::logic

#pragma once

// Words the user committed recently, kept per session in "recent_words.tsv", and
// lifted towards the top of the menu together with words the personal pairs
// predict after the previous commit. No language model is involved.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/logic/cand.h"

namespace zavo::logic {

class PersonalPairs;
struct CommitRecord;
struct RankHints;

struct RecentConfig {
  int64_t window = 259200;   // seconds after its last use that a word counts as recent
  int32_t idx = 2;           // 1-based menu position where boosted words go
  int32_t max_boost = 2;     // boosted words per menu
  int32_t scan = 40;         // leading candidates collected before filter() runs
  int32_t min_count = 1;     // uses before a word counts as recent
  int32_t max_records = 3000;  // file lines kept at load
  bool pairs = true;         // use the personal pairs at all
  double min_pair = 1.5;     // smallest pair or choice effect that earns a boost
  bool unified = false;      // the unified ranker orders the menu; filter() keeps the order
};

// Taken from the options "zavo_recent_off", "zavo_pairs_off", "zavo_corr_off".
struct PersonalSwitches {
  bool recent_off = false;
  bool pairs_off = false;
  bool corr_off = false;
};

struct RecentUse {
  int64_t last = 0;
  int32_t count = 0;
};

class RecentWords {
 public:
  struct Undo {
    std::string word;
    std::string line;  // appended line without LF
    std::optional<RecentUse> prev;
    int64_t time = 0;
  };

  // "phrase", "user_phrase" and "sentence".
  static bool eligible(const std::string& type);

  // Loads the file and trims it to the newest max_records lines (the dropped ones
  // go to the archive first). `pairs` is kept only when config.pairs is set.
  void init(const std::string& path, const RecentConfig& config, PersonalPairs* pairs);
  void update_config(const RecentConfig& config);
  void on_commit(const CommitRecord& commit, bool pairs_off, bool recent_off, bool no_log);
  void undo_last(const std::string& word, int64_t window, std::optional<int64_t> time);

  // Fills `hints` and writes a permutation of candidate indices to `out`; false
  // (nothing touched) when the input is not made of a-z, space and apostrophe.
  bool filter(const std::string& input, const std::vector<Cand>& cands,
              const PersonalSwitches& switches, RankHints& hints, std::vector<int>& out);

  const RecentConfig& config() const { return config_; }
  const std::map<std::string, RecentUse>& words() const { return words_; }

 private:
  bool recent(const std::string& text, int64_t now) const;

  RecentConfig config_;
  PersonalPairs* pairs_ = nullptr;
  std::string path_;
  std::map<std::string, RecentUse> words_;
  std::optional<Undo> undo_;
};

}  // namespace zavo::logic

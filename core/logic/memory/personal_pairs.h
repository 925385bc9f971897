#pragma once

// The user's long-term memory of what follows what: word pairs ("recent_pairs.tsv"),
// choices per input code after a word ("recent_choices.tsv") and a read-only base
// table of pair counts ("personal_pairs_base.tsv"). Counts decay exponentially
// with age. One instance per process lives in the shared logic state.

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace zavo::logic {

// Non-empty, no tab/LF/CR, some non-ASCII byte, valid UTF-8 of at most 8 code points.
bool pairs_usable(std::string_view s);

class PersonalPairs {
 public:
  struct Entry {
    double count = 0;  // decayed weight
    int64_t last = 0;  // newest event folded in, seconds since the epoch
  };
  // The latest change to one table, for a short undo.
  struct Undo {
    std::string key;
    std::string word;
    std::string line;  // appended line without LF; empty when nothing was written
    std::optional<Entry> prev;
    int64_t time = 0;
  };
  using Table = std::map<std::string, std::map<std::string, Entry>>;

  static constexpr double kPairTau = 1.2096e6;    // 14 days
  static constexpr double kChoiceTau = 2.592e6;   // 30 days
  static constexpr int64_t kPrevWindow = 20;      // seconds a commit stays the previous word
  static constexpr int64_t kPairMaxAge = 7776000;     // 90 days
  static constexpr int64_t kChoiceMaxAge = 15552000;  // 180 days
  static constexpr size_t kPairKeep = 6000;
  static constexpr size_t kChoiceKeep = 4000;

  // Loads choices, base and pairs beside the given "recent_pairs.tsv"; runs once
  // until reset_all().
  void init(const std::string& pairs_path);
  bool inited() const;
  // Loads a base table from an explicit path; returns the accepted data lines.
  size_t reload_base(const std::string& path);

  void record(const std::string& word, std::optional<int64_t> time, bool no_pair);
  void record_choice(const std::string& context, const std::string& code, const std::string& word,
                     double weight, std::optional<int64_t> time);

  // Decayed pair count plus the base count.
  double eff(const std::string& prev, const std::string& word, std::optional<int64_t> time) const;
  double choice_eff(const std::string& context, const std::string& code, const std::string& word,
                    std::optional<int64_t> time) const;
  // The latest commit's word while it is at most 20 seconds old.
  std::optional<std::string> prev(std::optional<int64_t> time) const;

  // Undoes the latest pair and then the latest choice change, each only when it
  // was for `word` and lies within `window` seconds.
  void undo_last(const std::string& word, int64_t window, std::optional<int64_t> time);
  void reset(bool drop_undo);
  void reset_all();

  static uint64_t fnv(std::string_view s);

 private:
  size_t load_base(const std::string& path);
  void load_choices();
  void load_pairs();
  double base_count(const std::string& prev, const std::string& word) const;
  static std::optional<Entry> lookup(const Table& table, const std::string& key,
                                     const std::string& word);
  static void bump(Table& table, const std::string& key, const std::string& word, double amount,
                   int64_t t, double tau);
  void undo_one(Table& table, std::optional<Undo>& undo, const std::string& path,
                const std::string& word, int64_t window, int64_t now);

  mutable std::mutex mu_;
  bool initialised_ = false;
  std::string pairs_path;
  std::string choices_path;
  Table pairs;
  Table choices;
  std::unordered_map<uint64_t, double> base;
  std::optional<std::string> base_last;
  std::optional<std::string> last_word;
  int64_t last_time = 0;
  std::optional<Undo> pair_undo;
  std::optional<Undo> choice_undo;
};

}  // namespace zavo::logic

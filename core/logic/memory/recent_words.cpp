/*
 * Remembers which words were committed lately and moves them up in later menus. init() replays the
 * word file into the map, on_commit() adds accepted words to both the map and the file, and
 * undo_last() takes the newest addition back out of both. filter() reads the map together with the
 * pair effects, which grow from the same on_commit() calls. init() has to come first, because it
 * sets the path and the pairs pointer that the others use.
 */
#include "core/logic/memory/recent_words.h"

#include <algorithm>

#include "core/logic/files.h"
#include "core/logic/lua_sort.h"
#include "core/logic/memory/personal_pairs.h"
#include "core/logic/memory/tsv.h"
#include "core/logic/records.h"
#include "core/logic/session_host.h"
#include "core/logic/text.h"

namespace zavo::logic {
namespace {

struct Line {
  int64_t t;
  std::string word;
};

// "<digits>\t<word>", the word non-empty and allowed to hold further tabs.
std::optional<Line> parse_line(const std::string& line) {
  size_t tab = line.find('\t');
  if (tab == std::string::npos || tab + 1 >= line.size()) return std::nullopt;
  auto t = memory::parse_time(std::string_view(line).substr(0, tab));
  if (!t) return std::nullopt;
  return Line{*t, line.substr(tab + 1)};
}

std::string format_line(int64_t t, const std::string& word) {
  return std::to_string(t) + "\t" + word;
}

// Starting a new entry at count 0 lets new and known words share the increment. The maximum keeps
// the newest time whatever the line order: times 50 then 40 give count 2, last 50.
void note_use(std::map<std::string, RecentUse>& words, const std::string& w, int64_t t) {
  auto [it, created] = words.try_emplace(w, RecentUse{t, 0});
  it->second.count += 1;
  it->second.last = std::max(it->second.last, t);
}

bool plain_input(const std::string& input) {
  if (input.empty()) return false;
  for (char c : input)
    if (!(c == ' ' || c == '\'' || (c >= 'a' && c <= 'z'))) return false;
  return true;
}

struct Pick {
  int32_t pos;
  int64_t last;
  int32_t count;
  double score;
};

// Higher score first, then later use, then more uses; full ties give false, as a strict ordering
// needs. A score of 2 last used at 10 therefore beats a score of 0 last used at 99.
bool pick_before(const Pick& x, const Pick& y) {
  if (x.score > y.score) return true;
  if (!(x.score == y.score)) return false;
  if (x.last > y.last) return true;
  if (x.last != y.last) return false;
  return x.count > y.count;
}

}  // namespace

bool RecentWords::eligible(const std::string& type) {
  return type == "phrase" || type == "user_phrase" || type == "sentence";
}

void RecentWords::init(const std::string& path, const RecentConfig& config,
                       PersonalPairs* pairs) {
  config_ = config;
  path_ = path;
  pairs_ = config.pairs ? pairs : nullptr;
  words_.clear();
  undo_.reset();

  const int64_t cutoff = now_sec() - config_.window;
  std::vector<std::string> lines;
  if (!read_lines(path_, lines)) return;
  std::vector<Line> records;
  for (const auto& raw : lines) {
    auto rec = parse_line(raw);
    if (!rec) continue;
    // Uses older than the window stay out of the map, yet their lines still count as records, so a
    // wider window set later can find them again.
    if (rec->t >= cutoff) note_use(words_, rec->word, rec->t);
    records.push_back(std::move(*rec));
  }

  const size_t keep = static_cast<size_t>(std::max(config_.max_records, 0));
  memory::compact(path_, {}, records, keep,
                  [](const Line& r) { return format_line(r.t, r.word); });
}

void RecentWords::update_config(const RecentConfig& config) {
  const int64_t old_window = config_.window;
  config_ = config;
  // Only a wider window needs the file again, since recent() applies a narrower one to the map at
  // lookup.
  if (config_.window <= old_window || path_.empty()) return;
  std::vector<std::string> lines;
  if (!read_lines(path_, lines)) return;
  const int64_t cutoff = now_sec() - config_.window;
  words_.clear();
  for (const auto& raw : lines) {
    auto rec = parse_line(raw);
    if (rec && rec->t >= cutoff) note_use(words_, rec->word, rec->t);
  }
}

void RecentWords::on_commit(const CommitRecord& commit, bool pairs_off, bool recent_off,
                            bool no_log) {
  // Cleared before the early returns, so a commit that records nothing cannot leave an older one
  // open to undo.
  undo_.reset();
  if (no_log || commit.type == "formula") {
    if (pairs_) pairs_->reset(false);
    return;
  }
  if (!eligible(commit.type) || commit.text.empty() ||
      commit.text.find_first_of("\t\n\r") != std::string::npos)
    return;
  const int64_t now = now_sec();
  if (pairs_) pairs_->record(commit.text, now, pairs_off);
  if (recent_off) return;
  const std::string line = format_line(memory::minute_of(now), commit.text);
  // Copied before the map changes; no value means the word was new, and undo_last() then erases it
  // instead of restoring it.
  std::optional<RecentUse> prev;
  if (auto it = words_.find(commit.text); it != words_.end()) prev = it->second;
  undo_ = Undo{commit.text, line, prev, now};
  append_text(path_, line + "\n");
  auto [it, created] = words_.try_emplace(commit.text, RecentUse{now, 0});
  it->second.last = now;
  it->second.count += 1;
}

void RecentWords::undo_last(const std::string& word, int64_t window,
                            std::optional<int64_t> time) {
  const int64_t now = time ? *time : now_sec();
  if (!undo_ || undo_->word != word || now < undo_->time || now - undo_->time > window) return;
  if (undo_->prev)
    words_[word] = *undo_->prev;
  else
    words_.erase(word);
  remove_recent_line(path_, undo_->line);
  undo_.reset();
}

// Both limits are inclusive: with a window of 259200 an age of exactly 259200 seconds still
// counts.
bool RecentWords::recent(const std::string& text, int64_t now) const {
  auto it = words_.find(text);
  return it != words_.end() && it->second.count >= config_.min_count &&
         now - it->second.last <= config_.window;
}

bool RecentWords::filter(const std::string& input, const std::vector<Cand>& cands,
                         const PersonalSwitches& sw, RankHints& hints, std::vector<int>& out) {
  if (!plain_input(input)) return false;
  const int64_t now = now_sec();
  const int n = static_cast<int>(cands.size());

  hints = RankHints{};
  hints.input = input;
  hints.active = true;
  for (int i = 0; i < n; ++i) {
    const Cand& c = cands[i];
    hints.positions.try_emplace(c.text, i + 1);
    if (eligible(c.type) && recent(c.text, now)) hints.recent[c.text] = 1;
  }

  out.clear();
  auto identity = [&] {
    for (int i = 0; i < n; ++i) out.push_back(i);
    return true;
  };
  if (config_.unified) return identity();

  std::optional<std::string> prev;
  if (pairs_) prev = pairs_->prev(now);

  size_t longest = 0;
  for (const auto& c : cands) longest = std::max(longest, c.end);

  std::vector<Pick> picks;
  for (int i = 0; i < n; ++i) {
    const Cand& c = cands[i];
    if (!eligible(c.type) || c.end != longest) continue;
    double effect = 0;
    if (prev && !sw.pairs_off) effect = pairs_->eff(*prev, c.text, now);
    // A set prev implies that pairs_ is not null. A fresh choice of weight 1 yields 1.5 and just
    // reaches the default min_pair, which a single pair of 1 does not.
    if (prev && !sw.corr_off)
      effect = std::max(effect, 1.5 * pairs_->choice_eff(*prev, input, c.text, now));
    auto use = words_.find(c.text);
    const bool has_use = use != words_.end();
    const bool is_recent = !sw.recent_off && recent(c.text, now);
    if (!is_recent && !(effect >= config_.min_pair)) continue;
    picks.push_back(Pick{i + 1, has_use ? use->second.last : 0, has_use ? use->second.count : 0,
                         effect >= config_.min_pair ? effect : 0});
  }

  if (picks.size() >= 2) lua_sort(picks, pick_before);
  // The cut comes before the position check, so a word already near the top still uses up one of
  // the max_boost places.
  picks.resize(std::min(picks.size(), static_cast<size_t>(std::max(config_.max_boost, 0))));

  std::vector<Pick> chosen;
  std::vector<bool> marked(n, false);
  for (const auto& p : picks) {
    // The bar rises with each chosen word: with idx 2 the first must come from position 3 or
    // later, the second from 4 or later.
    if (p.pos > config_.idx + static_cast<int32_t>(chosen.size())) {
      chosen.push_back(p);
      marked[p.pos - 1] = true;
    }
  }
  if (chosen.empty()) return identity();
  if (chosen.size() >= 2) lua_sort(chosen, pick_before);

  std::vector<int> rest;
  for (int i = 0; i < n; ++i)
    if (!marked[i]) rest.push_back(i);
  // k is the 1-based slot of the first boosted word, capped for a short rest. With idx 2 and
  // position 4 chosen out of four, rest is 0, 1, 2 and the result 0, 3, 1, 2.
  const size_t k = std::min(rest.size() + 1, static_cast<size_t>(std::max(config_.idx, 1)));
  for (size_t i = 0; i + 1 < k; ++i) out.push_back(rest[i]);
  for (const auto& p : chosen) out.push_back(p.pos - 1);
  for (size_t i = k - 1; i < rest.size(); ++i) out.push_back(rest[i]);
  return true;
}

}  // namespace zavo::logic

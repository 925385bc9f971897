#include "core/logic/memory/personal_pairs.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "core/logic/files.h"
#include "core/logic/memory/tsv.h"
#include "core/logic/text.h"

namespace zavo::logic {
namespace {

using memory::compact;
using memory::fmt_g;
using memory::minute_of;
using memory::parse_number;
using memory::parse_time;
using memory::split_tabs;

constexpr std::string_view kPairsName = "recent_pairs.tsv";

int64_t now_or(std::optional<int64_t> time) { return time ? *time : now_sec(); }

double decayed(const PersonalPairs::Entry& e, int64_t now, double tau) {
  return e.count * std::exp(std::min(static_cast<double>(e.last - now) / tau, 0.0));
}

bool is_code(std::string_view s, size_t min_len, size_t max_len) {
  return s.size() >= min_len && s.size() <= max_len && is_lower_alpha(s);
}

bool is_hex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

std::string choice_key(const std::string& context, const std::string& code) {
  std::string key = context;
  key.push_back('\x01');
  key += code;
  return key;
}

std::string pair_line(int64_t t, std::string_view prev, std::string_view word) {
  std::string line = std::to_string(t);
  line.push_back('\t');
  line += prev;
  line.push_back('\t');
  line += word;
  return line;
}

std::string choice_line(int64_t t, std::string_view context, std::string_view code,
                        std::string_view word, double weight) {
  std::string line = pair_line(t, context, code);
  line.push_back('\t');
  line += word;
  line.push_back('\t');
  line += fmt_g(weight);
  return line;
}

}  // namespace

bool pairs_usable(std::string_view s) {
  if (s.empty() || s.find_first_of("\t\n\r") != std::string_view::npos) return false;
  if (!has_non_ascii(s)) return false;
  const int32_t n = utf8_len(s);
  return n >= 0 && n <= 8;
}

uint64_t PersonalPairs::fnv(std::string_view s) {
  uint64_t h = 0xcbf29ce484222325ull;
  for (unsigned char c : s) {
    h ^= c;
    h *= 0x100000001b3ull;
  }
  return h;
}

void PersonalPairs::init(const std::string& path) {
  std::lock_guard<std::mutex> lock(mu_);
  if (initialised_) return;
  initialised_ = true;
  pairs_path = path;
  std::string choices;
  std::string base_path = path;
  const std::string_view p = path;
  if (p.size() >= kPairsName.size() && p.substr(p.size() - kPairsName.size()) == kPairsName) {
    const std::string stem(p.substr(0, p.size() - kPairsName.size()));
    choices = stem + "recent_choices.tsv";
    base_path = stem + "personal_pairs_base.tsv";
  } else if (!path.empty()) {
    // One file for both tables would let either table's compaction drop the other's
    // lines, so the choices get a file of their own, named after the given one so it
    // can never be that file. The base table is only read; the given file serves.
    std::string stem = path;
    if (stem.size() >= 4 && stem.compare(stem.size() - 4, 4, ".tsv") == 0)
      stem.resize(stem.size() - 4);
    choices = stem + ".choices.tsv";
  }
  choices_path = choices;
  load_choices();
  load_base(base_path);
  load_pairs();
}

bool PersonalPairs::inited() const {
  std::lock_guard<std::mutex> lock(mu_);
  return initialised_;
}

size_t PersonalPairs::reload_base(const std::string& path) {
  std::lock_guard<std::mutex> lock(mu_);
  return load_base(path);
}

size_t PersonalPairs::load_base(const std::string& path) {
  base.clear();
  base_last.reset();
  std::vector<std::string> lines;
  read_lines(path, lines);
  size_t accepted = 0;
  for (const auto& line : lines) {
    std::string_view l = line;
    if (l.size() > 6 && l.substr(0, 6) == "#last\t" && is_hex(l[6])) {
      size_t end = 6;
      while (end < l.size() && is_hex(l[end])) ++end;
      base_last = std::string(l.substr(6, end - 6));
      continue;
    }
    auto f = split_tabs(l);
    if (f.size() != 2 || f[0].empty() || f[0].size() > 16 || !memory::all_digits(f[1])) continue;
    bool hex = true;
    for (char c : f[0]) hex = hex && is_hex(c);
    if (!hex) continue;
    const uint64_t key = std::stoull(std::string(f[0]), nullptr, 16);
    auto count = parse_number(f[1]);
    if (!count) continue;
    base[key] = *count;
    ++accepted;
  }
  if (!base_last) {
    base.clear();
    return 0;
  }
  return accepted;
}

double PersonalPairs::base_count(const std::string& prev, const std::string& word) const {
  if (!base_last) return 0;
  std::string key = *base_last + prev;
  key.push_back('\x01');
  key += word;
  auto it = base.find(fnv(key));
  return it == base.end() ? 0 : it->second;
}

void PersonalPairs::load_choices() {
  if (choices_path.empty()) return;
  struct Rec {
    int64_t t;
    std::string context, code, word;
    double weight;
  };
  std::vector<std::string> lines;
  if (!read_lines(choices_path, lines)) return;
  const int64_t now = now_sec();
  std::vector<std::string> old_lines;
  std::vector<Rec> records;
  for (const auto& line : lines) {
    auto f = split_tabs(line);
    if (f.size() != 5) continue;
    auto t = parse_time(f[0]);
    if (!t || f[1].empty() || !is_lower_alpha(f[2]) || f[3].empty()) continue;
    if (f[4].empty() || f[4] == "." || f[4].find_first_not_of("0123456789.") != std::string_view::npos)
      continue;
    auto w = parse_number(f[4]);
    if (!w) continue;
    if (*t < now - kChoiceMaxAge) {
      old_lines.push_back(line);
      continue;
    }
    records.push_back(Rec{*t, std::string(f[1]), std::string(f[2]), std::string(f[3]), *w});
  }
  const size_t first = records.size() > kChoiceKeep ? records.size() - kChoiceKeep : 0;
  for (size_t i = first; i < records.size(); ++i) {
    const Rec& r = records[i];
    bump(choices, choice_key(r.context, r.code), r.word, r.weight, r.t, kChoiceTau);
  }
  compact(choices_path, old_lines, records, kChoiceKeep, [](const Rec& r) {
    return choice_line(r.t, r.context, r.code, r.word, r.weight);
  });
}

void PersonalPairs::load_pairs() {
  if (pairs_path.empty()) return;
  struct Rec {
    int64_t t;
    std::string prev, word;
  };
  std::vector<std::string> lines;
  if (!read_lines(pairs_path, lines)) return;
  const int64_t now = now_sec();
  std::vector<std::string> old_lines;
  std::vector<Rec> records;
  for (const auto& line : lines) {
    auto f = split_tabs(line);
    if (f.size() != 3) continue;
    auto t = parse_time(f[0]);
    if (!t || f[1].empty() || f[2].empty()) continue;
    if (*t < now - kPairMaxAge) {
      old_lines.push_back(line);
      continue;
    }
    records.push_back(Rec{*t, std::string(f[1]), std::string(f[2])});
  }
  const size_t first = records.size() > kPairKeep ? records.size() - kPairKeep : 0;
  for (size_t i = first; i < records.size(); ++i)
    bump(pairs, records[i].prev, records[i].word, 1, records[i].t, kPairTau);
  compact(pairs_path, old_lines, records, kPairKeep,
          [](const Rec& r) { return pair_line(r.t, r.prev, r.word); });
}

std::optional<PersonalPairs::Entry> PersonalPairs::lookup(const Table& table,
                                                          const std::string& key,
                                                          const std::string& word) {
  auto it = table.find(key);
  if (it == table.end()) return std::nullopt;
  auto jt = it->second.find(word);
  if (jt == it->second.end()) return std::nullopt;
  return jt->second;
}

void PersonalPairs::bump(Table& table, const std::string& key, const std::string& word,
                         double amount, int64_t t, double tau) {
  auto [it, created] = table[key].try_emplace(word, Entry{amount, t});
  if (created) return;
  Entry& e = it->second;
  e.count = e.count * std::exp(std::min(static_cast<double>(e.last - t) / tau, 0.0)) + amount;
  e.last = std::max(e.last, t);
}

void PersonalPairs::record(const std::string& word, std::optional<int64_t> time, bool no_pair) {
  std::lock_guard<std::mutex> lock(mu_);
  const int64_t now = now_or(time);
  pair_undo.reset();
  std::optional<std::string> p;
  if (last_word && now - last_time <= kPrevWindow) p = last_word;
  if (!no_pair && p && pairs_usable(*p) && pairs_usable(word) &&
      !(utf8_len(*p) == 1 && utf8_len(word) == 1)) {
    const std::string line = pair_line(minute_of(now), *p, word);
    pair_undo = Undo{*p, word, pairs_path.empty() ? std::string() : line, lookup(pairs, *p, word),
                     now};
    bump(pairs, *p, word, 1, now, kPairTau);
    if (!pairs_path.empty()) append_text(pairs_path, line + "\n");
  }
  last_word = word;
  last_time = now;
}

void PersonalPairs::record_choice(const std::string& context, const std::string& code,
                                  const std::string& word, double weight,
                                  std::optional<int64_t> time) {
  std::lock_guard<std::mutex> lock(mu_);
  // A weight the file cannot carry back (negative, infinite, NaN) would leave memory
  // and file apart, and a NaN would poison the entry for good.
  if (choices_path.empty() || !is_code(code, 2, 24) || !pairs_usable(context) ||
      !pairs_usable(word) || !std::isfinite(weight) || weight < 0)
    return;
  const int64_t now = now_or(time);
  const std::string key = choice_key(context, code);
  const std::string line = choice_line(minute_of(now), context, code, word, weight);
  choice_undo = Undo{key, word, line, lookup(choices, key, word), now};
  bump(choices, key, word, weight, now, kChoiceTau);
  append_text(choices_path, line + "\n");
}

double PersonalPairs::eff(const std::string& prev, const std::string& word,
                          std::optional<int64_t> time) const {
  std::lock_guard<std::mutex> lock(mu_);
  const int64_t now = now_or(time);
  double v = 0;
  if (auto e = lookup(pairs, prev, word)) v = decayed(*e, now, kPairTau);
  return v + base_count(prev, word);
}

double PersonalPairs::choice_eff(const std::string& context, const std::string& code,
                                 const std::string& word, std::optional<int64_t> time) const {
  std::lock_guard<std::mutex> lock(mu_);
  const int64_t now = now_or(time);
  auto e = lookup(choices, choice_key(context, code), word);
  return e ? decayed(*e, now, kChoiceTau) : 0;
}

std::optional<std::string> PersonalPairs::prev(std::optional<int64_t> time) const {
  std::lock_guard<std::mutex> lock(mu_);
  const int64_t now = now_or(time);
  if (last_word && now - last_time <= kPrevWindow) return last_word;
  return std::nullopt;
}

void PersonalPairs::undo_one(Table& table, std::optional<Undo>& undo, const std::string& path,
                             const std::string& word, int64_t window, int64_t now) {
  if (!undo || undo->word != word) return;
  if (now < undo->time || now - undo->time > window) return;
  if (undo->prev) {
    table[undo->key][undo->word] = *undo->prev;
  } else {
    auto it = table.find(undo->key);
    if (it != table.end()) {
      it->second.erase(undo->word);
      if (it->second.empty()) table.erase(it);
    }
  }
  if (!undo->line.empty()) remove_recent_line(path, undo->line);
  undo.reset();
}

void PersonalPairs::undo_last(const std::string& word, int64_t window,
                              std::optional<int64_t> time) {
  std::lock_guard<std::mutex> lock(mu_);
  const int64_t now = now_or(time);
  undo_one(pairs, pair_undo, pairs_path, word, window, now);
  undo_one(choices, choice_undo, choices_path, word, window, now);
}

void PersonalPairs::reset(bool drop_undo) {
  std::lock_guard<std::mutex> lock(mu_);
  last_word.reset();
  if (drop_undo) {
    pair_undo.reset();
    choice_undo.reset();
  }
}

void PersonalPairs::reset_all() {
  std::lock_guard<std::mutex> lock(mu_);
  pairs.clear();
  choices.clear();
  base.clear();
  base_last.reset();
  last_word.reset();
  last_time = 0;
  pairs_path.clear();
  choices_path.clear();
  pair_undo.reset();
  choice_undo.reset();
  initialised_ = false;
}

}  // namespace zavo::logic

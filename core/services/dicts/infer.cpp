/*
 * Gives an imported word its reading and sums up the results. annotate tries its sources from the
 * most to the least specific and records in source, low and flags how the reading was found. count
 * and the JSON functions work from those fields alone, apart from the optional check against the
 * main dictionary, so the strings set in annotate must match the ones count tests.
 */
#include "core/services/dicts/infer.h"

#include <climits>

#include "core/services/dicts/readings.h"
#include "core/services/dicts/text.h"
#include "core/services/json/flat_json.h"

namespace zavo::input::dicts {

namespace json = zavo::input::json;

namespace {

void add_flag(std::string& flags, const char* f) {
  if (!flags.empty()) flags += ',';
  flags += f;
}

}  // namespace

Entry annotate(const ParsedEntry& parsed, const MainDict& main) {
  Entry e;
  e.word = parsed.word;
  e.weight = parsed.weight;
  // Lengths are in code points, not bytes; han equal to the size means the word is Han throughout.
  const auto cps = codepoints(e.word);
  size_t han = 0;
  for (uint32_t cp : cps) han += is_han(cp) ? 1 : 0;
  // Run on every way out, so the length flag is added whatever the source: words of 2 or 3 code
  // points go without it, shorter and longer ones get it.
  auto finish = [&] {
    if (cps.size() < 2 || cps.size() > 3) add_flag(e.flags, "ai_length");
    return e;
  };
  if (!parsed.reading.empty()) {
    // A legal file reading is taken even for a word that is not purely Han. A rejected one is
    // flagged and the word goes on to inference, so its flags can end as
    // "bad_file_reading,no_reading".
    if (detail::reading_legal(main, parsed.reading, han, cps.size())) {
      e.reading = parsed.reading;
      e.source = "file";
      return finish();
    }
    add_flag(e.flags, "bad_file_reading");
  }
  if (han != cps.size() || cps.empty()) {
    e.source = "none";
    add_flag(e.flags, "no_reading");
    return finish();
  }
  auto whole = main.words.find(e.word);
  if (whole != main.words.end() && !whole->second.empty()) {
    e.reading = whole->second.front().first;
    e.source = "word";
    return finish();
  }
  // Cheapest cut into pieces of 1 to 4 characters; ties keep the earliest way in.
  const size_t n = cps.size();
  std::vector<std::string> chars(n);
  for (size_t i = 0; i < n; ++i) append_utf8(chars[i], cps[i]);
  struct Step {
    int cost = INT_MAX;
    size_t from = 0;
    std::string reading;
    bool uncertain = false;
  };
  // at[i] is the best way to cover the first i characters; INT_MAX marks a position not reached,
  // which must be skipped before a cost is added to it.
  std::vector<Step> at(n + 1);
  at[0].cost = 0;
  for (size_t i = 0; i < n; ++i) {
    if (at[i].cost == INT_MAX) continue;
    for (size_t len = std::min<size_t>(4, n - i); len >= 1; --len) {
      std::string piece;
      for (size_t k = i; k < i + len; ++k) piece += chars[k];
      const auto& table = len == 1 ? main.chars : main.words;
      auto it = table.find(piece);
      if (it == table.end() || it->second.empty()) continue;
      // A piece costs 10 and a single character one more, so fewer pieces win first and longer
      // ones next: four characters cut 2+2 cost 20, 1+3 cost 21, four singles 44.
      const int cand = at[i].cost + (len == 1 ? 11 : 10);
      if (cand < at[i + len].cost) {
        Step& s = at[i + len];
        s.cost = cand;
        s.from = i;
        s.reading = it->second.front().first;
        // A lone character is doubtful when its second reading weighs at least a tenth of the
        // first: weights 100 and 10 are uncertain, 100 and 9 are not.
        s.uncertain = len == 1 && it->second.size() >= 2 &&
                      it->second[1].second * 10 >= it->second[0].second;
      }
    }
  }
  // No chain of known pieces reaches the end, for instance because one character is in no table
  // entry.
  if (at[n].cost == INT_MAX) {
    e.source = "none";
    add_flag(e.flags, "no_reading");
    return finish();
  }
  std::vector<std::string> parts;
  bool all_single = true;
  // Follows the from links back from the end, so the parts come out last first and are joined in
  // reverse below. One uncertain piece makes the whole word low.
  for (size_t p = n; p > 0; p = at[p].from) {
    parts.push_back(at[p].reading);
    all_single = all_single && p - at[p].from == 1;
    e.low = e.low || at[p].uncertain;
  }
  for (size_t i = parts.size(); i-- > 0;) {
    if (!e.reading.empty()) e.reading += ' ';
    e.reading += parts[i];
  }
  e.source = all_single ? "char" : "segment";
  return finish();
}

// Each entry falls under either with_reading or no_reading, but "none" as source counts neither as
// from_file nor as inferred. Without main, dup_main stays 0.
Counts count(const std::vector<Entry>& entries, const MainDict* main) {
  Counts c;
  for (const auto& e : entries) {
    ++c.total;
    if (!e.reading.empty()) ++c.with_reading;
    else ++c.no_reading;
    if (e.source == "file" || e.source == "user") ++c.from_file;
    else if (e.source == "word" || e.source == "char" || e.source == "segment") ++c.inferred;
    if (e.low) ++c.low_confidence;
    if (!e.reading.empty() && !e.low) ++c.certain;
    if (e.flags.find("bad_file_reading") != std::string::npos) ++c.bad_file_reading;
    if (e.flags.find("ai_length") != std::string::npos) ++c.ai_limited;
    if (main && !e.reading.empty()) {
      // Counts an entry once if the main dictionary has the same word with the same reading; the
      // same word with another reading is no duplicate.
      auto it = main->words.find(e.word);
      if (it != main->words.end())
        for (const auto& [code, w] : it->second)
          if (code == e.reading) {
            ++c.dup_main;
            break;
          }
    }
  }
  return c;
}

std::string counts_json(const Counts& c) {
  auto n = [](int64_t v) { return std::to_string(v); };
  return "{\"total\":" + n(c.total) + ",\"with_reading\":" + n(c.with_reading) +
         ",\"from_file\":" + n(c.from_file) + ",\"inferred\":" + n(c.inferred) +
         ",\"low_confidence\":" + n(c.low_confidence) + ",\"no_reading\":" + n(c.no_reading) +
         ",\"bad_file_reading\":" + n(c.bad_file_reading) + ",\"ai_limited\":" + n(c.ai_limited) +
         ",\"dup_main\":" + n(c.dup_main) + ",\"certain\":" + n(c.certain) + "}";
}

std::string entry_json(const Entry& e) {
  return "{\"word\":" + json::quote(e.word) + ",\"reading\":" + json::quote(e.reading) +
         ",\"source\":" + json::quote(e.source) + ",\"low\":" + (e.low ? "true" : "false") +
         ",\"flags\":" + json::quote(e.flags) + "}";
}

}  // namespace zavo::input::dicts

/*
 * Merges the enabled dictionaries into one list of words with readings and weights, and writes it
 * with a summary for a later step to pick up. compose loads each dictionary, loads the main
 * dictionary for the words in question, filters and weighs each entry against it, and then writes
 * the two files. Entries are merged under word and reading in a sorted map, so the list and its
 * signature do not depend on the order in which the dictionaries are enabled.
 */
#include "core/services/dicts/compose.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <set>
#include <vector>

#include "core/services/dicts/readings.h"
#include "core/services/dicts/store.h"
#include "core/services/dicts/text.h"

namespace zavo::input::dicts {

namespace {

struct Src {
  std::string id, mode;
  bool skip = false, builtin = false;
  std::vector<Entry> entries;
};

// What the merge knows about one word with one reading; `dicts` lists each contributing dictionary
// once.
struct Out {
  int64_t weight = 0;
  bool in_main = false, user = false;
  std::vector<std::string> dicts;
};

std::string fnv_hex(std::string_view a, std::string_view b) {
  uint64_t h = 0x14650fb0739d0383ULL;
  for (std::string_view s : {a, b})
    for (unsigned char c : s) {
      h ^= c;
      h *= 0x100000001b3ULL;
    }
  // Sixteen hex digits and the closing null.
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(h));
  return hex;
}

std::string in_root(const std::string& user_dir, const char* name) {
  return (P(root(user_dir)) / name).string();
}

}  // namespace

std::string compose_outcome(int status, const std::string& error) {
  return status == 0 ? "ok" : error;
}

int compose(const std::string& user_dir, const std::string& shared_dir, std::string* error) {
  std::vector<Src> srcs;
  std::set<std::string> wanted;
  for (const auto& id : read_enabled(user_dir)) {
    const std::string folder = (P(root(user_dir)) / id).string();
    const std::string manifest_path = folder + "/manifest.txt";
    // An enabled id without a manifest is passed over and is not counted in "dicts=".
    if (!is_regular(manifest_path)) continue;
    auto manifest = read_kv(manifest_path);
    Src s;
    s.id = id;
    s.mode = detail::mode_of(manifest);
    s.skip = detail::pending_of(manifest) == "skip";
    s.builtin = is_builtin_dict(id, manifest);
    // One unreadable dictionary stops the whole merge, and the reason goes to next.txt as well as
    // to the caller. An existing next.dict.yaml is left as it was.
    if (!load_entries(folder + "/entries.tsv", &s.entries)) {
      const std::string reason = "read_failed:" + id;
      if (error) *error = reason;
      write_atomic(in_root(user_dir, "next.txt"), "error=" + reason + "\nsignature=" + fnv_hex("error", "") + "\n");
      return 5;
    }
    for (const auto& e : s.entries)
      if (!e.reading.empty()) wanted.insert(e.word);
    srcs.push_back(std::move(s));
  }
  MainDict main;
  // With no dictionaries there is nothing to compare, so a missing main dictionary is no error
  // then.
  if (!srcs.empty()) {
    std::string err;
    if (!load_main(user_dir, shared_dir, wanted, &main, &err)) {
      if (error) *error = err;
      return 4;
    }
  }
  std::map<std::pair<std::string, std::string>, Out> outs;
  int64_t skipped_main = 0;
  for (const auto& s : srcs) {
    for (const auto& e : s.entries) {
      if (e.reading.empty() || (s.skip && e.low)) continue;
      const auto syl = split(e.reading, ' ');
      // Starts false when the main dictionary has no syllables, so nothing is accepted without a
      // list to check against.
      bool known = !main.syllables.empty();
      for (const auto& p : syl) known = known && main.syllables.count(p);
      if (!known) continue;
      const auto cps = codepoints(e.word);
      size_t han = 0;
      for (uint32_t cp : cps) han += is_han(cp) ? 1 : 0;
      // A word made only of Han characters needs one syllable for each: two characters with three
      // syllables are dropped. Mixed words are not held to this.
      if (han == cps.size() && syl.size() != han) continue;
      // -1 means the main dictionary lacks this word with this reading; a word it has only under
      // another reading counts as new.
      int64_t main_weight = -1;
      auto it = main.words.find(e.word);
      if (it != main.words.end())
        for (const auto& [code, w] : it->second)
          if (code == e.reading && w > main_weight) main_weight = w;
      int64_t weight;
      // "supplement" adds only what the main dictionary lacks. "common" keeps every entry and
      // lifts it to at least the common weight. Any other mode uses the source's own weight,
      // scaled, and drops the entry unless it beats the main one: 500 against 500 is skipped.
      if (s.mode == "supplement") {
        if (main_weight >= 0) {
          ++skipped_main;
          continue;
        }
        weight = main.weight_supplement;
      } else if (s.mode == "common") {
        weight = std::max(main_weight, main.weight_common);
      } else {
        const int64_t cand = e.weight >= 0 ? scale_source_weight(e.weight) : main.weight_supplement;
        if (main_weight >= cand) {
          ++skipped_main;
          continue;
        }
        weight = cand;
      }
      Out& o = outs[{e.word, e.reading}];
      // The highest weight among the dictionaries wins.
      o.weight = std::max(o.weight, weight);
      o.in_main = main_weight >= 0;
      // One dictionary that is not built in is enough to count the entry as the user's.
      o.user = o.user || !s.builtin;
      bool seen = false;
      for (const auto& d : o.dicts) seen = seen || d == s.id;
      if (!seen) o.dicts.push_back(s.id);
    }
  }
  std::string body;
  int64_t user_entries = 0, shared = 0;
  for (const auto& [key, o] : outs) {
    body += key.first + "\t" + key.second + "\t" + std::to_string(o.weight) + "\n";
    user_entries += o.user;
    shared += o.dicts.size() >= 2;
  }
  // Samples: new words of three to five syllables when there are any, spread over the list.
  std::vector<const std::pair<const std::pair<std::string, std::string>, Out>*> cands;
  for (const auto& kv : outs) {
    const size_t spaces = std::count(kv.first.second.begin(), kv.first.second.end(), ' ');
    if (!kv.second.in_main && spaces >= 2 && spaces <= 4) cands.push_back(&kv);
  }
  if (cands.empty())
    for (const auto& kv : outs)
      if (!kv.second.in_main) cands.push_back(&kv);
  std::string samples;
  // With 12 candidates the step is 2 and places 0, 2, 4, 6 and 8 are taken; with fewer than five
  // the step stays 1 and all are taken.
  const size_t step = std::max<size_t>(1, cands.size() / 5);
  for (size_t i = 0, taken = 0; i < cands.size() && taken < 5; i += step, ++taken) {
    std::string compact;
    for (char c : cands[i]->first.second)
      if (c != ' ') compact += c;
    samples += "sample=" + cands[i]->first.first + "\t" + compact + "\n";
  }
  // Covers the main dictionary and the merged list, so a change in either gives a new signature.
  // It is empty when there is nothing to build.
  const std::string signature = outs.empty() ? "" : fnv_hex(main.signature, body);
  if (!outs.empty()) {
    const std::string dict = "# 由 Zavo 合并生成，请勿手改\n# signature: " + signature +
                             "\n---\nname: zavo_ud\nversion: \"" + signature +
                             "\"\nsort: by_weight\n...\n" + body;
    // Written before next.txt, so that next.txt does not announce a signature whose dictionary
    // failed to be written.
    if (!write_atomic(in_root(user_dir, "next.dict.yaml"), dict)) {
      if (error) *error = "write_failed";
      return 5;
    }
  }
  remove_file(in_root(user_dir, "failed.txt"));
  // Otherwise an earlier list would lie beside a summary that reports no entries.
  if (outs.empty()) remove_file(in_root(user_dir, "next.dict.yaml"));
  const std::string next = "signature=" + signature + "\nentries=" + std::to_string(outs.size()) +
                           "\nuser_entries=" + std::to_string(user_entries) +
                           "\nweight_supplement=" + std::to_string(main.weight_supplement) +
                           "\nweight_common=" + std::to_string(main.weight_common) +
                           "\nskipped_main=" + std::to_string(skipped_main) +
                           "\nshared=" + std::to_string(shared) +
                           "\ndicts=" + std::to_string(srcs.size()) + "\n" + samples;
  if (!write_atomic(in_root(user_dir, "next.txt"), next)) {
    if (error) *error = "write_failed";
    return 5;
  }
  return 0;
}

}  // namespace zavo::input::dicts

// Readings for imported words: the file's reading when the main dictionary confirms it, else the
// main dictionary's reading of the word, else the cheapest cut into known pieces; and the counts
// and JSON forms that the preview, the listing and the review show.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/services/dicts/parse.h"
#include "core/services/dicts/store.h"

namespace zavo::input::dicts {

struct Counts {
  int64_t total = 0, with_reading = 0, from_file = 0, inferred = 0, low_confidence = 0,
          no_reading = 0, bad_file_reading = 0, ai_limited = 0, dup_main = 0, certain = 0;
};

Entry annotate(const ParsedEntry& parsed, const MainDict& main);
Counts count(const std::vector<Entry>& entries, const MainDict* main = nullptr);
std::string counts_json(const Counts& c);
std::string entry_json(const Entry& e);

}  // namespace zavo::input::dicts

// The TSV stores of the reranking logic: recent words and the personal pairs' base table.
#include "core/logic/memory/personal_pairs.h"
#include "core/logic/memory/recent_words.h"
#include "fuzz/common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  zavo::fuzz::reset();
  const std::string path = zavo::fuzz::put("store.tsv", zavo::fuzz::text(data, size));
  zavo::logic::RecentWords recent;
  zavo::logic::RecentConfig config;
  config.pairs = false;
  recent.init(path, config, nullptr);
  zavo::logic::PersonalPairs pairs;
  pairs.reload_base(path);
  return 0;
}

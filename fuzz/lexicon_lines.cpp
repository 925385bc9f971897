// The lexicon's line reader and the dictionary loading over it.
#include "core/lexicon/lexicon.h"
#include "core/lexicon/line_reader.h"
#include "fuzz/common.h"

// Puts the input in one scratch file, reads it line by line, then loads it through both dictionary
// loaders of one lexicon.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  zavo::fuzz::reset();
  const std::string path = zavo::fuzz::put("words.dict.yaml", zavo::fuzz::text(data, size));
  {
    // The block ends the reader's life before the lexicon loads the same path.
    zavo::lexicon_detail::LineReader in(path);
    std::string line;
    bool overlong = false;
    while (in.next(&line, &overlong)) {
    }
  }
  zavo::Lexicon lexicon;
  std::string error;
  lexicon.load({path}, 1, 4, &error);
  lexicon.load_english({path});
  return 0;
}

// Release notes as the code host publishes them, turned into the update sheet's blocks and
// styled text: any body, however nested, without a crash; no block nests past the quote limit,
// and the view gets a bounded number of labels (one a text, two a list item).
#include <cstdlib>

#include "fuzz/common.h"
#include "settings/update/views/release_notes.h"
#include "settings/update/views/tests/release_notes_labels.h"

namespace notes = zavo::settings::ReleaseNotes;

namespace {

using zavo::settings::ReleaseNotes::test_support::labels;

int depth(const std::vector<notes::Block>& blocks) {
  int deepest = 0;
  for (const auto& b : blocks) {
    (void)notes::inlineText(b.text);
    for (const auto& item : b.items) (void)notes::inlineText(item);
    if (b.kind == notes::Block::Kind::quote) deepest = std::max(deepest, 1 + depth(b.blocks));
  }
  return deepest;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto blocks = notes::blocks(std::string(zavo::fuzz::text(data, size)));
  if (depth(blocks) > 16 || labels(blocks) > 2100) std::abort();
  return 0;
}

#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/include/zavo_core.h"
#include "platform/imk/text_client.h"

namespace zavo::frontend {

// UTF-16 length of UTF-8 text (a malformed byte counts as one unit).
int64_t utf16Length(const std::string& utf8);

// One marked text as given to the host.
struct InlineComposition {
  std::string text;
  int64_t caret = 0;                     // UTF-16 units within text
  platform::TextRange selected{0, 0};   // UTF-16 units within text

  bool operator==(const InlineComposition&) const = default;

  // Offsets from the core are clamped into the preedit; an inverted selection becomes empty.
  static InlineComposition fromSnapshot(const ZavoSnapshot& snapshot);
  // The byte offset in `raw` of the caret before UTF-16 offset `at` of the shown text, when
  // the shown text is the raw input with spaces inserted.
  std::optional<int32_t> rawCaret(int64_t at, const std::string& raw) const;
};

// Attributes a controller gives for a highlight style (3: selected raw text, 5: selected
// converted text); none lets the presenter use its underlines.
using MarkForStyle = std::function<std::optional<platform::MarkStyle>(int style)>;

// Keeps the host's marked text in step with the core's snapshots.
class InlinePresenter {
 public:
  static constexpr platform::TextRange insertionRange{platform::kNotFound, 0};

  void present(const ZavoSnapshot& snapshot, const std::shared_ptr<platform::TextClient>& client,
               const std::optional<std::string>& appID, const MarkForStyle& markForStyle);
  void clear(const std::shared_ptr<platform::TextClient>& client);

  const std::optional<InlineComposition>& marked() const { return marked_; }

 private:
  std::optional<InlineComposition> marked_;
  std::optional<std::string> markedPreview_;
};

// The snapshot's raw input when the record is large enough to carry it.
const char* rawInputOf(const ZavoSnapshot& snapshot);

}  // namespace zavo::frontend

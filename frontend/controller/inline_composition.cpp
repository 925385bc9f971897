/*
 * Builds the inline composition from a core snapshot, maps its caret back to the raw input, and
 * keeps the client's marked text in step. Positions in the composition count UTF-16 units, while
 * raw positions count UTF-8 bytes. The presenter remembers what it last marked, which lets it skip
 * unchanged updates and clear only what is shown.
 */
#include "frontend/controller/inline_composition.h"

#include <algorithm>

#include "frontend/controller/inline_diag.h"

namespace zavo::frontend {
namespace {

// Decodes the scalar at `i` and advances; a malformed byte reads as itself.
uint32_t nextScalar(const std::string& s, size_t& i) {
  unsigned char c = static_cast<unsigned char>(s[i]);
  // The lead byte gives the length: for E4 B8 AD, 0xE4 >> 4 is 14, so three bytes, which combine
  // to 0x4E2D.
  size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
  // A sequence cut off by the end of the string is read bytewise, so nothing past the end is
  // touched and `i` still advances.
  if (i + len > s.size()) len = 1;
  uint32_t cp = len == 1 ? c : (c & (0x7F >> len));
  for (size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  i += len;
  return cp;
}

}  // namespace

int64_t utf16Length(const std::string& utf8) {
  int64_t n = 0;
  for (size_t i = 0; i < utf8.size();) n += nextScalar(utf8, i) > 0xFFFF ? 2 : 1;
  return n;
}

const char* rawInputOf(const ZavoSnapshot& snapshot) {
  // The stated size is checked before the field is read; callers must expect null.
  return snapshot.struct_size > 135 ? snapshot.raw_input : nullptr;
}

InlineComposition InlineComposition::fromSnapshot(const ZavoSnapshot& snapshot) {
  InlineComposition c;
  c.text = snapshot.preedit ? snapshot.preedit : "";
  const int64_t n = utf16Length(c.text);
  c.caret = std::clamp<int64_t>(snapshot.preedit_caret, 0, n);
  const int64_t s = std::clamp<int64_t>(snapshot.preedit_sel_start, 0, n);
  // The start, already clamped, is the lower bound, so the length can't go negative: with n = 5,
  // start 4 and end 2 give {4, 0}.
  const int64_t e = std::clamp<int64_t>(snapshot.preedit_sel_end, s, n);
  c.selected = {s, e - s};
  return c;
}

std::optional<int32_t> InlineComposition::rawCaret(int64_t at, const std::string& raw) const {
  const int64_t length = utf16Length(text);
  if (at < 0 || at > length) return std::nullopt;
  if (text.empty()) {
    if (at == 0 && raw.empty()) return 0;
    return std::nullopt;
  }
  // Walks both strings together: `u` is the UTF-16 position in the text, `b` the byte position in
  // raw. Only spaces may lack a counterpart in raw. For "ni hao" over "nihao", carets 2 and 3 both
  // give 2, and 6 gives 5.
  int64_t u = 0;
  int64_t b = 0;
  size_t ri = 0;
  std::optional<int64_t> remembered;
  for (size_t ti = 0; ti < text.size();) {
    uint32_t t = nextScalar(text, ti);
    const int64_t before = b;
    bool matched = false;
    if (ri < raw.size()) {
      size_t probe = ri;
      uint32_t r = nextScalar(raw, probe);
      if (r == t) {
        b += static_cast<int64_t>(probe - ri);
        ri = probe;
        matched = true;
      }
    }
    if (!matched && t != 0x20) return std::nullopt;
    // Uses the offset from before this character was consumed. A caret inside a surrogate pair
    // never equals `u` and gives no result. The walk continues, since a later mismatch still voids
    // the answer.
    if (at == u) remembered = before;
    u += t > 0xFFFF ? 2 : 1;
  }
  if (ri < raw.size()) return std::nullopt;
  std::optional<int64_t> result = at == length ? std::optional<int64_t>(b) : remembered;
  if (!result || *result > INT32_MAX) return std::nullopt;
  return static_cast<int32_t>(*result);
}

void InlinePresenter::present(const ZavoSnapshot& snapshot,
                              const std::shared_ptr<platform::TextClient>& client,
                              const std::optional<std::string>& appID,
                              const MarkForStyle& markForStyle) {
  if (!client) return;
  // Measured before a commit resets the marked state, because the insert below needs the old
  // length.
  const int64_t frontMarked = marked_ ? utf16Length(marked_->text) : 0;
  if (InlineDiag::isEnabled()) InlineDiag::note(snapshot);
  if (snapshot.commit_text) {
    // Forgetting the old mark makes a preedit in the same snapshot get sent again even if it
    // equals the previous one.
    marked_.reset();
    InlineDiag::insert(client, appID, frontMarked)(snapshot.commit_text, insertionRange);
  }
  const char* preedit = snapshot.preedit ? snapshot.preedit : "";
  if (preedit[0]) {
    InlineComposition next = InlineComposition::fromSnapshot(snapshot);
    std::optional<std::string> preview;
    if (snapshot.commit_preview && snapshot.commit_preview[0]) preview = snapshot.commit_preview;
    if (marked_ && *marked_ == next && markedPreview_ == preview) return;
    marked_ = next;
    markedPreview_ = preview;
    const int64_t n = utf16Length(next.text);
    platform::MarkedText text{next.text, {}, preview};
    auto whole = markForStyle ? markForStyle(3) : std::nullopt;
    text.runs.push_back({0, n, whole.value_or(platform::MarkStyle::kUnderline)});
    // A selection covering the whole text adds no second run.
    if (next.selected.length > 0 && next.selected.length < n) {
      auto sel = markForStyle ? markForStyle(5) : std::nullopt;
      text.runs.push_back({next.selected.location, next.selected.length,
                           sel.value_or(platform::MarkStyle::kThickUnderline)});
    }
    client->setMarkedText(text, {next.caret, 0}, insertionRange);
    return;
  }
  if (marked_) {
    marked_.reset();
    client->setMarkedText({}, {0, 0}, insertionRange);
  }
}

void InlinePresenter::clear(const std::shared_ptr<platform::TextClient>& client) {
  if (!marked_) return;
  // The mark is forgotten even without a client, whereas present leaves the state alone in that
  // case.
  marked_.reset();
  if (client) client->setMarkedText({}, {0, 0}, insertionRange);
}

}  // namespace zavo::frontend

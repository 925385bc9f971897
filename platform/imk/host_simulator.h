#pragma once

#include <string>
#include <vector>

#include "platform/imk/text_client.h"

namespace zavo::platform {

// A host text field for tests: keeps its text, marked text and selection the way a text
// view does, and records every call the input method makes.
class HostSimulator : public TextClient {
 public:
  struct Call {
    enum Kind { kInsert, kSetMarked } kind;
    std::string text;
    std::vector<MarkRun> runs;
    TextRange selection;
    TextRange replacement;
    std::optional<std::string> committed;
  };

  std::optional<std::string> bundleID = std::string("org.example.editor");
  int64_t pid = 4242;
  bool secure = false;
  Rect caretRect{100, 200, 2, 18};
  // false: the host keeps the marked text out of sight
  bool showsMarked = true;
  Rect markedRect{100, 200, 2, 18};
  int level = 0;
  // What characterIndexForPoint answers.
  int64_t pointIndex = kNotFound;
  bool pointInside = false;
  std::vector<Call> calls;

  std::optional<std::string> bundleIdentifier() const override { return bundleID; }
  int64_t processIdentifier() const override { return pid; }
  bool secureInput() const override { return secure; }
  void insertText(const std::string& text, TextRange replacement) override;
  void setMarkedText(const MarkedText& text, TextRange selection, TextRange replacement) override;
  TextRange markedRange() const override { return marked_; }
  TextRange selectedRange() const override { return selected_; }
  Rect lineHeightRectangle(int64_t) const override { return caretRect; }
  Rect firstRectForCharacterRange(TextRange) const override { return markedRect; }
  int64_t characterIndexForPoint(Point, bool* inMarkedRange) const override;
  int windowLevel() const override { return level; }
  bool showsMarkedText() const override { return showsMarked; }

  // The whole text, marked text included, as UTF-8.
  std::string text() const;
  std::string markedText() const;
  void reset();

 private:
  void replace(TextRange range, const std::u16string& with);
  std::u16string text_;
  TextRange marked_{kNotFound, 0};
  TextRange selected_{0, 0};
};

std::u16string toUtf16(const std::string& utf8);
std::string toUtf8(const std::u16string& utf16);

}  // namespace zavo::platform

#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace zavo::platform {

// Ranges and offsets count UTF-16 code units, as host text clients report them.
inline constexpr int64_t kNotFound = std::numeric_limits<int64_t>::max();

struct TextRange {
  int64_t location = kNotFound;
  int64_t length = 0;
  bool operator==(const TextRange&) const = default;
};

struct Point {
  double x = 0;
  double y = 0;
};

// Screen coordinates.
struct Rect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  bool operator==(const Rect&) const = default;
  bool isZero() const { return x == 0 && y == 0 && width == 0 && height == 0; }
};

// The underline and highlight kinds a marked text can carry.
enum class MarkStyle { kUnderline = 1, kThickUnderline = 2 };

struct MarkRun {
  int64_t location = 0;  // UTF-16 units
  int64_t length = 0;
  MarkStyle style = MarkStyle::kUnderline;
  bool operator==(const MarkRun&) const = default;
};

// A marked (attributed) text: the text and its attribute runs in the order they were added.
struct MarkedText {
  std::string text;
  std::vector<MarkRun> runs;
  // What committing the composition now would insert, when the input method knows it.
  std::optional<std::string> committed;
  bool operator==(const MarkedText&) const = default;
};

// The host's text-input client: what the input method asks of and sends to the focused
// text field. Every call runs on the main loop.
class TextClient {
 public:
  virtual ~TextClient() = default;
  // The host program's identifier (its bundle identifier, or its program name on Linux).
  virtual std::optional<std::string> bundleIdentifier() const = 0;
  // The host process, 0 when unknown.
  virtual int64_t processIdentifier() const { return 0; }
  // Whether the field takes secret input (a password or PIN field).
  virtual bool secureInput() const { return false; }

  virtual void insertText(const std::string& text, TextRange replacement) = 0;
  virtual void setMarkedText(const MarkedText& text, TextRange selection,
                             TextRange replacement) = 0;
  virtual TextRange markedRange() const { return {}; }
  virtual TextRange selectedRange() const { return {}; }
  // The line-height rectangle of the character at `index`.
  virtual Rect lineHeightRectangle(int64_t index) const { return {}; }
  virtual Rect firstRectForCharacterRange(TextRange range) const { return {}; }
  // The character index under a screen point; `inMarkedRange` tells whether it lies inside
  // the marked text. kNotFound when the client cannot tell.
  virtual int64_t characterIndexForPoint(Point point, bool* inMarkedRange) const {
    if (inMarkedRange) *inMarkedRange = false;
    return kNotFound;
  }
  virtual int windowLevel() const { return 0; }
  // Whether the field shows the marked text as given. One that cannot, or that is given what
  // a commit would insert instead, leaves the letters typed to the input method to show.
  virtual bool showsMarkedText() const { return true; }
};

// An input event of the host, in the form the input controller reads: the event kinds and
// modifier flags of the system the controller was designed for, which backends map into.
struct InputEvent {
  enum Type : int { kLeftMouseDown = 1, kKeyDown = 10, kKeyUp = 11, kFlagsChanged = 12 };
  static constexpr uint64_t kCapsLock = 0x10000;
  static constexpr uint64_t kShift = 0x20000;
  static constexpr uint64_t kControl = 0x40000;
  static constexpr uint64_t kOption = 0x80000;
  static constexpr uint64_t kCommand = 0x100000;
  // A key code that names no key of the translation tables.
  static constexpr uint16_t kNoKeyCode = 0xFFFF;

  int type = kKeyDown;
  uint16_t keyCode = kNoKeyCode;
  uint64_t modifierFlags = 0;
  std::optional<std::string> characters;
  std::optional<std::string> charactersIgnoringModifiers;
  Point mouseLocation;
  // When the event reached the process, in seconds of the main loop's clock: a loop kept busy
  // delays its handling, not the time the user typed it. None: as it is handled.
  std::optional<double> received;
};

// One entry of the input menu; a separator has no title.
struct MenuItem {
  bool separator = false;
  std::string title;
  std::string action;  // empty: no action
  bool enabled = true;
};
using Menu = std::vector<MenuItem>;

}  // namespace zavo::platform

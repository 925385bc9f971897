// Which Shift keys switch the input mode, read without a librime session: while librime
// maintains (a deploy, the first one of a core too) none can be had, yet a Shift typed then
// must do what it does outside one.
#pragma once

#include <string>

namespace zavo::input::native {

// Whether a style of "ascii_composer/switch_key" switches the input mode, as librime reads it:
// "noop" and anything it does not know bind nothing.
bool switch_style_switches(const char* style);

struct ShiftSwitches {
  std::string schema;  // empty: no schema list could be read
  bool left = false;   // Shift_L
  bool right = false;  // Shift_R
};

// The schema a new librime session starts with (the one last selected, else the first of the
// schema list) and its Shift switch keys (its own, else the default configuration's), compiled
// from the configuration sources in memory with the user's patches, as a deploy compiles them;
// nothing is written.
ShiftSwitches shift_switches_from_sources();

}  // namespace zavo::input::native

#pragma once

// Device names are only what devices say they are. Two names that a person would read as the
// same (a trailing or no-break space, an invisible character, a curly apostrophe, a Cyrillic
// letter for a Latin one) compare equal here, so that a newcomer borrowing a known device's
// name is pointed out however it spells it.

#include <string>

namespace zavo::input::sync {

// The name in the order it is shown, direction controls removed, NFKC with case folding,
// invisible and format characters removed, runs of spaces made one and the ends trimmed, then
// the confusable skeleton. Empty for a name with nothing visible.
std::string name_skeleton(const std::string& name);
// Both names have something visible and their skeletons are equal, or the skeletons taken before
// case folding are (a Greek or Cyrillic capital reads as a Latin one).
bool names_look_alike(const std::string& a, const std::string& b);
// "zv" and 16 lowercase hex digits: the form of every device id.
bool valid_device_id(const std::string& id);
// Enough of a device id to tell two devices apart by eye: all 16 hex digits of its key digest,
// far more than a key can be ground to match while a pairing window is open. Text not of a
// device id's form is shown whole, so that its end cannot be made to read like a real id.
std::string id_shown(const std::string& id);

}  // namespace zavo::input::sync

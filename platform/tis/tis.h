#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/bundle/bundle.h"

namespace zavo::platform {

// The desktop's registry of input sources. Statuses are 0 on success, negative on failure.
class InputSources {
 public:
  virtual ~InputSources() = default;
  // Makes the bundle's input modes known to the desktop.
  virtual int32_t registerBundle(const std::filesystem::path& bundle) = 0;
  // Undoes registerBundle: the files it wrote for the bundle go, and the desktop forgets them.
  virtual int32_t unregisterBundle(const std::filesystem::path& bundle) = 0;
  // The bundle the desktop's registration starts, if one is registered.
  virtual std::optional<std::filesystem::path> registeredBundle() { return std::nullopt; }
  // Whether a source of that identifier is installed.
  virtual bool hasSource(const std::string& id) = 0;
  // Whether the desktop lists it among the sources a user can enable; an installed source can
  // be selectable before it is listed (IBus: registered by a running program only).
  virtual bool listsSource(const std::string& id) { return hasSource(id); }
  // Whether the desktop can switch to it now: listed (the desktop starts its program itself)
  // or registered by a program that still runs.
  virtual bool servesSource(const std::string& id) { return hasSource(id); }
  virtual std::vector<std::string> enabledSources() = 0;
  virtual int32_t enable(const std::string& id) = 0;
  // Takes it off the enabled list; when it is the current source, another enabled one is.
  virtual int32_t disable(const std::string& id) = 0;
  virtual int32_t select(const std::string& id) = 0;
  virtual std::optional<std::string> currentSource() = 0;
  // Lets the backend deliver changes for about this long.
  virtual void runFor(double seconds) = 0;
};

// The IBus daemon of the session and the user's GSettings; null without libibus.
std::unique_ptr<InputSources> make_ibus_input_sources();

// Watches IBus's list of enabled engines ("preload-engines"). `changed` runs on the thread that
// iterates the default GLib main context (Qt's main loop on Linux) after each change; the watch
// stops when the object goes. Null when the IBus settings are not installed.
class EnabledSourcesWatch {
 public:
  virtual ~EnabledSourcesWatch() = default;
};
std::unique_ptr<EnabledSourcesWatch> watch_enabled_sources(std::function<void()> changed);

// A registry kept in one text file, shared by every process that opens the same file.
// Lines: "installed ID", "enabled ID", "current ID", and two for tests: "appears ID"
// (registering installs ID) and "refuses ID" (enabling ID has no effect).
std::unique_ptr<InputSources> make_file_input_sources(std::filesystem::path file);

}  // namespace zavo::platform

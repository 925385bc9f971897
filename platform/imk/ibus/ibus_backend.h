#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/imk/imk_server.h"

namespace zavo::platform {

// The input-method stand-in's backend on IBus: one engine per IBus input context, each with
// one controller. Key events go to the controller's handle; marked text becomes the preedit,
// inserted text a commit, the cursor location the client rectangle, a password or PIN purpose
// the secure field, and the input menu the engine's property list. IBus's own candidate
// window is never shown.
class IBusBackend {
 public:
  struct Options {
    std::string componentName;  // the bus name of the component
    std::string engineName;     // the input mode id
    std::string exec;           // how IBus starts the program
    std::string version;
    // Started by ibus-daemon for the component: take the name. Otherwise register the
    // component with the running daemon.
    bool startedByDaemon = false;
    // Started again after a crash: give the focused field the engine again, unless the
    // user has chosen another one meanwhile.
    bool reattach = false;
    // The frame of the window with the keyboard focus (y down from the top of the screen):
    // a client that gives no caret location has its panel placed at its bottom left corner.
    std::function<std::optional<Rect>()> focusedWindow = nullptr;
  };

  // Null with `error` set when no IBus daemon is reachable. Needs the main loop to run GLib
  // sources (Qt's loop on Linux does).
  static std::unique_ptr<IBusBackend> create(const Options& options, ImkServer::Factory factory,
                                             std::string* error);
  ~IBusBackend();

  // The address of the bus the backend connects to (IBus's own lookup: IBUS_ADDRESS, else the
  // address file of the display the daemon wrote); empty when no daemon is known.
  static std::string daemonAddress();

  size_t engineCount() const;

  // Keys read from the daemon whose handling has not begun.
  static size_t keysWaitingForTest();

  class Impl;

 private:
  explicit IBusBackend(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace zavo::platform

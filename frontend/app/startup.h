#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace zavo::frontend {

enum class CommandLineMode { kServe, kHandshake, kReload, kSync };

// The first of "--handshake", "--reload", "--sync" that equals some argument (the program
// path included) decides.
CommandLineMode commandLineMode(const std::vector<std::string>& arguments);

// $XDG_DATA_HOME/Zavo, or ~/.local/share/Zavo when XDG_DATA_HOME is unset or not absolute.
std::filesystem::path userDataDirectory();

// The whole program: command-line modes, start-up and the run loop. Returns the exit status.
int zavoMain(int argc, char** argv);

}  // namespace zavo::frontend

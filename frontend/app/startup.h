#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace zavo::frontend {

enum class CommandLineMode { kServe, kHandshake, kReload, kSync, kHelp, kUsageError };

// The first of "--handshake", "--reload", "--sync" that equals some argument (the program
// path included) decides. Otherwise "--help" (or "-h") asks for the usage, and serving takes
// no argument but "--ibus" (IBus started the program); anything else is a usage error.
CommandLineMode commandLineMode(const std::vector<std::string>& arguments);
bool startedByIBus(const std::vector<std::string>& arguments);
extern const char* const kUsage;

// $XDG_DATA_HOME/Zavo, or ~/.local/share/Zavo when XDG_DATA_HOME is unset or not absolute.
std::filesystem::path userDataDirectory();

// The whole program: command-line modes, start-up and the run loop. Returns the exit status.
int zavoMain(int argc, char** argv);

// Ends the program: destroys the current core in order, flushes the output and exits without
// running static destructors. Once a core library is loaded they would tear down its globals
// (the library is never unloaded) under threads it may still run, and crash the exit.
[[noreturn]] void endProcess(int status);

}  // namespace zavo::frontend

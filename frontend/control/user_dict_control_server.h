#pragma once

#include <filesystem>

namespace zavo::frontend {

// Serves "user_dict.deleted.list" and "user_dict.deleted.restore" for the settings program;
// not started yet.
struct UserDictControlServer {
  static UserDictControlServer& shared() {
    static UserDictControlServer server;
    return server;
  }
  void start(const std::filesystem::path&) {}
};

}  // namespace zavo::frontend

#pragma once

// What a test puts where sync keeps one of its files or folders, and what shows that sync
// neither read nor wrote through it.

#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "core/sync/tests/temp_dir.h"

namespace zavo::input::sync::testing {

enum class Stand { fifo, folder, file, link_to_file, link_to_folder, dangling_link };

inline const char* name_of(Stand s) {
    switch (s) {
    case Stand::fifo: return "a FIFO";
    case Stand::folder: return "a folder";
    case Stand::file: return "a file";
    case Stand::link_to_file: return "a link to a file";
    case Stand::link_to_folder: return "a link to a folder";
    case Stand::dangling_link: return "a link to nothing";
    }
    return "";
}

// Puts `s` at `path`; what a link points at lies in `elsewhere`, outside what sync keeps.
inline void stand(const std::string& path, Stand s, const std::string& elsewhere, const std::string& file_text = "kept") {
    namespace fs = std::filesystem;
    fs::create_directories(fs::path(path).parent_path());
    fs::create_directories(elsewhere);
    switch (s) {
    case Stand::fifo: ::mkfifo(path.c_str(), 0600); break;
    case Stand::folder: write_text(path + "/kept.txt", "kept"); break;
    case Stand::file: write_text(path, file_text); break;
    case Stand::link_to_file:
        write_text(elsewhere + "/target", file_text);
        fs::create_symlink(elsewhere + "/target", path);
        break;
    case Stand::link_to_folder:
        fs::create_directories(elsewhere + "/target");
        fs::create_symlink(elsewhere + "/target", path);
        break;
    case Stand::dangling_link: fs::create_symlink(elsewhere + "/nothing", path); break;
    }
}

// What a link pointed at is as the test left it: nothing written in it, nothing made there.
inline bool untouched(const std::string& elsewhere, Stand s, const std::string& file_text = "kept") {
    namespace fs = std::filesystem;
    if (s == Stand::link_to_file) return read_text(elsewhere + "/target") == file_text;
    if (s == Stand::link_to_folder) return fs::is_empty(elsewhere + "/target");
    if (s == Stand::dangling_link) return !fs::exists(elsewhere + "/nothing");
    return true;
}

inline bool is_file(const std::string& path) {
    return std::filesystem::is_regular_file(std::filesystem::symlink_status(path));
}
inline bool is_folder(const std::string& path) {
    return std::filesystem::is_directory(std::filesystem::symlink_status(path));
}

}  // namespace zavo::input::sync::testing

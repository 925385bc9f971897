/*
 * Gives a test a scratch directory that lives as long as its object, short distinct key names, and
 * whole-file reads and writes in binary mode.
 */
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace zavo::input::sync::testing {

// A fresh directory under the system's temporary folder, removed with everything in it.
class TempDir {
public:
    TempDir() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "zavo-sync-XXXXXX").string();
        // mkdtemp replaces the X characters in place, so tmpl holds the real name only after the
        // call; path_ stays empty if it fails.
        path_ = mkdtemp(tmpl.data()) ? tmpl : std::string();
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// The shortest distinct keys: i written in base 62.
inline std::string base62(std::size_t i) {
    static constexpr char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
    std::string s;
    do {
        // The lowest digit comes first, so 62 gives "01"; the do loop makes 0 give "0" instead of
        // an empty string.
        s.push_back(kDigits[i % 62]);
        i /= 62;
    } while (i > 0);
    return s;
}

inline void write_text(const std::string& path, const std::string& text) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

inline std::string read_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace zavo::input::sync::testing

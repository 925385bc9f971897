#pragma once

// Small helpers shared by the cold-state and recent-words modules.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/sync/atomic_file.h"

namespace zavo::input::sync::habits_detail {

// Local files larger than this are refused rather than read into memory.
constexpr std::int64_t kMaxLocalFileBytes = 64ll << 20;

inline ReadResult read_file_text(const std::string& path, std::string* out) {
    out->clear();
    return read_whole_file(path, out, kMaxLocalFileBytes);
}

inline std::int64_t resolve_now(std::int64_t now_ms) {
    if (now_ms > 0) return now_ms;
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Lines split at line feeds, one trailing carriage return dropped, empty lines skipped.
template <typename F>
void for_each_line(std::string_view text, F&& f) {
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t nl = text.find('\n', pos);
        if (nl == std::string_view::npos) nl = text.size();
        std::string_view line = text.substr(pos, nl - pos);
        pos = nl + 1;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.empty()) continue;
        if (!f(line)) return;
    }
}

inline std::vector<std::string_view> split_tab(std::string_view line) {
    std::vector<std::string_view> fields;
    std::size_t pos = 0;
    for (;;) {
        std::size_t tab = line.find('\t', pos);
        if (tab == std::string_view::npos) {
            fields.push_back(line.substr(pos));
            return fields;
        }
        fields.push_back(line.substr(pos, tab - pos));
        pos = tab + 1;
    }
}

// A field received from a peer: bounded, and free of control bytes that would split or
// corrupt a line of the files it ends up in.
inline bool clean_peer_field(std::string_view s, std::size_t max_bytes) {
    if (s.size() > max_bytes) return false;
    for (unsigned char c : s) {
        if (c < 0x20 || c == 0x7f) return false;
    }
    return true;
}

}  // namespace zavo::input::sync::habits_detail

#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "platform/sys/replace_file.h"

namespace zavo::lexicon_detail {

// Size of a regular file; 0 for anything else (a folder reports a bogus huge size).
inline size_t regular_file_size(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0) return 0;
    return static_cast<size_t>(st.st_size);
}

// Reads a dictionary file line by line without trusting it: a line longer than the cap is
// returned as overlong (and its bytes dropped) instead of growing without bound. Only regular
// files open: a folder cannot be read and a named pipe would block the loading thread.
class LineReader {
public:
    static constexpr size_t kMaxLine = 4096;

    explicit LineReader(const std::string& path) {
        const int fd = zavo::sys::open_regular(path, O_RDONLY, 0, /*follow=*/true);
        if (fd < 0) return;
        f_ = ::fdopen(fd, "rb");
        if (!f_) ::close(fd);
    }
    ~LineReader() {
        if (f_) std::fclose(f_);
    }
    LineReader(const LineReader&) = delete;
    LineReader& operator=(const LineReader&) = delete;

    bool is_open() const { return f_ != nullptr; }
    // False at the end of the file or on a read error (see failed).
    bool next(std::string* line, bool* overlong) {
        line->clear();
        *overlong = false;
        if (!f_) return false;
        bool any = false;
        for (;;) {
            const int c = getc_unlocked(f_);  // the reader is never shared between threads
            if (c == EOF) return any;
            any = true;
            if (c == '\n') return true;
            if (line->size() < kMaxLine) {
                line->push_back(static_cast<char>(c));
            } else {
                *overlong = true;
            }
        }
    }
    // The next entry of a dictionary file: the lines up to one starting with "..." are its header,
    // a trailing CR is dropped, overlong, empty and '#' lines are skipped.
    bool next_entry(std::string* line) {
        bool overlong = false;
        while (next(line, &overlong)) {
            if (!line->empty() && line->back() == '\r') line->pop_back();
            if (in_header_) {
                if (line->rfind("...", 0) == 0) in_header_ = false;
                continue;
            }
            if (overlong || line->empty() || (*line)[0] == '#') continue;
            return true;
        }
        return false;
    }
    bool failed() const { return f_ == nullptr || std::ferror(f_) != 0; }

private:
    std::FILE* f_ = nullptr;
    bool in_header_ = true;
};

}  // namespace zavo::lexicon_detail

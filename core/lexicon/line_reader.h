#pragma once

#include <cstdio>
#include <string>

namespace zavo::lexicon_detail {

// Reads a dictionary file line by line without trusting it: a line longer than the cap is
// returned as overlong (and its bytes dropped) instead of growing without bound.
class LineReader {
public:
    static constexpr size_t kMaxLine = 4096;

    explicit LineReader(const std::string& path) : f_(std::fopen(path.c_str(), "rb")) {}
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
            const int c = std::getc(f_);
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
    bool failed() const { return f_ == nullptr || std::ferror(f_) != 0; }

private:
    std::FILE* f_;
};

}  // namespace zavo::lexicon_detail

#pragma once

#include <memory>
#include <string>
#include <vector>

#include "core/inference/vocab.h"
#include "core/lexicon/lexicon.h"

namespace zavo::testing {

// A temporary folder, removed with everything in it.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

void write_file(const std::string& path, const std::string& text);
// A dictionary file: a small header ended by "...", then the given lines.
std::string write_dict(const TempDir& dir, const std::string& name,
                       const std::vector<std::string>& lines);
// A vocabulary whose ids 0..2 are control tokens and the given characters follow from 3.
std::shared_ptr<const Vocab> make_vocab(const TempDir& dir, const std::vector<std::string>& chars);

// A lexicon loaded from the given dictionary lines, as the engine loads it (2 to 3 characters).
std::shared_ptr<Lexicon> load_lines(const TempDir& dir, const std::vector<std::string>& lines);

// Texts of every word of one span, in order; empty when there is no such span.
std::vector<std::string> span_texts(const Lattice& lattice, size_t start, size_t end);

}  // namespace zavo::testing

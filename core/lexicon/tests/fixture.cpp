/*
 * Writes small dictionary and vocabulary files into a temporary folder and loads them through the
 * real loaders for the lexicon tests. A failed load is reported as a non-fatal test failure, so
 * the helper still returns its object.
 */
#include "fixture.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

namespace zavo::testing {

TempDir::TempDir() {
    // mkdtemp overwrites the X's in place, so this must be a writable array.
    char tmpl[] = "/tmp/zavo-lexicon-XXXXXX";
    if (mkdtemp(tmpl) == nullptr) ADD_FAILURE() << "mkdtemp failed";
    path_ = tmpl;
}

TempDir::~TempDir() {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

void write_file(const std::string& path, const std::string& text) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    // Binary mode keeps line ends as given; the temporary stream closes with this statement, so
    // the file is complete on return.
    std::ofstream(path, std::ios::binary) << text;
}

std::string write_dict(const TempDir& dir, const std::string& name,
                       const std::vector<std::string>& lines) {
    std::string text = "# test dictionary\n---\nname: test\nversion: \"1\"\n...\n";
    for (const std::string& l : lines) text += l + "\n";
    const std::string path = dir.file(name);
    write_file(path, text);
    return path;
}

std::shared_ptr<const Vocab> make_vocab(const TempDir& dir,
                                        const std::vector<std::string>& chars) {
    std::string text = "<pad>\n<unk>\n<bos>\n";
    for (const std::string& c : chars) text += c + "\n";
    // Pads to eight tokens: two characters take ids 3 and 4, then <x5> to <x7> follow.
    for (size_t i = chars.size() + 3; i < 8; ++i) text += "<x" + std::to_string(i) + ">\n";
    const std::string path = dir.file("vocab.txt");
    write_file(path, text);
    auto v = std::make_shared<Vocab>();
    std::string error;
    EXPECT_TRUE(v->load(path, &error)) << error;
    return v;
}

std::shared_ptr<Lexicon> load_lines(const TempDir& dir, const std::vector<std::string>& lines) {
    auto lex = std::make_shared<Lexicon>();
    std::string error;
    // The file name is fixed, so a second call with the same folder overwrites the first
    // dictionary.
    EXPECT_TRUE(lex->load({write_dict(dir, "base.dict.yaml", lines)}, 2, 3, &error)) << error;
    return lex;
}

std::vector<std::string> span_texts(const Lattice& lattice, size_t start, size_t end) {
    std::vector<std::string> out;
    if (start >= lattice.size()) return out;
    for (const LatticeSpan& s : lattice[start]) {
        if (s.end != end) continue;
        for (const LatticeWord& w : s.words) out.push_back(w.text);
    }
    return out;
}

}  // namespace zavo::testing

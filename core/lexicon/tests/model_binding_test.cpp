#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "core/lexicon/lexicon.h"
#include "core/lexicon/model_binding.h"

namespace zavo {
namespace {

// A binding over a ten-token vocabulary: 'a' -> 5, 'b' -> 2 (a control id), 'c' -> 7 (flagged
// unusable), 'd' -> 12 (beyond the vocabulary), 'e' -> 9.
ModelBinding small_binding() {
    auto vocab = std::make_shared<Vocab>();
    vocab->size = 10;
    vocab->unshared.assign(8, 0);
    vocab->unshared[7] = 1;
    ModelBinding b;
    b.lexicon = 42;
    b.vocab = vocab;
    b.unit_tokens.assign('e' + 1, 0);
    b.unit_tokens['a'] = 5;
    b.unit_tokens['b'] = 2;
    b.unit_tokens['c'] = 7;
    b.unit_tokens['d'] = 12;
    b.unit_tokens['e'] = 9;  // beyond the flag list: usable
    return b;
}

LatticeWord word(std::u16string units, uint64_t lexicon = 42, bool no_model = false) {
    LatticeWord w;
    w.units = std::move(units);
    w.lexicon = lexicon;
    w.no_model = no_model;
    return w;
}

TEST(ModelBinding, EncodesWholeWordsOrNothing) {
    const ModelBinding b = small_binding();
    struct Case {
        std::u16string units;
        bool ok;
        std::vector<int32_t> tokens;
    } cases[] = {
        {u"ae", true, {5, 9}},
        {u"ab", false, {}},   // control id fails the whole word
        {u"ac", false, {}},   // flagged unusable
        {u"ad", false, {}},   // not below the token count
        {u"az", false, {}},   // beyond the unit table
        {u"", false, {}},
    };
    for (const Case& c : cases) {
        std::vector<int32_t> out = {99};
        EXPECT_EQ(b.encode(word(c.units), &out), c.ok) << c.units.size();
        EXPECT_EQ(out, c.tokens);
    }
}

TEST(ModelBinding, RefusesNoModelWordsAndOtherLexicons) {
    const ModelBinding b = small_binding();
    std::vector<int32_t> out;
    EXPECT_FALSE(b.encode(word(u"a", 43), &out));  // made by a lexicon since replaced
    EXPECT_TRUE(out.empty());
    EXPECT_FALSE(b.encode(word(u"a", 42, true), &out));
    EXPECT_TRUE(b.encode(word(u"a"), &out));
    const uint16_t units[] = {'a'};
    EXPECT_FALSE(b.encode_chars(units, 0, &out));
}

TEST(LexiconSources, ListsTheTablesThatExistInOrder) {
    namespace fs = std::filesystem;
    char tmpl[] = "/tmp/zavo-lexicon-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const fs::path dir = tmpl;
    for (const char* name : {"ext.dict.yaml", "8105.dict.yaml", "other.dict.yaml"})
        std::ofstream(dir / name) << "---\n";
    fs::create_directory(dir / "base.dict.yaml");  // not a file
    const auto files = lexicon_source_files(dir.string(), "/nonexistent");
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files[0], (dir / "8105.dict.yaml").string());
    EXPECT_EQ(files[1], (dir / "ext.dict.yaml").string());
    EXPECT_TRUE(lexicon_source_files("", "").empty());
    fs::remove_all(dir);
}

}  // namespace
}  // namespace zavo

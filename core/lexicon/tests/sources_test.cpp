/*
 * Checks which dictionary files a lexicon is built from, and in what order, by laying out small
 * folder trees and comparing the returned paths. The three base tables come first, then the
 * optional extra table, the add-ons and the user's active pack. Base tables are listed even when
 * absent, while the others must exist, so many checks only need to count paths beyond three.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "core/lexicon/lexicon.h"
#include "fixture.h"

namespace zavo {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_file;

std::vector<std::string> base_files(const std::string& base) {
    return {base + "/8105.dict.yaml", base + "/base.dict.yaml", base + "/ext.dict.yaml"};
}

TEST(LexiconSources, ListsBaseTablesThenExtraAddonsAndPack) {
    TempDir dir;
    const std::string base = dir.file("rime");
    const std::string user = dir.file("user");
    fs::create_directories(base);
    write_file(dir.file("target.yaml"), "---\n");
    // A link to a regular file is accepted and is listed under its own path, not that of its
    // target.
    fs::create_symlink(dir.file("target.yaml"), base + "/extra.dict.yaml");
    // Of these seven lines only two names survive. Spaces and the carriage return are trimmed, the
    // repeat is merged, and folder fails because it names a directory. The result is sorted by
    // name, so a_b-2 precedes emoji although it is listed later.
    write_file(user + "/zavo_addons/enabled.txt",
               "  emoji \r\nemoji\nEmoji\na_b-2\n" + std::string(41, 'a') + "\nmissing\nfolder\n");
    for (const char* n : {"emoji", "a_b-2", "unlisted"}) write_file(user + "/zavo_addons/" + n + ".dict.yaml", "");
    fs::create_directories(user + "/zavo_addons/folder.dict.yaml");
    write_file(user + "/zavo_dicts/active.txt", "signature=x\npack=mine\n");
    write_file(user + "/mine.dict.yaml", "");

    std::vector<std::string> want = base_files(base);  // listed whether or not they exist
    want.push_back(base + "/extra.dict.yaml");
    want.push_back(user + "/zavo_addons/a_b-2.dict.yaml");
    want.push_back(user + "/zavo_addons/emoji.dict.yaml");
    want.push_back(user + "/mine.dict.yaml");
    EXPECT_EQ(lexicon_sources(base, user).files, want);
    EXPECT_EQ(lexicon_source_files(base, user), want);

    // Without enabled.txt every well-named file in the folder is an add-on; an empty one means none.
    fs::remove(user + "/zavo_addons/enabled.txt");
    // None of these qualifies: the first has no name before the suffix, the second ends
    // differently, and the third starts with a digit.
    for (const char* n : {".dict.yaml", "x.dict.yaml.bak", "9lives.dict.yaml"}) write_file(user + "/zavo_addons/" + n, "");
    auto files = lexicon_sources(base, user).files;
    // Three base tables, the extra table, three add-ons and the pack make eight. With an empty
    // list the add-ons go, which leaves the five expected at the end.
    ASSERT_EQ(files.size(), 8u);
    EXPECT_EQ(files[4], user + "/zavo_addons/a_b-2.dict.yaml");
    EXPECT_EQ(files[5], user + "/zavo_addons/emoji.dict.yaml");
    EXPECT_EQ(files[6], user + "/zavo_addons/unlisted.dict.yaml");
    write_file(user + "/zavo_addons/enabled.txt", "");
    EXPECT_EQ(lexicon_sources(base, user).files.size(), 5u);
}

TEST(LexiconSources, WithoutUserDirAddonsComeFromBesideTheBaseAndNoPack) {
    TempDir dir;
    const std::string base = dir.file("rime");
    fs::create_directories(base);
    write_file(dir.file("zavo_addons/extra1.dict.yaml"), "");
    write_file(dir.file("zavo_dicts/active.txt"), "pack=mine\n");
    write_file(dir.file("mine.dict.yaml"), "");
    std::vector<std::string> want = base_files(base);
    want.push_back(dir.file("zavo_addons/extra1.dict.yaml"));
    // The pack file and active.txt also lie beside the base folder, but without a user folder they
    // are not consulted.
    EXPECT_EQ(lexicon_sources(base, "").files, want);
    EXPECT_EQ(active_user_dict_pack(""), "");
}

TEST(LexiconSources, ActivePackIsDecidedByTheFirstPackLine) {
    TempDir dir;
    struct Case {
        const char* active;
        const char* pack;
    } cases[] = {
        {"signature=1\n  pack=rime_ice \r\n", "rime_ice"},
        {"pack=Mine\npack=mine\n", ""},
        {"pack=\n", ""},
        {"pack=../etc\n", ""},
        {"mode=x\n", ""},
    };
    for (const Case& c : cases) {
        write_file(dir.file("zavo_dicts/active.txt"), c.active);
        EXPECT_EQ(active_user_dict_pack(dir.path()), c.pack) << c.active;
    }
    fs::remove(dir.file("zavo_dicts/active.txt"));
    EXPECT_EQ(active_user_dict_pack(dir.path()), "");
    // A named pack whose file is missing is not listed.
    write_file(dir.file("zavo_dicts/active.txt"), "pack=gone\n");
    EXPECT_EQ(lexicon_sources(dir.file("rime"), dir.path()).files.size(), 3u);
    // A pipe in its place is not waited on.
    fs::remove(dir.file("zavo_dicts/active.txt"));
    ASSERT_EQ(::mkfifo(dir.file("zavo_dicts/active.txt").c_str(), 0600), 0);
    // Opening a pipe for reading normally blocks until a writer appears, so returning at all is
    // part of what is tested.
    EXPECT_EQ(active_user_dict_pack(dir.path()), "");
}

TEST(LexiconSources, UnreadableEnabledListMeansNoAddons) {
    TempDir dir;
    write_file(dir.file("zavo_addons/emoji.dict.yaml"), "");
    fs::create_directories(dir.file("zavo_addons/enabled.txt"));  // not a regular file
    // A list that exists but cannot be read turns add-ons off, unlike a missing list, which turns
    // on every well-named file. Only the three base tables remain.
    EXPECT_EQ(lexicon_sources(dir.file("rime"), dir.path()).files.size(), 3u);
}

}  // namespace
}  // namespace zavo

/*
 * Tests the model library against real files in a fresh temporary directory. A choice goes through
 * select() into a one-line "selection" file under libraryDir(), and comes back out through
 * selection() and selectedFiles(). Most tests write those files by hand, so that reading, checking
 * and refusing can each be tried without the step before it. The removal test also steers a
 * callback that tells the library which paths are in use. The catalog tests need no library
 * object: they turn JSON into text and pass it to the static parser.
 */
#include "settings/models/model_library.h"
#include "settings/tests/digest.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <future>

#include <nlohmann/json.hpp>
#include <thread>

#include "settings/tests/child_memory.h"
#include "settings/tests/support.h"

namespace zavo::settings::models {
namespace {
namespace fs = std::filesystem;
using nlohmann::json;
using Sel = ModelLibrary::Selection;

using zavo::settings::test::hexDigest;

// Digests and sizes are taken from the given strings, so a file holding the same text passes
// verification and other text does not.
CatalogModel catalogModel(const std::string& id, const std::string& weights, const std::string& vocab) {
  return {id, id + " title", "zavo/" + id, std::string(40, 'a'), "m.gguf", hexDigest(weights),
          static_cast<int64_t>(weights.size()), hexDigest(vocab), static_cast<int64_t>(vocab.size())};
}

// Uses the key names the parser reads. The tests below copy a valid entry and change one key, so a
// refusal can only come from that key.
json entry(const CatalogModel& m) {
  return {{"id", m.id}, {"title", m.title}, {"repo", m.repo}, {"revision", m.revision}, {"file", m.file},
          {"sha256", m.sha256}, {"size", m.size}, {"vocab_sha256", m.vocab_sha256}, {"vocab_size", m.vocab_size}};
}

TEST(ModelLibraryTest, SelectionTable) {
  test::TempDir dir;
  ModelLibrary lib(dir.path, std::nullopt);
  // A missing selection file reads as legacy, while an existing empty one reads as disabled in the
  // table below.
  EXPECT_EQ(lib.selection(), Sel::legacy());
  const std::string name = "VANTOR-" + std::string(40, 'a');
  // Line breaks around the word are dropped, U+2028 (the bytes e2 80 a8) included, but a trailing
  // space is not, so "legacy " turns the model off. A folder name needs all 40 lower-case digits
  // after the dash: 39 of them, or 39 and a capital A, read as disabled.
  struct Case {
    std::string text;
    Sel want;
  } cases[] = {
      {"legacy\n\n", Sel::legacy()},
      {"\r\nlegacy\xe2\x80\xa8", Sel::legacy()},
      {"legacy ", Sel::disabled()},
      {"", Sel::disabled()},
      {"disabled\n", Sel::disabled()},
      {name + "\n", Sel::managed(name)},
      {"VANTOR-" + std::string(39, 'a'), Sel::disabled()},
      {"VANTOR-" + std::string(39, 'a') + "A", Sel::disabled()},
  };
  for (const auto& c : cases) {
    test::writeText(lib.libraryDir() / "selection", c.text);
    EXPECT_EQ(lib.selection(), c.want) << c.text;
  }
  // The name is accepted without a line break too. No such folder was created, so the paths are
  // built from the name alone.
  test::writeText(lib.libraryDir() / "selection", name);
  ASSERT_TRUE(lib.selectedFiles());
  EXPECT_EQ(lib.selectedFiles()->weights, lib.libraryDir() / name / "zavo.gguf");
}

// A FIFO at "selection" (a writer held open) hung the page and the program's start, a link to
// /dev/zero grew it until it aborted. Both are set aside and read as no selection.
TEST(ModelLibraryTest, WhatIsNoFileAtTheSelectionIsSetAside) {
  test::TempDir dir;
  ModelLibrary lib(dir.path, std::nullopt);
  fs::create_directories(lib.libraryDir());
  const fs::path selection = lib.libraryDir() / "selection";
  {
    SCOPED_TRACE("a FIFO");
    ASSERT_EQ(::mkfifo(selection.c_str(), 0644), 0);
    // On Linux, O_RDWR opens a FIFO without waiting for the other end and counts as a writer. A
    // reader that opens the FIFO would then wait for data and never see its end.
    const int writer = ::open(selection.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(writer, 0);
    // Runs on its own thread so that the wait can be timed. The future's destructor also waits for
    // that thread, which is why the writer has to be closed first.
    auto read = std::async(std::launch::async, [&] { return lib.selection(); });
    const bool answered = read.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
    ::close(writer);  // lets a reader that waits on it go, so that a regression fails, not hangs
    EXPECT_TRUE(answered) << "the selection's reader waits on the FIFO";
    EXPECT_EQ(read.get(), Sel::legacy());
    struct stat st;
    // The FIFO is renamed, not deleted, and the old name is free again. The next block needs that,
    // since create_symlink fails on a name that exists.
    EXPECT_TRUE(::lstat((selection.string() + ".aside").c_str(), &st) == 0 && S_ISFIFO(st.st_mode));
    EXPECT_FALSE(fs::exists(fs::symlink_status(selection)));
  }
  {
    SCOPED_TRACE("a link to /dev/zero");
    fs::create_symlink("/dev/zero", selection);
    // /dev/zero never reports an end, so a reader without a limit grows until memory runs out. The
    // bound below is 64 << 20, or 67,108,864.
    auto growth = test::childPeakGrowth(0, [&] { return lib.selection() == Sel::legacy(); });
    ASSERT_TRUE(growth) << "the selection's reader did not answer";
    EXPECT_LT(*growth, 64ull << 20);
  }
}

TEST(ModelLibraryTest, SelectChecksFilesAndWritesOneLine) {
  test::TempDir dir;
  ModelLibrary lib(dir.path, std::nullopt);
  // The legacy choice needs zavo.gguf and zavo.vocab.txt in the base directory. A refused call
  // must not leave a selection file behind.
  EXPECT_THROW(lib.select(Sel::legacy()), Failure);
  EXPECT_FALSE(fs::exists(lib.libraryDir() / "selection"));
  test::writeText(dir / "zavo.gguf", "w");
  test::writeText(dir / "zavo.vocab.txt", "v");
  lib.select(Sel::legacy());
  EXPECT_EQ(test::readText(lib.libraryDir() / "selection"), "legacy\n");
  lib.select(Sel::disabled());
  EXPECT_EQ(test::readText(lib.libraryDir() / "selection"), "disabled\n");

  const std::string name = "m-" + std::string(40, 'b');
  // Empty weights count as missing although the file exists, and "no/such" is refused with the
  // same kind.
  test::writeText(lib.libraryDir() / name / "zavo.gguf", "");
  test::writeText(lib.libraryDir() / name / "zavo.vocab.txt", "v");
  for (const std::string& bad : {name, std::string("no/such")}) {
    try {
      lib.select(Sel::managed(bad));
      ADD_FAILURE() << bad;
    } catch (const Failure& f) {
      EXPECT_EQ(f.kind(), Failure::Kind::missing);
    }
  }
  // Both refusals left the earlier choice as it was.
  EXPECT_EQ(test::readText(lib.libraryDir() / "selection"), "disabled\n");
  test::writeText(lib.libraryDir() / name / "zavo.gguf", "w");
  lib.select(Sel::managed(name));
  EXPECT_EQ(lib.selection(), Sel::managed(name));
  // The paths still come back after the folder is gone, so a value from selectedFiles() is no
  // proof that the files exist.
  fs::remove_all(lib.libraryDir() / name);
  EXPECT_EQ(lib.selectedFiles()->vocab, lib.libraryDir() / name / "zavo.vocab.txt");
}

// Two separate guards protect a model's files: the current selection, and the callback passed to
// the constructor. Each one is tried while the other would allow the removal.
TEST(ModelLibraryTest, RemoveRefusesWhatIsInUse) {
  test::TempDir dir;
  fs::path referenced;
  // The path is captured by reference, so the test changes the answer later by assigning it. While
  // it is empty it matches none of the model's files.
  ModelLibrary lib(dir.path, std::nullopt, [&](const fs::path& p) { return p == referenced; });
  CatalogModel m = catalogModel("m", "weights", "vocab");
  test::writeText(lib.files(m).weights, "weights");
  test::writeText(lib.files(m).vocab, "vocab");
  lib.select(Sel::managed(m.folderName()));
  EXPECT_THROW(lib.remove(m), Failure);
  lib.select(Sel::disabled());
  // A reference to the vocabulary alone is enough to keep both files.
  referenced = lib.files(m).vocab;
  try {
    lib.remove(m);
    ADD_FAILURE();
  } catch (const Failure& f) {
    EXPECT_EQ(std::string(f.what()), "请先停用或切换当前模型，再删除文件。");
  }
  EXPECT_TRUE(lib.containsFiles(m));
  referenced.clear();
  lib.remove(m);
  EXPECT_FALSE(lib.containsFiles(m));
  lib.remove(m);  // nothing there: quiet
}

TEST(ModelLibraryTest, VerifyAndCachedAndLegacy) {
  test::TempDir dir;
  ModelLibrary lib(dir.path, std::nullopt);
  CatalogModel m = catalogModel("m", "weights", "vocab");
  // Same lengths as the expected texts, 7 and 5 bytes, but other letters. hasCached() accepts
  // them, so it does not compare digests; verify() does, and throws.
  test::writeText(lib.files(m).weights, "WEIGHTS");
  test::writeText(lib.files(m).vocab, "VOCAB");
  EXPECT_TRUE(lib.hasCached(m));
  EXPECT_THROW(ModelLibrary::verify(lib.files(m).weights, m.size, m.sha256), Failure);
  test::writeText(lib.files(m).weights, "weights");
  ModelLibrary::verify(lib.files(m).weights, m.size, m.sha256);
  EXPECT_THROW(ModelLibrary::verify(lib.files(m).weights, m.size, std::string(64, 'A')), Failure);

  // A cancelled check is a cancellation, not a failed check.
  std::string big(3 << 20, 'x');
  test::writeText(dir / "big", big);
  // Size and digest are right and the token is cancelled before the call, so Cancelled is the only
  // reason left to throw.
  CancelToken cancel;
  cancel.cancel();
  EXPECT_THROW(ModelLibrary::verify(dir / "big", big.size(), hexDigest(big), cancel), Cancelled);

  // Legacy: the first catalog entry with both sizes and digests.
  CatalogModel other = catalogModel("o", "weightz", "vocab");
  // "weightz" is also 7 bytes long, so only its digest rules that entry out. The other two have
  // equal contents, and the one listed first wins.
  CatalogModel twin = catalogModel("t", "weights", "vocab");
  EXPECT_FALSE(lib.identifyLegacy({other, m, twin}));
  test::writeText(dir / "zavo.gguf", "weights");
  EXPECT_FALSE(lib.identifyLegacy({other, m, twin}));
  test::writeText(dir / "zavo.vocab.txt", "vocab");
  EXPECT_EQ(lib.identifyLegacy({other, m, twin})->id, "m");
  // Here a cancelled token gives an empty result, where verify() throws.
  EXPECT_FALSE(lib.identifyLegacy({other, m, twin}, cancel));

  // The size is that of the link's target, the 7 bytes of "weights". A directory has no file size.
  fs::create_symlink(dir / "zavo.gguf", dir / "link");
  EXPECT_EQ(ModelLibrary::Files::fileSize(dir / "link"), 7);
  EXPECT_FALSE(ModelLibrary::Files::fileSize(dir.path));
}

// One bad entry makes the parser refuse the whole list, even when a valid entry stands before it.
TEST(CatalogTest, WholeCatalogRules) {
  CatalogModel good = catalogModel("VANTOR", "w", "v");
  CatalogModel first = catalogModel("first", "w", "v");
  auto text = [](json models, int schema = 1) { return json{{"schema", schema}, {"models", models}}.dump(); };
  EXPECT_EQ(ModelLibrary::parseCatalog(text({entry(first), entry(good)})).size(), 2u);

  struct Case {
    const char* name;
    const char* key;
    json value;
  } cases[] = {
      {"upper-case digit", "revision", std::string(39, 'a') + "A"},
      {"size 0", "size", 0},
      {"size over", "size", 10000000001LL},
      {"vocab over", "vocab_size", 10000001},
      {"capital extension", "file", "m.GGUF"},
      {"other account", "repo", "other/m"},
  };
  // The limits are inclusive: 10,000,000,000 for the weights and 10,000,000 for the vocabulary.
  // These cases are one above; the edge entry further down sits exactly on both and passes.
  for (const auto& c : cases) {
    json e = entry(good);
    e[c.key] = c.value;
    EXPECT_THROW(ModelLibrary::parseCatalog(text({entry(first), e})), Failure) << c.name;
  }
  json edge = entry(good);
  edge["size"] = 10000000000LL;
  edge["vocab_size"] = 10000000;
  edge["file"] = "a.b-c.q8.gguf";
  EXPECT_NO_THROW(ModelLibrary::parseCatalog(text({edge})));
  EXPECT_THROW(ModelLibrary::parseCatalog(text({entry(good)}, 2)), Failure);
  EXPECT_THROW(ModelLibrary::parseCatalog(text(json::array())), Failure);
  // Another revision does not make a second entry with the same id acceptable.
  json dup = entry(good);
  dup["revision"] = std::string(40, 'c');
  EXPECT_THROW(ModelLibrary::parseCatalog(text({entry(good), dup})), Failure);
  // Only the throw is checked here, not its type, unlike the cases above that require Failure.
  json noTitle = entry(good);
  noTitle.erase("title");
  EXPECT_ANY_THROW(ModelLibrary::parseCatalog(text({noTitle})));
  EXPECT_THROW(ModelLibrary::loadCatalog("/no/such/models.json"), Failure);

  // The preferred id wins although it stands second. Without it the first entry is taken, and an
  // empty list gives no value.
  EXPECT_EQ(ModelLibrary::recommended({first, good})->id, "VANTOR");
  EXPECT_EQ(ModelLibrary::recommended({first})->id, "first");
  EXPECT_FALSE(ModelLibrary::recommended({}));
  // No digits at length 0 is valid. The second string has the right length, 20 + 1 + 19 = 40, but
  // fails on the space.
  EXPECT_TRUE(CatalogModel::isHex("", 0));
  EXPECT_FALSE(CatalogModel::isHex(std::string(20, 'a') + " " + std::string(19, 'a'), 40));
}

}  // namespace
}  // namespace zavo::settings::models

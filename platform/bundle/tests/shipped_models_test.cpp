/*
 * Runs seed_shipped_model on a made-up bundle and user folder, then checks both the returned name
 * and the files on disk. Layout builds the state of a first start; each test changes one thing in
 * it, such as adding a selection or blocking the library folder, before making the call.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <sstream>

#include "platform/bundle/shipped_models.h"

namespace zavo::platform {
namespace {

namespace fs = std::filesystem;

// Forty times 'a' is a valid lowercase hex revision, so the name passes the folder pattern.
const std::string kName = "VANTOR-" + std::string(40, 'a');

struct Dir {
  Dir() {
    std::string p = (fs::temp_directory_path() / "zavo-seed-XXXXXX").string();
    path = mkdtemp(p.data());
  }
  ~Dir() { fs::remove_all(path); }
  fs::path path;
};

// Creates the parent folders too, so a test can place a file at any depth.
void put(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Member order matters: the paths are initialised from dir, so dir must be declared first.
struct Layout {
  Dir dir;
  fs::path shared = dir.path / "SharedSupport", user = dir.path / "user";
  fs::path library = user / ".zavo-models";
  Layout() {
    put(shared / "models" / kName / "zavo.gguf", "weights");
    put(shared / "models" / kName / "zavo.vocab.txt", "<pad>");
    // Must be skipped: the name does not end in a 40-digit revision, and there is no vocabulary
    // file.
    put(shared / "models" / "not-a-library-folder" / "zavo.gguf", "x");
    fs::create_directories(user);
  }
};

TEST(ShippedModel, FirstStartCopiesAndSelectsIt) {
  Layout l;
  std::string error;
  EXPECT_EQ(seed_shipped_model(l.shared, l.user, &error), kName) << error;
  EXPECT_EQ(read(l.library / kName / "zavo.gguf"), "weights");
  EXPECT_EQ(read(l.library / kName / "zavo.vocab.txt"), "<pad>");
  EXPECT_EQ(read(l.library / "selection"), kName + "\n");
  // the second start finds the selection and leaves everything as it is
  fs::remove(l.library / kName / "zavo.gguf");
  EXPECT_EQ(seed_shipped_model(l.shared, l.user), "");
  EXPECT_FALSE(fs::exists(l.library / kName / "zavo.gguf"));
}

TEST(ShippedModel, LeavesUsersWithAChoiceOrTheirOwnModelAlone) {
  // The empty selection matters because the file's existence counts, not its content.
  struct Case {
    const char* what;
    const char* file;  // relative to the user data folder
    const char* text;
  } cases[] = {
      {"reranking switched off", ".zavo-models/selection", "disabled\n"},
      {"an empty selection", ".zavo-models/selection", ""},
      {"a model of their own", "zavo.gguf", "mine"},
  };
  for (const Case& c : cases) {
    Layout l;
    put(l.user / c.file, c.text);
    EXPECT_EQ(seed_shipped_model(l.shared, l.user), "") << c.what;
    EXPECT_FALSE(fs::exists(l.library / kName)) << c.what;
    if (std::string(c.file) != "zavo.gguf") EXPECT_EQ(read(l.user / c.file), c.text) << c.what;
  }
  Layout none;
  // With no shipped folder there is no candidate, so no selection may be written either.
  fs::remove_all(none.shared / "models");
  EXPECT_EQ(seed_shipped_model(none.shared, none.user), "");
  EXPECT_FALSE(fs::exists(none.library / "selection"));
}

TEST(ShippedModel, ALibraryThatCannotBeMadeIsReported) {
  Layout l;
  // A plain file at this path makes create_directories fail, and it must survive the attempt
  // unchanged.
  put(l.library, "a file where the library folder goes");
  std::string error;
  EXPECT_EQ(seed_shipped_model(l.shared, l.user, &error), "");
  EXPECT_NE(error.find("cannot create"), std::string::npos) << error;
  EXPECT_EQ(read(l.library), "a file where the library folder goes");
}

}  // namespace
}  // namespace zavo::platform

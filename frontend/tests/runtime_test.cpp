#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "frontend/core/core_runtime.h"
#include "frontend/tests/support.h"

namespace zavo::frontend {
namespace {

namespace fs = std::filesystem;
using platform::InfoDictionary;

InfoDictionary identity(const std::string& token) {
  return {{"CFBundleShortVersionString", std::string("1.2.0")},
          {"ZavoCoreToken", token},
          {"ZavoFrontendABI", std::int64_t{3}},
          {"ZavoFrontendHash", std::string("abc")}};
}

std::set<std::string> entries(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
  return names;
}

TEST(CoreRuntime, TokenRules) {
  struct Case {
    std::string token;
    bool valid;
  } cases[] = {
      {"a", true},
      {std::string(64, 'x'), true},
      {"v1.2_build-9", true},
      {"", false},
      {std::string(65, 'x'), false},
      {".hidden", false},
      {"a/b", false},
      {"a b", false},
      {"版本", false},
      {"..", false},
  };
  for (const auto& c : cases) EXPECT_EQ(CoreRuntime::is_valid_token(c.token), c.valid) << c.token;
}

TEST(CoreRuntime, BundleIdentity) {
  auto info = CoreRuntime::bundle_info(identity("t1"));
  ASSERT_TRUE(info);
  EXPECT_EQ(info->version, "1.2.0");
  EXPECT_EQ(info->token, "t1");
  EXPECT_EQ(info->frontend_abi, 3);
  EXPECT_EQ(info->frontend_hash, "abc");

  struct AbiCase {
    std::optional<platform::InfoValue> value;
    int64_t want;
  } abis[] = {
      {std::string("12"), 12}, {std::string("-4"), -4}, {std::string("+7"), 7},
      {std::string("12a"), 0}, {std::string(""), 0},    {std::string("99999999999999999999"), 0},
      {true, 0},               {std::nullopt, 0},
  };
  for (const auto& c : abis) {
    auto dict = identity("t1");
    dict.erase("ZavoFrontendABI");
    if (c.value) dict["ZavoFrontendABI"] = *c.value;
    EXPECT_EQ(CoreRuntime::bundle_info(dict)->frontend_abi, c.want);
  }

  auto dict = identity("t1");
  dict["ZavoFrontendHash"] = std::string("");
  EXPECT_FALSE(CoreRuntime::bundle_info(dict)->frontend_hash);
  dict = identity("bad/token");
  EXPECT_FALSE(CoreRuntime::bundle_info(dict));
  dict = identity("t1");
  dict.erase("CFBundleShortVersionString");
  EXPECT_FALSE(CoreRuntime::bundle_info(dict));
  dict = identity("t1");
  dict["ZavoCoreToken"] = std::int64_t{5};
  EXPECT_FALSE(CoreRuntime::bundle_info(dict));

  test::TempDir dir;
  fs::path bundle = test::make_bundle(dir.path, "full", identity("t9"));
  EXPECT_EQ(CoreRuntime::bundle_info(bundle)->token, "t9");
  EXPECT_FALSE(CoreRuntime::bundle_info(dir.path / "nothing.app"));
}

class Prepare : public ::testing::Test {
 protected:
  void SetUp() override {
    bundle = test::make_bundle(dir.path, "full", identity("t1"));
    root = dir.path / "data/runtime";
  }
  test::TempDir dir;
  fs::path bundle;
  fs::path root;
};

TEST_F(Prepare, BuildsAPrivateCompleteCopy) {
  CoreRuntime runtime = CoreRuntime::prepare(bundle, "t1", root);
  EXPECT_EQ(runtime.directory, root / "t1");
  EXPECT_TRUE(fs::exists(runtime.directory / ".complete"));
  EXPECT_TRUE(fs::exists(runtime.library()));
  EXPECT_TRUE(fs::exists(runtime.shared_support() / "default.yaml"));
  EXPECT_EQ(sha256_file(runtime.library()),
            sha256_file(bundle / "Contents/Frameworks/libzavo_input_core.so"));
  struct stat st;
  ASSERT_EQ(stat(root.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(entries(root), std::set<std::string>{"t1"});  // no temporary copy left
}

TEST_F(Prepare, ReusesACompleteCopyOnlyWhenTheLibraryMatches) {
  CoreRuntime first = CoreRuntime::prepare(bundle, "t1", root);
  struct stat before, after;
  stat(first.library().c_str(), &before);
  CoreRuntime::prepare(bundle, "t1", root);
  stat(first.library().c_str(), &after);
  EXPECT_EQ(before.st_ino, after.st_ino);  // reused as it was

  // The marker only says the copy was finished; what it holds does not matter.
  test::write_text(root / "t1/.complete", "");
  CoreRuntime::prepare(bundle, "t1", root);
  stat(first.library().c_str(), &after);
  EXPECT_EQ(before.st_ino, after.st_ino);

  // Same token, other library in the bundle: the marker alone does not make the copy good.
  fs::copy_file(test::fake_core("handled"), bundle / "Contents/Frameworks/libzavo_input_core.so",
                fs::copy_options::overwrite_existing);
  CoreRuntime again = CoreRuntime::prepare(bundle, "t1", root);
  EXPECT_EQ(sha256_file(again.library()), sha256_file(test::fake_core("handled")));

  // A tampered copy is replaced as well.
  test::write_text(again.library(), "not a library");
  CoreRuntime::prepare(bundle, "t1", root);
  EXPECT_EQ(sha256_file(again.library()), sha256_file(test::fake_core("handled")));
}

// Bytes planted in the copy with the marker rewritten to the copy's new identity (as the older
// record of file identities had it): the copy is still checked by its digest and replaced.
TEST_F(Prepare, APlantedCopyWithAForgedMarkerIsReplaced) {
  const fs::path bundled = bundle / "Contents/Frameworks/libzavo_input_core.so";
  CoreRuntime runtime = CoreRuntime::prepare(bundle, "t1", root);
  std::this_thread::sleep_for(std::chrono::milliseconds(10));
  {
    std::ofstream out(runtime.library(), std::ios::binary | std::ios::app);
    out << "planted";
  }
  auto key = [](const fs::path& p) {
    struct stat st;
    EXPECT_EQ(lstat(p.c_str(), &st), 0);
    return std::to_string(st.st_dev) + " " + std::to_string(st.st_ino) + " " +
           std::to_string(st.st_size) + " " + std::to_string(st.st_mtim.tv_sec) + "." +
           std::to_string(st.st_mtim.tv_nsec) + " " + std::to_string(st.st_ctim.tv_sec) + "." +
           std::to_string(st.st_ctim.tv_nsec);
  };
  test::write_text(root / "t1/.complete",
                   "bundle " + key(bundled) + "\ncopy " + key(runtime.library()) + "\n");
  ASSERT_NE(sha256_file(runtime.library()), sha256_file(bundled));
  CoreRuntime again = CoreRuntime::prepare(bundle, "t1", root);
  EXPECT_EQ(sha256_file(again.library()), sha256_file(bundled));
}

TEST_F(Prepare, NoticesALibraryRewrittenInPlaceWithItsTimesKept) {
  // Same inode, same size, same modification time: only the content differs. File times tick
  // coarsely, so a rewrite right after the copy was recorded may not move them either.
  const fs::path bundled = bundle / "Contents/Frameworks/libzavo_input_core.so";
  const fs::path copy = root / "t1/Frameworks/libzavo_input_core.so";
  for (const fs::path& target : {bundled, copy}) {
    CoreRuntime::prepare(bundle, "t1", root);
    struct stat before;
    ASSERT_EQ(stat(target.c_str(), &before), 0);
    int fd = open(target.c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    unsigned char byte = 0;
    ASSERT_EQ(pread(fd, &byte, 1, before.st_size - 1), 1);
    byte ^= 0xFF;
    ASSERT_EQ(pwrite(fd, &byte, 1, before.st_size - 1), 1);
    const timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(futimens(fd, times), 0);
    close(fd);
    struct stat after;
    ASSERT_EQ(stat(target.c_str(), &after), 0);
    ASSERT_EQ(after.st_ino, before.st_ino);
    ASSERT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);

    CoreRuntime runtime = CoreRuntime::prepare(bundle, "t1", root);
    EXPECT_EQ(sha256_file(runtime.library()), sha256_file(bundled)) << target;
  }
}

TEST_F(Prepare, TemporaryCopiesArePerProcess) {
  // Our own leftover from an earlier run with this pid is rebuilt; another process's is not
  // touched by preparing (clean-up removes it later).
  std::string own = ".t1." + std::to_string(getpid()) + ".tmp";
  test::write_text(root / own / "junk", "x");
  test::write_text(root / ".t1.1.tmp/busy", "x");
  CoreRuntime::prepare(bundle, "t1", root);
  EXPECT_FALSE(fs::exists(root / own));
  EXPECT_TRUE(fs::exists(root / ".t1.1.tmp/busy"));
  EXPECT_FALSE(fs::exists(root / "t1/junk"));
}

TEST_F(Prepare, ReplacesAStaleCopyWithoutMarker) {
  test::write_text(root / "t1/Frameworks/stale.txt", "old");
  CoreRuntime runtime = CoreRuntime::prepare(bundle, "t1", root);
  EXPECT_FALSE(fs::exists(runtime.directory / "Frameworks/stale.txt"));
  EXPECT_TRUE(fs::exists(runtime.directory / ".complete"));
}

TEST_F(Prepare, BundleWithoutSharedSupport) {
  fs::remove_all(bundle / "Contents/SharedSupport");
  CoreRuntime runtime = CoreRuntime::prepare(bundle, "t1", root);
  EXPECT_FALSE(fs::exists(runtime.shared_support()));
}

TEST_F(Prepare, MissingLibraryFailsAndLeavesTheRootAsItWas) {
  test::write_text(root / "keep.txt", "x");
  fs::remove(bundle / "Contents/Frameworks/libzavo_input_core.so");
  EXPECT_THROW(CoreRuntime::prepare(bundle, "t1", root), CoreRuntime::Error);
  EXPECT_EQ(entries(root), std::set<std::string>{"keep.txt"});
}

TEST_F(Prepare, RefusesARootThatIsALink) {
  fs::create_directories(dir.path / "elsewhere");
  fs::create_directories(root.parent_path());
  fs::create_directory_symlink(dir.path / "elsewhere", root);
  EXPECT_THROW(CoreRuntime::prepare(bundle, "t1", root), CoreRuntime::Error);
  EXPECT_TRUE(fs::is_empty(dir.path / "elsewhere"));
  CoreRuntime::cleanup(root, {});  // never through the link either
  test::write_text(dir.path / "elsewhere/file", "x");
  CoreRuntime::cleanup(root, {});
  EXPECT_TRUE(fs::exists(dir.path / "elsewhere/file"));
}

TEST_F(Prepare, RejectsAnInvalidToken) {
  EXPECT_THROW(CoreRuntime::prepare(bundle, "../t1", root), CoreRuntime::Error);
}

TEST_F(Prepare, CleanupKeepsOnlyTheGivenTokens) {
  CoreRuntime::prepare(bundle, "t1", root);
  test::write_text(root / "t0/.complete", "");
  test::write_text(root / ".t2.123.tmp/x", "");
  test::write_text(root / "stray.txt", "");
  CoreRuntime::cleanup(root, {"t1"});
  EXPECT_EQ(entries(root), std::set<std::string>{"t1"});
  CoreRuntime::cleanup(dir.path / "missing", {"t1"});  // nothing to do
}

}  // namespace
}  // namespace zavo::frontend

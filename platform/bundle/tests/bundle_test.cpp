/*
 * Checks property list reading and writing and the Bundle paths against real files, each test in
 * its own temporary folder. Files are mostly produced with write_info_plist and read back, so the
 * two functions are tested against each other; the malformed inputs are written by hand.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>

#include "platform/bundle/bundle.h"

namespace zavo::platform {
namespace {

namespace fs = std::filesystem;

// Owns a unique folder for one test and deletes it with its contents at the end of the scope.
struct Dir {
  Dir() {
    std::string p = (fs::temp_directory_path() / "zavo-bundle-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in place, so it needs the writable buffer of p.
    path = mkdtemp(p.data());
  }
  ~Dir() { fs::remove_all(path); }
  fs::path path;
};

TEST(InfoPlist, RoundTripKeepsTypes) {
  Dir dir;
  InfoDictionary info{{"CFBundleIdentifier", std::string("tovakri.zavo.inputmethod.Zavo")},
                      {"ZavoFrontendABI", std::int64_t{3}},
                      {"Flag", true},
                      {"Ratio", 0.5},
                      {"名字", std::string("输入法")}};
  fs::path path = dir.path / "Info.plist";
  ASSERT_TRUE(write_info_plist(path, info, nullptr));
  EXPECT_FALSE(fs::exists(dir.path / "Info.plist.tmp"));
  InfoDictionary back;
  std::string error;
  ASSERT_TRUE(read_info_plist(path, &back, &error)) << error;
  EXPECT_EQ(back, info);
  EXPECT_EQ(*info_string(back, "名字"), "输入法");
  // The key exists but holds an integer, so asking for a string gives null.
  EXPECT_EQ(info_string(back, "ZavoFrontendABI"), nullptr);
}

TEST(InfoPlist, RejectsWhatIsNotADictionary) {
  Dir dir;
  // The last case is 1,048,577 bytes, one over the limit, so it is refused on size before any
  // parsing.
  struct Case {
    const char* name;
    std::string content;
  } cases[] = {
      {"array", "<?xml version=\"1.0\"?><plist version=\"1.0\"><array/></plist>"},
      {"garbage", "not a property list"},
      {"huge", std::string((1 << 20) + 1, ' ')},
  };
  for (const auto& c : cases) {
    fs::path p = dir.path / c.name;
    std::ofstream(p) << c.content;
    // Starts with an entry so that the emptiness check proves a failed read clears the map.
    InfoDictionary out{{"stale", true}};
    std::string error;
    EXPECT_FALSE(read_info_plist(p, &out, &error)) << c.name;
    EXPECT_TRUE(out.empty()) << c.name;
    EXPECT_FALSE(error.empty()) << c.name;
  }
  InfoDictionary out;
  EXPECT_FALSE(read_info_plist(dir.path / "missing", &out, nullptr));
}

TEST(Bundle, LayoutAndIdentifier) {
  Dir dir;
  fs::path app = dir.path / "Zavo.app";
  fs::create_directories(app / "Contents");
  // Built before Info.plist exists, so it covers the missing file.
  Bundle empty(app);
  EXPECT_EQ(empty.identifier(), std::nullopt);
  ASSERT_TRUE(write_info_plist(app / "Contents/Info.plist",
                               {{"CFBundleIdentifier", std::string("x.y.z")}}, nullptr));
  Bundle bundle(app);
  EXPECT_EQ(bundle.identifier(), "x.y.z");
  EXPECT_EQ(bundle.frameworks(), app / "Contents/Frameworks");
  EXPECT_EQ(bundle.shared_support(), app / "Contents/SharedSupport");
  // A test binary is not inside a bundle: its folder stands in.
  EXPECT_EQ(Bundle::main().path(), executable_path().parent_path());
}

}  // namespace
}  // namespace zavo::platform

#include "frontend/tests/support.h"

#include <stdlib.h>

namespace zavo::test {

TempDir::TempDir() {
  std::string pattern = (fs::temp_directory_path() / "zavo-fe-XXXXXX").string();
  if (mkdtemp(pattern.data())) path = pattern;
}

TempDir::~TempDir() {
  std::error_code ec;
  fs::permissions(path, fs::perms::owner_all, fs::perm_options::add, ec);
  fs::remove_all(path, ec);
}

fs::path make_bundle(const fs::path& dir, const std::string& variant,
                     const platform::InfoDictionary& info, bool with_exe) {
  fs::path bundle = dir / "Zavo.app";
  fs::create_directories(bundle / "Contents/Frameworks");
  fs::create_directories(bundle / "Contents/SharedSupport");
  write_text(bundle / "Contents/SharedSupport/default.yaml", "schema_list: []\n");
  fs::copy_file(fake_core(variant), bundle / "Contents/Frameworks/libzavo_input_core.so",
                fs::copy_options::overwrite_existing);
  if (with_exe) {
    fs::create_directories(bundle / "Contents/MacOS");
    fs::copy_file(ZAVO_EXE, bundle / "Contents/MacOS/Zavo", fs::copy_options::overwrite_existing);
  }
  platform::write_info_plist(bundle / "Contents/Info.plist", info, nullptr);
  return bundle;
}

}  // namespace zavo::test

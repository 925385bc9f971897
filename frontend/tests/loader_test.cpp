#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <thread>
#include <vector>

#include "frontend/core/core_api.h"
#include "frontend/core/core_library.h"
#include "frontend/tests/support.h"

namespace zavo::frontend {
namespace {

using test::fake_core;

// Views the table as an array of pointers, so a loop can index it in step with
// zavo_core_api_entry_name. This holds only while the struct consists of pointer-sized entries and
// nothing else.
void** slots(ZavoCoreApi* api) { return reinterpret_cast<void**>(api); }

TEST(CoreApiLoad, BindsEveryEntryOfACompleteCore) {
  char error[512] = {0};
  ZavoCoreApi* api = zavo_core_api_load(fake_core("full").c_str(), error, sizeof error);
  ASSERT_NE(api, nullptr) << error;
  for (size_t i = 0; i < ZAVO_CORE_API_ENTRIES; ++i)
    EXPECT_NE(slots(api)[i], nullptr) << zavo_core_api_entry_name(i);
  // Fixed positions pin the table's order: an entry inserted ahead of these would shift the names.
  EXPECT_STREQ(zavo_core_api_entry_name(28), "zavo_session_set_host_context");
  EXPECT_STREQ(zavo_core_api_entry_name(40), "zavo_sync_forget");
  EXPECT_EQ(zavo_core_api_entry_name(ZAVO_CORE_API_ENTRIES), nullptr);
  // The caller owns the table and releases it with free, not delete.
  free(api);
}

TEST(CoreApiLoad, MissingOptionalEntriesStayNull) {
  char error[512] = {0};
  ZavoCoreApi* api = zavo_core_api_load(fake_core("noopt").c_str(), error, sizeof error);
  ASSERT_NE(api, nullptr) << error;
  for (size_t i = 0; i < ZAVO_CORE_API_REQUIRED; ++i) EXPECT_NE(slots(api)[i], nullptr);
  // Required entries come first, so one bound splits the table into must-bind and may-be-null.
  for (size_t i = ZAVO_CORE_API_REQUIRED; i < ZAVO_CORE_API_ENTRIES; ++i)
    EXPECT_EQ(slots(api)[i], nullptr) << zavo_core_api_entry_name(i);
  EXPECT_EQ(api->zavo_sync_create, nullptr);
  free(api);
}

TEST(CoreApiLoad, NamesTheFirstMissingRequiredEntry) {
  struct Case {
    const char* variant;
    const char* message;
  } cases[] = {
      {"nosel", "missing symbol zavo_session_select_schema"},
      {"nohandshake", "missing symbol zavo_core_handshake"},
  };
  for (const auto& c : cases) {
    char error[512] = {0};
    EXPECT_EQ(zavo_core_api_load(fake_core(c.variant).c_str(), error, sizeof error), nullptr);
    EXPECT_STREQ(error, c.message) << c.variant;
  }
}

TEST(CoreApiLoad, CutsMessagesToTheBuffer) {
  char small[8];
  // Filled with non-zero bytes so that a missing terminator would show. "missing" takes 7 bytes
  // plus the terminator, exactly 8.
  std::memset(small, 'x', sizeof small);
  EXPECT_EQ(zavo_core_api_load(fake_core("nohandshake").c_str(), small, sizeof small), nullptr);
  EXPECT_STREQ(small, "missing");

  // The loader's own text names the long path and must be cut at 511 bytes.
  std::string path = "/nonexistent/" + std::string(600, 'a') + ".so";
  char error[512];
  std::memset(error, 'x', sizeof error);
  EXPECT_EQ(zavo_core_api_load(path.c_str(), error, sizeof error), nullptr);
  EXPECT_EQ(std::strlen(error), 511u);
  EXPECT_EQ(std::string(error).rfind("/nonexistent/", 0), 0u);
}

TEST(CoreLibrary, LoadThrowsTheBindersMessage) {
  try {
    CoreLibrary::load(fake_core("nosel"));
    FAIL() << "expected a load error";
  } catch (const CoreLibrary::LoadError& e) {
    EXPECT_EQ(e.detail(), "missing symbol zavo_session_select_schema");
  }
  auto library = CoreLibrary::load(fake_core("full"));
  EXPECT_EQ(library->path(), fake_core("full"));
  EXPECT_NE(library->api()->zavo_core_handshake, nullptr);
}

TEST(CoreLibrary, ImagesStayLoaded) {
  // A core may leave an engine thread running in its image: nothing is ever unloaded, not
  // after the last object went and not after a failed binding either.
  { auto library = CoreLibrary::load(fake_core("handled")); }
  // RTLD_NOLOAD gives a handle only for an image already in the process, so the check cannot load
  // it itself.
  EXPECT_NE(dlopen(fake_core("handled").c_str(), RTLD_NOW | RTLD_NOLOAD), nullptr);
  EXPECT_THROW(CoreLibrary::load(fake_core("nosel")), CoreLibrary::LoadError);
  EXPECT_NE(dlopen(fake_core("nosel").c_str(), RTLD_NOW | RTLD_NOLOAD), nullptr);
}

TEST(CoreLibrary, BundledLoadsOnceAndCachesOnlySuccess) {
  test::TempDir dir;
  CoreLibrary::set_bundled_path_for_testing(dir.path / "missing.so");
  EXPECT_THROW(CoreLibrary::bundled(), CoreLibrary::LoadError);

  CoreLibrary::set_bundled_path_for_testing(fake_core("full"));
  std::vector<std::shared_ptr<CoreLibrary>> seen(8);
  std::vector<std::thread> threads;
  // Each thread writes its own element of a vector sized beforehand, so no lock is needed; the
  // joins come before any read.
  for (size_t i = 0; i < seen.size(); ++i)
    threads.emplace_back([&, i] { seen[i] = CoreLibrary::bundled(); });
  for (auto& t : threads) t.join();
  std::set<CoreLibrary*> distinct;
  for (auto& s : seen) distinct.insert(s.get());
  EXPECT_EQ(distinct.size(), 1u);
  // Eight null pointers would also collapse to one element, so the size alone proves too little.
  EXPECT_NE(*distinct.begin(), nullptr);
}

}  // namespace
}  // namespace zavo::frontend

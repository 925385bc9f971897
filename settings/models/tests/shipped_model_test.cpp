// The model the bundle ships against the catalog: on a first start it lands in the library as
// the catalog's "VANTOR" entry, complete and verified, and is the selection.
#include <gtest/gtest.h>
#include <stdlib.h>

#include "platform/bundle/shipped_models.h"
#include "settings/models/model_library.h"

namespace zavo::settings::models {
namespace {
namespace fs = std::filesystem;

struct TempDir {
  TempDir() {
    std::string p = (fs::temp_directory_path() / "zavo-shipped-XXXXXX").string();
    path = mkdtemp(p.data());
  }
  ~TempDir() { fs::remove_all(path); }
  fs::path path;
};

TEST(ShippedModel, FirstStartInstallsTheCatalogsVantor) {
  const auto catalog = ModelLibrary::loadCatalog(ZAVO_CATALOG);
  const auto vantor = ModelLibrary::recommended(catalog);
  ASSERT_TRUE(vantor);
  ASSERT_EQ(vantor->id, "VANTOR");
  TempDir user;
  std::string error;
  const std::string name = platform::seed_shipped_model(ZAVO_SHARED_DATA, user.path, &error);
  ASSERT_EQ(name, "VANTOR-" + vantor->revision) << error;

  ModelLibrary library(user.path, std::nullopt);
  EXPECT_EQ(library.selection(), ModelLibrary::Selection::managed(name));
  EXPECT_TRUE(library.hasCached(*vantor));
  const fs::path folder = user.path / ".zavo-models" / name;
  EXPECT_NO_THROW(ModelLibrary::verify(folder / "zavo.gguf", vantor->size, vantor->sha256));
  EXPECT_NO_THROW(ModelLibrary::verify(folder / "zavo.vocab.txt", vantor->vocab_size, vantor->vocab_sha256));
}

}  // namespace
}  // namespace zavo::settings::models

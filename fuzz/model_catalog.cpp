// The catalog of downloadable models: any bytes give models or the catalog error, never a
// crash, and every model read has digests of the right form.
#include <cstdlib>

#include "fuzz/common.h"
#include "settings/models/model_library.h"

namespace models = zavo::settings::models;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  try {
    for (const auto& m : models::ModelLibrary::parseCatalog(std::string(zavo::fuzz::text(data, size))))
      if (!models::CatalogModel::isHex(m.sha256, 64)) std::abort();
  } catch (const std::exception&) {
  }
  return 0;
}

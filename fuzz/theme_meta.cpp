// A theme's metadata and the library's order file, as a theme archive or a folder of themes
// brings them: any bytes read without a crash, and what is read writes back as itself.
#include <cstdlib>

#include "fuzz/common.h"
#include "settings/gallery/gallery_meta.h"

namespace settings = zavo::settings;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(zavo::fuzz::text(data, size));
  const settings::GalleryDate now{};
  if (auto meta = settings::GalleryThemeMeta::decode(text, now)) {
    auto again = settings::GalleryThemeMeta::decode(meta->encode(), now);
    if (!again || again->encode() != meta->encode()) std::abort();
  }
  if (auto order = settings::decodeThemeOrder(text)) (void)settings::encodeThemeOrder(*order);
  return 0;
}

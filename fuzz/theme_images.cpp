// Pictures as a theme, skin, gallery or backup brings them: decoded, made drawable, drawn
// scaled and sliced, and taken for a pixelated widget's original, with nothing read past a
// buffer (a palette picture naming colours past its table included), no decode past its
// budget (a reader repeating its page, a large screen behind a few bytes) and no exception
// escaping. Vector pictures are left to the guard, whose limits a fuzzer's run cannot have.
#include <QBuffer>
#include <QGuiApplication>
#include <QImageReader>
#include <cstdlib>

#include "fuzz/common.h"
#include "platform/ui/image.h"
#include "platform/ui/image_inplace.h"
#include "settings/themes/skin_import.h"

namespace SI = zavo::settings::SkinImportCore;

// Drawing an SVG looks fonts up; the font library keeps what it builds for each lookup for good.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  static QGuiApplication app(*argc, *argv);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(zavo::fuzz::text(data, size));
  // The shared decode keeps to its budget whatever the header or the reader says.
  zavo::ui::ImageLimits limits;
  limits.maxFramePixels = 256 * 256;
  limits.maxTotalPixels = 4 * 256 * 256;
  QByteArray array = QByteArray::fromRawData(bytes.data(), qsizetype(bytes.size()));
  QBuffer buffer(&array);
  if (!buffer.open(QIODevice::ReadOnly)) return 0;
  QImageReader reader(&buffer);
  reader.setDecideFormatFromContent(true);
  if (reader.format() == "svg" || reader.format() == "svgz" || bytes.find("<svg") != std::string::npos) return 0;
  if (auto frames = zavo::ui::inplace::decodeImageFrames(bytes, 240, limits)) {
    uint64_t total = 0;
    for (const auto& f : frames->frames) total += uint64_t(f->width()) * uint64_t(f->height());
    if (frames->frames.size() > 240 || frames->delays.size() != frames->frames.size() ||
        total > limits.maxTotalPixels) {
      std::abort();
    }
  }
  (void)SI::widgetSvg(bytes, true);  // no core here: nothing, never a throw
  buffer.seek(0);
  reader.setAllocationLimit(16);
  const QSize declared = reader.size();
  if (declared.isValid() && int64_t(declared.width()) * declared.height() > 256 * 256) return 0;
  const QImage image = reader.read();
  if (image.isNull() || int64_t(image.width()) * image.height() > 256 * 256) return 0;
  const QImage drawable = zavo::ui::drawable(image);
  if (drawable.format() != QImage::Format_ARGB32_Premultiplied || drawable.size() != image.size()) std::abort();
  (void)SI::rgba(image, 17, 9);
  // Drawn at its own size, a pixel naming a colour past the table comes out transparent (drawn
  // as it was, its colour was read from past the table's end).
  const std::vector<uint8_t> pixels = SI::rgba(image, image.width(), image.height());
  if (image.format() == QImage::Format_Indexed8) {
    for (int y = 0; y < image.height(); ++y) {
      const uchar* line = image.constScanLine(y);
      for (int x = 0; x < image.width(); ++x)
        if (line[x] >= image.colorCount() && pixels[(size_t(y) * image.width() + x) * 4 + 3] != 0) std::abort();
    }
  }
  (void)SI::downscaled(image, 8);
  (void)SI::autoSlices(image);
  return 0;
}

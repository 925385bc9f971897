/*
 * Builds fonts and measures text without a window. The metrics are taken against one shared 1 x 1
 * image, of which only the resolution matters; it is made on first use and kept for the life of
 * the process. A string's width is the sum over its runs.
 */
#include "platform/ui/text.h"

#include <QFontDatabase>
#include <QFontMetricsF>
#include <QImage>

namespace zavo::ui {

QPaintDevice* measureDevice() {
  static QImage* device = [] {
    auto* img = new QImage(1, 1, QImage::Format_ARGB32_Premultiplied);
    img->setDotsPerMeterX(2835);  // 72 dpi
    img->setDotsPerMeterY(2835);
    return img;
  }();
  return device;
}

QFont makeFont(const QString& family, double size, int weight) {
  QFont f = family.isEmpty() ? QFontDatabase::systemFont(QFontDatabase::GeneralFont) : QFont(family);
  // Qt rejects point sizes of zero or less, so those become 1.
  f.setPointSizeF(size > 0 ? size : 1);
  f.setWeight(static_cast<QFont::Weight>(std::clamp(weight, 1, 1000)));
  f.setKerning(true);
  return f;
}

QFont systemFont(double size, int weight) { return makeFont(QString(), size, weight); }

double pointSize(const QFont& font) { return font.pointSizeF(); }

double typographicWidth(const std::string& utf8, const QFont& font) {
  QFontMetricsF fm(font, measureDevice());
  return fm.horizontalAdvance(QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size())));
}

double typographicWidth(const AttributedString& s) {
  double w = 0;
  for (const auto& run : s.runs) {
    if (run.attachment) {
      w += run.attachmentBounds.width;
    } else {
      // A negative width means not measured yet. The result stays in the run, so whoever changes
      // its text or font must make the width negative again.
      if (run.width < 0) run.width = typographicWidth(run.text, run.font);
      w += run.width;
    }
    w += run.kern;
  }
  return w;
}

double capHeight(const QFont& font) { return QFontMetricsF(font, measureDevice()).capHeight(); }
double ascent(const QFont& font) { return QFontMetricsF(font, measureDevice()).ascent(); }
double descent(const QFont& font) { return QFontMetricsF(font, measureDevice()).descent(); }

}  // namespace zavo::ui

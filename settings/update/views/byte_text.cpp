#include "settings/update/views/byte_text.h"

namespace zavo::settings {

QString byteText(int64_t bytes) {
  const double b = static_cast<double>(bytes);
  if (bytes < 1000) return QStringLiteral("%1 字节").arg(bytes);
  if (b < 1e6) return QStringLiteral("%1 KB").arg(b / 1e3, 0, 'f', 0);
  if (b < 1e9) return QStringLiteral("%1 MB").arg(b / 1e6, 0, 'f', 1);
  return QStringLiteral("%1 GB").arg(b / 1e9, 0, 'f', 2);
}

}  // namespace zavo::settings

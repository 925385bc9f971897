/*
 * Turns a byte count into short text by dividing by 1000 until the value fits a unit, stopping at
 * TB.
 */
#include "settings/ui/byte_count.h"

namespace zavo::settings {

QString formatByteCount(int64_t bytes) {
  if (bytes < 1000) return QString::number(bytes) + QStringLiteral(" 字节");
  static const char* const units[] = {"KB", "MB", "GB", "TB"};
  double v = static_cast<double>(bytes);
  int u = -1;
  while (v >= 1000 && u < 3) v /= 1000, ++u;
  // 1234567 divides twice to 1.234567, giving "1.2 MB".
  const int decimals = u == 0 ? 0 : (u == 1 ? 1 : 2);
  return QString::number(v, 'f', decimals) + QLatin1Char(' ') + QLatin1String(units[u]);
}

}  // namespace zavo::settings

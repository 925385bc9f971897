/*
 * Turns byte counts into short text and sets up the progress bar for a download.
 */
#include "settings/update/views/byte_text.h"

#include <QProgressBar>

namespace zavo::settings {

QString byteText(int64_t bytes) {
  const double b = static_cast<double>(bytes);
  if (bytes < 1000) return QStringLiteral("%1 字节").arg(bytes);
  // Each unit has its own precision: 12,300 gives "12 KB", 1,230,000 "1.2 MB" and 2,340,000,000
  // "2.34 GB".
  if (b < 1e6) return QStringLiteral("%1 KB").arg(b / 1e3, 0, 'f', 0);
  if (b < 1e9) return QStringLiteral("%1 MB").arg(b / 1e6, 0, 'f', 1);
  return QStringLiteral("%1 GB").arg(b / 1e9, 0, 'f', 2);
}

QString downloadBytesText(int64_t received, int64_t total) {
  return total < 1 ? byteText(received) : byteText(received) + QStringLiteral(" / ") + byteText(total);
}

QProgressBar* makeDownloadBar(int64_t received, int64_t total) {
  auto* bar = new QProgressBar;
  bar->setObjectName(QStringLiteral("downloadProgress"));
  bar->setTextVisible(false);
  if (total < 1) {
    bar->setRange(0, 0);
  } else {
    bar->setRange(0, 1000);
    // Progress in thousandths keeps large byte counts out of the bar's int range: 25 of 100
    // becomes 250.
    bar->setValue(static_cast<int>(1000.0 * static_cast<double>(received) / static_cast<double>(total)));
  }
  return bar;
}

}  // namespace zavo::settings

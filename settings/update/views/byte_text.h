#pragma once

#include <QString>
#include <cstdint>

class QProgressBar;

namespace zavo::settings {

// Byte counts as the file-size style writes them: decimal units, 48,300,000 → "48.3 MB".
QString byteText(int64_t bytes);

// "received / total" while downloading, just "received" when the total is not known.
QString downloadBytesText(int64_t received, int64_t total);

// The download's bar, busy when the total is not known.
QProgressBar* makeDownloadBar(int64_t received, int64_t total);

}  // namespace zavo::settings

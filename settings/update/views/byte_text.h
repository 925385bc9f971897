#pragma once

#include <QString>
#include <cstdint>

namespace zavo::settings {

// Byte counts as the file-size style writes them: decimal units, 48,300,000 → "48.3 MB".
QString byteText(int64_t bytes);

}  // namespace zavo::settings

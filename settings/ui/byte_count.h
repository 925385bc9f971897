#pragma once

#include <QString>
#include <cstdint>

namespace zavo::settings {

// The program's one byte-count text: decimal units (1 KB = 1000 bytes), as a file size is
// written: "512 字节", "12 KB", "1.2 MB", "1.23 GB".
QString formatByteCount(int64_t bytes);

}  // namespace zavo::settings

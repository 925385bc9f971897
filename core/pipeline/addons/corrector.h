#pragma once

#include <cstddef>

namespace zavo::addons {

struct CorrectionRow {
    const char* pinyin;  // toneless syllables separated by single blanks
    const char* word;
    const char* correction;  // "mán yuàn", or "按捺(nà)"
};

// Sorted by pinyin in byte order, keys unique.
const CorrectionRow* correction_rows();
size_t correction_row_count();

}  // namespace zavo::addons

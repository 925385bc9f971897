#pragma once

#include <filesystem>

namespace zavo::frontend {

// Keeps "zavo_ax_status.txt" current. Joins with the accessibility stand-in; until then it
// starts nothing.
struct AccessibilityStatusReporter {
  static AccessibilityStatusReporter& shared() {
    static AccessibilityStatusReporter reporter;
    return reporter;
  }
  void start(const std::filesystem::path&) {}
};

// Lists the code points no installed font draws in "glyph_missing.txt"; not started yet.
struct GlyphScanner {
  static void startIfNeeded(const std::filesystem::path&) {}
};

}  // namespace zavo::frontend

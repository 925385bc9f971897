#pragma once

// Writes small GIF files for the skin tests: `frames` frames of 2x2 pixels, each with its
// delay in hundredths of a second (no graphic control block when the delay is negative).
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace zavo::testing {

inline void writeTinyGif(const std::filesystem::path& file, const std::vector<int>& delaysCs) {
  std::string g = "GIF89a";
  auto u16 = [&](int v) {
    g += static_cast<char>(v & 0xFF);
    g += static_cast<char>((v >> 8) & 0xFF);
  };
  u16(2);
  u16(2);
  g += static_cast<char>(0x80);  // two-entry global colour table
  g += '\0';
  g += '\0';
  g += std::string("\x00\x00\x00\xFF\x00\x00", 6);
  if (delaysCs.size() > 1) {
    g += std::string("\x21\xFF\x0BNETSCAPE2.0\x03\x01\x00\x00\x00", 19);
  }
  for (size_t f = 0; f < delaysCs.size(); ++f) {
    if (delaysCs[f] >= 0) {
      g += std::string("\x21\xF9\x04\x00", 4);
      u16(delaysCs[f]);
      g += std::string("\x00\x00", 2);
    }
    g += '\x2C';
    u16(0);
    u16(0);
    u16(2);
    u16(2);
    g += '\0';
    g += '\x02';  // minimum code size
    // 3-bit codes: clear, p, p, clear, p, p, end; a clear every two pixels keeps the width fixed
    int p = static_cast<int>(f % 2);
    std::vector<int> codes{4, p, p, 4, 1 - p, 1 - p, 5};
    uint32_t bits = 0;
    int nbits = 0;
    std::string data;
    for (int c : codes) {
      bits |= static_cast<uint32_t>(c) << nbits;
      nbits += 3;
      while (nbits >= 8) {
        data += static_cast<char>(bits & 0xFF);
        bits >>= 8;
        nbits -= 8;
      }
    }
    if (nbits > 0) data += static_cast<char>(bits & 0xFF);
    g += static_cast<char>(data.size());
    g += data;
    g += '\0';
  }
  g += '\x3B';
  std::ofstream(file, std::ios::binary) << g;
}

}  // namespace zavo::testing

#pragma once

#include <sodium.h>

#include <cstdio>
#include <string>

namespace zavo::settings::test {

// Lower-case hex SHA-256 of bytes, as catalogs and selections write it.
inline std::string hexDigest(const std::string& bytes) {
  unsigned char d[32];
  crypto_hash_sha256(d, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  char out[65];
  for (int i = 0; i < 32; ++i) snprintf(out + 2 * i, 3, "%02x", d[i]);
  return out;
}

}  // namespace zavo::settings::test

// The GGUF header walk that runs before ggml's reader: unknown type values are refused.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "core/inference/gguf_check.h"
#include "core/inference/tests/fixture.h"
#include "core/inference/zavo_model.h"

namespace zavo {
namespace {

// Little-endian GGUF bytes, one field at a time.
struct Bytes {
  std::string s;
  // Shifting puts the low byte first whatever the host's byte order, so u32(8) appends 08 00 00
  // 00.
  Bytes& u32(uint32_t v) {
    for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>(v >> (8 * i)));
    return *this;
  }
  Bytes& u64(uint64_t v) {
    for (int i = 0; i < 8; ++i) s.push_back(static_cast<char>(v >> (8 * i)));
    return *this;
  }
  // A GGUF string is a 64-bit byte count and then the bytes, with no terminator. Cases that need a
  // count that disagrees with the bytes pair u64 with raw instead.
  Bytes& str(const std::string& v) {
    u64(v.size());
    s += v;
    return *this;
  }
  Bytes& raw(const std::string& v) {
    s += v;
    return *this;
  }
};

// The counts are only claims: the caller appends the matching entries, or leaves them out to test
// truncation.
Bytes header(uint64_t tensors, uint64_t kvs) {
  Bytes b;
  b.raw("GGUF").u32(3).u64(tensors).u64(kvs);
  return b;
}

// Returns "ok" or the error text, so one string comparison covers both outcomes. The stream reads
// straight from the buffer of bytes, and mode "rb" never writes to it, which is what makes the
// const_cast acceptable.
std::string check(const std::string& bytes) {
  std::FILE* f = fmemopen(const_cast<char*>(bytes.data()), bytes.size(), "rb");
  if (!f) return "fmemopen";
  std::string error;
  const bool ok = gguf_header_types_known(f, bytes.size(), &error);
  std::fclose(f);
  return ok ? "ok" : error;
}

TEST(GgufCheck, RefusesUnknownTypesAndTruncation) {
  const std::string arch = header(0, 1).str("general.architecture").u32(8).str("gpt2").s;
  // Type 8 is a string and 9 an array, which adds an element type and a count. So "array of u16"
  // is 9, element type 2, count 3 and six raw bytes. The entry 0x80000000 must print as
  // 2147483648, which a signed conversion would turn negative.
  struct Case {
    const char* what;
    std::string bytes;
    std::string result;
  } cases[] = {
      {"string value", arch, "ok"},
      {"array of strings", header(0, 1).str("t").u32(9).u32(8).u64(2).str("a").str("b").s, "ok"},
      {"array of u16", header(0, 1).str("t").u32(9).u32(2).u64(3).raw("123456").s, "ok"},
      {"tensor", header(1, 0).str("w").u32(2).u64(4).u64(4).u32(0).u64(0).s, "ok"},
      {"value type 13", header(0, 1).str("k").u32(13).u64(0).s, "unknown GGUF value type 13"},
      {"value type huge", header(0, 1).str("k").u32(0x80000000u).u64(0).s,
       "unknown GGUF value type 2147483648"},
      {"array of arrays", header(0, 1).str("k").u32(9).u32(9).u64(0).s, "unknown GGUF array type 9"},
      {"array type 40", header(0, 1).str("k").u32(9).u32(40).u64(0).s, "unknown GGUF array type 40"},
      {"tensor type", header(1, 0).str("w").u32(1).u64(4).u32(1000).u64(0).s,
       "unknown GGUF tensor type 1000"},
      {"five dimensions", header(1, 0).str("w").u32(5).s, "GGUF tensor with 5 dimensions"},
      {"not gguf", "GGML and more", "not a GGUF file"},
      {"version 1", Bytes().raw("GGUF").u32(1).u64(0).u64(0).s, "unsupported GGUF version"},
      {"cut string", header(0, 1).str("general.architecture").u32(8).u64(100).raw("gpt").s,
       "truncated GGUF metadata"},
      {"counts beyond", header(0, 1u << 30).s, "GGUF counts beyond the file"},
      {"array beyond", header(0, 1).str("k").u32(9).u32(12).u64(1ull << 60).s,
       "truncated GGUF metadata"},
  };
  for (const auto& c : cases) EXPECT_EQ(check(c.bytes), c.result) << c.what;
}

TEST(GgufCheck, OurModelsPassAndAnUnknownTypeIsRefusedBeforeLoading) {
  testing::quiet_llama();
  testing::TempDir dir;
  gen::Shape shape;
  ModelOptions o = testing::make_model(dir, shape, "ok");
  std::string err;
  EXPECT_TRUE(gguf_file_types_known(o.model_path, &err)) << err;

  ModelOptions bad = o;
  bad.model_path = dir.file("bad.gguf");
  // The stream is a temporary, so the file is flushed and closed before load opens it. The first
  // entry is valid, so the walk has to step over it correctly to reach type 77 in the second.
  std::ofstream(bad.model_path, std::ios::binary)
      << header(0, 2).str("general.architecture").u32(8).str("gpt2").str("x").u32(77).u32(0).s;
  EXPECT_EQ(ZavoModel::load(bad, &err), nullptr);
  // The reason in parentheses shows that the header walk refused the file, not a later loading
  // step.
  EXPECT_EQ(err, "model unreadable: " + bad.model_path + " (unknown GGUF value type 77)");
}

}  // namespace
}  // namespace zavo

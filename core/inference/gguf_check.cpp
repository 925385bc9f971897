/*
 * Walks a GGUF header field by field and rejects it at the first value that is truncated, too
 * large or of an unknown type. Every read goes through Walker, which charges it against the bytes
 * left, so counts and lengths taken from the file are checked before they are used. The path
 * version opens the file, makes sure it is a regular one and passes its size on as the limit.
 */
#include "core/inference/gguf_check.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <memory>

#include <ggml.h>

namespace zavo {
namespace {

// Value kinds of the format: 0..12, 9 being an array of one of the others.
constexpr uint32_t kTypeCount = 13;
constexpr uint32_t kTypeString = 8;
constexpr uint32_t kTypeArray = 9;
// Bytes per value, indexed by type. The zeros belong to strings and arrays, which have no fixed
// width and must not reach the division by width below.
constexpr int kFixedSize[kTypeCount] = {1, 1, 2, 2, 4, 4, 4, 1, 0, 0, 8, 8, 8};
constexpr uint32_t kMaxDims = 4;

class Walker {
 public:
  // f is borrowed, not closed here; size is the limit for all reads that follow.
  Walker(std::FILE* f, uint64_t size) : f_(f), left_(size) {}

  bool u32(uint32_t* v) { return raw(v, sizeof *v); }
  bool u64(uint64_t* v) { return raw(v, sizeof *v); }
  // Reads the bytes instead of seeking past them, so data that ends early is noticed. 10000 bytes
  // go in pieces of 4096, 4096 and 1808.
  bool skip(uint64_t n) {
    if (n > left_) return false;
    char buf[4096];
    while (n > 0) {
      const size_t take = n < sizeof buf ? static_cast<size_t>(n) : sizeof buf;
      if (!raw(buf, take)) return false;
      n -= take;
    }
    return true;
  }
  // A string is a 64-bit length followed by that many bytes; the content is not looked at.
  bool string() {
    uint64_t n = 0;
    return u64(&n) && skip(n);
  }
  uint64_t left() const { return left_; }
  bool bytes(void* out, size_t n) { return raw(out, n); }

 private:
  bool raw(void* out, size_t n) {
    if (n > left_ || std::fread(out, 1, n, f_) != n) return false;
    left_ -= n;
    return true;
  }
  std::FILE* f_;
  uint64_t left_;
};

// Always returns false, so a caller can set the reason and leave in one statement.
bool fail(std::string* error, const std::string& why) {
  if (error) *error = why;
  return false;
}

}  // namespace

bool gguf_header_types_known(std::FILE* f, uint64_t size, std::string* error) {
  Walker body(f, size);
  char magic[4];
  uint32_t version = 0;
  uint64_t n_tensors = 0, n_kv = 0;
  if (!body.bytes(magic, 4) || std::memcmp(magic, "GGUF", 4) != 0) return fail(error, "not a GGUF file");
  if (!body.u32(&version) || version < 2 || version > 3) return fail(error, "unsupported GGUF version");
  if (!body.u64(&n_tensors) || !body.u64(&n_kv)) return fail(error, "truncated GGUF header");
  // every entry takes at least a few bytes: larger counts cannot fit in the file
  if (n_tensors > body.left() / 8 || n_kv > body.left() / 8) return fail(error, "GGUF counts beyond the file");
  for (uint64_t i = 0; i < n_kv; ++i) {
    uint32_t type = 0;
    if (!body.string() || !body.u32(&type)) return fail(error, "truncated GGUF metadata");
    // Has to come before kFixedSize is indexed by this type.
    if (type >= kTypeCount) return fail(error, "unknown GGUF value type " + std::to_string(type));
    // A plain value is handled as an array of one, so both share the code below.
    uint64_t n = 1;
    if (type == kTypeArray) {
      // The element type replaces the array type, and n becomes the element count.
      if (!body.u32(&type) || !body.u64(&n)) return fail(error, "truncated GGUF metadata");
      if (type >= kTypeCount || type == kTypeArray)
        return fail(error, "unknown GGUF array type " + std::to_string(type));
    }
    if (type == kTypeString) {
      // Each string takes at least the 8 bytes of its length, which bounds n before the loop
      // starts.
      if (n > body.left() / 8) return fail(error, "GGUF array beyond the file");
      for (uint64_t j = 0; j < n; ++j)
        if (!body.string()) return fail(error, "truncated GGUF metadata");
    } else {
      const uint64_t width = static_cast<uint64_t>(kFixedSize[type]);
      // Dividing first keeps n * width from overflowing: 2^61 values of 8 bytes would wrap to 0
      // and pass as nothing to skip.
      if (n > body.left() / width || !body.skip(n * width)) return fail(error, "truncated GGUF metadata");
    }
  }
  for (uint64_t i = 0; i < n_tensors; ++i) {
    uint32_t dims = 0, type = 0;
    uint64_t offset = 0;
    if (!body.string() || !body.u32(&dims)) return fail(error, "truncated GGUF tensor list");
    if (dims > kMaxDims) return fail(error, "GGUF tensor with " + std::to_string(dims) + " dimensions");
    // Each dimension is a 64-bit number, so three of them take 24 bytes.
    if (!body.skip(8ull * dims) || !body.u32(&type) || !body.u64(&offset))
      return fail(error, "truncated GGUF tensor list");
    if (type >= static_cast<uint32_t>(GGML_TYPE_COUNT))
      return fail(error, "unknown GGUF tensor type " + std::to_string(type));
  }
  return true;
}

bool gguf_file_types_known(const std::string& path, std::string* error) {
  // Without O_NONBLOCK, opening a FIFO would wait for a writer before the check below could refuse
  // it.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return fail(error, "cannot open");
  struct stat st {};
  // Asks about the open descriptor, not the path, so the file checked is the one that is read.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return fail(error, "not a regular file");
  }
  // On success the stream owns fd and fclose closes it; only when fdopen fails does fd have to be
  // closed by hand.
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(::fdopen(fd, "rb"), &std::fclose);
  if (!f) {
    ::close(fd);
    return fail(error, "cannot open");
  }
  return gguf_header_types_known(f.get(), static_cast<uint64_t>(st.st_size), error);
}

}  // namespace zavo

#pragma once

#include <cstddef>

namespace zavo::input::sync {

// A byte stream with exact reads and complete writes. Used by one thread at a time.
class Stream {
public:
    virtual ~Stream() = default;
    virtual bool read_exact(void* buf, std::size_t n) = 0;
    virtual bool write_all(const void* data, std::size_t n) = 0;
    virtual int close() = 0;
};

}  // namespace zavo::input::sync

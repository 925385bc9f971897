// A byte block from the C heap, so that the C interface can hand the result to its caller
// without a second copy of the image.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>

namespace zavo::input::skin {

class Buffer {
public:
    Buffer() = default;

    // size bytes, all zero; throws std::bad_alloc when the heap refuses
    static Buffer zeroed(size_t size) {
        Buffer b;
        b.data_.reset(static_cast<uint8_t*>(std::calloc(size ? size : 1, 1)));
        if (!b.data_) throw std::bad_alloc();
        b.size_ = size;
        return b;
    }

    uint8_t* data() { return data_.get(); }
    const uint8_t* data() const { return data_.get(); }
    size_t size() const { return size_; }
    bool empty() const { return !data_; }

    // Keeps the first size bytes; a refused shrink keeps the larger block.
    void shrink(size_t size) {
        if (size >= size_) return;
        if (void* p = std::realloc(data_.get(), size ? size : 1)) {
            data_.release();
            data_.reset(static_cast<uint8_t*>(p));
        }
        size_ = size;
    }

    // Hands the block to the caller, who frees it with free().
    uint8_t* release() {
        size_ = 0;
        return data_.release();
    }

private:
    struct Free {
        void operator()(uint8_t* p) const { std::free(p); }
    };
    std::unique_ptr<uint8_t, Free> data_;
    size_t size_ = 0;
};

}  // namespace zavo::input::skin

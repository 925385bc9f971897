#pragma once

#include <cstddef>

namespace zavo::input::sync {

// Which of a stream's own limits ended its last read or write; none when it broke otherwise.
// `answer` is the idle limit of a wait on the other side's own work; `turn` the end of a
// session's turn while another device waits for the lock.
enum class StreamLimit { none, idle, pace, deadline, answer, turn };

// A byte stream with exact reads and complete writes. Used by one thread at a time.
class Stream {
public:
    virtual ~Stream() = default;
    virtual bool read_exact(void* buf, std::size_t n) = 0;
    virtual bool write_all(const void* data, std::size_t n) = 0;
    virtual int close() = 0;
    virtual StreamLimit limit_hit() const { return StreamLimit::none; }
    // Marks the start and end of this side's own work (exports, merges), which no limit on the
    // peer counts.
    virtual void own_work(bool /*begin*/) {}
};

}  // namespace zavo::input::sync

#pragma once

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <memory>
#include <utility>

#include "core/sync/tcp_transport.h"

namespace zavo::input::sync::testing {

// Both ends of an in-process stream connection, each with the given time-out.
inline std::pair<std::unique_ptr<TcpStream>, std::unique_ptr<TcpStream>> stream_pair(
    int timeout_ms) {
    int fds[2];
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    auto a = std::make_unique<TcpStream>(fds[0]);
    auto b = std::make_unique<TcpStream>(fds[1]);
    a->set_timeout(timeout_ms);
    b->set_timeout(timeout_ms);
    return {std::move(a), std::move(b)};
}

}  // namespace zavo::input::sync::testing

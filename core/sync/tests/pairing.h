#pragma once

// Two test devices pairing for real over loopback. A device is any fixture with `svc` (the
// Service), `port`, `id()` and `events.wait(name)` giving an empty result once the wait timed out.

#include <gtest/gtest.h>

namespace zavo::input::sync::testing {

// `b` opens its window and `a` asks it to pair; holds once both show the code to compare.
template <class Device>
::testing::AssertionResult request_pairing(Device& a, Device& b, bool want_host) {
    b.svc->open_pairing(60);
    if (!a.svc->pair("127.0.0.1", b.port, want_host, nullptr)) return ::testing::AssertionFailure() << "pair refused";
    if (a.events.wait("pair_code").empty()) return ::testing::AssertionFailure() << "no code on the asking side";
    if (b.events.wait("pair_code").empty()) return ::testing::AssertionFailure() << "no code on the asked side";
    return ::testing::AssertionSuccess();
}

// Both users confirm the code; holds once both devices report the pairing.
template <class Device>
::testing::AssertionResult confirm_pairing(Device& a, Device& b) {
    if (!a.svc->confirm(b.id(), true)) return ::testing::AssertionFailure() << "the asking side cannot confirm";
    if (!b.svc->confirm(a.id(), true)) return ::testing::AssertionFailure() << "the asked side cannot confirm";
    if (a.events.wait("paired").empty()) return ::testing::AssertionFailure() << "not paired on the asking side";
    if (b.events.wait("paired").empty()) return ::testing::AssertionFailure() << "not paired on the asked side";
    return ::testing::AssertionSuccess();
}

}  // namespace zavo::input::sync::testing

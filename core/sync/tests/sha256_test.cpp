/*
 * Checks the SHA-256 code against known digests, against itself when fed in pieces, and against
 * the system's sha256sum. The one-call digest is the reference for the piecewise and file tests,
 * so StandardVectors should be put right first if several fail.
 */
#include "core/sync/sha256.h"

#include <gtest/gtest.h>
#include <stdio.h>

#include <filesystem>
#include <string>

#include "core/sync/crypto.h"
#include "core/sync/tests/temp_dir.h"

namespace zavo::input {
namespace {

// The length is given outright because a digest may contain zero bytes.
std::string hex(const std::uint8_t d[32]) {
    return sync::to_hex(std::string_view(reinterpret_cast<const char*>(d), 32));
}

std::string digest(const std::string& m) {
    std::uint8_t d[32];
    sha256_hash(d, m.data(), m.size());
    return hex(d);
}

TEST(Sha256, StandardVectors) {
    EXPECT_EQ(digest(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(digest("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // 56 bytes: with the 0x80 marker and the 8-byte length that makes 65, so padding spills into a
    // second block.
    EXPECT_EQ(digest("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
              "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
    EXPECT_EQ(digest(std::string(1000000, 'a')),
              "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

// Every padding branch: room for the length, exactly none, and a full block.
TEST(Sha256, PiecewiseEqualsOneShotAcrossPaddingBranches) {
    for (std::size_t len : {55u, 56u, 63u, 64u, 65u, 200u}) {
        std::string m;
        // The values repeat only after 256 bytes, so misplaced pieces show.
        for (std::size_t i = 0; i < len; ++i) m.push_back(char(i * 7 + 1));
        for (std::size_t piece : {1u, 3u, 17u, 64u}) {
            Sha256Context ctx;
            sha256_init(&ctx);
            for (std::size_t at = 0; at < len; at += piece) {
                sha256_update(&ctx, m.data() + at, std::min(piece, len - at));
            }
            // An empty update must leave the digest unchanged.
            sha256_update(&ctx, m.data(), 0);
            std::uint8_t d[32];
            sha256_final(&ctx, d);
            EXPECT_EQ(hex(d), digest(m)) << "len " << len << " piece " << piece;
        }
    }
}

TEST(Sha256, ContextIsReusableAfterFinal) {
    Sha256Context ctx;
    sha256_init(&ctx);
    std::uint8_t d[32];
    sha256_update(&ctx, "first message", 13);
    sha256_final(&ctx, d);
    // No sha256_init here: sha256_final itself must leave the context ready for a new message.
    sha256_update(&ctx, "abc", 3);
    sha256_final(&ctx, d);
    EXPECT_EQ(hex(d), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(Sha256, FileDigestMatchesSha256sum) {
    sync::testing::TempDir dir;
    const std::string path = dir.file("model.bin");
    std::string data;
    std::uint32_t x = 12345;
    for (int i = 0; i < 100003; ++i) {  // not a multiple of the 32 KiB read size
        // Unsigned arithmetic wraps, so every run gets the same data.
        x = x * 1103515245 + 12345;
        data.push_back(char(x >> 16));
    }
    sync::testing::write_text(path, data);
    std::uint8_t d[32];
    ASSERT_TRUE(sha256_file(path, d));
    EXPECT_EQ(hex(d), digest(data));
    // d is compared again below, so a failed call must leave it untouched.
    EXPECT_FALSE(sha256_file(dir.file("missing"), d));

    if (!std::filesystem::exists("/usr/bin/sha256sum")) GTEST_SKIP() << "no sha256sum";
    FILE* p = popen(("/usr/bin/sha256sum '" + path + "'").c_str(), "r");
    ASSERT_NE(p, nullptr);
    // Holds the 64 hex digits that sha256sum prints first, plus a terminating zero.
    char out[65] = {0};
    ASSERT_EQ(fread(out, 1, 64, p), 64u);
    pclose(p);
    EXPECT_EQ(hex(d), std::string(out));
}

}  // namespace
}  // namespace zavo::input

// What staging a peer's snapshot of many tiny keys allocates: its tables are sized once, never
// grown by doubling, which would hold the old table and the new at once (the benchmark
// sync_stage_memory_bench prints the process's peak for one as large as the read limit).
#include <gtest/gtest.h>
#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>

#include "core/sync/tests/temp_dir.h"
#include "core/sync/userdb_snapshot.h"

namespace {

// Bytes held through operator new, and the most held since the last reset.
std::atomic<std::int64_t> g_held{0}, g_peak{0};

void* counted(std::size_t n) {
    void* p = std::malloc(n ? n : 1);
    if (!p) throw std::bad_alloc();
    const std::int64_t now = g_held.fetch_add(std::int64_t(malloc_usable_size(p))) + std::int64_t(malloc_usable_size(p));
    for (std::int64_t peak = g_peak.load(); now > peak && !g_peak.compare_exchange_weak(peak, now);) {
    }
    return p;
}

void uncounted(void* p) {
    if (!p) return;
    g_held.fetch_sub(std::int64_t(malloc_usable_size(p)));
    std::free(p);
}

}  // namespace

void* operator new(std::size_t n) { return counted(n); }
void* operator new[](std::size_t n) { return counted(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
    try {
        return counted(n);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](std::size_t n, const std::nothrow_t& t) noexcept { return operator new(n, t); }
void operator delete(void* p) noexcept { uncounted(p); }
void operator delete[](void* p) noexcept { uncounted(p); }
void operator delete(void* p, std::size_t) noexcept { uncounted(p); }
void operator delete[](void* p, std::size_t) noexcept { uncounted(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { uncounted(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { uncounted(p); }

namespace zavo::input::sync {
namespace {

using testing::TempDir;
using testing::write_text;
using testing::base62;

constexpr char kHead[] = "#@/db_name\trime_ice\n#@/db_type\tuserdb\n#@/tick\t100000\n";

// 8 MiB of tiny keys, none of them this device's, against a read limit of 8 MiB: about 1.2
// million entries, of which the cut leaves most out. The most the stage holds beyond the
// snapshot itself is its table of the entries this device lacks, sized once (16 bytes an entry),
// and the keys' hashes (8): a table grown by doubling holds the old and the new at once.
TEST(StageMemory, ATableOfTinyKeysIsSizedOnce) {
    TempDir d;
    write_text(d.file("installation.yaml"), "installation_id: local-1\n");
    std::string own = kHead;
    for (int i = 0; i < 1000; ++i) own += "own " + std::to_string(i) + " \t词" + std::to_string(i) + "\tc=2 d=1 t=" + std::to_string(1 + i) + "\n";
    write_text(d.path() + "/sync/local-1/rime_ice.userdb.txt", own);
    constexpr std::int64_t kLimit = std::int64_t(8) << 20;
    std::string peer = kHead;
    peer.reserve(std::size_t(kLimit));
    std::size_t entries = 0;
    for (; peer.size() + 8 <= std::size_t(kLimit); ++entries) peer += base62(entries) + "\tx\n";
    // Staged again, beside the record the first left.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        std::string error;
        malloc_trim(0);
        const std::int64_t before = g_held.load();
        g_peak = before;
        const int code = stage_peer_snapshot(d.path(), "zv1", "rime_ice", peer, &error, kLimit);
        const double per_entry = double(g_peak.load() - before) / double(entries);
        ASSERT_EQ(code, 7) << error;
        EXPECT_LT(per_entry, 32.0) << "bytes an entry at the stage's peak, of " << entries;
    }
}

}  // namespace
}  // namespace zavo::input::sync

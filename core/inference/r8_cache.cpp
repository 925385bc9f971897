/*
 * Stores weights repacked for the CPU kernel as files and maps them back on later loads.
 * Constructing an R8Cache makes it the current thread's active cache, and the hooks given to ggml
 * find it through thread-local state until the destructor puts the previous one back. A lookup
 * hashes the source bytes into a file name, tries to map that file, and otherwise packs, writes,
 * renames and maps it. Failures in setup or storage lead to a null result, not an error, so the
 * caller has to be ready to go on without the cache.
 */
#include "core/inference/r8_cache.h"
#include "platform/sys/replace_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include <ggml-cpu.h>

namespace zavo {
namespace {

// Per-thread state, so a load on one thread does not see a cache opened on another. t_release is
// separate from t_active and can be true while no cache is active.
thread_local R8Cache* t_active = nullptr;
thread_local bool t_release = false;

constexpr uint64_t P0 = 0xa0761d6478bd642full, P1 = 0xe7037ed1a0b428dbull, P2 = 0x8ebc6af09c88c6e3ull,
                   P3 = 0x589965cc75374cc3ull;

// Folds the full 128-bit product into 64 bits, so the high half is not lost: 2^32 times 2^32 has a
// low half of 0 and a high half of 1, and gives 1.
inline uint64_t mum(uint64_t x, uint64_t y) {
  unsigned __int128 r = static_cast<unsigned __int128>(x) * y;
  return static_cast<uint64_t>(r) ^ static_cast<uint64_t>(r >> 64);
}

// Assembles the bytes in little-endian order on every host and needs no alignment: bytes 01 02
// followed by zeros give 0x0201. Digests, and so file names, depend on this order.
inline uint64_t load64(const uint8_t* p) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

inline void store64(uint8_t* p, uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// digest of the file name followed by the digest of the packed bytes: a file renamed to another
// entry's name fails the check
std::array<uint8_t, 32> check_tag(const std::string& name, const void* data, size_t n) {
  auto body = R8Cache::digest(data, n);
  std::string msg = name;
  msg.append(reinterpret_cast<const char*>(body.data()), body.size());
  return R8Cache::digest(msg.data(), msg.size());
}

// Accepts just the shape file_name builds: 64 lowercase hex digits, a dash, decimal digits and
// ".r8". The shortest is 64 + 1 + 1 + 3 = 69 characters. trim deletes by this test, so it must
// stay in step with file_name.
bool cache_name(const std::string& s) {
  if (s.size() < 69 || s.compare(s.size() - 3, 3, ".r8") != 0) return false;
  for (size_t i = 0; i < 64; ++i) {
    char c = s[i];
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  if (s[64] != '-') return false;
  size_t digits = s.size() - 3 - 65;
  if (digits == 0) return false;
  for (size_t i = 65; i < s.size() - 3; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
  }
  return true;
}

bool write_all(int fd, const uint8_t* p, size_t n) {
  // write may take fewer bytes than asked or be interrupted, so the loop carries on from where it
  // stopped.
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

// The kernel inside ggml reaches the loading thread's cache through these.
const void* hook_get(const void* src, size_t n, int64_t row_len, void (*pack)(void*, void*), void* ctx,
                     void** owner) {
  R8Cache* cache = R8Cache::active();
  if (!cache) return nullptr;
  auto bytes = cache->get(src, n, row_len, [&](void* dst) { pack(ctx, dst); });
  // On null, *owner is left untouched. Otherwise it receives a heap-allocated reference that keeps
  // the mapping alive until it is passed to hook_release.
  if (!bytes) return nullptr;
  *owner = new std::shared_ptr<const void>(bytes);
  return bytes.get();
}

// On true the object belongs to the mappings list and destroy runs when the last holder of that
// list lets go, which may be after the R8Cache is gone. On false ownership stays with the caller.
bool hook_adopt(void* obj, void (*destroy)(void*)) {
  R8Cache* cache = R8Cache::active();
  if (!cache) return false;
  cache->mappings()->push_back(std::shared_ptr<void>(obj, destroy));
  return true;
}

void hook_release(void* owner) { delete static_cast<std::shared_ptr<const void>*>(owner); }

void hook_release_source(const void* p, size_t n) { R8Cache::release_source(p, n); }

// The hooks are installed once per process and stay in place; with no active cache on the calling
// thread hook_get returns null and hook_adopt false. The table is static so that its address stays
// valid.
void install_hooks() {
  static std::once_flag once;
  std::call_once(once, [] {
    static const ggml_cpu_r8_hooks hooks = {hook_get, hook_adopt, hook_release, hook_release_source};
    ggml_cpu_set_r8_hooks(&hooks);
  });
}

// Only absolute paths are accepted, in the order ZAVO_R8_CACHE_DIR, XDG_CACHE_HOME, HOME. An empty
// result leaves the cache off.
std::string cache_dir_from_env() {
  const char* v = std::getenv("ZAVO_R8_CACHE_DIR");
  if (v && v[0] == '/') return v;
  // Linux home of the per-user caches
  const char* xdg = std::getenv("XDG_CACHE_HOME");
  std::string base;
  if (xdg && xdg[0] == '/') {
    base = xdg;
  } else {
    const char* home = std::getenv("HOME");
    if (!home || home[0] != '/') return {};
    base = std::string(home) + "/.cache";
  }
  return base + "/tovakri.zavo.inputmethod.Zavo/r8-v2";
}

}  // namespace

// Four lanes each take 8 bytes of every 32-byte block, then the rest and the length are mixed
// across the lanes. For n = 40 one block goes through the loop and 8 bytes go to the tail. Any
// change to the mixing gives every source a new file name and makes existing tags fail.
std::array<uint8_t, 32> R8Cache::digest(const void* data, size_t n) {
  const uint8_t* p = static_cast<const uint8_t*>(data);
  const uint64_t len = n;
  uint64_t s0 = len ^ P0, s1 = len ^ P1, s2 = len ^ P2, s3 = len ^ P3;
  size_t i = 0;
  for (; i + 32 <= n; i += 32) {
    s0 = mum(load64(p + i) ^ s0, P0);
    s1 = mum(load64(p + i + 8) ^ s1, P1);
    s2 = mum(load64(p + i + 16) ^ s2, P2);
    s3 = mum(load64(p + i + 24) ^ s3, P3);
  }
  // The tail is padded with zeros; the length, mixed in at the start and the end, is what
  // separates inputs that differ only in trailing zero bytes.
  uint8_t tail[32] = {};
  if (n > i) std::memcpy(tail, p + i, n - i);
  uint64_t t0 = load64(tail), t1 = load64(tail + 8), t2 = load64(tail + 16), t3 = load64(tail + 24);
  uint64_t a = mum(t0 ^ s0, s3 ^ P0);
  uint64_t b = mum(t1 ^ s1, a ^ P1);
  uint64_t c = mum(t2 ^ s2, b ^ P2);
  uint64_t d = mum(t3 ^ s3, c ^ P3);
  uint64_t r0 = mum(len ^ a, c ^ P1);
  uint64_t r1 = mum(len ^ b, d ^ P2);
  uint64_t r2 = mum(len ^ c, r0 ^ P3);
  uint64_t r3 = mum(len ^ d, r1 ^ P0);
  std::array<uint8_t, 32> out;
  store64(out.data(), r0);
  store64(out.data() + 8, r1);
  store64(out.data() + 16, r2);
  store64(out.data() + 24, r3);
  return out;
}

// row_len is part of the name because the same source bytes packed for another row length are a
// different entry. A row_len of 4096 gives a name of 72 characters.
std::string R8Cache::file_name(const void* src, size_t n, int64_t row_len) {
  static const char* hex = "0123456789abcdef";
  auto d = digest(src, n);
  std::string name;
  name.reserve(80);
  for (uint8_t b : d) {
    name.push_back(hex[b >> 4]);
    name.push_back(hex[b & 15]);
  }
  name += "-" + std::to_string(row_len) + ".r8";
  return name;
}

R8Cache* R8Cache::active() { return t_active; }

namespace {

// mkdir -p over the system calls: the filesystem library's code would stay resident in every
// process that loads a model, for one call.
bool make_dirs(const std::string& dir) {
  // For "/a/b" this creates "/a", then "/a/b". An existing entry is accepted whatever its type;
  // the constructor checks the last one itself.
  for (size_t pos = dir.find('/', 1);; pos = dir.find('/', pos + 1)) {
    const std::string part = dir.substr(0, pos);
    if (!part.empty() && mkdir(part.c_str(), 0777) != 0 && errno != EEXIST) return false;
    if (pos == std::string::npos) return true;
  }
}

}  // namespace

// Must be destroyed on the same thread and in reverse order of construction, since the destructor
// restores the saved thread state.
R8Cache::R8Cache(bool enabled, bool release_sources) : mappings_(std::make_shared<Mappings>()) {
  install_hooks();
  previous_ = t_active;
  previous_release_ = t_release;
  // Cleared before any early return, so a disabled or failed inner cache hides an outer one
  // instead of letting its entries through. t_release is set here too and does not depend on the
  // folder being usable.
  t_active = nullptr;
  t_release = enabled && release_sources;
  if (!enabled) return;
  std::string dir = cache_dir_from_env();
  if (dir.empty()) return;
  if (!make_dirs(dir)) return;
  // a folder that is a link or someone else's would let another user feed us weights
  struct stat st;
  // lstat does not follow a link, so a linked folder fails the S_ISDIR test.
  if (lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid() ||
      chmod(dir.c_str(), 0700) != 0) {
    return;
  }
  dir_ = dir;
  trim();
  t_active = this;
}

R8Cache::~R8Cache() {
  t_active = previous_;
  t_release = previous_release_;
}

// Removes files in order of modification time until the total is at most kMaxDirBytes. A hit does
// not rewrite its file, so the order follows when entries were written. With 300 MiB in 64 MiB
// files and smaller ones, removing the oldest 64 MiB file leaves 236 MiB and ends the loop.
void R8Cache::trim() const {
  if (dir_.empty()) return;
  DIR* d = opendir(dir_.c_str());
  if (!d) return;
  struct Item {
    std::string path;
    uint64_t size;
    int64_t sec, nsec;
  };
  std::vector<Item> items;
  uint64_t total = 0;
  bool failed = false;
  while (struct dirent* e = readdir(d)) {
    std::string name = e->d_name;
    if (!cache_name(name)) continue;
    std::string path = dir_ + "/" + name;
    struct stat st;
    // An incomplete total gives no sound basis for deleting, so one failed lstat calls off the
    // whole trim.
    if (lstat(path.c_str(), &st) != 0) {
      failed = true;
      break;
    }
    if (!S_ISREG(st.st_mode)) continue;
    items.push_back({path, static_cast<uint64_t>(st.st_size), st.st_mtim.tv_sec, st.st_mtim.tv_nsec});
    total += static_cast<uint64_t>(st.st_size);
  }
  closedir(d);
  if (failed || total <= kMaxDirBytes) return;
  std::sort(items.begin(), items.end(), [](const Item& a, const Item& b) {
    return a.sec != b.sec ? a.sec < b.sec : a.nsec < b.nsec;
  });
  for (const Item& it : items) {
    if (total <= kMaxDirBytes) break;
    // Only a successful unlink lowers the total; otherwise the next oldest file is tried.
    if (unlink(it.path.c_str()) == 0) total -= it.size;
  }
}

std::shared_ptr<const void> R8Cache::read_file(const std::string& name, size_t n) const {
  if (dir_.empty()) return nullptr;
  std::string path = dir_ + "/" + name;
  int fd = zavo::sys::open_regular(path, O_RDONLY);
  if (fd < 0) return nullptr;
  struct stat st;
  // The size must be exactly the packed bytes plus the 32-byte tag, checked before mapping so that
  // the reads below stay inside the file.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid() ||
      static_cast<uint64_t>(st.st_size) != n + 32) {
    close(fd);
    return nullptr;
  }
  const size_t len = n + 32;
  void* map = mmap(nullptr, len, PROT_READ, MAP_PRIVATE, fd, 0);
  // The mapping stays valid after the descriptor is closed.
  close(fd);
  if (map == MAP_FAILED) return nullptr;
  auto tag = check_tag(name, map, n);
  if (std::memcmp(tag.data(), static_cast<const uint8_t*>(map) + n, 32) != 0) {
    munmap(map, len);
    return nullptr;
  }
  // a page that holds nothing but the tag is not read again
  static const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  // Rounds n up to a page. With 4096-byte pages, n = 4096 leaves the tag alone on the second page,
  // which is dropped; n = 100 shares its page with the tag and nothing is dropped.
  const size_t tail = (n + page - 1) / page * page;
  if (tail < len) madvise(static_cast<uint8_t*>(map) + tail, len - tail, MADV_DONTNEED);
  return std::shared_ptr<const void>(map, [len](const void* p) { munmap(const_cast<void*>(p), len); });
}

// pack must fill exactly n bytes, the same size as the source. It runs only on a miss, into
// ordinary memory; what the caller gets is always a verified mapping of the file.
std::shared_ptr<const void> R8Cache::get(const void* src, size_t n, int64_t row_len,
                                         const std::function<void(void*)>& pack) {
  if (n == 0 || n > kMaxTensorBytes || dir_.empty()) return nullptr;
  const std::string name = file_name(src, n, row_len);
  if (auto hit = read_file(name, n)) return hit;
  // Zero-filled, so bytes that pack leaves alone have a fixed value in the file and in the tag.
  std::vector<uint8_t> buf(n, 0);
  pack(buf.data());
  auto tag = check_tag(name, buf.data(), n);
  // The temporary file sits in the same folder so that rename stays on one filesystem and replaces
  // the name in a single step.
  std::string tmp = dir_ + "/.tmp.XXXXXX";
  int fd = mkostemp(tmp.data(), O_CLOEXEC);
  if (fd < 0) return nullptr;
  bool ok = write_all(fd, buf.data(), n) && write_all(fd, tag.data(), 32);
  // On the disk before the rename, and the folder after it, so a power loss leaves no name
  // pointing at an empty file.
  ok = ok && fsync(fd) == 0;
  // close comes first in the expression so that the descriptor is closed even when an earlier step
  // failed.
  ok = (close(fd) == 0) && ok;
  if (!ok || rename(tmp.c_str(), (dir_ + "/" + name).c_str()) != 0) {
    unlink(tmp.c_str());
    return nullptr;
  }
  if (int dfd = open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dfd >= 0) {
    fsync(dfd);
    close(dfd);
  }
  return read_file(name, n);
}

namespace {

// Whether [start, end) lies in one mapping of a file that this process cannot write: dropping
// such pages loses nothing, a later read faults them back in from the file. Anonymous or
// writable memory would come back zeroed or lose writes, so it is left alone.
bool in_read_only_file_mapping(uintptr_t start, uintptr_t end) {
  FILE* maps = std::fopen("/proc/self/maps", "re");
  if (!maps) return false;
  bool ok = false;
  char line[512];
  while (std::fgets(line, sizeof line, maps)) {
    unsigned long lo = 0, hi = 0, inode = 0;
    char perms[8] = {0};
    // The four stored fields are the two addresses, the permissions and the inode; offset and
    // device are skipped. A line that does not yield all four is passed over.
    if (std::sscanf(line, "%lx-%lx %7s %*s %*s %lu", &lo, &hi, perms, &inode) != 4) continue;
    if (start < lo || start >= hi) continue;
    // The first mapping that contains start decides. A range running on into the next mapping is
    // refused even if that one would qualify too.
    ok = end <= hi && inode != 0 && perms[0] == 'r' && perms[1] != 'w';
    break;
  }
  std::fclose(maps);
  return ok;
}

}  // namespace

void R8Cache::release_source(const void* p, size_t n) {
  if (n == 0 || !t_release) return;
  static const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  uintptr_t begin = reinterpret_cast<uintptr_t>(p);
  // Rounds inward, so pages shared with neighbouring data are kept. With 4096-byte pages, address
  // 4100 and n = 10000 give 8192 to 12288, one page; a range covering no whole page gives start >=
  // end and nothing happens.
  uintptr_t start = (begin + page - 1) / page * page;
  uintptr_t end = (begin + n) / page * page;
  // The repacked copy is what is read from now on; the source pages only cost resident memory.
  if (start < end && in_read_only_file_mapping(start, end))
    madvise(reinterpret_cast<void*>(start), end - start, MADV_DONTNEED);
}

}  // namespace zavo

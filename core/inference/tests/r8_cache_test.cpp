/*
 * Tests the on-disk cache of repacked tensors: its digests and file names, the choice of
 * directory, trimming, release of source pages, and use by a real model load. Tests steer the
 * cache through environment variables, which a scoped helper sets and puts back. Constructing a
 * cache object picks and checks the directory, trims it and makes the object the active one, so
 * the variables and any prepared files must be in place first. The model tests learn which tensors
 * were repacked from the library's log, then compare that with the files and with the logits of
 * repeated loads.
 */
#include <gtest/gtest.h>
#include <llama.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>

#include "core/inference/r8_cache.h"
#include "core/inference/tests/fixture.h"
#include "core/inference/zavo_model.h"

namespace zavo {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

std::string hex(const std::array<uint8_t, 32>& d) {
  static const char* h = "0123456789abcdef";
  std::string s;
  for (uint8_t b : d) s += h[b >> 4], s += h[b & 15];
  return s;
}

// Sets an environment variable for the length of a scope, or removes it when value is null, and
// restores the earlier state at the end. The environment belongs to the whole process, so scopes
// must nest.
struct Env {
  Env(const char* name, const char* value) : name_(name) {
    // The old value is copied before setenv runs, because the pointer from getenv may not survive
    // the change. had_ tells a variable that was unset from one that was empty.
    if (const char* old = getenv(name)) had_ = true, old_ = old;
    value ? setenv(name, value, 1) : unsetenv(name);
  }
  ~Env() { had_ ? setenv(name_.c_str(), old_.c_str(), 1) : unsetenv(name_.c_str()); }
  std::string name_, old_;
  bool had_ = false;
};

std::map<std::string, uintmax_t> entries(const std::string& dir) {
  std::map<std::string, uintmax_t> out;
  std::error_code ec;
  // With the error code form, a directory that cannot be opened gives an empty map instead of an
  // exception.
  for (auto& e : fs::directory_iterator(dir, ec)) out[e.path().filename().string()] = e.file_size();
  return out;
}

// Tensors the kernel repacked, from the library's debug log.
std::set<std::string>* g_repacked = nullptr;

// The model lives only inside this function, so each call is a complete load and goes through the
// cache again.
std::vector<float> load_logits(const ModelOptions& o, const std::vector<int32_t>& tokens) {
  std::string err;
  auto m = ZavoModel::load(o, &err);
  EXPECT_TRUE(m) << err;
  if (!m) return {};
  int32_t s = m->ensure_context(tokens, nullptr);
  return s < 0 ? std::vector<float>{} : m->slots()[s].logits;
}

TEST(R8Digest, KnownValues) {
  EXPECT_EQ(hex(R8Cache::digest("abc", 3)), "7437f908e445f328d0a17e69bd7032628f3ed27a9cf81cb78851f37a44c98932");
  EXPECT_EQ(hex(R8Cache::digest("", 0)), "6de84c507ffc080127483632a72a14ab6dd84bd1d68bb5e6c7c476f796956b9b");
  std::vector<uint8_t> w(100, 7);
  // The same bytes with another row length must get another name, since the packed result depends
  // on that length too.
  EXPECT_NE(R8Cache::file_name(w.data(), w.size(), 64), R8Cache::file_name(w.data(), w.size(), 32));
  EXPECT_TRUE(std::regex_match(R8Cache::file_name(w.data(), w.size(), 2048), std::regex("[0-9a-f]{64}-2048\\.r8")));
}

TEST(R8CacheDir, ChoiceAndChecks) {
  TempDir dir;
  {
    // The relative path is not accepted and XDG_CACHE_HOME is unset, so the choice falls through
    // to HOME.
    Env xdg("XDG_CACHE_HOME", nullptr), home("HOME", dir.path().c_str()), rel("ZAVO_R8_CACHE_DIR", "relative/dir");
    R8Cache c(true, true);
    EXPECT_EQ(c.dir(), dir.path() + "/.cache/tovakri.zavo.inputmethod.Zavo/r8-v2");
    EXPECT_EQ(R8Cache::active(), &c);
    EXPECT_EQ(fs::status(c.dir()).permissions() & fs::perms::all, fs::perms::owner_all);
    {
      // The newest object decides what is active, even when it is disabled. Its destruction brings
      // back the one before it.
      R8Cache off(false, true);
      EXPECT_EQ(R8Cache::active(), nullptr);
    }
    EXPECT_EQ(R8Cache::active(), &c);
  }
  EXPECT_EQ(R8Cache::active(), nullptr);

  fs::create_directory(dir.file("real"));
  fs::create_directory_symlink(dir.file("real"), dir.file("link"));
  {
    // The target is a usable directory, but a symbolic link in its place is refused: the path
    // stays empty and no cache is active.
    Env e("ZAVO_R8_CACHE_DIR", dir.file("link").c_str());
    R8Cache c(true, true);
    EXPECT_TRUE(c.dir().empty());
    EXPECT_EQ(R8Cache::active(), nullptr);
  }
  std::ofstream(dir.file("plain")) << "x";
  {
    // The parent is a regular file, so the directory cannot be created.
    Env e("ZAVO_R8_CACHE_DIR", (dir.file("plain") + "/r8").c_str());
    R8Cache c(true, true);
    EXPECT_TRUE(c.dir().empty());
  }
  // Giving a directory to another user needs root, so the ownership check runs only then.
  if (geteuid() == 0) {
    fs::create_directory(dir.file("theirs"));
    ASSERT_EQ(chown(dir.file("theirs").c_str(), 65534, 65534), 0);
    Env e("ZAVO_R8_CACHE_DIR", dir.file("theirs").c_str());
    R8Cache c(true, true);
    EXPECT_TRUE(c.dir().empty());
  }
}

TEST(R8CacheGet, OversizeAndEmptyTensorsAreNeverCached) {
  TempDir dir;
  Env e("ZAVO_R8_CACHE_DIR", dir.path().c_str());
  R8Cache c(true, true);
  bool packed = false;
  auto pack = [&](void*) { packed = true; };
  static const uint8_t byte = 0;
  EXPECT_EQ(c.get(&byte, 0, 32, pack), nullptr);
  // The source really holds one byte, so the size must be refused before anything is read from it.
  EXPECT_EQ(c.get(&byte, R8Cache::kMaxTensorBytes + 1, 32, pack), nullptr);
  EXPECT_FALSE(packed);
  std::vector<uint8_t> src(300, 1);
  auto bytes = c.get(src.data(), src.size(), 32, [](void* d) { std::memset(d, 9, 300); });
  ASSERT_NE(bytes, nullptr);
  EXPECT_EQ(static_cast<const uint8_t*>(bytes.get())[299], 9);
  // 300 packed bytes plus 32 that the cache adds make 332.
  EXPECT_EQ(entries(dir.path()).at(R8Cache::file_name(src.data(), src.size(), 32)), 332u);
}

// Ten files hold 300 MiB. Dropping the two oldest leaves 240, while dropping one would leave 270,
// so the cap lies between those two. Files whose names do not fit the pattern must survive, even
// with an .r8 ending.
TEST(R8CacheTrim, OldestFirstDownToTheCap) {
  TempDir dir;
  const uintmax_t mib = 1 << 20;
  std::vector<std::string> names;
  for (int i = 0; i < 10; ++i) {  // 10 x 30 MiB, sparse
    std::string name = std::string(64, "0123456789"[i]) + "-64.r8";
    names.push_back(name);
    std::ofstream(dir.file(name)).close();
    fs::resize_file(dir.file(name), 30 * mib);
    // Sets access and modification times a second apart, so file 0 is the oldest whatever the
    // speed of the loop.
    struct timespec t[2] = {{1000 + i, 0}, {1000 + i, 0}};
    utimensat(AT_FDCWD, dir.file(name).c_str(), t, 0);
  }
  std::ofstream(dir.file("notes.r8")) << "x";
  std::ofstream(dir.file(".tmp.abcdef")) << "x";
  Env e("ZAVO_R8_CACHE_DIR", dir.path().c_str());
  R8Cache c(true, true);
  auto left = entries(dir.path());
  EXPECT_TRUE(left.count("notes.r8"));
  EXPECT_TRUE(left.count(".tmp.abcdef"));
  EXPECT_FALSE(left.count(names[0]));
  EXPECT_FALSE(left.count(names[1]));
  for (int i = 2; i < 10; ++i) EXPECT_TRUE(left.count(names[i])) << i;
}

class R8ModelCache : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    g_repacked = new std::set<std::string>();
    // The log hook is a plain function pointer and the lambda can capture nothing, which is why
    // the set of names is a global.
    llama_log_set([](ggml_log_level, const char* text, void*) {
      std::cmatch m;
      if (std::regex_search(text, m, std::regex("repack tensor (\\S+) with zavo_q8_r8"))) g_repacked->insert(m[1]);
    }, nullptr);
  }
  static void TearDownTestSuite() { testing::quiet_llama(); }
  TempDir dir;
};

// Released source pages of a file mapping read back from the file; memory that is not a
// read-only file mapping (a heap buffer, a writable mapping) keeps its bytes.
TEST(R8CacheRelease, OnlyReadOnlyFileMappingsAreDropped) {
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  const size_t n = page * 4;
  std::vector<uint8_t> pattern(n);
  for (size_t i = 0; i < n; ++i) pattern[i] = static_cast<uint8_t>(i * 7 + 3);
  TempDir dir;
  const std::string path = dir.file("r8-release.bin");
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(pattern.data()), n);
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  void* ro = mmap(nullptr, n, PROT_READ, MAP_SHARED, fd, 0);
  void* rw = mmap(nullptr, n, PROT_READ | PROT_WRITE, MAP_PRIVATE, fd, 0);
  // A mapping stays valid after its descriptor is closed.
  close(fd);
  ASSERT_NE(ro, MAP_FAILED);
  ASSERT_NE(rw, MAP_FAILED);
  // Writing to the private mapping makes its pages differ from the file. If they were dropped, the
  // file's pattern would come back and the last comparison would fail.
  std::memset(rw, 0x5a, n);
  void* anon = mmap(nullptr, n, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(anon, MAP_FAILED);
  // Anonymous pages have no file behind them; once dropped they would read as zeros instead of the
  // pattern.
  std::memcpy(anon, pattern.data(), n);
  std::vector<uint8_t> heap = pattern;
  {
    R8Cache releasing(true, true);
    R8Cache::release_source(ro, n);
    R8Cache::release_source(rw, n);
    R8Cache::release_source(anon, n);
    R8Cache::release_source(heap.data(), n);
  }
  EXPECT_EQ(std::memcmp(ro, pattern.data(), n), 0);
  EXPECT_EQ(std::memcmp(anon, pattern.data(), n), 0);
  EXPECT_EQ(heap, pattern);
  const std::vector<uint8_t> written(n, 0x5a);
  EXPECT_EQ(std::memcmp(rw, written.data(), n), 0);
  munmap(ro, n);
  munmap(rw, n);
  munmap(anon, n);
}

TEST_F(R8ModelCache, EntriesAreWrittenMappedAndRepaired) {
  gen::Shape shape;
  shape.variant = "gate";  // its 2-row gate matrices are not repacked
  ModelOptions o = testing::make_model(dir, shape, "m");
  o.repack = true;
  const std::string cache = dir.file("cache");
  Env e("ZAVO_R8_CACHE_DIR", cache.c_str());
  const std::vector<int32_t> tokens = {2, 4, 6, 8};

  g_repacked->clear();
  auto first = load_logits(o, tokens);
  EXPECT_TRUE(g_repacked->count("blk.0.ffn_up.weight"));
  EXPECT_TRUE(g_repacked->count("blk.1.attn_qkv.weight"));
  EXPECT_TRUE(g_repacked->count("output.weight"));
  EXPECT_FALSE(g_repacked->count("blk.0.attn_gate.weight"));

  auto files = entries(cache);
  // One file per repacked tensor.
  ASSERT_EQ(files.size(), g_repacked->size());
  const std::regex name("[0-9a-f]{64}-(\\d+)\\.r8");
  for (auto& [f, size] : files) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(f, m, name)) << f;
    const uintmax_t k = std::stoul(m[1]);
    // The name carries the row length k. Without the 32 extra bytes, the size must be whole groups
    // of eight rows: for k = 64 a group is 2 x 34 x 8 = 544 bytes.
    EXPECT_EQ((size - 32) % (k / 32 * 34 * 8), 0u) << f;
  }
  std::map<std::string, fs::file_time_type> stamps;
  for (auto& [f, size] : files) stamps[f] = fs::last_write_time(cache + "/" + f);

  auto second = load_logits(o, tokens);  // maps what the first load wrote
  EXPECT_EQ(first, second);
  // Unchanged times show that the second load used the files without writing them again.
  for (auto& [f, t] : stamps) EXPECT_EQ(fs::last_write_time(cache + "/" + f), t) << f;

  // one file truncated by a byte, another with one byte changed: both are rejected and rewritten
  auto it = files.begin();
  const std::string shortened = cache + "/" + it->first;
  const uintmax_t full = it->second;
  fs::resize_file(shortened, full - 1);
  ++it;
  const std::string flipped = cache + "/" + it->first;
  {
    std::fstream f(flipped, std::ios::in | std::ios::out | std::ios::binary);
    f.seekg(17);
    char c = 0;
    f.read(&c, 1);
    c ^= 0x10;
    // A file stream needs a seek between reading and writing, and the read also moved the position
    // past the byte to replace.
    f.seekp(17);
    f.write(&c, 1);
  }
  auto third = load_logits(o, tokens);
  EXPECT_EQ(first, third);
  EXPECT_EQ(fs::file_size(shortened), full);
  R8Cache check(true, true);
  // A non-null result means the changed file was replaced by one that passes the cache's own
  // check; the equal size alone would not show that.
  EXPECT_NE(check.read_file(it->first, it->second - 32), nullptr);
}

}  // namespace
}  // namespace zavo

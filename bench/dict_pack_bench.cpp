// The settings program's pack check (streamed SHA-256, listing, unpacking, the walk that
// refuses links) on a generated 200 MB archive, and the checked unpack of 65,535 tiny entries,
// each against plain `unzip -q` of the same archive; and the bytes the checked unpack of the
// tiny entries reads, against the archive's size; and the peak memory of unpacking a pack whose
// xz entry declares a 3 GiB dictionary, against the same stream declaring its own and against the
// text deflated. One run each.
#include <malloc.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>

#include "bench/proc_status.h"
#include "bench/time_reporter.h"
#include "settings/dicts/dict_transfer.h"
#include "settings/tests/support.h"

namespace fs = std::filesystem;
using namespace zavo::settings::dicts;

namespace {

// At least `bytes` of dictionary-like lines.
std::string dictionaryLines(std::mt19937& rng, size_t bytes) {
  const char* syllables[] = {"a", "ba", "ma", "ni", "hao", "zhong", "guo", "shi", "jie"};
  std::string out;
  while (out.size() < bytes)
    out += "词条\t" + std::string(syllables[rng() % 9]) + " " + syllables[rng() % 9] + "\t" +
           std::to_string(rng() % 1000) + "\n";
  return out;
}

struct Pack {
  fs::path root, archive;
  Pack() {
    root = fs::temp_directory_path() / ("zavo-pack-bench-" + std::to_string(::getpid()));
    fs::create_directories(root / "src" / "cn_dicts_ice");
    // 50 tables of 4 MB of dictionary-like lines, stored uncompressed: 200 MB.
    std::mt19937 rng(11);
    std::string block = dictionaryLines(rng, 4 * 1000 * 1000);
    for (int i = 0; i < 50; ++i) {
      std::ofstream(root / "src" / "cn_dicts_ice" / ("t" + std::to_string(i) + ".dict.yaml"),
                    std::ios::binary)
          << block;
      std::shuffle(block.begin(), block.begin() + 4096, rng);
    }
    archive = root / "pack.zip";
    std::string cmd = "cd '" + (root / "src").string() + "' && zip -q -0 -r '" + archive.string() + "' cn_dicts_ice";
    if (std::system(cmd.c_str()) != 0) std::abort();
    fs::remove_all(root / "src");
  }
  ~Pack() { fs::remove_all(root); }
};

Pack& pack() {
  static Pack p;
  return p;
}

// 65,535 entries of a few bytes each (a pack of about 9 MB).
struct TinyPack {
  fs::path root, archive;
  TinyPack() {
    root = fs::temp_directory_path() / ("zavo-tiny-bench-" + std::to_string(::getpid()));
    fs::create_directories(root);
    archive = root / "tiny.zip";
    // Written by Python's zipfile: zip itself would need 65,535 files on disk first.
    std::string script = "import zipfile,sys\nz=zipfile.ZipFile(sys.argv[1],'w')\n"
                         "for i in range(65535):\n"
                         " e=zipfile.ZipInfo('cn_dicts/%05d.txt' % i); e.external_attr=0o100644<<16\n"
                         " z.writestr(e, str(i))\nz.close()\n";
    std::ofstream(root / "make.py") << script;
    std::string cmd = "python3 '" + (root / "make.py").string() + "' '" + archive.string() + "'";
    if (std::system(cmd.c_str()) != 0) std::abort();
  }
  ~TinyPack() { fs::remove_all(root); }
};

TinyPack& tiny() {
  static TinyPack p;
  return p;
}

// Times `unpack` of `archive` into a fresh folder under `root`, removed outside the timing.
void timeUnpack(benchmark::State& state, const fs::path& root, const fs::path& archive,
                const std::function<bool(const fs::path&, const fs::path&, std::string*)>& unpack) {
  for (auto _ : state) {
    fs::path out = root / "out";
    std::string why;
    if (!unpack(archive, out, &why)) state.SkipWithError(why.c_str());
    state.PauseTiming();
    fs::remove_all(out);
    state.ResumeTiming();
  }
}

bool checked(const fs::path& archive, const fs::path& out, std::string* why) {
  int64_t size = 0;
  return sha256File(archive, &size) && safeUnzip(archive, out, why);
}

bool plain(const fs::path& archive, const fs::path& out, std::string* why) {
  *why = "unzip failed";
  return runTool({"/usr/bin/unzip", "-q", archive.string(), "-d", out.string()}, nullptr) == 0;
}

void BM_CheckedUnpack(benchmark::State& state) {
  timeUnpack(state, pack().root, pack().archive, checked);
  state.SetBytesProcessed(static_cast<int64_t>(fs::file_size(pack().archive)));
}

void BM_PlainUnzip(benchmark::State& state) {
  timeUnpack(state, pack().root, pack().archive, plain);
  state.SetBytesProcessed(static_cast<int64_t>(fs::file_size(pack().archive)));
}

void BM_TinyEntriesCheckedUnpack(benchmark::State& state) {
  timeUnpack(state, tiny().root, tiny().archive, checked);
  state.SetItemsProcessed(65535);
}

// What this process has read so far, every read and pread counted ("rchar" of /proc/self/io).
int64_t bytesRead() {
  std::ifstream in("/proc/self/io");
  for (std::string line; std::getline(in, line);)
    if (line.rfind("rchar:", 0) == 0) return std::atoll(line.c_str() + 6);
  return -1;
}

double tinyReadPerSize = 0;

// The unpack alone (no digest first): its listing and its unpacking should read the archive once.
void BM_TinyEntriesBytesRead(benchmark::State& state) {
  const double size = double(fs::file_size(tiny().archive));
  for (auto _ : state) {
    const fs::path out = tiny().root / "out";
    std::string why;
    const int64_t before = bytesRead();
    if (!safeUnzip(tiny().archive, out, &why)) state.SkipWithError(why.c_str());
    const int64_t read = bytesRead() - before;
    tinyReadPerSize = before < 0 ? 0 : double(read) / size;
    state.counters["bytes_read_per_size"] = tinyReadPerSize;
    state.PauseTiming();
    fs::remove_all(out);
    state.ResumeTiming();
  }
}

void BM_TinyEntriesPlainUnzip(benchmark::State& state) {
  timeUnpack(state, tiny().root, tiny().archive, plain);
  state.SetItemsProcessed(65535);
}

// The most this process held while `run` ran (MB), the high-water mark reset first.
double peakMB(const std::function<void()>& run) {
  malloc_trim(0);
  std::ofstream("/proc/self/clear_refs") << "5";
  run();
  return double(status_kib("VmHWM:")) / 1024.0;
}

// About 6 MB of dictionary text in one entry: deflated, in xz as made, and in xz declaring a
// dictionary of 3 GiB (LZMA2's property 39) for it.
void BM_DeclaredDictionaryPeakMemory(benchmark::State& state) {
  const fs::path root = fs::temp_directory_path() / ("zavo-xz-bench-" + std::to_string(::getpid()));
  fs::create_directories(root);
  std::mt19937 rng(5);
  std::string text = dictionaryLines(rng, 6 * 1000 * 1000);
  const std::string name = "cn_dicts/a.dict.yaml";
  const auto pack = [&](const char* file, int method, const std::string& packed) {
    zavo::settings::test::ZipRecord record{name, text, "", ""};
    record.localMethod = record.centralMethod = method;
    if (method != 8) record.packed = packed;
    else record.deflated = true;
    std::ofstream(root / file, std::ios::binary) << zavo::settings::test::storedZip({record});
    return root / file;
  };
  const std::pair<const char*, fs::path> packs[] = {
      {"deflated", pack("deflated.zip", 8, "")},
      {"xz, its own dictionary", pack("honest.zip", 95, zavo::settings::test::packedBy(95, text))},
      {"xz, declaring 3 GiB", pack("declaring.zip", 95, zavo::settings::test::xzDeclaring(text, 39))},
  };
  text = std::string();
  malloc_trim(0);
  std::printf("resident memory before the unpacks: %.1f MB\n", double(status_kib("VmRSS:")) / 1024.0);
  for (auto _ : state) {
    for (const auto& [what, archive] : packs) {
      std::string why;
      bool unpacked = false;
      const double peak = peakMB([&] { unpacked = safeUnzip(archive, root / "out", &why); });
      std::printf("peak resident memory, %s (%.1f MB pack): %.1f MB, %s\n", what,
                  double(fs::file_size(archive)) / 1e6, peak, unpacked ? "unpacked" : why.c_str());
      state.counters[std::string("peak_MB ") + what] = peak;
      fs::remove_all(root / "out");
    }
  }
  fs::remove_all(root);
}

BENCHMARK(BM_PlainUnzip)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CheckedUnpack)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TinyEntriesPlainUnzip)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TinyEntriesCheckedUnpack)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TinyEntriesBytesRead)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DeclaredDictionaryPeakMemory)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  pack();
  tiny();
  zavo::bench::TimeReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double plain = reporter.time("BM_PlainUnzip"), checked = reporter.time("BM_CheckedUnpack");
  if (plain > 0 && checked > 0) std::printf("checked unpack / plain unzip: %.2f\n", checked / plain);
  const double tinyPlain = reporter.time("BM_TinyEntriesPlainUnzip");
  const double tinyChecked = reporter.time("BM_TinyEntriesCheckedUnpack");
  if (tinyPlain > 0 && tinyChecked > 0)
    std::printf("65,535 tiny entries, checked unpack / plain unzip: %.2f\n", tinyChecked / tinyPlain);
  if (tinyReadPerSize > 0)
    std::printf("65,535 tiny entries, bytes read by the checked unpack / archive size: %.3f (at most 1.1)\n",
                tinyReadPerSize);
  benchmark::Shutdown();
  return 0;
}

// zavo-picture-guard MEMORY_BYTES CPU_SECONDS: reads and draws pictures from outside the
// program. Requests come on standard input and answers leave on standard output (one socket);
// Qt's image readers and fonts are loaded first, then the process gives up opening files (but
// for reading the system's font files, where the kernel can hold it to them), starting
// programs and making sockets, and caps its address space. Each picture gets
// CPU_SECONDS of processor time; past it, or past the memory, the guard ends, which its caller
// takes as a refusal.
#include <errno.h>
#include <fcntl.h>
#include <fontconfig/fontconfig.h>
#include <signal.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <malloc.h>
#include <stddef.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <linux/audit.h>

#include <QBuffer>
#include <QFont>
#include <QGuiApplication>
#include <QImageReader>
#include <QImageWriter>
#include <QPainter>
#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "platform/ui/guard_protocol.h"
#include "platform/ui/image_inplace.h"

namespace ui = zavo::ui;
namespace guard = zavo::ui::guard;

namespace {

// Processor seconds for the start, and for the guard's whole life.
constexpr int kStartSeconds = 120;
constexpr int kTotalSeconds = 600;

// Every reader Qt has, each made once (its plugin loaded), and the fonts an SVG's text asks for
// most drawn once (their files opened): nothing of them is opened later.
void preload() {
  for (const QByteArray& format : QImageWriter::supportedImageFormats()) {
    QByteArray bytes;
    QBuffer out(&bytes);
    out.open(QIODevice::WriteOnly);
    QImage tiny(2, 2, QImage::Format_ARGB32);
    tiny.fill(Qt::red);
    if (QImageWriter(&out, format).write(tiny)) (void)ui::inplace::decodeStill(bytes.toStdString(), 2);
  }
  for (const QByteArray& format : QImageReader::supportedImageFormats()) {
    QByteArray none;
    QBuffer in(&none);
    in.open(QIODevice::ReadOnly);
    (void)QImageReader(&in, format).canRead();
  }
  std::string svg =
      "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"64\" height=\"64\"><linearGradient id=\"g\">"
      "<stop offset=\"0\" stop-color=\"#000\"/><stop offset=\"1\" stop-color=\"#fff\"/></linearGradient>"
      "<rect width=\"64\" height=\"64\" fill=\"url(#g)\"/>";
  for (const char* family : {"sans-serif", "serif", "monospace"})
    svg += std::string("<text y=\"20\" font-family=\"") + family + "\" font-weight=\"bold\">Ag 汉字 ひら</text>"
           "<text y=\"40\" font-family=\"" + family + "\" font-style=\"italic\">Ag 汉字</text>"
           "<text y=\"60\" font-family=\"" + family + "\">Ag 汉字 한글 Ω</text>";
  (void)ui::inplace::decodeStill(svg + "</svg>", 64);
  QImage canvas(64, 64, QImage::Format_ARGB32_Premultiplied);
  QPainter painter(&canvas);
  painter.setFont(QFont());
  painter.drawText(2, 30, QStringLiteral("Ag 汉字"));
}

uint64_t addressSpaceNow() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmSize:", 0) == 0) return std::stoull(line.substr(7)) * 1024;
  return 0;
}

// What the guard may read once its filters are set, as fontconfig knows it once Qt has set it
// up: each font file where it really lies (a link gives that file, not the folder it lies in),
// and fontconfig's own cache files (not links to files); the font and cache folders may be
// listed, their other files not read.
struct Readable {
  std::set<std::string> folders, files;
};

// A cache file as fontconfig names it: a font folder's hash (its path's MD5, or the UUID it
// keeps), the machine's word ("le64"), and fontconfig's cache suffix.
bool fontconfigCache(const std::string& name) {
  const std::string suffix = FC_CACHE_SUFFIX;
  if (name.size() <= suffix.size() || !name.ends_with(suffix)) return false;
  const std::string stem = name.substr(0, name.size() - suffix.size());
  const size_t dash = stem.rfind('-');
  if (dash == std::string::npos || dash + 1 == stem.size()) return false;
  const std::string hash = stem.substr(0, dash), word = stem.substr(dash + 1);
  const bool uuid = hash.size() == 36;
  if (hash.size() != 32 && !uuid) return false;
  for (size_t i = 0; i < hash.size(); ++i) {
    const bool dashed = uuid && (i == 8 || i == 13 || i == 18 || i == 23);
    if (dashed ? hash[i] != '-' : !std::isxdigit(uint8_t(hash[i])) || std::isupper(uint8_t(hash[i]))) return false;
  }
  return std::all_of(word.begin(), word.end(), [](char c) { return std::islower(uint8_t(c)) || std::isdigit(uint8_t(c)); });
}

Readable fontFiles() {
  Readable out;
  auto real = [](const std::filesystem::path& path) {
    std::error_code ec;
    std::filesystem::path to = std::filesystem::canonical(path, ec);
    return ec ? std::string() : to.string();
  };
  FcConfig* config = FcConfigGetCurrent();
  if (!config) return out;
  // The font and cache folders, and in the cache folders their caches.
  const auto add = [&](FcStrList* list, bool caches) {
    if (!list) return;
    while (FcChar8* dir = FcStrListNext(list)) {
      const std::string folder = real(reinterpret_cast<const char*>(dir));
      if (folder.empty()) continue;
      out.folders.insert(folder);
      if (!caches) continue;
      std::error_code ec;
      for (const auto& entry : std::filesystem::directory_iterator(folder, ec))
        if (fontconfigCache(entry.path().filename().string()) &&
            entry.symlink_status(ec).type() == std::filesystem::file_type::regular)
          if (std::string file = real(entry.path()); !file.empty()) out.files.insert(file);
    }
    FcStrListDone(list);
  };
  add(FcConfigGetFontDirs(config), false);
  add(FcConfigGetCacheDirs(config), true);
  FcPattern* all = FcPatternCreate();
  FcObjectSet* file = FcObjectSetBuild(FC_FILE, nullptr);
  if (FcFontSet* fonts = all && file ? FcFontList(config, all, file) : nullptr) {
    for (int i = 0; i < fonts->nfont; ++i) {
      FcChar8* path = nullptr;
      if (FcPatternGetString(fonts->fonts[i], FC_FILE, 0, &path) == FcResultMatch)
        if (std::string font = real(reinterpret_cast<const char*>(path)); !font.empty()) out.files.insert(font);
    }
    FcFontSetDestroy(fonts);
  }
  if (file) FcObjectSetDestroy(file);
  if (all) FcPatternDestroy(all);
  return out;
}

// Landlock: no file of any kind may be opened, made or run, but the `readable` files read and
// its folders listed; no TCP port bound or reached, and no abstract socket or signal leaves the
// process. False where the kernel has none (or it could not be set): the filter below then
// refuses every open on its own.
bool landlock(const Readable& readable) {
#ifdef SYS_landlock_create_ruleset
  const long abi = syscall(SYS_landlock_create_ruleset, nullptr, 0, 1 /* LANDLOCK_CREATE_RULESET_VERSION */);
  if (abi < 1) return false;
  struct {
    uint64_t fs, net, scoped;
  } attr{};
  attr.fs = (1ull << 13) - 1;           // execute, read, write, make and remove of every kind
  if (abi >= 2) attr.fs |= 1ull << 13;  // refer
  if (abi >= 3) attr.fs |= 1ull << 14;  // truncate
  if (abi >= 5) attr.fs |= 1ull << 15;  // ioctl on devices
  size_t size = sizeof attr.fs;
  if (abi >= 4) attr.net = 3, size += sizeof attr.net;
  if (abi >= 6) attr.scoped = 3, size += sizeof attr.scoped;
  const long ruleset = syscall(SYS_landlock_create_ruleset, &attr, size, 0);
  if (ruleset < 0) return false;
  struct __attribute__((packed)) {
    uint64_t allowed;
    int32_t parent;
  } beneath{};
  auto allow = [&](const std::string& path, uint64_t rights, int kind) {
    beneath.allowed = rights;
    beneath.parent = open(path.c_str(), O_PATH | O_CLOEXEC | O_NOFOLLOW | kind);
    if (beneath.parent < 0) return;
    syscall(SYS_landlock_add_rule, ruleset, 1 /* LANDLOCK_RULE_PATH_BENEATH */, &beneath, 0);
    close(beneath.parent);
  };
  for (const std::string& folder : readable.folders) allow(folder, 1ull << 3 /* read a folder */, O_DIRECTORY);
  for (const std::string& file : readable.files) allow(file, 1ull << 2 /* read a file */, 0);
  const bool held = syscall(SYS_landlock_restrict_self, ruleset, 0) == 0;
  close(int(ruleset));
  return held;
#else
  (void)readable;
  return false;
#endif
}

#if defined(__x86_64__)
constexpr uint32_t kArch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr uint32_t kArch = AUDIT_ARCH_AARCH64;
#endif

// A seccomp filter over every thread: the calls that open, make or run a file, or reach
// outside by a socket, fail with EACCES (a reader that tries carries on without it). With
// `readOnlyOpens` (Landlock holds the paths) a file may still be opened to be read.
bool seccomp(bool readOnlyOpens) {
#if !defined(__x86_64__) && !defined(__aarch64__)
  return false;  // no filter written for this machine: the guard refuses to start
#else
  const std::vector<long> denied = {
#ifdef SYS_open
      SYS_open, SYS_creat, SYS_mknod, SYS_link, SYS_symlink, SYS_rename, SYS_mkdir, SYS_unlink, SYS_rmdir,
#endif
      SYS_openat, 437 /* openat2 */, SYS_open_by_handle_at, SYS_name_to_handle_at, SYS_execve, SYS_execveat,
      SYS_socket, SYS_connect, SYS_bind, SYS_mknodat, SYS_linkat, SYS_symlinkat, SYS_renameat, SYS_renameat2,
      SYS_mkdirat, SYS_unlinkat, SYS_truncate, SYS_inotify_add_watch, SYS_fanotify_init, SYS_ptrace,
      SYS_process_vm_readv, SYS_process_vm_writev, 425 /* io_uring_setup */, SYS_chdir,
  };
  std::vector<sock_filter> f;
  f.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)));
  f.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kArch, 1, 0));
  f.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS));
  f.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)));
#if defined(__x86_64__)
  // The x32 numbers name the same calls.
  f.push_back(BPF_JUMP(BPF_JMP | BPF_JGE | BPF_K, 0x40000000, 0, 1));
  f.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EACCES));
#endif
  if (readOnlyOpens) {
    // No writing, making, truncating or appending, and no path handle (Landlock does not hold those).
    constexpr uint32_t kNotReading = O_WRONLY | O_RDWR | O_CREAT | O_TRUNC | O_APPEND | O_PATH;
    const std::pair<long, uint32_t> opens[] = {
        {SYS_openat, offsetof(seccomp_data, args[2])},
#ifdef SYS_open
        {SYS_open, offsetof(seccomp_data, args[1])},
#endif
    };
    for (const auto& [nr, flags] : opens) {
      f.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, uint32_t(nr), 0, 4));
      f.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, flags));  // the low half: the flags are an int
      f.push_back(BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, kNotReading, 0, 1));
      f.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EACCES));
      f.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
    }
  }
  for (long nr : denied) {
    f.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, uint32_t(nr), 0, 1));
    f.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EACCES));
  }
  f.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
  sock_fprog prog{uint16_t(f.size()), f.data()};
  return syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, SECCOMP_FILTER_FLAG_TSYNC, &prog) == 0;
#endif
}

bool readAll(char* out, size_t size) {
  size_t done = 0;
  while (done < size) {
    const ssize_t n = read(0, out + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += size_t(n);
  }
  return true;
}

bool writeAll(const std::string& data) {
  size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = write(1, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += size_t(n);
  }
  return true;
}

// This picture's share of processor time: the soft limit moves on, the hard one stays.
void cpuFor(int seconds) {
  rusage use{};
  getrusage(RUSAGE_SELF, &use);
  rlimit cpu{};
  getrlimit(RLIMIT_CPU, &cpu);
  // Whole seconds used, rounded up, and this picture's share on top.
  cpu.rlim_cur = rlim_t(use.ru_utime.tv_sec + use.ru_stime.tv_sec + 1 + seconds);
  if (cpu.rlim_cur >= cpu.rlim_max) std::_Exit(4);  // a long batch: the caller starts another
  setrlimit(RLIMIT_CPU, &cpu);
}

std::string answer(const guard::Request& request, const std::string& bytes) {
  switch (request.op) {
    case guard::Op::frames: {
      auto frames = ui::inplace::decodeImageFrames(bytes, request.param, request.limits);
      return guard::framesAnswer(frames ? &*frames : nullptr);
    }
    case guard::Op::still: {
      QImage still = ui::inplace::decodeStill(bytes, request.param, request.limits);
      ui::ImageFrames frames;
      if (!still.isNull()) {
        frames.frames.push_back(std::make_shared<const QImage>(std::move(still)));
        frames.delays.push_back(-1);
      }
      return guard::framesAnswer(&frames);
    }
    case guard::Op::count:
      return guard::countAnswer(ui::inplace::frameCount(bytes, request.limits));
    case guard::Op::probe:
      return guard::probeAnswer(ui::inplace::probe(bytes));
    case guard::Op::check:
      return guard::countAnswer(ui::inplace::framesDecode(bytes, request.param, request.limits) ? 1 : 0);
  }
  return {};
}

}  // namespace

int main(int argc, char** argv) {
  // The guard ends with its caller. The caller made the socket it reads from, so a parent other
  // than that maker is a caller already gone before the signal was set.
  ucred maker{};
  socklen_t makerSize = sizeof maker;
  if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getsockopt(0, SOL_SOCKET, SO_PEERCRED, &maker, &makerSize) != 0 ||
      getppid() != maker.pid)
    return 3;
  if (argc != 3) return 2;
  const uint64_t memory = std::strtoull(argv[1], nullptr, 10);
  const int cpuSeconds = std::atoi(argv[2]);
  if (memory == 0 || cpuSeconds <= 0) return 2;
  // The start (Qt, fontconfig building its caches afresh for a large collection of fonts, the
  // font list, the filters) has a limit of its own; each picture then gets its share on top of
  // what the start used.
  rlimit cpu{rlim_t(kStartSeconds), rlim_t(kTotalSeconds)};
  if (setrlimit(RLIMIT_CPU, &cpu) != 0) return 3;
  QGuiApplication app(argc, argv);
  preload();
  malloc_trim(0);
  const uint64_t base = addressSpaceNow();
  if (base == 0) return 3;
  if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return 3;
  const Readable fonts = fontFiles();
  const bool held = landlock(fonts);
  if (!seccomp(held && !fonts.files.empty())) return 3;
  rlimit as{};
  if (getrlimit(RLIMIT_AS, &as) != 0) return 3;
  as.rlim_cur = as.rlim_max = std::min<rlim_t>(as.rlim_max, rlim_t(base + memory));  // never above one inherited
  if (setrlimit(RLIMIT_AS, &as) != 0) return 3;
  if (!writeAll(std::string(reinterpret_cast<const char*>(&guard::kReady), sizeof guard::kReady))) return 5;
  std::string head(guard::kHeaderBytes, '\0');
  while (readAll(head.data(), head.size())) {
    auto request = guard::readHeader(head);
    if (!request) return 5;
    std::string bytes(size_t(request->length), '\0');
    if (!readAll(bytes.data(), bytes.size())) return 5;
    cpuFor(cpuSeconds);
    const std::string out = answer(*request, bytes);
    bytes = std::string();
    if (!writeAll(guard::answerHeader(request->number, out.size())) || !writeAll(out)) return 5;
  }
  return 0;
}

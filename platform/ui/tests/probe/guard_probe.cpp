// Loaded into the picture guard by a test (LD_PRELOAD): as the guard reads its first request,
// shut in by then, tries from inside what a picture that took it over would, and writes what
// came of each try to the file ZAVO_GUARD_PROBE_OUT names (opened at the start, when it could).
#include <arpa/inet.h>
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

int out = -1;
bool tried = false;

__attribute__((constructor)) void openReport() {
  if (const char* path = std::getenv("ZAVO_GUARD_PROBE_OUT")) out = ::open(path, O_WRONLY | O_APPEND | O_CLOEXEC);
}

int errorOf(int rc) { return rc == 0 ? 0 : errno; }

void tryFromInside() {
  tried = true;
  const int signal = errorOf(kill(getppid(), 0));
  int bind = -1;
  const int s = socket(AF_INET, SOCK_STREAM, 0);
  if (s < 0) {
    bind = errno;
  } else {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind = errorOf(::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a));
    close(s);
  }
  char line[64];
  const int n = std::snprintf(line, sizeof line, "signal=%d bind=%d\n", signal, bind);
  if (out >= 0) (void)!write(out, line, size_t(n));
}

}  // namespace

extern "C" __attribute__((visibility("default"))) ssize_t read(int fd, void* buffer, size_t size) {
  using Read = ssize_t (*)(int, void*, size_t);
  static const Read real = reinterpret_cast<Read>(dlsym(RTLD_NEXT, "read"));
  // The guard's own thread: the one its limits were set on.
  if (!tried && fd == 0 && syscall(SYS_gettid) == getpid()) tryFromInside();
  return real(fd, buffer, size);
}

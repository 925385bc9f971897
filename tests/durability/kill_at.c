/* Preloaded into a process under test: counts the file operations it makes under one folder and
 * kills it with SIGKILL at the chosen one, as an out-of-memory killer or a crash would.
 *
 *   ZAVO_KILL_DIR    the folder (absolute); operations on paths below it, and on descriptors
 *                    opened below it, count
 *   ZAVO_KILL_MATCH  when set, only paths holding this text count (and descriptors of them), and
 *                    the flushes of folders below ZAVO_KILL_DIR
 *   ZAVO_KILL_FOLDERS "0": with ZAVO_KILL_MATCH, the flushes of folders do not count either
 *   ZAVO_KILL_AT     the operation to die at, from 1; 0 or unset only counts
 *   ZAVO_KILL_AFTER  "1": die just after the operation, otherwise just before it
 *   ZAVO_KILL_STOP   "1": stop there (SIGSTOP) instead of dying, holding what the process holds,
 *                    until it is continued or killed
 *   ZAVO_STOP_CLOSE  stop (SIGSTOP) just after the first close of a descriptor whose path holds
 *                    this text, anywhere: a lock let go by its close is free while the process stands
 *   ZAVO_STOP_LOCK   stop (SIGSTOP) just after the first exclusive flock taken, anywhere, on a
 *                    descriptor whose path holds this text: the process stands holding that lock
 *   ZAVO_STOP_MADE   stop (SIGSTOP) just after the first open, anywhere, that made a new file (O_EXCL)
 *                    whose path holds this text: before anything else is done to it
 *   ZAVO_KILL_COUNT  a file that receives the number of operations counted, at a normal exit
 *   ZAVO_FAIL_FALLOCATE "1": reservations (posix_fallocate, fallocate) of descriptors that count
 *                    fail with ENOSPC, as on a disk whose room went to another writer
 *   ZAVO_FAIL_LOCK   "1": record locks (fcntl F_SETLK, F_SETLKW, F_OFD_SETLK) taken on descriptors
 *                    that count fail with ENOLCK, as on a network home whose lock service is down
 *   ZAVO_FAIL_FLOCK  "1": every flock taken on a descriptor that counts fails with ENOLCK, as on a
 *                    file system that has no locks at all (a FUSE mount answering so)
 *   ZAVO_FAIL_OPEN   "EACCES" or "EROFS": every counted open, fopen and change by path (rename,
 *                    unlink, mkdir, truncate, ...) fails with it, as in a folder the process
 *                    may not touch
 *   ZAVO_KILL_TRACE  a file that receives a line per write ("W path"), flush ("S path": fsync or
 *                    fdatasync, of a file or a folder) and rename ("R from to") counted, in order
 *
 * Counted: open, creat, fopen, fwrite, fflush, write, pwrite, writev, ftruncate, truncate, fsync, fdatasync,
 * rename, link, unlink, mkdir, rmdir, copy_file_range, sendfile, mkstemp. Reads are not counted.
 * An unnamed file (O_TMPFILE) given a name by linkat is traced as "L fd-path name". */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdarg.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>

#define MAX_FDS 65536

static char g_dir[PATH_MAX];
static char g_match[256];
static size_t g_dir_len;
static long g_at;
static int g_after;
static int g_stop;
static int g_folders = 1;
static atomic_long g_count;
static atomic_uchar g_watched[MAX_FDS];
static int g_ready;
static int g_trace = -1;
static int g_fail_fallocate;
static int g_fail_lock;
static int g_fail_flock;
static int g_fail_open;
static char g_stop_close[256];
static atomic_int g_stopped_close;
static char g_stop_lock[256];
static atomic_int g_stopped_lock;
static char g_stop_made[256];
static atomic_int g_stopped_made;

static void die(void) {
  if (g_stop) {
    /* Sent to this thread, not the process: a process-wide stop is taken by whichever thread the
     * kernel picks (often the main one, idle in its loop), and this one would run on to its next
     * operations until that thread is scheduled. This one now stops before it returns. */
    syscall(SYS_tgkill, syscall(SYS_getpid), syscall(SYS_gettid), SIGSTOP);
    return;
  }
  syscall(SYS_kill, syscall(SYS_getpid), SIGKILL);
  for (;;) pause();
}

__attribute__((constructor)) static void init(void) {
  const char* dir = getenv("ZAVO_KILL_DIR");
  const char* at = getenv("ZAVO_KILL_AT");
  const char* after = getenv("ZAVO_KILL_AFTER");
  if (dir && *dir && strlen(dir) < sizeof g_dir) {
    strcpy(g_dir, dir);
    g_dir_len = strlen(g_dir);
    while (g_dir_len > 1 && g_dir[g_dir_len - 1] == '/') g_dir[--g_dir_len] = '\0';
  }
  const char* match = getenv("ZAVO_KILL_MATCH");
  if (match && strlen(match) < sizeof g_match) strcpy(g_match, match);
  g_at = at ? atol(at) : 0;
  g_after = after && after[0] == '1';
  const char* stop = getenv("ZAVO_KILL_STOP");
  g_stop = stop && stop[0] == '1';
  const char* folders = getenv("ZAVO_KILL_FOLDERS");
  g_folders = !(folders && folders[0] == '0');
  const char* trace = getenv("ZAVO_KILL_TRACE");
  if (trace && *trace)
    g_trace = (int)syscall(SYS_openat, AT_FDCWD, trace, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  const char* fail = getenv("ZAVO_FAIL_FALLOCATE");
  g_fail_fallocate = fail && fail[0] == '1';
  const char* fail_lock = getenv("ZAVO_FAIL_LOCK");
  g_fail_lock = fail_lock && fail_lock[0] == '1';
  const char* fail_flock = getenv("ZAVO_FAIL_FLOCK");
  g_fail_flock = fail_flock && fail_flock[0] == '1';
  const char* fail_open = getenv("ZAVO_FAIL_OPEN");
  if (fail_open && strcmp(fail_open, "EACCES") == 0) g_fail_open = EACCES;
  if (fail_open && strcmp(fail_open, "EROFS") == 0) g_fail_open = EROFS;
  const char* stop_close = getenv("ZAVO_STOP_CLOSE");
  if (stop_close && strlen(stop_close) < sizeof g_stop_close) strcpy(g_stop_close, stop_close);
  const char* stop_made = getenv("ZAVO_STOP_MADE");
  if (stop_made && strlen(stop_made) < sizeof g_stop_made) strcpy(g_stop_made, stop_made);
  const char* stop_lock = getenv("ZAVO_STOP_LOCK");
  if (stop_lock && strlen(stop_lock) < sizeof g_stop_lock) strcpy(g_stop_lock, stop_lock);
  g_ready = 1;
}

__attribute__((destructor)) static void report(void) {
  const char* out = getenv("ZAVO_KILL_COUNT");
  if (!out || !*out) return;
  char text[32];
  int n = snprintf(text, sizeof text, "%ld\n", atomic_load(&g_count));
  int fd = (int)syscall(SYS_openat, AT_FDCWD, out, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return;
  if (syscall(SYS_write, fd, text, (size_t)n) < 0) {
  }
  syscall(SYS_close, fd);
}

/* The path is below the folder (and holds the matched text, with `match`); relative ones are
 * taken from the current folder or dirfd. */
static int below_matching(int dirfd, const char* path, int match) {
  if (!g_ready || !g_dir_len || !path) return 0;
  char full[PATH_MAX * 2];
  if (path[0] == '/') {
    snprintf(full, sizeof full, "%s", path);
  } else {
    char base[PATH_MAX];
    if (dirfd == AT_FDCWD) {
      if (!getcwd(base, sizeof base)) return 0;
    } else {
      char link[64];
      snprintf(link, sizeof link, "/proc/self/fd/%d", dirfd);
      ssize_t n = readlink(link, base, sizeof base - 1);
      if (n <= 0) return 0;
      base[n] = '\0';
    }
    snprintf(full, sizeof full, "%s/%s", base, path);
  }
  return strncmp(full, g_dir, g_dir_len) == 0 && (full[g_dir_len] == '/' || full[g_dir_len] == 0) &&
         (!match || !g_match[0] || strstr(full + g_dir_len, g_match));
}

static int below(int dirfd, const char* path) { return below_matching(dirfd, path, 1); }

/* The full path of a descriptor, or of a path taken from the current folder or dirfd. */
static void path_of_fd(int fd, char* out, size_t size) {
  char link[64];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  ssize_t n = readlink(link, out, size - 1);
  out[n > 0 ? n : 0] = '\0';
}

static void full_path(int dirfd, const char* path, char* out, size_t size) {
  if (path[0] == '/') {
    snprintf(out, size, "%s", path);
    return;
  }
  char base[PATH_MAX];
  if (dirfd == AT_FDCWD) {
    if (!getcwd(base, sizeof base)) base[0] = '\0';
  } else {
    path_of_fd(dirfd, base, sizeof base);
  }
  snprintf(out, size, "%s/%s", base, path);
}

/* One line of the trace, written whole. */
static void trace_line(char kind, const char* a, const char* b) {
  if (g_trace < 0) return;
  char line[PATH_MAX * 2 + 8];
  int n = b ? snprintf(line, sizeof line, "%c\t%s\t%s\n", kind, a, b)
            : snprintf(line, sizeof line, "%c\t%s\n", kind, a);
  if (n > 0 && (size_t)n < sizeof line && syscall(SYS_write, g_trace, line, (size_t)n) < 0) {
  }
}

static void trace_fd(char kind, int fd) {
  if (g_trace < 0) return;
  char path[PATH_MAX];
  path_of_fd(fd, path, sizeof path);
  trace_line(kind, path, NULL);
}

static void trace_rename(int fa, const char* a, int fb, const char* b) {
  if (g_trace < 0) return;
  char from[PATH_MAX], to[PATH_MAX];
  full_path(fa, a, from, sizeof from);
  full_path(fb, b, to, sizeof to);
  trace_line('R', from, to);
}

static void trace_link(int fa, const char* a, int fb, const char* b, int flags) {
  if (g_trace < 0) return;
  char from[PATH_MAX], to[PATH_MAX];
  if ((flags & AT_EMPTY_PATH) && a[0] == '\0') {
    path_of_fd(fa, from, sizeof from);
  } else {
    full_path(fa, a, from, sizeof from);
    if (strncmp(from, "/proc/self/fd/", 14) == 0) {
      char link[PATH_MAX];
      snprintf(link, sizeof link, "%s", from);
      ssize_t n = readlink(link, from, sizeof from - 1);
      from[n > 0 ? n : 0] = '\0';
    }
  }
  full_path(fb, b, to, sizeof to);
  trace_line('L', from, to);
}

static int watched(int fd) { return fd >= 0 && fd < MAX_FDS && atomic_load(&g_watched[fd]); }

static void watch(int fd, int on) {
  if (fd >= 0 && fd < MAX_FDS) atomic_store(&g_watched[fd], (unsigned char)on);
}

/* Counts one operation; dies when it is the chosen one and the kill comes before it. */
static long step(void) {
  long n = atomic_fetch_add(&g_count, 1) + 1;
  if (g_at > 0 && n == g_at && !g_after) die();
  return n;
}

static void done(long n) {
  if (g_at > 0 && n == g_at && g_after) die();
}

#define REAL(name) \
  static __typeof__(name)* real_##name; \
  if (!real_##name) real_##name = (__typeof__(name)*)dlsym(RTLD_NEXT, #name)

static int open_mode_needed(int flags) { return (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE; }

/* Whether an open that may create the file finds none there yet. */
static int absent(int dirfd, const char* path) {
  return g_trace >= 0 && faccessat(dirfd, path, F_OK, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT;
}

static void trace_created(int dirfd, const char* path) {
  char full[PATH_MAX];
  full_path(dirfd, path, full, sizeof full);
  trace_line('C', full, NULL);
}

static int do_openat(int dirfd, const char* path, int flags, mode_t mode, int via_at) {
  REAL(open);
  REAL(openat);
  const int counted = below(dirfd, path);
  /* A folder below, opened to flush what was renamed or made in it: its flush counts even when
   * its name does not hold the matched text. */
  const int folder = g_folders && !counted && g_match[0] && (flags & O_DIRECTORY) && below_matching(dirfd, path, 0);
  long n = counted ? step() : 0;
  const int creates = counted && (flags & O_CREAT) && (flags & O_TMPFILE) != O_TMPFILE &&
                      absent(dirfd, path);
  if (counted && g_fail_open) {
    done(n);
    errno = g_fail_open;
    return -1;
  }
  int fd = via_at ? real_openat(dirfd, path, flags, mode) : real_open(path, flags, mode);
  if (folder) watch(fd, 1);
  if (counted) {
    watch(fd, 1);
    if (fd >= 0 && creates) trace_created(dirfd, path);
    done(n);
  }
  if (fd >= 0 && g_stop_made[0] && (flags & O_CREAT) && (flags & O_EXCL) && path &&
      strstr(path, g_stop_made) && !atomic_exchange(&g_stopped_made, 1)) {
    int e = errno;
    syscall(SYS_tgkill, syscall(SYS_getpid), syscall(SYS_gettid), SIGSTOP);
    errno = e;
  }
  return fd;
}

int open(const char* path, int flags, ...) {
  mode_t mode = 0;
  if (open_mode_needed(flags)) {
    va_list ap;
    va_start(ap, flags);
    mode = va_arg(ap, mode_t);
    va_end(ap);
  }
  return do_openat(AT_FDCWD, path, flags, mode, 0);
}
int open64(const char* path, int flags, ...) __attribute__((alias("open")));

int openat(int dirfd, const char* path, int flags, ...) {
  mode_t mode = 0;
  if (open_mode_needed(flags)) {
    va_list ap;
    va_start(ap, flags);
    mode = va_arg(ap, mode_t);
    va_end(ap);
  }
  return do_openat(dirfd, path, flags, mode, 1);
}
int openat64(int dirfd, const char* path, int flags, ...) __attribute__((alias("openat")));

int creat(const char* path, mode_t mode) {
  return do_openat(AT_FDCWD, path, O_WRONLY | O_CREAT | O_TRUNC, mode, 0);
}
int creat64(const char* path, mode_t mode) __attribute__((alias("creat")));

#define MKSTEMP(name, params, args)       \
  int name params {                       \
    REAL(name);                           \
    const int counted = below(AT_FDCWD, t); \
    long k_ = counted ? step() : 0;       \
    int fd = real_##name args;            \
    if (counted) {                        \
      watch(fd, 1);                       \
      done(k_);                           \
    }                                     \
    return fd;                            \
  }
MKSTEMP(mkstemp, (char* t), (t))
MKSTEMP(mkstemp64, (char* t), (t))
MKSTEMP(mkostemp, (char* t, int fl), (t, fl))
MKSTEMP(mkostemp64, (char* t, int fl), (t, fl))
MKSTEMP(mkstemps, (char* t, int n), (t, n))
MKSTEMP(mkostemps, (char* t, int n, int fl), (t, n, fl))

FILE* fopen(const char* path, const char* how) {
  REAL(fopen);
  const int counted = below(AT_FDCWD, path);
  long n = counted ? step() : 0;
  const int creates = counted && how && (how[0] == 'w' || how[0] == 'a') && absent(AT_FDCWD, path);
  if (counted && g_fail_open) {
    done(n);
    errno = g_fail_open;
    return NULL;
  }
  FILE* f = real_fopen(path, how);
  if (counted) {
    if (f) watch(fileno(f), 1);
    if (f && creates) trace_created(AT_FDCWD, path);
    done(n);
  }
  return f;
}
FILE* fopen64(const char* path, const char* how) __attribute__((alias("fopen")));

int close(int fd) {
  REAL(close);
  watch(fd, 0);
  int stop = 0;
  if (g_stop_close[0] && fd >= 0 && !atomic_load(&g_stopped_close)) {
    char path[PATH_MAX];
    path_of_fd(fd, path, sizeof path);
    stop = strstr(path, g_stop_close) && !atomic_exchange(&g_stopped_close, 1);
  }
  int r = real_close(fd);
  if (stop) {
    int e = errno;
    syscall(SYS_tgkill, syscall(SYS_getpid), syscall(SYS_gettid), SIGSTOP);
    errno = e;
  }
  return r;
}

int fclose(FILE* f) {
  REAL(fclose);
  if (f) watch(fileno(f), 0);
  return real_fclose(f);
}

#define FD_OP(ret, name, params, args, fd, kind) \
  ret name params {                          \
    REAL(name);                              \
    if (!watched(fd)) return real_##name args; \
    long k_ = step();                        \
    ret r = real_##name args;                \
    int saved = errno;                       \
    if (kind) trace_fd(kind, fd);            \
    done(k_);                                \
    errno = saved;                           \
    return r;                                \
  }

FD_OP(size_t, fwrite, (const void* buf, size_t size, size_t n, FILE* f), (buf, size, n, f),
      fileno(f), 'W')
FD_OP(int, fflush, (FILE* f), (f), f ? fileno(f) : -1, 0)
FD_OP(ssize_t, write, (int fd, const void* buf, size_t len), (fd, buf, len), fd, 'W')
FD_OP(ssize_t, pwrite, (int fd, const void* buf, size_t len, off_t at), (fd, buf, len, at), fd, 'W')
FD_OP(ssize_t, pwrite64, (int fd, const void* buf, size_t len, off64_t at), (fd, buf, len, at), fd, 'W')
FD_OP(ssize_t, writev, (int fd, const struct iovec* v, int n), (fd, v, n), fd, 'W')
FD_OP(int, ftruncate, (int fd, off_t len), (fd, len), fd, 'W')
FD_OP(int, ftruncate64, (int fd, off64_t len), (fd, len), fd, 'W')
FD_OP(int, fsync, (int fd), (fd), fd, 'S')
FD_OP(int, fdatasync, (int fd), (fd), fd, 'S')
FD_OP(ssize_t, copy_file_range, (int in, loff_t* ip, int out, loff_t* op, size_t len, unsigned fl),
      (in, ip, out, op, len, fl), out, 'W')
FD_OP(ssize_t, sendfile, (int out, int in, off_t* at, size_t len), (out, in, at, len), out, 'W')
FD_OP(ssize_t, sendfile64, (int out, int in, off64_t* at, size_t len), (out, in, at, len), out, 'W')

#define PATH_OP(ret, name, params, args, test, then) \
  ret name params {                            \
    REAL(name);                                \
    if (!(test)) return real_##name args;      \
    long k_ = step();                          \
    if (g_fail_open) {                         \
      done(k_);                                \
      errno = g_fail_open;                     \
      return -1;                               \
    }                                          \
    ret r = real_##name args;                  \
    int saved = errno;                         \
    if (r == 0) then;                          \
    done(k_);                                  \
    errno = saved;                             \
    return r;                                  \
  }

PATH_OP(int, truncate, (const char* p, off_t len), (p, len), below(AT_FDCWD, p), (void)0)
PATH_OP(int, truncate64, (const char* p, off64_t len), (p, len), below(AT_FDCWD, p), (void)0)
PATH_OP(int, rename, (const char* a, const char* b), (a, b),
        below(AT_FDCWD, a) || below(AT_FDCWD, b), trace_rename(AT_FDCWD, a, AT_FDCWD, b))
PATH_OP(int, renameat, (int fa, const char* a, int fb, const char* b), (fa, a, fb, b),
        below(fa, a) || below(fb, b), trace_rename(fa, a, fb, b))
PATH_OP(int, renameat2, (int fa, const char* a, int fb, const char* b, unsigned fl),
        (fa, a, fb, b, fl), below(fa, a) || below(fb, b), trace_rename(fa, a, fb, b))
PATH_OP(int, link, (const char* a, const char* b), (a, b), below(AT_FDCWD, b), (void)0)
PATH_OP(int, linkat, (int fa, const char* a, int fb, const char* b, int fl), (fa, a, fb, b, fl),
        below(fb, b), trace_link(fa, a, fb, b, fl))
PATH_OP(int, unlink, (const char* p), (p), below(AT_FDCWD, p), (void)0)
PATH_OP(int, unlinkat, (int fd, const char* p, int fl), (fd, p, fl), below(fd, p), (void)0)
PATH_OP(int, remove, (const char* p), (p), below(AT_FDCWD, p), (void)0)
PATH_OP(int, mkdir, (const char* p, mode_t m), (p, m), below(AT_FDCWD, p), (void)0)
PATH_OP(int, mkdirat, (int fd, const char* p, mode_t m), (fd, p, m), below(fd, p), (void)0)
PATH_OP(int, rmdir, (const char* p), (p), below(AT_FDCWD, p), (void)0)

/* Not counted: a reservation writes nothing. */
int posix_fallocate(int fd, off_t at, off_t len) {
  REAL(posix_fallocate);
  if (g_fail_fallocate && watched(fd)) return ENOSPC;
  return real_posix_fallocate(fd, at, len);
}
int posix_fallocate64(int fd, off64_t at, off64_t len) __attribute__((alias("posix_fallocate")));

int fallocate(int fd, int mode, off_t at, off_t len) {
  REAL(fallocate);
  if (g_fail_fallocate && watched(fd)) {
    errno = ENOSPC;
    return -1;
  }
  return real_fallocate(fd, mode, at, len);
}
int fallocate64(int fd, int mode, off64_t at, off64_t len) __attribute__((alias("fallocate")));

/* Not counted either: a lock changes no file. */
int fcntl(int fd, int cmd, ...) {
  REAL(fcntl);
  va_list ap;
  va_start(ap, cmd);
  void* arg = va_arg(ap, void*);
  va_end(ap);
  if (g_fail_lock && watched(fd) && (cmd == F_SETLK || cmd == F_SETLKW || cmd == F_OFD_SETLK) &&
      arg && ((struct flock*)arg)->l_type != F_UNLCK) {
    errno = ENOLCK;
    return -1;
  }
  return real_fcntl(fd, cmd, arg);
}
int fcntl64(int fd, int cmd, ...) __attribute__((alias("fcntl")));

int flock(int fd, int op) {
  REAL(flock);
  if (g_fail_flock && watched(fd) && !(op & LOCK_UN)) {
    errno = ENOLCK;
    return -1;
  }
  const int r = real_flock(fd, op);
  if (r == 0 && (op & LOCK_EX) && g_stop_lock[0] && !atomic_load(&g_stopped_lock)) {
    char path[PATH_MAX];
    path_of_fd(fd, path, sizeof path);
    if (strstr(path, g_stop_lock) && !atomic_exchange(&g_stopped_lock, 1))
      syscall(SYS_tgkill, syscall(SYS_getpid), syscall(SYS_gettid), SIGSTOP);
  }
  return r;
}

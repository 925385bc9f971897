/*
 * Hashes files, races alternative download attempts, runs child processes and unpacks zip
 * archives. The helpers keep no state between calls and report failure through their return value,
 * with safeUnzip adding a reason in `why`. Unpacking takes two passes over one reader:
 * checkEntries goes through the whole archive before anything is written, then the reader is
 * rewound and extractEntry streams the files out. A failure in the second pass undoes what the
 * call had created.
 */
#include "settings/dicts/dict_transfer.h"

#include "platform/sys/replace_file.h"
#include "settings/store/zip_reader.h"

#include <fcntl.h>
#include <signal.h>
#include <sodium.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

extern char** environ;

namespace zavo::settings::dicts {
namespace fs = std::filesystem;

// Changes ASCII letters alone, whatever the locale; the bytes of multi-byte UTF-8 characters pass
// through untouched.
std::string lowercase(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

// The size is counted from the bytes hashed, not asked of the file system, so digest and size
// describe the same content. `size` may be null and is written on success only.
std::optional<std::string> sha256File(const fs::path& file, int64_t* size) {
  const int fd = zavo::sys::open_regular(file.string(), O_RDONLY, 0, /*follow=*/true);
  if (fd < 0) return std::nullopt;
  crypto_hash_sha256_state state;
  crypto_hash_sha256_init(&state);
  std::vector<unsigned char> buffer(1 << 20);
  int64_t total = 0;
  for (;;) {
    ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    crypto_hash_sha256_update(&state, buffer.data(), static_cast<unsigned long long>(n));
    total += n;
  }
  ::close(fd);
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256_final(&state, digest);
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned char b : digest) {
    // High half first, two digits a byte: 0xa7 gives "a" and then "7", so a digest is 64 lowercase
    // characters.
    out.push_back(hex[b >> 4]);
    out.push_back(hex[b & 15]);
  }
  if (size) *size = total;
  return out;
}

// Blocks until one attempt succeeds or all have failed. The next attempt starts after `delay`, or
// at once when a running one fails. With a delay of 2 s, a silent first attempt brings in the
// second at 2 s; if that fails at 2.5 s, the third starts then. Attempts that lose are not stopped
// and may run on after the return, so they must not refer to the caller's locals.
NetResult<std::string> hedged(std::vector<std::function<NetResult<std::string>()>> attempts,
                              std::chrono::milliseconds delay) {
  if (attempts.empty()) return NetResult<std::string>::failed("没有可用的下载地址");
  struct Shared {
    std::mutex mutex;
    std::condition_variable wake;
    std::vector<std::optional<NetResult<std::string>>> results;
    std::optional<std::string> winner;
    size_t failures = 0;
  };
  // Shared ownership, because a losing thread still records its result here after this call has
  // returned.
  auto shared = std::make_shared<Shared>();
  shared->results.resize(attempts.size());
  auto start = [&](size_t i) {
    std::thread([shared, i, attempt = attempts[i]] {
      auto r = attempt();
      std::lock_guard<std::mutex> lock(shared->mutex);
      // The first success stays; a later one does not replace it.
      if (r.ok() && !shared->winner) shared->winner = *r.value;
      if (!r.ok()) ++shared->failures;
      shared->results[i] = std::move(r);
      shared->wake.notify_all();
    }).detach();
  };
  std::unique_lock<std::mutex> lock(shared->mutex);
  size_t started = 0;
  for (;;) {
    if (started < attempts.size()) {
      // Counted before the lock is released, so a failure that comes in while the next thread is
      // being started still cuts the wait short.
      size_t failuresBefore = shared->failures;
      lock.unlock();
      start(started++);
      lock.lock();
      // After the last start there is nothing left to hedge with, so the delay is skipped and the
      // final wait takes over.
      if (started == attempts.size()) continue;
      shared->wake.wait_for(lock, delay,
                            [&] { return shared->winner || shared->failures > failuresBefore; });
      if (shared->winner) break;
      continue;
    }
    shared->wake.wait(lock, [&] { return shared->winner || shared->failures == attempts.size(); });
    break;
  }
  if (shared->winner) return NetResult<std::string>::success(*shared->winner);
  // Results are in the order of the attempts, so the error of the earliest attempt in the list is
  // reported, not that of the first to fail.
  for (const auto& r : shared->results)
    if (r && !r->ok()) return *r;
  return NetResult<std::string>::failed("已取消");
}

// Feeds the tool's standard output to `sink` in chunks; its error output is discarded. argv must
// not be empty, and argv[0] must be a path, as posix_spawn does not search PATH. Returns the exit
// code, or -1 if the tool could not be started, was ended by a signal or was stopped by the sink.
int streamTool(const std::vector<std::string>& argv, const std::function<bool(const char*, size_t)>& sink) {
  int pipeFD[2];
  if (::pipe2(pipeFD, O_CLOEXEC) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The copy made by dup2 loses the close-on-exec flag, so the tool keeps its standard output
  // while both original pipe ends close at exec.
  posix_spawn_file_actions_adddup2(&actions, pipeFD[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
  // The parent's write end has to be closed as well: while it is open, the read loop would never
  // see the end of the output.
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipeFD[1]);
  if (rc != 0) {
    ::close(pipeFD[0]);
    return -1;
  }
  std::vector<char> buffer(1 << 16);
  bool stopped = false;
  for (;;) {
    ssize_t n = ::read(pipeFD[0], buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    if (sink && !sink(buffer.data(), static_cast<size_t>(n))) {
      // A tool that is no longer read is killed, so that waitpid below does not wait for it to
      // finish on its own.
      stopped = true;
      ::kill(pid, SIGKILL);
      break;
    }
  }
  ::close(pipeFD[0]);
  int status = 0;
  // Reaps the child on the stopped path too, or it would remain as a zombie; a signal merely
  // restarts the wait.
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (stopped) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Appends to `out` without clearing it. With a null `out` the output is still drained, so the tool
// cannot block on a full pipe.
int runTool(const std::vector<std::string>& argv, std::string* out) {
  return streamTool(argv, [out](const char* data, size_t n) {
    if (out) out->append(data, n);
    return true;
  });
}

namespace {

constexpr const char* kPastCap = "archive expands past 2 GiB";

// Splits at both kinds of slash and looks for a part that is exactly "..": "a/../b" is refused,
// "a/..b" is not. The loop runs one step past the last character so that the final part is checked
// too.
bool unsafeName(const std::string& name) {
  if (name.empty() || name[0] == '/' || name[0] == '\\') return true;
  if (name.size() >= 2 && name[1] == ':') return true;  // a drive letter
  for (size_t i = 0, start = 0; i <= name.size(); ++i) {
    if (i == name.size() || name[i] == '/' || name[i] == '\\') {
      if (i - start == 2 && name.compare(start, 2, "..") == 0) return true;
      start = i + 1;
    }
  }
  return false;
}

struct Entry {
  std::string name;  // as stored, for messages
  std::string path;  // without the trailing "/" of a folder
  bool folder = false;
};

// Every entry, checked before anything is written: only files and folders, safe names, no
// encryption, one entry a name, claimed sizes within the cap. The sizes are only what the
// archive claims; extraction counts again.
bool checkEntries(ZipReader& reader, uint64_t cap, std::vector<Entry>* entries, std::string* why) {
  std::set<std::string> paths;
  uint64_t total = 0;
  ZipReader::Entry e;
  while (reader.next(&e)) {
    // Tested before the entry is added, so an archive with exactly kMaxEntries entries still
    // passes.
    if (entries->size() >= ZipReader::kMaxEntries) {
      *why = "archive holds more than " + std::to_string(ZipReader::kMaxEntries) + " entries";
      return false;
    }
    if (e.type == ZipReader::Entry::Type::other) {
      *why = "special entry " + e.name;
      return false;
    }
    if (unsafeName(e.name)) {
      *why = "unsafe name " + e.name;
      return false;
    }
    if (e.encrypted) {
      *why = "encrypted entry " + e.name;
      return false;
    }
    // A size of zero or below adds nothing here; the count kept during extraction covers what such
    // an entry really holds.
    total += e.size > 0 ? uint64_t(e.size) : 0;
    if (total > cap) {
      *why = kPastCap;
      return false;
    }
    if (!e.damage.empty()) {
      *why = "damaged entry " + e.name + ": " + e.damage;
      return false;
    }
    const bool folder = e.type == ZipReader::Entry::Type::folder;
    // A backslash separates folders, as in the packs of DOS and Windows makers: it is never
    // part of a file's name here.
    std::string path = e.name;
    std::replace(path.begin(), path.end(), '\\', '/');
    // A folder stored as "a\b/" ends up as "a/b". Dropping the slash also makes a file "a" and a
    // folder "a/" clash as duplicates.
    if (folder) path.erase(path.find_last_not_of('/') + 1);
    // One name, one file: a second entry would replace or join the first.
    if (!paths.insert(path).second) {
      *why = "duplicate entry " + e.name;
      return false;
    }
    entries->push_back({e.name, std::move(path), folder});
  }
  // next() ends the loop on an error as well as at the end of the archive; error() tells the two
  // apart.
  if (!reader.error().empty()) {
    *why = "cannot list archive: " + reader.error();
    return false;
  }
  return true;
}

// Streams one entry into `fd`, counting the bytes written against `left`.
bool extractEntry(ZipReader& reader, const Entry& entry, int fd, uint64_t& left, std::string* why) {
  // Takes over `fd` and closes it on every path. `left` is shared by all entries, so the cap holds
  // for the archive as a whole.
  bool pastCap = false, writeFailed = false;
  bool read = reader.read([&](const char* data, size_t n) {
    // Sets the flag and returns false, which ends the read. With 10 bytes left, a chunk of 8 is
    // written and leaves 2; a following chunk of 4 is refused whole.
    if (n > left) return !(pastCap = true);
    left -= n;
    // write may take fewer bytes than asked, so it is repeated until the chunk is out.
    for (size_t done = 0; done < n;) {
      ssize_t w = ::write(fd, data + done, n - done);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) return !(writeFailed = true);
      done += size_t(w);
    }
    return true;
  });
  // Some file systems report a failed write only at close, so its result counts too.
  bool closed = ::close(fd) == 0;
  // Stopping from the callback can make the read fail as well, so the cap and write reasons are
  // tested first.
  if (pastCap) *why = kPastCap;
  else if (writeFailed || !closed) *why = "cannot write " + entry.name;
  else if (!read) *why = "cannot read " + entry.name + ": " + reader.error();
  return !pastCap && !writeFailed && closed && read;
}

}  // namespace

// `why` must not be null. The target may already exist, but a file of the same name in it makes
// the call fail instead of being overwritten.
bool safeUnzip(const fs::path& archive, const fs::path& target, std::string* why, uint64_t cap) {
  // One reader for both passes: the archive's directory and headers are read once.
  auto reader = ZipReader::openFile(archive, why);
  if (!reader) {
    *why = "cannot list archive: " + *why;
    return false;
  }
  std::vector<Entry> entries;
  if (!checkEntries(*reader, cap, &entries, why)) return false;
  std::error_code ec;
  // Has to be read before makeTarget runs, since undo uses it to decide whether the whole target
  // may go.
  const bool existed = fs::exists(target, ec);
  std::vector<fs::path> made;  // what this call created, parents first
  // The target, and what is missing above it, must be a folder of its own.
  auto makeTarget = [&] {
    std::vector<fs::path> missing;
    // Climbs to the first path that exists. For /c/x/pack with just /c present it collects pack,
    // then x, and the loop below creates them in reverse. symlink_status makes a dangling link
    // count as present.
    for (fs::path p = target; !p.empty() && !fs::exists(fs::symlink_status(p, ec)); p = p.parent_path()) {
      missing.push_back(p);
      if (p == p.parent_path()) break;
    }
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
      // create_directory returns true only for a folder it made, so folders that were already
      // there stay out of `made`.
      if (fs::create_directory(*it, ec)) made.push_back(*it);
      if (ec) return false;
    }
    return fs::is_directory(fs::symlink_status(target, ec));
  };
  // Below the target a level at a time, each made only inside one seen to be a folder of its
  // own: nothing is created or written behind a link already there, at any depth.
  auto makeFolder = [&](const fs::path& folder) {
    fs::path p = target;
    // For "a/b" this makes a, then a/b. For the target itself the relative path is ".", which
    // creates nothing.
    for (const fs::path& part : folder.lexically_relative(target)) {
      if (fs::create_directory(p /= part, ec)) made.push_back(p);
      if (ec || !fs::is_directory(fs::symlink_status(p, ec))) return false;
    }
    return true;
  };
  // A target that is new goes as a whole. Otherwise the created items are removed last to first,
  // children before parents; fs::remove leaves a folder that still holds something else.
  auto undo = [&] {
    std::error_code ignored;
    if (!existed) fs::remove_all(target, ignored);
    for (auto it = made.rbegin(); it != made.rend(); ++it) fs::remove(*it, ignored);
  };
  auto fail = [&](std::string text) {
    // An empty text means that extractEntry has already filled in `why`.
    if (!text.empty()) *why = std::move(text);
    undo();
    return false;
  };
  if (!makeTarget()) return fail(ec ? ec.message() : "cannot create " + target.string());
  // The second pass meets the entries the first one checked, in the same order.
  reader->rewind();
  uint64_t left = cap;
  ZipReader::Entry header;
  for (const Entry& e : entries) {
    if (!reader->next(&header)) return fail("cannot read " + e.name);
    fs::path path = target / e.path;
    if (e.folder) {
      if (!makeFolder(path)) return fail("cannot create " + e.name);
      continue;
    }
    // An archive may list a file without an entry for its folder, so the parents are made here as
    // well.
    if (!makeFolder(path.parent_path())) return fail("cannot create " + e.name);
    // A file already there is not this call's to remove.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) return fail("cannot create " + e.name);
    // Recorded before the first byte is written, so that a half-written file is removed on
    // failure.
    made.push_back(path);
    if (!extractEntry(*reader, e, fd, left, why)) return fail("");
  }
  // Looks at the whole target, including what was there before the call: an old symbolic link
  // inside it makes the call fail and undo its work. An error ends the loop and is reported below.
  for (fs::recursive_directory_iterator it(target, ec), end; !ec && it != end; it.increment(ec)) {
    auto type = it->symlink_status(ec).type();
    if (type != fs::file_type::regular && type != fs::file_type::directory) {
      return fail("special file " + it->path().string());
    }
  }
  if (ec) return fail(ec.message());
  return true;
}

}  // namespace zavo::settings::dicts

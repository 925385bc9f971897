#pragma once

// Tests: two processes writing one file while this one reads it.

#include <sys/wait.h>
#include <unistd.h>

#include <functional>

namespace zavo::sys::testing {

struct RaceResult {
  int reads = 0;
  int torn = 0;          // reads that `whole` refused
  bool writes_ok = true;  // every write of both writers succeeded
};

// Forks two writers that call write(0) or write(1) `count` times each; reads with whole() until
// both have ended.
inline RaceResult race_two_writers(int count, const std::function<bool(int writer)>& write,
                                   const std::function<bool()>& whole) {
  RaceResult result;
  pid_t writers[2];
  for (int w = 0; w < 2; ++w) {
    writers[w] = ::fork();
    if (writers[w] < 0) {
      result.writes_ok = false;
      continue;
    }
    if (writers[w] == 0) {
      int failed = 0;
      for (int i = 0; i < count; ++i) failed += !write(w);
      ::_exit(failed == 0 ? 0 : 1);
    }
  }
  for (int left = (writers[0] > 0) + (writers[1] > 0); left > 0;) {
    ++result.reads;
    if (!whole()) ++result.torn;
    for (pid_t& w : writers) {
      int status = 0;
      if (w > 0 && ::waitpid(w, &status, WNOHANG) == w) {
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) result.writes_ok = false;
        w = -1;
        --left;
      }
    }
  }
  return result;
}

}  // namespace zavo::sys::testing

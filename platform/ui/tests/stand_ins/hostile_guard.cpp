// A guard that a picture has taken over, as tests start it in place of the real one: it speaks
// the guard's protocol and answers each request as ZAVO_HOSTILE_GUARD says.
//   tiny-frames  13 million frames of 1×1, whatever was asked
//   larger       one 8192×8192 frame, whatever size was asked
//   extra        a 2×2 red frame, then unasked a 2×2 blue one for the next request's number
//   renumbered   a 2×2 red frame under the next request's number, and nothing after it
//   more-frames  one frame of 1×1 more than the request allows
//   wider        one frame one pixel wider than the side asked, and one high
//   taller       one frame one pixel high and one taller than the side asked
//   other-ready  another first word than the ready word, then answers as honest does
//   twice        a 2×2 red frame; to the next request only a 2×2 blue one, late, under the number
//                the first one's would have been followed by had numbers been counted
//   honest       a 2×2 red frame (the count and check requests: 1)
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/ui/guard_protocol.h"

namespace guard = zavo::ui::guard;

namespace {

bool readAll(char* out, size_t size) {
  size_t done = 0;
  while (done < size) {
    const ssize_t n = read(0, out + done, size - done);
    if (n <= 0) return false;
    done += size_t(n);
  }
  return true;
}

bool writeAll(const char* data, size_t size) {
  size_t done = 0;
  while (done < size) {
    const ssize_t n = write(1, data + done, size - done);
    if (n <= 0) return false;
    done += size_t(n);
  }
  return true;
}
bool writeAll(const std::string& s) { return writeAll(s.data(), s.size()); }

template <typename T>
void put(std::string& out, T v) {
  out.append(reinterpret_cast<const char*>(&v), sizeof v);
}

std::string frameHead(int32_t w, int32_t h) {
  std::string out;
  put(out, w), put(out, h), put(out, -1.0);
  return out;
}

// One frame of 2×2 in `colour`, or the count 1.
std::string small(const guard::Request& r, uint32_t colour) {
  std::string out;
  if (r.op == guard::Op::count || r.op == guard::Op::check) {
    put(out, int32_t(1));
    return out;
  }
  put(out, uint32_t(1)), put(out, uint8_t(0));
  out += frameHead(2, 2);
  for (int i = 0; i < 4; ++i) put(out, colour);
  return out;
}

// Says the frames answer of `n` frames of `w`×`h` as it goes: nothing this large is held.
bool streamFrames(uint32_t number, uint64_t n, int32_t w, int32_t h) {
  const uint64_t frameBytes = guard::kFrameHead + uint64_t(w) * uint64_t(h) * 4;
  std::string head = guard::answerHeader(number, guard::kFramesHead + n * frameBytes);
  put(head, uint32_t(n)), put(head, uint8_t(0));
  if (!writeAll(head)) return false;
  std::string chunk;
  if (w == 1 && h == 1) {
    const std::string one = frameHead(1, 1) + std::string(4, '\xff');
    for (int i = 0; i < 4096; ++i) chunk += one;
    for (uint64_t left = n; left > 0;) {
      const uint64_t now = std::min<uint64_t>(left, 4096);
      if (!writeAll(chunk.data(), size_t(now * one.size()))) return false;
      left -= now;
    }
    return true;
  }
  chunk.assign(1 << 20, '\x7f');
  for (uint64_t i = 0; i < n; ++i) {
    if (!writeAll(frameHead(w, h))) return false;
    for (uint64_t left = frameBytes - guard::kFrameHead; left > 0;) {
      const uint64_t now = std::min<uint64_t>(left, chunk.size());
      if (!writeAll(chunk.data(), size_t(now))) return false;
      left -= now;
    }
  }
  return true;
}

}  // namespace

int main() {
  const char* mode = std::getenv("ZAVO_HOSTILE_GUARD");
  const std::string how = mode ? mode : "honest";
  const uint32_t ready = how == "other-ready" ? guard::kMagic : guard::kReady;
  if (!writeAll(reinterpret_cast<const char*>(&ready), sizeof ready)) return 5;
  std::string head(guard::kHeaderBytes, '\0');
  uint32_t first = 0;  // the number of the request answered, in the "twice" mode
  while (readAll(head.data(), head.size())) {
    auto request = guard::readHeader(head);
    if (!request) return 5;
    std::string bytes(size_t(request->length), '\0');
    if (!readAll(bytes.data(), bytes.size())) return 5;
    const bool frames = request->op == guard::Op::frames || request->op == guard::Op::still;
    if (how == "tiny-frames" && frames) {
      if (!streamFrames(request->number, 13'000'000, 1, 1)) return 5;
    } else if (how == "larger" && frames) {
      if (!streamFrames(request->number, 1, 8192, 8192)) return 5;
    } else if ((how == "wider" || how == "taller") && frames) {
      const int32_t past = guard::sideAllowed(*request) + 1;
      if (!streamFrames(request->number, 1, how == "wider" ? past : 1, how == "wider" ? 1 : past)) return 5;
    } else if (how == "more-frames" && frames) {
      if (!streamFrames(request->number, guard::framesAllowed(*request) + 1, 1, 1)) return 5;
    } else if (how == "twice" && first != 0) {
      const std::string late = small(*request, 0xff0000ff);
      if (!writeAll(guard::answerHeader(first + 1, late.size()) + late)) return 5;
    } else {
      if (how == "twice") first = request->number;
      const std::string answer = small(*request, 0xffff0000);
      const uint32_t number = how == "renumbered" ? request->number + 1 : request->number;
      std::string out = guard::answerHeader(number, answer.size()) + answer;
      if (how == "extra") {
        const std::string next = small(*request, 0xff0000ff);
        out += guard::answerHeader(request->number + 1, next.size()) + next;
      }
      if (!writeAll(out)) return 5;
    }
  }
  return 0;
}

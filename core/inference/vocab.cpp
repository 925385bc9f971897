/*
 * Reads a vocabulary file into two mirrored tables, pieces by id and index by text, and turns text
 * into ids with them. The encoders walk text one UTF-8 character at a time and look each up, so
 * the tables must be filled by load or make_union first. The special entries 0 to 2 are fixed by
 * position, which is why joining two vocabularies treats them apart from the rest.
 */
#include "core/inference/vocab.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <cstdio>
#include <memory>

namespace zavo {

// A continuation byte (0x80 to 0xBF) or a byte from 0xF8 up counts as one, so a walk over
// malformed text still moves forward.
size_t Vocab::utf8_len(uint8_t lead) {
  if (lead < 0x80) return 1;
  if (lead >= 0xC0 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF7) return 4;
  return 1;
}

bool Vocab::load(const std::string& path, std::string* error) {
  // A downloaded file: only a regular one is read (a FIFO would block, a device never end), and
  // never more than the limit.
  constexpr size_t kMaxBytes = 64u << 20;
  // O_NONBLOCK lets the open of a FIFO return at once, so that fstat gets to refuse it.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  struct stat st {};
  if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    if (fd >= 0) ::close(fd);
    if (error) *error = "vocab unreadable: " + path;
    return false;
  }
  std::string data;
  char buf[65536];
  bool failed = false;
  while (data.size() <= kMaxBytes) {
    const ssize_t got = ::read(fd, buf, sizeof buf);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) failed = true;
    if (got <= 0) break;
    data.append(buf, static_cast<size_t>(got));
  }
  ::close(fd);
  // a read that fails part way must not pass for a short vocabulary
  if (failed || data.size() > kMaxBytes) {
    if (error) *error = failed ? "vocab unreadable: " + path : "vocab too large: " + path;
    return false;
  }
  // The old tables go only after the whole file is read, so an unreadable or oversized file leaves
  // them as they were.
  index.clear();
  pieces.clear();
  size_t start = 0;
  while (start < data.size()) {
    size_t nl = data.find('\n', start);
    size_t end = nl == std::string::npos ? data.size() : nl;
    std::string line = data.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // emplace keeps the first id of a repeated line, while pieces still takes the repeat, so later
    // ids stay equal to their line numbers.
    index.emplace(line, static_cast<int32_t>(pieces.size()));
    pieces.push_back(std::move(line));
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
  size = pieces.size();
  if (size < 8) {
    if (error) *error = "vocab too small: " + std::to_string(size) + " lines";
    return false;
  }
  return true;
}

int32_t Vocab::find(const std::string& text) const {
  auto it = index.find(text);
  return it == index.end() ? -1 : it->second;
}

const std::string& Vocab::piece(int32_t id) const {
  static const std::string empty;
  if (id < 0 || static_cast<size_t>(id) >= pieces.size()) return empty;
  return pieces[id];
}

std::vector<int32_t> Vocab::encode(const std::string& text) const {
  std::vector<int32_t> out;
  size_t i = 0;
  while (i < text.size()) {
    size_t len = utf8_len(static_cast<uint8_t>(text[i]));
    if (len > text.size() - i) len = text.size() - i;
    auto it = index.find(text.substr(i, len));
    out.push_back(it == index.end() ? kUnkToken : it->second);
    i += len;
  }
  return out;
}

std::vector<int32_t> Vocab::encode_context(const std::string& text, int32_t max_tokens) const {
  std::vector<int32_t> ids = encode(text);
  // Counted before the cut, so with max_tokens 1 a two-character text still gives kBosToken and
  // its last character.
  if (ids.size() < 2) return {};
  if (max_tokens > 0 && static_cast<size_t>(max_tokens) < ids.size()) {
    ids.erase(ids.begin(), ids.end() - max_tokens);
  }
  ids.insert(ids.begin(), kBosToken);
  return ids;
}

std::vector<int32_t> Vocab::encode_candidate(const std::string& text) const {
  std::vector<int32_t> ids = encode(text);
  if (ids.empty()) ids.push_back(kPadToken);
  return ids;
}

// Keeps a's ids and appends the texts only b has; the maps lead from a union id to each side's own
// id. With x, y after the specials in a and y, z in b, the union adds z as 5, map_a is 0 1 2 3 4
// 1, map_b is 0 1 2 1 3 4, and ids 1, 3 and 5 are marked unshared.
Vocab Vocab::make_union(const Vocab& a, const Vocab& b, std::vector<int32_t>& map_a,
                        std::vector<int32_t>& map_b) {
  Vocab u = a;
  map_a.clear();
  map_b.clear();
  for (size_t i = 0; i < a.pieces.size(); ++i) {
    map_a.push_back(static_cast<int32_t>(i));
    if (i < 3) {
      map_b.push_back(static_cast<int32_t>(i));
    } else {
      int32_t j = b.find(a.pieces[i]);
      map_b.push_back(j < 0 ? kUnkToken : j);
    }
  }
  for (size_t j = 3; j < b.pieces.size(); ++j) {
    const std::string& t = b.pieces[j];
    if (u.index.count(t)) continue;
    u.index.emplace(t, static_cast<int32_t>(u.pieces.size()));
    u.pieces.push_back(t);
    map_a.push_back(kUnkToken);
    map_b.push_back(static_cast<int32_t>(j));
  }
  u.size = u.pieces.size();
  u.unshared.assign(u.size, 0);
  for (size_t j = 3; j < u.size; ++j) {
    if (map_a[j] == kUnkToken || map_b[j] == kUnkToken) u.unshared[j] = 1;
  }
  if (u.size > 1) u.unshared[1] = 1;
  return u;
}

}  // namespace zavo

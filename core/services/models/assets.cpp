/*
 * Finds a file first under its expected name and then, if that fails, by size and digest among the
 * direct entries of the search folders. locate() builds one Cache per call; matches() answers from
 * it while a file's size and modification time are unchanged and hashes the file otherwise. The
 * cache file is read at the first digest question and rewritten by save() at the end if something
 * was hashed. The digest counter is shared by the whole process. inside() is a separate check on
 * paths.
 */
#include "core/services/models/assets.h"

#include <sys/stat.h>

#include <atomic>
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <system_error>

#include "core/services/models/catalog.h"
#include "core/services/models/install.h"

namespace zavo::input::assets {

namespace fs = std::filesystem;

namespace {

std::atomic<uint64_t> g_digests{0};

struct CacheEntry {
  Stamp stamp;
  std::string digest;
};

// A path holding a line break would end its cache line early and smuggle in a line of its own.
bool cacheable(const std::string& p) {
  // Both sides use this rule: matches() stores no such path, and load() drops a line that carries
  // one.
  return !p.empty() && p.find('\n') == std::string::npos && p.find('\r') == std::string::npos;
}

class Cache {
 public:
  explicit Cache(std::string file) : file_(std::move(file)) {}

  void load() {
    if (loaded_) return;
    // Set before reading, so a missing or unreadable cache file is tried once and then counts as
    // empty.
    loaded_ = true;
    if (file_.empty()) return;
    std::string text;
    if (!models::read_file_text(file_, &text)) return;
    size_t pos = 0;
    while (pos < text.size()) {
      size_t nl = text.find('\n', pos);
      std::string line = text.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
      pos = nl == std::string::npos ? text.size() : nl + 1;
      if (!line.empty() && line.back() == '\r') line.pop_back();
      size_t t1 = line.find('\t');
      if (t1 == std::string::npos) continue;
      size_t t2 = line.find('\t', t1 + 1);
      if (t2 == std::string::npos) continue;
      size_t t3 = line.find('\t', t2 + 1);
      if (t3 == std::string::npos) continue;
      std::string digest = line.substr(0, t1);
      // The path comes last in the line and takes everything after the third tab, so it may hold
      // tabs itself.
      std::string path = line.substr(t3 + 1);
      if (digest.size() != 64 || !cacheable(path)) continue;
      CacheEntry e;
      e.digest = digest;
      std::from_chars(line.data() + t1 + 1, line.data() + t2, e.stamp.size);
      std::from_chars(line.data() + t2 + 1, line.data() + t3, e.stamp.mtime_ns);
      entries_[path] = e;
    }
  }

  // Whether the file at path (with the stamp taken now) has the wanted digest.
  bool matches(const std::string& path, const Stamp& st, const std::string& want) {
    // Loading waits until here, so a lookup settled by name and size alone does not touch the
    // cache file.
    load();
    if (cacheable(path)) {
      auto it = entries_.find(path);
      if (it != entries_.end() && it->second.stamp.size == st.size &&
          it->second.stamp.mtime_ns == st.mtime_ns)
        return it->second.digest == want;
    }
    std::string hex;
    // Counted before the read, so a hash that fails is included.
    g_digests.fetch_add(1, std::memory_order_relaxed);
    if (!models::sha256_file(path, &hex, nullptr)) return false;
    if (cacheable(path)) {
      // The digest is kept even when it is not the wanted one, which spares hashing the same wrong
      // file next time. The stamp was taken before hashing, so a file modified meanwhile shows a
      // newer time and misses the cache later.
      entries_[path] = CacheEntry{st, hex};
      changed_ = true;
    }
    return hex == want;
  }

  void save() {
    if (!changed_) return;
    // Entries whose file has gone are dropped here, which keeps the cache from growing forever.
    // erase() returns the next iterator, so the loop must not advance after it.
    for (auto it = entries_.begin(); it != entries_.end();) {
      std::error_code ec;
      if (!fs::is_regular_file(fs::path(it->first), ec)) it = entries_.erase(it);
      else ++it;
    }
    if (file_.empty()) return;
    std::string text;
    for (const auto& [path, e] : entries_) {
      text += e.digest;
      text += '\t';
      text += std::to_string(e.stamp.size);
      text += '\t';
      text += std::to_string(e.stamp.mtime_ns);
      text += '\t';
      text += path;
      text += '\n';
    }
    // The result is ignored because a failed write costs no more than hashing again later.
    models::atomic_write_text(file_, text);
  }

 private:
  std::string file_;
  bool loaded_ = false;
  bool changed_ = false;
  std::map<std::string, CacheEntry> entries_;
};

std::string join(const std::string& dir, const std::string& name) {
  return (fs::path(dir) / name).string();
}

}  // namespace

uint64_t digest_count() { return g_digests.load(); }

bool stamp_of(const std::string& path, Stamp* out) {
  struct stat st;
  // stat follows symbolic links, so a link to a regular file passes.
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  out->size = static_cast<uint64_t>(st.st_size);
  // Widened to 64 bits before multiplying: 2 seconds and 5 nanoseconds give 2000000005.
  out->mtime_ns = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
  return true;
}

std::string locate(const Want& want, const std::string& expected_folder,
                   const std::vector<std::string>& search_folders, const std::string& cache_file) {
  std::string digest = want.sha256;
  // sha256_file writes lowercase hex and digests are compared as text, so an uppercase digest
  // would never match.
  for (char& c : digest)
    if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
  // A search by content needs both parts: the size picks the candidates and the digest decides.
  const bool strong = digest.size() == 64 && want.size != 0;
  Cache cache(cache_file);
  std::string found;

  if (!want.name.empty() && !expected_folder.empty()) {
    const std::string cand = join(expected_folder, want.name);
    Stamp st;
    // The checks run from cheap to costly, and the file is hashed only when want.verify is set and
    // the digest and size are both known.
    if (stamp_of(cand, &st) && (want.size == 0 || want.size == st.size) &&
        (!(strong && want.verify) || cache.matches(cand, st, digest)))
      found = cand;
  }
  if (found.empty() && strong) {
    for (const auto& folder : search_folders) {
      if (folder.empty()) continue;
      std::error_code ec;
      fs::directory_iterator it(fs::path(folder), ec), end;
      if (ec) continue;
      for (; it != end; it.increment(ec)) {
        if (ec) break;
        const std::string p = it->path().string();
        Stamp st;
        // Comparing sizes first avoids hashing unrelated files. The name plays no part, so a
        // renamed copy is found; subfolders fail stamp_of and are not entered.
        if (!stamp_of(p, &st) || st.size != want.size) continue;
        if (cache.matches(p, st, digest)) {
          found = p;
          break;
        }
      }
      if (ec) ec.clear();
      if (!found.empty()) break;
    }
  }
  cache.save();
  return found;
}

bool inside(const std::string& path, const std::string& root) {
  if (path.empty() || root.empty()) return false;
  std::error_code ec;
  // Resolves links and dot-dot parts before comparing, and accepts a path whose last parts do not
  // exist yet.
  fs::path p = fs::weakly_canonical(fs::path(path), ec);
  if (ec) return false;
  fs::path r = fs::weakly_canonical(fs::path(root), ec);
  if (ec) return false;
  auto pi = p.begin();
  // Compares whole components, so /a/bc does not count as inside /a/b, which a plain text prefix
  // would allow.
  for (auto ri = r.begin(); ri != r.end(); ++ri, ++pi) {
    if (pi == p.end()) return false;
    if (ri->empty()) continue;
    if (*ri != *pi) return false;
  }
  // Something must remain after the root's components, so the root itself is not inside.
  return pi != p.end();
}

}  // namespace zavo::input::assets

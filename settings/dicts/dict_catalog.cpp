/*
 * Finds a dictionary pack in an online catalog and tells by committer date whether its commit is
 * later than the installed one. fetchRemotePack makes one attempt per route, lets hedged() choose
 * a body and returns an entry that passed validEntry; isNewer takes such an entry, gets both dates
 * through commitDate and compares them as parsed times. Found dates sit in a process-wide map that
 * PackCatalog objects share, guarded by one mutex that is not held while a request runs.
 */
#include "settings/dicts/dict_catalog.h"

#include <QString>
#include <QUrl>
#include <ctime>
#include <future>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>

#include "platform/sys/json_depth.h"
#include "settings/dicts/dict_transfer.h"

namespace zavo::settings::dicts {
namespace {

// Byte limits on bodies. A body that reaches the limit is refused, so the largest catalog accepted
// is 262143 bytes.
constexpr size_t kCatalogCap = 262144;
constexpr size_t kCommitsCap = 1024 * 1024;
constexpr int kTimeout = 15;
constexpr std::chrono::milliseconds kHedge{1000};

std::mutex& datesMutex() {
  static std::mutex m;
  return m;
}
// Keyed by commit hash. Hold datesMutex() for as long as the map or an iterator into it is in use.
std::map<std::string, std::string>& dates() {
  static std::map<std::string, std::string> d;
  return d;
}

// Lower case only; a caller that accepts capitals has to lowercase first.
bool isHex(const std::string& s, size_t length) {
  if (s.size() != length) return false;
  for (char c : s)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

bool endsWith(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// RFC 3986 remove_dot_segments on a decoded path.
std::string removeDots(const std::string& path) {
  std::vector<std::string> out;
  size_t start = 0;
  bool trailing = false;
  // The bound is inclusive so that a path ending in "/" yields a last empty piece, which keeps its
  // closing slash: "/a/" stays "/a/". Only the empty piece before the leading slash is skipped.
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    std::string piece = path.substr(start, end - start);
    trailing = false;
    if (piece == "..") {
      // A ".." with nothing left to remove is dropped, so a path cannot climb above the root.
      if (!out.empty()) out.pop_back();
      trailing = true;
    } else if (piece == ".") {
      trailing = true;
    } else if (!(piece.empty() && start == 0)) {
      out.push_back(piece);
    }
    start = end + 1;
  }
  std::string joined;
  for (const auto& p : out) joined += "/" + p;
  // A path ending in a dot segment names a directory: "/a/b/.." gives "/a/", while "/a/b/../c"
  // gives "/a/c".
  if (trailing || joined.empty()) joined += "/";
  return joined;
}

}  // namespace

bool PackCatalog::urlBelow(const std::string& url, const std::string& prefix) {
  QUrl u(QString::fromStdString(url), QUrl::StrictMode);
  QUrl p(QString::fromStdString(prefix), QUrl::StrictMode);
  // QUrl reports an unwritten port as -1, so an address that spells out ":443" does not match a
  // prefix without a port.
  if (!u.isValid() || !p.isValid() || u.scheme() != p.scheme() || u.host() != p.host() ||
      u.port() != p.port() || !u.userInfo().isEmpty())
    return false;
  // Decoding comes before dot removal, so "/morveth/%2E%2E/x" is judged as "/x" and fails the
  // prefix "/morveth/".
  std::string path = removeDots(u.path(QUrl::FullyDecoded).toStdString());
  std::string want = removeDots(p.path(QUrl::FullyDecoded).toStdString());
  // A plain text comparison, so the prefix must end in "/"; "/morveth" would also match
  // "/morvethx".
  return path.compare(0, want.size(), want) == 0;
}

std::optional<std::string> PackCatalog::githubSlug(const std::string& repo,
                                                   const GitHubHosts& hosts) {
  std::string head = hosts.web + "/";
  if (repo.compare(0, head.size(), head) != 0 || !endsWith(repo, ".git") ||
      repo.size() < head.size() + 4)
    return std::nullopt;
  std::string rest = repo.substr(head.size(), repo.size() - head.size() - 4);
  QStringList pieces = QString::fromStdString(rest).split('/', Qt::KeepEmptyParts);
  if (pieces.size() != 2) return std::nullopt;
  for (const QString& piece : pieces) {
    if (piece.isEmpty() || piece == "..") return std::nullopt;
    for (QChar c : piece)
      if (!(c.isLetterOrNumber() || c == '-' || c == '_' || c == '.')) return std::nullopt;
  }
  return rest;
}

// The commit must be lower-case hex, since commitDate compares it byte for byte with the server's
// answer, while the checksum may use capitals. Both size limits are inclusive.
bool PackCatalog::validEntry(const RemotePack& e, const GitHubHosts& hosts) {
  return isHex(e.commit, 40) && isHex(lowercase(e.sha256), 64) && githubSlug(e.repo, hosts) &&
         urlBelow(e.url, hosts.web + "/morveth/") && e.size >= 1'048'576 &&
         e.size <= 512'000'000;
}

std::optional<std::pair<int64_t, int64_t>> PackCatalog::parseTime(const std::string& text) {
  int y, mo, d, h, mi, s, used = 0;
  // %n stores the characters consumed and does not count towards the six conversions. Requiring 19
  // refuses shortened fields: "2024-1-01T00:00:00" consumes 18.
  if (std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%n", &y, &mo, &d, &h, &mi, &s, &used) != 6 ||
      used != 19)
    return std::nullopt;
  int64_t nanos = 0;
  size_t pos = 19;
  if (pos < text.size() && text[pos] == '.') {
    ++pos;
    int64_t scale = 100'000'000;
    size_t digits = 0;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
      // The first digit weighs 100,000,000 ns, so ".5" gives 500,000,000. After nine digits scale
      // reaches 0 and further digits are read but add nothing.
      if (scale > 0) nanos += (text[pos] - '0') * scale;
      scale /= 10;
      ++pos;
      ++digits;
    }
    if (digits == 0) return std::nullopt;
  }
  // Exactly one character may remain and it must be "Z"; numeric offsets are refused.
  if (pos + 1 != text.size() || text[pos] != 'Z') return std::nullopt;
  if (mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || s > 60) return std::nullopt;
  std::tm tm{};
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_sec = s;
  // timegm reads the fields as UTC whatever the local zone, and carries a leap second of 60 into
  // the next minute.
  return std::make_pair(static_cast<int64_t>(timegm(&tm)), nanos);
}

void PackCatalog::forgetDatesForTesting() {
  std::lock_guard<std::mutex> lock(datesMutex());
  dates().clear();
}

NetResult<std::optional<RemotePack>> PackCatalog::fetchRemotePack(const std::string& id) {
  using R = NetResult<std::optional<RemotePack>>;
  std::string github = hosts_.catalogURL() + "?t=" + std::to_string(unixTime_);
  std::string mirror = network_.mirrorBase() + "catalog/dicts.json";
  std::vector<std::function<NetResult<std::string>()>> attempts;
  DictNetwork* net = &network_;
  for (const auto& url : network_.orderedResourceURLs(github, mirror)) {
    // The lambda owns its copy of the address but only points at the network object, which must
    // live as long as an attempt can run.
    attempts.push_back([net, url]() -> NetResult<std::string> {
      auto body = net->fetchSmall(url, kTimeout, kCatalogCap, {});
      if (!body.ok()) return body;
      if (body.value->size() >= kCatalogCap) return NetResult<std::string>::failed("无法解析服务器的响应");
      // Decoding inside the attempt makes a route that answers with something else count as failed
      // instead of supplying the result.
      if (!decodeRemoteCatalog(*body.value)) return NetResult<std::string>::failed("词库目录格式不对");
      return body;
    });
  }
  if (attempts.empty()) return {std::nullopt, {"没有可用的网络线路", false}};
  auto body = hedged(std::move(attempts), kHedge);
  if (!body.ok()) return {std::nullopt, body.error};
  auto packs = decodeRemoteCatalog(*body.value);
  if (!packs) return {std::nullopt, {"词库目录格式不对", false}};
  // An entry with the right id that fails validEntry is skipped, so a later duplicate can still be
  // chosen.
  for (const auto& p : *packs)
    if (p.id == id && validEntry(p, hosts_)) return R::success(p);
  return R::success(std::nullopt);
}

NetResult<std::string> PackCatalog::commitDate(const std::string& slug, const std::string& sha) {
  {
    // The lock covers only the lookup. Two threads asking for the same unknown commit may both
    // fetch it, and each stores its result under the same key.
    std::lock_guard<std::mutex> lock(datesMutex());
    auto it = dates().find(sha);
    if (it != dates().end()) return NetResult<std::string>::success(it->second);
  }
  DictNetwork* net = &network_;
  std::string url = hosts_.api + "/repos/" + slug + "/commits?sha=" + sha + "&per_page=1";
  auto github = [net, url, sha]() -> NetResult<std::string> {
    auto body = net->fetchSmall(url, kTimeout, kCommitsCap,
                                {{"Accept", "application/vnd.github+json"}});
    if (!body.ok()) return body;
    auto v = zavo::platform::parse_outside_json(*body.value, false);
    if (v.is_discarded() || !v.is_array()) return NetResult<std::string>::failed("无法解析服务器的响应");
    if (v.empty()) return NetResult<std::string>::failed("无法解析服务器的响应");
    // at() and get() throw on a missing or mistyped member; the catch turns that into an ordinary
    // failure.
    try {
      std::string itemSha = v[0].at("sha").get<std::string>();
      std::string date = v[0].at("commit").at("committer").at("date").get<std::string>();
      // The answer must be for the exact hash asked for, because the date is remembered under that
      // hash.
      if (itemSha != sha || !endsWith(date, "Z"))
        return NetResult<std::string>::failed("无法解析服务器的响应");
      return NetResult<std::string>::success(date);
    } catch (const std::exception&) {
      return NetResult<std::string>::failed("无法解析服务器的响应");
    }
  };
  auto mirror = [net, sha]() { return net->mirrorCommitDate(sha); };
  std::vector<std::function<NetResult<std::string>()>> attempts;
  if (network_.prefersMirror()) attempts = {mirror, github};
  else attempts = {github, mirror};
  auto date = hedged(std::move(attempts), kHedge);
  // Failures are not remembered, so a later call tries the network again.
  if (date.ok()) {
    std::lock_guard<std::mutex> lock(datesMutex());
    dates()[sha] = *date.value;
  }
  return date;
}

NetResult<bool> PackCatalog::isNewer(const RemotePack& entry, const std::string& commit) {
  if (entry.commit == commit) return NetResult<bool>::success(false);
  auto slug = githubSlug(entry.repo, hosts_);
  // An address that yields no slug counts as "not newer" instead of an error.
  if (!slug) return NetResult<bool>::success(false);
  // The lambda borrows slug and entry by reference; get() below waits for it before this function
  // returns.
  auto theirs = std::async(std::launch::async, [&] { return commitDate(*slug, entry.commit); });
  auto ours = commitDate(*slug, commit);
  auto their = theirs.get();
  if (!ours.ok()) return {std::nullopt, ours.error};
  if (!their.ok()) return {std::nullopt, their.error};
  // Compared as times: text order breaks once one of them carries a fraction.
  auto a = parseTime(*ours.value), b = parseTime(*their.value);
  if (!a || !b) return {std::nullopt, {"无法解析服务器的响应", false}};
  // Pairs compare seconds first, then nanoseconds: "…00Z" is (s, 0) and "…00.5Z" is (s,
  // 500000000), so the second is later although "." sorts before "Z". Equal times are not newer.
  return NetResult<bool>::success(*a < *b);
}

}  // namespace zavo::settings::dicts

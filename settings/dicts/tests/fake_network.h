/*
 * Replaces the network in tests with tables of bodies and commit dates held in memory. Small
 * fetches and downloads share one lookup that records the address before searching, so failed
 * requests are counted too. Size limits follow the real client's conventions, which lets callers'
 * limit checks run unchanged. One mutex guards the tables and the record, while the public route
 * settings are unguarded and should be set before requests start.
 */
#pragma once

#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "settings/dicts/dict_network.h"

namespace zavo::settings::dicts::test {

// Serves bodies from a table, in the route order GitHub first, then the mirror; every
// request is recorded.
class FakeNetwork : public DictNetwork {
 public:
  std::string mirror = "https://mirror.test/";
  bool mirrorFirst = false;

  void serve(const std::string& url, std::string body) {
    std::lock_guard<std::mutex> lock(mutex_);
    bodies_[url] = std::move(body);
  }
  void date(const std::string& sha, std::string date) {
    std::lock_guard<std::mutex> lock(mutex_);
    dates_[sha] = std::move(date);
  }
  std::vector<std::string> requests() {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
  }
  size_t count(const std::string& part) {
    size_t n = 0;
    // Iterates over a copy made by requests(), which takes the lock itself; locking here as well
    // would deadlock, as the mutex is not recursive.
    for (const auto& r : requests())
      if (r.find(part) != std::string::npos) ++n;
    return n;
  }
  void clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    requests_.clear();
  }

  std::string mirrorBase() override { return mirror; }
  std::vector<std::string> orderedResourceURLs(const std::string& github,
                                               const std::string& m) override {
    return mirrorFirst ? std::vector<std::string>{m, github} : std::vector<std::string>{github, m};
  }
  bool prefersMirror() override { return mirrorFirst; }
  NetResult<std::string> fetchSmall(const std::string& url, int, size_t cap,
                                    const std::map<std::string, std::string>&) override {
    auto body = get(url);
    if (!body) return NetResult<std::string>::failed("服务器响应错误");
    // The cap is exclusive: with a cap of 10, nine bytes pass and ten are refused.
    if (body->size() >= cap) return NetResult<std::string>::failed("响应太大");
    return NetResult<std::string>::success(*body);
  }
  NetResult<int64_t> download(const std::string& url, const std::filesystem::path& file,
                              int64_t maxBytes) override {
    auto body = get(url);
    if (!body) return NetResult<int64_t>::failed("服务器响应错误");
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    // Keeps one byte past the limit as the sign of an oversized body: with maxBytes 10, a body of
    // 25 bytes writes and returns 11, while one of 10 returns 10.
    size_t keep = std::min<size_t>(body->size(), static_cast<size_t>(maxBytes) + 1);
    out.write(body->data(), static_cast<std::streamsize>(keep));
    return NetResult<int64_t>::success(static_cast<int64_t>(keep));
  }
  NetResult<std::string> mirrorCommitDate(const std::string& sha) override {
    std::lock_guard<std::mutex> lock(mutex_);
    // The prefix keeps date lookups apart from addresses in the record, so count("mirror-date:")
    // finds just these.
    requests_.push_back("mirror-date:" + sha);
    auto it = dates_.find(sha);
    if (it == dates_.end()) return NetResult<std::string>::failed("无法解析服务器的响应");
    return NetResult<std::string>::success(it->second);
  }

 private:
  std::optional<std::string> get(const std::string& url) {
    std::lock_guard<std::mutex> lock(mutex_);
    requests_.push_back(url);
    // Catalog addresses carry a changing query.
    std::string key = url.substr(0, url.find("?t="));
    auto it = bodies_.find(key);
    if (it == bodies_.end()) it = bodies_.find(url);
    if (it == bodies_.end()) return std::nullopt;
    return it->second;
  }
  std::mutex mutex_;
  std::map<std::string, std::string> bodies_, dates_;
  std::vector<std::string> requests_;
};

}  // namespace zavo::settings::dicts::test

/*
 * Stands in for the network in model download tests. A test fills the maps with bodies, statuses
 * and URL orders, runs the code under test, then reads the recorded requests and counters. Bodies
 * are written in 64-byte pieces with a cancel check before each and a hook after, so a test can
 * stop a transfer at a known byte.
 */
#pragma once

// A transport serving bytes from memory, recording what was asked of it.
#include <fstream>
#include <functional>
#include <map>
#include <mutex>

#include "settings/models/model_transport.h"

namespace zavo::settings::models::test {

struct FakeTransport : ModelTransport {
  struct Resource {
    std::string body;
    int status = 200;
    bool ranges = true;
  };
  std::map<std::string, Resource> served;
  std::map<std::string, std::vector<std::string>> routes;  // remote path -> URLs
  bool automatic = true;
  std::vector<std::string> fastestFirst;  // empty: keep the order
  int probes = 0;
  std::vector<std::string> gets, rangedGets;
  int wholeGets = 0;
  // Runs after a piece is written and reported. Cancelling from here takes effect before the next
  // piece, so cancelling on the last one still lets the transfer finish.
  std::function<void()> onChunk;

  std::vector<std::string> orderedModelURLs(const std::string&, const std::string&, const std::string& path,
                                            const std::string&) override {
    // An unknown path yields an empty list, as indexing the map inserts one.
    return routes[path];
  }
  bool automaticRoute() override { return automatic; }
  std::vector<std::string> orderBySpeed(const std::vector<std::string>& urls, const CancelToken&) override {
    // Counted even when the order comes back unchanged, so a test can tell whether a probe took
    // place.
    ++probes;
    if (fastestFirst.empty()) return urls;
    return fastestFirst;
  }
  void write(const std::string& url, const std::filesystem::path& dest, int64_t maxSize,
             const ByteProgress& progress, const CancelToken& cancel) {
    const std::string& body = served[url].body;
    std::ofstream out(dest, std::ios::binary);
    for (size_t at = 0; at < body.size(); at += 64) {
      if (cancel.cancelled()) throw Cancelled();
      size_t n = std::min<size_t>(64, body.size() - at);
      // The limit is checked before writing: with a maxSize of 100 and a 150-byte body, the first
      // 64 bytes are written, then 128 exceeds 100 and it throws, leaving the partial file behind.
      if (static_cast<int64_t>(at + n) > maxSize) throw Failure(Failure::Kind::integrity);
      out.write(body.data() + at, static_cast<std::streamsize>(n));
      progress(static_cast<int64_t>(at + n));
      if (onChunk) onChunk();
    }
  }
  HttpResult get(const std::string& url, const std::filesystem::path& dest, int64_t maxSize,
                 const ByteProgress& progress, const CancelToken& cancel) override {
    gets.push_back(url);
    auto it = served.find(url);
    if (it == served.end()) return {404};
    if (it->second.status == 200) write(url, dest, maxSize, progress, cancel);
    // Reached for a served URL of whatever status, but not for an unknown one or a transfer that
    // threw; `gets` records those as well.
    ++wholeGets;
    return {it->second.status};
  }
  std::vector<std::string> resourceOrder;  // empty: github first
  std::vector<std::string> smallFetches;
  // called before a small fetch answers, outside the lock (lookups may race)
  std::function<void(const std::string&, const CancelToken&)> beforeSmall;
  std::mutex smallMutex;
  Small fetchSmall(const std::string& url, const std::vector<std::pair<std::string, std::string>>&, double,
                   const CancelToken& cancel) override {
    {
      std::lock_guard<std::mutex> hold(smallMutex);
      smallFetches.push_back(url);
    }
    // The lock is released around the hook, so a hook that blocks one lookup doesn't hold up
    // another. The request is recorded first, so it is counted even while its answer waits.
    if (beforeSmall) beforeSmall(url, cancel);
    std::lock_guard<std::mutex> hold(smallMutex);
    auto it = served.find(url);
    if (it == served.end()) return {404, {}};
    return {it->second.status, it->second.body};
  }
  std::vector<std::string> orderedResourceURLs(const std::string& github, const std::string& mirror) override {
    return {github, mirror};
  }
  std::string mirrorBase() override { return "mirror/"; }
  std::vector<std::string> mirrorAlternates(const std::string& url) override { return {url, "alt/" + url}; }
  std::vector<bool> resumed;
  Ranged ranged(const std::string& url, const std::filesystem::path& dest, int64_t size,
                const ByteProgress& progress, const CancelToken& cancel, bool resumes, double) override {
    rangedGets.push_back(url);
    // Kept in step with rangedGets: the same index describes the same request.
    resumed.push_back(resumes);
    auto it = served.find(url);
    if (it == served.end()) throw Failure(Failure::Kind::response, 404);
    // Checked before the status, so a resource without ranges reports that even if its status is
    // an error. Any partial file is removed first, leaving nothing to resume from.
    if (!it->second.ranges) {
      std::filesystem::remove(dest);
      return Ranged::rangesUnsupported;
    }
    if (it->second.status != 200) throw Failure(Failure::Kind::response, it->second.status);
    // Resuming continues from what is there, as a ranged downloader would.
    int64_t have = 0;
    if (resumes && std::filesystem::exists(dest)) have = static_cast<int64_t>(std::filesystem::file_size(dest));
    const std::string& body = it->second.body;
    // A file longer than the body can't be a prefix of it, so the transfer starts over. With 128
    // bytes of a 200-byte body present, it appends 64 and then 8; with all 200 present, it
    // completes without reporting progress.
    if (have > static_cast<int64_t>(body.size())) have = 0;
    std::ofstream out(dest, have ? std::ios::binary | std::ios::app : std::ios::binary | std::ios::trunc);
    for (size_t at = static_cast<size_t>(have); at < body.size(); at += 64) {
      if (cancel.cancelled()) throw Cancelled();
      size_t n = std::min<size_t>(64, body.size() - at);
      if (static_cast<int64_t>(at + n) > size) throw Failure(Failure::Kind::integrity);
      out.write(body.data() + at, static_cast<std::streamsize>(n));
      // Puts the piece in the file before the callbacks run, so a hook that looks at the file's
      // size sees it included.
      out.flush();
      progress(static_cast<int64_t>(at + n));
      if (onChunk) onChunk();
    }
    return Ranged::complete;
  }
};

}  // namespace zavo::settings::models::test

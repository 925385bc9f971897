#include "settings/models/model_transport.h"

#include "platform/sys/json_depth.h"
#include "settings/models/http_transport.h"

#include <QUuid>
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <optional>

#include <nlohmann/json.hpp>

namespace zavo::settings::models {
namespace fs = std::filesystem;

void downloadUnsegmented(ModelTransport& transport, const std::string& url, const fs::path& destination,
                         int64_t size, const ByteProgress& progress, const CancelToken& cancel) {
  HttpResult r = transport.get(url, destination, size, progress, cancel);
  if (r.status != 200) throw Failure(Failure::Kind::response, r.status);
  if (cancel.cancelled()) throw Cancelled();
  if (ModelLibrary::Files::fileSize(destination) != size) throw Failure(Failure::Kind::integrity);
}

void downloadFile(ModelTransport& transport, const std::string& url, const fs::path& destination,
                  int64_t size, const ByteProgress& progress, const CancelToken& cancel) {
  if (size < kRangedThreshold) return downloadUnsegmented(transport, url, destination, size, progress, cancel);
  if (transport.ranged(url, destination, size, progress, cancel) == ModelTransport::Ranged::rangesUnsupported) {
    std::error_code ec;
    fs::remove(destination, ec);
    return downloadUnsegmented(transport, url, destination, size, progress, cancel);
  }
  if (ModelLibrary::Files::fileSize(destination) != size) throw Failure(Failure::Kind::integrity);
}

namespace {

struct StagingFolder {
  fs::path path;
  ~StagingFolder() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

bool verified(const ModelLibrary& library, const CatalogModel& m, const CancelToken& cancel) {
  auto f = library.files(m);
  try {
    ModelLibrary::verify(f.weights, m.size, m.sha256, cancel);
    ModelLibrary::verify(f.vocab, m.vocab_size, m.vocab_sha256, cancel);
    return true;
  } catch (const Failure& e) {
    if (e.kind() != Failure::Kind::integrity) throw;
    return false;
  }
}

}  // namespace

void prepareModel(const ModelLibrary& library, ModelTransport& transport, const CatalogModel& m,
                  const std::function<void(double)>& progress, const CancelToken& cancel) {
  std::error_code ec;
  if (library.hasCached(m)) {
    if (verified(library, m, cancel)) return;
    // A complete-looking copy with a wrong digest would refuse every download: drop it,
    // unless something uses it.
    if (library.inUse(m)) throw Failure(Failure::Kind::integrity);
    fs::remove_all(library.folder(m));
  } else if (fs::exists(fs::symlink_status(library.folder(m), ec))) {
    // A leftover of the wrong size would make the final move fail after a full download.
    if (library.inUse(m)) throw Failure(Failure::Kind::inUse);
    fs::remove_all(library.folder(m));
  }

  StagingFolder staging{library.libraryDir() /
                        (".download-" + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toStdString())};
  fs::create_directories(staging.path);
  const fs::path weights = staging.path / "zavo.gguf", vocab = staging.path / "zavo.vocab.txt";
  const double total = static_cast<double>(m.size) + static_cast<double>(m.vocab_size);

  auto wURLs = transport.orderedModelURLs(m.repo, m.revision, m.file, m.sha256);
  auto vURLs = transport.orderedModelURLs(m.repo, m.revision, m.file + ".vocab.txt", m.vocab_sha256);
  std::vector<std::pair<std::string, std::string>> pairs;
  for (size_t i = 0; i < std::min(wURLs.size(), vURLs.size()); ++i) pairs.push_back({wURLs[i], vURLs[i]});
  if (transport.automaticRoute() && pairs.size() >= 2) {
    auto fastest = transport.orderBySpeed({pairs[0].first, pairs[1].first}, cancel);
    std::vector<std::pair<std::string, std::string>> ordered;
    std::vector<bool> taken(2, false);
    for (const auto& url : fastest)
      for (size_t i = 0; i < 2; ++i)
        if (!taken[i] && pairs[i].first == url) {
          ordered.push_back(pairs[i]);
          taken[i] = true;
          break;
        }
    for (size_t i = 0; i < 2; ++i)
      if (!taken[i]) ordered.push_back(pairs[i]);
    ordered.insert(ordered.end(), pairs.begin() + 2, pairs.end());
    pairs = std::move(ordered);
  }
  if (pairs.empty()) throw Failure(Failure::Kind::missing);

  std::exception_ptr last;
  for (const auto& [wURL, vURL] : pairs) {
    try {
      downloadFile(transport, wURL, weights, m.size,
                   [&](int64_t n) { progress(static_cast<double>(n) / total); }, cancel);
      downloadFile(transport, vURL, vocab, m.vocab_size,
                   [&](int64_t n) { progress((static_cast<double>(m.size) + static_cast<double>(n)) / total); },
                   cancel);
      ModelLibrary::verify(weights, m.size, m.sha256, cancel);
      ModelLibrary::verify(vocab, m.vocab_size, m.vocab_sha256, cancel);
    } catch (const Cancelled&) {
      throw;
    } catch (...) {
      if (cancel.cancelled()) throw Cancelled();
      fs::remove(weights, ec);
      fs::remove(vocab, ec);
      last = std::current_exception();
      continue;
    }
    if (cancel.cancelled()) throw Cancelled();
    if (!renameNoReplace(staging.path, library.folder(m), ec))
      throw fs::filesystem_error("cannot move the model into place", library.folder(m), ec);
    return;
  }
  if (last) std::rethrow_exception(last);
  throw Failure(Failure::Kind::missing);
}

// The account that publishes the grammar model's repository on the code host: a build setting
// (ZAVO_GRAMMAR_OWNER). Without one the code host is not asked and the release mirror, which keeps
// the file by its digest, serves both the description and the file.
#ifndef ZAVO_GRAMMAR_OWNER
#define ZAVO_GRAMMAR_OWNER ""
#endif

namespace {
std::string& ownerSetting() {
  static std::string owner = ZAVO_GRAMMAR_OWNER;
  return owner;
}
}  // namespace

std::string grammarOwner() { return ownerSetting(); }
void setGrammarOwner(std::string owner) { ownerSetting() = std::move(owner); }

std::string grammarReleaseURL() {
  if (grammarOwner().empty()) return {};
  return ModelHosts::current().githubAPI + "/repos/" + grammarOwner() +
         "/rime-wanxiang-data/releases/tags/LTS";
}
std::string grammarDownloadURL() {
  if (grammarOwner().empty()) return {};
  return ModelHosts::current().github + "/" + grammarOwner() +
         "/rime-wanxiang-data/releases/download/LTS/wanxiang-lts-zh-hans.gram";
}

namespace {
constexpr const char* kGrammarName = "wanxiang-lts-zh-hans.gram";
bool acceptable(const GrammarMeta& m) {
  return m.size >= 1'048'576 && m.size <= 10'000'000'000LL && CatalogModel::isHex(m.sha256, 64);
}
int64_t wholeNumber(const nlohmann::json& v) {
  if (!v.is_number_integer()) throw nlohmann::json::type_error::create(302, "size is not an integer", &v);
  if (v.is_number_unsigned() && v.get<uint64_t>() > static_cast<uint64_t>(INT64_MAX))
    throw nlohmann::json::out_of_range::create(406, "size is out of range", &v);
  return v.get<int64_t>();
}
}  // namespace

GrammarMeta githubGrammar(ModelTransport& transport, const CancelToken& cancel) {
  if (grammarReleaseURL().empty()) throw Failure(Failure::Kind::grammarMetadata);
  auto answer = transport.fetchSmall(grammarReleaseURL(), {{"Accept", "application/vnd.github+json"}}, 60, cancel);
  if (answer.status != 200) throw Failure(Failure::Kind::response, answer.status);
  auto j = zavo::platform::parse_outside_json(answer.body);
  for (const auto& asset : j.at("assets")) {
    if (asset.at("name").get<std::string>() != kGrammarName) continue;
    if (asset.at("browser_download_url").get<std::string>() != grammarDownloadURL()) continue;
    int64_t size = wholeNumber(asset.at("size"));
    auto digest = asset.find("digest");
    if (digest == asset.end() || !digest->is_string()) throw Failure(Failure::Kind::grammarMetadata);
    std::string text = digest->get<std::string>();
    if (text.rfind("sha256:", 0) != 0) throw Failure(Failure::Kind::grammarMetadata);
    GrammarMeta m{size, text.substr(7)};
    if (!acceptable(m)) throw Failure(Failure::Kind::grammarMetadata);
    return m;
  }
  throw Failure(Failure::Kind::grammarMetadata);
}

GrammarMeta mirroredGrammar(ModelTransport& transport, const std::string& url, const CancelToken& cancel) {
  auto answer = transport.fetchSmall(url, {}, 15, cancel);
  if (answer.status != 200) throw Failure(Failure::Kind::response, answer.status);
  auto j = zavo::platform::parse_outside_json(answer.body);
  GrammarMeta m{wholeNumber(j.at("size")), j.at("sha256").get<std::string>()};
  if (j.at("name").get<std::string>() != kGrammarName || !acceptable(m)) throw Failure(Failure::Kind::grammarMetadata);
  return m;
}

namespace {
// The mirror's description from its alternate hosts, one after another.
GrammarMeta mirroredGrammarFromAlternates(ModelTransport& transport, const std::string& url,
                                          const CancelToken& cancel) {
  std::exception_ptr last;
  for (const auto& alternate : transport.mirrorAlternates(url)) {
    if (cancel.cancelled()) throw Cancelled();
    try {
      return mirroredGrammar(transport, alternate, cancel);
    } catch (const Cancelled&) {
      throw;
    } catch (...) {
      last = std::current_exception();
    }
  }
  if (cancel.cancelled()) throw Cancelled();
  if (!last) throw Failure(Failure::Kind::grammarMetadata);
  std::rethrow_exception(last);
}
}  // namespace

GrammarMeta grammarMetadata(ModelTransport& transport, const CancelToken& cancel) {
  using Lookup = std::function<GrammarMeta(const CancelToken&)>;
  const std::string mirrorURL = transport.mirrorBase() + "catalog/grammar.json";
  std::vector<Lookup> lookups = {
      [&](const CancelToken& token) { return githubGrammar(transport, token); },
      [&, mirrorURL](const CancelToken& token) { return mirroredGrammarFromAlternates(transport, mirrorURL, token); }};
  // the route the user prefers for resources starts first; the other after a second's head
  // start, or at once when the first fails
  auto order = transport.orderedResourceURLs(grammarReleaseURL(), mirrorURL);
  if (!order.empty() && order.front() == mirrorURL && order.front() != grammarReleaseURL())
    std::swap(lookups[0], lookups[1]);

  struct Race {
    std::mutex mutex;
    std::condition_variable changed;
    std::optional<GrammarMeta> value;
    std::exception_ptr errors[2];
    int failed = 0;
  };
  auto race = std::make_shared<Race>();
  CancelToken tokens[2];
  std::vector<std::thread> runners;
  auto start = [&](int i) {
    runners.emplace_back([race, lookup = lookups[i], token = tokens[i], i] {
      std::optional<GrammarMeta> value;
      std::exception_ptr error;
      try {
        value = lookup(token);
      } catch (...) {
        error = std::current_exception();
      }
      std::lock_guard<std::mutex> hold(race->mutex);
      if (value && !race->value) race->value = std::move(value);
      if (error) race->errors[i] = error, ++race->failed;
      race->changed.notify_all();
    });
  };
  constexpr auto kHeadStart = std::chrono::seconds(1);
  constexpr auto kPoll = std::chrono::milliseconds(50);  // how soon the caller's cancel is seen
  start(0);
  {
    std::unique_lock<std::mutex> lock(race->mutex);
    const auto second = std::chrono::steady_clock::now() + kHeadStart;
    while (!race->value && race->failed == 0 && !cancel.cancelled() && std::chrono::steady_clock::now() < second)
      race->changed.wait_for(lock, kPoll);
    if (!race->value && !cancel.cancelled()) {
      lock.unlock();
      start(1);
      lock.lock();
      while (!race->value && race->failed < 2 && !cancel.cancelled()) race->changed.wait_for(lock, kPoll);
    }
  }
  for (auto& token : tokens) token.cancel();
  for (auto& runner : runners) runner.join();
  if (race->value) return *race->value;
  if (cancel.cancelled()) throw Cancelled();
  // both failed: the error of the lookup that started first
  std::rethrow_exception(race->errors[0] ? race->errors[0] : race->errors[1]);
}

void prepareGrammar(const ModelLibrary& library, ModelTransport& transport,
                    const std::function<void(double)>& progress, const CancelToken& cancel) {
  std::error_code ec;
  const fs::path destination = library.grammarFile();
  // A dangling link would make the final move fail after the whole download; a real file
  // would too, so nothing is fetched while one is there.
  auto st = fs::symlink_status(destination, ec);
  if (fs::is_symlink(st) && !fs::exists(destination, ec)) fs::remove(destination);
  if (fs::exists(fs::symlink_status(destination, ec)))
    throw fs::filesystem_error("the grammar model is already installed", destination,
                               std::make_error_code(std::errc::file_exists));

  GrammarMeta meta = grammarMetadata(transport, cancel);
  StagingFolder staging{library.libraryDir() /
                        (".download-" + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toStdString())};
  fs::create_directories(staging.path);
  const fs::path file = staging.path / kGrammarName;
  auto sources = transport.orderedResourceURLs(grammarDownloadURL(), transport.mirrorBase() + "blob/" + meta.sha256);
  sources.erase(std::remove(sources.begin(), sources.end(), std::string()), sources.end());
  if (sources.empty()) throw Failure(Failure::Kind::missing);
  for (size_t i = 0; i < sources.size(); ++i) {
    try {
      downloadFile(transport, sources[i], file, meta.size,
                   [&](int64_t n) { progress(static_cast<double>(n) / static_cast<double>(meta.size)); }, cancel);
      break;
    } catch (const Cancelled&) {
      throw;
    } catch (...) {
      if (cancel.cancelled()) throw Cancelled();
      if (i + 1 == sources.size()) throw;
      fs::remove(file, ec);
    }
  }
  ModelLibrary::verify(file, meta.size, meta.sha256, cancel);
  if (cancel.cancelled()) throw Cancelled();
  if (!renameNoReplace(file, destination, ec))
    throw fs::filesystem_error("cannot move the grammar model into place", destination, ec);
}

}  // namespace zavo::settings::models

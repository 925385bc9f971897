#include "settings/models/model_transport.h"

#include <QUuid>
#include <algorithm>
#include <optional>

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

}  // namespace zavo::settings::models

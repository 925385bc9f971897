#pragma once

// What model downloads need of the network: the ordered source URLs of a file, a speed probe,
// one plain GET into a file and a ranged transfer. The settings program's HTTP layer provides
// it; tests provide their own.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "settings/models/model_library.h"

namespace zavo::settings::models {

using ByteProgress = std::function<void(int64_t bytes)>;

struct HttpResult {
  int status = 0;  // 0: no HTTP response
};

class ModelTransport {
 public:
  virtual ~ModelTransport() = default;
  // The sources of one repository file, in the user's route order.
  virtual std::vector<std::string> orderedModelURLs(const std::string& repo, const std::string& revision,
                                                    const std::string& remotePath,
                                                    const std::string& sha256) = 0;
  // True when the model route is left to the program ("auto").
  virtual bool automaticRoute() = 0;
  // The given URLs, fastest first.
  virtual std::vector<std::string> orderBySpeed(const std::vector<std::string>& urls,
                                                const CancelToken& cancel) = 0;
  // One GET written to `destination`, which must not exist; aborted past `maxSize` bytes
  // (throws integrity) or on cancellation (throws Cancelled). Progress is cumulative.
  virtual HttpResult get(const std::string& url, const std::filesystem::path& destination, int64_t maxSize,
                         const ByteProgress& progress, const CancelToken& cancel) = 0;
  // A small answer held in memory (release API, mirror descriptions).
  struct Small {
    int status = 0;
    std::string body;
  };
  virtual Small fetchSmall(const std::string& url, const std::vector<std::pair<std::string, std::string>>& headers,
                           double timeoutSeconds, const CancelToken& cancel) = 0;
  // The code host's URL and the mirror's, in the user's resource-route order.
  virtual std::vector<std::string> orderedResourceURLs(const std::string& github, const std::string& mirror) = 0;
  // The release mirror's base URL and its alternate hosts for a path under it, in order.
  virtual std::string mirrorBase() = 0;
  virtual std::vector<std::string> mirrorAlternates(const std::string& url) = 0;
  enum class Ranged { complete, rangesUnsupported };
  // A ranged transfer of a file of exactly `size` bytes into `destination`; with `resumes`
  // it continues what an earlier run left there. rangesUnsupported leaves nothing behind.
  virtual Ranged ranged(const std::string& url, const std::filesystem::path& destination, int64_t size,
                        const ByteProgress& progress, const CancelToken& cancel, bool resumes = false,
                        double timeoutSeconds = 60) = 0;
};

// Files from this size on go through the ranged transfer.
inline constexpr int64_t kRangedThreshold = 8'388'608;

// A single GET with the callers' checks: status 200 and exactly `size` bytes.
void downloadUnsegmented(ModelTransport& transport, const std::string& url,
                         const std::filesystem::path& destination, int64_t size,
                         const ByteProgress& progress, const CancelToken& cancel);

// Ranged from kRangedThreshold bytes, falling back to a single GET when ranges are ignored.
void downloadFile(ModelTransport& transport, const std::string& url, const std::filesystem::path& destination,
                  int64_t size, const ByteProgress& progress, const CancelToken& cancel);

// Makes the catalog model usable: verifies a complete copy, or downloads both files into a
// staging folder, verifies them and moves the folder into place. `progress` gets 0..1.
void prepareModel(const ModelLibrary& library, ModelTransport& transport, const CatalogModel& model,
                  const std::function<void(double)>& progress, const CancelToken& cancel);

// Where the grammar model is published (build constants).
// The grammar repository's account on the code host (empty: the mirror alone serves it).
std::string grammarOwner();
void setGrammarOwner(std::string owner);
std::string grammarReleaseURL();
std::string grammarDownloadURL();

struct GrammarMeta {
  int64_t size = 0;
  std::string sha256;
};
// Size and digest from the release API, else from the mirror's description.
GrammarMeta grammarMetadata(ModelTransport& transport, const CancelToken& cancel);
GrammarMeta githubGrammar(ModelTransport& transport, const CancelToken& cancel);
GrammarMeta mirroredGrammar(ModelTransport& transport, const std::string& url, const CancelToken& cancel);

// Downloads, verifies and installs the grammar model; refuses while a file is in place.
void prepareGrammar(const ModelLibrary& library, ModelTransport& transport,
                    const std::function<void(double)>& progress, const CancelToken& cancel);

}  // namespace zavo::settings::models

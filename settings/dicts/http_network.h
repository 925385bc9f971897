#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "settings/dicts/dict_network.h"

namespace zavo::settings::dicts {

// DictNetwork over the platform's HTTP client. The route order and the mirror come from the
// caller (the program's route settings); without them GitHub is tried first, then the mirror.
class HttpDictNetwork : public DictNetwork {
 public:
  using Routes = std::function<std::vector<std::string>(const std::string& github,
                                                        const std::string& mirror)>;
  using CommitDate = std::function<NetResult<std::string>(const std::string& sha)>;
  explicit HttpDictNetwork(std::string mirrorBase, Routes routes = {},
                           std::function<bool()> prefersMirror = {}, CommitDate commitDate = {});
  // The program's: the download mirror, the user's route settings and the mirror's dates.
  static std::shared_ptr<HttpDictNetwork> standard();

  std::string mirrorBase() override { return mirrorBase_; }
  std::vector<std::string> orderedResourceURLs(const std::string& github,
                                               const std::string& mirror) override;
  bool prefersMirror() override { return prefersMirror_ && prefersMirror_(); }
  NetResult<std::string> fetchSmall(const std::string& url, int timeoutSec, size_t cap,
                                    const std::map<std::string, std::string>& headers) override;
  NetResult<int64_t> download(const std::string& url, const std::filesystem::path& file,
                              int64_t maxBytes) override;
  NetResult<std::string> mirrorCommitDate(const std::string& sha) override;

 private:
  std::string mirrorBase_;
  Routes routes_;
  std::function<bool()> prefersMirror_;
  CommitDate commitDate_;
};

}  // namespace zavo::settings::dicts

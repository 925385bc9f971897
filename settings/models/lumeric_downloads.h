#pragma once

// Downloads of joint-inference models into "lumeric": each record stages in a folder of its
// own under ".downloads", so an interrupted download resumes; files are verified before
// they are put in place, and staging folders untouched for three days are removed.
#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

#include "settings/models/lumeric_records.h"
#include "settings/models/model_transport.h"

namespace zavo::settings::models {

class LumericDownloads {
 public:
  LumericDownloads(std::filesystem::path directory, double timeout, std::shared_ptr<ModelTransport> transport)
      : directory(std::move(directory)), timeout(timeout), transport_(std::move(transport)) {}

  const std::filesystem::path directory;
  double timeout;

  void install(const LumericModel& model, const std::function<void(double)>& progress,
               const CancelToken& cancel) const;
  // Every record is checked before anything is fetched; sizes are added with overflow checks.
  void install(const std::vector<LumericModel>& models, const std::function<void(double)>& progress,
               const CancelToken& cancel) const;
  bool hasPartial(const LumericModel& model) const;
  void cleanup() const;
  std::filesystem::path staging(const LumericModel& model) const;

 private:
  void fetch(const LumericModel& model, const std::string& remote, const std::string& sha256,
             const std::filesystem::path& to, int64_t size, const ByteProgress& progress,
             const CancelToken& cancel) const;
  std::shared_ptr<ModelTransport> transport_;
};

}  // namespace zavo::settings::models

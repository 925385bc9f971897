#pragma once

// The store behind the model pages: the catalog, what is on disk, the active model, the
// legacy model, the grammar model, and the one long operation that may run at a time.
// Main thread only; work runs on background threads and reports back through the event loop.
#include <QObject>
#include <QPointer>
#include <QUuid>
#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "settings/models/lumeric_records.h"
#include "settings/models/model_library.h"
#include "settings/models/model_transport.h"

namespace zavo::settings::models {

class LumericStore;

// Installs joint-inference models into "lumeric" (the downloads service).
using LumericInstall = std::function<void(const std::vector<LumericModel>& models,
                                          const std::function<void(double)>& progress,
                                          const CancelToken& cancel)>;

class ModelStore : public QObject {
  Q_OBJECT
 public:
  struct Operation {
    QUuid id;
    std::string title, target;
    bool downloading = false;
  };

  // `catalogPath` is read once; a failure leaves the catalog empty with catalogError set.
  ModelStore(std::filesystem::path userDataDir, std::optional<std::filesystem::path> rimeDir,
             std::filesystem::path catalogPath, std::shared_ptr<ModelTransport> transport,
             ModelLibrary::References references = {}, QObject* parent = nullptr);
  ~ModelStore() override;

  // Published state.
  std::optional<Operation> operation;
  double progress = 0;
  bool cancelling = false;
  ModelLibrary::Selection selection;
  bool hasLegacy = false;
  std::optional<std::string> legacyModelID;
  bool identifyingLegacy = false;
  bool hasCurrentFiles = false;
  std::set<std::string> cached, stored;
  std::optional<int64_t> grammarSize;
  bool grammarEnabled = false;
  std::optional<std::string> feedback, error;

  const std::vector<CatalogModel>& models() const { return models_; }
  const std::optional<std::string>& catalogError() const { return catalogError_; }
  const ModelLibrary& library() const { return library_; }

  void refresh();

  std::string legacyTitle() const;
  bool hasCustomLegacy() const;
  std::optional<std::string> activeTitle() const;
  std::optional<std::string> operationTitle() const;
  bool isDownloading() const;
  bool canCancel() const;
  bool isSelected(const CatalogModel& m) const;
  bool isAvailable(const CatalogModel& m) const;
  std::optional<std::string> progressTitle(const std::string& target) const;

  void use(const CatalogModel& m);
  void useLegacy();
  void disable();
  void download(const CatalogModel& m);
  void remove(const CatalogModel& m);
  void downloadGrammar();
  void importGrammar(const std::filesystem::path& chosen);
  void setGrammarEnabled(bool on);
  void removeGrammar();
  void download(const LumericModel& m, LumericStore* store);
  void downloadForCombination(const std::vector<LumericModel>& list, LumericStore* store,
                              const LumericCombination& combination);
  void cancel();

  // Installs joint-inference models; set by whoever builds the store (the downloads service).
  LumericInstall lumericInstall;

 signals:
  void changed();

 private:
  using Prepare = std::function<void(const std::function<void(double)>& progress, const CancelToken& cancel)>;
  using Step = std::function<void(ModelStore&)>;
  bool start(const std::string& title, const std::string& target, bool downloading, Prepare prepare,
             Step finish, Step failed = {});
  // One change of the library: a failure becomes the error; after a success the page refreshes,
  // the core deploys and `message` is the feedback.
  void change(const std::function<void()>& act, const std::string& message);
  void select(const ModelLibrary::Selection& s, const std::string& message);
  void postDeploy();

  ModelLibrary library_;
  std::vector<CatalogModel> models_;
  std::optional<std::string> catalogError_;
  std::shared_ptr<ModelTransport> transport_;
  std::optional<CancelToken> task_;
  std::shared_ptr<std::atomic<bool>> identifyCancel_;

  // One pending progress update at a time, carrying the highest fraction reported.
  struct Relay {
    std::atomic<double> highest{0};
    std::atomic<bool> scheduled{false};
  };
  std::shared_ptr<Relay> relay_;
  static void report(QPointer<ModelStore> self, std::shared_ptr<Relay> relay, const QUuid& id, double fraction);
};

}  // namespace zavo::settings::models

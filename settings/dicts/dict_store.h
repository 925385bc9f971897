#pragma once

#include <QObject>
#include <QString>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "nlohmann/json.hpp"
#include "settings/dicts/dict_core.h"
#include "settings/dicts/dict_network.h"
#include "settings/dicts/dict_records.h"
#include "settings/ui/page_services.h"

namespace zavo::platform {
class SerialQueue;
}

namespace zavo::settings::dicts {

using settings::PackPhase;

// What the store is given besides its folders; empty members take the standard ones.
struct DictStoreServices {
  std::shared_ptr<const DictCoreCalls> core;
  std::shared_ptr<DictNetwork> network;
  GitHubHosts hosts;
  // The add-on catalog ("dicts.json" of the program's resources).
  std::optional<std::filesystem::path> addonCatalog;
  // Monotonic clock that also counts system sleep; the build watch waits on it.
  std::function<std::chrono::milliseconds()> clock;
  // Folder for add-on downloads (default: a per-user 0700 folder in the cache).
  std::optional<std::filesystem::path> downloadDir;
  // Seconds since 1970, for the catalog's cache-busting query.
  std::function<int64_t()> unixTime;
};

// The dictionaries of the user and the work on them. Main thread only; every change of its
// published state is announced through changed(). Core changes run on a worker, one at a time,
// so the window stays live while the core composes. It is the window's DictService, so the
// shared rows read its pack and build state.
class DictStore : public DictService {
  Q_OBJECT
 public:
  DictStore(std::filesystem::path userDataDir, std::optional<std::filesystem::path> sharedDataDir,
            DictStoreServices services = {});
  ~DictStore() override;

  // ---- published state
  const std::vector<Dict>& dicts() const { return dicts_; }
  const std::optional<Build>& build() const { return build_; }
  const std::optional<Preview>& preview() const { return preview_; }
  const std::string& previewFileName() const { return previewFileName_; }
  const std::optional<Dict>& reviewing() const { return reviewing_; }
  const std::vector<Entry>& reviewEntries() const { return reviewEntries_; }
  int64_t reviewMatched() const { return reviewMatched_; }
  bool reviewEdited() const { return reviewEdited_; }
  bool busy() const { return busy_; }
  const std::optional<std::string>& error() const { return error_; }
  const std::set<std::string>& downloading() const { return downloading_; }
  const std::optional<std::string>& addonError() const { return addonError_; }
  const std::optional<PackStatus>& packStatus() const { return packStatus_; }
  const std::optional<RemotePack>& packUpdate() const { return packUpdate_; }
  const std::optional<std::string>& packError() const { return packError_; }
  // A change is being applied by the core: controls that change dictionaries stay off.
  bool changing() const { return changing_ > 0; }

  const std::vector<Addon>& addons() const { return addons_; }
  const std::filesystem::path& userDataDir() const { return userDataDir_; }
  const std::optional<std::filesystem::path>& sharedDataDir() const { return sharedDataDir_; }
  bool notifiesInputMethod() const { return notifiesInputMethod_; }
  void setNotifiesInputMethod(bool on) { notifiesInputMethod_ = on; }

  // ---- derived
  std::vector<Dict> imported() const;
  bool isBuilding() const;
  bool buildNeedsAttention() const;
  std::optional<std::string> buildSummary() const;
  bool watching() const { return watchGeneration_ != 0 && watchRunning_; }

  // ---- list and changes
  void refresh();
  void setEnabled(const Dict& dict, bool enabled);
  void setMode(const Dict& dict, const std::string& mode);
  void rename(const Dict& dict, const std::string& name);
  void remove(const Dict& dict);  // delete(_:)
  void update(const Dict& dict, const nlohmann::json& fields);

  // ---- add-ons
  std::optional<Dict> installed(const Addon& addon) const;
  void setAddonEnabled(const Addon& addon, bool enabled);

  // ---- import
  void previewFile(const std::filesystem::path& file);
  void setPreview(std::optional<Preview> preview);  // views write none to discard
  void commitPreview(const std::string& name, const std::string& mode, const std::string& pending);
  static CoreReply runPreview(const DictCoreCalls& core, const std::string& user,
                              const std::string& shared, const std::string& path);

  // ---- reading review
  void startReview(const Dict& dict);
  void loadReview(const std::string& query, bool append);
  bool setReading(const Entry& entry, const std::string& reading);
  void acceptAllPending(const Dict& dict);
  void finishReview();

  // ---- main dictionary pack
  void refreshPackStatus() override;
  void checkPackUpdate(bool quiet) override;
  void updatePack() override;
  static std::optional<std::filesystem::path> locateSharedData();
  // Fetches the pack's archive into `staging`, checks its size and digest and unpacks it into
  // "pack" there; that folder. `network` null: the program's own.
  static NetResult<std::filesystem::path> downloadPack(const RemotePack& pack,
                                                       const std::filesystem::path& staging,
                                                       DictNetwork* network = nullptr);
  // A file address is taken for a pack only while this is on: in the self-check and in tests,
  // never from a catalog the program downloads.
  static void allowLocalPackFiles(bool on);
  static bool localPackFilesAllowed();

  static std::string json(const nlohmann::json& fields);

 private:
  struct Self;
  using Body = std::function<ZavoStatus(const char* user, char** out)>;
  template <typename T>
  std::optional<T> call(const Body& body, std::optional<T> (*decode)(const std::string&));
  // Runs a changing call on the worker; `then` gets the outcome on the main thread after the
  // store's bookkeeping.
  void mutate(Body body, std::function<void(bool ok, const CoreReply&)> then = {});
  void watchBuild();
  void pollBuild(uint64_t generation, int count, std::chrono::milliseconds deadline);
  void installAddon(Addon addon);
  // Keeps the shared view of pack and build state in step, then announces the change.
  void publish(const char* name);
  template <typename T>
  void set(T& member, T value, const char* name) {
    member = std::move(value);
    publish(name);
  }
  void loadAddons();
  std::chrono::milliseconds now() const;

  std::vector<Dict> dicts_;
  std::optional<Build> build_;
  std::optional<Preview> preview_;
  std::string previewFileName_;
  std::optional<Dict> reviewing_;
  std::vector<Entry> reviewEntries_;
  int64_t reviewMatched_ = 0;
  bool reviewEdited_ = false;
  bool busy_ = false;
  std::optional<std::string> error_;
  std::set<std::string> downloading_;
  std::optional<std::string> addonError_;
  std::vector<Addon> addons_;
  std::filesystem::path userDataDir_;
  std::optional<std::filesystem::path> sharedDataDir_;
  bool notifiesInputMethod_ = true;
  std::optional<PackStatus> packStatus_;
  std::optional<RemotePack> packUpdate_;
  std::optional<std::string> packError_;

  int changing_ = 0;
  uint64_t previewGeneration_ = 0;
  uint64_t watchGeneration_ = 0;
  bool watchRunning_ = false;
  DictStoreServices services_;
  std::unique_ptr<platform::SerialQueue> worker_;
  std::shared_ptr<DictStore*> self_;  // weak handle for work that comes back later
};

}  // namespace zavo::settings::dicts

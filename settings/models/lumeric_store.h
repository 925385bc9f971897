#pragma once

// The joint-inference store: mirrors the core's model library, choice and load status and
// changes them only through the core's write and remove entry points. Main thread only.
#include <QObject>
#include <QTimer>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "settings/models/lumeric_records.h"

namespace zavo::settings::models {

// The core's joint-inference entry points, bound from the settings core or faked in tests.
struct LumericCore {
  std::function<int32_t(const char*, const char*, const char*, char**)> library, read;
  std::function<int32_t(const char*, const char*, const char*, const char*, char**)> write, remove;
  std::function<int(const char*, const char*)> references;
  std::function<void(char*)> freeString;
  // The settings core's table; nullopt when the core cannot be loaded.
  static std::optional<LumericCore> fromSettingsCore(std::string* error = nullptr);
};

struct LumericActivationPlan {
  enum class Kind { ready, unavailable, download } kind = Kind::ready;
  std::vector<std::string> ids;
  bool operator==(const LumericActivationPlan&) const = default;
};

class LumericStore : public QObject {
  Q_OBJECT
 public:
  LumericStore(std::filesystem::path userDataDir, std::string catalogPath,
               std::optional<LumericCore> core = std::nullopt, QObject* parent = nullptr);

  // Published state.
  std::vector<LumericModel> models;
  std::vector<LumericPreset> presets;
  std::string libraryDir;
  bool enabled = false;
  std::string mode = "fused";
  std::string idA, idB, idSingle;
  double weightA = 0.5;
  std::string statusText;
  bool statusOK = false;
  std::optional<std::string> error;

  // Plain state.
  const std::filesystem::path userDataDir;
  const std::string catalogPath;
  std::string modelA, modelB, modelSingle;
  std::optional<LumericCombination> awaitingDownload;

  std::optional<LumericCombination> combination() const;
  std::optional<LumericPreset> currentPreset() const;
  std::vector<LumericModel> availableModels() const;
  bool isQuarne() const { return enabled && mode == "fused"; }
  bool isLibrarySingle() const { return enabled && mode == "single" && !idSingle.empty(); }

  void refresh();
  void refreshStatus(bool full);
  void startWatching();
  void stopWatching();
  bool watching() const { return timer_.isActive(); }

  std::vector<LumericModel> missingModels(const LumericCombination& c) const;
  LumericActivationPlan plan(const LumericCombination& c) const;
  void apply(const LumericCombination& c);
  void useSingle(const std::string& id);
  bool resumeSingle();
  void yieldToCatalog();
  void disable();
  // Weight changes in memory only; commitWeight stores it.
  void setWeightA(double w);
  void commitWeight();
  void remove(const LumericModel& m);
  void downloadFinished(const LumericCombination& c, bool succeeded);
  bool uses(const std::string& id) const;
  std::string shortTitle(const std::string& id) const;
  // Opens the library folder; creates it only inside the user data folder.
  void revealLibrary();
  // Whether the core counts the file as used by the current choice (1 on failure).
  bool references(const std::filesystem::path& file) const;

  std::filesystem::path modelsDir() const { return userDataDir / ".zavo-models"; }
  // Clears stale partial downloads; run by startWatching before the first read.
  std::function<void()> cleanupHook;
  // Tests: where revealLibrary opened (empty when it refused).
  std::function<void(const std::filesystem::path&)> openFolder;

 signals:
  void changed();

 private:
  template <class Record>
  std::optional<Record> call(
      const std::function<int32_t(const char*, const char*, const char*, char**)>& entry) const;
  bool perform(const std::function<int32_t(const char*, const char*, const char*, char**)>& body);
  void write(const nlohmann::json& payload);
  void updateStatusText(const std::optional<LumericStatus>& status);
  bool ensureCore();

  std::optional<LumericCore> core_;
  QTimer timer_;
};

}  // namespace zavo::settings::models

#pragma once

#include <QObject>
#include <QWidget>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zavo::settings {

// What the guide reads and drives of the two model stores (the single-model store and the
// two-model library). The model pages implement it over their stores; the plain base class has
// an empty catalog and library and serves until then, and tests subclass it.
struct SetupPreset {
  std::string id, name, title, a, b;
  double weight_a = 0.5;
  bool operator==(const SetupPreset&) const = default;
};
struct SetupCombination {
  std::string a, b;
  double weightA = 0.5;
  bool operator==(const SetupCombination&) const = default;
};
struct SetupLibraryModel {
  std::string id;
  bool available = false, canDownload = true;
  std::string sha256, vocab_sha256;
  int64_t size = 0, vocab_size = 0;
};
struct SetupCatalogModel {
  std::string id, title, revision, sha256, vocab_sha256;
};
enum class SetupPlan { ready, unavailable, download };

class SetupModels : public QObject {
  Q_OBJECT
 public:
  static constexpr const char* kCombinationTarget = "lumeric-combination";

  virtual void refresh() {}

  // ---- single-model store
  virtual std::vector<SetupCatalogModel> catalog() const { return {}; }
  virtual bool isSelected(const SetupCatalogModel&) const { return false; }
  virtual std::optional<std::string> activeTitle() const { return std::nullopt; }
  virtual bool hasCurrentFiles() const { return false; }
  virtual bool operationRunning() const { return false; }
  virtual std::optional<std::string> progressTitle(const std::string& target) const {
    (void)target;
    return std::nullopt;
  }
  virtual void downloadForCombination(const std::vector<SetupLibraryModel>& missing,
                                      const SetupCombination& combination) {
    (void)missing, (void)combination;
  }

  // ---- two-model library
  virtual bool enabled() const { return false; }
  virtual bool isQuarne() const { return false; }
  virtual bool isLibrarySingle() const { return false; }
  virtual std::vector<SetupPreset> presets() const { return {}; }
  virtual std::vector<SetupLibraryModel> models() const { return {}; }
  virtual std::optional<SetupCombination> combination() const { return std::nullopt; }
  virtual std::optional<SetupPreset> currentPreset() const;
  virtual std::vector<SetupLibraryModel> missingModels(const SetupCombination& c) const;
  virtual SetupPlan plan(const SetupCombination& c) const;
  virtual std::string shortTitle(const std::string& id) const { return id; }
  virtual void apply(const SetupCombination& c) { (void)c; }
  virtual std::optional<std::string> error() const { return std::nullopt; }

  // ---- the model pages' rows embedded in the step; placeholders until they exist
  virtual QWidget* singleCatalogRow(const SetupCatalogModel& model,
                                    const std::optional<SetupLibraryModel>& shared);
  virtual QWidget* grammarRow();
  virtual QWidget* statusMessage();
  virtual QWidget* progressView(const std::string& title);

  static SetupCombination combinationOf(const SetupPreset& p) { return {p.a, p.b, p.weight_a}; }

 signals:
  void changed();
};

}  // namespace zavo::settings

#pragma once

// The guide's model step over the window's own model store and joint-inference store: the
// same instances the model page shows, so a choice in one is seen by the other at once.
#include <memory>

#include "settings/setup/setup_models.h"

namespace zavo::settings {
class LumericService;
}

namespace zavo::settings::models {
class ModelServices;
class ModelStore;
class LumericStore;
}  // namespace zavo::settings::models

namespace zavo::settings {

class StoreSetupModels : public SetupModels {
  Q_OBJECT
 public:
  // Both stores must outlive this object; `keep` holds their owner alive when given.
  StoreSetupModels(models::ModelStore& store, models::LumericStore& lumeric,
                   std::shared_ptr<models::ModelServices> keep = nullptr, QObject* parent = nullptr);

  void refresh() override;

  std::vector<SetupCatalogModel> catalog() const override;
  bool isSelected(const SetupCatalogModel& m) const override;
  std::optional<std::string> activeTitle() const override;
  bool hasCurrentFiles() const override;
  bool operationRunning() const override;
  std::optional<std::string> progressTitle(const std::string& target) const override;
  void downloadForCombination(const std::vector<SetupLibraryModel>& missing,
                              const SetupCombination& combination) override;

  bool enabled() const override;
  bool isQuarne() const override;
  bool isLibrarySingle() const override;
  std::vector<SetupPreset> presets() const override;
  std::vector<SetupLibraryModel> models() const override;
  std::optional<SetupCombination> combination() const override;
  std::optional<SetupPreset> currentPreset() const override;
  std::vector<SetupLibraryModel> missingModels(const SetupCombination& c) const override;
  SetupPlan plan(const SetupCombination& c) const override;
  std::string shortTitle(const std::string& id) const override;
  void apply(const SetupCombination& c) override;
  std::optional<std::string> error() const override;

  QWidget* singleCatalogRow(const SetupCatalogModel& model,
                            const std::optional<SetupLibraryModel>& shared) override;
  QWidget* grammarRow() override;
  QWidget* statusMessage() override;
  QWidget* progressView(const std::string& title) override;

 private:
  models::ModelStore& store_;
  models::LumericStore& lumeric_;
  std::shared_ptr<models::ModelServices> keep_;
};

// The guide's models over the window's page services; null when they hold no model stores
// (a bare page context), and the guide then shows an empty catalog and library.
std::unique_ptr<SetupModels> makeSetupModels(const std::shared_ptr<LumericService>& services);

}  // namespace zavo::settings

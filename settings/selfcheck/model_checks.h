#pragma once

// The model checks, and the joint library's store as the choices check drives it, so that the
// check's own rules can be tried against a misbehaving store.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "settings/models/lumeric_store.h"
#include "settings/models/model_library.h"
#include "settings/selfcheck/self_check.h"

namespace zavo::settings::selfcheck {

// An older installation's linked pair, managed models, disabling, removal and the grammar
// model, in a scratch folder of `work` that is removed at the end.
void checkModelLibrary(const std::filesystem::path& work);

struct LumericChoices {
  std::function<std::vector<models::LumericModel>()> models;
  std::function<size_t()> presetCount;
  std::function<std::optional<models::LumericCombination>()> combination;
  std::function<std::optional<std::string>()> currentPreset;  // its id
  std::function<std::vector<models::LumericModel>(const models::LumericCombination&)> missingModels;
  std::function<models::LumericActivationPlan(const models::LumericCombination&)> plan;
  std::function<void(const models::LumericCombination&)> apply;
  std::function<std::optional<models::LumericCombination>()> awaiting;
  std::function<void(std::optional<models::LumericCombination>)> setAwaiting;
  std::function<void(const models::LumericCombination&, bool)> downloadFinished;
  std::function<std::optional<std::string>()> error;
  static LumericChoices of(models::LumericStore& store);
};

// Catalog choices, the default pair, and no choice written for a stale, unconfirmed or failed
// download; `scratch` is the store's user data folder, which must never appear.
void checkLumericChoices(const LumericChoices& store, const std::vector<models::CatalogModel>& catalog,
                         const std::filesystem::path& scratch);
void checkLumericChoices(const std::filesystem::path& work);

// The model page's star field: four animated stars at 180 × 180, one of them kept in dark mode
// at 90 × 90.
void checkStarLayers();

}  // namespace zavo::settings::selfcheck

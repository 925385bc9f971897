/*
 * Forwards the guide's reads and actions to two live stores and converts between their types and
 * the guide's plain structs. Reads return copies taken at call time, so a caller has to read again
 * after changed(), which either store can trigger. Calls going the other way find the store's own
 * entry by id, because the guide's structs are not the types the stores take.
 */
#include "settings/setup/store_setup_models.h"

#include <algorithm>

#include "settings/models/model_rows.h"
#include "settings/models/models_page.h"

namespace zavo::settings {
namespace {

// The braces fill the struct by position, so the values must follow its field order. Swapping the
// two hashes or the two sizes would still compile.
SetupLibraryModel plain(const models::LumericModel& m) {
  return {m.id, m.available, m.canDownload(), m.sha256, m.vocab_sha256, m.size, m.vocab_size};
}
SetupPreset plain(const models::LumericPreset& p) { return {p.id, p.name, p.title, p.a, p.b, p.weight_a}; }
models::LumericCombination real(const SetupCombination& c) { return {c.a, c.b, c.weightA}; }

}  // namespace

StoreSetupModels::StoreSetupModels(models::ModelStore& store, models::LumericStore& lumeric,
                                   std::shared_ptr<models::ModelServices> keep, QObject* parent)
    : store_(store), lumeric_(lumeric), keep_(std::move(keep)) {
  setParent(parent);
  // Each store's signal is chained straight to this object's changed(), so listeners need one
  // connection for both. Qt drops the links when either end is destroyed.
  connect(&store_, &models::ModelStore::changed, this, &SetupModels::changed);
  connect(&lumeric_, &models::LumericStore::changed, this, &SetupModels::changed);
}

void StoreSetupModels::refresh() {
  store_.refresh();
  lumeric_.refresh();
}

std::vector<SetupCatalogModel> StoreSetupModels::catalog() const {
  std::vector<SetupCatalogModel> out;
  for (const auto& m : store_.models()) out.push_back({m.id, m.title, m.revision, m.sha256, m.vocab_sha256});
  return out;
}

bool StoreSetupModels::isSelected(const SetupCatalogModel& m) const {
  for (const auto& c : store_.models())
    if (c.id == m.id) return store_.isSelected(c);
  return false;
}

std::optional<std::string> StoreSetupModels::activeTitle() const { return store_.activeTitle(); }
bool StoreSetupModels::hasCurrentFiles() const { return store_.hasCurrentFiles; }
bool StoreSetupModels::operationRunning() const { return store_.operation.has_value(); }
std::optional<std::string> StoreSetupModels::progressTitle(const std::string& target) const {
  return store_.progressTitle(target);
}

void StoreSetupModels::downloadForCombination(const std::vector<SetupLibraryModel>& missing,
                                              const SetupCombination& combination) {
  std::vector<models::LumericModel> list;
  for (const auto& m : missing) {
    // The guide's copies may be older than the library, so each is matched by id to the current
    // entry and ids no longer there are dropped. If two models were missing and one has gone, the
    // download gets a list of one, still with the full combination.
    auto it = std::find_if(lumeric_.models.begin(), lumeric_.models.end(),
                           [&](const models::LumericModel& l) { return l.id == m.id; });
    if (it != lumeric_.models.end()) list.push_back(*it);
  }
  // With nothing left to fetch, the store is not called and the combination is not handed over.
  if (list.empty()) return;
  store_.downloadForCombination(list, &lumeric_, real(combination));
}

bool StoreSetupModels::enabled() const { return lumeric_.enabled; }
bool StoreSetupModels::isQuarne() const { return lumeric_.isQuarne(); }
bool StoreSetupModels::isLibrarySingle() const { return lumeric_.isLibrarySingle(); }

std::vector<SetupPreset> StoreSetupModels::presets() const {
  std::vector<SetupPreset> out;
  for (const auto& p : lumeric_.presets) out.push_back(plain(p));
  return out;
}

std::vector<SetupLibraryModel> StoreSetupModels::models() const {
  std::vector<SetupLibraryModel> out;
  for (const auto& m : lumeric_.models) out.push_back(plain(m));
  return out;
}

std::optional<SetupCombination> StoreSetupModels::combination() const {
  auto c = lumeric_.combination();
  if (!c) return std::nullopt;
  return SetupCombination{c->a, c->b, c->weightA};
}

std::optional<SetupPreset> StoreSetupModels::currentPreset() const {
  // The library decides which preset is current, so the base class's comparison and its weight
  // tolerance play no part here.
  auto p = lumeric_.currentPreset();
  if (!p) return std::nullopt;
  return plain(*p);
}

std::vector<SetupLibraryModel> StoreSetupModels::missingModels(const SetupCombination& c) const {
  std::vector<SetupLibraryModel> out;
  for (const auto& m : lumeric_.missingModels(real(c))) out.push_back(plain(m));
  return out;
}

SetupPlan StoreSetupModels::plan(const SetupCombination& c) const {
  switch (lumeric_.plan(real(c)).kind) {
    case models::LumericActivationPlan::Kind::ready: return SetupPlan::ready;
    case models::LumericActivationPlan::Kind::unavailable: return SetupPlan::unavailable;
    case models::LumericActivationPlan::Kind::download: break;
  }
  // The download case breaks out to this return, which also gives the function a result after the
  // switch.
  return SetupPlan::download;
}

std::string StoreSetupModels::shortTitle(const std::string& id) const { return lumeric_.shortTitle(id); }
void StoreSetupModels::apply(const SetupCombination& c) { lumeric_.apply(real(c)); }
std::optional<std::string> StoreSetupModels::error() const { return lumeric_.error; }

QWidget* StoreSetupModels::singleCatalogRow(const SetupCatalogModel& model,
                                            const std::optional<SetupLibraryModel>& shared) {
  const auto& all = store_.models();
  auto it = std::find_if(all.begin(), all.end(), [&](const models::CatalogModel& m) { return m.id == model.id; });
  // A model that is no longer in the catalog still gets a row: the base class's plain label, built
  // from the guide's copy.
  if (it == all.end()) return SetupModels::singleCatalogRow(model, shared);
  // Stays empty when no shared model is given or its id is not in the library. The "shared"
  // property below is then an empty string, even if the caller passed a model.
  std::optional<models::LumericModel> twin;
  if (shared) {
    for (const auto& l : lumeric_.models)
      if (l.id == shared->id) {
        twin = l;
        break;
      }
  }
  auto* row = new models::SingleCatalogRow(&store_, &lumeric_, *it, twin);
  // Same property names as on the base class's row, so code that looks up a row's model or shared
  // id works with either kind.
  row->setProperty("model", QString::fromStdString(model.id));
  row->setProperty("shared", twin ? QString::fromStdString(twin->id) : QString());
  return row;
}

QWidget* StoreSetupModels::grammarRow() { return new models::GrammarModelRow(&store_); }
QWidget* StoreSetupModels::statusMessage() { return new models::ModelStatusMessage(&store_); }
QWidget* StoreSetupModels::progressView(const std::string& title) {
  auto* view = new models::ModelProgressView(&store_, title, true);
  view->setObjectName(QStringLiteral("modelProgress"));
  return view;
}

std::unique_ptr<SetupModels> makeSetupModels(const std::shared_ptr<LumericService>& services) {
  // The cast gives null for a null pointer as well as for services of another type, so the one
  // test below covers both.
  auto page = std::dynamic_pointer_cast<models::ModelServices>(services);
  if (!page || !page->store || !page->lumeric) return nullptr;
  // The page is passed along as the keeper, so the stores behind the two references stay alive as
  // long as the returned object.
  return std::make_unique<StoreSetupModels>(*page->store, *page->lumeric, page);
}

}  // namespace zavo::settings

/*
 * Works out the two-model answers from a few virtual readers: the current preset comes from
 * combination() and presets(), and the plan comes from missingModels(), which reads models(). A
 * subclass that overrides just those readers therefore gets matching answers. The row builders
 * return parentless widgets, which the caller has to place or delete.
 */
#include "settings/setup/setup_models.h"

#include <QLabel>
#include <algorithm>
#include <cctype>
#include <cmath>

namespace zavo::settings {

std::optional<SetupPreset> SetupModels::currentPreset() const {
  auto c = combination();
  if (!c) return std::nullopt;
  for (const auto& p : presets()) {
    // The order of the two ids counts, so a swapped pair matches no preset. The weight has a
    // tolerance: a preset at 0.5 matches 0.504 but not 0.506.
    if (p.a == c->a && p.b == c->b && std::fabs(p.weight_a - c->weightA) < 0.005) return p;
  }
  return std::nullopt;
}

std::vector<SetupLibraryModel> SetupModels::missingModels(const SetupCombination& c) const {
  std::vector<SetupLibraryModel> out;
  const auto all = models();
  for (const std::string* id : {&c.a, &c.b}) {
    auto it = std::find_if(all.begin(), all.end(),
                           [&](const SetupLibraryModel& m) { return m.id == *id && !m.available; });
    if (it != all.end()) out.push_back(*it);
  }
  return out;
}

SetupPlan SetupModels::plan(const SetupCombination& c) const {
  auto missing = missingModels(c);
  if (missing.empty()) return SetupPlan::ready;
  for (const auto& m : missing) {
    // One missing model that cannot be downloaded rules out the whole pair, even when the other
    // could be fetched.
    if (!m.canDownload) return SetupPlan::unavailable;
  }
  return SetupPlan::download;
}

namespace {
QWidget* placeholder(const char* name) {
  auto* w = new QWidget;
  w->setObjectName(QString::fromLatin1(name));
  return w;
}
}  // namespace

QWidget* SetupModels::singleCatalogRow(const SetupCatalogModel& model,
                                       const std::optional<SetupLibraryModel>& shared) {
  auto* row = new QLabel(QString::fromStdString(model.title));
  row->setObjectName(QStringLiteral("singleCatalogRow"));
  row->setProperty("model", QString::fromStdString(model.id));
  row->setProperty("shared", shared ? QString::fromStdString(shared->id) : QString());
  return row;
}
QWidget* SetupModels::grammarRow() { return placeholder("grammarRow"); }
QWidget* SetupModels::statusMessage() { return placeholder("modelStatusMessage"); }
QWidget* SetupModels::progressView(const std::string& title) {
  auto* row = new QLabel(QString::fromStdString(title));
  row->setObjectName(QStringLiteral("modelProgress"));
  return row;
}

}  // namespace zavo::settings

/*
 * Wraps the setup guide in a fixed-size dialog. The first overload borrows the models from its
 * caller; the second makes them from the page services, builds the sheet through the first and
 * then hands the models to the sheet.
 */
#include "settings/setup/setup_guide_sheet.h"

#include <QVBoxLayout>

#include "settings/setup/setup_guide_view.h"
#include "settings/setup/store_setup_models.h"

namespace zavo::settings {

QDialog* makeSetupGuideSheet(QWidget* parent, SetupStep start, std::function<void()> finish,
                             std::function<void()> showModels,
                             const std::filesystem::path& userDataDir, SetupModels* models) {
  auto* sheet = new QDialog(parent);
  sheet->setObjectName(QStringLiteral("setupGuide"));
  sheet->setProperty("step", static_cast<int>(start));
  sheet->setWindowTitle(QStringLiteral("欢迎使用 Zavo"));
  auto* v = new QVBoxLayout(sheet);
  v->setContentsMargins(0, 0, 0, 0);
  SetupGuideView::Services services;
  services.userDataDir = userDataDir;
  services.models = models;
  auto* guide = new SetupGuideView(std::move(services), start, std::move(finish),
                                   std::move(showModels), sheet);
  v->addWidget(guide);
  // The layout has no margins, so the sheet takes exactly the guide's own fixed size.
  sheet->setFixedSize(guide->size());
  return sheet;
}

QDialog* makeSetupGuideSheet(QWidget* parent, SetupStep start, std::function<void()> finish,
                             std::function<void()> showModels, const std::filesystem::path& userDataDir,
                             const std::shared_ptr<LumericService>& services) {
  std::unique_ptr<SetupModels> models = makeSetupModels(services);
  // Null when no models were made; the guide then falls back to an empty set of its own. The
  // unique_ptr keeps ownership until the sheet exists to take it.
  SetupModels* shown = models.get();
  QDialog* sheet = makeSetupGuideSheet(parent, start, std::move(finish), std::move(showModels), userDataDir, shown);
  // Parented after the guide, so deleted after it: the guide never outlives its models.
  if (models) models.release()->setParent(sheet);
  return sheet;
}

}  // namespace zavo::settings

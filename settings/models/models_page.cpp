#include "settings/models/models_page.h"

#include <QScrollArea>
#include <QVBoxLayout>

#include "settings/models/routed_transport.h"
#include "settings/store/settings_store.h"
#include "settings/ui/pages.h"

namespace zavo::settings::models {
namespace fs = std::filesystem;

LumericDownloads lumericDownloadsFor(const fs::path& userDataDir, std::shared_ptr<ModelTransport> transport) {
  return LumericDownloads(userDataDir / "lumeric", 30, std::move(transport));
}

ModelsPage::ModelsPage(const fs::path& userDataDir, const fs::path& rimeDir,
                       std::shared_ptr<ModelTransport> transport, QWidget* parent)
    : QWidget(parent), transport_(transport ? transport : programTransport()) {
  setObjectName(QStringLiteral("page:models"));
  lumeric_ = std::make_unique<LumericStore>(userDataDir, "");
  LumericStore* lumeric = lumeric_.get();
  store_ = std::make_unique<ModelStore>(userDataDir, rimeDir, catalogResourcePath(), transport_,
                                        [lumeric](const fs::path& file) { return lumeric->references(file); });
  auto transportForDownloads = transport_;
  lumeric_->cleanupHook = [userDataDir, transportForDownloads] {
    lumericDownloadsFor(userDataDir, transportForDownloads).cleanup();
  };
  store_->lumericInstall = [userDataDir, transportForDownloads](const std::vector<LumericModel>& list,
                                                                const std::function<void(double)>& progress,
                                                                const CancelToken& cancel) {
    lumericDownloadsFor(userDataDir, transportForDownloads).install(list, progress, cancel);
  };
  auto* scroll = new QScrollArea;
  scroll->setWidgetResizable(true);
  view_ = new ModelSettingsView(store_.get(), lumeric_.get());
  view_->hasPartial = [userDataDir, transportForDownloads](const LumericModel& m) {
    return lumericDownloadsFor(userDataDir, transportForDownloads).hasPartial(m);
  };
  scroll->setWidget(view_);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(scroll);
  // Without a user folder (a bare page context) there is nothing to ask the core about.
  if (!userDataDir.empty()) lumeric_->refresh();
}

ModelsPage::ModelsPage(PageContext& context, QWidget* parent)
    : ModelsPage(context.store ? context.store->userDataDir() : fs::path(),
                 context.store ? context.store->rimeDir() : fs::path(), nullptr, parent) {
  auto service = context.lumeric;
  if (service) {
    auto update = [this, service] { service->setQuarne(lumeric_->isQuarne()); };
    connect(lumeric_.get(), &LumericStore::changed, this, update);
    update();
  }
}

}  // namespace zavo::settings::models

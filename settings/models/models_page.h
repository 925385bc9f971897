#pragma once

// The models section as the window builds it: owns the model store and the joint-inference
// store for the user's folders and shows the model page over them.
#include <QWidget>
#include <memory>

#include "settings/models/lumeric_downloads.h"
#include "settings/models/lumeric_store.h"
#include "settings/models/model_settings_view.h"
#include "settings/models/model_store.h"

#include "settings/ui/page_services.h"

namespace zavo::settings {
struct PageContext;
class SettingsStore;
}

namespace zavo::settings::models {

// The window's one model store and joint-inference store, shared by the model page and the
// setup guide; the window reads whether joint inference is on from it.
class ModelServices : public LumericService {
  Q_OBJECT
 public:
  ModelServices(const std::filesystem::path& userDataDir, const std::filesystem::path& rimeDir,
                std::shared_ptr<ModelTransport> transport = nullptr);
  void refresh() override { lumeric->refresh(); }

  std::shared_ptr<ModelTransport> transport;
  std::unique_ptr<LumericStore> lumeric;
  std::unique_ptr<ModelStore> store;
  std::filesystem::path userDataDir;
};

// The services for the window's settings store; the plain stand-in without one.
std::shared_ptr<LumericService> makeModelServices(SettingsStore* store);

class ModelsPage : public QWidget {
  Q_OBJECT
 public:
  ModelsPage(const std::filesystem::path& userDataDir, const std::filesystem::path& rimeDir,
             std::shared_ptr<ModelTransport> transport = nullptr, QWidget* parent = nullptr);
  explicit ModelsPage(PageContext& context, QWidget* parent = nullptr);

  ModelStore& store() { return *services_->store; }
  LumericStore& lumeric() { return *services_->lumeric; }
  ModelSettingsView& view() { return *view_; }

 private:
  void build();
  std::shared_ptr<ModelServices> services_;
  ModelSettingsView* view_ = nullptr;
};

// The joint-inference downloads of a user folder ("lumeric", 30 s request time-out).
LumericDownloads lumericDownloadsFor(const std::filesystem::path& userDataDir,
                                     std::shared_ptr<ModelTransport> transport);

}  // namespace zavo::settings::models

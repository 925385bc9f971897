#pragma once

// The models section as the window builds it: owns the model store and the joint-inference
// store for the user's folders and shows the model page over them.
#include <QWidget>
#include <memory>

#include "settings/models/lumeric_downloads.h"
#include "settings/models/lumeric_store.h"
#include "settings/models/model_settings_view.h"
#include "settings/models/model_store.h"

namespace zavo::settings {
struct PageContext;
}

namespace zavo::settings::models {

class ModelsPage : public QWidget {
  Q_OBJECT
 public:
  ModelsPage(const std::filesystem::path& userDataDir, const std::filesystem::path& rimeDir,
             std::shared_ptr<ModelTransport> transport = nullptr, QWidget* parent = nullptr);
  explicit ModelsPage(PageContext& context, QWidget* parent = nullptr);

  ModelStore& store() { return *store_; }
  LumericStore& lumeric() { return *lumeric_; }
  ModelSettingsView& view() { return *view_; }

 private:
  std::shared_ptr<ModelTransport> transport_;
  std::unique_ptr<LumericStore> lumeric_;
  std::unique_ptr<ModelStore> store_;
  ModelSettingsView* view_ = nullptr;
};

// The joint-inference downloads of a user folder ("lumeric", 30 s request time-out).
LumericDownloads lumericDownloadsFor(const std::filesystem::path& userDataDir,
                                     std::shared_ptr<ModelTransport> transport);

}  // namespace zavo::settings::models

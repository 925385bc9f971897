#pragma once

// The sheet of downloaded models: catalog models and the core's library models, a pair with
// both digests equal shown once, with download, resume and delete.
#include <QDialog>
#include <functional>
#include <optional>

#include "settings/models/lumeric_store.h"
#include "settings/models/model_store.h"

class QVBoxLayout;

namespace zavo::settings::models {

class ModelManagerSheet : public QDialog {
  Q_OBJECT
 public:
  ModelManagerSheet(ModelStore* store, LumericStore* lumeric,
                    std::function<bool(const LumericModel&)> hasPartial, QWidget* parent = nullptr);

  // The library twin of a catalog model: both digests equal.
  std::optional<LumericModel> shared(const CatalogModel& m) const;
  std::vector<LumericModel> libraryRows() const;
  std::string libraryDetail(const LumericModel& m) const;
  std::string catalogDetail(const CatalogModel& m) const;
  // The action a catalog row offers ("已选中", "删除", "继续下载", "下载" or "").
  std::string catalogAction(const CatalogModel& m) const;
  std::string libraryAction(const LumericModel& m) const;
  void removeCatalog(const CatalogModel& m);
  // Asks before deleting; tests replace it.
  std::function<bool(const QString& title)> confirmRemoval;
  void rebuild();

 private:
  ModelStore* store_;
  LumericStore* lumeric_;
  std::function<bool(const LumericModel&)> hasPartial_;
  QVBoxLayout* rows_ = nullptr;
  bool queued_ = false;
};

}  // namespace zavo::settings::models

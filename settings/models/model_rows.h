#pragma once

// The model rows shared by the model page, the manager sheet and the setup guide: one row
// frame (title, badge, detail, trailing buttons, and the progress of the row's own operation),
// the progress line, the status line, and the single-model and grammar rows. Each row is drawn
// from the stores once; whoever shows it rebuilds it when a store changes.
#include <QCheckBox>
#include <QString>
#include <QWidget>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "settings/models/lumeric_store.h"
#include "settings/models/model_store.h"

class QLabel;

namespace zavo::settings::models {

// A fraction as a whole percentage in the current locale ("42%").
QString percentText(double fraction);

// A capsule switch; a check box underneath, so it keeps the check box's keyboard and
// accessibility behaviour.
class SwitchToggle : public QCheckBox {
  Q_OBJECT
 public:
  explicit SwitchToggle(QWidget* parent = nullptr);
  QSize sizeHint() const override { return {38, 22}; }
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent*) override;
  bool hitButton(const QPoint& pos) const override { return rect().contains(pos); }
};

// The running operation's line: its title, the percentage while bytes arrive, a stop button
// while it can be cancelled, and a bar.
class ModelProgressView : public QWidget {
  Q_OBJECT
 public:
  ModelProgressView(ModelStore* store, const std::string& title, bool stopsDownload, QWidget* parent = nullptr);
  bool determinate() const { return determinate_; }

 private:
  bool determinate_ = false;
};

// The store's error (red, selectable) or else its latest feedback; nothing otherwise.
class ModelStatusMessage : public QWidget {
  Q_OBJECT
 public:
  explicit ModelStatusMessage(ModelStore* store, QWidget* parent = nullptr);
};

// The frame of every model row. The trailing content is built only while the row's target
// has no running operation; while it has one, the progress line shows under the row.
class ModelRowLayout : public QWidget {
  Q_OBJECT
 public:
  ModelRowLayout(ModelStore* store, const std::string& target, const std::string& title,
                 const std::optional<std::string>& badge, const std::string& detail,
                 const std::function<QWidget*()>& trailing, QWidget* parent = nullptr);
  const std::string& target() const { return target_; }

 private:
  std::string target_;
};

// A catalog model for single-model ranking. `shared` is its library twin with files present.
class SingleCatalogRow : public ModelRowLayout {
  Q_OBJECT
 public:
  SingleCatalogRow(ModelStore* store, LumericStore* lumeric, const CatalogModel& model,
                   const std::optional<LumericModel>& shared, QWidget* parent = nullptr);
  static bool selected(const ModelStore& store, const LumericStore& lumeric, const CatalogModel& model,
                       const std::optional<LumericModel>& shared);
  static std::string detail(const ModelStore& store, const CatalogModel& model,
                            const std::optional<LumericModel>& shared);
};

// A library model that can serve as the single model; it has no progress line.
class SingleLibraryRow : public QWidget {
  Q_OBJECT
 public:
  SingleLibraryRow(LumericStore* lumeric, const LumericModel& model, bool busy, QWidget* parent = nullptr);
};

// The model files directly in the user folder. `lumeric`, when given, yields to the catalog
// first so that the choice takes effect.
class CustomModelRow : public ModelRowLayout {
  Q_OBJECT
 public:
  CustomModelRow(ModelStore* store, LumericStore* lumeric, QWidget* parent = nullptr);
};

// The grammar model: download, import, switch, delete.
class GrammarModelRow : public ModelRowLayout {
  Q_OBJECT
 public:
  struct Hooks {
    // The chosen file, or nothing when cancelled; empty: the file dialog.
    std::function<std::optional<std::filesystem::path>()> chooseFile;
    // True to delete; empty: the confirmation dialog.
    std::function<bool()> confirmRemoval;
  };
  GrammarModelRow(ModelStore* store, Hooks hooks = {}, QWidget* parent = nullptr);
  static std::string detail(const ModelStore& store);
  // The file dialog in the Rime folder when it exists.
  static std::optional<std::filesystem::path> pickGrammarFile(const ModelStore& store, QWidget* parent);
  static bool askRemoval(QWidget* parent);
};

// The first library model, in library order, with both digests of the catalog model and
// its files present.
std::optional<LumericModel> availableTwin(const LumericStore& lumeric, const CatalogModel& model);

}  // namespace zavo::settings::models

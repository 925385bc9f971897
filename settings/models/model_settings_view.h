#pragma once

// The model page: AI reranking on or off, one model or joint inference, the catalog and
// library rows, the grammar model and the way into the downloaded models.
#include <QWidget>
#include <functional>
#include <optional>

#include "settings/models/lumeric_controls.h"
#include "settings/models/lumeric_store.h"
#include "settings/models/model_store.h"

class QVBoxLayout;

namespace zavo::settings::models {

// Decimal file sizes: KB whole, MB with one decimal, GB with two ("398.4 MB").
std::string formatBytes(int64_t bytes);

class ModelSettingsView : public QWidget {
  Q_OBJECT
 public:
  struct PendingDownload {
    LumericCombination combination;
    std::vector<LumericModel> models;
  };

  ModelSettingsView(ModelStore* store, LumericStore* lumeric, QWidget* parent = nullptr);

  InferenceMode mode() const;
  bool aiOn() const;
  bool busy() const { return store_->operation.has_value(); }
  std::vector<LumericModel> librarySingles() const;

  void setAI(bool on);
  void setMode(InferenceMode m);
  void chooseCombination(const LumericCombination& c);
  void useDefaultCatalogModel();

  const std::optional<PendingDownload>& pendingDownload() const { return pending_; }
  static std::string pendingMessage(const PendingDownload& p);
  // Answers the download question; the page shows a message box unless a test replaces it.
  std::function<bool(const QString& title, const QString& message)> confirm;

  // The grammar row's file choice and delete confirmation; tests replace them.
  std::function<std::optional<std::filesystem::path>()> chooseGrammarFile;
  std::function<bool()> confirmGrammarRemoval;
  std::string grammarDetail() const;
  // The manager sheet; tests replace how it opens. hasPartial tells a resumable download.
  std::function<void()> openManager;
  std::function<bool(const LumericModel&)> hasPartial;

  // Rebuilds the rows from both stores.
  void rebuild();

 protected:
  void showEvent(QShowEvent*) override;
  void hideEvent(QHideEvent*) override;

 private:
  void scheduleRebuild();
  void askPending();

  ModelStore* store_;
  LumericStore* lumeric_;
  std::optional<PendingDownload> pending_;
  QVBoxLayout* body_ = nullptr;
  bool rebuildQueued_ = false;
  bool wasBusy_ = false;
  std::set<std::string> lastCached_;
};

}  // namespace zavo::settings::models

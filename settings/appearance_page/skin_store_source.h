/*
 * Adapts the skin store to the interface the appearance page works with. Getters and most commands
 * go straight to the store, so no picture or busy flag is cached here. Choosing a whole frame and
 * setting a slice need extra steps and are defined out of line. The settings store serves only to
 * read the draft when a new frame replaces an old one.
 */
#pragma once

#include <memory>

#include "settings/appearance_page/skin_source.h"
#include "settings/skins/skin_store.h"

namespace zavo::settings {

// The program's skin store as the page's skin source.
class SkinStoreSource : public SkinSource {
  Q_OBJECT
 public:
  // The store must not be null, since its signals are connected at once and the getters
  // dereference it. The settings store is held by reference and must outlive this object.
  SkinStoreSource(std::shared_ptr<SkinStore> store, SettingsStore& settings);

  ui::Image background() const override { return store_->skinBackground(); }
  std::optional<SkinAnimation> widget() const override { return store_->skinWidget(); }
  frontend::FrameImages frame() const override { return store_->skinFrame(); }
  bool skinBusy() const override { return store_->skinBusy(); }
  bool themeBusy() const override { return store_->themeBusy(); }

  void importBackground(const std::filesystem::path& file) override { store_->importBackground(file); }
  void importWidget(const std::filesystem::path& file) override { store_->importWidget(file); }
  void clearBackground() override { store_->clearBackground(); }
  void clearWidget() override { store_->clearWidget(); }
  void reprocessBackground() override { store_->reprocessBackground(); }
  void reprocessWidget() override { store_->reprocessWidget(); }
  void exportWidgetSVG() override { store_->exportWidgetSVG(); }
  bool widgetHasSVG(const std::string& name) const override { return store_->widgetHasSVG(name); }

  void chooseFrame(const std::filesystem::path& file) override;
  void clearFrame() override { store_->clearFrame(); }
  void reprocessFrame() override { store_->reprocessFrame(); }
  void autoFrameSlices() override { store_->autoFrameSlices(); }
  void setFrameSlice(SliceField field, double value) override;
  void reloadFramePreview() override { store_->reloadFramePreview(); }

  void importFramePiece(FramePiece piece, const std::filesystem::path& file) override {
    store_->importFramePiece(piece, file);
  }
  void clearFramePiece(FramePiece piece) override { store_->clearFramePiece(piece); }
  void updatePart(FramePiece piece, const PartChange& change) override { store_->updatePart(piece, change); }
  void reprocessPiece(FramePiece piece, const PartChange& change) override {
    store_->reprocessPiece(piece, change);
  }

  // The reference stays valid for as long as this adapter or another owner holds the shared
  // pointer.
  SkinStore& store() { return *store_; }

 private:
  // Shared ownership keeps the store alive at least as long as the adapter that forwards to it.
  std::shared_ptr<SkinStore> store_;
  SettingsStore& settings_;
};

}  // namespace zavo::settings

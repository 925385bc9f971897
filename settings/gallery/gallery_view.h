#pragma once

#include <QPointer>
#include <QWidget>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "settings/gallery/gallery_model.h"
#include "settings/gallery/online_gallery.h"
#include "settings/themes/theme_library_store.h"

class QLabel;
class QMimeData;
class QPushButton;
class QScrollArea;
class QSettings;
class QVBoxLayout;

namespace zavo::settings {

class GalleryGrid;
class OnlineStatusLine;
class Spinner;

// The gallery page: a filter bar, then the cards of the library merged with the online catalog,
// prepared in pages of 16, or an empty state. Archive files dropped on it are imported.
class GalleryView : public QWidget {
  Q_OBJECT
 public:
  static constexpr const char* kOnlineModeKey = "galleryOnlineMode";

  GalleryView(ThemeLibraryStore& library, ThemeSettingsHost& host, OnlineGallery& online,
              QSettings* defaults, QWidget* parent = nullptr);
  ~GalleryView() override;

  GalleryFilter filter() const { return filter_; }
  void setFilter(GalleryFilter filter);
  // The program's own look: its accent instead of the system's.
  void setQuarneActive(bool on);
  bool onlineMode() const;
  void setOnlineMode(bool on);
  const GalleryPager& pager() const { return pager_; }
  // The entries the grid shows now, in order.
  const std::vector<GalleryEntry>& shownEntries() const { return shown_; }
  bool spinnerVisible() const;
  QPushButton* chip(GalleryFilter filter) const { return chips_.at(filter); }
  std::string suggestedCurrentName() const;
  // A drop of files (local ones only) or of a card's text; true when accepted.
  bool handleDrop(const QMimeData* data);
  const std::optional<std::string>& draggingId() const { return draggingId_; }
  // A card drag begins: an unfinished earlier one is committed first.
  void startCardDrag(const std::string& id);
  GalleryGrid* grid() const { return grid_; }
  // The card of a shown entry while it exists (near the viewport), else null.
  QWidget* card(const std::string& entryId) const;
  // Brings the cards that are on screen to the pager (as the grid does while scrolling).
  void cardsCameOnScreen();
  void appeared();

 signals:
  void rebuilt();

 protected:
  void showEvent(QShowEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragLeaveEvent(QDragLeaveEvent* event) override;
  void dropEvent(QDropEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void changeEvent(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  bool busy() const;
  void restyle();
  std::vector<GalleryEntry> mergedEntries(std::vector<GalleryThemeItem>* items) const;
  void rebuild();
  void prepare();
  QWidget* makeCard(const GalleryEntry& entry, QWidget* existing);
  QWidget* localCard(const GalleryEntry& entry, QWidget* existing);
  QWidget* onlineCard(const GalleryCatalog::Theme& theme, QWidget* existing);
  void cardCreated(int index);
  int positionOf(const std::string& themeId) const;
  // The pointer drag of a card, followed over the whole application until released.
  void beginPointerDrag(const std::string& id);
  void pointerMoved(QPoint global);
  void pointerReleased(QPoint global);
  void endPointerDrag();
  void showSaveSheet();
  void confirmDelete(const GalleryThemeItem& item);

  ThemeLibraryStore& library_;
  ThemeSettingsHost& host_;
  OnlineGallery& online_;
  QSettings* defaults_;
  GalleryFilter filter_ = GalleryFilter::all;
  GalleryPager pager_;
  uint64_t prepGeneration_ = 0;
  bool verifying_ = false;
  int shownCount_ = 0;
  std::optional<std::string> draggingId_;
  std::vector<GalleryEntry> shown_;
  std::map<GalleryFilter, QPushButton*> chips_;
  QPushButton* saveButton_;
  QPushButton* importButton_;
  QPushButton* emptySave_;
  QPushButton* emptyImport_;
  QScrollArea* scroll_;
  GalleryGrid* grid_;
  QWidget* empty_;
  QLabel* emptyTitle_;
  QLabel* emptySubtitle_;
  QWidget* spinner_;
  OnlineStatusLine* statusLine_;
  QWidget* dropOverlay_;
  std::vector<GalleryThemeItem> items_;  // the filtered themes of the last render
  bool pointerDrag_ = false;
  bool moving_ = false;
  bool built_ = false;
  bool quarneActive_ = false;  // the constructor has finished
  std::string hoverTarget_;  // the card the dragged pointer is over
  std::vector<std::string> lastMergedKeys_;
  std::vector<std::string> prepIds_;  // the library ids of the last preparation run
};

}  // namespace zavo::settings

#pragma once

#include <QPointer>
#include <QWidget>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "settings/gallery/gallery_model.h"

class QScrollArea;

namespace zavo::settings {

// The card grid: adaptive columns 270 to 420 wide, 14 apart, centred, cards of one height.
// Cards exist only for the rows near the scroll area's viewport; a card keeps its widget while
// its entry stays in the list, and moves to a new cell animated when asked.
class GalleryGrid : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kMinColumn = 270, kMaxColumn = 420, kSpacing = 14;
  // Builds a card for an entry, or brings `existing` (a card made earlier by this factory for an
  // entry with the same id) up to date and returns it. A different widget replaces the old one.
  using Factory = std::function<QWidget*(const GalleryEntry& entry, QWidget* existing)>;

  GalleryGrid(QScrollArea* scroll, Factory factory, QWidget* parent = nullptr);

  static int columnCount(int width);
  static int columnWidth(int width);
  int rowHeight() const { return rowHeight_; }
  void setRowHeight(int height);

  void setEntries(std::vector<GalleryEntry> entries, bool animateMoves);
  const std::vector<GalleryEntry>& entries() const { return entries_; }
  QRect cellRect(int index) const;
  // The entry index of the cell under a point of this widget, or -1.
  int indexAt(QPoint point) const;
  // The cards that exist now, by entry id.
  const std::map<std::string, QWidget*>& cards() const { return cards_; }
  // Builds and drops cards for the current viewport.
  void relayout();

 signals:
  // A card was built for the entry at this index (it has come near the viewport).
  void cardCreated(int index);

 protected:
  void resizeEvent(QResizeEvent*) override;
  bool event(QEvent*) override;
  bool eventFilter(QObject* watched, QEvent* e) override;

 private:
  int contentHeight(int width) const;
  std::pair<int, int> rowsNearViewport() const;

  QScrollArea* scroll_;
  Factory factory_;
  std::vector<GalleryEntry> entries_;
  std::map<std::string, QWidget*> cards_;
  int rowHeight_ = 202;
  bool animate_ = false;
};

}  // namespace zavo::settings

#pragma once

#include <QWidget>
#include <functional>
#include <optional>
#include <string>

#include "settings/gallery/gallery_catalog.h"
#include "settings/gallery/online_gallery.h"
#include "settings/themes/theme_library_store.h"

class QGraphicsOpacityEffect;
class QMenu;
class QToolButton;
class QVariantAnimation;

namespace zavo::settings {

// The card's fixed geometry: 12 inset, a 112-high preview, a 22-high title row and a 24-high
// action row, 10 apart.
namespace GalleryCardMetrics {
constexpr int kInset = 12, kSpacing = 10, kPreviewHeight = 112, kTitleHeight = 22, kActionHeight = 24;
constexpr int kHeight = 2 * kInset + kPreviewHeight + kTitleHeight + kActionHeight + 2 * kSpacing;
}  // namespace GalleryCardMetrics

// A small rounded label: optional symbol, then text, on a filled capsule.
class GalleryCapsule : public QWidget {
  Q_OBJECT
 public:
  enum class Symbol { none, seal, person, sparkles };
  GalleryCapsule(QString text, Symbol symbol, QWidget* parent = nullptr);
  void setColors(QColor text, QColor symbol, QColor fill);
  void setPadding(double horizontal, double vertical);
  void setTextFont(const QFont& font);
  void setSymbolSize(double size) { symbolSize_ = size; }
  const QString& text() const { return text_; }
  Symbol symbol() const { return symbol_; }
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  QString text_;
  Symbol symbol_;
  QColor textColor_, symbolColor_, fill_;
  QFont font_;
  double padH_ = 6, padV_ = 2, symbolSize_ = 10;
};

// "动态" over the preview of a theme that moves.
class GalleryMotionBadge : public GalleryCapsule {
  Q_OBJECT
 public:
  explicit GalleryMotionBadge(bool dark, QWidget* parent = nullptr);
};

// A card's painted surface: rounded, filled and stroked, stronger while hovered.
class GalleryCardFrame : public QWidget {
  Q_OBJECT
 public:
  explicit GalleryCardFrame(QWidget* parent = nullptr);
  bool hovered() const { return hovered_; }
  void setHovered(bool on);
  // Accent border of 1.5 instead of the plain one.
  void setAccentBorder(std::optional<QColor> accent);
  void setDragging(bool on);
  bool dragging() const { return dragging_; }
  QSize sizeHint() const override { return {320, GalleryCardMetrics::kHeight}; }

 protected:
  void paintEvent(QPaintEvent*) override;
  void enterEvent(QEnterEvent*) override;
  void leaveEvent(QEvent*) override;
  void changeEvent(QEvent*) override;
  virtual void hoverChanged() {}
  // The colours of the contents follow the palette.
  virtual void paletteChanged() {}

 private:
  bool hovered_ = false;
  double hover_ = 0;  // 0...1, eased over 0.15 s
  bool dragging_ = false;
  std::optional<QColor> accent_;
  QGraphicsOpacityEffect* opacity_ = nullptr;
  QVariantAnimation* hoverAnimation_ = nullptr;
};

struct GalleryThemeCardModel {
  GalleryThemeItem item;
  GalleryPreviewMedia media;
  bool loading = false;
  std::string author;
  bool isVerified = false;
  bool isActive = false;
  bool isDragging = false;
  bool busy = false;
  std::optional<std::string> updateVersion;
  bool quarneActive = false;
  std::function<void()> onApply, onToggleFavorite, onRename, onOverwrite, onExport, onShare,
      onReveal, onDelete, onUpdate;
};

// The card of one installed theme. Pressing on it and moving the pointer starts a card drag.
class GalleryThemeCard : public GalleryCardFrame {
  Q_OBJECT
 public:
  explicit GalleryThemeCard(QWidget* parent = nullptr);
  void setModel(GalleryThemeCardModel model);
  const GalleryThemeCardModel& model() const { return model_; }
  const std::string& themeId() const { return model_.item.meta.id; }
  QMenu* menu() const { return menu_; }

 signals:
  // The pointer moved far enough with the button down.
  void dragStarted(const QString& themeId);

 protected:
  void mousePressEvent(QMouseEvent*) override;
  void mouseMoveEvent(QMouseEvent*) override;
  void mouseReleaseEvent(QMouseEvent*) override;
  void hoverChanged() override;
  void paletteChanged() override;

 private:
  void build();
  std::string stamp() const;

  GalleryThemeCardModel model_;
  std::string stamp_;
  QWidget* content_ = nullptr;
  QToolButton* star_ = nullptr;
  QMenu* menu_ = nullptr;
  std::optional<QPoint> pressedAt_;
};

struct OnlineThemeCardModel {
  GalleryCatalog::Theme theme;
  GalleryPreviewMedia media;
  bool loading = false;
  OnlineThemeStatus status;
  bool downloading = false;
  bool busy = false;
  bool verified = false;
  bool quarneActive = false;
  std::function<void()> onDownload;
  std::function<void(const std::string& localId)> onApply;
};

// The card of one catalog theme that is not installed.
class OnlineThemeCard : public GalleryCardFrame {
  Q_OBJECT
 public:
  explicit OnlineThemeCard(QWidget* parent = nullptr);
  void setModel(OnlineThemeCardModel model);
  const OnlineThemeCardModel& model() const { return model_; }

 protected:
  void paletteChanged() override;

 private:
  void build();
  void applyInstalled();
  std::string stamp() const;

  OnlineThemeCardModel model_;
  std::string stamp_;
  QWidget* content_ = nullptr;
};

// The reordering of one card while another card is dragged over it: moves happen in memory,
// a drop on a card writes the order.
class GalleryReorderDropDelegate {
 public:
  GalleryReorderDropDelegate(std::string targetId, std::optional<std::string>& draggingId,
                             ThemeLibraryStore& library)
      : targetId_(std::move(targetId)), draggingId_(draggingId), library_(library) {}
  bool validateDrop() const { return draggingId_.has_value(); }
  void dropEntered();
  // True when a move would be proposed.
  bool dropUpdated() const { return draggingId_.has_value(); }
  bool performDrop();

 private:
  std::string targetId_;
  std::optional<std::string>& draggingId_;
  ThemeLibraryStore& library_;
};

// The drag payload of a card.
inline std::string galleryDragPayload(const std::string& themeId) { return "zavo-theme:" + themeId; }

}  // namespace zavo::settings

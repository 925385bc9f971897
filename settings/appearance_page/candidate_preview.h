#pragma once

#include <QTimer>
#include <QWidget>
#include <functional>
#include <optional>

#include "settings/appearance_page/appearance_rows.h"
#include "settings/appearance_page/preview_model.h"

namespace zavo::settings {

// The canvas of the live preview: shows the preview tree and turns a drag of the widget into
// a move (after 1 pt of movement; open hand over the widget when moves are taken).
class PreviewCanvas : public QWidget {
  Q_OBJECT
 public:
  using MoveWidget = std::function<void(double anchor, double x, double y)>;
  explicit PreviewCanvas(QWidget* parent = nullptr);

  void setInputs(preview::PreviewInputs inputs);
  void setMoveWidget(MoveWidget move) { move_ = std::move(move); }
  preview::PreviewTree& tree() { return tree_; }
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;
  bool hasHeightForWidth() const override { return false; }
  // Mouse steps of a drag, in widget coordinates (tests drive these directly too).
  void press(QPointF p);
  void moveTo(QPointF p);
  void release(QPointF p);

 protected:
  void paintEvent(QPaintEvent*) override;
  void resizeEvent(QResizeEvent*) override;
  void mousePressEvent(QMouseEvent*) override;
  void mouseMoveEvent(QMouseEvent*) override;
  void mouseReleaseEvent(QMouseEvent*) override;

 private:
  void relayout();
  bool overWidget(QPointF p) const;

  preview::PreviewTree tree_;
  preview::PreviewInputs inputs_;
  MoveWidget move_;
  std::optional<QPointF> pressAt_;
  bool dragging_ = false;
  int lastHeight_ = 0;
  // Repaints while something on the canvas moves (an animated widget, a scrolling picture).
  QTimer* ticker_;
};

// The strip at the top of the appearance page: the title, the backdrop picker and the canvas.
class CandidatePreviewBar : public QWidget {
  Q_OBJECT
 public:
  explicit CandidatePreviewBar(QWidget* parent = nullptr);

  void setAppearance(const AppearanceSettings& appearance);
  // The record and the pictures together, drawn once.
  void show(const AppearanceSettings& appearance, ui::Image background, std::optional<SkinAnimation> widget,
            frontend::FrameImages frame);
  void setPictures(ui::Image background, std::optional<SkinAnimation> widget, frontend::FrameImages frame);
  void setBackdrop(PreviewBackdrop backdrop);
  PreviewBackdrop backdrop() const { return inputs_.backdrop; }
  // The program's effective dark look, for the "跟随系统" backdrop.
  void setSystemDark(bool dark);
  void setMoveWidget(PreviewCanvas::MoveWidget move) { canvas_->setMoveWidget(std::move(move)); }
  std::function<void(PreviewBackdrop)> onBackdrop;

  PreviewCanvas* canvas() const { return canvas_; }
  SegmentedPicker* backdropPicker() const { return picker_; }

 private:
  void push();
  preview::PreviewInputs inputs_;
  PreviewCanvas* canvas_;
  SegmentedPicker* picker_;
};

}  // namespace zavo::settings

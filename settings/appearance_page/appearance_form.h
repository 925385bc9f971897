#pragma once

#include <QAbstractButton>
#include <QBoxLayout>
#include <QPointer>
#include <QWidget>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "settings/appearance_page/appearance_model.h"
#include "settings/appearance_page/appearance_rows.h"
#include "settings/appearance_page/skin_source.h"

class QFormLayout;

namespace zavo::settings {

// Lays its two children side by side when the row fits its width, else one above the other.
class FitBox : public QWidget {
  Q_OBJECT
 public:
  FitBox(QWidget* first, QWidget* second, int wideSpacing, int narrowSpacing, int secondMinWidth,
         QWidget* parent = nullptr);
  bool wide() const { return layout_->direction() == QBoxLayout::LeftToRight; }
  void choose(int width);

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  QWidget *first_, *second_;
  QBoxLayout* layout_;
  int wideSpacing_, narrowSpacing_, secondMinWidth_;
};

// One position of the frame piece grid.
class FrameCell : public QAbstractButton {
  Q_OBJECT
 public:
  FrameCell(FramePiece piece, ui::Image image, bool selected, QSize size, QWidget* parent = nullptr);
  FramePiece piece() const { return piece_; }
  bool hasImage() const { return static_cast<bool>(image_); }
  bool selectedCell() const { return selected_; }
  // The border as drawn: width and whether it is dashed (3 on, 3 off).
  double borderWidth() const { return selected_ ? 2 : 1; }
  bool dashed() const { return !image_ && !selected_; }
  QSize sizeHint() const override { return size_; }

 protected:
  void paintEvent(QPaintEvent*) override;
  void enterEvent(QEnterEvent*) override;
  void leaveEvent(QEvent*) override;

 private:
  FramePiece piece_;
  ui::Image image_;
  bool selected_, hovered_ = false;
  QSize size_;
};

// The form under one tab of the appearance page. Its sections read the snapshot handed in by
// the page (pickers, toggles, visibility) and the live draft (sliders, colours), and write
// the draft or drive the skin store.
class AppearanceForm : public QWidget {
  Q_OBJECT
 public:
  // Picks one image file; nothing on cancel.
  using FileChooser = std::function<std::optional<std::filesystem::path>(const std::string& title)>;

  AppearanceForm(AppearanceEditor& editor, SkinSource& skins, AppearancePage page, QSettings* defaults,
                 QWidget* parent = nullptr);

  // A new snapshot: sections whose content depends on it are rebuilt, the rest re-read.
  void update(const AppearanceOptions& options, bool locked);
  // Sliders and colour rows read the draft again.
  void refreshValues();

  AppearancePage page() const { return page_; }
  bool locked() const { return locked_; }
  const AppearanceOptions& options() const { return options_; }
  // The section whose key ends in `word` ("font", "colors", "border", ...).
  FoldSection* section(const std::string& word) const;
  const std::vector<FoldSection*>& sections() const { return sections_; }
  std::optional<FramePiece> selectedPiece() const { return selectedPiece_; }
  void selectPiece(FramePiece piece);
  int rebuilds() const { return rebuilds_; }

  static FileChooser standardChooser(QWidget* parent);
  void setFileChooser(FileChooser chooser) { chooser_ = std::move(chooser); }

 private:
  struct BuildKey {
    AppearanceOptions options;
    bool locked = false, skinBusy = false, hasBackground = false;
    int backgroundW = 0, backgroundH = 0;
    std::string widgetText;
    std::vector<FramePiece> decoded;
    std::optional<FramePiece> selected;
    bool svg = false;
    std::vector<std::string> fonts;
    bool operator==(const BuildKey&) const = default;
  };
  BuildKey buildKey() const;
  void rebuild();
  FoldSection* addSection(const std::string& title, const std::string& word, bool open);

  QWidget* fontContent();
  QWidget* colorContent();
  QWidget* borderContent();
  QWidget* shadowContent();
  QWidget* layoutContent();
  QWidget* badgeContent();
  QWidget* backgroundContent();
  QWidget* widgetContent();
  QWidget* frameContent();
  QWidget* pieceEditor();
  QWidget* pieceInspector();

  // Row makers; the rows they return are registered for refreshValues().
  AppearanceSlider* sliderRow(QFormLayout* form, const std::string& title, std::function<double()> get,
                              std::function<void(double)> set, SliderSpec spec, const std::string& unit,
                              bool compact = false);
  AppearanceSlider* offsetRow(QFormLayout* form, const std::string& title, double AppearanceSettings::*field,
                              double lower, double upper, double step);
  AppearanceColor* colorRow(QFormLayout* form, const std::string& title, AppearanceColor::Field field);
  QAbstractButton* toggleRow(QFormLayout* form, const std::string& title, bool on, std::function<void(bool)> change,
                             const std::string& help = {});
  void imageRow(QFormLayout* form, const std::string& title, const std::string& name, std::function<void()> choose,
                std::function<void()> remove);
  SegmentedPicker* segmentedRow(QFormLayout* form, const std::string& title, std::vector<std::string> choices,
                                int width, int current, std::function<void(int)> choose, bool showLabel = true);
  QWidget* busyIndicator(QWidget* parent) const;
  void chooseInto(const std::function<void(const std::filesystem::path&)>& use);
  bool edit(const std::function<void(AppearanceSettings&)>& change) { return editor_.edit(change); }

  AppearanceEditor& editor_;
  SkinSource& skins_;
  AppearancePage page_;
  QSettings* defaults_;
  AppearanceOptions options_;
  bool locked_ = false;
  std::optional<BuildKey> built_;
  std::optional<FramePiece> selectedPiece_;
  std::vector<FoldSection*> sections_;
  std::map<std::string, FoldSection*> byWord_;
  std::vector<QPointer<AppearanceSlider>> sliders_;
  std::vector<QPointer<AppearanceColor>> colors_;
  FileChooser chooser_;
  int rebuilds_ = 0;
  bool piecesShown_ = false;
};

}  // namespace zavo::settings

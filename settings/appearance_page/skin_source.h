/*
 * Separates the appearance page from whatever prepares skin pictures: an abstract QObject offers
 * getters for decoded pictures and busy flags, and commands that start picture work. The commands
 * return nothing, so a caller learns of results by reading the getters again after changed(). The
 * second class implements the interface in memory. Its picture commands append a line to a call
 * list, while slice and part changes go through the AppearanceEditor it refers to. Its pictures
 * and busy flags change only through the scripting setters, which store the new values first and
 * then emit changed().
 */
#pragma once

#include <QObject>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "frontend/panel/skin.h"
#include "settings/appearance_page/appearance_model.h"

namespace zavo::settings {

// What the appearance page reads and drives of the skin store: the prepared pictures, the busy
// flags and the picture jobs. Every change is announced through changed(). Pictures arrive
// decoded; nothing on the page reads image files.
class SkinSource : public QObject {
  Q_OBJECT
 public:
  using SliceField = double AppearanceSettings::*;
  using PartChange = std::function<void(FramePart&)>;

  virtual ~SkinSource() = default;

  virtual ui::Image background() const = 0;
  virtual std::optional<SkinAnimation> widget() const = 0;
  virtual frontend::FrameImages frame() const = 0;
  virtual bool skinBusy() const = 0;
  virtual bool themeBusy() const = 0;

  virtual void importBackground(const std::filesystem::path& file) = 0;
  virtual void importWidget(const std::filesystem::path& file) = 0;
  virtual void clearBackground() = 0;
  virtual void clearWidget() = 0;
  virtual void reprocessBackground() = 0;
  virtual void reprocessWidget() = 0;
  virtual void exportWidgetSVG() = 0;
  virtual bool widgetHasSVG(const std::string& name) const = 0;

  // The whole frame picture: copied in as a source, then cut.
  virtual void chooseFrame(const std::filesystem::path& file) = 0;
  virtual void clearFrame() = 0;
  virtual void reprocessFrame() = 0;
  virtual void autoFrameSlices() = 0;
  // The member pointer names the field to write, so one method serves all slice edges; a caller
  // passes for example &AppearanceSettings::frameSliceTop.
  virtual void setFrameSlice(SliceField field, double value) = 0;
  virtual void reloadFramePreview() = 0;

  virtual void importFramePiece(FramePiece piece, const std::filesystem::path& file) = 0;
  virtual void clearFramePiece(FramePiece piece) = 0;
  virtual void updatePart(FramePiece piece, const PartChange& change) = 0;
  virtual void reprocessPiece(FramePiece piece, const PartChange& change) = 0;

 signals:
  void changed();
};

// A skin source without picture jobs: no prepared pictures, never busy; the settings-only
// operations (slices, parts) are written to the draft. Used until the program's skin store
// is given, and by tests that script the pictures.
class DraftSkinSource : public SkinSource {
  Q_OBJECT
 public:
  // Only a reference is kept, so the editor must outlive this source.
  explicit DraftSkinSource(AppearanceEditor& editor) : editor_(editor) {}

  ui::Image background() const override { return background_; }
  std::optional<SkinAnimation> widget() const override { return widget_; }
  frontend::FrameImages frame() const override { return frame_; }
  bool skinBusy() const override { return skinBusy_; }
  bool themeBusy() const override { return themeBusy_; }

  void importBackground(const std::filesystem::path& file) override { record("importBackground", file); }
  void importWidget(const std::filesystem::path& file) override { record("importWidget", file); }
  void clearBackground() override { record("clearBackground"); }
  void clearWidget() override { record("clearWidget"); }
  void reprocessBackground() override { record("reprocessBackground"); }
  void reprocessWidget() override { record("reprocessWidget"); }
  void exportWidgetSVG() override { record("exportWidgetSVG"); }
  // While svgFor_ is empty the answer is false even for an empty name; otherwise exactly one name
  // matches.
  bool widgetHasSVG(const std::string& name) const override { return !svgFor_.empty() && name == svgFor_; }
  void chooseFrame(const std::filesystem::path& file) override { record("chooseFrame", file); }
  void clearFrame() override { record("clearFrame"); }
  void reprocessFrame() override { record("reprocessFrame"); }
  void autoFrameSlices() override { record("autoFrameSlices"); }
  void reloadFramePreview() override { record("reloadFramePreview"); }
  // Goes through edit(), so the draft changes at once and calls() gets no entry.
  void setFrameSlice(SliceField field, double value) override {
    editor_.edit([&](AppearanceSettings& s) { s.*field = value; });
  }
  void importFramePiece(FramePiece piece, const std::filesystem::path& file) override {
    record(std::string("importFramePiece:") + frontend::rawValue(piece), file);
  }
  void clearFramePiece(FramePiece piece) override {
    record(std::string("clearFramePiece:") + frontend::rawValue(piece));
  }
  // Works on a copy from s.part(piece) and stores it under the piece's raw name, so a piece
  // without an entry gets one here.
  void updatePart(FramePiece piece, const PartChange& change) override {
    editor_.edit([&](AppearanceSettings& s) {
      FramePart p = s.part(piece);
      change(p);
      s.frameParts[frontend::rawValue(piece)] = p;
    });
  }
  // The draft is edited before the call is recorded, so whoever finds the entry in calls() can
  // already read the changed part.
  void reprocessPiece(FramePiece piece, const PartChange& change) override {
    updatePart(piece, change);
    record(std::string("reprocessPiece:") + frontend::rawValue(piece));
  }

  // Scripting, for tests and the render tool.
  void setPictures(ui::Image background, std::optional<SkinAnimation> widget, frontend::FrameImages frame) {
    background_ = std::move(background);
    widget_ = std::move(widget);
    frame_ = std::move(frame);
    // Emitted once, after all three moves, so a listener that reads the getters does not meet a
    // mix of old and new pictures.
    emit changed();
  }
  void setBusy(bool skin, bool theme) {
    skinBusy_ = skin;
    themeBusy_ = theme;
    emit changed();
  }
  // Emits nothing, unlike the two setters above; call it before them when a listener has to see
  // the new answer.
  void setSvgFor(std::string name) { svgFor_ = std::move(name); }
  const std::vector<std::string>& calls() const { return calls_; }

 private:
  // A call without a file is stored as its bare name; with one, a space and the path follow, as in
  // "chooseFrame /tmp/f.png".
  void record(std::string call, const std::filesystem::path& file = {}) {
    if (!file.empty()) call += " " + file.string();
    calls_.push_back(std::move(call));
  }
  AppearanceEditor& editor_;
  ui::Image background_;
  std::optional<SkinAnimation> widget_;
  frontend::FrameImages frame_;
  bool skinBusy_ = false, themeBusy_ = false;
  std::string svgFor_;
  std::vector<std::string> calls_;
};

}  // namespace zavo::settings
